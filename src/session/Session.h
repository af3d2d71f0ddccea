// Session: the application object that the window and quillon-convert both drive. It holds the
// source list, the conversion settings (and their settings.dat), and runs batches: the plan of
// output names, the batch runner, the overwrite answers, the failures and warnings gathered, and
// the case where the settings allow no conversion at all. No widgets: a front end shows its
// signals and answers its questions.
//
// Threads. A session belongs to the thread that made it (the window's user-interface thread, or
// the command line's main thread), which runs a Qt event loop. Every function is called there and
// every signal is emitted there. The jobs run on the batch runner's worker threads (see
// convert/core/BatchRunner.h), and folders are searched and files measured on the source
// finder's worker (sources/core/SourceFinder.h); both hand their results back to this thread,
// and the session itself holds no lock and shares nothing with them.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "convert/core/BatchRunner.h"
#include "convert/core/OutputNaming.h"
#include "session/BatchReport.h"
#include "session/ConversionSettings.h"
#include "session/SavedLoops.h"
#include "session/SettingsFile.h"
#include "util/SortedStringList.h"

class SourceFinder;
struct FoundSource;
struct MeasuredLength;

namespace quillon::preview {
class PreviewPlayer;
}

namespace quillon::session {

// The answers to "the output exists already": the "all" ones hold for the rest of the batch.
enum class OverwriteAnswer {
    Overwrite,
    OverwriteAll,
    Skip,
    SkipAll,
};

class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(QObject* parent = nullptr);
    // Cancels a running batch and waits for its workers.
    ~Session() override;

    // ---- Settings ----
    const ConversionSettings& settings() const { return stored_.conversion; }
    void setSettings(const ConversionSettings& settings);
    bool showPath() const { return stored_.showPath; }
    void setShowPath(bool show);
    // The command line of the last external encoder a job started (shown on the developer page
    // and kept in settings.dat).
    const QString& encoderCommand() const { return stored_.encoderCommand; }
    void setEncoderCommand(const QString& command);
    const StoredSettings& stored() const { return stored_; }
    // The speed trainer's settings, kept in settings.dat.
    const practice::Trainer& trainer() const { return stored_.trainer; }
    void setTrainer(const practice::Trainer& trainer);
    // The practice loops kept per file (loops.json in the data folder), read on first use.
    SavedLoops& savedLoops();

    // The program's folder in the user's configuration folder, with a trailing "/"; made when
    // missing. Empty when the user has no configuration folder.
    static QString dataFolder();
    // settings.dat in the data folder.
    static QString defaultSettingsPath();
    // Replaces the settings with those of the file (over the defaults); false, and nothing
    // changed, when the file is missing or unreadable.
    bool loadSettings(const QString& path = defaultSettingsPath());
    // False when the file cannot be written; the old file then stays as it was.
    bool saveSettings(const QString& path = defaultSettingsPath()) const;

    // ---- Sources ----
    // Every listed file, sorted; the batch never names an output after one of them.
    const QStringList& sources() const { return sources_.Items(); }
    // False when the path is listed already (paths are compared exactly). `base`: the folder
    // the file was added through (its path below it is kept in another destination folder).
    bool addSource(const QString& path, const QString& base = {});
    bool removeSource(const QString& path);
    void clearSources();
    // The folder a listed file was added through; empty for a file added by itself.
    QString baseOf(const QString& path) const { return bases_.value(path); }
    // What the user added by name (open dialog, drop, command line of the window, a second
    // start): a folder adds every supported file below it, recursively, in the order of their
    // paths; a file with a supported extension is added as it is; a file of another extension
    // when the decoder opens it. The search runs in the background: sourcesAdded reports the
    // new files as they are found, lengthsMeasured their lengths, sourcesFound the end.
    void addPaths(const QStringList& paths);
    // Folders are still searched or files measured.
    bool findingSources() const;
    // A listed file's length in milliseconds, -1000 when it could not be opened; nothing while
    // it is still to be measured.
    std::optional<int> lengthOf(const QString& path) const;

    // The files last chosen in the open dialog or dropped (the developer page exports the
    // first).
    const QStringList& lastChosenFiles() const { return lastChosen_; }
    void setLastChosenFiles(const QStringList& files) { lastChosen_ = files; }

