/*
 * Drives conversion for a front end: it keeps the sorted source list with each file's base folder
 * and length, holds the stored settings, and runs one batch at a time through a BatchRunner.
 * startBatch plans jobs_, turns the settings into request_ and starts runner_, whose signals come
 * back through the on... handlers, which fill outcome_ before passing each signal on. When the
 * settings give no request, runner_ stays null and ownReports_ supplies the reports instead, so
 * the batch queries test runner_ first. Single conversions use a runner of their own and leave the
 * batch's state alone.
 */
#include "session/Session.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "audio/audio.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/core/SourceFinder.h"

namespace quillon::session {

using convert::BatchRunner;
using convert::ExistingOutputs;
using convert::JobReport;
using convert::JobStatus;
using convert::PlannedOutput;

namespace {

// Ends in a slash so that file names can be appended directly to what dataFolder returns.
const QString kDataFolderName = QStringLiteral("QuillonZuvivIdovuzevu/");

}  // namespace

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session() {
    // Cancelling before the wait keeps it short: otherwise the destructor would sit through whole
    // conversions. The workers must have ended before the members go, since the runner calls back
    // into this object.
    if (runner_ != nullptr) {
        runner_->cancel();
        runner_->waitForWorkers();
    }
}

// An equal value returns without a signal, so a slot that writes the same settings back does not
// start a loop of changes.
void Session::setSettings(const ConversionSettings& settings) {
    if (settings == stored_.conversion) {
        return;
    }
    stored_.conversion = settings;
    emit settingsChanged();
}

void Session::setShowPath(bool show) {
    if (show == stored_.showPath) {
        return;
    }
    stored_.showPath = show;
    emit settingsChanged();
}

void Session::setEncoderCommand(const QString& command) {
    if (command == stored_.encoderCommand) {
        return;
    }
    // This value has a signal of its own, and settingsChanged is not emitted for it here.
    stored_.encoderCommand = command;
    emit encoderCommandChanged(command);
}

// Worked out afresh on each call, so a folder deleted while the program runs is made again. The
// path is returned whether or not making it succeeded; a caller learns of that when it opens a
// file there.
QString Session::dataFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) {
        return {};
    }
    const QString folder = config + QLatin1Char('/') + kDataFolderName;
    if (!QFileInfo(folder).isDir()) {
        // The whole path: a fresh account may not have its configuration folder yet.
        QDir().mkpath(folder);
    }
    return folder;
}

QString Session::defaultSettingsPath() {
    return dataFolder() + QStringLiteral("settings.dat");
}

bool Session::loadSettings(const QString& path) {
    // Starts from the defaults and is filled apart from stored_, so a line absent from the file
    // means the default, and a failed read leaves the current settings untouched.
    StoredSettings loaded;
    if (!loadSettingsFile(path, loaded)) {
        return false;
    }
    // The file does not keep the player's tempo, key and tuning, nor a span: they stay as they
    // are.
    loaded.conversion.tempoPercent = stored_.conversion.tempoPercent;
    loaded.conversion.keyShift = stored_.conversion.keyShift;
    loaded.conversion.cents = stored_.conversion.cents;
    loaded.conversion.start = stored_.conversion.start;
    loaded.conversion.end = stored_.conversion.end;
    // Kept before stored_ is replaced, as the comparison below needs the old command. Both signals
    // go out after the replacement, so their slots read the loaded values.
    const QString command = stored_.encoderCommand;
    stored_ = loaded;
    emit settingsChanged();
    if (command != stored_.encoderCommand) {
        emit encoderCommandChanged(stored_.encoderCommand);
    }
    return true;
}

bool Session::saveSettings(const QString& path) const {
    return saveSettingsFile(path, stored_);
}

// The first base wins: a path already listed returns before bases_ is touched, so adding it again
// through another folder does not move its output.
bool Session::addSource(const QString& path, const QString& base) {
    if (!sources_.Add(path)) {
        return false;
    }
    if (!base.isEmpty()) {
        bases_.insert(path, base);
    }
    emit sourcesChanged();
    return true;
}

