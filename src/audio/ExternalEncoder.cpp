#include "ExternalEncoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "PcmOutput.h"

extern char** environ;

namespace quillon::audio {

namespace {

// Makes sure the output can be created, leaving an existing file untouched (the encoder
// truncates it). Returns false when it cannot; `created` says whether the file is new.
bool prepareOutput(const std::string& path, bool* created) {
    *created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool hasContent(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0);
}

}  // namespace

std::atomic<int64_t> ExternalEncoder::stallTimeoutMs_{60000};

std::shared_ptr<ExternalEncoder> ExternalEncoder::start(const std::vector<std::string>& argv,
                                                        const std::string& outputPath,
                                                        const Format& format) {
    if (argv.empty() || argv[0].empty()) {
        setError(BASS_ERROR_START);
        return nullptr;
    }
    // Some encoders (oggenc) exit 0 when they cannot open their output: find out here.
    bool created = false;
    if (!outputPath.empty() && !prepareOutput(outputPath, &created)) {
        setError(BASS_ERROR_CREATE);
        return nullptr;
    }
    auto fail = [&](int code) {
        if (created) {
            ::unlink(outputPath.c_str());
        }
        setError(code);
        return nullptr;
    };
    // Close-on-exec, so that no other child inherits the write end and keeps the pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail(BASS_ERROR_START);
    }
    int errFds[2];
    if (pipe2(errFds, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(BASS_ERROR_START);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Standard output carries nothing we need; the end of standard error explains a failure.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
    // The program gets default signal handling whatever this process has set up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own, so that the watchdog can end the program together with
    // whatever it started (a wrapper script's children hold the pipes open too). Signals from
    // the terminal reach this process, which then closes the program's input.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    ::close(errFds[1]);
    if (rc != 0) {
        ::close(fds[1]);
        ::close(errFds[0]);
        return fail(BASS_ERROR_START);
    }

    auto encoder =
        std::shared_ptr<ExternalEncoder>(new ExternalEncoder(pid, fds[1], errFds[0], outputPath));
    // Both encoders read a WAV on standard input to its end whatever the sizes say; the
    // largest sizes mark a stream of unknown length.
    const WavHeader header = makeWavHeader(format.rate, format.channels, UINT64_MAX);
    encoder->push(std::vector<char>(header.bytes, header.bytes + sizeof header.bytes));
    try {
        encoder->errorReader_ = std::thread([raw = encoder.get()] { raw->readErrors(); });
        encoder->feeder_ = std::thread([raw = encoder.get()] { raw->feed(); });
    } catch (const std::system_error&) {
        encoder.reset();  // closes the pipe and waits for the program
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    setError(BASS_OK);
    return encoder;
}

ExternalEncoder::ExternalEncoder(pid_t pid, int fd, int errorFd, std::string outputPath)
    : pid_(pid), fd_(fd), errorFd_(errorFd), outputPath_(std::move(outputPath)) {}

ExternalEncoder::~ExternalEncoder() {
    complete();
}

void ExternalEncoder::push(std::vector<char> chunk) {
    queued_ += chunk.size();
    queue_.push_back(std::move(chunk));
    changed_.notify_all();
}

bool ExternalEncoder::consume(const void* data, size_t bytes, const Format& format) {
    const size_t samples = bytes / static_cast<size_t>(format.bytesPerSample());
    const size_t outBytes = samples * sizeof(int16_t);
    std::unique_lock lock(mutex_);
    if (finished_ || closing_ || broken_) {
        return false;
    }
    const auto room = [&] {
        return broken_ || queue_.empty() || queued_ + outBytes <= kQueueBytes;
    };
    while (!room()) {
        needRoom_ = true;
        changed_.notify_all();
        if (stalled_) {
            changed_.wait(lock, room);  // the killed program's pipe breaks at once
            break;
        }
        if (!changed_.wait_until(lock, lastTaken_ + stallTimeout(), room) &&
            Clock::now() - lastTaken_ >= stallTimeout()) {
            killStalled();
        }
    }
    if (broken_) {
        return false;
    }
    // The last chunk still waits for the feeder and has room: the block goes on its end (the
    // feeder takes chunks only under the lock, so it is not being written meanwhile).
    if (!queue_.empty() && queue_.back().size() + outBytes <= kWriteBytes) {
        std::vector<char>& last = queue_.back();
        const size_t at = last.size();
        last.resize(at + outBytes);
        toS16(data, samples, format.sample, reinterpret_cast<int16_t*>(last.data() + at));
        queued_ += outBytes;
        return true;
    }
    std::vector<char> chunk;
    if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    chunk.reserve(kWriteBytes);
    chunk.resize(outBytes);
    toS16(data, samples, format.sample, reinterpret_cast<int16_t*>(chunk.data()));
    lock.lock();
    push(std::move(chunk));
    return true;
}

void ExternalEncoder::feed() {
    // A program that stops reading must not kill this process with SIGPIPE: block it on this
    // thread, so the write fails with EPIPE, and take the pending signal away afterwards.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        // A chunk is written once another follows it (no more blocks fit on it), when it is
        // as large as a write, when consume() waits for room, or at the end.
        changed_.wait(lock, [&] {
            return closing_ || (!queue_.empty() && (queue_.size() > 1 || needRoom_ ||
                                                    queue_.front().size() >= kWriteBytes));
        });
        needRoom_ = false;
        if (queue_.empty()) {
            break;
        }
        std::vector<char> chunk = std::move(queue_.front());
        queue_.pop_front();
        lastTaken_ = Clock::now();
        lock.unlock();
        const char* p = chunk.data();
        size_t left = chunk.size();
        bool failed = false;
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failed = true;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
            if (n > 0) {
                const std::lock_guard progress(mutex_);
                lastTaken_ = Clock::now();
            }
        }
        if (failed) {
            const timespec zero{};
            sigtimedwait(&pipeSet, nullptr, &zero);
        }
        lock.lock();
        queued_ -= chunk.size();
        if (failed) {
            broken_ = true;
            for (auto& c : queue_) {
                queued_ -= c.size();
            }
            queue_.clear();
        } else if (spare_.size() < 4) {
            spare_.push_back(std::move(chunk));
        }
        changed_.notify_all();
    }
    lock.unlock();
    ::close(fd_);
    lock.lock();
    fd_ = -1;
    feederDone_ = true;
    changed_.notify_all();
}

void ExternalEncoder::readErrors() {
    // Polls, so that a grandchild that inherited the pipe cannot keep this thread waiting after
    // the program itself has exited.
    char block[1024];
    for (;;) {
        pollfd p{errorFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            if (exited_.load()) {
                break;
            }
            continue;
        }
        const ssize_t n = ::read(errorFd_, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        errorTail_.append(block, static_cast<size_t>(n));
        if (errorTail_.size() > kErrorTailBytes) {
            errorTail_.erase(0, errorTail_.size() - kErrorTailBytes);
        }
    }
    ::close(errorFd_);
    errorFd_ = -1;
}

void ExternalEncoder::signalGroup(int signal) {
    if (!reaped_) {
        ::kill(-pid_, signal);
        ::kill(pid_, signal);
    }
}

void ExternalEncoder::killStalled() {
    if (!stalled_) {
        stalled_ = true;
        signalGroup(SIGKILL);
    }
}

ExternalEncoder::Clock::time_point ExternalEncoder::killDeadline(Clock::time_point since) const {
    return aborted_ ? abortedAt_ + kAbortGrace : since + stallTimeout();
}

void ExternalEncoder::abort() {
    std::lock_guard lock(mutex_);
    if (aborted_ || reaped_) {
        return;
    }
    aborted_ = true;
    abortedAt_ = Clock::now();
    // Nothing more is queued, and a read waiting for room goes on at once.
    broken_ = true;
    for (auto& c : queue_) {
        queued_ -= c.size();
    }
    queue_.clear();
    signalGroup(SIGTERM);
    changed_.notify_all();
}

bool ExternalEncoder::waitForExit(int* status) {
    // Its input has ended: a working program exits soon; one that does not is ended. The pid is
    // reaped under the lock that abort() signals under. A pidfd wakes this thread the moment the
    // program exits (the next job waits for that); without one (an old kernel) it looks every
    // 5 ms. Either way it looks at least every 100 ms, as an abort brings the deadline closer.
    const auto inputEnded = Clock::now();
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    const auto done = [pidFd](bool reaped) {
        if (pidFd >= 0) {
            ::close(pidFd);
        }
        return reaped;
    };
    for (;;) {
        Clock::time_point deadline;
        {
            std::lock_guard lock(mutex_);
            const pid_t r = waitpid(pid_, status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped_ = true;
                return done(r == pid_);
            }
            if (Clock::now() >= killDeadline(inputEnded)) {
                killStalled();
            }
            deadline = killDeadline(inputEnded);
        }
        if (pidFd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd exited{pidFd, POLLIN, 0};
        ::poll(&exited, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 100)));
    }
}

// The last few lines of standard error (progress lines end in carriage returns), bounded.
std::string ExternalEncoder::errorLines() const {
    constexpr size_t kLines = 3;
    constexpr size_t kLineBytes = 160;
    std::vector<std::string> lines;
    std::string line;
    const auto keep = [&] {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos) {
            lines.push_back(line.substr(first, kLineBytes));
        }
        line.clear();
    };
    for (char c : errorTail_) {
        if (c == '\n' || c == '\r') {
            keep();
        } else {
            line += c;
        }
    }
    keep();
    std::string text;
    for (size_t i = lines.size() > kLines ? lines.size() - kLines : 0; i < lines.size(); ++i) {
        if (!text.empty()) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

bool ExternalEncoder::finish() {
    const int code = complete();
    if (code == BASS_OK) {
        setError(code);
    } else {
        setError(code, errorLines());
    }
    return code == BASS_OK;
}

int ExternalEncoder::complete() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return result_;
        }
        finished_ = true;
        closing_ = true;
        changed_.notify_all();
    }
    if (feeder_.joinable()) {
        {
            // The feeder may sit in a write the program never takes.
            std::unique_lock lock(mutex_);
            while (!feederDone_) {
                if (stalled_) {
                    changed_.wait(lock, [&] { return feederDone_; });
                    break;
                }
                if (!changed_.wait_until(lock, killDeadline(lastTaken_),
                                         [&] { return feederDone_; }) &&
                    Clock::now() >= killDeadline(lastTaken_)) {
                    killStalled();
                }
            }
        }
        feeder_.join();
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int status = 0;
    const bool reaped = waitForExit(&status);
    exited_.store(true);
    if (errorReader_.joinable()) {
        errorReader_.join();
    } else if (errorFd_ >= 0) {
        ::close(errorFd_);
        errorFd_ = -1;
    }
    bool stalled = false;
    bool aborted = false;
    {
        std::lock_guard lock(mutex_);
        stalled = stalled_;
        aborted = aborted_;
    }
    if (aborted) {
        result_ = BASS_ERROR_ABORTED;
    } else if (stalled) {
        result_ = BASS_ERROR_TIMEOUT;
    } else if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result_ = BASS_ERROR_ENCODER;
    } else if (broken_) {
        result_ = BASS_ERROR_WRITE;
    } else if (!outputPath_.empty() && !hasContent(outputPath_)) {
        result_ = BASS_ERROR_ENCODER;
    } else {
        result_ = BASS_OK;
    }
    return result_;
}

}  // namespace quillon::audio
