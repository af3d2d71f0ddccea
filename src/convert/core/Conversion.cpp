#include "Conversion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/core/OutputNaming.h"
#include "convert/core/PeakLimiter.h"
#include "convert/core/Tags.h"
#include "util/Duration.h"

namespace quillon::convert {

namespace {

constexpr DWORD kFailedCount = static_cast<DWORD>(-1);
constexpr QWORD kFailedPosition = static_cast<QWORD>(-1);

QString withCode(const QString& text, int code) {
    return QStringLiteral("%1 (error code %2)").arg(text).arg(code);
}

// Text an encoder program left on its standard error, as one line.
QString encoderSaid() {
    QString said = QString::fromLocal8Bit(BASS_ErrorGetText()).trimmed();
    said.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return said.isEmpty() ? QString() : QStringLiteral("; it said: ") + said;
}

// The handles of one conversion, freed in the order the chain needs whatever way it ends.
struct Chain {
    HSTREAM decoder = 0;
    HSTREAM filter = 0;  // the part filter, before a mixer
    HSTREAM mixer = 0;
    HSTREAM tempo = 0;  // owns the mixer or the decoder below it once created
    // The gain and the limiter, between the tempo stream and the output; 0 when neither is on.
    HSTREAM processed = 0;
    HWMENCODE wma = 0;
    bool encoderStarted = false;

    // What the output takes its samples from.
    HSTREAM output() const { return processed != 0 ? processed : tempo; }

    void stopOutputs(QString& failure, OutputFormat format) {
        if (encoderStarted) {
            encoderStarted = false;
            if (!BASS_Encode_Stop(output()) && failure.isEmpty()) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(QStringLiteral("the %1 encoder failed: %2")
                                       .arg(formatName(format), audioErrorText(code)),
                                   code) +
                          encoderSaid();
            }
        }
        if (wma != 0) {
            if (!BASS_WMA_EncodeClose(wma) && failure.isEmpty()) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(QStringLiteral("the WMA file could not be completed: %1")
                                       .arg(audioErrorText(code)),
                                   code);
            }
            wma = 0;
        }
    }

    void freeStreams() {
        if (processed != 0) {
            BASS_StreamFree(processed);
            processed = 0;
        }
        if (tempo != 0) {
            BASS_StreamFree(tempo);
        } else if (mixer != 0) {
            BASS_StreamFree(mixer);
        }
        // Under a mixer nothing else frees the filter and the decoder; without one the decoder's
        // is a harmless second free.
        if (filter != 0) {
            BASS_StreamFree(filter);
        }
        BASS_StreamFree(decoder);
        tempo = mixer = filter = decoder = 0;
    }
};

// The samples of the tempo stream through the gain and the limiter, as the output stream's
// function hands them on (see BASS_StreamCreate): on the job's thread, inside its GetData.
struct Processing {
    Processing(HSTREAM source, int rate, int channels, double gainDb, std::optional<double> ceiling)
        : upstream(source), frameBytes(4 * channels), limiter(rate, channels, gainDb, ceiling) {}

    HSTREAM upstream;
    int frameBytes;
    PeakLimiter limiter;
    std::vector<float> pulled;
    std::vector<float> ready;
    std::size_t readyAt = 0;  // samples of `ready` handed out
    bool upstreamEnded = false;
    int upstreamError = BASS_OK;

    static DWORD supply(HSTREAM, void* buffer, DWORD length, void* user) {
        auto& self = *static_cast<Processing*>(user);
        const std::size_t wanted = length / sizeof(float);
        while (self.ready.size() - self.readyAt < wanted && !self.upstreamEnded) {
            self.pulled.resize(wanted);
            const DWORD got = BASS_ChannelGetData(self.upstream, self.pulled.data(),
                                                  static_cast<DWORD>(wanted * sizeof(float)));
            if (got == kFailedCount || got == 0) {
                self.upstreamError = BASS_ErrorGetCode();
                self.upstreamEnded = true;
                self.limiter.finish(self.ready);
                break;
            }
            self.limiter.process(self.pulled.data(), got / self.frameBytes, self.ready);
        }
        const std::size_t count = std::min(wanted, self.ready.size() - self.readyAt);
        std::memcpy(buffer, self.ready.data() + self.readyAt, count * sizeof(float));
        self.readyAt += count;
        if (self.readyAt > 65536 && self.readyAt * 2 > self.ready.size()) {
            self.ready.erase(self.ready.begin(),
                             self.ready.begin() + static_cast<std::ptrdiff_t>(self.readyAt));
            self.readyAt = 0;
        }
        const bool done = self.upstreamEnded && self.readyAt == self.ready.size();
        return static_cast<DWORD>(count * sizeof(float)) | (done ? BASS_STREAMPROC_END : 0);
    }
};

// The first pass only decodes: a fifth of the job's time, roughly, whatever the encoder.
constexpr int kFirstPassShare = 20;

struct SourceLoudness {
    bool cancelled = false;
    std::optional<double> integratedLufs;  // none for silence or a decoding failure
};

bool hasPartFilter(const ConversionRequest& request) {
    return request.partChannels != BASS_FX_PART_BOTH || request.bass != 0.0f ||
           request.middle != 0.0f || request.treble != 0.0f;
}

