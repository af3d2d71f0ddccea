// Which thread does what: see PreviewPlayer.h.
#include "PreviewPlayer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "preview/core/PreviewAudio.h"

namespace quillon::preview {

namespace {

struct Notice {
    DWORD channel = 0;
    void (PreviewPlayer::*take)(DWORD) = nullptr;
    DWORD data = 0;
};

// A file an open's worker opened, or could not.
struct OpenedNotice {
    quint64 ticket = 0;
    HSTREAM stream = 0;
    int lengthMs = 0;
    int error = BASS_OK;
    bool lengthOnly = false;  // the length, measured before the stream is open
};

// The hand-over from the audio library's thread and the open workers. Made on first use and
// never destroyed: a late notice may still come while the program ends.
struct Inbox {
    std::mutex mutex;
    std::vector<Notice> notices;       // guarded by mutex
    std::vector<OpenedNotice> opened;  // guarded by mutex
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Inbox& inbox() {
    static Inbox* const box = new Inbox;
    return *box;
}

// The main thread's side: the players that exist, so that a notice finds the one holding its
// stream, and the notifier that wakes on the eventfd. The notifier belongs to the application
// object, made with the first player and gone with the application.
struct Players {
    std::vector<PreviewPlayer*> all;
    QPointer<QSocketNotifier> wake;
    // The open workers, also the application object's: its end waits for them.
    QPointer<QThreadPool> openers;
    quint64 lastTicket = 0;
    int opensRunning = 0;  // begun and not yet delivered
};

Players& players() {
    static Players p;
    return p;
}

}  // namespace

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent), speedUp_(practice::option(practice::OptionId::SpeedUp).defaultValue != 0) {
    Players& p = players();
    p.all.push_back(this);
    QCoreApplication* app = QCoreApplication::instance();
    if (p.wake == nullptr && app != nullptr && inbox().wakeFd >= 0) {
        p.wake = new QSocketNotifier(inbox().wakeFd, QSocketNotifier::Read, app);
        QObject::connect(p.wake, &QSocketNotifier::activated, &PreviewPlayer::deliverNotices);
    }
    if (p.openers == nullptr && app != nullptr) {
        p.openers = new QThreadPool(app);
        // A superseded open still runs to its end: the next one does not queue behind it.
        p.openers->setMaxThreadCount(4);
    }
    passPause_.setSingleShot(true);
    connect(&passPause_, &QTimer::timeout, this, [this] {
        // The next pass starts from A, where the pause left the stream.
        BASS_ChannelPlay(stream_, false);
        emit passPauseChanged(false);
    });
}

PreviewPlayer::~PreviewPlayer() {
    std::erase(players().all, this);
    BASS_StreamFree(stream_);
}

bool PreviewPlayer::initDevice() {
    const bool ok = BASS_Init(-1, 44100, 0, nullptr, nullptr) != 0;
    errorCode_ = BASS_ErrorGetCode();
    return ok;
}

void PreviewPlayer::shutdown() {
    release();
    BASS_Free();
}

PreviewPlayer::Opened PreviewPlayer::openFile(const QString& path) {
    return openStream(path, measuredLengthMs(path));
}

PreviewPlayer::Opened PreviewPlayer::openStream(const QString& path, int lengthMs) {
    Opened opened;
    opened.lengthMs = lengthMs;
    opened.stream = createPreviewStream(path);
    opened.error = BASS_ErrorGetCode();
    return opened;
}

void PreviewPlayer::begin(const QString& path) {
    // A loop belongs to its file.
    const bool loopDropped = path != file_ && (loopStart_ || loopEnd_);
    if (path != file_) {
        loopStart_.reset();
        loopEnd_.reset();
    }
    file_ = path;
    opening_ = 0;  // an open still running is superseded
    freeStream();
    lengthMs_ = 0;
    totalText_ = scaledDurationText(lengthMs_, factor_);
    if (loopDropped) {
        emit loopChanged();
    }
    emit openStarted(file_);
}

void PreviewPlayer::install(const Opened& result) {
    lengthMs_ = result.lengthMs;
    totalText_ = scaledDurationText(lengthMs_, factor_);
    stream_ = result.stream;
    errorCode_ = result.error;
    if (stream_ != 0) {
        // The settings set now: they may have changed while the file opened.
        applyStretchQuality(stream_, highQualityStretch_);
        applyPart(stream_, partChannels_, bass_, middle_, treble_);
        applyKey(stream_, key_, cents_);
        applyTempo(stream_, tempo_ - kNormalTempo);
        applyVolume(stream_, volume_);
        BASS_ChannelSetSync(stream_, BASS_SYNC_END, 0, onStreamEnd, nullptr);
        BASS_ChannelSetSync(stream_, BASS_SYNC_LOOP, 0, onLoopPass, nullptr);
        applyLoop();
    }
    emit fileLoaded(file_);
    emit opened(stream_ != 0);
}

void PreviewPlayer::takeLength(int lengthMs) {
    lengthMs_ = lengthMs;
    totalText_ = scaledDurationText(lengthMs_, factor_);
    emit lengthKnown();
}

bool PreviewPlayer::load(const QString& path) {
    begin(path);
    install(openFile(path));
    return stream_ != 0;
}

void PreviewPlayer::open(const QString& path) {
    begin(path);
    Players& p = players();
    if (p.openers == nullptr) {
        // No application object to run workers and deliver their results: open here.
        install(openFile(path));
        return;
    }
    opening_ = ++p.lastTicket;
    ++p.opensRunning;
    // The length first, from the file's header, quick: the clock and the waveform need it, while
    // the stream may still scan the file.
    p.openers->start([ticket = opening_, path] {
        const int lengthMs = measuredLengthMs(path);
        postOpened(ticket, Opened{0, lengthMs, BASS_OK}, true);
        postOpened(ticket, openStream(path, lengthMs), false);
    });
}

int PreviewPlayer::opensRunning() {
    return players().opensRunning;
}

void PreviewPlayer::postOpened(quint64 ticket, const Opened& opened, bool lengthOnly) {
    Inbox& box = inbox();
    {
        std::lock_guard lock(box.mutex);
        box.opened.push_back({ticket, opened.stream, opened.lengthMs, opened.error, lengthOnly});
    }
    if (box.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(box.wakeFd, &one, sizeof one);
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, &PreviewPlayer::deliverNotices, Qt::QueuedConnection);
    }
}

