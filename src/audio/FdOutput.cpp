#include "FdOutput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillon::audio {

namespace {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeTo(void* opaque, const uint8_t* data, int size) {
#else
int writeTo(void* opaque, uint8_t* data, int size) {
#endif
    auto* out = static_cast<FdOutput*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(out->fd, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            out->failed = true;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekIn(void* opaque, int64_t offset, int whence) {
    const auto* out = static_cast<FdOutput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(out->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t r = lseek(out->fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

}  // namespace

AVIOContext* FdOutput::open(int bufferBytes) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bufferBytes)));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, bufferBytes, 1, this, nullptr, &writeTo, &seekIn)
               : nullptr;
    if (io == nullptr) {
        av_free(buffer);
    }
    return io;
}

}  // namespace quillon::audio
