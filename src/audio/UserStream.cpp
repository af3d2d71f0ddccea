// A decoding channel whose samples come from the caller's function (BASS_StreamCreate): what
// lets the program work on a chain's samples before an encoder attached to this channel takes
// them. Read on the thread that pulls it, like every decoding channel.
#include <algorithm>
#include <memory>

#include "Channel.h"

namespace quillon::audio {

namespace {

class UserStream : public Channel {
public:
    UserStream(Format format, DWORD flags, STREAMPROC* proc, void* user)
        : Channel(format, flags), proc_(proc), user_(user) {}

    int64_t read(void* buffer, int64_t bytes) override {
        const int64_t frameBytes = format().bytesPerFrame();
        bytes -= bytes % frameBytes;
        if (ended_ || bytes <= 0) {
            return 0;
        }
        const DWORD got = proc_(handle, buffer, static_cast<DWORD>(bytes), user_);
        ended_ = (got & BASS_STREAMPROC_END) != 0;
        int64_t count = got & ~BASS_STREAMPROC_END;
        count = std::min(count - count % frameBytes, bytes);
        position_ += static_cast<QWORD>(count);
        return count;
    }
    QWORD length() const override { return static_cast<QWORD>(-1); }
    QWORD position() const override { return position_; }
    bool seek(QWORD) override { return false; }
    bool ended() const override { return ended_; }

    DWORD handle = 0;

private:
    STREAMPROC* proc_;
    void* user_;
    bool ended_ = false;
    QWORD position_ = 0;
};

}  // namespace

}  // namespace quillon::audio

using namespace quillon::audio;

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* user) {
    if (proc == nullptr || (flags & BASS_STREAM_DECODE) == 0) {
        setError(BASS_ERROR_ILLPARAM);
        return 0;
    }
    if (freq < 1000 || freq > 384000 || chans < 1 || chans > 8) {
        setError(BASS_ERROR_FORMAT);
        return 0;
    }
    Format f;
    f.rate = static_cast<int>(freq);
    f.channels = static_cast<int>(chans);
    f.sample = (flags & BASS_SAMPLE_FLOAT) ? SampleType::Float : SampleType::S16;
    auto stream = std::make_shared<UserStream>(f, flags, proc, user);
    stream->handle = Registry::add(stream);
    setError(BASS_OK);
    return stream->handle;
}
