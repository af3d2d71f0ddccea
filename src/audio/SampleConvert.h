// Sample conversions shared by the outputs: every file and encoder feed is 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Channel.h"

namespace quillon::audio {

// One float sample (-1..1 full scale) to 16 bits: rounded to nearest, clipped, never wrapped;
// NaN becomes silence.
inline int16_t floatToS16(float x) {
    float v = x * 32768.0f;
    if (!(v == v)) {
        return 0;
    }
    if (v >= 32767.0f) {
        return 32767;
    }
    if (v <= -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(__builtin_lrintf(v));
}

// Converts `samples` interleaved samples of type `type` at `data` to 16 bits in `out`.
void toS16(const void* data, size_t samples, SampleType type, int16_t* out);

// Little-endian 44-byte canonical WAV header for 16-bit PCM. dataBytes larger than a RIFF
// file can describe are clamped to the largest value the fields hold.
struct WavHeader {
    uint8_t bytes[44];
};
WavHeader makeWavHeader(int rate, int channels, uint64_t dataBytes);

}  // namespace quillon::audio
