#include "TempoStream.h"

#include <cmath>

#include "Samples.h"

namespace quillon::audio {

namespace {

Format tempoFormat(const Format& source, DWORD flags) {
    Format f = source;
    f.sample = (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16;
    return f;
}

}  // namespace

TempoStream::TempoStream(std::shared_ptr<Channel> source, DWORD sourceHandle, DWORD flags)
    : Channel(tempoFormat(source->format(), flags), flags),
      source_(std::move(source)),
      sourceHandle_(sourceHandle),
      processor_(format().rate, format().channels) {
    std::lock_guard lock(source_->mutex());
    processor_.reset(static_cast<int64_t>(source_->position() / source_->format().bytesPerFrame()));
}

int64_t TempoStream::pull(float* buffer, int64_t frames) {
    if (!source_) {
        return 0;
    }
    const Format& sf = source_->format();
    raw_.resize(static_cast<size_t>(frames * sf.bytesPerFrame()));
    int64_t got;
    {
        std::lock_guard lock(source_->mutex());
        got = source_->read(raw_.data(), frames * sf.bytesPerFrame()) / sf.bytesPerFrame();
    }
    toFloat(raw_.data(), sf.sample, buffer, static_cast<size_t>(got * sf.channels));
    return got;
}

int64_t TempoStream::read(void* buffer, int64_t bytes) {
    const int64_t frames = bytes / format().bytesPerFrame();
    if (frames <= 0) {
        return 0;
    }
    float* out;
    if (format().sample == SampleType::Float) {
        out = static_cast<float*>(buffer);
    } else {
        out_.resize(static_cast<size_t>(frames * format().channels));
        out = out_.data();
    }
    const int64_t got =
        processor_.process(out, frames, [this](float* b, int64_t n) { return pull(b, n); });
    if (format().sample == SampleType::S16) {
        fromFloat(out, buffer, SampleType::S16, static_cast<size_t>(got * format().channels));
    }
    return got * format().bytesPerFrame();
}

QWORD TempoStream::length() const {
    if (!source_) {
        return 0;
    }
    std::lock_guard lock(source_->mutex());
    return source_->length() / source_->format().bytesPerFrame() * format().bytesPerFrame();
}

QWORD TempoStream::position() const {
    const QWORD pos = static_cast<QWORD>(processor_.sourcePosition()) * format().bytesPerFrame();
    return std::min(pos, length());
}

bool TempoStream::seek(QWORD bytePos) {
    if (!source_) {
        return false;
    }
    const int64_t frame = static_cast<int64_t>(bytePos / format().bytesPerFrame());
    {
        std::lock_guard lock(source_->mutex());
        if (!source_->seek(static_cast<QWORD>(frame) * source_->format().bytesPerFrame())) {
            return false;
        }
    }
    processor_.reset(frame);
    return true;
}

bool TempoStream::ended() const {
    return !source_ || processor_.finished();
}

void TempoStream::apply(const TempoSettings& settings) {
    processor_.setSettings(settings);
}

void TempoStream::release() {
    std::shared_ptr<Channel> source;
    {
        std::lock_guard lock(mutex());
        source = std::move(source_);
    }
    // The source handle is freed only if it still names the same channel.
    if ((flags() & BASS_FX_FREESOURCE) && source && Registry::find(sourceHandle_) == source) {
        freeHandle(sourceHandle_);
    }
}

}  // namespace quillon::audio

using namespace quillon::audio;

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags) {
    auto source = channelOrError(chan);
    if (!source) {
        return 0;
    }
    if (!source->isDecode()) {
        setError(BASS_ERROR_DECODE);
        return 0;
    }
    if (source->format().channels > 16) {
        setError(BASS_ERROR_FORMAT);
        return 0;
    }
    auto stream = std::make_shared<TempoStream>(source, chan, flags);
    const DWORD handle = Registry::add(stream);
    setError(BASS_OK);
    return handle;
}

// Tempo in percent change and pitch in semitones, -100 leaving either; rate in Hz, 0 leaving it.
// Values out of range change nothing and fail with BASS_ERROR_ILLPARAM.
BOOL BASS_FX_TempoSet(DWORD chan, float tempo, float pitch, float rate) {
    auto object = Registry::find(chan);
    auto stream = std::dynamic_pointer_cast<TempoStream>(object);
    if (!stream) {
        setError(object ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE);
        return 0;
    }
    std::lock_guard lock(stream->mutex());
    TempoSettings s = stream->settings();
    const bool keepTempo = tempo == -100.0f;
    const bool keepPitch = pitch == -100.0f;
    const bool keepRate = rate == 0.0f;
    const double sourceRate = stream->sourceRate();
    if ((!keepTempo && !(tempo >= BASS_FX_TEMPO_MIN && tempo <= BASS_FX_TEMPO_MAX)) ||
        (!keepPitch && !(pitch >= BASS_FX_PITCH_MIN && pitch <= BASS_FX_PITCH_MAX)) ||
        (!keepRate && !(rate >= sourceRate / 10 && rate <= sourceRate * 10))) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    if (!keepTempo) {
        s.tempo = 1.0 + tempo / 100.0;
    }
    if (!keepPitch) {
        s.semitones = pitch;
    }
    if (!keepRate) {
        s.rate = rate / sourceRate;
    }
    stream->apply(s);
    setError(BASS_OK);
    return 1;
}