    // ---- The batch ----
    // Loads the decoders' plug-ins once for the process.
    static void loadPlugins();
    // The player that previews the sources, if there is one: a batch stops it and lets go of its
    // file before the first job starts.
    void setPreviewPlayer(preview::PreviewPlayer* player) { preview_ = player; }
    // Plans the outputs of `sources`, in the order given, with the current settings and starts
    // the batch. False, and nothing started, while an earlier batch's jobs
    // are still ending or when no source is given. `maxJobs` 0: one job per core.
    bool startBatch(const QStringList& sources, int maxJobs = 0);
    // Asked, with "Overwrite existing files" off, for each output that existed before the
    // batch, in the batch's order; not set: such outputs are skipped. It may run a modal loop:
    // the jobs already running go on meanwhile.
    std::function<OverwriteAnswer(const QString& output)> askOverwrite;
    // Stops every running job at once (its encoder program is ended, its temporary file
    // removed) and starts no other; batchFinished follows. Finished outputs stay, unless
    // `deleteNewFiles`: then, before batchFinished, the outputs the batch created under names
    // that were free before it are removed (see deleteCreatedFiles). Outputs that replaced an
    // older file stay either way: they are whole, and the older file is gone.
    void cancel(bool deleteNewFiles = false);
    bool isCancelled() const;
    // A batch has jobs that have not ended yet (also for a moment after a cancel).
    bool batchActive() const;
    // Blocks until the jobs' threads have ended (for shutting down).
    void waitForJobs();

    // The jobs of the running or last batch, in their order, with their reports.
    const QList<convert::PlannedOutput>& jobs() const { return jobs_; }
    const convert::JobReport& report(int index) const;
    int jobCount() const { return static_cast<int>(jobs_.size()); }
    int startedCount() const;
    int runningCount() const;
    // The whole batch as a percentage.
    int batchPercent() const;
    // The request the jobs convert with, source and output set for job `index`.
    convert::ConversionRequest requestFor(int index) const;
    // What the running or last batch did so far.
    const BatchOutcome& outcome() const { return outcome_; }
    // Converts one file with the current settings in `format`, writing over an existing output:
    // a batch of one on a worker thread, apart from the batch above. This thread waits in a local
    // event loop meanwhile, so a window goes on painting (its caller keeps it from taking
    // clicks). The command line of an external encoder it starts becomes the encoder command.
    // `progress` gets the job's percentage.
    convert::JobReport convertOne(const QString& source, const QString& output,
                                  convert::OutputFormat format,
                                  const std::function<void(int percent)>& progress = {});
    // Converts the part [start, end) of `source` (file seconds), at the settings' tempo, key and
    // tuning, as convertOne converts a whole file: a practice loop taken along.
    convert::JobReport convertPart(const QString& source, const QString& output,
                                   convert::OutputFormat format, double start, double end,
                                   const std::function<void(int percent)>& progress = {});
    // Where a part named `partName` of `source` goes in `format`: named as a conversion names
    // its output, with the part's name after the source's, passing over files that exist.
    QString partOutputPath(const QString& source, const QString& partName,
                           convert::OutputFormat format) const;
    // Removes the outputs the last batch created (never a listed source, never a file that
    // had the name before the batch, never an output that replaced one).
    void deleteCreatedFiles();

signals:
    void settingsChanged();
    void sourcesChanged();
    // Files newly listed through addPaths, in the order found.
    void sourcesAdded(const QStringList& paths);
    // Listed files whose lengths are now known (lengthOf).
    void lengthsMeasured(const QStringList& paths);
    // Everything addPaths was given is searched and measured.
    void sourcesFound();
    void encoderCommandChanged(const QString& command);
    // Before the first job: whatever plays a source lets go of it.
    void batchStarting();
    void jobStarted(int index);
    void jobProgress(int index, int percent);
    // Its audio is written; tags, the check and the rename follow while the next job starts.
    void jobFinishing(int index);
    // Converted, failed, skipped or cancelled: report(index) says which.
    void jobFinished(int index);
    void batchFinished();

private:
    convert::JobReport convertWith(ConversionSettings settings, const QString& source,
                                   const QString& output, convert::OutputFormat format,
                                   const std::function<void(int percent)>& progress);
    bool decideOverwrite(int index);
    void onJobStarted(int index);
    void onJobFinished(int index);
    void onBatchFinished();
    void failEveryJob(const QString& reason, bool skipExisting);
    void onFound(const QList<FoundSource>& files);
    void onMeasured(const QList<MeasuredLength>& lengths);
    SourceFinder& finder();

    StoredSettings stored_;
    std::optional<SavedLoops> savedLoops_;
    SortedStringList sources_{SortedStringList::Sameness::Exact};
    QHash<QString, QString> bases_;   // by source: the folder it was added through
    QHash<QString, int> lengths_;     // by source, once measured
    SourceFinder* finder_ = nullptr;  // made with the first addPaths
    QStringList lastChosen_;
    preview::PreviewPlayer* preview_ = nullptr;
    QList<convert::PlannedOutput> jobs_;
    convert::ConversionRequest request_;
    std::unique_ptr<convert::BatchRunner> runner_;
    // The reports of a batch that could not start its jobs (the settings allow no request).
    std::vector<convert::JobReport> ownReports_;
    BatchOutcome outcome_;
    // An "all" answer of this batch: every further existing output is written over / skipped.
    std::optional<bool> overwriteAll_;
    bool deleteNewFiles_ = false;  // the running batch's cancel asked for it
};

}  // namespace quillon::session
