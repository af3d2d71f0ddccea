// FFmpeg file decoding: demuxer + decoder + libswresample for the sample form.
#include "MediaFile.h"

#include "FrameScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

namespace quillon::audio {

void quietFfmpegLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {

PluginFamily familyOf(const AVFormatContext* fmt, AVCodecID codec) {
    const std::string name = fmt->iformat->name;
    switch (codec) {
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
        case AV_CODEC_ID_WMAVOICE:
            return PluginFamily::Wma;
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            return PluginFamily::Aac;
        default:
            break;
    }
    if (name == "asf") {
        return PluginFamily::Wma;
    }
    if (name == "aac" || name.find("mp4") != std::string::npos) {
        return PluginFamily::Aac;
    }
    return PluginFamily::None;
}

// The fixed-point MPEG audio decoders carry a rounding remainder from sample to sample for ever,
// so after a seek their output never quite meets the output of a run from the start; the float
// ones keep state over one frame only.
const AVCodec* preferredDecoder(const AVCodec* found) {
    const char* name = nullptr;
    switch (found->id) {
        case AV_CODEC_ID_MP1:
            name = "mp1float";
            break;
        case AV_CODEC_ID_MP2:
            name = "mp2float";
            break;
        case AV_CODEC_ID_MP3:
            name = "mp3float";
            break;
        default:
            break;
    }
    const AVCodec* other = name ? avcodec_find_decoder_by_name(name) : nullptr;
    return other ? other : found;
}

bool isPcm(AVCodecID id) {
    // FFmpeg numbers its plain PCM codecs from 0x10000 and the ADPCM ones from 0x11000.
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// The bytes taken by the ID3v2 tags at the very start of a file, or -1 when it cannot be read.
// FFmpeg would read them into metadata nobody here uses (TagLib reads the tags), in a time that
// grows with the square of their frame count: 20,000 comment frames cost it seconds.
int64_t leadingId3v2Bytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return -1;
    }
    int64_t end = 0;
    // A few tags in a row happen (a tagger prepending its own); more is not worth a look.
    for (int tags = 0; tags < 16; ++tags) {
        uint8_t h[10];
        if (std::fseek(file, static_cast<long>(end), SEEK_SET) != 0 ||
            std::fread(h, 1, sizeof h, file) != sizeof h || std::memcmp(h, "ID3", 3) != 0 ||
            h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) {
            break;
        }
        const int64_t body =
            (int64_t{h[6]} << 21) | (int64_t{h[7]} << 14) | (int64_t{h[8]} << 7) | int64_t{h[9]};
        const bool footer = h[3] == 4 && (h[5] & 0x10) != 0;
        end += 10 + body + (footer ? 10 : 0);
    }
    std::fclose(file);
    return end;
}

// Opens the demuxer past `skip` leading bytes.
int openInput(AVFormatContext** ctx, const char* url, const AVInputFormat* kind, int64_t skip) {
    AVDictionary* options = nullptr;
    if (skip > 0) {
        av_dict_set_int(&options, "skip_initial_bytes", skip, 0);
    }
    const int result = avformat_open_input(ctx, url, kind, &options);
    av_dict_free(&options);
    return result;
}

// Audio is never "prerolled" over less than this many frames after a seek: long enough for the
// MP3 bit reservoir and the overlap of transform codecs, short for lossless ones.
constexpr int64_t kSeekPreroll = 8192;

}  // namespace

std::vector<uint8_t> attachedPicture(const std::string& path) {
    quietFfmpegLogs();
    std::vector<uint8_t> picture;
    AVFormatContext* ctx = nullptr;
    if (openInput(&ctx, path.c_str(), nullptr, std::max<int64_t>(0, leadingId3v2Bytes(path))) < 0) {
        return picture;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->attached_pic.size > 0) {
            picture.assign(st->attached_pic.data, st->attached_pic.data + st->attached_pic.size);
            break;
        }
    }
    avformat_close_input(&ctx);
    return picture;
}

std::unique_ptr<MediaFile> MediaFile::open(const std::string& path, const Options& options,
                                           int& error) {
    quietFfmpegLogs();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    if (FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    std::unique_ptr<MediaFile> file(new MediaFile());
    error = file->openAt(path, options);
    if (error != BASS_OK) {
        return nullptr;
    }
    return file;
}

MediaFile::~MediaFile() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_ctx_);
}

