#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon::convert {

namespace {

// Look-ahead and release of the gain: short enough not to pump audibly, long enough that the
// gain glides down to a peak rather than jumps.
constexpr double kLookAheadSeconds = 0.005;
constexpr double kReleaseSeconds = 0.1;
// Frames a compaction of the input store waits for, so it costs little per frame.
constexpr std::int64_t kCompactFrames = 16384;
constexpr double kMarginDb = 0.05;
// Room for the rounding of the filter's float sums when deciding a pair cannot pass the ceiling.
constexpr double kRoundingMargin = 1e-3;

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

// Kaiser-windowed sinc interpolation filters for the points a quarter, a half and three
// quarters of the way to the next frame, each summing to one.
std::vector<float> PeakLimiter::oversamplingTaps() {
    constexpr int kTaps = 2 * kHalfTaps;
    constexpr double kBeta = 7.0;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> taps;
    for (int phase = 1; phase < kPhases; ++phase) {
        const double fraction = static_cast<double>(phase) / kPhases;
        std::vector<double> h(kTaps);
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) {
            const double arg = fraction - (t - kHalfTaps + 1);
            const double sinc = std::sin(kPi * arg) / (kPi * arg);
            const double ratio = arg / kHalfTaps;
            const double window =
                std::abs(ratio) >= 1.0
                    ? 0.0
                    : besselI0(kBeta * std::sqrt(1.0 - ratio * ratio)) / besselI0(kBeta);
            h[t] = sinc * window;
            sum += h[t];
        }
        for (double v : h) {
            taps.push_back(static_cast<float>(v / sum));
        }
    }
    return taps;
}

PeakLimiter::PeakLimiter(int rate, int channels, double gainDb, std::optional<double> ceilingDbtp)
    : channels_(channels),
      gain_(static_cast<float>(std::pow(10.0, gainDb / 20.0))),
      limiting_(ceilingDbtp.has_value()) {
    if (gainDb == 0.0) {
        gain_ = 1.0f;
    }
    if (!limiting_) {
        return;
    }
    // A hair under the ceiling: the estimate of the peaks between samples falls a little
    // short of a finer one on edges as steep as a square wave's.
    ceiling_ = static_cast<float>(std::pow(10.0, (*ceilingDbtp - kMarginDb) / 20.0));
    lookAhead_ = std::max(kHalfTaps, static_cast<int>(std::lround(rate * kLookAheadSeconds)));
    release_ = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * rate)));
    taps_ = oversamplingTaps();
    constexpr int kTaps = 2 * kHalfTaps;
    double loudestPhase = 0.0;
    stereoTaps_.assign(static_cast<std::size_t>(kTaps * 8), 0.0f);
    for (int phase = 0; phase < kPhases - 1; ++phase) {
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) {
            const float h = taps_[static_cast<std::size_t>(phase * kTaps + t)];
            sum += std::abs(h);
            stereoTaps_[static_cast<std::size_t>(t * 8 + phase * 2)] = h;
            stereoTaps_[static_cast<std::size_t>(t * 8 + phase * 2 + 1)] = h;
        }
        loudestPhase = std::max(loudestPhase, sum);
    }
    hotLevel_ = static_cast<float>(ceiling_ / (loudestPhase * (1.0 + kRoundingMargin)));
    reductions_.assign(static_cast<std::size_t>(lookAhead_), 0.0);
    // The filter looks back before the first frame: silence there.
    xBase_ = -kHalfTaps;
    x_.assign(static_cast<std::size_t>(kHalfTaps * channels_), 0.0f);
}

float PeakLimiter::sample(std::int64_t frame, int channel) const {
    return x_[static_cast<std::size_t>((frame - xBase_) * channels_ + channel)];
}

