// A channel that changes the tempo and key of its source channel.
//
// Length and position are the source's, in this channel's byte unit. Reads lock the source's
// mutex inside this channel's (always in that order).
#pragma once

#include <memory>
#include <vector>

#include "Channel.h"
#include "TempoProcessor.h"

namespace quillon::audio {

class TempoStream : public Channel {
public:
    TempoStream(std::shared_ptr<Channel> source, DWORD sourceHandle, DWORD flags);

    int64_t read(void* buffer, int64_t bytes) override;
    QWORD length() const override;
    QWORD position() const override;
    bool seek(QWORD bytePos) override;
    bool ended() const override;
    void release() override;

    // Percent change, semitones and rate in Hz with the "leave it" values already resolved.
    void apply(const TempoSettings& settings);
    const TempoSettings& settings() const { return processor_.settings(); }
    int sourceRate() const { return format().rate; }

private:
    int64_t pull(float* buffer, int64_t frames);

    std::shared_ptr<Channel> source_;
    const DWORD sourceHandle_;
    TempoProcessor processor_;
    std::vector<uint8_t> raw_;
    std::vector<float> out_;
};

}  // namespace quillon::audio