int MediaFile::openAt(const std::string& path, const Options& options) {
    format_.sample = options.sample;
    skipBytes_ = leadingId3v2Bytes(path);
    std::error_code ec;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    if (!ec && skipBytes_ > 0 && skipBytes_ >= size) {
        return BASS_ERROR_NOAUDIO;  // tags and nothing after them
    }
    if (openInput(&format_ctx_, path.c_str(), nullptr, skipBytes_) < 0) {
        return BASS_ERROR_FILEFORM;
    }
    if (std::string(format_ctx_->iformat->name) == "wav") {
        // WAV's demuxer asks to look into PCM data for MP3 or S/PDIF in disguise, and then reads
        // up to the probe size (5 MB): tens of milliseconds per file. A few packets tell as well.
        format_ctx_->probesize = 65536;
    }
    if (avformat_find_stream_info(format_ctx_, nullptr) < 0) {
        return BASS_ERROR_FILEFORM;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(format_ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0) {
        // An audio stream FFmpeg passes over (no rate, no channels) is audio it cannot read.
        bool audioStream = false;
        for (unsigned i = 0; i < format_ctx_->nb_streams; ++i) {
            audioStream =
                audioStream || format_ctx_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        }
        return stream_ == AVERROR_DECODER_NOT_FOUND ? BASS_ERROR_CODEC
               : stream_ == AVERROR_STREAM_NOT_FOUND && format_ctx_->nb_streams > 0 && !audioStream
                   ? BASS_ERROR_NOAUDIO
                   : BASS_ERROR_FILEFORM;
    }
    for (unsigned i = 0; i < format_ctx_->nb_streams; ++i) {
        if (static_cast<int>(i) != stream_) {
            format_ctx_->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    AVStream* st = format_ctx_->streams[stream_];
    family_ = familyOf(format_ctx_, st->codecpar->codec_id);
    if (options.allowed && !options.allowed(family_)) {
        return BASS_ERROR_FILEFORM;
    }
    decoder_ = preferredDecoder(decoder);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) {
        return BASS_ERROR_MEM;
    }
    if (const int error = openDecoder(); error != BASS_OK) {
        return error;
    }
    if (st->codecpar->sample_rate <= 0) {
        return BASS_ERROR_FILEFORM;
    }
    // Timestamps in frames need the rate before the first frame is decoded.
    format_.rate = st->codecpar->sample_rate;
    // Timestamps coarser than a sample (ASF counts milliseconds) only place a frame roughly.
    coarseTime_ = static_cast<int64_t>(st->time_base.num) * format_.rate > st->time_base.den;

    // A file counts as audio only once something decodes; this also fixes the channel count
    // and rate (some AAC streams announce mono and decode to stereo, HE-AAC doubles the rate).
    // A stream that ends before any packet the decoder could fail on holds no audio (headers
    // only, an empty data chunk); one whose packets all fail to decode is not audio we read.
    format_.channels = 0;
    if (!decodeNext() || pendingFrames() == 0) {
        return decodeFailed_ || !ended_ ? BASS_ERROR_FILEFORM : BASS_ERROR_NOAUDIO;
    }
    announcedFrames_ = containerLength();
    int64_t scanned = -1;
    // Ogg's last granule, ASF's header and PCM's byte count beat a count of their packets.
    const std::string name = format_ctx_->iformat->name;
    const bool countable =
        name != "ogg" && name != "asf" &&
        !(name == "wav" && isPcm(format_ctx_->streams[stream_]->codecpar->codec_id));
    if ((options.prescan && countable) || lengthNeedsScan()) {
        scanned = scanLength(path);
    }
    lengthFrames_ = scanned >= 0 ? scanned : containerLength();
    if (ended_) {
        lengthFrames_ = pendingFrames();
    }
    lengthFrames_ = std::max<int64_t>(lengthFrames_, pendingFrames());
    return BASS_OK;
}

// A fresh decoder: after a rewind to the start the output then matches the first run bit for
// bit (flushing keeps state such as the AAC noise generator's).
int MediaFile::openDecoder() {
    avcodec_free_context(&codec_);
    const AVStream* st = format_ctx_->streams[stream_];
    codec_ = avcodec_alloc_context3(decoder_);
    if (!codec_) {
        return BASS_ERROR_MEM;
    }
    if (avcodec_parameters_to_context(codec_, st->codecpar) < 0) {
        return BASS_ERROR_CODEC;
    }
    codec_->pkt_timebase = st->time_base;
    if (avcodec_open2(codec_, decoder_, nullptr) < 0) {
        return BASS_ERROR_CODEC;
    }
    return BASS_OK;
}

int MediaFile::sourceBits() const {
    if (codec_ == nullptr || decoder_ == nullptr) {
        return 0;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(decoder_->id);
    if (descriptor == nullptr || (descriptor->props & AV_CODEC_PROP_LOSSLESS) == 0) {
        return 0;
    }
    if (codec_->bits_per_raw_sample > 0) {
        return codec_->bits_per_raw_sample;
    }
    const int pcmBits = av_get_bits_per_sample(decoder_->id);
    return pcmBits > 8 ? pcmBits : 0;
}

// Ogg's demuxer remembers the pages it has read; a seek that this memory takes straight to the
// last page stamps that page's packets with the seek target instead of their own time. A fresh
// demuxer searches the pages and lands before it, with true timestamps.
bool MediaFile::reopenDemuxer() {
    const AVInputFormat* kind = format_ctx_->iformat;
    AVFormatContext* fresh = nullptr;
    if (openInput(&fresh, format_ctx_->url, kind, skipBytes_) < 0) {
        return false;
    }
    if (avformat_find_stream_info(fresh, nullptr) < 0 ||
        static_cast<int>(fresh->nb_streams) != static_cast<int>(format_ctx_->nb_streams)) {
        avformat_close_input(&fresh);
        return false;
    }
    for (unsigned i = 0; i < fresh->nb_streams; ++i) {
        fresh->streams[i]->discard = format_ctx_->streams[i]->discard;
    }
    avformat_close_input(&format_ctx_);
    format_ctx_ = fresh;
    return true;
}

bool MediaFile::lengthNeedsScan() const {
    const AVStream* st = format_ctx_->streams[stream_];
    const std::string name = format_ctx_->iformat->name;
    if (st->duration == AV_NOPTS_VALUE && format_ctx_->duration == AV_NOPTS_VALUE) {
        return true;
    }
    if (format_ctx_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        return true;
    }
    // MPEG audio headers and ADTS carry no exact count (and Xing counts lie in cut files);
    // MP4 durations include the encoder delay and outlast cut files; non-PCM audio in WAV is
    // sized by byte rate. (ASF packets carry no usable sample counts: its header is taken.)
    if (name == "mp3" || name == "aac" || name.find("mp4") != std::string::npos) {
        return true;
    }
    if (name == "wav" && !isPcm(st->codecpar->codec_id)) {
        return true;
    }
    return false;
}

int64_t MediaFile::containerLength() const {
    const AVStream* st = format_ctx_->streams[stream_];
    const AVRational perFrame{1, format_.rate};
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        return av_rescale_q(st->duration, st->time_base, perFrame);
    }
    if (format_ctx_->duration != AV_NOPTS_VALUE && format_ctx_->duration > 0) {
        return av_rescale_q(format_ctx_->duration, AV_TIME_BASE_Q, perFrame);
    }
    return 0;
}

// Counts the audio packets without decoding them: the sum of their durations, less the
// samples the demuxer marks to be skipped (encoder delay and padding). A second demuxer does the
// counting, so the decoding one keeps its place and its start-up skipping.
int64_t MediaFile::scanLength(const std::string& path) {
    // Raw MPEG audio and ADTS: their frame headers say it all, and walking them is many times
    // faster than demuxing. MP4 keeps a table of its packets.
    const std::string name = format_ctx_->iformat->name;
    if (name == "mp3" || name == "aac") {
        const RawCount raw =
            rawStreamSamples(path, name == "mp3" ? RawStream::MpegAudio : RawStream::Adts);
        if (raw.samples >= 0 && raw.rate > 0) {
            int64_t frames = av_rescale(raw.samples, format_.rate, raw.rate);
            if (name == "aac" && firstStart_ > 0) {
                // The AAC decoder gives nothing for some streams' first frames; the first one it
                // gave says how many (ADTS stamps frames by their count).
                frames -= firstStart_;
            }
            return std::max<int64_t>(0, frames);
        }
    } else if (name.find("mp4") != std::string::npos) {
        if (const int64_t frames = sampleTableLength(); frames >= 0) {
            return frames;
        }
    }
    AVFormatContext* scan = nullptr;
    if (openInput(&scan, path.c_str(), format_ctx_->iformat, skipBytes_) < 0) {
        return -1;
    }
    if (stream_ >= static_cast<int>(scan->nb_streams)) {
        avformat_close_input(&scan);
        return -1;
    }
    for (unsigned i = 0; i < scan->nb_streams; ++i) {
        scan->streams[i]->discard =
            static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVRational timeBase = scan->streams[stream_]->time_base;
    const AVRational perFrame{1, format_.rate};
    // Without stream probing some demuxers leave packet durations out; the codec's frame size
    // stands in for them.
    const int64_t frameSize = codec_->frame_size;
    int64_t frames = 0;
    int64_t skipped = 0;
    while (av_read_frame(scan, packet_) >= 0) {
        if (packet_->stream_index == stream_) {
            frames += packet_->duration > 0 ? av_rescale_q(packet_->duration, timeBase, perFrame)
                                            : frameSize;
            size_t size = 0;
            const uint8_t* skip = av_packet_get_side_data(packet_, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 8) {
                skipped += AV_RL32(skip) + AV_RL32(skip + 4);
            }
        }
        av_packet_unref(packet_);
    }
    avformat_close_input(&scan);
    return std::max<int64_t>(0, frames - skipped);
}

// The decoded length from an MP4 sample table: from the start time to the end of the last packet
// that the file holds whole.
// -1 for fragmented files, whose table grows as they are read.
int64_t MediaFile::sampleTableLength() const {
    AVStream* st = format_ctx_->streams[stream_];
    const int count = avformat_index_get_entries_count(st);
    if (count < 2 || st->nb_frames != count) {
        return -1;
    }
    const int64_t fileSize = avio_size(format_ctx_->pb);
    const int64_t first = avformat_index_get_entry(st, 0)->timestamp;
    int64_t end = -1;
    int64_t previous = first;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (fileSize > 0 && e->pos + e->size > fileSize) {
            break;
        }
        if (!(e->flags & AVINDEX_DISCARD_FRAME)) {
            // The table's durations are not kept: a packet lasts as long as the one before.
            end = e->timestamp + (e->timestamp - previous);
        }
        previous = e->timestamp;
    }
    if (end < 0) {
        return -1;
    }
    // Decoding starts at the start time: after the delay the edit list names, which lies before
    // the first packet's time (iTunes) or before time 0 (FFmpeg, with negative packet times).
    // The AAC decoder gives nothing for some streams' first packets: decoding then starts later.
    const int64_t start =
        st->start_time != AV_NOPTS_VALUE ? std::max(first, st->start_time) : first;
    const AVRational perFrame{1, format_.rate};
    const int64_t startFrames = std::max(av_rescale_q(start, st->time_base, perFrame), firstStart_);
    return std::max<int64_t>(0, av_rescale_q(end, st->time_base, perFrame) - startFrames);
}

// Goes back to the start (targetSamples < 0) or to shortly before a timestamp in frames.
bool MediaFile::rewind(int64_t targetSamples) {
    if (targetSamples >= 0 && std::string(format_ctx_->iformat->name) == "ogg" &&
        !reopenDemuxer()) {
        return false;
    }
    const AVStream* st = format_ctx_->streams[stream_];
    int64_t ts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (targetSamples >= 0) {
        ts = std::max(ts, av_rescale_q(targetSamples, AVRational{1, format_.rate}, st->time_base));
    } else if (firstPacketTime_ != AV_NOPTS_VALUE) {
        // The start is the first packet, not the start time: MP4 places the encoder delay
        // before it, and the decoder needs those packets for the first frames.
        ts = std::min(ts, firstPacketTime_);
    }
    if (av_seek_frame(format_ctx_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format_ctx_, stream_, INT64_MIN, ts, ts, 0) < 0) {
        // Some demuxers only seek by bytes; the start of the data is enough for a rewind.
        if (targetSamples >= 0 || av_seek_frame(format_ctx_, stream_, 0, AVSEEK_FLAG_BYTE) < 0) {
            return false;
        }
    }
    if (targetSamples < 0) {
        if (openDecoder() != BASS_OK) {
            return false;
        }
    } else {
        avcodec_flush_buffers(codec_);
    }
    if (swr_) {
        swr_free(&swr_);
        swrInFormat_ = -1;
    }
    pending_.clear();
    pendingOffset_ = 0;
    inputDone_ = false;
    ended_ = false;
    nextStart_ = targetSamples < 0 ? firstStart_ : -1;
    return true;
}

int64_t MediaFile::pendingFrames() const {
    const int frame = format_.bytesPerFrame();
    return frame > 0 ? static_cast<int64_t>(pending_.size() - pendingOffset_) / frame : 0;
}

int64_t MediaFile::frameStart(const AVFrame* frame) const {
    int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) {
        return nextStart_;
    }
    const int64_t start =
        av_rescale_q(ts, format_ctx_->streams[stream_]->time_base, AVRational{1, format_.rate});
    if (coarseTime_ && nextStart_ >= 0 && std::abs(start - nextStart_) < frame->nb_samples / 2) {
        return nextStart_;  // the frame follows on: its rounded stamp adds nothing
    }
    const int64_t size = codec_->frame_size > 0 ? codec_->frame_size : frame->nb_samples;
    if (coarseTime_ && firstStart_ >= 0 && size > 0) {
        // Frames of a fixed size lie on a grid from the first one; the stamp picks the cell.
        const int64_t cells = (start - firstStart_ + size / 2) / size;
        return firstStart_ + std::max<int64_t>(0, cells) * size;
    }
    return start;
}

// Decodes until some frames are pending or the decoder is drained. False once nothing is left.
bool MediaFile::decodeNext() {
    while (pendingFrames() == 0 && !ended_) {
        const int got = avcodec_receive_frame(codec_, frame_);
        if (got == 0) {
            if (format_.channels == 0) {
                format_.channels = frame_->ch_layout.nb_channels;
                if (format_.channels <= 0 || frame_->sample_rate <= 0) {
                    av_frame_unref(frame_);
                    return false;
                }
                format_.rate = frame_->sample_rate;
            }
            if (dropFirst_) {
                // The first frame after a seek may carry a guessed timestamp (Ogg pages give
                // the end of a packet run); it lies in the preroll anyway.
                dropFirst_ = false;
                nextStart_ = -1;
                av_frame_unref(frame_);
                continue;
            }
            const int64_t start = frameStart(frame_);
            if (firstStart_ < 0 && start >= 0) {
                firstStart_ = start;
            }
            const int64_t count = frame_->nb_samples;
            nextStart_ = start >= 0 ? start + count : -1;
            int64_t drop = 0;
            if (skipTo_ >= 0) {
                if (start < 0 || start > skipTo_) {
                    // Landed after the target or lost track of time: the seek must retry.
                    av_frame_unref(frame_);
                    skipTo_ = -2;
                    return false;
                }
                if (start + count <= skipTo_) {
                    av_frame_unref(frame_);
                    continue;
                }
                drop = skipTo_ - start;
                skipTo_ = -1;
            }
            const size_t before = pending_.size();
            const bool ok = convert(frame_, false);
            av_frame_unref(frame_);
            if (!ok) {
                return false;
            }
            const size_t dropBytes = std::min(pending_.size() - before,
                                              static_cast<size_t>(drop) * format_.bytesPerFrame());
            pending_.erase(pending_.begin() + before, pending_.begin() + before + dropBytes);
            continue;
        }
        if (got == AVERROR_EOF) {
            if (swr_ && format_.channels > 0) {
                convert(nullptr, true);
            }
            ended_ = true;
            lengthFrames_ = position_ + pendingFrames();
            break;
        }
        if (got != AVERROR(EAGAIN)) {
            decodeFailed_ = true;
            continue;  // a damaged frame: skip it
        }
        if (inputDone_) {
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        const int read = av_read_frame(format_ctx_, packet_);
        if (read < 0) {
            inputDone_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            if (!sawPacket_) {
                sawPacket_ = true;
                firstPacketTime_ = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            }
            // A packet the decoder rejects is dropped; the next one may decode.
            if (avcodec_send_packet(codec_, packet_) < 0) {
                decodeFailed_ = true;
            }
        }
        av_packet_unref(packet_);
    }
    return pendingFrames() > 0;
}

bool MediaFile::convert(AVFrame* frame, bool flush) {
    if (!flush) {
        const uint64_t layoutHash = (static_cast<uint64_t>(frame->ch_layout.order) << 56) ^
                                    (frame->ch_layout.u.mask << 8) ^
                                    static_cast<uint64_t>(frame->ch_layout.nb_channels);
        if (!swr_ || frame->format != swrInFormat_ || frame->sample_rate != swrInRate_ ||
            layoutHash != swrInLayoutHash_) {
            swr_free(&swr_);
            AVChannelLayout out{};
            if (frame->ch_layout.nb_channels == format_.channels &&
                frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
                av_channel_layout_copy(&out, &frame->ch_layout);
            } else {
                av_channel_layout_default(&out, format_.channels);
            }
            AVChannelLayout in{};
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                av_channel_layout_default(&in, frame->ch_layout.nb_channels);
            } else {
                av_channel_layout_copy(&in, &frame->ch_layout);
            }
            const AVSampleFormat outFormat =
                format_.sample == SampleType::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
            const int made = swr_alloc_set_opts2(&swr_, &out, outFormat, format_.rate, &in,
                                                 static_cast<AVSampleFormat>(frame->format),
                                                 frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&out);
            av_channel_layout_uninit(&in);
            if (made < 0 || swr_init(swr_) < 0) {
                swr_free(&swr_);
                return false;
            }
            swrInFormat_ = frame->format;
            swrInRate_ = frame->sample_rate;
            swrInLayoutHash_ = layoutHash;
        }
    }
    const int inCount = flush ? 0 : frame->nb_samples;
    const int room = swr_get_out_samples(swr_, inCount);
    if (room <= 0) {
        return true;
    }
    if (pendingOffset_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + pendingOffset_);
        pendingOffset_ = 0;
    }
    const size_t used = pending_.size();
    pending_.resize(used + static_cast<size_t>(room) * format_.bytesPerFrame());
    uint8_t* out = pending_.data() + used;
    const int made =
        swr_convert(swr_, &out, room,
                    flush ? nullptr : const_cast<const uint8_t**>(frame->extended_data), inCount);
    pending_.resize(used + static_cast<size_t>(std::max(made, 0)) * format_.bytesPerFrame());
    return made >= 0;
}