float PeakLimiter::interpolatedPeak(std::int64_t pair) const {
    constexpr int kTaps = 2 * kHalfTaps;
    float peak = 0.0f;
    const float* first = &x_[static_cast<std::size_t>((pair - kHalfTaps + 1 - xBase_) * channels_)];
    if (channels_ == 2) {
        // Both channels and all three phases at once, each sum still taken tap by tap in the
        // same order as below, so the figures are the same to the bit.
        using Lanes = float __attribute__((vector_size(16)));
        Lanes low = {};
        Lanes high = {};
        for (int t = 0; t < kTaps; ++t) {
            const Lanes frame = {first[2 * t], first[2 * t + 1], first[2 * t], first[2 * t + 1]};
            Lanes h;
            Lanes g;
            std::memcpy(&h, &stereoTaps_[static_cast<std::size_t>(t * 8)], sizeof h);
            std::memcpy(&g, &stereoTaps_[static_cast<std::size_t>(t * 8 + 4)], sizeof g);
            low += h * frame;
            high += g * frame;
        }
        for (int lane = 0; lane < 4; ++lane) {
            peak = std::max(peak, std::abs(low[lane]));
        }
        return std::max({peak, std::abs(high[0]), std::abs(high[1])});
    }
    for (int phase = 0; phase < kPhases - 1; ++phase) {
        const float* h = &taps_[static_cast<std::size_t>(phase * kTaps)];
        for (int c = 0; c < channels_; ++c) {
            float v = 0.0f;
            for (int t = 0; t < kTaps; ++t) {
                v += h[t] * first[t * channels_ + c];
            }
            peak = std::max(peak, std::abs(v));
        }
    }
    return peak;
}

void PeakLimiter::hand(std::int64_t frame, float gain, std::vector<float>& out) {
    if (frame >= inFrames_) {
        return;  // one of the zero frames that push the last real ones out
    }
    for (int c = 0; c < channels_; ++c) {
        out.push_back(sample(frame, c) * gain);
    }
    emitted_ = frame + 1;
}

void PeakLimiter::push(const float* frame) {
    const std::int64_t k = pushed_++;
    if (frame != nullptr) {
        float loudest = 0.0f;
        for (int c = 0; c < channels_; ++c) {
            const float v = frame[c] * gain_;
            x_.push_back(v);
            loudest = std::max(loudest, std::abs(v));
        }
        if (loudest > hotLevel_) {
            lastHot_ = k;
        }
    } else {
        x_.insert(x_.end(), static_cast<std::size_t>(channels_), 0.0f);
    }
    // The peak between frames p and p + 1 needs the frames up to p + kHalfTaps.
    const std::int64_t p = k - kHalfTaps;
    if (p < -1) {
        return;
    }
    // A pair with no loud sample among the frames its filter sees stays below the ceiling
    // whatever it comes to; below it, its exact figure changes nothing.
    const float pairPeak = lastHot_ > k - 2 * kHalfTaps ? interpolatedPeak(p) : 0.0f;
    const float before = lastPair_;
    lastPair_ = pairPeak;
    if (p < 0) {
        return;
    }
    // Frame p's true peak: its own samples and the points on either side of it.
    float peak = std::max(before, pairPeak);
    for (int c = 0; c < channels_; ++c) {
        peak = std::max(peak, std::abs(sample(p, c)));
    }
    const float needed = peak > ceiling_ ? ceiling_ / peak : 1.0f;
    while (!minWindow_.empty() && minWindow_.back().second >= needed) {
        minWindow_.pop_back();
    }
    minWindow_.emplace_back(p, needed);
    // Windows that start before the first frame hold its first frames only: the gain at the
    // start glides down from before it, too.
    const std::int64_t n = p - lookAhead_ + 1;
    while (minWindow_.front().first < n) {
        minWindow_.pop_front();
    }
    // The gain at n is the mean of the window minima of the lookAhead_ frames up to n: each of
    // those windows holds every frame from n on that the look-ahead sees, so the mean is at most
    // what any of them needs, and it glides from one level to the next.
    const double reduction = 1.0 - minWindow_.front().second;
    double& slot = reductions_[static_cast<std::size_t>((n + lookAhead_) % lookAhead_)];
    reductionsNonZero_ += (reduction != 0.0) - (slot != 0.0);
    reductionSum_ += reduction - slot;
    slot = reduction;
    if (n < 0) {
        return;
    }
    float gain = 1.0f;
    if (reductionsNonZero_ == 0) {
        reductionSum_ = 0.0;
    } else {
        gain = static_cast<float>(1.0 - reductionSum_ / lookAhead_);
    }
    // Back up slowly after a peak; the gain never rises above what the look-ahead allows.
    const float released = heldGain_ + (1.0f - heldGain_) * release_;
    gain = std::min(gain, released >= 0.999999f ? 1.0f : released);
    heldGain_ = gain;
    limited_ = limited_ || gain < 1.0f;
    hand(n, gain, out_);
}

