// Which thread does what: see BatchRunner.h.
#include "BatchRunner.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

#include "convert/core/Tags.h"

namespace quillon::convert {

struct BatchRunner::Worker {
    TransferBlock buffer{};
    std::thread thread;
    std::atomic<HENCODE> encoder{0};  // the job's encoder program, once started
};

int defaultJobCount() {
    return std::max(1, QThread::idealThreadCount());
}

BatchRunner::BatchRunner(QList<PlannedOutput> jobs, const ConversionRequest& request,
                         const BatchSettings& settings, QObject* parent)
    : QObject(parent),
      jobs_(std::move(jobs)),
      request_(request),
      existing_(settings.existing),
      maxJobs_(settings.maxJobs > 0 ? settings.maxJobs : defaultJobCount()),
      reports_(static_cast<size_t>(jobs_.size())) {
    workers_.resize(reports_.size());
    slotFreed_.resize(reports_.size(), false);
    if (request_.replayGain == ReplayGainMode::Album) {
        for (const PlannedOutput& job : jobs_) {
            ++albumFolders_[QFileInfo(job.output).absolutePath()].remaining;
        }
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        connect(wakeNotifier_, &QSocketNotifier::activated, this, &BatchRunner::drainEvents);
    }
}

BatchRunner::~BatchRunner() {
    // Every worker ends here, before any member goes: its last post() still finds the queue and
    // the eventfd. What it posted is dropped with them, so nothing is emitted for a runner that
    // is gone.
    cancel_.store(true);
    abortEncoders();
    waitForWorkers();
    delete wakeNotifier_;
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void BatchRunner::post(Event event) {
    {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    } else {
        // No eventfd: the owner's event queue carries the wake-up instead.
        QMetaObject::invokeMethod(this, &BatchRunner::drainEvents, Qt::QueuedConnection);
    }
}

void BatchRunner::drainEvents() {
    if (wakeFd_ >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
    std::vector<Event> batch;
    {
        std::lock_guard lock(eventsMutex_);
        batch.swap(events_);
    }
    const QPointer<BatchRunner> self(this);
    for (Event& event : batch) {
        if (!self) {
            return;
        }
        switch (event.kind) {
            case Event::Kind::Progress:
                onProgress(event.index, event.percent);
                break;
            case Event::Kind::AudioWritten:
                onAudioWritten(event.index);
                break;
            case Event::Kind::Result:
                onResult(event.index, *event.result);
                break;
            case Event::Kind::AlbumWritten:
                onAlbumWritten(event);
                break;
        }
    }
}

void BatchRunner::waitForWorkers() {
    for (auto& worker : workers_) {
        if (worker && worker->thread.joinable()) {
            worker->thread.join();
        }
    }
    for (std::thread& writer : albumWriters_) {
        if (writer.joinable()) {
            writer.join();
        }
    }
}

void BatchRunner::albumJobEnded(int index, const ConversionResult* result) {
    if (request_.replayGain != ReplayGainMode::Album) {
        return;
    }
    const QString folder = QFileInfo(jobs_[index].output).absolutePath();
    Folder& f = albumFolders_[folder];
    if (result != nullptr && result->ok() && result->meter && !result->album.isEmpty()) {
        f.tracks.push_back({index, result->album, result->meter, result->loudness.truePeakDbtp});
    }
    if (--f.remaining > 0 || f.tracks.empty() || cancel_.load()) {
        return;
    }
    // The outputs, their format and their meters go to the writer; the owner keeps nothing of
    // them.
    std::vector<AlbumTrack> tracks = std::move(f.tracks);
    f.tracks.clear();
    std::vector<QString> outputs;
    for (const AlbumTrack& t : tracks) {
        outputs.push_back(jobs_[t.index].output);
    }
    const OutputFormat format = request_.format;
    ++finishing_;
    albumWriters_.emplace_back(
        [this, tracks = std::move(tracks), outputs = std::move(outputs), format] {
            Event done{Event::Kind::AlbumWritten, 0, 0, nullptr, {}};
            QMap<QString, std::vector<std::size_t>> byAlbum;
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                byAlbum[tracks[i].album].push_back(i);
            }
            for (const std::vector<std::size_t>& members : byAlbum) {
                std::vector<std::shared_ptr<const LoudnessMeter>> meters;
                double peak = -200.0;
                for (std::size_t i : members) {
                    meters.push_back(tracks[i].meter);
                    peak = std::max(peak, tracks[i].truePeakDbtp);
                }
                const std::optional<double> loudness = LoudnessMeter::combinedLoudness(meters);
                for (std::size_t i : members) {
                    const QString failure =
                        loudness ? writeAlbumGain(outputs[i], format, *loudness, peak) : QString();
                    if (!failure.isEmpty()) {
                        done.albumFailures.append({tracks[i].index, failure});
                    }
                }
            }
            post(std::move(done));
        });
}

void BatchRunner::onAlbumWritten(const Event& event) {
    --finishing_;
    for (const auto& [index, warning] : event.albumFailures) {
        reports_[index].warnings << warning;
    }
    finishIfDone();
}

void BatchRunner::start() {
    if (begun_) {
        return;
    }
    begun_ = true;
    const QPointer<BatchRunner> self(this);
    startMore();
    if (self) {
        finishIfDone();
    }
}

void BatchRunner::cancel() {
    cancel_.store(true);
    abortEncoders();
    finishIfDone();
}

void BatchRunner::abortEncoders() {
    // After the flag: a worker stores its handle before it next reads the flag, so either it
    // sees the cancel or its encoder is ended here. A handle already stopped is refused
    // harmlessly (handles are never issued twice).
    for (const auto& worker : workers_) {
        if (worker) {
            if (const HENCODE encoder = worker->encoder.load(); encoder != 0) {
                BASS_Encode_Abort(encoder);
            }
        }
    }
}

bool BatchRunner::firstInFolder(const QString& folder) {
    std::lock_guard lock(sweptMutex_);
    if (swept_.contains(folder)) {
        return false;
    }
    swept_.insert(folder);
    // The first job for a folder makes it, and the folders above it that are missing (an
    // album's folder in the tree kept below the destination); later jobs find it made.
    QStringList missing;
    for (QString f = folder; !f.isEmpty() && !QFileInfo::exists(f);) {
        missing.prepend(f);
        const QString parent = QFileInfo(f).path();
        f = parent == f ? QString() : parent;
    }
    for (const QString& f : missing) {
        if (::mkdir(QFile::encodeName(f).constData(), 0777) != 0) {
            break;  // the job fails on its temporary file and says why
        }
        madeFolders_ << f;
    }
    return true;
}

QStringList BatchRunner::madeFolders() const {
    std::lock_guard lock(sweptMutex_);
    return madeFolders_;
}

int BatchRunner::batchPercent() const {
    if (reports_.empty()) {
        return 100;
    }
    return static_cast<int>(percentSum_ / static_cast<long>(reports_.size()));
}

void BatchRunner::setPercent(JobReport& report, int percent) {
    percentSum_ += percent - report.percent;
    report.percent = percent;
}

void BatchRunner::startMore() {
    // A modal question further up the stack is still open: the loop there goes on after it.
    if (asking_) {
        return;
    }
    const QPointer<BatchRunner> self(this);
    while (!cancel_.load() && running_ < maxJobs_ && next_ < jobCount()) {
        const int index = next_;
        if (jobs_[index].existed && existing_ != ExistingOutputs::Replace) {
            bool replace = false;
            if (existing_ == ExistingOutputs::Ask && askOverwrite) {
                asking_ = true;
                replace = askOverwrite(index);
                if (!self) {
                    return;  // the runner went away while the question was open
                }
                asking_ = false;
                if (cancel_.load()) {
                    break;
                }
            }
            if (!replace) {
                ++next_;
                albumJobEnded(index, nullptr);
                reports_[index].status = JobStatus::Skipped;
                setPercent(reports_[index], 100);
                emit jobFinished(index);
                if (!self) {
                    return;
                }
                continue;
            }
        }
        ++next_;
        launch(index);
        if (!self) {
            return;
        }
    }
}

void BatchRunner::launch(int index) {
    ++started_;
    ++running_;
    reports_[index].status = JobStatus::Running;
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    workers_[index] = std::move(worker);
    ConversionRequest request = request_;
    request.source = jobs_[index].source;
    request.output = jobs_[index].output;
    // The cores that the jobs running at once leave: a job that runs alone (one file, or
    // --jobs 1) may stretch its audio on all of them; a full batch keeps one thread a job.
    const int atOnce = std::max(1, std::min(maxJobs_, running_ + (jobCount() - next_)));
    request.threads = std::max(1, defaultJobCount() / atOnce);
    const QPointer<BatchRunner> self(this);
    emit jobStarted(index);
    if (!self) {
        return;  // a receiver deleted the runner: no worker is started for a runner that is gone
    }
    // The worker reaches the runner only through post() and cancel_; the destructor joins it
    // before any member goes.
    w->thread = std::thread([this, index, request, w] {
        // The folder is made if need be; temporary files that killed runs left in it go before
        // the batch adds its own.
        if (const QString folder = QFileInfo(request.output).absolutePath();
            firstInFolder(folder)) {
            removeStaleTemporaries(folder);
        }
        ConversionHooks hooks;
        hooks.cancelled = [this] { return cancel_.load(); };
        hooks.encoderStarted = [w](HENCODE encoder) { w->encoder.store(encoder); };
        int shown = -1;
        hooks.progress = [this, index, &shown](int percent) {
            // One event per step of the percentage, not one per block.
            if (percent != shown) {
                shown = percent;
                post({Event::Kind::Progress, index, percent, nullptr, {}});
            }
        };
        hooks.audioWritten = [this, index] {
            post({Event::Kind::AudioWritten, index, 0, nullptr, {}});
        };
        auto result = std::make_unique<ConversionResult>();
        try {
            *result = runConversion(request, w->buffer, hooks);
        } catch (const std::exception& e) {
            result->status = ConversionResult::Status::Failed;
            result->reason = QString::fromLocal8Bit(e.what());
        } catch (...) {
            result->status = ConversionResult::Status::Failed;
            result->reason = QStringLiteral("unexpected error");
        }
        post({Event::Kind::Result, index, 0, std::move(result), {}});
    });
}

void BatchRunner::onProgress(int index, int percent) {
    JobReport& r = reports_[index];
    if (r.status != JobStatus::Running) {
        return;
    }
    setPercent(r, percent);
    emit jobProgress(index, percent);
}

void BatchRunner::onAudioWritten(int index) {
    if (slotFreed_[index] || reports_[index].status != JobStatus::Running) {
        return;
    }
    slotFreed_[index] = true;
    --running_;
    ++finishing_;
    const QPointer<BatchRunner> self(this);
    emit jobFinishing(index);
    if (self) {
        startMore();
    }
}

void BatchRunner::onResult(int index, const ConversionResult& result) {
    if (workers_[index] && workers_[index]->thread.joinable()) {
        workers_[index]->thread.join();  // it has nothing left to do but return
    }
    workers_[index].reset();
    if (slotFreed_[index]) {
        --finishing_;
    } else {
        --running_;
    }
    albumJobEnded(index, &result);
    JobReport& r = reports_[index];
    r.usedMixer = result.usedMixer;
    r.warnings = result.warnings;
    r.loudness = result.loudness;
    // An ended job counts in full in the batch's percentage, a cancelled one by what it did.
    if (result.ok()) {
        r.status = JobStatus::Converted;
        setPercent(r, 100);
    } else if (result.cancelled()) {
        r.status = JobStatus::Cancelled;
    } else {
        r.status = JobStatus::Failed;
        r.reason = result.reason;
        percentSum_ += 100 - r.percent;  // counts in full; its own percent stays as it got
    }
    const QPointer<BatchRunner> self(this);
    emit jobFinished(index);
    if (!self) {
        return;
    }
    startMore();
    if (self) {
        finishIfDone();
    }
}

void BatchRunner::finishIfDone() {
    if (!begun_ || finishedSent_ || finishQueued_ || running_ > 0 || finishing_ > 0 || asking_) {
        return;
    }
    if (!cancel_.load() && next_ < jobCount()) {
        return;
    }
    // Always from the event loop, so that a batch with nothing to run still ends after the
    // caller has connected to `finished` and entered its loop.
    finishQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            finishedSent_ = true;
            emit finished();
        },
        Qt::QueuedConnection);
}

}  // namespace quillon::convert
