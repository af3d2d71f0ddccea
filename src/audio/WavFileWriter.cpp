#include "WavFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "PcmOutput.h"

namespace quillon::audio {

namespace {

constexpr size_t kBufferSamples = 128 * 1024;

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

std::shared_ptr<WavFileWriter> WavFileWriter::create(const std::string& path,
                                                     const Format& format) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(BASS_ERROR_CREATE);
        return nullptr;
    }
    setError(BASS_OK);
    return std::shared_ptr<WavFileWriter>(new WavFileWriter(fd, format));
}

WavFileWriter::WavFileWriter(int fd, const Format& format)
    : fd_(fd), format_(format), buffer_(kBufferSamples) {}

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
        const size_t n = std::min(samples, buffer_.size() - buffered_);
        toS16(src, n, format.sample, buffer_.data() + buffered_);
        buffered_ += n;
        src += n * in;
        samples -= n;
        if (buffered_ == buffer_.size() && !flush()) {
            return false;
        }
    }
    return true;
}

bool WavFileWriter::flush() {
    const size_t bytes = buffered_ * sizeof(int16_t);
    buffered_ = 0;
    if (!headerWritten_) {
        // The sizes are filled in on finish; a file cut short still opens as a WAV of size 0.
        const WavHeader header = makeWavHeader(format_.rate, format_.channels, 0);
        headerWritten_ = true;
        if (!writeAll(fd_, header.bytes, sizeof header.bytes)) {
            failed_ = true;
            return false;
        }
    }
    if (!writeAll(fd_, buffer_.data(), bytes)) {
        failed_ = true;
        return false;
    }
    dataBytes_ += bytes;
    return true;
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
    if (ok) {
        const WavHeader header = makeWavHeader(format_.rate, format_.channels, dataBytes_);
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
