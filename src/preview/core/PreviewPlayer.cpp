// Which thread does what: see PreviewPlayer.h.
#include "PreviewPlayer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSocketNotifier>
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

// The hand-over from the audio library's thread. Made on first use and never destroyed: a late
// notice may still come while the program ends.
struct Inbox {
    std::mutex mutex;
    std::vector<Notice> notices;  // guarded by mutex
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

bool PreviewPlayer::load(const QString& path) {
    // A loop belongs to its file.
    const bool loopDropped = path != file_ && (loopStart_ || loopEnd_);
    if (path != file_) {
        loopStart_.reset();
        loopEnd_.reset();
    }
    file_ = path;
    lengthMs_ = measuredLengthMs(file_);
    totalText_ = scaledDurationText(lengthMs_, factor_);
    freeStream();
    stream_ = createPreviewStream(file_);
    errorCode_ = BASS_ErrorGetCode();
    if (stream_ != 0) {
        applyStretchQuality(stream_, highQualityStretch_);
        applyPart(stream_, partChannels_, bass_, middle_, treble_);
        applyKey(stream_, key_, cents_);
        applyTempo(stream_, tempo_ - kNormalTempo);
        applyVolume(stream_, volume_);
        BASS_ChannelSetSync(stream_, BASS_SYNC_END, 0, onStreamEnd, nullptr);
        BASS_ChannelSetSync(stream_, BASS_SYNC_LOOP, 0, onLoopPass, nullptr);
        applyLoop();
    }
    if (loopDropped) {
        emit loopChanged();
    }
    emit fileLoaded(file_);
    return stream_ != 0;
}

void PreviewPlayer::release() {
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
    {
        std::lock_guard lock(box.mutex);
        batch.swap(box.notices);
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