void PreviewPlayer::release() {
    opening_ = 0;  // what an open still running gives is freed
    endPassPause();
    BASS_StreamFree(stream_);
    errorCode_ = BASS_ErrorGetCode();
    stream_ = 0;
}

void PreviewPlayer::freeStream() {
    endPassPause();
    BASS_StreamFree(stream_);
    stream_ = 0;
}

void PreviewPlayer::endPassPause() {
    if (passPause_.isActive()) {
        passPause_.stop();
        emit passPauseChanged(false);
    }
}

bool PreviewPlayer::play() {
    endPassPause();
    // With a loop set, playing starts inside it.
    if (const std::optional<practice::Span> span = loopSpan()) {
        const double here = fileSecondsNow(stream_);
        if (here < span->start || here >= span->end) {
            preview::seekToFileSeconds(stream_, span->start);
        }
    }
    const bool ok = BASS_ChannelPlay(stream_, false) != 0;
    errorCode_ = BASS_ErrorGetCode();
    return ok;
}

void PreviewPlayer::pause() {
    endPassPause();
    BASS_ChannelPause(stream_);
}

void PreviewPlayer::stop() {
    endPassPause();
    BASS_ChannelStop(stream_);
    preview::seekToFileSeconds(stream_, 0.0);
}

void PreviewPlayer::seekToPlaybackSecond(int second) {
    preview::seekToPlaybackSecond(stream_, second, factor_);
}

void PreviewPlayer::seekToFileSeconds(double seconds) {
    preview::seekToFileSeconds(stream_, seconds);
}

