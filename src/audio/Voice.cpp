/*
 * Turns a channel's audio into stereo float at the device rate and adds it to a mix buffer. Data
 * goes from the channel's read through the resampler, or straight through when the format already
 * matches, into a queue of pending frames that mixing takes from. init() has to succeed before the
 * first mix, as it chooses between those two paths. A changed seek count empties the queue and the
 * resampler before anything more is read.
 */
#include "Voice.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quillon::audio {

namespace {

// Upper bound of one read from the channel, so that a huge device buffer cannot make one
// read allocate without limit; pull() simply loops.
constexpr int64_t kMaxReadFrames = 16384;

}  // namespace

Voice::Voice(DWORD handle, std::shared_ptr<Channel> channel, int deviceRate)
    : handle_(handle), channel_(std::move(channel)), deviceRate_(deviceRate) {}

Voice::~Voice() {
    swr_free(&swr_);
}

// Takes the channel's current seek and pass counts as the baseline, so that only later seeks and
// passes count as new.
bool Voice::init() {
    std::lock_guard lock(channel_->mutex());
    seekSeen_ = channel_->seekCount;
    passesSeen_ = channel_->loopPasses.load(std::memory_order_relaxed);
    return resetConversion();
}

// Starts from a freed context, so it serves both first setup and discarding the samples a
// resampler still holds. On failure swr_ is null again.
bool Voice::resetConversion() {
    swr_free(&swr_);
    const Format& f = channel_->format();
    if (f.rate <= 0 || f.channels <= 0) {
        return false;
    }
    if (f.rate == deviceRate_ && f.channels == 2 && f.sample == SampleType::Float) {
        return true;  // plays as it is, sample for sample
    }
    AVChannelLayout in;
    AVChannelLayout out;
    av_channel_layout_default(&in, f.channels);
    av_channel_layout_default(&out, 2);
    const AVSampleFormat inFormat =
        f.sample == SampleType::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    bool ok = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, deviceRate_, &in, inFormat,
                                  f.rate, 0, nullptr) >= 0;
    if (ok && f.channels == 1) {
        // Mono plays at full level on both sides, as it would on a mono speaker.
        const double matrix[2] = {1.0, 1.0};
        // The matrix has to be set before swr_init, which otherwise builds its own from the two
        // layouts.
        ok = swr_set_matrix(swr_, matrix, 1) >= 0;
    } else if (ok) {
        // A downmix of many channels must not clip where the source did not.
        av_opt_set_double(swr_, "rematrix_maxval", 1.0, 0);
    }
    av_channel_layout_uninit(&in);
    ok = ok && swr_init(swr_) >= 0;
    if (!ok) {
        swr_free(&swr_);
    }
    return ok;
}

// Returns the channel's running total, not the difference: going from 3 to 5 passes between calls
// gives 5, and the next call gives 0.
uint64_t Voice::newLoopPasses() {
    const uint64_t passes = channel_->loopPasses.load(std::memory_order_relaxed);
    if (passes == passesSeen_) {
        return 0;
    }
    passesSeen_ = passes;
    return passes;
}

void Voice::drop() {
    pending_.clear();
    pendingStart_ = 0;
    // Without a resampler the queue is the only state, so clearing it is enough.
    if (swr_ != nullptr) {
        resetConversion();
    }
}