bool Session::removeSource(const QString& path) {
    if (!sources_.Remove(path)) {
        return false;
    }
    // The side tables go with the list entry. Left behind, an old length or base would be taken
    // for the file's own if the same path were added again.
    bases_.remove(path);
    lengths_.remove(path);
    emit sourcesChanged();
    return true;
}

void Session::clearSources() {
    // The finder is cleared even when nothing is listed yet, because a search may still be under
    // way that has reported no file so far.
    if (finder_ != nullptr) {
        finder_->clear();
    }
    if (sources_.Count() == 0) {
        return;
    }
    sources_.Clear();
    bases_.clear();
    lengths_.clear();
    emit sourcesChanged();
}

SourceFinder& Session::finder() {
    // Connected once, at creation; connecting on each call would handle every result several
    // times. The session is the finder's parent and deletes it.
    if (finder_ == nullptr) {
        finder_ = new SourceFinder(this);
        connect(finder_, &SourceFinder::found, this, &Session::onFound);
        connect(finder_, &SourceFinder::measured, this, &Session::onMeasured);
        connect(finder_, &SourceFinder::idle, this, &Session::sourcesFound);
    }
    return *finder_;
}

void Session::addPaths(const QStringList& paths) {
    // An empty list does not create the finder, and no sourcesFound follows from it.
    if (!paths.isEmpty()) {
        finder().add(paths);
    }
}

bool Session::findingSources() const {
    // Looks at the pointer instead of calling finder(), so that merely asking does not create one.
    return finder_ != nullptr && finder_->busy();
}

std::optional<int> Session::lengthOf(const QString& path) const {
    // A lookup with value() would give 0 for a file not measured yet; the iterator keeps that case
    // apart as nullopt.
    const auto it = lengths_.constFind(path);
    return it == lengths_.constEnd() ? std::nullopt : std::optional<int>(*it);
}

// Takes one group of search results into the list. Of three files, one listed already, one with a
// known length and one without, two are added and one goes on to be measured. Bases and known
// lengths are stored before the signals, so slots can ask for them at once.
void Session::onFound(const QList<FoundSource>& files) {
    QStringList added;
    QStringList toMeasure;
    for (const FoundSource& file : files) {
        // Listed already (the exact path: letter case makes another file).
        if (!sources_.Add(file.path)) {
            continue;
        }
        if (!file.base.isEmpty()) {
            bases_.insert(file.path, file.base);
        }
        if (file.lengthMs) {
            lengths_.insert(file.path, *file.lengthMs);
        } else {
            toMeasure << file.path;
        }
        added << file.path;
    }
    // A group made up only of listed files changes nothing and emits nothing.
    if (added.isEmpty()) {
        return;
    }
    finder().measure(toMeasure);
    emit sourcesChanged();
    emit sourcesAdded(added);
}

void Session::onMeasured(const QList<MeasuredLength>& lengths) {
    QStringList paths;
    for (const MeasuredLength& length : lengths) {
        // A file removed meanwhile is not listed any more.
        if (sources_.Contains(length.path)) {
            lengths_.insert(length.path, length.lengthMs);
            paths << length.path;
        }
    }
    if (!paths.isEmpty()) {
        emit lengthsMeasured(paths);
    }
}

void Session::loadPlugins() {
    // The initialiser of a function's static runs once even when several threads arrive together,
    // so later calls do nothing.
    static const bool loaded = [] {
        BASS_PluginLoad("basswma.dll", 0);
        BASS_PluginLoad("bassaac.dll", 0);
        return true;
    }();
    (void)loaded;
}

