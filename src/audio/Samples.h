// Conversions between the library's two sample forms: 16-bit signed and 32-bit float (-1..1).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Channel.h"

namespace quillon::audio {

// Rounded and clipped, never wrapped. Exact for floats that came from 16-bit samples.
inline int16_t floatToS16(float x) {
    const float scaled = x * 32768.0f;
    if (!(scaled > -32768.0f)) {
        return scaled != scaled ? 0 : -32768;  // NaN gives silence
    }
    if (scaled >= 32767.0f) {
        return 32767;
    }
    return static_cast<int16_t>(std::lrintf(scaled));
}

// 24-bit samples, rounded and clipped; exact for floats that came from 24-bit samples (a float
// holds 24 bits of mantissa).
inline int32_t floatToS24(float x) {
    const float scaled = x * 8388608.0f;
    if (!(scaled > -8388608.0f)) {
        return scaled != scaled ? 0 : -8388608;
    }
    if (scaled >= 8388607.0f) {
        return 8388607;
    }
    return static_cast<int32_t>(std::lrintf(scaled));
}

// Triangular (TPDF) dither of one 16-bit step, for float samples that hold more than 16 bits:
// the error of dropping bits becomes a steady low noise instead of distortion that follows the
// signal. One per output; not thread-safe.
class Dither {
public:
    int16_t toS16(float x) {
        if (!(x == x)) {
            return 0;
        }
        const float scaled = x * 32768.0f + (uniform() - uniform());
        if (scaled <= -32768.0f) {
            return -32768;
        }
        if (scaled >= 32767.0f) {
            return 32767;
        }
        return static_cast<int16_t>(std::lrintf(scaled));
    }

private:
    // xorshift32: fast, and good enough for noise.
    float uniform() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f);
    }
    uint32_t state_ = 0x9E3779B9u;
};

inline float s16ToFloat(int16_t x) {
    return static_cast<float>(x) * (1.0f / 32768.0f);
}

// Converts `count` samples from interleaved `in` (in `from` form) to float.
inline void toFloat(const void* in, SampleType from, float* out, size_t count) {
    if (from == SampleType::Float) {
        std::memcpy(out, in, count * sizeof(float));
        return;
    }
    const int16_t* s = static_cast<const int16_t*>(in);
    for (size_t i = 0; i < count; ++i) {
        out[i] = s16ToFloat(s[i]);
    }
}

// Converts `count` float samples to interleaved `out` in `to` form.
inline void fromFloat(const float* in, void* out, SampleType to, size_t count) {
    if (to == SampleType::Float) {
        std::memcpy(out, in, count * sizeof(float));
        return;
    }
    int16_t* s = static_cast<int16_t*>(out);
    for (size_t i = 0; i < count; ++i) {
        s[i] = floatToS16(in[i]);
    }
}

}  // namespace quillon::audio
