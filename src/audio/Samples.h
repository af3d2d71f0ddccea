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
