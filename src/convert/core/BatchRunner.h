// The batch runner: the jobs of one batch, converted up to N at a time on worker threads, for the
// window and for quillon-convert alike.
//
// Threads. The runner belongs to the thread that created it (the owner: the window's user-
// interface thread, or the command line's main thread), which must run a Qt event loop. Every
// public function is called there and every signal is emitted there. Each running job has its
// own worker thread (a std::thread) with its own transfer buffer; the worker calls runConversion
// and never touches the reports, counters or signals. It hands progress and its result back
// through the event queue: eventsMutex_ guards that queue and nothing else (a worker appends,
// the owner swaps it out whole, neither holds the lock while doing more). After appending, the
// worker writes to an eventfd that a QSocketNotifier watches on the owner's loop, which then
// drains the queue (one wake-up may carry many events; without an eventfd a queued call wakes
// it). A lock and an eventfd rather than Qt's queued calls, because ThreadSanitizer can follow
// this hand-over and not Qt's uninstrumented one. The cancel flag is an atomic that workers read
// between blocks; a worker that feeds an encoder program puts its handle in an atomic of its
// own, which a cancel on the owner thread reads to end the program at once (a job may wait in
// a block for a program that takes nothing). The destructor cancels and joins every worker
// before any member goes, so a worker always posts into a live runner. sweptMutex_ guards the
// set of folders whose leftover temporary files a worker has removed and the folders the batch
// made (the first job writing into a folder does both, on its own thread).
//
// Threads of a job. A job is given the cores that the jobs running at once leave (all of them
// for a lone job): its conversion may then stretch a long source in segments on threads of
// its own (see ConversionRequest::threads), which the conversion joins before it returns.
//
// Slots. A job holds one of the maxJobs slots while it decodes and encodes; once its audio is
// written (the encoder has ended) it gives the slot up and the next job starts while it writes
// its tags, reads its output back and renames it. So up to maxJobs jobs convert at once, and a
// few more may be finishing beside them.
//
// Album gain. With ReplayGainMode::Album the owner counts the jobs of each output folder; when
// the last of a folder has ended, a thread of its own (albumWriters_, joined like the workers)
// writes the album gain of each album tag among the folder's converted outputs into them and
// posts AlbumWritten; the batch finishes only after that.
//
// Order. Output names are planned before the runner is made (planOutputs), in the batch's sorted
// order. Jobs start in that order; a job whose output existed before the batch is decided (write
// over it, skip it, or ask) just before it starts, while the jobs already running go on.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/core/Conversion.h"
#include "convert/core/OutputNaming.h"

class QSocketNotifier;

namespace quillon::convert {

// What to do with an output that existed before the batch.
enum class ExistingOutputs {
    Replace,  // write over it
    Skip,     // leave it and skip the job
    Ask,      // ask the `askOverwrite` callback, job by job
};

enum class JobStatus {
    Waiting,  // not started (yet)
    Running,
    Converted,
    Failed,
    Cancelled,
    Skipped,  // its output existed and was to be kept
};

struct JobReport {
    JobStatus status = JobStatus::Waiting;
    QString reason;        // why it failed
    QStringList warnings;  // what the user should know about a job that succeeded
    bool usedMixer = false;
    int percent = 0;           // of this job's source done
    LoudnessFigures loudness;  // of a converted job's output
};

struct BatchSettings {
    int maxJobs = 0;  // jobs at once; 0 or less: one per core
    ExistingOutputs existing = ExistingOutputs::Skip;
};

// Jobs at once when none is asked for: the number of cores.
int defaultJobCount();

class BatchRunner : public QObject {
    Q_OBJECT

public:
    // `settings` of every job come from `request`; its source and output are set per job.
    BatchRunner(QList<PlannedOutput> jobs, const ConversionRequest& request,
                const BatchSettings& settings, QObject* parent = nullptr);
    // Cancels what still runs and waits for its workers.
    ~BatchRunner() override;

    // With ExistingOutputs::Ask: asked on the owner thread, in the batch's order, just before a
    // job whose output existed before the batch would start; true writes over it. It may run a
    // modal loop: jobs already running go on meanwhile.
    std::function<bool(int index)> askOverwrite;

