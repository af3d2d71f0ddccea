// Which thread does what: see Waveform.h.
#include "Waveform.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "audio/audio.h"

namespace quillon::preview {

namespace {

// Turns an audio file into a waveform of low and high peaks, one pair per time slice, and hands it
// over as it grows. A build first stops the previous one, then looks for a cached result; a hit is
// announced at once, otherwise a worker thread decodes the file. The worker keeps a whole copy for
// the cache and queues each piece to the builder's thread, where it is appended to the peaks. A
// generation number, raised by every cancel, tells pieces of the current build from stale ones
// still in the event queue.
constexpr char kMagic[4] = {'Q', 'W', 'F', '1'};
// After the first piece, one goes to the main thread this often while a build runs.
constexpr auto kPieceEvery = std::chrono::milliseconds(100);

// The worker: decodes `path` and posts its slices in pieces through `post`.
template <class Post>
void decodePeaks(const QByteArray& path, const std::atomic<bool>& cancelled, Post post) {
    // Below the program's other threads: the preview's device thread never waits for this one.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    // A decoding stream plays nothing: samples come only as fast as they are pulled below, as
    // floats whatever the file's own format.
    const HSTREAM stream = BASS_StreamCreateFile(false, path.constData(), 0, 0,
                                                 BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (stream == 0) {
        // An empty last piece still ends the build, so finished is emitted for a file that cannot
        // be opened; with no slices, no cache is written.
        post({}, {}, true);
        return;
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(stream, &info);
    const int channels = std::max<int>(1, static_cast<int>(info.chans));
    // At least one frame, since a slice length of 0 would never be matched by the counter below.
    const auto sliceFrames =
        static_cast<size_t>(std::max(1L, std::lround(info.freq * WaveformPeaks::kSliceSeconds)));
    // 16384 frames per read: for stereo 32768 floats, or 131072 bytes, about 0.37 s of sound at
    // 44100 Hz. The cancel flag is looked at once per such block.
    std::vector<float> block(16384 * static_cast<size_t>(channels));
    std::vector<float> low;
    std::vector<float> high;
    // Both extremes start at 0, so low <= 0 <= high in every slice: samples from 0.2 to 0.5 give 0
    // and 0.5. All channels share one pair.
    float sliceLow = 0;
    float sliceHigh = 0;
    size_t inSlice = 0;
    auto lastPost = std::chrono::steady_clock::now();
    bool first = true;
    while (!cancelled.load()) {
        const DWORD got = BASS_ChannelGetData(stream, block.data(),
                                              static_cast<DWORD>(block.size() * sizeof(float)));
        if (got == static_cast<DWORD>(-1) || got == 0) {
            break;
        }
        const size_t frames = got / sizeof(float) / static_cast<size_t>(channels);
        for (size_t f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                const float v = block[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
                sliceLow = std::min(sliceLow, v);
                sliceHigh = std::max(sliceHigh, v);
            }
            // The count and extremes carry over from block to block, as a slice need not end where
            // a block does.
            if (++inSlice == sliceFrames) {
                low.push_back(sliceLow);
                high.push_back(sliceHigh);
                sliceLow = sliceHigh = 0;
                inSlice = 0;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // The first slices go at once, so that the strip draws without waiting for a piece.
        if (!low.empty() && (first || now - lastPost >= kPieceEvery)) {
            first = false;
            post(std::move(low), std::move(high), false);
            // The vectors were moved from; clearing gives them a known empty state before they are
            // filled again.
            low.clear();
            high.clear();
            lastPost = now;
        }
    }
    // The file's tail rarely fills a slice; what there is becomes a last, shorter one.
    if (inSlice > 0) {
        low.push_back(sliceLow);
        high.push_back(sliceHigh);
    }
    BASS_StreamFree(stream);
    post(std::move(low), std::move(high), true);
}

}  // namespace

WaveformBuilder::WaveformBuilder(QObject* parent) : QObject(parent) {}

WaveformBuilder::~WaveformBuilder() {
    cancel();
}

// Raises the flag before joining, so the wait ends after the block in hand rather than the whole
// file. The join also matters after a build that ran to its end: its thread stays joinable, and
// assigning a new one over it would terminate the program. In the destructor it keeps the worker
// from posting to a builder that is gone.
void WaveformBuilder::cancel() {
    if (cancelled_) {
        cancelled_->store(true);
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    ++generation_;  // pieces still queued are dropped
}

// The name hashes path, size and modification time, so a file changed in either gets a new entry
// instead of old peaks. An empty result means no caching: readCache and writeCache both refuse it.
QString WaveformBuilder::cachePath(const QString& path) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QFileInfo info(path);
    if (cache.isEmpty() || !info.exists()) {
        return {};
    }
    const QByteArray key = QFile::encodeName(info.absoluteFilePath()) + '\n' +
                           QByteArray::number(info.size()) + '\n' +
                           QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    return cache + QStringLiteral("/QuillonZuvivIdovuzevu/waveforms/") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".peaks");
}

bool WaveformBuilder::readCache(const QString& cachePath, WaveformPeaks& peaks) {
    QFile file(cachePath);
    if (cachePath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    char magic[4];
    quint64 count = 0;
    // Layout: 4 bytes of magic, an 8-byte count in the machine's byte order, then all lows and all
    // highs. 100 slices make 12 + 100 * 2 * 4 = 812 bytes; a file cut short fails this check.
    if (file.read(magic, 4) != 4 || std::memcmp(magic, kMagic, 4) != 0 ||
        file.read(reinterpret_cast<char*>(&count), sizeof count) != sizeof count ||
        file.size() != static_cast<qint64>(12 + count * 2 * sizeof(float))) {
        return false;
    }
    peaks.low.resize(count);
    peaks.high.resize(count);
    const auto bytes = static_cast<qint64>(count * sizeof(float));
    if (file.read(reinterpret_cast<char*>(peaks.low.data()), bytes) != bytes ||
        file.read(reinterpret_cast<char*>(peaks.high.data()), bytes) != bytes) {
        peaks = {};
        return false;
    }
    peaks.complete = true;
    return true;
}

bool WaveformBuilder::writeCache(const QString& cachePath, const WaveformPeaks& peaks) {
    if (cachePath.isEmpty() || !QDir().mkpath(QFileInfo(cachePath).path())) {
        return false;
    }
    // Written to a temporary file that commit() renames into place, so a reader never meets half
    // an entry. A failed write makes commit() return false, hence the unchecked writes.
    QSaveFile file(cachePath);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const quint64 count = peaks.slices();
    file.write(kMagic, 4);
    file.write(reinterpret_cast<const char*>(&count), sizeof count);
    file.write(reinterpret_cast<const char*>(peaks.low.data()),
               static_cast<qint64>(count * sizeof(float)));
    file.write(reinterpret_cast<const char*>(peaks.high.data()),
               static_cast<qint64>(count * sizeof(float)));
    return file.commit();
}

void WaveformBuilder::build(const QString& path) {
    // Asking again for the current file leaves its running or finished build alone.
    if (path == file_ && !path.isEmpty()) {
        return;
    }
    cancel();
    file_ = path;
    peaks_ = {};
    cache_ = cachePath(path);
    if (readCache(cache_, peaks_)) {
        // On a cache hit both signals fire before build() returns, so listeners must be connected
        // beforehand.
        emit grew();
        emit finished();
        return;
    }
    // Read after cancel() has raised it, so the pieces of this build match and older ones do not.
    const unsigned generation = generation_;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    // The worker gets copies and shares ownership of its own flag; it uses the builder only as the
    // target of queued calls, never its fields.
    worker_ = std::thread([this, generation, name = QFile::encodeName(path), cache = cache_,
                           cancelled = cancelled_] {
        // The whole waveform, for the cache, which the worker writes itself: writing (and
        // syncing) megabytes would hold the main thread up.
        WaveformPeaks whole;
        decodePeaks(
            name, *cancelled,
            [this, generation, &cache, &cancelled, &whole](std::vector<float> low,
                                                           std::vector<float> high, bool last) {
                whole.low.insert(whole.low.end(), low.begin(), low.end());
                whole.high.insert(whole.high.end(), high.begin(), high.end());
                // A cancelled decode also ends with a last piece, but its waveform is partial and
                // must not reach the cache.
                if (last && !cancelled->load() && whole.slices() > 0) {
                    writeCache(cache, whole);
                }
                // Queued calls run in posting order on the builder's thread, so slices arrive in
                // file order and the peaks need no lock.
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, low = std::move(low), high = std::move(high),
                     last]() mutable { take(generation, std::move(low), std::move(high), last); },
                    Qt::QueuedConnection);
            });
    });
}

void WaveformBuilder::take(unsigned generation, std::vector<float> low, std::vector<float> high,
                           bool last) {
    if (generation != generation_) {
        return;
    }
    peaks_.low.insert(peaks_.low.end(), low.begin(), low.end());
    peaks_.high.insert(peaks_.high.end(), high.begin(), high.end());
    // The last piece may be empty, when the slices before it have all been posted; then only
    // finished is emitted.
    if (!low.empty()) {
        emit grew();
    }
    if (last) {
        // The worker has posted its last piece and is ending; it is joined by the next build or
        // the builder's end, not here: at its low priority, on a busy machine, it may wait a
        // while for a core to end on, and the main thread would wait with it.
        peaks_.complete = true;
        emit finished();
    }
}

}  // namespace quillon::preview
