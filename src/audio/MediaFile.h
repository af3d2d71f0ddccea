// One audio file decoded with FFmpeg: opening, an exact decoded length, sample-accurate seeking
// and reading interleaved 16-bit or float frames. Not thread-safe; its channel locks around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Channel.h"

struct AVFormatContext;
struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace quillon::audio {

// FFmpeg's own log lines stay off the terminal: broken files are expected input and an encoder
// refusing trial parameters is how the WMA bit rates are found; both report through return codes.
void quietFfmpegLogs();

// The bytes of the first picture FFmpeg finds attached to a file (a cover, or the first image
// of an MP4 chapter track, which no tag holds); empty when there is none. Opens the container
// only, past leading ID3v2 tags.
std::vector<uint8_t> attachedPicture(const std::string& path);

// Which decoding plug-in a file needs, if any.
enum class PluginFamily { None, Wma, Aac };

class MediaFile {
public:
    struct Options {
        SampleType sample = SampleType::S16;
        bool prescan = false;  // always count the packets for the length
        // Formats whose plug-in is not loaded are refused before any scanning.
        bool (*allowed)(PluginFamily) = nullptr;
    };

    // Opens `path`; on failure returns null and sets `error` to a BASS_ERROR_* code.
    static std::unique_ptr<MediaFile> open(const std::string& path, const Options& options,
                                           int& error);
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    const Format& format() const { return format_; }
    PluginFamily family() const { return family_; }
    // Decoded length in frames (exact once the end has been decoded).
    int64_t lengthFrames() const { return lengthFrames_; }
    // The length the container's header states, before any scan; 0 when it states none.
    int64_t announcedFrames() const { return announcedFrames_; }
    int64_t positionFrames() const { return position_; }
    // Bits per sample of PCM and lossless audio as the file holds them; 0 for lossy codecs.
    int sourceBits() const;
    bool ended() const { return ended_ && pendingFrames() == 0; }

    // Decodes up to `frames` frames into `out`; returns the count, 0 at the end.
    int64_t read(void* out, int64_t frames);
    // Sample-accurate seek; false when `frame` is beyond the end or the file cannot seek.
    bool seek(int64_t frame);

private:
    MediaFile() = default;
    int openAt(const std::string& path, const Options& options);
    int openDecoder();
    bool reopenDemuxer();
    int64_t containerLength() const;
    bool lengthNeedsScan() const;
    int64_t scanLength(const std::string& path);
    int64_t sampleTableLength() const;
    bool rewind(int64_t targetSamples);
    bool decodeNext();
    bool convert(AVFrame* frame, bool flush);
    int64_t pendingFrames() const;
    int64_t frameStart(const AVFrame* frame) const;

    AVFormatContext* format_ctx_ = nullptr;
    const AVCodec* decoder_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int swrInRate_ = 0;
    int swrInFormat_ = -1;
    uint64_t swrInLayoutHash_ = 0;

    int stream_ = -1;
    Format format_;
    PluginFamily family_ = PluginFamily::None;
    int64_t lengthFrames_ = 0;
    int64_t announcedFrames_ = 0;
    int64_t position_ = 0;                 // frames handed out since the start
    int64_t firstStart_ = -1;              // timestamp (in frames) of the first decoded frame
    int64_t nextStart_ = -1;               // expected timestamp of the next decoded frame
    int64_t firstPacketTime_ = INT64_MIN;  // stream time of the first packet (none: INT64_MIN)
    bool sawPacket_ = false;
    bool decodeFailed_ = false;  // the decoder refused a packet or a frame
    int64_t skipBytes_ = 0;      // leading ID3v2 tags the demuxer is opened past
    bool coarseTime_ = false;    // stream timestamps are coarser than one sample
    int64_t skipTo_ = -1;        // after a seek: drop decoded audio before this timestamp
    bool dropFirst_ = false;     // after a seek: ignore the first decoded frame
    bool inputDone_ = false;     // no more packets
    bool ended_ = false;         // decoder drained
    std::vector<uint8_t> pending_;
    size_t pendingOffset_ = 0;  // bytes of pending_ already handed out
};

}  // namespace quillon::audio