void PreviewPlayer::setTempo(int percent) {
    const bool changed = percent != tempo_;
    tempo_ = percent;
    applyTempo(stream_, tempo_ - kNormalTempo);
    factor_ = tempoFactorOf(tempo_);
    totalText_ = scaledDurationText(lengthMs_, factor_);
    if (changed) {
        emit tempoChanged(tempo_);
    }
}

void PreviewPlayer::scaleTimes(int percent) {
    factor_ = tempoFactorOf(percent);
    totalText_ = scaledDurationText(lengthMs_, factor_);
}

void PreviewPlayer::setKey(int semitones) {
    key_ = semitones;
    applyKey(stream_, key_, cents_);
}

void PreviewPlayer::setCents(int cents) {
    cents_ = cents;
    applyKey(stream_, key_, cents_);
}

void PreviewPlayer::setPart(int channels, int bass, int middle, int treble) {
    partChannels_ = channels;
    bass_ = bass;
    middle_ = middle;
    treble_ = treble;
    applyPart(stream_, partChannels_, bass_, middle_, treble_);
}

void PreviewPlayer::setHighQualityStretch(bool on) {
    highQualityStretch_ = on;
    applyStretchQuality(stream_, on);
}

void PreviewPlayer::setVolume(int volume) {
    volume_ = volume;
    applyVolume(stream_, volume_);
}

bool PreviewPlayer::setLoopStart() {
    const double here = fileSecondsNow(stream_);
    if (stream_ == 0 || here < 0) {
        return false;
    }
    setLoopPoints(here, loopEnd_);
    return true;
}

bool PreviewPlayer::setLoopEnd() {
    const double here = fileSecondsNow(stream_);
    if (stream_ == 0 || here < 0) {
        return false;
    }
    setLoopPoints(loopStart_, here);
    return true;
}

void PreviewPlayer::setLoopPoints(std::optional<double> start, std::optional<double> end) {
    loopStart_ = start;
    loopEnd_ = end;
    applyLoop();
    emit loopChanged();
}

void PreviewPlayer::clearLoop() {
    setLoopPoints(std::nullopt, std::nullopt);
}

void PreviewPlayer::setSpeedUp(bool on) {
    const bool switchedOn = on && !speedUp_;
    speedUp_ = on;
    passesAtTempo_ = 0;
    if (switchedOn) {
        setTempo(practice::trainerStartTempo(trainer_, tempo_));
    }
    if (!on) {
        // A pause the trainer began ends with it.
        if (passPause_.isActive()) {
            passPause_.stop();
            BASS_ChannelPlay(stream_, false);
            emit passPauseChanged(false);
        }
    }
}

void PreviewPlayer::takeLoop(const practice::SavedLoop& loop) {
    setTempo(loop.tempo);
    if (loop.key != key_ || loop.cents != cents_) {
        key_ = loop.key;
        setCents(loop.cents);
        emit pitchChanged(key_, cents_);
    }
    passesAtTempo_ = 0;
    setLoopPoints(loop.start, loop.end);
    preview::seekToFileSeconds(stream_, loop.start);
}

std::optional<practice::SavedLoop> PreviewPlayer::currentLoop(const QString& name) const {
    const std::optional<practice::Span> span = loopSpan();
    if (!span) {
        return std::nullopt;
    }
    return practice::SavedLoop{name, span->start, span->end, tempo_, key_, cents_};
}

void PreviewPlayer::setTrainer(const practice::Trainer& trainer) {
    const practice::Trainer next = practice::clamped(trainer);
    // The same settings again keep the passes counted toward the next step.
    if (next != trainer_) {
        trainer_ = next;
        passesAtTempo_ = 0;
    }
}

void PreviewPlayer::applyLoop() {
    if (const std::optional<practice::Span> span = loopSpan()) {
        setLoop(stream_, span->start, span->end);
    } else {
        preview::clearLoop(stream_);
    }
}

PlayState PreviewPlayer::state() const {
    switch (BASS_ChannelIsActive(stream_)) {
        case BASS_ACTIVE_PLAYING:
        case BASS_ACTIVE_STALLED:
            return PlayState::Playing;
        case BASS_ACTIVE_PAUSED:
            return PlayState::Paused;
        default:
            return PlayState::Stopped;
    }
}

