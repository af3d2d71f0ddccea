// A WMA file: FFmpeg's wmav2 encoder in an ASF container, written through our own file
// descriptor (so a path is never taken for an FFmpeg protocol such as "pipe:").
//
// One thread at a time uses an encoder; mutex_ makes a second caller wait instead of
// corrupting it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Channel.h"
#include "FdOutput.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace quillon::audio {

class WmaFileEncoder : public Object {
public:
    // Null with the error code set: BASS_ERROR_FORMAT when the encoder refuses the rate,
    // channels or bit rate (nothing is created then), BASS_ERROR_CREATE when the file cannot be
    // created.
    static std::shared_ptr<WmaFileEncoder> open(int rate, int channels, SampleType input,
                                                int bitrate, const std::string& path);
    ~WmaFileEncoder() override;

    // Interleaved samples of the input type; a partial sample frame is kept for the next call.
    bool write(const void* data, size_t bytes);
    // Pads the last frame, flushes the encoder, writes the index and closes the file.
    bool close();
    void release() override { close(); }

    // Whether the encoder takes this rate, channel count and bit rate: opened and made to
    // encode one frame.
    static bool accepts(int rate, int channels, int bitrate);

private:
    WmaFileEncoder() = default;
    bool encodeFrame(bool flush);
    bool drainPackets();
    bool writeGroup();
    bool closeLocked();
    void freeAll();

    std::mutex mutex_;
    FdOutput out_;  // the output file, as the muxer writes it
    AVCodecContext* codec_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SampleType input_ = SampleType::S16;
    int channels_ = 0;
    int frameSize_ = 0;
    int filled_ = 0;  // samples per channel in frame_
    int64_t nextPts_ = 0;
    std::vector<uint8_t> partial_;  // bytes of an incomplete sample frame
    int groupFrames_ = 1;           // codec frames per ASF media object
    int grouped_ = 0;
    int64_t groupPts_ = 0;
    std::vector<uint8_t> group_;
    bool failed_ = false;
    bool closed_ = false;
    bool result_ = false;
};

}  // namespace quillon::audio