// The first pass of a normalised job: the source decoded (the part kept, through the part
// filter, which may take away most of it, and mixed to the output's channels, since a down-mix
// changes the loudness) and its integrated loudness measured. Tempo and key leave the integrated
// loudness all but unchanged, so the costly stretch is skipped.
SourceLoudness measureSource(const QByteArray& path, const ConversionRequest& request,
                             TransferBlock& buffer, const ConversionHooks& hooks) {
    const int channels = request.channels;
    const std::optional<double> start = request.start;
    const std::optional<double> end = request.end;
    SourceLoudness result;
    const HSTREAM decoder =
        BASS_StreamCreateFile(0, path.constData(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (decoder == 0) {
        return result;
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(decoder, &info);
    if (start) {
        BASS_ChannelSetPosition(decoder, BASS_ChannelSeconds2Bytes(decoder, *start));
    }
    HSTREAM head = decoder;
    // The part filter alone, on the source's own channels (as the job has it): at tempo 100 %
    // and key 0 nothing is stretched.
    HSTREAM filtered = 0;
    if (hasPartFilter(request)) {
        filtered = BASS_FX_TempoCreate(decoder, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        if (filtered == 0 || !BASS_FX_TempoSetPart(filtered, request.partChannels, request.bass,
                                                   request.middle, request.treble)) {
            // The job itself fails on the same filter, with its reason.
            if (filtered != 0) {
                BASS_StreamFree(filtered);
            }
            BASS_StreamFree(decoder);
            return result;
        }
        head = filtered;
    }
    HSTREAM mixer = 0;
    if (static_cast<int>(info.chans) != channels) {
        mixer = BASS_Mixer_StreamCreate(info.freq, static_cast<DWORD>(channels),
                                        BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        if (mixer != 0 && BASS_Mixer_StreamAddChannel(mixer, head, BASS_MIXER_DOWNMIX)) {
            head = mixer;
        }
    }
    const int headChannels = head == mixer ? channels : static_cast<int>(info.chans);
    // The part's end, in the head's bytes.
    const QWORD frameBytes = 4 * static_cast<QWORD>(headChannels);
    const QWORD limit =
        end ? static_cast<QWORD>(std::max(0.0, *end - start.value_or(0.0)) * info.freq) * frameBytes
            : kFailedPosition;
    LoudnessMeter meter(static_cast<int>(info.freq), headChannels, false);
    // How far it is: by the part's bytes, or the decoder's place in the whole file.
    const QWORD fileLength = BASS_ChannelGetLength(decoder);
    QWORD taken = 0;
    int shown = -1;
    while (taken < limit) {
        const DWORD want = static_cast<DWORD>(
            std::min<QWORD>(limit - taken, kTransferBlockBytes - kTransferBlockBytes % 8));
        const DWORD got = BASS_ChannelGetData(head, buffer.data(), want);
        if (got == kFailedCount || got == 0) {
            break;
        }
        taken += got;
        meter.addFloat(reinterpret_cast<const float*>(buffer.data()), got / frameBytes);
        if (hooks.cancelled && hooks.cancelled()) {
            result.cancelled = true;
            break;
        }
        const int done = limit != kFailedPosition
                             ? progressPercent(taken, limit)
                             : progressPercent(BASS_ChannelGetPosition(decoder), fileLength);
        if (const int percent = done * kFirstPassShare / 100; hooks.progress && percent != shown) {
            shown = percent;
            hooks.progress(percent);
        }
    }
    if (mixer != 0) {
        BASS_StreamFree(mixer);
    }
    if (filtered != 0) {
        BASS_StreamFree(filtered);
    }
    BASS_StreamFree(decoder);
    if (const LoudnessFigures f = meter.figures(); f.measured && !result.cancelled) {
        result.integratedLufs = f.integratedLufs;
    }
    return result;
}

// What the job writes, measured on the way. A job stretched in segments measures on a thread
// of its own: the job's thread then only takes the audio out and writes it. The blocks go
// over in order through a short queue, guarded by mutex_ (the job's thread waits when the meter is
// that far behind); finish() waits for the last one and joins the thread, after which the meter may
// be read.
class MeterFeed {
public:
    MeterFeed(LoudnessMeter& meter, bool fedFloat, bool ownThread)
        : meter_(meter), fedFloat_(fedFloat) {
        if (ownThread) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~MeterFeed() { finish(); }
    MeterFeed(const MeterFeed&) = delete;
    MeterFeed& operator=(const MeterFeed&) = delete;

    void add(const char* data, size_t bytes, size_t frames) {
        if (!thread_.joinable()) {
            measure(data, frames);
            return;
        }
        std::unique_lock lock(mutex_);
        if (queue_.size() >= kQueued) {
            writerWaits_ = true;
            room_.wait(lock, [this] { return queue_.size() < kQueued / 2; });
            writerWaits_ = false;
        }
        std::vector<char> block;
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
        block.assign(data, data + bytes);
        queue_.push_back({std::move(block), frames});
        // The meter is woken for a few blocks at once, not for each.
        const bool wake = queue_.size() == kWakeAt;
        lock.unlock();
        if (wake) {
            ready_.notify_one();
        }
    }
    void finish() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

private:
    static constexpr size_t kQueued = 64;
    static constexpr size_t kWakeAt = 8;

    void measure(const char* data, size_t frames) {
        if (fedFloat_) {
            meter_.addFloat(reinterpret_cast<const float*>(data), frames);
        } else {
            meter_.addS16(reinterpret_cast<const int16_t*>(data), frames);
        }
    }
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return closing_ || queue_.size() >= kWakeAt; });
            if (queue_.empty()) {
                return;  // closing, and all measured
            }
            auto [block, frames] = std::move(queue_.front());
            queue_.pop_front();
            const bool room = writerWaits_ && queue_.size() < kQueued / 2;
            lock.unlock();
            if (room) {
                room_.notify_one();
            }
            measure(block.data(), frames);
            lock.lock();
            spare_.push_back(std::move(block));
        }
    }

    LoudnessMeter& meter_;
    const bool fedFloat_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a block came, or the end
    std::condition_variable room_;   // a block was taken
    std::deque<std::pair<std::vector<char>, size_t>> queue_;
    std::vector<std::vector<char>> spare_;
    bool closing_ = false;
    bool writerWaits_ = false;
    std::thread thread_;
};

const QString kVanished = QStringLiteral("the output or its folder vanished while it was written");

// Size and modification time of the source, to notice a file changed under a running job.
struct SourceStamp {
    bool known = false;
    off_t size = 0;
    timespec mtime{};

    static SourceStamp of(const QByteArray& path) {
        SourceStamp s;
        struct stat st;
        if (::stat(path.constData(), &st) == 0) {
            s.known = true;
            s.size = st.st_size;
            s.mtime = st.st_mtim;
        }
        return s;
    }
    bool operator==(const SourceStamp& o) const {
        return known == o.known && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// The output is written under a hidden name of its own in the destination folder and gets its
// final name only when the job succeeded, so an interrupted or killed job never leaves a
// plausible, cut file under the name a later run would take as done. The random part comes
// from a thread-safe generator and the file is made with O_EXCL, so jobs running at once in
// one folder never share a file.
class TemporaryOutput {
public:
    ~TemporaryOutput() { discard(); }

    // 0, or the errno of the failure.
    int create(const QString& folder) {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QString name = QStringLiteral(".quillon-");
            for (int i = 0; i < 12; ++i) {
                name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(36)]);
            }
            const QByteArray path =
                QFile::encodeName(QDir(folder).filePath(name + QStringLiteral(".part")));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno != EEXIST) {
                    return errno;
                }
                continue;
            }
            // Locked for as long as the job writes it: a batch that finds it unlocked knows it
            // is left over from a run that was killed. A sweep may have taken it between the
            // open and the lock; then it is gone, and another name is tried.
            struct stat st;
            struct stat named;
            if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0 ||
                ::stat(path.constData(), &named) != 0 || named.st_ino != st.st_ino ||
                named.st_dev != st.st_dev) {
                ::close(fd);
                continue;
            }
            device_ = st.st_dev;
            inode_ = st.st_ino;
            fd_ = fd;  // kept open: it holds the lock and tells whether this very file went
            path_ = path;
            return 0;
        }
        return EEXIST;
    }
    const QByteArray& path() const { return path_; }
    QString name() const { return QFile::decodeName(path_); }
    int fd() const { return fd_; }
    // Whether the file made for the job is still there: a folder removed meanwhile (and
    // perhaps made again by an encoder) takes it away.
    bool exists() const {
        struct stat own;
        struct stat st;
        return !path_.isEmpty() && ::fstat(fd_, &own) == 0 && own.st_nlink > 0 &&
               ::stat(path_.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    }
    // Gives the file its final name, replacing a file of that name; 0 or the errno.
    int moveTo(const QByteArray& finalPath) {
        if (::rename(path_.constData(), finalPath.constData()) != 0) {
            return errno;
        }
        path_.clear();
        closeFile();
        return 0;
    }
    void discard() {
        if (!path_.isEmpty()) {
            ::unlink(path_.constData());
            path_.clear();
        }
        closeFile();
    }

private:
    void closeFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    QByteArray path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

const QString kDiskFull = QStringLiteral("the disk is full");

bool isFullError(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Whether the file system refuses to hold more of the temporary file: asked, after an output
// failed, by writing past its end. A write that fails (the encoder's, or ours here) is what
// tells a full disk, never the room left after a good output.
bool refusesMore(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return false;
    }
    static const std::vector<char> kZeros(64 * 1024);
    const ssize_t n = ::pwrite(fd, kZeros.data(), kZeros.size(), st.st_size);
    const int error = errno;
    if (n >= 0) {
        [[maybe_unused]] const int rc = ::ftruncate(fd, st.st_size);
    }
    return n < 0 ? isFullError(error) : static_cast<size_t>(n) < kZeros.size();
}

// Room for `bytes` more of the file, taken now so that the tag library's writes cannot run
// out of it half-way (it does not report every failed write). 0 or the errno.
int reserve(int fd, off_t size, off_t bytes) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, size, bytes) == 0) {
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    // No preallocation here: the room is at least there now.
    static const std::vector<char> kZeros(64 * 1024);
    int error = 0;
    for (off_t done = 0; done < bytes && error == 0;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(bytes - done, kZeros.size()));
        const ssize_t w = ::pwrite(fd, kZeros.data(), n, size + done);
        error = w < 0 ? errno : w == 0 ? ENOSPC : 0;
        done += std::max<ssize_t>(w, 0);
    }
    [[maybe_unused]] const int rc = ::ftruncate(fd, size);
    return error;
}

