// Encoders attached to a stream with BASS_Encode_Start.
//
// An AttachedEncoder is what the registry and the channel hold: it forwards to the output
// (WAV file or encoder program) and knows its channel, so that stopping by either handle and
// freeing either handle all end in the same place: detach, then finish the output.
#pragma once

#include <memory>

#include "Channel.h"

namespace quillon::audio {

class AttachedEncoder : public EncoderSink {
public:
    AttachedEncoder(std::shared_ptr<EncoderSink> output, std::weak_ptr<Channel> channel)
        : output_(std::move(output)), channel_(std::move(channel)) {}

    bool consume(const void* data, size_t bytes, const Format& format) override {
        return output_->consume(data, bytes, format);
    }
    bool finish() override { return output_->finish(); }
    void abort() override { output_->abort(); }
    // Freeing the encoder's handle stops it.
    void release() override;

    std::shared_ptr<Channel> channel() const { return channel_.lock(); }

private:
    std::shared_ptr<EncoderSink> output_;
    std::weak_ptr<Channel> channel_;
};

// Attaches `output` to the channel under a new encoder handle and returns it; 0 with
// BASS_ERROR_ALREADY (the output finished) when another thread attached one first.
HENCODE attachEncoder(const std::shared_ptr<Channel>& channel, std::shared_ptr<EncoderSink> output);

}  // namespace quillon::audio
