/*
 * Encodes the PCM pulled through a channel into a FLAC, Ogg Opus or M4A file with FFmpeg. The
 * BASS_Encode_ functions pack their arguments into CodecSettings, and startCodecFile() opens an
 * encoder in the channel's own format and attaches it. After that, consume() gathers samples in
 * one reused frame, sendFrame() gives full frames to the codec, and drainPackets() moves finished
 * packets to the muxer. complete() flushes all of this and closes the file once, whether finish()
 * or the destructor gets there first.
 */
#include "CodecFileEncoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "Encode.h"
#include "FdOutput.h"
#include "MediaFile.h"
#include "Samples.h"

namespace quillon::audio {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The sample format must be one that the switch in consume() writes; its default case assumes
// planar float.
struct Target {
    const char* encoder;  // FFmpeg's name for it
    const char* muxer;
    AVSampleFormat sampleFormat;
};

Target targetOf(const CodecSettings& s) {
    switch (s.kind) {
        case CodecKind::Flac:
            return {"flac", "flac", s.flacBits == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16};
        case CodecKind::Opus:
            // libopus, not FFmpeg's own Opus encoder, which is experimental and far weaker.
            return {"libopus", "ogg", AV_SAMPLE_FMT_FLT};
        case CodecKind::Aac:
            // "ipod" is the MP4 muxer as .m4a files are made: an M4A brand, AAC only.
            return {"aac", "ipod", AV_SAMPLE_FMT_FLTP};
    }
    // create() calls settingsValid() first, which refuses an unknown kind, so this fallback only
    // gives the function a value on every path.
    return {"flac", "flac", AV_SAMPLE_FMT_S16};
}

// Nothing here resamples, so Opus needs a channel already at 48000 Hz. Its bitrate ceiling grows
// with the channels: 256000 for mono, 512000 for stereo.
bool settingsValid(const CodecSettings& s, const Format& format) {
    if (format.rate <= 0 || format.channels <= 0 || format.channels > 8) {
        return false;
    }
    switch (s.kind) {
        case CodecKind::Flac:
            return s.flacLevel >= 0 && s.flacLevel <= 8 && (s.flacBits == 16 || s.flacBits == 24);
        case CodecKind::Opus:
            return format.rate == 48000 && format.channels <= 2 && s.bitrate >= 6000 &&
                   s.bitrate <= 256000 * format.channels;
        case CodecKind::Aac:
            return s.bitrate >= 8000 && s.bitrate <= 512000;
    }
    return false;
}

}  // namespace

