/*
 * Turns interleaved samples into 16- or 24-bit integers and builds the two headers byte by byte.
 * The put helpers write the low byte first whatever the host's order, each wider one through the
 * next narrower. makeRf64Header takes its fmt chunk from makeWavHeader, so a change to that chunk
 * reaches both formats.
 */
#include "PcmOutput.h"

#include <cstring>

#include "Samples.h"

namespace quillon::audio {

void toS16(const void* data, size_t samples, SampleType type, int16_t* out) {
    if (type == SampleType::S16) {
        std::memcpy(out, data, samples * sizeof(int16_t));
        return;
    }
    const float* in = static_cast<const float*>(data);
    for (size_t i = 0; i < samples; ++i) {
        out[i] = floatToS16(in[i]);
    }
}

void toS24(const void* data, size_t samples, SampleType type, int32_t* out) {
    if (type == SampleType::S16) {
        const int16_t* in = static_cast<const int16_t*>(data);
        for (size_t i = 0; i < samples; ++i) {
            // Multiplying keeps the sign and leaves the low 8 bits zero: -32768 becomes -8388608,
            // the lowest 24-bit value.
            out[i] = static_cast<int32_t>(in[i]) * 256;
        }
        return;
    }
    const float* in = static_cast<const float*>(data);
    for (size_t i = 0; i < samples; ++i) {
        out[i] = floatToS24(in[i]);
    }
}

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

Rf64Header makeRf64Header(int rate, int channels, uint64_t dataBytes, int bits) {
    // Only bytes 12 to 35 of this header are used, so the data size passed here does not matter.
    const WavHeader plain = makeWavHeader(rate, channels, 0, bits);
    const uint64_t blockAlign = static_cast<uint64_t>(channels) * (bits / 8);
    Rf64Header h{};
    uint8_t* p = h.bytes;
    std::memcpy(p, "RF64", 4);
    put32(p + 4, 0xFFFFFFFFu);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "ds64", 4);
    put32(p + 16, 28);
    // Counts the bytes after the first 8: 72 of header plus the data.
    put64(p + 20, sizeof h.bytes - 8 + dataBytes);  // RIFF size
    put64(p + 28, dataBytes);
    // Zero channels or fewer than 8 bits make blockAlign 0, which must not be divided by.
    put64(p + 36, blockAlign ? dataBytes / blockAlign : 0);  // sample frames
    put32(p + 44, 0);                                        // no table entries
    std::memcpy(p + 48, plain.bytes + 12, 24);               // the fmt chunk
    std::memcpy(p + 72, "data", 4);
    put32(p + 76, 0xFFFFFFFFu);
    return h;
}

WavHeader makeWavHeader(int rate, int channels, uint64_t dataBytes, int bits) {
    // Clamped before narrowing, so that adding 36 below reaches 0xFFFFFFFF at most and cannot
    // wrap.
    const uint32_t data =
        static_cast<uint32_t>(dataBytes > kPlainWavMaxData ? kPlainWavMaxData : dataBytes);
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits / 8);
    WavHeader h{};
    uint8_t* p = h.bytes;
    std::memcpy(p, "RIFF", 4);
    put32(p + 4, data + 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16);  // fmt chunk size
    put16(p + 20, 1);   // PCM
    put16(p + 22, static_cast<uint32_t>(channels));
    put32(p + 24, static_cast<uint32_t>(rate));
    // 48000 Hz, two channels, 24 bits: 6 bytes a frame, 288000 bytes a second.
    put32(p + 28, static_cast<uint32_t>(rate) * blockAlign);
    put16(p + 32, blockAlign);
    put16(p + 34, static_cast<uint32_t>(bits));
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, data);
    return h;
}

}  // namespace quillon::audio