// Order matters here: the old batch's state is cleared and the preview lets go of its file before
// anything is planned, and every connection is made before the runner starts. It returns true also
// when the settings allow no conversion, as that batch still reports its jobs and ends with
// batchFinished.
bool Session::startBatch(const QStringList& sources, int maxJobs) {
    if (batchActive() || sources.isEmpty()) {
        return false;
    }
    // With runner_ null and ownReports_ empty the session is back to no batch. References that
    // report() gave out for the previous batch end here.
    runner_.reset();
    ownReports_.clear();
    outcome_ = {};
    overwriteAll_.reset();
    deleteNewFiles_ = false;
    if (preview_ != nullptr) {
        preview_->release();
    }
    // Emitted before the settings are read, so a change made by a slot still counts for this
    // batch.
    emit batchStarting();

    const ConversionSettings& s = stored_.conversion;
    const QString extension = s.format ? convert::formatExtension(*s.format) : QString();
    convert::OutputPlace place = s.place();
    if (place.otherFolder && s.keepFolders) {
        // Only a separate destination folder can repeat the source tree, so the bases are passed
        // for that case alone.
        place.bases = bases_;
    }
    // The whole source list goes in beside the sources of this batch: an output must also keep
    // clear of listed files that are not being converted now.
    jobs_ = convert::planOutputs(sources, extension, place, sources_.Items());

    // The overwrite setting comes first, so with it on nobody is asked even if askOverwrite is
    // set. With it off, a set callback means Ask and an empty one means Skip.
    const ExistingOutputs existing = s.overwrite    ? ExistingOutputs::Replace
                                     : askOverwrite ? ExistingOutputs::Ask
                                                    : ExistingOutputs::Skip;
    QString failure;
    const std::optional<convert::ConversionRequest> request = toRequest(s, failure);
    if (!request) {
        // Nothing can convert with these settings: every job is reported with the reason.
        failEveryJob(failure, existing == ExistingOutputs::Skip);
        return true;
    }
    request_ = *request;
    outcome_.normalizedLufs = request_.normalizeLufs;
    // Normalising limits the peaks too, at the default when no limit is set.
    outcome_.peakLimitDbtp = request_.truePeakDbtp;
    // For example, a target of -16 with no limit chosen reports the default limit, while a chosen
    // limit of -2 is reported as -2.
    if (request_.normalizeLufs && !request_.truePeakDbtp) {
        outcome_.peakLimitDbtp = convert::kDefaultTruePeakDbtp;
    }
    runner_ =
        std::make_unique<BatchRunner>(jobs_, request_, convert::BatchSettings{maxJobs, existing});
    BatchRunner* runner = runner_.get();
    // The runner passes only a job index; the session turns it into an output path and remembers
    // the "all" answers.
    runner->askOverwrite = [this](int index) { return decideOverwrite(index); };
    connect(runner, &BatchRunner::jobStarted, this, &Session::onJobStarted);
    connect(runner, &BatchRunner::jobProgress, this, &Session::jobProgress);
    connect(runner, &BatchRunner::jobFinishing, this, &Session::jobFinishing);
    connect(runner, &BatchRunner::jobFinished, this, &Session::onJobFinished);
    connect(runner, &BatchRunner::finished, this, &Session::onBatchFinished);
    runner->start();
    return true;
}

void Session::failEveryJob(const QString& reason, bool skipExisting) {
    // One report per job, in the order of jobs_, since report() uses the same index for both. With
    // three jobs, one of them over an existing file in Skip mode, the outcome becomes one skipped
    // and two failures.
    ownReports_.assign(jobs_.size(), JobReport{});
    for (int i = 0; i < jobCount(); ++i) {
        JobReport& r = ownReports_[i];
        if (skipExisting && jobs_[i].existed) {
            r.status = JobStatus::Skipped;
        } else {
            r.status = JobStatus::Failed;
            r.reason = reason;
        }
    }
    // Reported from the event loop, like the jobs of a batch that runs: a front end that waits
    // for batchFinished after startBatch still sees it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (int i = 0; i < static_cast<int>(ownReports_.size()); ++i) {
                onJobFinished(i);
            }
            emit batchFinished();
        },
        Qt::QueuedConnection);
}

// True means write over the file. An "all" answer is remembered and settles the later questions of
// this batch without asking; startBatch forgets it again.
bool Session::decideOverwrite(int index) {
    if (overwriteAll_) {
        return *overwriteAll_;
    }
    if (!askOverwrite) {
        return false;
    }
    switch (askOverwrite(jobs_[index].output)) {
        case OverwriteAnswer::Overwrite:
            return true;
        case OverwriteAnswer::OverwriteAll:
            overwriteAll_ = true;
            return true;
        case OverwriteAnswer::SkipAll:
            overwriteAll_ = false;
            return false;
        case OverwriteAnswer::Skip:
            break;
    }
    return false;
}

