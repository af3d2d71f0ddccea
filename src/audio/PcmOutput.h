// What the outputs share: every file and encoder feed is 16-bit PCM with a WAV header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Channel.h"

namespace quillon::audio {

// Converts `samples` interleaved samples of type `type` at `data` to 16 bits in `out`
// (float rounded and clipped, never wrapped).
void toS16(const void* data, size_t samples, SampleType type, int16_t* out);

// Little-endian 44-byte canonical WAV header for 16-bit PCM. dataBytes larger than a RIFF
// file can describe are clamped to the largest value the fields hold.
struct WavHeader {
    uint8_t bytes[44];
};
WavHeader makeWavHeader(int rate, int channels, uint64_t dataBytes);

}  // namespace quillon::audio
