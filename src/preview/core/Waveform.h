// The waveform of a file for the preview: per slice of file time, the lowest and highest sample
// of all its channels. Built in the background, handed over in pieces as it grows so that the
// strip draws at once, and kept in the cache folder keyed by the file's path, size and
// modification time, so that the next time it is there at once.
//
// Threads. A builder belongs to the main thread: build(), peaks() and the signals are the main
// thread's. Each build runs on a worker thread of its own, at a lower priority than the rest of
// the program, with its own decoding stream (never the preview's). The worker touches nothing of
// the builder: it posts each finished piece to the main thread as a queued call carrying the
// build's number, and the main thread drops a piece of a build that has been replaced. It also
// writes the cache file, before it posts the last piece (a build cancelled writes none). The one
// thing both threads share is the cancel flag of the build, an atomic; the cache file is written
// whole under another name and renamed, so a reader never sees half of it.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quillon::preview {

struct WaveformPeaks {
    static constexpr double kSliceSeconds = 0.01;
    std::vector<float> low;  // per slice, -1..1
    std::vector<float> high;
    bool complete = false;

    size_t slices() const { return low.size(); }
    double seconds() const { return static_cast<double>(slices()) * kSliceSeconds; }
};

class WaveformBuilder : public QObject {
    Q_OBJECT

public:
    explicit WaveformBuilder(QObject* parent = nullptr);
    // Cancels a build that runs and waits for its worker.
    ~WaveformBuilder() override;

    // Builds the waveform of `path`, in place of the one before: from the cache when it holds
    // it (finished at once), else on a worker thread. The same file again changes nothing.
    void build(const QString& path);
    void cancel();
    const QString& file() const { return file_; }
    // What is known so far; complete once finished() was emitted.
    const WaveformPeaks& peaks() const { return peaks_; }

    // Where the waveform of `path` is cached: a name made of its path, size and modification
    // time in the cache folder; empty when there is no cache folder.
    static QString cachePath(const QString& path);
    static bool readCache(const QString& cachePath, WaveformPeaks& peaks);
    static bool writeCache(const QString& cachePath, const WaveformPeaks& peaks);

signals:
    // More slices are known (the first within a tenth of a second or so).
    void grew();
    void finished();

private:
    void take(unsigned generation, std::vector<float> low, std::vector<float> high, bool last);

    QString file_;
    QString cache_;
    WaveformPeaks peaks_;
    unsigned generation_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::thread worker_;
};

}  // namespace quillon::preview
