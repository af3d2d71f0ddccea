// What the outputs share: PCM with a WAV header, 16-bit for encoder programs, 16 or 24 bits for
// WAV files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Channel.h"

namespace quillon::audio {

// Converts `samples` interleaved samples of type `type` at `data` to 16 bits in `out`
// (float rounded and clipped, never wrapped).
void toS16(const void* data, size_t samples, SampleType type, int16_t* out);

// The same to 24 bits, as signed values in -8388608..8388607 (16-bit input moves up 8 bits).
// Floats that came from 24-bit samples come out exactly as they were.
void toS24(const void* data, size_t samples, SampleType type, int32_t* out);

// Little-endian 44-byte canonical WAV header for 16-bit (or `bits`-bit) PCM. dataBytes larger than
// a RIFF file can describe are clamped to the largest value the fields hold.
struct WavHeader {
    uint8_t bytes[44];
};
WavHeader makeWavHeader(int rate, int channels, uint64_t dataBytes, int bits = 16);

// The largest data size a plain WAV header describes (its RIFF size counts 36 more bytes).
constexpr uint64_t kPlainWavMaxData = 0xFFFFFFFFull - 36;

// The 80-byte RF64 header (EBU Tech 3306) for 16-bit (or `bits`-bit) PCM: RF64, a ds64 chunk with
// the 64-bit sizes, the same fmt chunk as the plain header, and the data chunk's header with its
// 32-bit size set to 0xFFFFFFFF.
struct Rf64Header {
    uint8_t bytes[80];
};
Rf64Header makeRf64Header(int rate, int channels, uint64_t dataBytes, int bits = 16);

}  // namespace quillon::audio