    // Starts as many jobs as allowed; the rest follow as running jobs end.
    void start();
    // Stops every running job at its next block and starts no other; `finished` follows once
    // every worker is done.
    void cancel();
    // Blocks until every worker has ended (their results are still delivered as events).
    void waitForWorkers();

    const QList<PlannedOutput>& jobs() const { return jobs_; }
    // The settings every job converts with (source and output aside).
    const ConversionRequest& request() const { return request_; }
    const JobReport& report(int index) const { return reports_[index]; }
    int jobCount() const { return static_cast<int>(jobs_.size()); }
    int maxJobs() const { return maxJobs_; }
    int startedCount() const { return started_; }
    // Jobs that hold a slot (decoding and encoding); finishing ones are not counted.
    int runningCount() const { return running_; }
    bool isCancelled() const { return cancel_.load(); }
    bool isFinished() const { return finishedSent_; }
    // The whole batch as a percentage: ended jobs count in full, running ones by their share.
    int batchPercent() const;
    // The folders the batch made for its outputs (missing ones are made, parents first), in
    // the order they were made.
    QStringList madeFolders() const;

signals:
    void jobStarted(int index);
    void jobProgress(int index, int percent);
    // The job's audio is written and its slot given to the next job; its tags, the check of
    // its output and the rename follow, then jobFinished.
    void jobFinishing(int index);
    // Converted, Failed, Cancelled or Skipped; the report says more.
    void jobFinished(int index);
    // Every job has ended (or was never started because of a cancel).
    void finished();

private:
    struct Worker;
    struct Event {
        enum class Kind { Progress, AudioWritten, Result, AlbumWritten };
        Kind kind = Kind::Progress;
        int index = 0;
        int percent = 0;                           // with Progress
        std::unique_ptr<ConversionResult> result;  // with Result
        QList<QPair<int, QString>> albumFailures;  // with AlbumWritten: job, warning
    };
    struct AlbumTrack {
        int index = 0;
        QString album;
        std::shared_ptr<const LoudnessMeter> meter;
        double truePeakDbtp = 0.0;
    };
    struct Folder {
        int remaining = 0;  // jobs of the folder not ended yet
        std::vector<AlbumTrack> tracks;
    };
    // A job of the folder ended (converted, failed, skipped); the last starts the album writer.
    void albumJobEnded(int index, const ConversionResult* result);
    void onAlbumWritten(const Event& event);
    void post(Event event);  // any thread
    void drainEvents();
    void startMore();
    void launch(int index);
    void onProgress(int index, int percent);
    void onAudioWritten(int index);
    // Adds `percent` - the report's percent to the batch's sum and sets the report's.
    void setPercent(JobReport& report, int percent);
    void onResult(int index, const ConversionResult& result);
    void finishIfDone();
    void abortEncoders();
    // Whether this job is the first of the batch to write into its folder, which it then makes
    // when it is missing; any thread.
    bool firstInFolder(const QString& folder);

    QList<PlannedOutput> jobs_;
    ConversionRequest request_;
    ExistingOutputs existing_;
    int maxJobs_;
    std::vector<JobReport> reports_;
    std::vector<std::unique_ptr<Worker>> workers_;  // one per job, made when it starts
    std::atomic<bool> cancel_{false};
    std::mutex eventsMutex_;
    std::vector<Event> events_;  // guarded by eventsMutex_
    mutable std::mutex sweptMutex_;
    QSet<QString> swept_;                    // guarded by sweptMutex_
    QStringList madeFolders_;                // guarded by sweptMutex_
    QMap<QString, Folder> albumFolders_;     // by output folder; owner thread only
    std::vector<std::thread> albumWriters_;  // joined by waitForWorkers
    int wakeFd_ = -1;
    QSocketNotifier* wakeNotifier_ = nullptr;
    int next_ = 0;
    int started_ = 0;
    int running_ = 0;              // jobs holding a slot
    int finishing_ = 0;            // jobs that gave their slot up and have not ended yet
    std::vector<bool> slotFreed_;  // per job: it gave its slot up
    // The sum over the reports of what each contributes to batchPercent, kept as they change:
    // the window asks for it on every progress event, and a sum over every job would make a
    // long batch slower the longer it is.
    long percentSum_ = 0;
    bool asking_ = false;
    bool begun_ = false;
    bool finishQueued_ = false;
    bool finishedSent_ = false;
};

}  // namespace quillon::convert
