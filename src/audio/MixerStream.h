// A channel that resamples and remixes its source channels to one rate and channel count and
// sums them. Reads lock each source's mutex inside the mixer's.
#pragma once

#include <memory>
#include <vector>

#include "Channel.h"

struct SwrContext;

namespace quillon::audio {

class MixerStream : public Channel {
public:
    MixerStream(Format format, DWORD flags) : Channel(format, flags) {}
    ~MixerStream() override;

    // False (with the error code set) when the source cannot be mixed.
    bool add(std::shared_ptr<Channel> source, DWORD handle, DWORD flags);
    // The source's position in its own bytes: how far the mixer's output has got through it.
    bool sourcePosition(DWORD handle, QWORD& position);

    int64_t read(void* buffer, int64_t bytes) override;
    QWORD length() const override;
    QWORD position() const override;
    bool seek(QWORD bytePos) override;
    bool ended() const override;
    void release() override;

private:
    struct Source;
    bool fill(Source& source, int64_t frames);

    std::vector<std::unique_ptr<Source>> sources_;
    int64_t produced_ = 0;  // frames handed out
    std::vector<float> mix_;
    std::vector<float> scratch_;
    std::vector<uint8_t> raw_;
};

}  // namespace quillon::audio
