// A FLAC, Ogg Opus or M4A (AAC) file written with FFmpeg's encoders and muxers through our own
// file descriptor (so a path is never taken for an FFmpeg protocol such as "pipe:").
//
// Attached to a stream like the WAV writer: consume() runs on the thread that pulls the stream
// (under the channel's mutex) and finish() on the thread that stops the encoder; the two never
// overlap, so the encoder has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Channel.h"
#include "FdOutput.h"
#include "Samples.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace quillon::audio {

enum class CodecKind { Flac, Opus, Aac };

struct CodecSettings {
    CodecKind kind = CodecKind::Flac;
    int flacLevel = 5;     // 0..8
    int flacBits = 16;     // 16 or 24
    bool dither = false;   // TPDF dither before float samples are rounded to 16 bits
    int bitrate = 128000;  // bit/s, Opus and AAC
};

class CodecFileEncoder : public EncoderSink {
public:
    // Null with the error code set (see BASS_Encode_FLAC_StartFile).
    static std::shared_ptr<CodecFileEncoder> create(const std::string& path, const Format& format,
                                                    const CodecSettings& settings);
    ~CodecFileEncoder() override;

    bool consume(const void* data, size_t bytes, const Format& format) override;
    // Encodes the last, short frame, drains the encoder, writes the trailer and closes the file.
    bool finish() override;

private:
    CodecFileEncoder() = default;
    bool sendFrame(int samples);
    bool drainPackets();
    bool complete();  // finish() without touching the caller's error code
    void freeAll();

    FdOutput out_;  // the output file, as the muxer writes it
    AVCodecContext* codec_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::optional<Dither> dither_;
    int channels_ = 0;
    int frameSize_ = 0;
    int filled_ = 0;  // samples per channel in frame_
    int64_t nextPts_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    bool result_ = false;
};

}  // namespace quillon::audio
