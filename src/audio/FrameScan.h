// Decoded lengths of raw MPEG audio (Layer I/II/III) and ADTS AAC files, counted by walking their
// frame headers over the file's bytes: no demuxer, no packets, no decoding. Each count is what the
// FFmpeg decoder gives for the file (encoder delay and padding of a LAME/Info tag removed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::audio {

// Samples per channel at the stream's own rate (the header's: HE-AAC doubles it when decoded);
// samples is -1 when the bytes do not look like a run of frames of one kind (free-format bitrate,
// or no frames that follow on from each other).
struct RawCount {
    int64_t samples = -1;
    int rate = 0;
};

RawCount mpegAudioSamples(const uint8_t* data, size_t size);
RawCount adtsSamples(const uint8_t* data, size_t size);

// Maps the file and counts it as the given kind; samples -1 when it cannot be read.
enum class RawStream { MpegAudio, Adts };
RawCount rawStreamSamples(const std::string& path, RawStream kind);

}  // namespace quillon::audio
