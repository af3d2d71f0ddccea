/*
 * Encodes interleaved samples to WMA and muxes them into an ASF file. write() splits the input
 * into one plane per channel in frame_; a full frame goes through encodeFrame() to the codec,
 * drainPackets() collects the resulting packets in group_, and writeGroup() hands a group to the
 * muxer, which writes through out_. open() builds this chain step by step, and closeLocked()
 * empties it in the same direction before closing the file. mutex_ guards write(), close() and the
 * destructor's closing step; the private helpers take no lock themselves.
 */
#include "WmaFileEncoder.h"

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
#include <libavutil/opt.h>
}

#include "MediaFile.h"
#include "PcmOutput.h"

namespace quillon::audio {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The ASF muxer gives every media object a 17-byte payload header and pads each packet after
// the last object that fits, so one codec frame per object inflates low bit rates by up to a
// fifth and the default 3200-byte packets waste up to a frame each. We therefore put several
// frames into one media object (the decoder takes a packet block by block) and size packets
// to hold exactly one object. About 3200 bytes of audio per object keeps packets ordinary.
constexpr int kObjectTarget = 3200;
constexpr int kPacketOverhead = 17 + 16;  // payload header, packet header and a few spare

// A block of 640 bytes gives 5 frames per object; one above 3200 bytes would give 0 and is raised
// to 1. The inner max avoids a division by zero.
int framesPerObject(int blockAlign) {
    return std::max(1, kObjectTarget / std::max(blockAlign, 1));
}

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// The encoder opened for these parameters, or null when it refuses them.
CodecPtr openCodec(int rate, int channels, int bitrate) {
    if (rate <= 0 || channels <= 0 || bitrate <= 0) {
        return nullptr;
    }
    quietFfmpegLogs();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (codec == nullptr) {
        return nullptr;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) {
        return nullptr;
    }
    // Planar float: each channel has its own buffer, which is why write() separates the
    // interleaved input.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->bit_rate = bitrate;
    // One tick per sample, so timestamps can be counted in samples per channel.
    c->time_base = AVRational{1, rate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // ASF keeps the codec's extra data in its header
    if (avcodec_open2(c.get(), codec, nullptr) < 0 || c->frame_size <= 0) {
        return nullptr;
    }
    return c;
}

}  // namespace

// Opening the codec is not taken as proof: one frame of silence must also come out as a non-empty
// packet. No file is touched.
bool WmaFileEncoder::accepts(int rate, int channels, int bitrate) {
    CodecPtr c = openCodec(rate, channels, bitrate);
    if (!c) {
        return false;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = false;
    if (frame && packet) {
        frame->nb_samples = c->frame_size;
        frame->format = c->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(frame, 0) == 0) {
            for (int ch = 0; ch < channels; ++ch) {
                std::memset(frame->extended_data[ch], 0, sizeof(float) * c->frame_size);
            }
            ok = avcodec_send_frame(c.get(), frame) == 0 &&
                 avcodec_receive_packet(c.get(), packet) == 0 && packet->size > 0;
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return ok;
}

std::shared_ptr<WmaFileEncoder> WmaFileEncoder::open(int rate, int channels, SampleType input,
                                                     int bitrate, const std::string& path) {
    // The codec comes first, so refused parameters leave an existing file at that path untouched.
    CodecPtr codec = openCodec(rate, channels, bitrate);
    if (!codec) {
        setError(BASS_ERROR_FORMAT);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(BASS_ERROR_CREATE);
        return nullptr;
    }
    auto enc = std::shared_ptr<WmaFileEncoder>(new WmaFileEncoder());
    enc->out_.fd = fd;
    // From here enc owns the context, and freeAll() releases it.
    enc->codec_ = codec.release();
    enc->input_ = input;
    enc->channels_ = channels;
    enc->frameSize_ = enc->codec_->frame_size;

    // Setting closed_ keeps the destructor out of closeLocked(), which needs a muxer whose header
    // has been written.
    auto fail = [&](int code) {
        enc->closed_ = true;  // nothing to finish; the destructor frees what was made
        setError(code);
        return nullptr;
    };
    const AVOutputFormat* asf = av_guess_format("asf", nullptr, nullptr);
    if (asf == nullptr ||
        avformat_alloc_output_context2(&enc->format_, asf, nullptr, nullptr) < 0) {
        return fail(BASS_ERROR_MEM);
    }
    AVIOContext* io = enc->out_.open(kIoBufferBytes);
    if (io == nullptr) {
        return fail(BASS_ERROR_MEM);
    }
    enc->format_->pb = io;
    // Tells FFmpeg that the I/O context is the caller's, so freeAll() has to free it.
    enc->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(enc->format_, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, enc->codec_) < 0) {
        return fail(BASS_ERROR_MEM);
    }
    stream->time_base = AVRational{1, rate};
    AVDictionary* options = nullptr;
    const int blockAlign = enc->codec_->block_align;
    enc->groupFrames_ = framesPerObject(blockAlign);
    // With 640-byte blocks this is 5 * 640 + 33 = 3233 bytes.
    const std::string packetSize =
        std::to_string(enc->groupFrames_ * std::max(blockAlign, 1) + kPacketOverhead);
    av_dict_set(&options, "packet_size", packetSize.c_str(), 0);
    // May replace the stream's time base with the muxer's own, so writeGroup() rescales timestamps
    // instead of assuming 1/rate.
    const int rc = avformat_write_header(enc->format_, &options);
    av_dict_free(&options);
    if (rc < 0) {
        return fail(enc->out_.failed ? BASS_ERROR_WRITE : BASS_ERROR_FORMAT);
    }

    enc->frame_ = av_frame_alloc();
    enc->packet_ = av_packet_alloc();
    if (!enc->frame_ || !enc->packet_) {
        return fail(BASS_ERROR_MEM);
    }
    enc->frame_->nb_samples = enc->frameSize_;
    enc->frame_->format = AV_SAMPLE_FMT_FLTP;
    enc->frame_->sample_rate = rate;
    av_channel_layout_copy(&enc->frame_->ch_layout, &enc->codec_->ch_layout);
    if (av_frame_get_buffer(enc->frame_, 0) < 0) {
        return fail(BASS_ERROR_MEM);
    }
    // The decoder drops a file's first frame: a frame of silence ahead of the audio keeps the
    // decoded output aligned with what was written.
    if (!enc->encodeFrame(false)) {
        return fail(BASS_ERROR_WRITE);
    }
    setError(BASS_OK);
    return enc;
}

WmaFileEncoder::~WmaFileEncoder() {
    {
        // Scoped so that the mutex is released before freeAll(). closeLocked() is called directly
        // because close() would overwrite the thread's error code.
        std::lock_guard lock(mutex_);
        if (!closed_) {
            closeLocked();
        }
    }
    freeAll();
}

// Copes with a half-built encoder, since open() can fail at several points: the FFmpeg free calls
// accept null and the rest is checked.
void WmaFileEncoder::freeAll() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            // avio_context_free() does not free the buffer. It is reached through pb because
            // FFmpeg may have replaced the one first allocated.
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    if (out_.fd >= 0) {
        ::close(out_.fd);
        out_.fd = -1;
    }
}

// With 16-bit stereo a sample frame is 4 bytes: a call with 7 bytes takes one frame and keeps 3
// bytes, and a following call with 5 bytes completes that frame with 1 byte and takes another from
// the remaining 4.
bool WmaFileEncoder::write(const void* data, size_t bytes) {
    std::lock_guard lock(mutex_);
    if (closed_ || failed_) {
        setError(closed_ ? BASS_ERROR_HANDLE : BASS_ERROR_WRITE);
        return false;
    }
    const size_t sampleBytes = input_ == SampleType::Float ? 4 : 2;
    const size_t frameBytes = sampleBytes * static_cast<size_t>(channels_);
    const auto* src = static_cast<const uint8_t*>(data);
    // Complete a sample frame left over from the previous call.
    if (!partial_.empty()) {
        const size_t take = std::min(bytes, frameBytes - partial_.size());
        partial_.insert(partial_.end(), src, src + take);
        src += take;
        bytes -= take;
        // Still incomplete, so the input is used up and waits in partial_.
        if (partial_.size() < frameBytes) {
            setError(BASS_OK);
            return true;
        }
    }
    std::vector<uint8_t> carried = std::move(partial_);
    partial_.clear();
    // Expects p aligned for the sample type and pointing at whole sample frames. It fills frame_
    // from filled_ on and encodes whenever it is full; encodeFrame() then resets filled_, which
    // makes room for the next pass.
    auto put = [&](const uint8_t* p, size_t frames) {
        while (frames > 0) {
            const size_t n = std::min(frames, static_cast<size_t>(frameSize_ - filled_));
            for (int ch = 0; ch < channels_; ++ch) {
                float* out = reinterpret_cast<float*>(frame_->extended_data[ch]) + filled_;
                if (input_ == SampleType::Float) {
                    const float* in = reinterpret_cast<const float*>(p) + ch;
                    for (size_t i = 0; i < n; ++i) {
                        out[i] = in[i * channels_];
                    }
                } else {
                    const int16_t* in = reinterpret_cast<const int16_t*>(p) + ch;
                    for (size_t i = 0; i < n; ++i) {
                        // Maps the 16-bit range to -1.0 up to just below 1.0: -32768 becomes -1.0
                        // and 16384 becomes 0.5.
                        out[i] = static_cast<float>(in[i * channels_]) * (1.0f / 32768.0f);
                    }
                }
            }
            filled_ += static_cast<int>(n);
            p += n * frameBytes;
            frames -= n;
            if (filled_ == frameSize_ && !encodeFrame(false)) {
                return false;
            }
        }
        return true;
    };
    bool ok = carried.empty() || put(carried.data(), 1);
    // Unaligned input (any byte count is accepted) is copied before it is read as samples.
    const size_t whole = bytes / frameBytes;
    if (ok && whole > 0) {
        if (reinterpret_cast<uintptr_t>(src) % sampleBytes == 0) {
            ok = put(src, whole);
        } else {
            std::vector<uint8_t> aligned(src, src + whole * frameBytes);
            ok = put(aligned.data(), whole);
        }
    }
    // Keeps fewer than frameBytes bytes, the invariant the completion step at the top depends on.
    partial_.assign(src + whole * frameBytes, src + bytes);
    if (!ok) {
        // Permanent: later writes are refused, and closeLocked() skips the remaining audio and
        // reports failure.
        failed_ = true;
        setError(BASS_ERROR_WRITE);
        return false;
    }
    setError(BASS_OK);
    return true;
}

bool WmaFileEncoder::encodeFrame(bool flush) {
    if (flush) {
        // A null frame puts the codec into draining mode, after which it takes no more input, so
        // this has to be the last call.
        if (avcodec_send_frame(codec_, nullptr) < 0) {
            return false;
        }
        return drainPackets();
    }
    // Pad a short last frame with silence: the encoder takes whole frames only.
    for (int ch = 0; ch < channels_; ++ch) {
        float* out = reinterpret_cast<float*>(frame_->extended_data[ch]);
        std::fill(out + filled_, out + frameSize_, 0.0f);
    }
    // With 2048-sample frames the timestamps run 0, 2048, 4096; the silence sent by open() has 0,
    // so the caller's audio starts at 2048.
    frame_->pts = nextPts_;
    nextPts_ += frameSize_;
    filled_ = 0;
    if (avcodec_send_frame(codec_, frame_) < 0) {
        return false;
    }
    // The encoder may still hold the frame's buffer; get a fresh one before refilling it.
    if (av_frame_make_writable(frame_) < 0) {
        return false;
    }
    return drainPackets();
}

bool WmaFileEncoder::drainPackets() {
    for (;;) {
        const int rc = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the codec wants another frame first, EOF that draining is finished; neither
        // is an error.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return true;
        }
        if (rc < 0) {
            return false;
        }
        // The first packet of a group supplies the timestamp for the whole object. A group left
        // incomplete here carries over to later calls.
        if (grouped_ == 0) {
            groupPts_ = packet_->pts;
            group_.clear();
        }
        group_.insert(group_.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
        if (++grouped_ == groupFrames_ && !writeGroup()) {
            return false;
        }
    }
}

bool WmaFileEncoder::writeGroup() {
    // Happens on closing when the last packet just completed a group.
    if (grouped_ == 0) {
        return true;
    }
    // Reuses packet_, which drainPackets() has already unreferenced after copying its data to
    // group_.
    if (av_new_packet(packet_, static_cast<int>(group_.size())) < 0) {
        return false;
    }
    std::memcpy(packet_->data, group_.data(), group_.size());
    packet_->pts = packet_->dts = groupPts_;
    // In samples: 5 frames of 2048 last 10240. Taken before grouped_ is reset.
    packet_->duration = static_cast<int64_t>(grouped_) * frameSize_;
    packet_->flags |= AV_PKT_FLAG_KEY;
    grouped_ = 0;
    AVStream* stream = format_->streams[0];
    av_packet_rescale_ts(packet_, codec_->time_base, stream->time_base);
    packet_->stream_index = 0;
    // out_.failed is checked as well, because the muxer's call can succeed while the bytes behind
    // it did not reach the file.
    const bool ok = av_write_frame(format_, packet_) >= 0 && !out_.failed;
    av_packet_unref(packet_);
    return ok;
}

bool WmaFileEncoder::close() {
    std::lock_guard lock(mutex_);
    // A repeated close reports the first one's outcome without touching the file again.
    if (closed_) {
        setError(result_ ? BASS_OK : BASS_ERROR_WRITE);
        return result_;
    }
    const bool ok = closeLocked();
    setError(ok ? BASS_OK : BASS_ERROR_WRITE);
    return ok;
}

// The caller holds mutex_, and open() must have got past the muxer's header.
bool WmaFileEncoder::closeLocked() {
    closed_ = true;
    bool ok = !failed_;
    // With nothing pending this would add a needless frame of silence.
    if (ok && filled_ > 0) {
        ok = encodeFrame(false);
    }
    // Draining can release further packets, so the last, possibly short group is written after it.
    ok = ok && encodeFrame(true) && writeGroup();
    // Called even after a failure, as it also frees what the muxer allocated for the header.
    if (av_write_trailer(format_) < 0) {
        ok = false;
    }
    // Pushes out bytes still in the I/O buffer; this has to precede closing the descriptor.
    avio_flush(format_->pb);
    if (out_.failed || format_->pb->error < 0) {
        ok = false;
    }
    if (::close(out_.fd) != 0) {
        ok = false;
    }
    // Stops freeAll() from closing the same descriptor number again.
    out_.fd = -1;
    result_ = ok;
    return ok;
}

}  // namespace quillon::audio