// Gives back preallocated room past the end (some file systems trim it only on a size change).
void releaseReserve(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && ::ftruncate(fd, st.st_size + 1) == 0) {
        [[maybe_unused]] const int rc = ::ftruncate(fd, st.st_size);
    }
}

// What the tags can add to a file of this format: text as UTF-8 or UTF-16, Ogg's picture in
// base64 over pages, and room for each format's own frames and padding.
off_t tagBytes(const TagSet& tags, OutputFormat format) {
    off_t bytes = 64 * 1024;
    for (auto it = tags.properties.cbegin(); it != tags.properties.cend(); ++it) {
        bytes += 4 * (it.key().size() + 32);
        for (const QString& value : it.value()) {
            bytes += 4 * (value.size() + 32);
        }
    }
    if (tags.picture) {
        const off_t picture = tags.picture->data.size() + 4 * tags.picture->description.size() +
                              tags.picture->mimeType.size() + 64;
        // Close to the need: room asked for and not used would fail a file that fits.
        const bool base64 = format == OutputFormat::Ogg || format == OutputFormat::Opus;
        bytes += (base64 ? picture * 4 / 3 : picture) + picture / 64;
    }
    return bytes;
}

struct FileStamp {
    off_t size = -1;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp stampOf(int fd) {
    FileStamp s;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

// The output is complete in its temporary file and is about to get its final name: whatever
// goes into a finished file (tags) goes in here. Damaged tags in the source cost a warning,
// never the job; a save that failed after it changed the output fails the job, since the file
// may be cut. An empty result lets the job go on.
QString writeOutputTags(const TemporaryOutput& output, const ConversionRequest& request,
                        const LoudnessFigures& figures, bool levelChanged,
                        ConversionResult& result) {
    QStringList& warnings = result.warnings;
    TagSet tags;
    bool sourceHadLoudness = false;
    try {
        TagReadResult read = readTags(request.source);
        if (!read.warning.isEmpty() && request.copyTags) {
            warnings << read.warning;
        }
        sourceHadLoudness = hasLoudnessTags(read.tags);
        result.album = read.tags.properties.value(QStringLiteral("ALBUM")).value(0);
        if (request.copyTags) {
            // A gain or a limit changes the level, so the source's loudness values go as well.
            tags = withoutFalseTags(std::move(read.tags), request.tempoPercent, request.keyShift,
                                    request.cents, request.start || request.end || levelChanged);
        }
    } catch (...) {
        if (request.copyTags) {
            warnings << QStringLiteral(
                "the tags could not be copied: the source's tags are damaged");
        }
        if (request.replayGain != ReplayGainMode::Track &&
            request.replayGain != ReplayGainMode::Album) {
            return {};
        }
    }
    // ReplayGain computed from the output replaces whatever loudness values the source had.
    if (figures.measured &&
        (request.replayGain == ReplayGainMode::Track ||
         request.replayGain == ReplayGainMode::Album ||
         (request.replayGain == ReplayGainMode::Auto && sourceHadLoudness && request.copyTags))) {
        tags = withTrackGain(std::move(tags), request.format, figures);
        result.replayGainWritten = true;
    }
    if (tags.isEmpty()) {
        return {};
    }
    const int fd = output.fd();
    const FileStamp before = stampOf(fd);
    if (const int error = reserve(fd, before.size, tagBytes(tags, request.format)); error != 0) {
        return isFullError(error) ? kDiskFull
                                  : QStringLiteral("the tags could not be written: %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    QString failure;
    try {
        failure = writeTags(QFile::decodeName(output.path()), request.format, tags);
    } catch (...) {
        failure = QStringLiteral("the tags could not be copied: the output could not be updated");
    }
    releaseReserve(fd);
    if (failure.isEmpty()) {
        return {};
    }
    if (stampOf(fd) == before) {
        // Nothing was written: the output is as complete as before, only without its tags.
        warnings << failure;
        return {};
    }
    return refusesMore(fd) ? kDiskFull
                           : QStringLiteral("the tags could not be written whole into the output");
}

// Samples per channel in the largest codec frame of the format: how far a decoded length may
// stray from what was fed (padding to a whole frame).
int frameSamples(OutputFormat format) {
    switch (format) {
        case OutputFormat::Wav:
        case OutputFormat::Flac:
            return 1;
        case OutputFormat::Mp3:
            return 1152;
        case OutputFormat::Ogg:
        case OutputFormat::Wma:
        case OutputFormat::M4a:
            return 2048;
        case OutputFormat::Opus:
            return 2880;  // the longest Opus frame, 60 ms
    }
    return 1;
}

QString secondsText(double seconds) {
    return QStringLiteral("%1 s").arg(seconds, 0, 'f', 2);
}

// The finished output, tags included, read back with the decoder: it must open and hold the
// length that was fed to it (an encoder may resample, so it is compared in time). Empty when it
// does.
QString checkOutput(const TemporaryOutput& output, OutputFormat format, int rate, QWORD fedFrames,
                    TransferBlock& buffer) {
    // Reading back what the program wrote.
    if (format == OutputFormat::Wma) {
        BASS_PluginLoad("basswma.dll", 0);
    } else if (format == OutputFormat::M4a) {
        BASS_PluginLoad("bassaac.dll", 0);
    }
    const HSTREAM stream =
        BASS_StreamCreateFile(0, output.path().constData(), 0, 0, BASS_STREAM_DECODE);
    if (stream == 0) {
        const int code = BASS_ErrorGetCode();
        return refusesMore(output.fd())
                   ? kDiskFull
                   : withCode(QStringLiteral("the encoder wrote a file that does not decode: %1")
                                  .arg(audioErrorText(code)),
                              code);
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(stream, &info);
    // Decoded to the end, not taken from a header: a file cut or garbled part-way shows here.
    QWORD bytes = 0;
    int code = BASS_OK;
    for (;;) {
        const DWORD got = BASS_ChannelGetData(stream, buffer.data(), kTransferBlockBytes);
        if (got == static_cast<DWORD>(-1)) {
            code = BASS_ErrorGetCode();
            break;
        }
        bytes += got;
    }
    BASS_StreamFree(stream);
    if (code != BASS_ERROR_ENDED && code != BASS_OK) {
        return refusesMore(output.fd())
                   ? kDiskFull
                   : withCode(QStringLiteral("the encoder wrote a file that does not decode: %1")
                                  .arg(audioErrorText(code)),
                              code);
    }
    const double expected = static_cast<double>(fedFrames) / rate;
    const double got = info.chans == 0 || info.freq == 0
                           ? -1.0
                           : static_cast<double>(bytes / (2 * info.chans)) / info.freq;
    const double slack =
        (frameSamples(format) + 1.0) / std::min(static_cast<double>(rate), double(info.freq));
    if (got >= 0.0 && std::abs(got - expected) <= slack) {
        return {};
    }
    if (refusesMore(output.fd())) {
        return kDiskFull;
    }
    return QStringLiteral("the encoder wrote %1 of audio instead of %2")
        .arg(got < 0.0 ? QStringLiteral("no length") : secondsText(got), secondsText(expected));
}

// The program that an encoder's command line starts, and the Debian package that has it.
struct EncoderProgram {
    const char* program;
    const char* package;
};

EncoderProgram encoderProgram(OutputFormat format) {
    return format == OutputFormat::Mp3 ? EncoderProgram{"lame", "lame"}
                                       : EncoderProgram{"oggenc", "vorbis-tools"};
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// FormatDuration without the leading zero: "3:42", "0:00", "1:02:03".
QString shortDuration(double seconds) {
    const QString text = FormatDuration(static_cast<int>(seconds * 1000.0), QStringLiteral(":"));
    return text.startsWith(QLatin1Char('0')) ? text.mid(1) : text;
}

ConversionResult failedResult(const QString& reason, bool usedMixer = false) {
    ConversionResult r;
    r.status = ConversionResult::Status::Failed;
    r.reason = reason;
    r.usedMixer = usedMixer;
    return r;
}

}  // namespace

std::optional<OutputFormat> parseFormatName(const QString& name) {
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg,
          OutputFormat::Flac, OutputFormat::Opus, OutputFormat::M4a}) {
        if (name == formatName(format)) {
            return format;
        }
    }
    return std::nullopt;
}

QString formatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::Wav:
            return QStringLiteral("Wav");
        case OutputFormat::Mp3:
            return QStringLiteral("Mp3");
        case OutputFormat::Wma:
            return QStringLiteral("Wma");
        case OutputFormat::Ogg:
            return QStringLiteral("Ogg");
        case OutputFormat::Flac:
            return QStringLiteral("Flac");
        case OutputFormat::Opus:
            return QStringLiteral("Opus");
        case OutputFormat::M4a:
            return QStringLiteral("M4a");
    }
    return {};
}

QString formatExtension(OutputFormat format) {
    return formatName(format).toLower();
}

namespace {

template <std::size_t N>
int nearestOf(const int (&rates)[N], int rate) {
    return *std::min_element(std::begin(rates), std::end(rates), [rate](int a, int b) {
        return std::abs(a - rate) < std::abs(b - rate);
    });
}

}  // namespace

int outputRate(OutputFormat format, int requested, int sourceRate) {
    if (format == OutputFormat::Opus) {
        return 48000;  // the only rate Ogg Opus files carry
    }
    if (requested > 0 || sourceRate <= 0) {
        return requested > 0 ? requested : 44100;
    }
    static constexpr int kLameRates[] = {8000,  11025, 12000, 16000, 22050,
                                         24000, 32000, 44100, 48000};
    static constexpr int kWmaRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    static constexpr int kAacRates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                        32000, 44100, 48000, 64000, 88200, 96000};
    switch (format) {
        case OutputFormat::Mp3:
            return nearestOf(kLameRates, sourceRate);
        case OutputFormat::Wma:
            return nearestOf(kWmaRates, sourceRate);
        case OutputFormat::M4a:
            return nearestOf(kAacRates, sourceRate);
        default:
            return sourceRate;
    }
}