int64_t MediaFile::read(void* out, int64_t frames) {
    uint8_t* dst = static_cast<uint8_t*>(out);
    const int frameBytes = format_.bytesPerFrame();
    int64_t done = 0;
    while (done < frames) {
        if (pendingFrames() == 0 && !decodeNext()) {
            break;
        }
        const int64_t take = std::min(frames - done, pendingFrames());
        const size_t bytes = static_cast<size_t>(take) * frameBytes;
        std::memcpy(dst + done * frameBytes, pending_.data() + pendingOffset_, bytes);
        pendingOffset_ += bytes;
        done += take;
    }
    if (pendingOffset_ == pending_.size()) {
        pending_.clear();
        pendingOffset_ = 0;
    }
    position_ += done;
    if (ended_ && pendingFrames() == 0) {
        lengthFrames_ = position_;
    }
    return done;
}

bool MediaFile::seek(int64_t frame) {
    if (frame < 0 || frame > lengthFrames_) {
        return false;
    }
    const int64_t base = firstStart_ < 0 ? 0 : firstStart_;
    const int64_t target = base + frame;
    // Try close before the target first; fall back to a longer preroll, then to the start.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int64_t preroll = kSeekPreroll << (3 * attempt);
        const bool fromStart = attempt == 3 || target - preroll <= base;
        if (!rewind(fromStart ? -1 : target - preroll)) {
            continue;
        }
        skipTo_ = target;
        dropFirst_ = !fromStart;
        decodeNext();
        if (skipTo_ == -2) {
            skipTo_ = -1;
            continue;
        }
        skipTo_ = -1;
        position_ = frame;
        if (ended_ && pendingFrames() == 0) {
            lengthFrames_ = position_;
        }
        return true;
    }
    return false;
}

}  // namespace quillon::audio