int PreviewPlayer::scaledLengthSeconds() const {
    return preview::scaledLengthSeconds(stream_, factor_);
}

int PreviewPlayer::playbackSecond() const {
    return playbackSecondNow(stream_, factor_);
}

double PreviewPlayer::fileSeconds() const {
    return fileSecondsNow(stream_);
}

std::optional<practice::Span> PreviewPlayer::loopSpan() const {
    return practice::spanOf(loopStart_, loopEnd_);
}

QString PreviewPlayer::clockText(int playbackSecond) const {
    return preview::clockText(playbackSecond, totalText_);
}

void PreviewPlayer::onStreamEnd(HSYNC, DWORD channel, DWORD data, void*) {
    post(channel, &PreviewPlayer::takeStreamEnd, data);
}

void PreviewPlayer::onLoopPass(HSYNC, DWORD channel, DWORD data, void*) {
    post(channel, &PreviewPlayer::takeLoopPass, data);
}

void PreviewPlayer::post(DWORD channel, Take take, DWORD data) {
    Inbox& box = inbox();
    {
        std::lock_guard lock(box.mutex);
        box.notices.push_back({channel, take, data});
    }
    if (box.wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(box.wakeFd, &one, sizeof one);
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        // No eventfd: the main thread's event queue carries the wake-up instead.
        QMetaObject::invokeMethod(app, &PreviewPlayer::deliverNotices, Qt::QueuedConnection);
    }
}

void PreviewPlayer::deliverNotices() {
    Inbox& box = inbox();
    if (box.wakeFd >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(box.wakeFd, &count, sizeof count);
    }
    std::vector<Notice> batch;
    std::vector<OpenedNotice> opened;
    {
        std::lock_guard lock(box.mutex);
        batch.swap(box.notices);
        opened.swap(box.opened);
    }
    for (const OpenedNotice& notice : opened) {
        if (!notice.lengthOnly) {
            --players().opensRunning;
        }
        PreviewPlayer* waiting = nullptr;
        for (PreviewPlayer* player : players().all) {
            if (player->opening_ == notice.ticket) {
                waiting = player;
            }
        }
        if (waiting == nullptr) {
            BASS_StreamFree(notice.stream);
            continue;
        }
        try {
            if (notice.lengthOnly) {
                waiting->takeLength(notice.lengthMs);
            } else {
                waiting->opening_ = 0;
                waiting->install({notice.stream, notice.lengthMs, notice.error});
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << "Preview player:" << e.what();
        }
    }
    for (const Notice& notice : batch) {
        // Looked up afresh each time: a handler of the one before may have loaded another file.
        PreviewPlayer* holder = nullptr;
        for (PreviewPlayer* player : players().all) {
            if (notice.channel != 0 && player->stream_ == notice.channel) {
                holder = player;
            }
        }
        if (holder == nullptr) {
            continue;
        }
        // Nothing may escape into the event loop.
        try {
            (holder->*notice.take)(notice.data);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Preview player:" << e.what();
        }
    }
}

void PreviewPlayer::takeStreamEnd(DWORD) {
    stop();
    emit ended();
}

void PreviewPlayer::takeLoopPass(DWORD passes) {
    if (speedUp_) {
        const practice::TrainerState next =
            practice::afterPass(trainer_, practice::TrainerState{tempo_, passesAtTempo_});
        passesAtTempo_ = next.passesAtTempo;
        // At the target the stream is left alone.
        if (next.tempo != tempo_) {
            setTempo(next.tempo);
        }
        // The pass is heard going back to A when this notice comes: the pause holds the stream
        // there, at A, until the hands are in place.
        const std::optional<practice::Span> span = loopSpan();
        if (trainer_.pauseMs > 0 && span && isPlaying()) {
            BASS_ChannelPause(stream_);
            preview::seekToFileSeconds(stream_, span->start);
            passPause_.start(trainer_.pauseMs);
            emit passPauseChanged(true);
        }
    }
    emit loopPassed(static_cast<int>(passes));
}

}  // namespace quillon::preview