int outputBits(OutputFormat format, int requested, int sourceBits) {
    if (format != OutputFormat::Wav && format != OutputFormat::Flac) {
        return 16;
    }
    if (requested == 16 || requested == 24) {
        return requested;
    }
    return sourceBits > 16 ? 24 : 16;
}

bool needsMixer(int targetRate, int targetChannels, int sourceRate, int sourceChannels) {
    return targetRate != 44100 || targetChannels == 1 || sourceRate != targetRate ||
           sourceChannels != targetChannels;
}

int progressPercent(QWORD position, QWORD length) {
    if (length == 0 || length == kFailedPosition || position == kFailedPosition) {
        return 0;
    }
    const long double percent =
        static_cast<long double>(position) / static_cast<long double>(length) * 100.0L;
    const long double rounded = std::nearbyint(percent);  // ties to even
    return rounded < 0 ? 0 : rounded > 100 ? 100 : static_cast<int>(rounded);
}

QString BuildLameCommand(int, int bitrate, int, const QString& outputPath) {
    return QStringLiteral("lame -b %1 - \"%2\"").arg(bitrate / 1000).arg(outputPath);
}

QString BuildOggencCommand(int, int quality, int, const QString& outputPath) {
    return QStringLiteral("oggenc -q %1 - -o \"%2\"").arg(quality).arg(outputPath);
}

