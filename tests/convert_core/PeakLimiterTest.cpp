// The gain and the true-peak limiter on their own: output length exact, samples below the
// ceiling untouched, the ceiling held between samples as well.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "convert/core/PeakLimiter.h"

using quillon::convert::PeakLimiter;

namespace {

// Through the limiter in uneven blocks, as a job's pulls hand them over.
std::vector<float> limit(PeakLimiter& limiter, const std::vector<float>& in, int channels) {
    std::vector<float> out;
    const std::size_t frames = in.size() / channels;
    std::size_t at = 0;
    for (std::size_t block = 1; at < frames; block = block * 7 % 3001 + 1) {
        const std::size_t n = std::min(block, frames - at);
        limiter.process(in.data() + at * channels, n, out);
        at += n;
    }
    limiter.finish(out);
    return out;
}

std::vector<float> noise(std::size_t frames, int channels, float level, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    std::vector<float> v(frames * channels);
    for (float& s : v) {
        s = uniform(random);
    }
    return v;
}

// The largest magnitude of the signal oversampled 16 times by windowed-sinc interpolation over
// 64 neighbours: a finer estimate of the true peak than the limiter's own.
double truePeak(const std::vector<float>& v, int channels) {
    const long frames = static_cast<long>(v.size()) / channels;
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        for (long n = 0; n < frames; ++n) {
            peak = std::max(peak, static_cast<double>(std::abs(v[n * channels + c])));
            for (int phase = 1; phase < 16; ++phase) {
                double sum = 0.0;
                for (long k = std::max(0L, n - 31); k <= std::min(frames - 1, n + 32); ++k) {
                    const double x = (n - k) + phase / 16.0;
                    const double w = 0.5 + 0.5 * std::cos(M_PI * x / 33.0);
                    sum += v[k * channels + c] * std::sin(M_PI * x) / (M_PI * x) * w;
                }
                peak = std::max(peak, std::abs(sum));
            }
        }
    }
    return peak;
}

TEST(PeakLimiter, BelowTheCeilingEverySampleStaysAndTheLengthIsExact) {
    for (const int channels : {1, 2}) {
        const std::vector<float> in = noise(44100 + 17, channels, 0.25f, 7);
        PeakLimiter limiter(44100, channels, 0.0, -1.0);
        const std::vector<float> out = limit(limiter, in, channels);
        EXPECT_EQ(out, in);
        EXPECT_FALSE(limiter.limited());
    }
    // Shorter than the look-ahead: still every frame, unchanged.
    const std::vector<float> tiny = noise(5, 2, 0.1f, 3);
    PeakLimiter limiter(48000, 2, 0.0, -1.0);
    EXPECT_EQ(limit(limiter, tiny, 2), tiny);
}

TEST(PeakLimiter, HoldsTheTruePeakAtTheCeiling) {
    constexpr int kRate = 44100;
    // Loud noise, and a full-scale square wave whose edges overshoot between samples.
    std::vector<float> square(kRate / 4 * 2);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 2) % 100 < 50 ? 1.0f : -1.0f;
    }
    // Music-like: tones across the band with loud bursts.
    std::vector<float> tones(kRate / 4 * 2);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const double t = static_cast<double>(i / 2) / kRate;
        const double burst = (i / 2) % 4000 < 500 ? 1.0 : 0.3;
        tones[i] = static_cast<float>(
            burst * (0.4 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 3100 * t) +
                     0.3 * std::sin(2 * M_PI * (9000 + (i % 2) * 500) * t)));
    }
    const struct {
        const char* name;
        std::vector<float> in;
        double gainDb;
        double ceilingDbtp;
    } cases[] = {{"tones +6 dB", tones, 6.0, -1.0},
                 {"square", square, 0.0, -1.0},
                 {"square -3 dBTP", square, 0.0, -3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeakLimiter limiter(kRate, 2, c.gainDb, c.ceilingDbtp);
        const std::vector<float> out = limit(limiter, c.in, 2);
        ASSERT_EQ(out.size(), c.in.size());
        EXPECT_TRUE(limiter.limited());
        EXPECT_LE(20.0 * std::log10(truePeak(out, 2)), c.ceilingDbtp + 0.1);
    }
}

TEST(PeakLimiter, AGainAloneScalesEverySample) {
    const std::vector<float> in = noise(1000, 2, 0.1f, 5);
    PeakLimiter limiter(44100, 2, -6.0, std::nullopt);
    const std::vector<float> out = limit(limiter, in, 2);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_FLOAT_EQ(out[i], in[i] * static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    }
}

}  // namespace