void Session::onJobStarted(int index) {
    // The qualified name reaches the free function; without it the member of the same name would
    // be found. An empty result leaves the last command in place.
    const QString command = session::encoderCommand(requestFor(index));
    if (!command.isEmpty()) {
        setEncoderCommand(command);
    }
    emit jobStarted(index);
}

// Adds one ended job to outcome_, then announces it, so a slot of jobFinished sees totals that
// include this job. Batches with and without a runner both pass through here.
void Session::onJobFinished(int index) {
    const PlannedOutput& job = jobs_[index];
    const JobReport& r = report(index);
    switch (r.status) {
        case JobStatus::Converted:
            ++outcome_.converted;
            // Only a finished job has a file under its name: a failed or cancelled one removed
            // its own. One that replaced a file from before the batch is told apart: deleting
            // it would leave the user neither the old file nor the new one.
            (job.existed ? outcome_.replaced : outcome_.created) << job.output;
            addLoudness(outcome_, r.loudness);
            for (const QString& warning : r.warnings) {
                outcome_.warnings << job.source + QStringLiteral(": ") + warning;
            }
            break;
        case JobStatus::Skipped:
            ++outcome_.skipped;
            break;
        case JobStatus::Failed:
            outcome_.failures << job.source + QStringLiteral(": ") + r.reason;
            break;
        case JobStatus::Cancelled:
            outcome_.cancelled = true;
            break;
        // Neither is an end state, so such a job adds nothing to the totals.
        case JobStatus::Waiting:
        case JobStatus::Running:
            break;
    }
    emit jobFinished(index);
}

void Session::cancel(bool deleteNewFiles) {
    outcome_.cancelled = true;
    if (runner_ != nullptr && !runner_->isFinished()) {
        // Once asked for, deletion stays on: cancel(true) followed by cancel(false) still removes
        // the new files.
        deleteNewFiles_ = deleteNewFiles_ || deleteNewFiles;
        runner_->cancel();
    }
}

// The removal comes before the signal, so a front end that shows the outcome on batchFinished
// already finds newFilesDeleted set.
void Session::onBatchFinished() {
    if (deleteNewFiles_) {
        // Every job has ended: their encoders are closed and nothing writes any more.
        deleteCreatedFiles();
        outcome_.newFilesDeleted = true;
    }
    emit batchFinished();
}

bool Session::isCancelled() const {
    return runner_ != nullptr && runner_->isCancelled();
}

bool Session::batchActive() const {
    // The runner is kept after its batch so that its reports can still be read; its mere existence
    // therefore does not mean that jobs are running.
    return runner_ != nullptr && !runner_->isFinished();
}

void Session::waitForJobs() {
    if (runner_ != nullptr) {
        runner_->waitForWorkers();
    }
}

// The index must lie within jobs(). The reference holds until the next startBatch, which drops the
// reports of both kinds.
const JobReport& Session::report(int index) const {
    if (runner_ == nullptr) {
        return ownReports_[index];
    }
    return runner_->report(index);
}

int Session::startedCount() const {
    return runner_ != nullptr ? runner_->startedCount() : 0;
}

int Session::runningCount() const {
    return runner_ != nullptr ? runner_->runningCount() : 0;
}

int Session::batchPercent() const {
    if (runner_ == nullptr) {
        // Without a runner this is 0 before any batch and 100 once failEveryJob has filled the
        // reports, as nothing is left to run.
        return jobs_.isEmpty() || ownReports_.empty() ? 0 : 100;
    }
    return runner_->batchPercent();
}

convert::ConversionRequest Session::requestFor(int index) const {
    convert::ConversionRequest request = request_;
    request.source = jobs_[index].source;
    request.output = jobs_[index].output;
    return request;
}

void Session::deleteCreatedFiles() {
    for (const QString& path : outcome_.created) {
        // Outputs never name a listed source, but a file that is one is never deleted here.
        bool listed = false;
        for (const QString& source : sources_) {
            // Compared as files rather than as strings, since one file can be spelled in more than
            // one way.
            listed = listed || convert::namesSameFile(path, source);
        }
        if (!listed) {
            QFile::remove(path);
        }
    }
    // Folders the batch made that are empty now go too, the deepest first; rmdir leaves any
    // that hold something.
    const QStringList made = runner_ != nullptr ? runner_->madeFolders() : QStringList();
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        QDir().rmdir(*it);
    }
}

