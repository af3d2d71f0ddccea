/*
 * Turns added paths into lists of found files and measured lengths on one worker thread and hands
 * them to the owner's thread through signals. add() and measure() fill two queues and wake run(),
 * which takes one task at a time and works with mutex_ released. Its results gather in found_ and
 * lengths_, and post() queues a single deliver() call that swaps them out and emits. clear()
 * raises generation_, which makes the worker drop what it still holds from before.
 */
#include "sources/core/SourceFinder.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>

#include "sources/core/AudioFileTypes.h"
#include "sources/core/FolderScan.h"
#include "sources/core/SourceFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

// A chunk goes to the owner when it is this old or this large: rows show while a search still
// runs, and no chunk keeps the owner busy for long.
constexpr auto kChunkAge = std::chrono::milliseconds(40);
constexpr int kChunkFiles = 256;

}  // namespace

SourceFinder::SourceFinder(QObject* parent) : QObject(parent) {}

SourceFinder::~SourceFinder() {
    {
        // quit_ is set before stopSearch_: the worker clears stopSearch_ under this same lock
        // after seeing quit_ false, so the stop raised below cannot be wiped out by a task just
        // starting.
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    stopSearch_ = true;
    wake_.notify_all();
    // No thread exists if nothing was ever queued; otherwise it must end here, since it uses the
    // members that are destroyed next.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SourceFinder::add(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        toSearch_.insert(toSearch_.end(), paths.begin(), paths.end());
    }
    // Started once, on first use. The paths are queued already, so the worker's first wait sees
    // them even if the notify below comes earlier.
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void SourceFinder::measure(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        toMeasure_.insert(toMeasure_.end(), paths.begin(), paths.end());
    }
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void SourceFinder::clear() {
    const std::lock_guard lock(mutex_);
    toSearch_.clear();
    toMeasure_.clear();
    found_.clear();
    lengths_.clear();
    ++generation_;
    // A search under way ends at its next file; the worker clears the flag before its next task.
    stopSearch_ = working_;
}

bool SourceFinder::busy() const {
    const std::lock_guard lock(mutex_);
    return working_ || deliveryQueued_ || !toSearch_.empty() || !toMeasure_.empty() ||
           !found_.isEmpty() || !lengths_.isEmpty();
}

void SourceFinder::post(std::unique_lock<std::mutex>& lock) {
    (void)lock;  // held by the caller
    // One pending call is enough, because deliver() takes everything gathered by the time it runs.
    if (!deliveryQueued_) {
        deliveryQueued_ = true;
        QMetaObject::invokeMethod(this, &SourceFinder::deliver, Qt::QueuedConnection);
    }
}

void SourceFinder::deliver() {
    QList<FoundSource> files;
    QList<MeasuredLength> lengths;
    bool nowIdle = false;
    {
        // Only the swap happens under the lock; the signals go out after it, so a slot can call
        // add() or clear() without locking mutex_ twice.
        const std::lock_guard lock(mutex_);
        deliveryQueued_ = false;
        files.swap(found_);
        lengths.swap(lengths_);
        nowIdle = !working_ && toSearch_.empty() && toMeasure_.empty();
    }
    if (!files.isEmpty()) {
        emit found(files);
    }
    if (!lengths.isEmpty()) {
        emit measured(lengths);
    }
    // busy() is asked again because a slot of the signals above may have queued more work.
    if (nowIdle && !busy()) {
        emit idle();
    }
}

void SourceFinder::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !toSearch_.empty() || !toMeasure_.empty(); });
        if (quit_) {
            return;
        }
        working_ = true;
        stopSearch_ = false;
        // Compared later with generation_: a clear() in between makes them differ, and the results
        // are dropped.
        const quint64 generation = generation_;
        if (!toSearch_.empty()) {
            const QString path = toSearch_.front();
            toSearch_.pop_front();
            lock.unlock();
            QList<FoundSource> chunk;
            Clock::time_point last{};  // the first file goes out at once
            const auto flush = [&](bool always) {
                if (chunk.isEmpty() ||
                    (!always && chunk.size() < kChunkFiles && Clock::now() - last < kChunkAge)) {
                    return;
                }
                std::unique_lock relock(mutex_);
                if (generation == generation_) {
                    found_ += chunk;
                    post(relock);
                }
                chunk.clear();
                last = Clock::now();
            };
            const QFileInfo info(path);
            if (info.isDir()) {
                const QString base = QDir::cleanPath(info.absoluteFilePath());
                scanFolder(
                    base,
                    [&](const QString& file) {
                        chunk.append({file, base, std::nullopt});
                        flush(false);
                    },
                    &stopSearch_);
            } else if (info.isFile()) {
                if (IsSupportedExtension(path)) {
                    chunk.append({path, QString(), std::nullopt});
                } else if (const int ms = ProbeDurationMs(path); ms >= 0) {
                    // A file that does not open measures -1000 and is left out; otherwise the
                    // length goes along, as it is known already.
                    chunk.append({path, QString(), ms});
                }
            }
            flush(true);
            lock.lock();
        } else {
            // Measured a few at a time, so that a search asked for meanwhile starts soon.
            QStringList batch;
            // With 20 files waiting the rounds take 8, 8 and 4, and toSearch_ is looked at before
            // each.
            while (!toMeasure_.empty() && batch.size() < 8) {
                batch << toMeasure_.front();
                toMeasure_.pop_front();
            }
            lock.unlock();
            QList<MeasuredLength> done;
            for (const QString& file : batch) {
                done.append({file, ProbeDurationMs(file)});
            }
            lock.lock();
            if (generation == generation_) {
                lengths_ += done;
            }
        }
        working_ = false;
        // Everything is handed over when the queues run dry; measured lengths otherwise go
        // with the next chunk or once enough have gathered.
        if ((toSearch_.empty() && toMeasure_.empty()) || lengths_.size() >= 64 ||
            !found_.isEmpty()) {
            // Even with nothing gathered this queues deliver(), which is what emits idle().
            post(lock);
        }
    }
}
