#include "FrameScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillon::audio {

namespace {

// Bytes of a frame header that a walk looks at, at most; and the most a look reaches past a
// position (a whole frame plus the next header: MPEG audio frames stay under 2 KB, ADTS under 8).
constexpr size_t kMaxLook = 8192 + 16;

// The bytes a walk sees: all in memory, or a file read through a window that slides forward
// (reading through one small buffer keeps the walk in cache; mapping a whole file costs a page
// table walk for every frame).
class View {
public:
    View(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    View(int fd, uint64_t size) : fd_(fd), size_(size), buffer_(1 << 18) {}

    uint64_t size() const { return size_; }
    // `n` bytes at `pos` (n <= kMaxLook), or null when the file ends before them. Positions may
    // go back only to the start of the last window.
    const uint8_t* at(uint64_t pos, size_t n) {
        if (pos > size_ || n > size_ - pos) {
            return nullptr;
        }
        if (data_) {
            return data_ + pos;
        }
        if (pos < start_ || pos + n > start_ + filled_) {
            if (!fill(pos)) {
                return nullptr;
            }
        }
        return buffer_.data() + (pos - start_);
    }

private:
    bool fill(uint64_t pos) {
        start_ = pos;
        filled_ = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - pos));
        while (filled_ < want) {
            const ssize_t got = ::pread(fd_, buffer_.data() + filled_, want - filled_,
                                        static_cast<off_t>(pos + filled_));
            if (got <= 0) {
                return false;
            }
            filled_ += static_cast<size_t>(got);
        }
        return true;
    }

    const uint8_t* data_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Size of an ID3v2 tag starting at `pos` (0 when there is none).
uint64_t id3v2Size(View& view, uint64_t pos) {
    const uint8_t* p = view.at(pos, 10);
    if (!p || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xff || p[4] == 0xff) {
        return 0;
    }
    uint64_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (p[i] & 0x80) {
            return 0;
        }
        body = (body << 7) | p[i];
    }
    const uint64_t footer = (p[5] & 0x10) ? 10 : 0;
    return std::min(view.size() - pos, 10 + body + footer);
}

// One frame: its bytes (0 when there is no header here), samples and rate.
struct Frame {
    size_t bytes = 0;
    int samples = 0;
    int rate = 0;
};

Frame parseMpeg(const uint8_t* p) {
    Frame f;
    const uint32_t h = be32(p);
    if ((h & 0xffe00000u) != 0xffe00000u) {
        return f;
    }
    const int version = (h >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = 4 - static_cast<int>((h >> 17) & 3);
    const int bitrateIndex = (h >> 12) & 15;
    const int rateIndex = (h >> 10) & 3;
    // Free-format frames (bitrate index 0) carry no size: the caller counts packets instead.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return f;
    }
    static constexpr int kRates[3] = {44100, 48000, 32000};
    static constexpr int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    const bool lsf = version != 3;
    f.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (h >> 9) & 1;
    const int64_t bitrate = int64_t{kBitrates[lsf][layer - 1][bitrateIndex]} * 1000;
    if (layer == 1) {
        f.bytes = static_cast<size_t>((12 * bitrate / f.rate + padding) * 4);
        f.samples = 384;
    } else if (layer == 2 || !lsf) {
        f.bytes = static_cast<size_t>(144 * bitrate / f.rate + padding);
        f.samples = 1152;
    } else {
        f.bytes = static_cast<size_t>(72 * bitrate / f.rate + padding);
        f.samples = 576;
    }
    return f;
}

// Sync, version, layer and sample rate stay the same from frame to frame.
bool sameMpegKind(const uint8_t* a, const uint8_t* b) {
    return ((be32(a) ^ be32(b)) & 0xfffe0c00u) == 0;
}

Frame parseAdts(const uint8_t* p) {
    Frame f;
    if (p[0] != 0xff || (p[1] & 0xf6) != 0xf0) {
        return f;  // sync word, layer 0
    }
    static constexpr int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    const int rateIndex = (p[2] >> 2) & 15;
    if (rateIndex >= 13) {
        return f;
    }
    const size_t length = ((p[3] & 3u) << 11) | (uint32_t{p[4]} << 3) | (p[5] >> 5);
    const size_t header = (p[1] & 1) ? 7 : 9;
    if (length <= header) {
        return f;
    }
    f.bytes = length;
    f.samples = ((p[6] & 3) + 1) * 1024;
    f.rate = kRates[rateIndex];
    return f;
}