float pitchSemitones(int keyShift, int cents) {
    return static_cast<float>(keyShift) + static_cast<float>(cents) / 100.0f;
}

QWORD spanOutputFrames(double seconds, int rate, int tempoPercent) {
    if (seconds <= 0.0 || rate <= 0 || tempoPercent <= 0) {
        return 0;
    }
    return static_cast<QWORD>(std::llround(seconds * rate * 100.0 / tempoPercent));
}

int removeStaleTemporaries(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        return 0;
    }
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // ".quillon-" and twelve of [a-z0-9], then ".part": only names this program makes.
        const std::string_view name(entry->d_name);
        constexpr std::string_view kPrefix = ".quillon-";
        constexpr std::string_view kSuffix = ".part";
        if (name.size() != kPrefix.size() + 12 + kSuffix.size() || !name.starts_with(kPrefix) ||
            !name.ends_with(kSuffix) ||
            !std::all_of(name.begin() + kPrefix.size(), name.end() - kSuffix.size(),
                         [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
            continue;
        }
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held;
        struct stat named;
        // Unlocked: no job holds it. Still the same file under that name once locked here (a
        // job that made a file of that name just now locks it before it writes).
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
            ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

QString audioErrorText(int code) {
    switch (code) {
        case BASS_OK:
            return QStringLiteral("no error");
        case BASS_ERROR_MEM:
            return QStringLiteral("out of memory");
        case BASS_ERROR_FILEOPEN:
            return QStringLiteral("the file could not be opened");
        case BASS_ERROR_HANDLE:
            return QStringLiteral("the stream is gone");
        case BASS_ERROR_FORMAT:
            return QStringLiteral("unsupported sample format, rate or channel count");
        case BASS_ERROR_INIT:
            return QStringLiteral("the audio library is not initialised");
        case BASS_ERROR_START:
            return QStringLiteral("the encoder program could not be started");
        case BASS_ERROR_ILLPARAM:
            return QStringLiteral("invalid parameter");
        case BASS_ERROR_CREATE:
            return QStringLiteral("the output file could not be created");
        case BASS_ERROR_NOTAVAIL:
            return QStringLiteral("not available");
        case BASS_ERROR_FILEFORM:
            return QStringLiteral("not an audio file, or its format is not supported");
        case BASS_ERROR_CODEC:
            return QStringLiteral("no decoder for its audio");
        case BASS_ERROR_ENCODER:
            return QStringLiteral("the encoder program failed");
        case BASS_ERROR_WRITE:
            return QStringLiteral("writing the output failed");
        case BASS_ERROR_TIMEOUT:
            return QStringLiteral("the encoder program stopped taking data and was ended");
        case BASS_ERROR_NOAUDIO:
            return QStringLiteral("it holds no audio");
        case BASS_ERROR_ABORTED:
            return QStringLiteral("the encoder program was ended");
        default:
            return QStringLiteral("unexpected error");
    }
}

ConversionResult runConversion(const ConversionRequest& request, TransferBlock& buffer,
                               const ConversionHooks& hooks) {
    // A job must never write over its own source, whatever path it was handed.
    if (namesSameFile(request.output, request.source)) {
        return failedResult(QStringLiteral("the output would overwrite the source file"));
    }
    const QByteArray sourcePath = QFile::encodeName(request.source);
    const QByteArray outputPath = QFile::encodeName(request.output);
    const QFileInfo outputInfo(request.output);
    const QString outputFolder = outputInfo.absolutePath();
    // Bytes that are not UTF-8 reach us as U+FFFD and name no file any more.
    if (request.source.contains(QChar::ReplacementCharacter) &&
        !QFileInfo::exists(request.source)) {
        return failedResult(QStringLiteral("the source's name is not valid UTF-8 text; rename it"));
    }
    if (QFile::encodeName(outputInfo.fileName()).size() > NAME_MAX ||
        outputPath.size() >= PATH_MAX) {
        return failedResult(QStringLiteral("the name is too long for the file system: %1")
                                .arg(outputInfo.fileName()));
    }
    const SourceStamp sourceBefore = SourceStamp::of(sourcePath);

    Chain chain;
    // Float from the decoder on: no 16-bit step before the output makes its own samples.
    chain.decoder = BASS_StreamCreateFile(0, sourcePath.constData(), 0, 0,
                                          BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (chain.decoder == 0) {
        const int code = BASS_ErrorGetCode();
        // A file the system would not open: in the system's words ("No such file or directory").
        if (code == BASS_ERROR_FILEOPEN) {
            const int fd = ::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                return failedResult(
                    QStringLiteral("cannot open the source: %1").arg(systemText(error)));
            }
            ::close(fd);
        }
        return failedResult(
            withCode(QStringLiteral("cannot open the source: %1").arg(audioErrorText(code)), code));
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(chain.decoder, &info);
    const QWORD announcedBytes = BASS_StreamGetAnnouncedLength(chain.decoder);
    const double announcedSeconds = announcedBytes == kFailedPosition
                                        ? -1.0
                                        : BASS_ChannelBytes2Seconds(chain.decoder, announcedBytes);
    // A span starts where the decoder is sent before anything is built on it, and ends by the
    // count of frames fed (below): the tempo stream keeps file time, so the output holds the
    // span exactly, whatever the tempo.
    double spanSeconds = -1.0;
    QWORD spanEndBytes = 0;  // where the span ends, in the decoder's bytes (0: the file's end)
    if (request.start || request.end) {
        const QWORD lengthBytes = BASS_ChannelGetLength(chain.decoder);
        const double length = lengthBytes == kFailedPosition
                                  ? -1.0
                                  : BASS_ChannelBytes2Seconds(chain.decoder, lengthBytes);
        const double from = request.start.value_or(0.0);
        const double to = length >= 0.0 ? std::min(request.end.value_or(length), length)
                                        : request.end.value_or(-1.0);
        if (from < 0.0 || (length >= 0.0 && from >= length)) {
            chain.freeStreams();
            return failedResult(QStringLiteral("the start %1 lies beyond the source's end (%2)")
                                    .arg(shortDuration(from), shortDuration(length)));
        }
        if (to >= 0.0 && to <= from) {
            chain.freeStreams();
            return failedResult(QStringLiteral("the end %1 does not lie after the start %2")
                                    .arg(shortDuration(to), shortDuration(from)));
        }
        if (from > 0.0 && !BASS_ChannelSetPosition(
                              chain.decoder, BASS_ChannelSeconds2Bytes(chain.decoder, from))) {
            const int code = BASS_ErrorGetCode();
            chain.freeStreams();
            return failedResult(withCode(QStringLiteral("cannot seek to the start %1: %2")
                                             .arg(shortDuration(from), audioErrorText(code)),
                                         code));
        }
        spanSeconds = to >= 0.0 ? to - from : -1.0;
        if (to >= 0.0) {
            spanEndBytes = BASS_ChannelSeconds2Bytes(chain.decoder, to);
        }
    }
    // Normalising: the gain from a first pass over the source. A cancel there leaves nothing.
    double gainDb = 0.0;
    if (request.normalizeLufs) {
        const SourceLoudness source = measureSource(sourcePath, request, buffer, hooks);
        if (source.cancelled) {
            chain.freeStreams();
            ConversionResult cancelled;
            cancelled.status = ConversionResult::Status::Cancelled;
            return cancelled;
        }
        if (source.integratedLufs) {
            gainDb = *request.normalizeLufs - *source.integratedLufs;
        }
    }
    // With a first pass, it counts for the first kFirstPassShare percent of the job's progress.
    const auto report = [&](int percent) {
        hooks.progress(request.normalizeLufs
                           ? kFirstPassShare + percent * (100 - kFirstPassShare) / 100
                           : percent);
    };
    const std::optional<double> ceiling = request.truePeakDbtp ? request.truePeakDbtp
                                          : request.normalizeLufs
                                              ? std::optional<double>(kDefaultTruePeakDbtp)
                                              : std::nullopt;
    const bool processing = ceiling.has_value() || gainDb != 0.0;
    const int rate = outputRate(request.format, request.rate, static_cast<int>(info.freq));
    const int bits = outputBits(request.format, request.bits, static_cast<int>(info.origres));
    // Bits dropped to 16 are dithered; a 16-bit source's samples stay exact.
    const DWORD dither = bits == 16 && info.origres > 16 ? BASS_ENCODE_DITHER : 0;
    // A bit rate chosen for "Same as source" from the high-rate list: lame takes at most
    // 160 Kbps below 32000 Hz.
    const int bitrate = request.format == OutputFormat::Mp3 && request.rate == 0 && rate < 32000
                            ? std::min(request.bitrate, 160000)
                            : request.bitrate;
    // Kept at the source's rate, the audio passes by the mixer unless the channels change.
    const bool keepsRate = request.rate == 0 && rate == static_cast<int>(info.freq);
    const bool useMixer = keepsRate
                              ? request.channels != static_cast<int>(info.chans)
                              : needsMixer(rate, request.channels, static_cast<int>(info.freq),
                                           static_cast<int>(info.chans));
    const bool partFilter = hasPartFilter(request);
    // Before a mixer, the part filter works on the source's own channels: mixed down to mono
    // first, the centre modes would find no sides and one channel no other.
    const bool filterFirst = partFilter && useMixer;
    const auto partFailed = [&] {
        const int code = BASS_ErrorGetCode();
        chain.freeStreams();
        return failedResult(
            withCode(QStringLiteral("cannot set the part filter: %1").arg(audioErrorText(code)),
                     code),
            useMixer);
    };
    HSTREAM head = chain.decoder;
    if (filterFirst) {
        chain.filter = BASS_FX_TempoCreate(chain.decoder, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        if (chain.filter == 0 ||
            !BASS_FX_TempoSetPart(chain.filter, request.partChannels, request.bass, request.middle,
                                  request.treble)) {
            return partFailed();
        }
        head = chain.filter;
    }
    // What the mixer takes in, when there is one.
    const HSTREAM mixed = head;
    if (useMixer) {
        chain.mixer =
            BASS_Mixer_StreamCreate(static_cast<DWORD>(rate), static_cast<DWORD>(request.channels),
                                    BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        if (chain.mixer == 0 ||
            !BASS_Mixer_StreamAddChannel(chain.mixer, mixed, BASS_MIXER_DOWNMIX)) {
            const int code = BASS_ErrorGetCode();
            chain.freeStreams();
            return failedResult(
                withCode(QStringLiteral("cannot resample to %1 Hz, %2 channel(s): %3")
                             .arg(rate)
                             .arg(request.channels)
                             .arg(audioErrorText(code)),
                         code),
                true);
        }
        head = chain.mixer;
    }
    // The WMA encoder is opened for 16-bit samples, and the pump hands it the chain's bytes as
    // they come; every other output takes float and makes its own 16-bit samples.
    // With a gain or the limiter it gets float too, made by them.
    const DWORD sampleFlag =
        request.format == OutputFormat::Wma && !processing ? 0 : BASS_SAMPLE_FLOAT;
    const DWORD tempoFlags = BASS_STREAM_DECODE | BASS_FX_FREESOURCE | sampleFlag;
    const float tempoChange = static_cast<float>(request.tempoPercent - 100);
    const float pitch = pitchSemitones(request.keyShift, request.cents);
    // Cores to spare and a long source: its segments are stretched at once. Refused (0) for a
    // source too short to cut, or nothing to stretch; then one tempo stream does it all. The
    // segments stretch with the fast engine and without the part filter, so a job asking for
    // either runs in one stream too. An encoder program (lame, oggenc) takes a core of its own:
    // on two cores it is the slower half, and cutting the stretch up only made both wait.
    const bool encoderProgramRuns =
        request.format == OutputFormat::Mp3 || request.format == OutputFormat::Ogg;
    const int stretchThreads = request.threads - (encoderProgramRuns ? 1 : 0);
    bool segmented = false;
    if (stretchThreads > 1 && !useMixer && !partFilter && !request.highQualityStretch) {
        BASS_FX_SEGMENTS segments;
        segments.threads = static_cast<DWORD>(stretchThreads);
        segments.segmentSeconds = request.segmentSeconds;
        segments.end = spanEndBytes;
        chain.tempo =
            BASS_FX_TempoCreateSegmented(chain.decoder, tempoFlags, tempoChange, pitch, &segments);
        segmented = chain.tempo != 0;
    }
    if (!segmented) {
        chain.tempo = BASS_FX_TempoCreate(head, tempoFlags);
        if (chain.tempo == 0) {
            const int code = BASS_ErrorGetCode();
            chain.freeStreams();
            return failedResult(
                withCode(QStringLiteral("cannot change tempo or key: %1").arg(audioErrorText(code)),
                         code),
                useMixer);
        }
        // Key first, then tempo, each call leaving the other setting alone.
        BASS_FX_TempoSet(chain.tempo, -100.0f, pitch, 0.0f);
        BASS_FX_TempoSet(chain.tempo, tempoChange, -100.0f, 0.0f);
        if (request.highQualityStretch) {
            BASS_FX_TempoSetQuality(chain.tempo, BASS_FX_STRETCH_HIGH);
        }
        if (partFilter && !filterFirst &&
            !BASS_FX_TempoSetPart(chain.tempo, request.partChannels, request.bass, request.middle,
                                  request.treble)) {
            return partFailed();
        }
    }
    std::unique_ptr<Processing> processor;
    if (processing) {
        BASS_CHANNELINFO tempoInfo;
        BASS_ChannelGetInfo(chain.tempo, &tempoInfo);
        processor =
            std::make_unique<Processing>(chain.tempo, static_cast<int>(tempoInfo.freq),
                                         static_cast<int>(tempoInfo.chans), gainDb, ceiling);
        chain.processed = BASS_StreamCreate(tempoInfo.freq, tempoInfo.chans,
                                            BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                            &Processing::supply, processor.get());
        if (chain.processed == 0) {
            const int code = BASS_ErrorGetCode();
            chain.freeStreams();
            return failedResult(
                withCode(QStringLiteral("cannot set the loudness up: %1").arg(audioErrorText(code)),
                         code),
                useMixer);
        }
    }

    TemporaryOutput temporary;
    if (const int error = temporary.create(outputFolder); error != 0) {
        chain.freeStreams();
        return failedResult(
            error == ENOSPC ? QStringLiteral("the disk is full")
            : error == ENOENT
                ? QStringLiteral("the destination folder %1 does not exist").arg(outputFolder)
                : QStringLiteral("the output could not be created in %1: %2")
                      .arg(outputFolder, systemText(error)),
            useMixer);
    }
    const QByteArray& writtenPath = temporary.path();

    if (hooks.chainBuilt) {
        hooks.chainBuilt(chain.tempo, useMixer ? mixed : 0);
    }
    const auto release = [&] {
        if (hooks.chainReleasing) {
            hooks.chainReleasing();
        }
        chain.freeStreams();
    };

    QString failure;
    HENCODE encoder = 0;
    switch (request.format) {
        case OutputFormat::Wav:
        case OutputFormat::Mp3:
        case OutputFormat::Ogg: {
            QByteArray command;
            DWORD flags = 0;
            if (request.format == OutputFormat::Wav) {
                command = writtenPath;
                flags = BASS_ENCODE_PCM;
                flags |= bits == 24 ? BASS_ENCODE_FP_24BIT : dither;
            } else if (request.format == OutputFormat::Mp3) {
                command =
                    BuildLameCommand(rate, bitrate, request.channels, temporary.name()).toUtf8();
            } else {
                command =
                    BuildOggencCommand(rate, request.oggQuality, request.channels, temporary.name())
                        .toUtf8();
            }
            encoder =
                BASS_Encode_Start(chain.output(), command.constData(), flags, nullptr, nullptr);
            chain.encoderStarted = encoder != 0;
            if (!chain.encoderStarted) {
                const int code = BASS_ErrorGetCode();
                const EncoderProgram program = encoderProgram(request.format);
                if (request.format != OutputFormat::Wav && code == BASS_ERROR_START &&
                    QStandardPaths::findExecutable(QLatin1String(program.program)).isEmpty()) {
                    failure =
                        QStringLiteral(
                            "the encoder \"%1\" is not installed: install the package "
                            "\"%2\"")
                            .arg(QLatin1String(program.program), QLatin1String(program.package));
                    break;
                }
                const QString what =
                    request.format == OutputFormat::Wav
                        ? QStringLiteral("the WAV file")
                        : QStringLiteral("the encoder \"%1\"").arg(QLatin1String(program.program));
                failure = withCode(
                    QStringLiteral("cannot start %1: %2").arg(what, audioErrorText(code)), code);
            } else if (request.format != OutputFormat::Wav && hooks.encoderStarted) {
                hooks.encoderStarted(encoder);
            }
            break;
        }
        case OutputFormat::Wma:
            chain.wma = BASS_WMA_EncodeOpenFile(
                static_cast<DWORD>(rate), static_cast<DWORD>(request.channels),
                processing ? BASS_SAMPLE_FLOAT : 0, static_cast<DWORD>(request.bitrate),
                writtenPath.constData());
            if (chain.wma == 0) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(
                    QStringLiteral(
                        "cannot start the WMA encoder at %1 Hz, %2 channel(s), %3 kbps: %4")
                        .arg(rate)
                        .arg(request.channels)
                        .arg(request.bitrate / 1000)
                        .arg(audioErrorText(code)),
                    code);
            }
            break;
        case OutputFormat::Flac:
        case OutputFormat::Opus:
        case OutputFormat::M4a: {
            const auto bitrate = static_cast<DWORD>(request.bitrate);
            if (request.format == OutputFormat::Flac) {
                encoder = BASS_Encode_FLAC_StartFile(
                    chain.output(), request.flacLevel,
                    bits == 24 ? BASS_ENCODE_FP_24BIT : BASS_ENCODE_FP_16BIT | dither,
                    writtenPath.constData());
            } else if (request.format == OutputFormat::Opus) {
                encoder =
                    BASS_Encode_OPUS_StartFile(chain.output(), bitrate, 0, writtenPath.constData());
            } else {
                encoder =
                    BASS_Encode_AAC_StartFile(chain.output(), bitrate, 0, writtenPath.constData());
            }
            chain.encoderStarted = encoder != 0;
            if (!chain.encoderStarted) {
                const int code = BASS_ErrorGetCode();
                const QString what =
                    request.format == OutputFormat::Flac
                        ? QStringLiteral("level %1, %2 bits").arg(request.flacLevel).arg(bits)
                        : QStringLiteral("%1 kbps").arg(request.bitrate / 1000);
                failure = withCode(
                    QStringLiteral("cannot start the %1 encoder at %2 Hz, %3 channel(s), %4: %5")
                        .arg(formatName(request.format))
                        .arg(rate)
                        .arg(request.channels)
                        .arg(what, audioErrorText(code)),
                    code);
            }
            break;
        }
    }

    bool wasCancelled = false;
    // Frames handed to the output, for the check of its length.
    BASS_CHANNELINFO fedInfo;
    BASS_ChannelGetInfo(chain.output(), &fedInfo);
    const QWORD fedFrameBytes =
        static_cast<QWORD>(fedInfo.chans) * ((fedInfo.flags & BASS_SAMPLE_FLOAT) != 0 ? 4 : 2);
    QWORD fedBytes = 0;
    // What goes to the encoder is measured on the way: float everywhere but for WMA, whose
    // 16-bit samples were already held within full scale by the chain.
    const bool fedFloat = (fedInfo.flags & BASS_SAMPLE_FLOAT) != 0;
    auto meter = std::make_shared<LoudnessMeter>(static_cast<int>(fedInfo.freq),
                                                 static_cast<int>(fedInfo.chans));
    MeterFeed meterFeed(*meter, fedFloat, segmented);
    // A span's whole output, in bytes.
    const bool bySpan = spanSeconds >= 0.0;
    const QWORD spanBytes = bySpan ? spanOutputFrames(spanSeconds, static_cast<int>(fedInfo.freq),
                                                      request.tempoPercent) *
                                         fedFrameBytes
                                   : 0;
    if (failure.isEmpty()) {
        while (BASS_ChannelIsActive(chain.output()) != BASS_ACTIVE_STOPPED) {
            DWORD want = kTransferBlockBytes;
            if (bySpan) {
                // The encoder takes whatever is pulled, so the last block asks for no more.
                const QWORD left = spanBytes - std::min(fedBytes, spanBytes);
                if (left == 0) {
                    break;
                }
                want = static_cast<DWORD>(std::min<QWORD>(left, kTransferBlockBytes));
            }
            const DWORD got = BASS_ChannelGetData(chain.output(), buffer.data(), want);
            int readCode = got == kFailedCount ? BASS_ErrorGetCode() : BASS_OK;
            if (processor && readCode == BASS_ERROR_ENDED) {
                readCode = processor->upstreamError;  // what ended the tempo stream
            }
            const bool delivered = got != kFailedCount && got > 0;
            if (delivered) {
                fedBytes += got;
                const size_t frames = fedFrameBytes > 0 ? got / fedFrameBytes : 0;
                meterFeed.add(buffer.data(), got, frames);
            }
            bool writeFailed = false;
            if (chain.wma != 0 && delivered &&
                !BASS_WMA_EncodeWrite(chain.wma, buffer.data(), got)) {
                const int code = BASS_ErrorGetCode();
                failure = withCode(
                    QStringLiteral("writing the WMA file failed: %1").arg(audioErrorText(code)),
                    code);
                writeFailed = true;
            }
            if (hooks.afterBlock) {
                hooks.afterBlock();
            }
            if (hooks.cancelled && hooks.cancelled()) {
                wasCancelled = true;
                break;
            }
            if (!delivered || writeFailed) {
                if (!delivered && readCode != BASS_ERROR_ENDED && readCode != BASS_OK) {
                    failure = withCode(
                        QStringLiteral("decoding failed: %1").arg(audioErrorText(readCode)),
                        readCode);
                }
                break;
            }
            if (hooks.progress && bySpan) {
                report(progressPercent(fedBytes, spanBytes));
            } else if (hooks.progress) {
                const QWORD position = useMixer ? BASS_Mixer_ChannelGetPosition(mixed)
                                                : BASS_ChannelGetPosition(chain.tempo);
                const QWORD length =
                    useMixer ? BASS_ChannelGetLength(mixed) : BASS_ChannelGetLength(chain.tempo);
                report(progressPercent(position, length));
            }
        }
    }
    // Segments are decoded by readers of their own; the stream's position is where the
    // decoding of the last one ended.
    const HSTREAM decoded = segmented ? chain.tempo : chain.decoder;
    const QWORD decodedBytes = BASS_ChannelGetPosition(decoded);
    const double decodedSeconds =
        decodedBytes == kFailedPosition ? -1.0 : BASS_ChannelBytes2Seconds(decoded, decodedBytes);

    if (wasCancelled && encoder != 0) {
        // A cancelled job does not wait for its encoder program to take the rest, nor for one
        // that is stuck.
        BASS_Encode_Abort(encoder);
    }
    const bool outputTouched = chain.encoderStarted || chain.wma != 0;
    chain.stopOutputs(failure, request.format);
    release();

    ConversionResult result;
    result.usedMixer = useMixer;
    result.segmented = segmented;
    if (wasCancelled) {
        // The temporary file goes with the job: nothing half-written stays behind.
        result.status = ConversionResult::Status::Cancelled;
        return result;
    }
    if (!temporary.exists()) {
        failure = kVanished;
    } else if (!failure.isEmpty() && outputTouched && refusesMore(temporary.fd())) {
        failure = kDiskFull;
    }
    if (failure.isEmpty() && hooks.audioWritten) {
        hooks.audioWritten();
    }
    if (failure.isEmpty() && !(SourceStamp::of(sourcePath) == sourceBefore)) {
        failure = QStringLiteral("the source changed while it was converted");
    }
    meterFeed.finish();
    const LoudnessFigures figures = meter->figures();
    result.gainDb = gainDb;
    result.limited = processor && processor->limiter.limited();
    if (failure.isEmpty() && (request.copyTags || request.replayGain != ReplayGainMode::Off)) {
        failure =
            writeOutputTags(temporary, request, figures, gainDb != 0.0 || result.limited, result);
        if (result.replayGainWritten && request.replayGain == ReplayGainMode::Album) {
            result.meter = meter;
        }
    }
    // Read back only once everything is in: an encoder that ignored a failed write (oggenc
    // exits 0) or wrote garbage, and tags that broke the file, all end here.
    if (failure.isEmpty() && fedFrameBytes > 0 && fedBytes > 0) {
        failure = checkOutput(temporary, request.format, rate, fedBytes / fedFrameBytes, buffer);
    }
    if (failure.isEmpty() && !temporary.exists()) {
        failure = kVanished;
    }
    if (failure.isEmpty()) {
        if (const int error = temporary.moveTo(outputPath); error != 0) {
            failure = error == ENOENT
                          ? kVanished
                          : QStringLiteral("the output could not be given its name %1: %2")
                                .arg(request.output, systemText(error));
        }
    }
    if (!failure.isEmpty()) {
        // Only the temporary file is removed: a file that had the output's name before the job
        // stays as it was.
        return failedResult(failure, useMixer);
    }
    result.loudness = figures;
    if (const QString clipped = clippingWarning(result.loudness); !clipped.isEmpty()) {
        result.warnings << clipped;
    }
    // A file that holds much less than its header promises still converts, but says so.
    if (spanSeconds < 0.0 && announcedSeconds > 0.0 && decodedSeconds >= 0.0 &&
        decodedSeconds < announcedSeconds * 0.9 && announcedSeconds - decodedSeconds >= 1.0) {
        result.warnings << QStringLiteral("decoded %1 of %2 the file announces")
                               .arg(shortDuration(decodedSeconds), shortDuration(announcedSeconds));
    }
    return result;
}

}  // namespace quillon::convert