void Session::setTrainer(const practice::Trainer& trainer) {
    // Clamped on the way in, so the stored trainer is within its ranges. No signal is emitted.
    stored_.trainer = practice::clamped(trainer);
}

SavedLoops& Session::savedLoops() {
    // Later calls return the same object without reading the file again, so changes made through
    // the reference are kept.
    if (!savedLoops_) {
        savedLoops_.emplace();
        savedLoops_->load();
    }
    return *savedLoops_;
}

JobReport Session::convertPart(const QString& source, const QString& output,
                               convert::OutputFormat format, double start, double end,
                               const std::function<void(int percent)>& progress) {
    // A copy: the span belongs to this conversion only, and the stored settings keep theirs.
    ConversionSettings settings = stored_.conversion;
    settings.start = start;
    settings.end = end;
    return convertWith(settings, source, output, format, progress);
}

// The added ".part" protects dots in the part's name. "/m/Song.flac" with the part "v1.5" becomes
// "/m/Song - v1.5.part", and replacing that extension by MP3's gives "Song - v1.5.mp3"; without
// it, ".5" would be taken for the extension and lost.
QString Session::partOutputPath(const QString& source, const QString& partName,
                                convert::OutputFormat format) const {
    const QFileInfo info(source);
    // A name fit for a file: no folder separators, no leading dot.
    QString part = partName.trimmed();
    part.replace(QLatin1Char('/'), QLatin1Char('-'));
    // Named as a source of its own, whose extension the format's replaces.
    const QString named = info.path() + QLatin1Char('/') + info.completeBaseName() +
                          QStringLiteral(" - ") + part + QStringLiteral(".part");
    // The predicate says which names are taken: any existing file, and the source itself under any
    // spelling.
    return convert::MakeOutputPath(named, convert::formatExtension(format),
                                   stored_.conversion.place(), [&source](const QString& path) {
                                       return QFileInfo::exists(path) ||
                                              convert::namesSameFile(path, source);
                                   });
}

JobReport Session::convertOne(const QString& source, const QString& output,
                              convert::OutputFormat format,
                              const std::function<void(int percent)>& progress) {
    ConversionSettings settings = stored_.conversion;
    // A span left in the settings would cut the output, so it is dropped to convert the whole
    // file.
    settings.start.reset();
    settings.end.reset();
    return convertWith(settings, source, output, format, progress);
}

// Runs a batch of one with a local runner and returns its report. Neither runner_, jobs_ nor
// outcome_ is touched, so the figures of the main batch stay as they are. Settings that allow no
// conversion return a Failed report before any worker starts.
JobReport Session::convertWith(ConversionSettings settings, const QString& source,
                               const QString& output, convert::OutputFormat format,
                               const std::function<void(int percent)>& progress) {
    settings.format = format;
    QString failure;
    std::optional<convert::ConversionRequest> request = toRequest(settings, failure);
    if (!request) {
        JobReport report;
        report.status = JobStatus::Failed;
        report.reason = failure;
        return report;
    }
    request->source = source;
    request->output = output;
    const QString command = session::encoderCommand(*request);
    if (!command.isEmpty()) {
        setEncoderCommand(command);
    }
    PlannedOutput job;
    job.source = source;
    job.output = output;
    // Replace, because the caller has already settled on the output name and no question is asked
    // here.
    BatchRunner runner({job}, *request, {1, ExistingOutputs::Replace});
    if (progress) {
        connect(&runner, &BatchRunner::jobProgress, &runner,
                [&progress](int, int percent) { progress(percent); });
    }
    QEventLoop loop;
    // Connected before the start so that the end cannot be missed. The local loop delivers the
    // runner's signals, and other events of this thread too, so session state may change while it
    // waits; the runner works from the request made above.
    connect(&runner, &BatchRunner::finished, &loop, &QEventLoop::quit);
    runner.start();
    loop.exec();
    return runner.report(0);
}

}  // namespace quillon::session