// Profile, rate and channel configuration stay the same from frame to frame.
bool sameAdtsKind(const uint8_t* a, const uint8_t* b) {
    return a[1] == b[1] && a[2] == b[2] && (a[3] & 0xc0) == (b[3] & 0xc0);
}

// Walks runs of frames of one kind: `parse` gives a frame's size and samples from its header
// (size 0: none), `same` whether two headers are of one kind.
template <typename Parse, typename Same>
class Walker {
public:
    Walker(View& view, size_t headerBytes, Parse parse, Same same)
        : view_(view), headerBytes_(headerBytes), parse_(parse), same_(same) {}

    // The first place, after any ID3v2 tags, where two frames follow each other; false if none.
    bool findFirst() {
        uint64_t pos = 0;
        while (const uint64_t tag = id3v2Size(view_, pos)) {
            pos += tag;
        }
        pos = resync(pos, nullptr);
        if (pos >= view_.size()) {
            return false;
        }
        first = pos;
        std::memcpy(kind, view_.at(pos, headerBytes_), headerBytes_);
        const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(2048, view_.size() - pos));
        const uint8_t* head = view_.at(pos, headBytes);
        firstFrame.assign(head, head + headBytes);
        return true;
    }

    // Samples of the frames from `pos` (a frame start) on, skipping ID3v2 tags and
    // resynchronising over damage; stops at the first frame that starts at or after `end`, whose
    // position goes to `stop`.
    int64_t count(uint64_t pos, uint64_t end, uint64_t& stop) {
        int64_t samples = 0;
        const uint8_t* p = nullptr;
        while (pos < end && (p = view_.at(pos, headerBytes_))) {
            const Frame f = parse_(p);
            if (f.bytes != 0 && same_(kind, p)) {
                // A last frame cut short still reaches the decoder, which fills it out.
                samples += f.samples;
                pos += f.bytes;
                continue;
            }
            if (const uint64_t tag = id3v2Size(view_, pos)) {
                pos += tag;
                continue;
            }
            pos = resync(pos + 1, kind);
        }
        stop = pos;
        return samples;
    }

    // The next frame start at or after `from` that another frame of its kind follows.
    uint64_t resync(uint64_t from, const uint8_t* kindOf) {
        for (uint64_t at = from; at + headerBytes_ <= view_.size(); ++at) {
            const uint8_t* p = view_.at(at, 1);
            if (p && *p == 0xff && startsRun(at, kindOf)) {
                return at;
            }
        }
        return view_.size();
    }

    uint64_t first = 0;
    uint8_t kind[8] = {};
    std::vector<uint8_t> firstFrame;  // the first frame's bytes (up to 2 KB), for its tags

private:
    // A header followed by another of its kind where it says it ends (or by the end of the file).
    bool startsRun(uint64_t at, const uint8_t* kindOf) {
        const uint8_t* p = view_.at(at, headerBytes_);
        if (!p) {
            return false;
        }
        const Frame f = parse_(p);
        if (f.bytes == 0 || (kindOf && !same_(kindOf, p))) {
            return false;
        }
        if (at + f.bytes == view_.size()) {
            return true;
        }
        uint8_t header[8];
        std::memcpy(header, p, headerBytes_);
        const uint8_t* next = view_.at(at + f.bytes, headerBytes_);
        return next && parse_(next).bytes != 0 && same_(header, next);
    }

    View& view_;
    size_t headerBytes_;
    Parse parse_;
    Same same_;
};

// Encoder delay and padding from a LAME (or FFmpeg) Info tag, and its frame count. The frame that
// carries such a tag, or a VBRI one, holds no audio.
struct InfoTag {
    bool present = false;
    int64_t frames = 0;
    uint64_t bytes = 0;  // of the whole stream, this frame included
    int delay = -1;
    int padding = 0;
};

