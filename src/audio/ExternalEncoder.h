// An encoder program (lame, oggenc) fed a WAV header and 16-bit PCM on its standard input.
//
// Threads: the thread that pulls the stream calls consume(), which converts the block and puts
// it on a bounded queue, appending to the last chunk until that holds kWriteBytes; it waits only
// while the queue is full, i.e. for the encoder to take one chunk. A feeding thread of this object
// writes the queue into the pipe. A reading thread keeps the end of the program's standard error.
// finish() (on the stopping thread) closes the queue, joins the feeder, waits for the program to
// exit and joins the reader. mutex_ guards the queue and the flags below it; the error tail belongs
// to the reader until it is joined; everything else belongs to one thread.
//
// Watchdog: a program that takes no data for stallTimeout() while data waits for it (or does
// not exit that long after its input ended) is killed, with its process group, and the job
// fails with BASS_ERROR_TIMEOUT.
//
// abort() (any thread) sends the process group SIGTERM and makes consume() fail at once;
// finish() sends SIGKILL when the program is still there kAbortGrace later. Signals go out only
// under mutex_ and before the program is reaped (reaped_, also under mutex_), so a pid that the
// system has handed to another process is never signalled.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Channel.h"

namespace quillon::audio {

class ExternalEncoder : public EncoderSink {
public:
    // Starts argv[0] found on PATH, without a shell, and queues the WAV header for `format`.
    // `outputPath` (may be empty) is the file the program writes: it must be creatable before
    // the start, and written when the program is done. Null with the error code set:
    // BASS_ERROR_CREATE when the output cannot be created, BASS_ERROR_START when the program
    // cannot be started.
    static std::shared_ptr<ExternalEncoder> start(const std::vector<std::string>& argv,
                                                  const std::string& outputPath,
                                                  const Format& format);
    // Finishes if still running: no process outlives its encoder.
    ~ExternalEncoder() override;

    bool consume(const void* data, size_t bytes, const Format& format) override;
    // Closes the program's input and waits for it. False with BASS_ERROR_ENCODER when it
    // exited non-zero, crashed or left the output empty, BASS_ERROR_WRITE when it stopped
    // reading early.
    bool finish() override;
    void abort() override;

    // How long an aborted program has to end on SIGTERM before it gets SIGKILL.
    static constexpr std::chrono::milliseconds kAbortGrace{2000};

    // Bytes the queue holds at most (a block larger than that is still taken when it is empty).
    static constexpr size_t kQueueBytes = 1 << 20;
    // Blocks are gathered into writes of this size (the pipe's own size): one write and one
    // wake-up of the program for every dozen blocks rather than for each.
    static constexpr size_t kWriteBytes = 64 * 1024;
    // Bytes of the program's standard error kept for the reason of a failure.
    static constexpr size_t kErrorTailBytes = 4096;

    // How long a program may take no data: 60 s; tests shorten it.
    static std::chrono::milliseconds stallTimeout() {
        return std::chrono::milliseconds(stallTimeoutMs_.load());
    }
    static void setStallTimeout(std::chrono::milliseconds timeout) {
        stallTimeoutMs_.store(timeout.count());
    }

private:
    using Clock = std::chrono::steady_clock;

    ExternalEncoder(pid_t pid, int fd, int errorFd, std::string outputPath);
    void feed();
    void readErrors();
    void push(std::vector<char> chunk);
    void killStalled();            // with mutex_ held
    void signalGroup(int signal);  // with mutex_ held
    // When the program is ended if it is still there: after the stall timeout from `since`, or
    // kAbortGrace after an abort. With mutex_ held.
    Clock::time_point killDeadline(Clock::time_point since) const;
    bool waitForExit(int* status);
    std::string errorLines() const;
    int complete();  // BASS_OK or the failure code; idempotent

    static std::atomic<int64_t> stallTimeoutMs_;

    pid_t pid_;
    int fd_;
    int errorFd_;
    std::string outputPath_;
    std::thread feeder_;
    std::thread errorReader_;
    std::string errorTail_;  // the reader's until joined
    std::atomic<bool> exited_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;
    std::vector<std::vector<char>> spare_;  // written chunks kept for reuse
    bool needRoom_ = false;  // consume() waits for room: the feeder takes even a short chunk
    size_t queued_ = 0;
    bool closing_ = false;
    bool broken_ = false;  // the pipe failed: the program stopped reading
    bool feederDone_ = false;
    bool stalled_ = false;  // the watchdog ended the program
    bool aborted_ = false;  // abort() ended it
    bool reaped_ = false;   // waited for: its pid is no longer ours
    Clock::time_point abortedAt_{};
    Clock::time_point lastTaken_ = Clock::now();  // the program last took data (or was offered)

    bool finished_ = false;
    int result_ = BASS_OK;
};

}  // namespace quillon::audio