std::size_t PeakLimiter::passQuiet(const float* in, std::size_t frames) {
    const std::int64_t first = pushed_;
    // At rest: no frame in the look-ahead lowers the gain, none released from a lower one, and
    // the pairs the next frames' filters see hold no loud sample. Then each quiet frame only
    // moves every window on by one and hands out a frame unchanged.
    const bool resting = minWindow_.size() == 1 && minWindow_.back().second == 1.0f &&
                         reductionsNonZero_ == 0 && heldGain_ == 1.0f && lastPair_ <= ceiling_;
    if (!resting || first < kHalfTaps + lookAhead_ - 1 || lastHot_ > first - 2 * kHalfTaps) {
        return 0;
    }
    const auto frameSize = static_cast<std::size_t>(channels_);
    const std::size_t at = x_.size();
    x_.resize(at + frames * frameSize);
    float* x = &x_[at];
    std::size_t quiet = 0;
    for (; quiet < frames; ++quiet) {
        float loudest = 0.0f;
        for (std::size_t c = 0; c < frameSize; ++c) {
            const float v = in[quiet * frameSize + c] * gain_;
            x[quiet * frameSize + c] = v;
            loudest = std::max(loudest, std::abs(v));
        }
        if (loudest > hotLevel_) {
            break;
        }
    }
    x_.resize(at + quiet * frameSize);
    if (quiet == 0) {
        return 0;
    }
    const auto count = static_cast<std::int64_t>(quiet);
    pushed_ += count;
    inFrames_ += count;
    const std::int64_t handed = first - kHalfTaps - lookAhead_ + 1;
    out_.insert(out_.end(), x_.begin() + (handed - xBase_) * channels_,
                x_.begin() + (handed + count - xBase_) * channels_);
    emitted_ = handed + count;
    lastPair_ = 0.0f;
    minWindow_.back().first = pushed_ - 1 - kHalfTaps;
    reductionSum_ = 0.0;
    return quiet;
}

void PeakLimiter::process(const float* in, std::size_t frames, std::vector<float>& out) {
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    if (!limiting_) {
        out.reserve(out.size() + samples);
        for (std::size_t i = 0; i < samples; ++i) {
            out.push_back(in[i] * gain_);
        }
        return;
    }
    out_.swap(out);
    const auto frameSize = static_cast<std::size_t>(channels_);
    for (std::size_t f = 0; f < frames;) {
        f += passQuiet(in + f * frameSize, frames - f);
        if (f < frames) {
            ++inFrames_;
            push(in + f * frameSize);
            ++f;
        }
    }
    out_.swap(out);
    // Frames no filter or output needs any more go.
    const std::int64_t keepFrom = std::min(emitted_, pushed_ - 2 * kHalfTaps) - 1;
    if (keepFrom - xBase_ >= kCompactFrames) {
        x_.erase(x_.begin(), x_.begin() + (keepFrom - xBase_) * channels_);
        xBase_ = keepFrom;
    }
}

void PeakLimiter::finish(std::vector<float>& out) {
    if (!limiting_) {
        return;
    }
    out_.swap(out);
    while (emitted_ < inFrames_) {
        push(nullptr);
    }
    out_.swap(out);
}

}  // namespace quillon::convert