InfoTag readInfoTag(const std::vector<uint8_t>& frame, size_t bytes) {
    InfoTag tag;
    const uint8_t* data = frame.data();
    const uint32_t h = be32(data);
    const bool lsf = ((h >> 19) & 3) != 3;
    const bool mono = ((h >> 6) & 3) == 3;
    const size_t sideInfo = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
    const size_t end = std::min(frame.size(), bytes);
    size_t p = 4 + sideInfo;
    if (p + 8 <= end &&
        (std::memcmp(data + p, "Xing", 4) == 0 || std::memcmp(data + p, "Info", 4) == 0)) {
        tag.present = true;
        const uint32_t flags = be32(data + p + 4);
        p += 8;
        if ((flags & 1) && p + 4 <= end) {
            tag.frames = be32(data + p);
        }
        p += (flags & 1) ? 4 : 0;
        if ((flags & 2) && p + 4 <= end) {
            tag.bytes = be32(data + p);
        }
        p += (flags & 2) ? 4 : 0;
        p += (flags & 4) ? 100 : 0;
        p += (flags & 8) ? 4 : 0;
        if (p + 24 <= end &&
            (std::memcmp(data + p, "LAME", 4) == 0 || std::memcmp(data + p, "Lavf", 4) == 0 ||
             std::memcmp(data + p, "Lavc", 4) == 0)) {
            const uint32_t v =
                (uint32_t{data[p + 21]} << 16) | (uint32_t{data[p + 22]} << 8) | data[p + 23];
            tag.delay = static_cast<int>(v >> 12);
            tag.padding = static_cast<int>(v & 4095);
        }
        return tag;
    }
    p = 4 + 32;
    if (p + 18 <= end && std::memcmp(data + p, "VBRI", 4) == 0) {
        tag.present = true;
        tag.bytes = be32(data + p + 10);
        tag.frames = be32(data + p + 14);
    }
    return tag;
}

RawCount countMpegAudio(View& view) {
    RawCount count;
    Walker walker(view, 4, parseMpeg, sameMpegKind);
    if (!walker.findFirst()) {
        return count;
    }
    const Frame f = parseMpeg(walker.kind);
    count.rate = f.rate;
    const InfoTag tag = readInfoTag(walker.firstFrame, f.bytes);
    int64_t samples = -1;
    if (tag.frames > 0 && tag.bytes > f.bytes && walker.first + tag.bytes <= view.size()) {
        // A whole file ends its frames where its tag says: then the tag's count holds, and
        // only the last few kilobytes need a look.
        const uint64_t end = walker.first + tag.bytes;
        const uint64_t near = std::max(walker.first, end - std::min<uint64_t>(end, 8192));
        uint64_t stop = 0;
        walker.count(walker.resync(near, walker.kind), end, stop);
        const uint8_t* after = view.at(end, 4);
        if (stop == end && !(after && parseMpeg(after).bytes && sameMpegKind(walker.kind, after))) {
            samples = (tag.frames + 1) * f.samples;
        }
    }
    if (samples < 0) {
        uint64_t stop = 0;
        samples = walker.count(walker.first, view.size(), stop);
    }
    if (tag.present) {
        samples -= f.samples;
    }
    if (tag.delay >= 0) {
        // The decoder's own delay (529 samples) comes on top of the encoder's; the end padding
        // is dropped only where the file is as long as the tag says.
        const int64_t startSkip = tag.delay + 529;
        int64_t end = samples;
        if (tag.frames > 0) {
            end = std::min(end, tag.frames * f.samples - tag.padding + 529);
        }
        samples = end - startSkip;
    }
    count.samples = std::max<int64_t>(0, samples);
    return count;
}

RawCount countAdts(View& view) {
    RawCount count;
    Walker walker(view, 7, parseAdts, sameAdtsKind);
    if (walker.findFirst()) {
        uint64_t stop = 0;
        count.samples = walker.count(walker.first, view.size(), stop);
        count.rate = parseAdts(walker.kind).rate;
    }
    return count;
}

}  // namespace

RawCount mpegAudioSamples(const uint8_t* data, size_t size) {
    View view(data, size);
    return countMpegAudio(view);
}

RawCount adtsSamples(const uint8_t* data, size_t size) {
    View view(data, size);
    return countAdts(view);
}

RawCount rawStreamSamples(const std::string& path, RawStream kind) {
    RawCount count;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return count;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        View view(fd, static_cast<uint64_t>(st.st_size));
        count = kind == RawStream::MpegAudio ? countMpegAudio(view) : countAdts(view);
    }
    ::close(fd);
    return count;
}

}  // namespace quillon::audio
