/*
 * Converts the samples it is handed to 16 or 24 bits, gathers them in a fixed-size buffer and
 * writes them to a WAV file behind a header whose sizes stay 0 until the end. consume() fills the
 * buffer and flush() empties it, the first flush putting the header in front. complete() flushes
 * the rest, then either rewrites the header in place or has becomeRf64() shift the audio for a
 * larger one. It runs once, from finish() or the destructor, and its result is kept. A write
 * failure in flush() sets failed_, after which consume() refuses data.
 */
#include "WavFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "PcmOutput.h"

namespace quillon::audio {

namespace {

constexpr size_t kBufferSamples = 128 * 1024;

// A negative offset appends at the descriptor's file position; otherwise pwrite() is used, which
// leaves that position alone. Both may write less than asked, so the loop advances by what was
// taken until nothing is left.
bool writeAll(int fd, const void* data, size_t bytes, off_t offset = -1) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, bytes) : ::pwrite(fd, p, bytes, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
        if (offset >= 0) {
            offset += n;
        }
    }
    return true;
}

}  // namespace

std::atomic<uint64_t> WavFileWriter::rf64Threshold_{kPlainWavMaxData};

std::shared_ptr<WavFileWriter> WavFileWriter::create(const std::string& path, const Format& format,
                                                     int bits, bool dither) {
    // Checked before open(), whose O_TRUNC would otherwise empty an existing file for a call that
    // is refused anyway.
    if (bits != 16 && bits != 24) {
        setError(BASS_ERROR_ILLPARAM);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(BASS_ERROR_CREATE);
        return nullptr;
    }
    setError(BASS_OK);
    return std::shared_ptr<WavFileWriter>(new WavFileWriter(fd, format, bits, dither));
}

WavFileWriter::WavFileWriter(int fd, const Format& format, int bits, bool dither)
    : fd_(fd), format_(format), bits_(bits) {
    // Dither applies to the rounding from float to 16 bits; other combinations leave dither_ empty
    // and consume() takes its plain conversion path.
    if (dither && bits == 16 && format.sample == SampleType::Float) {
        dither_.emplace();
    }
    if (bits == 24) {
        wide_.resize(kBufferSamples);
        packed_.resize(kBufferSamples * 3);
    } else {
        buffer_.resize(kBufferSamples);
    }
}

WavFileWriter::~WavFileWriter() {
    complete();
}

bool WavFileWriter::consume(const void* data, size_t bytes, const Format& format) {
    if (finished_ || failed_) {
        return false;
    }
    const size_t in = static_cast<size_t>(format.bytesPerSample());
    size_t samples = bytes / in;
    const char* src = static_cast<const char*>(data);
    while (samples > 0) {
        // buffered_ is below kBufferSamples here, so n is at least 1. With an empty buffer, 200000
        // samples go in as 131072, a flush, then 68928.
        const size_t n = std::min(samples, kBufferSamples - buffered_);
        if (bits_ == 24) {
            toS24(src, n, format.sample, wide_.data() + buffered_);
        } else if (dither_ && format.sample == SampleType::Float) {
            const float* in = reinterpret_cast<const float*>(src);
            for (size_t i = 0; i < n; ++i) {
                buffer_[buffered_ + i] = dither_->toS16(in[i]);
            }
        } else {
            toS16(src, n, format.sample, buffer_.data() + buffered_);
        }
        buffered_ += n;
        src += n * in;
        samples -= n;
        // A full buffer must be emptied before the next pass, or n would be 0 and the loop would
        // not end.
        if (buffered_ == kBufferSamples && !flush()) {
            return false;
        }
    }
    return true;
}

// Also valid with nothing buffered: complete() relies on that to give a file without audio its
// header.
bool WavFileWriter::flush() {
    const size_t bytes = buffered_ * static_cast<size_t>(bits_ / 8);
    const void* data = buffer_.data();
    if (bits_ == 24) {
        // Little-endian, three bytes a sample.
        for (size_t i = 0; i < buffered_; ++i) {
            // Unsigned, so the shifts work on the two's complement bits: -2 is 0xFFFFFFFE and is
            // stored as FE FF FF.
            const auto v = static_cast<uint32_t>(wide_[i]);
            packed_[3 * i] = static_cast<uint8_t>(v);
            packed_[3 * i + 1] = static_cast<uint8_t>(v >> 8);
            packed_[3 * i + 2] = static_cast<uint8_t>(v >> 16);
        }
        data = packed_.data();
    }
    buffered_ = 0;
    if (!headerWritten_) {
        // The sizes are filled in on finish; a file cut short still opens as a WAV of size 0.
        const WavHeader header = makeWavHeader(format_.rate, format_.channels, 0, bits_);
        headerWritten_ = true;
        if (!writeAll(fd_, header.bytes, sizeof header.bytes)) {
            failed_ = true;
            return false;
        }
    }
    if (!writeAll(fd_, data, bytes)) {
        failed_ = true;
        return false;
    }
    dataBytes_ += bytes;
    return true;
}

bool WavFileWriter::becomeRf64() {
    // Moves the audio up by the header's growth, last block first, then writes the RF64 header.
    constexpr off_t kPlain = sizeof(WavHeader::bytes);
    constexpr off_t kRf64 = sizeof(Rf64Header::bytes);
    std::vector<char> block(1 << 20);
    off_t left = static_cast<off_t>(dataBytes_);
    // Going from the end down keeps a block's new place from covering audio not yet read. For 2.5
    // MiB the blocks start at 1.5 MiB, 0.5 MiB and 0, the last one half size.
    while (left > 0) {
        const off_t n = std::min<off_t>(left, static_cast<off_t>(block.size()));
        left -= n;
        ssize_t got = 0;
        while (got < n) {
            const ssize_t r =
                ::pread(fd_, block.data() + got, static_cast<size_t>(n - got), kPlain + left + got);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            // A return of 0 means the file ends before dataBytes_ says it should, so the move is
            // given up.
            if (r <= 0) {
                return false;
            }
            got += r;
        }
        if (!writeAll(fd_, block.data(), static_cast<size_t>(n), kRf64 + left)) {
            return false;
        }
    }
    // Written after the move, because the longer header covers the bytes where the audio used to
    // begin.
    const Rf64Header header = makeRf64Header(format_.rate, format_.channels, dataBytes_, bits_);
    return writeAll(fd_, header.bytes, sizeof header.bytes, 0);
}

bool WavFileWriter::finish() {
    const bool ok = complete();
    setError(ok ? BASS_OK : BASS_ERROR_WRITE);
    return ok;
}

bool WavFileWriter::complete() {
    if (finished_) {
        return result_;
    }
    finished_ = true;
    bool ok = !failed_ && flush();
    // Data of exactly the threshold size still gets the plain header.
    if (ok && dataBytes_ > rf64Threshold()) {
        ok = becomeRf64();
    } else if (ok) {
        const WavHeader header = makeWavHeader(format_.rate, format_.channels, dataBytes_, bits_);
        ok = writeAll(fd_, header.bytes, sizeof header.bytes, 0);
    }
    // close() reports late write errors (e.g. on network file systems).
    if (::close(fd_) != 0) {
        ok = false;
    }
    fd_ = -1;
    result_ = ok;
    return ok;
}

}  // namespace quillon::audio