// Returns null with the error code set on failure. Each resource is stored in the object as soon
// as it exists, so an early return frees it through the destructor.
std::shared_ptr<CodecFileEncoder> CodecFileEncoder::create(const std::string& path,
                                                           const Format& format,
                                                           const CodecSettings& settings) {
    if (!settingsValid(settings, format)) {
        setError(BASS_ERROR_FORMAT);
        return nullptr;
    }
    quietFfmpegLogs();
    const Target target = targetOf(settings);
    const AVCodec* codec = avcodec_find_encoder_by_name(target.encoder);
    const AVOutputFormat* muxer = av_guess_format(target.muxer, nullptr, nullptr);
    if (codec == nullptr || muxer == nullptr) {
        setError(BASS_ERROR_CODEC);
        return nullptr;
    }
    auto enc = std::shared_ptr<CodecFileEncoder>(new CodecFileEncoder());
    enc->finished_ = true;  // nothing to finish until the file is open
    enc->channels_ = format.channels;
    // Only the step from float down to 16 bits is dithered; for 24-bit FLAC, Opus and AAC the
    // setting has no effect.
    if (settings.dither && settings.kind == CodecKind::Flac && settings.flacBits == 16) {
        enc->dither_.emplace();
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) {
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    enc->codec_ = c;
    c->sample_fmt = target.sampleFormat;
    c->sample_rate = format.rate;
    av_channel_layout_default(&c->ch_layout, format.channels);
    c->time_base = AVRational{1, format.rate};
    if (settings.kind == CodecKind::Flac) {
        c->compression_level = settings.flacLevel;
        // Tells the FLAC encoder how many bits count, since 24-bit samples travel in a 32-bit
        // format.
        c->bits_per_raw_sample = settings.flacBits;
    } else {
        c->bit_rate = settings.bitrate;
    }
    // Some containers keep the codec's setup data in their header instead of the stream. The codec
    // must know this before avcodec_open2().
    if (muxer->flags & AVFMT_GLOBALHEADER) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // A codec that accepts frames of any length reports a size of 0, but consume() needs a fixed
    // size to fill.
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size <= 0) {
        setError(BASS_ERROR_FORMAT);
        return nullptr;
    }
    enc->frameSize_ = c->frame_size;

    // Empties an existing file. It comes after the codec has opened, so settings the codec refuses
    // leave that file as it was.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(BASS_ERROR_CREATE);
        return nullptr;
    }
    enc->out_.fd = fd;
    if (avformat_alloc_output_context2(&enc->format_, muxer, nullptr, nullptr) < 0) {
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    AVIOContext* io = enc->out_.open(kIoBufferBytes);
    if (io == nullptr) {
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    enc->format_->pb = io;
    // Bit-exact: the muxer adds no "encoder" tag of its own, which a copy of the source's tags
    // must not carry either.
    enc->format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(enc->format_, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, c) < 0) {
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    stream->time_base = c->time_base;
    if (avformat_write_header(enc->format_, nullptr) < 0) {
        // A failed write and a header the muxer refuses both end here; the output's own flag tells
        // them apart.
        setError(enc->out_.failed ? BASS_ERROR_WRITE : BASS_ERROR_FORMAT);
        return nullptr;
    }
    enc->frame_ = av_frame_alloc();
    enc->packet_ = av_packet_alloc();
    if (!enc->frame_ || !enc->packet_) {
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    enc->frame_->nb_samples = enc->frameSize_;
    enc->frame_->format = c->sample_fmt;
    enc->frame_->sample_rate = format.rate;
    av_channel_layout_copy(&enc->frame_->ch_layout, &c->ch_layout);
    // The buffer is sized from the sample count, format and layout, so those are set first.
    if (av_frame_get_buffer(enc->frame_, 0) < 0) {
        setError(BASS_ERROR_MEM);
        return nullptr;
    }
    // From here on complete() has a file to finish; until now finished_ kept the destructor from
    // writing a trailer.
    enc->finished_ = false;
    setError(BASS_OK);
    return enc;
}

// An encoder dropped without finish() still gets its last samples and trailer, but the outcome is
// not reported.
CodecFileEncoder::~CodecFileEncoder() {
    complete();
    freeAll();
}

void CodecFileEncoder::freeAll() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            // The I/O buffer is freed through the context, because FFmpeg may have replaced the
            // one first allocated. With custom I/O, freeing the format context leaves both to us.
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    // Still open only when create() gave up halfway; complete() closes the descriptor itself.
    if (out_.fd >= 0) {
        ::close(out_.fd);
        out_.fd = -1;
    }
}

// The data must have the channel count given to create(), because channels_ places the samples in
// the frame. Bytes beyond the last whole frame are ignored.
bool CodecFileEncoder::consume(const void* data, size_t bytes, const Format& format) {
    if (finished_ || failed_) {
        return false;
    }
    const bool isFloat = format.sample == SampleType::Float;
    const size_t frameBytes = static_cast<size_t>(format.bytesPerFrame());
    size_t frames = bytes / frameBytes;
    const auto* src = static_cast<const uint8_t*>(data);
    while (frames > 0) {
        // Takes what still fits. With a frame size of 960 and 900 already filled, 100 incoming
        // frames are split: 60 complete this frame and 40 start the next.
        const size_t n = std::min(frames, static_cast<size_t>(frameSize_ - filled_));
        const float* f = reinterpret_cast<const float*>(src);
        const int16_t* s = reinterpret_cast<const int16_t*>(src);
        const size_t count = n * static_cast<size_t>(channels_);
        // Offset in interleaved samples: 100 stereo frames already held put the next sample at
        // index 200. The planar case uses filled_ alone.
        const size_t at = static_cast<size_t>(filled_) * static_cast<size_t>(channels_);
        switch (codec_->sample_fmt) {
            case AV_SAMPLE_FMT_S16: {
                auto* out = reinterpret_cast<int16_t*>(frame_->data[0]) + at;
                for (size_t i = 0; i < count; ++i) {
                    out[i] = !isFloat ? s[i] : dither_ ? dither_->toS16(f[i]) : floatToS16(f[i]);
                }
                break;
            }
            case AV_SAMPLE_FMT_S32: {
                // 24-bit samples in the upper bits of 32, as FFmpeg's FLAC encoder takes them.
                auto* out = reinterpret_cast<int32_t*>(frame_->data[0]) + at;
                for (size_t i = 0; i < count; ++i) {
                    // Multiplying by 256 lifts a 16-bit sample to 24 bits, and the shift below
                    // moves it to the top of 32: 1 becomes 256, then 65536.
                    const int32_t v = isFloat ? floatToS24(f[i]) : int32_t{s[i]} * 256;
                    out[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
                }
                break;
            }
            case AV_SAMPLE_FMT_FLT: {
                auto* out = reinterpret_cast<float*>(frame_->data[0]) + at;
                for (size_t i = 0; i < count; ++i) {
                    out[i] = isFloat ? f[i] : s16ToFloat(s[i]);
                }
                break;
            }
            default: {  // planar float
                for (int ch = 0; ch < channels_; ++ch) {
                    float* out = reinterpret_cast<float*>(frame_->extended_data[ch]) + filled_;
                    for (size_t i = 0; i < n; ++i) {
                        // Picks one channel out of the interleaved input: in stereo, frame 3 of
                        // channel 1 is sample 7.
                        const size_t k = i * static_cast<size_t>(channels_) + ch;
                        out[i] = isFloat ? f[k] : s16ToFloat(s[k]);
                    }
                }
                break;
            }
        }
        filled_ += static_cast<int>(n);
        src += n * frameBytes;
        frames -= n;
        // Sending as soon as the frame is full keeps filled_ below frameSize_, so each pass takes
        // at least one frame. A failure sticks: later calls are refused and complete() reports it.
        if (filled_ == frameSize_ && !sendFrame(frameSize_)) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

// The timestamp counts samples, matching the codec's time base of 1/rate, so with 960-sample
// frames it advances by 960 each time.
bool CodecFileEncoder::sendFrame(int samples) {
    frame_->nb_samples = samples;
    frame_->pts = nextPts_;
    nextPts_ += samples;
    filled_ = 0;
    // The codec has room for the frame because the previous call drained its packets; any error
    // here counts as failure.
    if (avcodec_send_frame(codec_, frame_) < 0) {
        return false;
    }
    // The encoder may still hold the frame's buffer; get a fresh one before refilling it.
    frame_->nb_samples = frameSize_;
    // nb_samples is back at full size by now, since a replacement buffer is allocated from it.
    if (av_frame_make_writable(frame_) < 0) {
        return false;
    }
    return drainPackets();
}

bool CodecFileEncoder::drainPackets() {
    for (;;) {
        const int rc = avcodec_receive_packet(codec_, packet_);
        // Neither is an error: the codec wants more input, or has been flushed completely.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return true;
        }
        if (rc < 0) {
            return false;
        }
        // Writing the header may have changed the stream's time base from the one requested, so
        // timestamps are converted for each packet.
        av_packet_rescale_ts(packet_, codec_->time_base, format_->streams[0]->time_base);
        packet_->stream_index = 0;
        // The muxer can report success although a write underneath failed, so the output's flag is
        // checked as well.
        const bool ok = av_write_frame(format_, packet_) >= 0 && !out_.failed;
        av_packet_unref(packet_);
        if (!ok) {
            return false;
        }
    }
}

bool CodecFileEncoder::finish() {
    const bool ok = complete();
    setError(ok ? BASS_OK : BASS_ERROR_WRITE);
    return ok;
}

// Does its work once and returns the stored result after that. It sets no error code; finish()
// does.
bool CodecFileEncoder::complete() {
    if (finished_) {
        return result_;
    }
    finished_ = true;
    bool ok = !failed_;
    // All three encoders take a short last frame (AV_CODEC_CAP_SMALL_LAST_FRAME), so the file
    // holds no padding of ours.
    if (ok && filled_ > 0) {
        // Without that capability the rest of the frame is filled with silence. For interleaved
        // stereo float with 900 of 960 samples filled, this clears 480 bytes from byte 7200.
        if ((codec_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0) {
            for (int ch = 0; ch < (av_sample_fmt_is_planar(codec_->sample_fmt) ? channels_ : 1);
                 ++ch) {
                const int bytes = av_get_bytes_per_sample(codec_->sample_fmt);
                const int perSample = av_sample_fmt_is_planar(codec_->sample_fmt) ? 1 : channels_;
                std::memset(frame_->extended_data[ch] + filled_ * bytes * perSample, 0,
                            static_cast<size_t>((frameSize_ - filled_) * bytes * perSample));
            }
            filled_ = frameSize_;
        }
        ok = sendFrame(filled_);
    }
    // A null frame tells the codec that no more input comes, which releases the packets it held
    // back.
    ok = ok && avcodec_send_frame(codec_, nullptr) >= 0 && drainPackets();
    // Runs even after a failure, because it also frees what the muxer allocated for the header.
    if (av_write_trailer(format_) < 0) {
        ok = false;
    }
    // The last bytes may still sit in the I/O buffer, so a full disk may show only after this
    // flush.
    avio_flush(format_->pb);
    if (out_.failed || format_->pb->error < 0) {
        ok = false;
    }
    // Closing can report a delayed write error. The descriptor is cleared either way, so freeAll()
    // does not close it again.
    if (::close(out_.fd) != 0) {
        ok = false;
    }
    out_.fd = -1;
    result_ = ok;
    return ok;
}

}  // namespace quillon::audio

using namespace quillon::audio;

namespace {

HENCODE startCodecFile(DWORD handle, const CodecSettings& settings, const char* file) {
    auto channel = channelOrError(handle);
    if (!channel) {
        return 0;
    }
    if (file == nullptr || *file == '\0') {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    {
        // Checked before create(), which would empty the named file even though the channel cannot
        // take a second encoder.
        std::lock_guard lock(channel->mutex());
        if (channel->encoder) {
            setError(BASS_ERROR_ALREADY);
            return 0;
        }
    }
    auto output = CodecFileEncoder::create(file, channel->format(), settings);
    if (!output) {
        return 0;  // the error code is set
    }
    return attachEncoder(channel, std::move(output));
}

}  // namespace

HENCODE BASS_Encode_FLAC_StartFile(DWORD handle, int level, DWORD flags, const char* file) {
    const DWORD bits = flags & BASS_ENCODE_FP_MASK;
    // Accepts no flags but the sample size and dither; no size given means 16 bits. The level is
    // checked later, in settingsValid().
    if ((flags & ~(BASS_ENCODE_FP_MASK | BASS_ENCODE_DITHER)) != 0 ||
        (bits != 0 && bits != BASS_ENCODE_FP_16BIT && bits != BASS_ENCODE_FP_24BIT)) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    CodecSettings settings;
    settings.kind = CodecKind::Flac;
    settings.flacLevel = level;
    settings.flacBits = bits == BASS_ENCODE_FP_24BIT ? 24 : 16;
    settings.dither = (flags & BASS_ENCODE_DITHER) != 0;
    return startCodecFile(handle, settings, file);
}

HENCODE BASS_Encode_OPUS_StartFile(DWORD handle, DWORD bitrate, DWORD flags, const char* file) {
    // The upper bound keeps the cast to int from turning negative. Other unusable rates fail in
    // create() with BASS_ERROR_FORMAT.
    if (flags != 0 || bitrate > 0x7FFFFFFF) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    CodecSettings settings;
    settings.kind = CodecKind::Opus;
    settings.bitrate = static_cast<int>(bitrate);
    return startCodecFile(handle, settings, file);
}

HENCODE BASS_Encode_AAC_StartFile(DWORD handle, DWORD bitrate, DWORD flags, const char* file) {
    // Same limits on the arguments as for Opus; settingsValid() then narrows the rate to 8000 to
    // 512000, whatever the channel count.
    if (flags != 0 || bitrate > 0x7FFFFFFF) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    CodecSettings settings;
    settings.kind = CodecKind::Aac;
    settings.bitrate = static_cast<int>(bitrate);
    return startCodecFile(handle, settings, file);
}
