// One playing (or paused) channel on the output device: pulls the channel's audio, converts it
// to the device's stereo float at the device's rate and adds it, with volume and pan, into the
// device buffer. Used only by the device (Device.cpp), under the device's mutex.
#pragma once

#include <memory>
#include <vector>

#include "Channel.h"

struct SwrContext;

namespace quillon::audio {

class Voice {
public:
    Voice(DWORD handle, std::shared_ptr<Channel> channel, int deviceRate);
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Prepares the conversion; false when the channel's format cannot be converted.
    bool init();

    // Adds `frames` stereo frames of the channel into `out` (interleaved), reading the channel
    // under its mutex. Returns false once the channel has ended and all of its audio was mixed.
    bool mixInto(float* out, int frames);

    // Forgets converted audio not yet mixed (after a stop).
    void drop();

    // The channel's loop passes when they changed since the last call, else 0.
    uint64_t newLoopPasses();

    DWORD handle() const { return handle_; }
    Channel& channel() { return *channel_; }

    bool paused = false;

private:
    bool resetConversion();
    // Reads and converts until at least `frames` frames are pending or the channel has ended.
    void pull(int frames);
    size_t pendingFrames() const { return pending_.size() / 2 - pendingStart_; }

    DWORD handle_;
    std::shared_ptr<Channel> channel_;
    int deviceRate_;
    SwrContext* swr_ = nullptr;  // null when the channel already is stereo float at our rate
    std::vector<uint8_t> input_;
    std::vector<float> pending_;  // converted stereo frames, mixed from pendingStart_ on
    size_t pendingStart_ = 0;
    uint64_t seekSeen_ = 0;
    uint64_t passesSeen_ = 0;
    bool sourceEnded_ = false;
    bool gainsSet_ = false;
    float gainLeft_ = 1.0f;
    float gainRight_ = 1.0f;
};

}  // namespace quillon::audio
