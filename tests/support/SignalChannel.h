// A decoding channel that generates a known signal, for testing what the library writes.
// Header-only; link quillon_audio to use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "audio/Channel.h"

namespace fixtures {

class SignalChannel : public quillon::audio::Channel {
public:
    // value(frame, channel) in -1..1 full scale (may exceed it to test clipping).
    using Generator = std::function<double(int64_t frame, int channel)>;

    SignalChannel(int rate, int channels, bool floatSamples, int64_t frames, Generator value)
        : Channel(
              {rate, channels,
               floatSamples ? quillon::audio::SampleType::Float : quillon::audio::SampleType::S16},
              BASS_STREAM_DECODE | (floatSamples ? BASS_SAMPLE_FLOAT : 0)),
          frames_(frames),
          value_(std::move(value)) {}

    // The 16-bit sample this channel delivers (S16 channels) at a frame and channel.
    int16_t s16At(int64_t frame, int channel) const {
        const double v = std::lround(value_(frame, channel) * 32767.0);
        return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }

    int64_t read(void* buffer, int64_t bytes) override {
        const int frameBytes = format().bytesPerFrame();
        const int64_t n = std::min(bytes / frameBytes, frames_ - pos_);
        const int ch = format().channels;
        for (int64_t f = 0; f < n; ++f) {
            for (int c = 0; c < ch; ++c) {
                if (format().sample == quillon::audio::SampleType::Float) {
                    static_cast<float*>(buffer)[f * ch + c] =
                        static_cast<float>(value_(pos_ + f, c));
                } else {
                    static_cast<int16_t*>(buffer)[f * ch + c] = s16At(pos_ + f, c);
                }
            }
        }
        pos_ += n;
        return n * frameBytes;
    }
    QWORD length() const override { return static_cast<QWORD>(frames_) * format().bytesPerFrame(); }
    QWORD position() const override { return static_cast<QWORD>(pos_) * format().bytesPerFrame(); }
    bool seek(QWORD bytePos) override {
        pos_ = static_cast<int64_t>(bytePos / format().bytesPerFrame());
        return pos_ <= frames_;
    }
    bool ended() const override { return pos_ >= frames_; }

    // Registers a channel and returns its handle.
    static DWORD make(int rate, int channels, bool floatSamples, double seconds, Generator value,
                      std::shared_ptr<SignalChannel>* out = nullptr) {
        auto channel = std::make_shared<SignalChannel>(
            rate, channels, floatSamples, static_cast<int64_t>(std::llround(seconds * rate)),
            std::move(value));
        if (out) {
            *out = channel;
        }
        return quillon::audio::Registry::add(channel);
    }

    static Generator sine(double frequency, int rate, double amplitude = 0.5) {
        return [=](int64_t frame, int) {
            return amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(frame) / rate);
        };
    }

private:
    int64_t frames_;
    int64_t pos_ = 0;
    Generator value_;
};

// Pulls a stream to its end the way the conversion pump does, in blocks of 10000 bytes.
inline int64_t pump(DWORD handle) {
    static char buffer[10000];
    int64_t total = 0;
    while (BASS_ChannelIsActive(handle) != BASS_ACTIVE_STOPPED) {
        const DWORD n = BASS_ChannelGetData(handle, buffer, sizeof buffer);
        if (n == static_cast<DWORD>(-1) || n == 0) {
            break;
        }
        total += n;
    }
    return total;
}

}  // namespace fixtures