void Voice::pull(int frames) {
    // pendingStart_ counts frames while pending_ holds two floats for each, hence the factor 2.
    if (pendingStart_ > 0) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<ptrdiff_t>(pendingStart_ * 2));
        pendingStart_ = 0;
    }
    const Format& f = channel_->format();
    const int64_t frameBytes = f.bytesPerFrame();
    while (pendingFrames() < static_cast<size_t>(frames) && !sourceEnded_) {
        const int64_t missing = frames - static_cast<int64_t>(pendingFrames());
        // Rounded up so that the request covers the shortfall: 100 missing frames at 48000 Hz from
        // a 44100 Hz channel need 91.875, so 92 are read.
        int64_t want =
            swr_ != nullptr ? (missing * f.rate + deviceRate_ - 1) / deviceRate_ : missing;
        want = std::clamp<int64_t>(want, 1, kMaxReadFrames);
        input_.resize(static_cast<size_t>(want * frameBytes));
        const int64_t got = channel_->read(input_.data(), want * frameBytes) / frameBytes;
        const bool ended = got <= 0;
        if (ended) {
            // A channel that delivers nothing has ended; the resampler still holds a tail.
            sourceEnded_ = true;
            if (swr_ == nullptr) {
                break;
            }
        } else if (swr_ == nullptr) {
            const auto* samples = reinterpret_cast<const float*>(input_.data());
            pending_.insert(pending_.end(), samples, samples + got * 2);
            continue;
        }
        // With no input left, this asks how much the tail held in the resampler can still yield.
        const int capacity = swr_get_out_samples(swr_, ended ? 0 : static_cast<int>(got));
        if (capacity <= 0) {
            continue;
        }
        const size_t old = pending_.size();
        pending_.resize(old + static_cast<size_t>(capacity) * 2);
        // Taken after the resize, which may move the buffer. The queue is then cut back to what
        // was really made, and a failed conversion adds nothing.
        auto* outPtr = reinterpret_cast<uint8_t*>(pending_.data() + old);
        const uint8_t* inPtr = input_.data();
        const int made = swr_convert(swr_, &outPtr, capacity, ended ? nullptr : &inPtr,
                                     ended ? 0 : static_cast<int>(got));
        pending_.resize(old + static_cast<size_t>(std::max(made, 0)) * 2);
    }
}

bool Voice::mixInto(float* out, int frames) {
    {
        std::lock_guard lock(channel_->mutex());
        if (channel_->seekCount != seekSeen_) {
            // Whatever was converted before the seek must not be heard after it.
            seekSeen_ = channel_->seekCount;
            sourceEnded_ = false;
            drop();
        }
        pull(frames);
    }

    const float volume = channel_->volume.load(std::memory_order_relaxed);
    const float pan = channel_->pan.load(std::memory_order_relaxed);
    // Pan only lowers the opposite side: volume 0.8 and pan 0.5 give 0.4 left and 0.8 right.
    const float targetLeft = volume * std::min(1.0f, 1.0f - pan);
    const float targetRight = volume * std::min(1.0f, 1.0f + pan);
    // The first mix starts at the target gains instead of gliding from the initial 1.0.
    if (!gainsSet_) {
        gainLeft_ = targetLeft;
        gainRight_ = targetRight;
        gainsSet_ = true;
    }

    // Fewer than the frames asked for are pending only when the channel has ended; the rest of the
    // buffer then keeps what it held.
    const size_t count = std::min(pendingFrames(), static_cast<size_t>(frames));
    const float* in = pending_.data() + pendingStart_ * 2;
    if (gainLeft_ == targetLeft && gainRight_ == targetRight) {
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] += in[2 * i] * targetLeft;
            out[2 * i + 1] += in[2 * i + 1] * targetRight;
        }
    } else {
        // A changed volume glides over one device buffer instead of jumping, which would click.
        const float stepLeft = (targetLeft - gainLeft_) / static_cast<float>(frames);
        const float stepRight = (targetRight - gainRight_) / static_cast<float>(frames);
        for (size_t i = 0; i < count; ++i) {
            // Counting from 1 brings the last frame of a full buffer to the target gain.
            const float k = static_cast<float>(i + 1);
            out[2 * i] += in[2 * i] * (gainLeft_ + stepLeft * k);
            out[2 * i + 1] += in[2 * i + 1] * (gainRight_ + stepRight * k);
        }
        gainLeft_ = targetLeft;
        gainRight_ = targetRight;
    }
    pendingStart_ += count;
    // With 700 frames left after the end and 480 per call, the first call returns true and the
    // second mixes 220 and returns false.
    return !(sourceEnded_ && pendingFrames() == 0);
}

}  // namespace quillon::audio
