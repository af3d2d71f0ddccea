#include "PreviewPlayer.h"

#include <QCoreApplication>
#include <QDebug>
#include <algorithm>
#include <exception>
#include <vector>

#include "preview/core/PreviewAudio.h"

namespace quillon::preview {

namespace {

// The players that exist, so that a notification finds the one holding its stream. Touched on
// the main thread only.
std::vector<PreviewPlayer*>& livePlayers() {
    static std::vector<PreviewPlayer*> players;
    return players;
}

}  // namespace

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent), speedUp_(practice::option(practice::OptionId::SpeedUp).defaultValue != 0) {
    livePlayers().push_back(this);
}

PreviewPlayer::~PreviewPlayer() {
    std::erase(livePlayers(), this);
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
        applyKey(stream_, key_);
        applyTempo(stream_, tempo_ - kNormalTempo);
        applyVolume(stream_, volume_);
        BASS_ChannelSetSync(stream_, BASS_SYNC_END, 0, onStreamEnd, nullptr);
        BASS_ChannelSetSync(stream_, BASS_SYNC_LOOP, 0, onLoopPass, nullptr);
        applyLoop();
    }
    if (loopDropped) {
        emit loopChanged();
    }
    return stream_ != 0;
}

void PreviewPlayer::release() {
    BASS_StreamFree(stream_);
    errorCode_ = BASS_ErrorGetCode();
    stream_ = 0;
}

void PreviewPlayer::freeStream() {
    BASS_StreamFree(stream_);
    stream_ = 0;
}

bool PreviewPlayer::play() {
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
    BASS_ChannelPause(stream_);
}

void PreviewPlayer::stop() {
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
    applyKey(stream_, key_);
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
    speedUp_ = on;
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
    handOver(channel, &PreviewPlayer::takeStreamEnd, data);
}

void PreviewPlayer::onLoopPass(HSYNC, DWORD channel, DWORD data, void*) {
    handOver(channel, &PreviewPlayer::takeLoopPass, data);
}

void PreviewPlayer::handOver(DWORD channel, void (PreviewPlayer::*take)(DWORD), DWORD data) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [channel, take, data] {
            const std::vector<PreviewPlayer*>& players = livePlayers();
            const auto holder = std::find_if(players.begin(), players.end(),
                                             [channel](auto* p) { return p->stream_ == channel; });
            if (holder == players.end()) {
                return;
            }
            // Nothing may escape into the event loop.
            try {
                ((*holder)->*take)(data);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Preview player:" << e.what();
            }
        },
        Qt::QueuedConnection);
}

void PreviewPlayer::takeStreamEnd(DWORD) {
    stop();
    emit ended();
}

void PreviewPlayer::takeLoopPass(DWORD passes) {
    if (speedUp_) {
        using practice::OptionId;
        const int next =
            practice::nextPassTempo(tempo_, practice::option(OptionId::SpeedUpStep).defaultValue,
                                    practice::option(OptionId::SpeedUpLimit).defaultValue);
        // At the limit the stream is left alone.
        if (next != tempo_) {
            setTempo(next);
        }
    }
    emit loopPassed(static_cast<int>(passes));
}

}  // namespace quillon::preview
