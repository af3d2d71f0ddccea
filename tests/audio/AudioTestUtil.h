// Small helpers for the audio library tests: pulling a whole decoding channel, sample views.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/audio.h"

namespace audiotest {

// Everything GetData delivers, in blocks of `block` bytes.
inline std::vector<uint8_t> readAll(DWORD handle, DWORD block = 10000) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(block);
    for (;;) {
        // An error comes back as the largest DWORD and ends the loop just as a zero count does, so
        // a caller sees a failure only as missing bytes.
        const DWORD got = BASS_ChannelGetData(handle, buffer.data(), block);
        if (got == static_cast<DWORD>(-1) || got == 0) {
            break;
        }
        // A block may be shorter than asked for, and the rest of the buffer then still holds older
        // bytes, so only the first `got` are appended.
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    }
    return all;
}

// Channel-averaged mono view of interleaved samples.
inline std::vector<float> monoOfFloat(const std::vector<uint8_t>& bytes, int channels) {
    const size_t count = bytes.size() / sizeof(float);
    std::vector<float> samples(count);
    std::memcpy(samples.data(), bytes.data(), count * sizeof(float));
    // Integer division drops an incomplete last frame; `channels` must not be zero.
    std::vector<float> mono(count / channels);
    for (size_t f = 0; f < mono.size(); ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            sum += samples[f * channels + c];
        }
        mono[f] = sum / channels;
    }
    return mono;
}

inline std::vector<float> monoOfS16(const std::vector<uint8_t>& bytes, int channels) {
    const size_t count = bytes.size() / 2;
    std::vector<int16_t> samples(count);
    std::memcpy(samples.data(), bytes.data(), count * 2);
    std::vector<float> mono(count / channels);
    for (size_t f = 0; f < mono.size(); ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            sum += samples[f * channels + c];
        }
        // Dividing by 32768 gives the scale of float streams, so both views can be compared: a
        // frame of 16384 and 0 averages 8192 and becomes 0.25.
        mono[f] = sum / channels / 32768.0f;
    }
    return mono;
}

}  // namespace audiotest
