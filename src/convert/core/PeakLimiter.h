// A gain and a look-ahead true-peak limiter, in float, for the samples on their way to the
// encoder. The limiter estimates the peaks between samples by 4x oversampling and lowers the
// gain smoothly ahead of any that would pass its ceiling; where nothing does, every sample comes
// out exactly as it went in (times the gain, which at 0 dB is exactly one). The look-ahead
// delays the samples; `finish` hands out the last of them, so the output has exactly as many
// frames as the input. One object belongs to one job's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::convert {

class PeakLimiter {
public:
    // `gainDb` is applied first; with a `ceilingDbtp` the limiter holds the true peak at it.
    PeakLimiter(int rate, int channels, double gainDb, std::optional<double> ceilingDbtp);

    // Takes `frames` interleaved frames and appends the frames that are ready to `out`.
    void process(const float* in, std::size_t frames, std::vector<float>& out);
    // The input has ended: appends the frames still held.
    void finish(std::vector<float>& out);

    // Frames held back by the look-ahead.
    int latency() const { return limiting_ ? lookAhead_ - 1 + kHalfTaps : 0; }
    // Whether the limiter lowered the gain anywhere so far.
    bool limited() const { return limited_; }

    static constexpr int kHalfTaps = 16;  // of each phase of the oversampling filter
    static constexpr int kPhases = 4;
    // The filters for the points between two frames, (kPhases - 1) phases of 2 * kHalfTaps taps,
    // each phase applied to the frames from kHalfTaps - 1 before the pair's first on.
    static std::vector<float> oversamplingTaps();

private:
    void push(const float* frame);  // one gained input frame, or null for a zero frame at the end
    // While the gain rests at one, takes the frames up to the first loud one at once, as push()
    // would one by one; returns how many it took.
    std::size_t passQuiet(const float* in, std::size_t frames);
    float interpolatedPeak(std::int64_t pair) const;  // between frames pair and pair + 1
    float sample(std::int64_t frame, int channel) const;
    void hand(std::int64_t frame, float gain, std::vector<float>& out);

    int channels_;
    float gain_;
    bool limiting_;
    float ceiling_ = 1.0f;
    int lookAhead_ = 1;
    float release_ = 0.0f;
    std::vector<float> taps_;  // (kPhases - 1) phases of 2 * kHalfTaps taps
    // The same taps a frame at a time, each twice for the two channels of a stereo frame:
    // h0 h0 h1 h1 h2 h2 0 0 for each tap.
    std::vector<float> stereoTaps_;
    // A sample no louder than this cannot take a point between frames past the ceiling, even
    // with every other sample near it as loud.
    float hotLevel_ = 0.0f;
    std::int64_t lastHot_ = -(std::int64_t{1} << 62);  // the last frame with a louder sample

    std::vector<float> x_;       // gained input from frame xBase_ on
    std::int64_t xBase_ = 0;     // absolute frame of x_[0]
    std::int64_t inFrames_ = 0;  // real input frames taken
    std::int64_t pushed_ = 0;    // frames pushed, zero frames at the end included
    std::int64_t emitted_ = 0;
    float lastPair_ = 0.0f;
    std::deque<std::pair<std::int64_t, float>> minWindow_;  // rising candidates for the minimum
    std::vector<double> reductions_;  // the last lookAhead_ (1 - minimum), a ring
    double reductionSum_ = 0.0;
    int reductionsNonZero_ = 0;
    float heldGain_ = 1.0f;
    std::vector<float> out_;  // where push() emits, swapped with the caller's
    bool limited_ = false;
};

}  // namespace quillon::convert
