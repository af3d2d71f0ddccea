// The gain and the true-peak limiter on their own: output length exact, samples below the
// ceiling untouched, the ceiling held between samples as well.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// The limiter written as plainly as it can be: the whole signal at once, every pair of frames
// oversampled, each window's minimum searched afresh. The limiter itself skips the pairs that
// cannot reach the ceiling and works in blocks; its output must match this to the bit.
std::vector<float> plainLimit(const std::vector<float>& in, int channels, int rate, double gainDb,
                              double ceilingDbtp) {
    constexpr int kHalf = PeakLimiter::kHalfTaps;
    constexpr int kTaps = 2 * kHalf;
    const float gain = gainDb == 0.0 ? 1.0f : static_cast<float>(std::pow(10.0, gainDb / 20.0));
    const float ceiling = static_cast<float>(std::pow(10.0, (ceilingDbtp - 0.05) / 20.0));
    const int lookAhead = std::max(kHalf, static_cast<int>(std::lround(rate * 0.005)));
    const float release = static_cast<float>(1.0 - std::exp(-1.0 / (0.1 * rate)));
    const std::vector<float> taps = PeakLimiter::oversamplingTaps();
    const long frames = static_cast<long>(in.size()) / channels;
    // Frame f at x[(f + kHalf) * channels]; silence before and after the signal.
    std::vector<float> x((frames + lookAhead + 2 * kTaps) * channels, 0.0f);
    for (std::size_t i = 0; i < in.size(); ++i) {
        x[kHalf * channels + i] = in[i] * gain;
    }
    const auto at = [&](long f, int c) { return x[(f + kHalf) * channels + c]; };
    const auto pairPeak = [&](long p) {
        float peak = 0.0f;
        for (int phase = 0; phase < PeakLimiter::kPhases - 1; ++phase) {
            for (int c = 0; c < channels; ++c) {
                float v = 0.0f;
                for (int t = 0; t < kTaps; ++t) {
                    v += taps[phase * kTaps + t] * at(p - kHalf + 1 + t, c);
                }
                peak = std::max(peak, std::abs(v));
            }
        }
        return peak;
    };
    // What each frame needs of the gain: its samples and the points on either side of it.
    const long last = frames + lookAhead - 1;
    std::vector<float> needed(last);
    for (long p = 0; p < last; ++p) {
        float peak = std::max(pairPeak(p - 1), pairPeak(p));
        for (int c = 0; c < channels; ++c) {
            peak = std::max(peak, std::abs(at(p, c)));
        }
        needed[p] = peak > ceiling ? ceiling / peak : 1.0f;
    }
    std::vector<double> reductions(lookAhead, 0.0);
    double sum = 0.0;
    int nonZero = 0;
    float held = 1.0f;
    std::vector<float> out;
    for (long p = 0; p < last; ++p) {
        const long n = p - lookAhead + 1;
        float least = 1.0f;
        for (long f = std::max(0L, n); f <= p; ++f) {
            least = std::min(least, needed[f]);
        }
        const double reduction = 1.0 - least;
        double& slot = reductions[(n + lookAhead) % lookAhead];
        nonZero += (reduction != 0.0) - (slot != 0.0);
        sum += reduction - slot;
        slot = reduction;
        if (n < 0) {
            continue;
        }
        float g = 1.0f;
        if (nonZero == 0) {
            sum = 0.0;
        } else {
            g = static_cast<float>(1.0 - sum / lookAhead);
        }
        const float released = held + (1.0f - held) * release;
        g = std::min(g, released >= 0.999999f ? 1.0f : released);
        held = g;
        for (int c = 0; c < channels; ++c) {
            out.push_back(at(n, c) * g);
        }
    }
    return out;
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

TEST(PeakLimiter, SkippingTheQuietPairsChangesNoBit) {
    constexpr int kRate = 44100;
    const auto tone = [](std::size_t frames, int channels, double hz, float level) {
        std::vector<float> v(frames * channels);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i / channels) / kRate;
            v[i] = level * static_cast<float>(std::sin(2 * M_PI * (hz + (i % channels) * 37) * t));
        }
        return v;
    };
    // Quiet noise, then a burst loud enough to be limited, quiet again until the gain is back
    // at one, a short click, and quiet to the end.
    std::vector<float> burst = noise(kRate, 2, 0.1f, 11);
    const std::vector<float> loud = tone(kRate / 10, 2, 5000, 1.4f);
    burst.insert(burst.begin() + kRate / 4 * 2, loud.begin(), loud.end());
    burst[kRate * 2 / 10 * 9] = 0.97f;
    // A square wave with its samples at the ceiling: only the points between them pass it.
    const float atCeiling = static_cast<float>(std::pow(10.0, -1.0 / 20.0));
    std::vector<float> square(kRate / 4 * 2);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 2) % 40 < 20 ? atCeiling : -atCeiling;
    }
    // Clicks in quiet noise whose one loud sample stays under the ceiling while the point
    // between it and the next, quieter one passes it.
    std::vector<float> clicks = noise(kRate / 2, 2, 0.05f, 19);
    for (std::size_t at = 1000; at + 4 < clicks.size() / 2; at += 5000) {
        for (const float v : {-0.35f, 0.87f, 0.35f, -0.35f}) {
            clicks[at * 2] = clicks[at * 2 + 1] = v;
            ++at;
        }
    }
    // The worst case for the skipping: quiet samples with the signs of the half-way filter's
    // taps, so that every one adds to the point between two of them, and one loud sample three
    // frames before that point, which brings it over the ceiling, higher than anything before.
    std::vector<float> aligned = noise(kRate / 2, 2, 0.02f, 23);
    const std::vector<float> taps = PeakLimiter::oversamplingTaps();
    constexpr int kTaps = 2 * PeakLimiter::kHalfTaps;
    for (std::size_t pair = 1000; pair + kTaps < aligned.size() / 2; pair += 3000) {
        for (int t = 0; t < kTaps; ++t) {
            const float h = taps[kTaps + t];
            const float level = t == PeakLimiter::kHalfTaps - 4 ? 0.8f : 0.36f;
            const std::size_t frame = pair - PeakLimiter::kHalfTaps + 1 + t;
            aligned[frame * 2] = aligned[frame * 2 + 1] = h < 0 ? -level : level;
        }
    }
    const struct {
        const char* name;
        std::vector<float> in;
        int channels;
        double gainDb;
        double ceilingDbtp;
    } cases[] = {
        {"quiet", noise(kRate / 2, 2, 0.25f, 7), 2, 0.0, -1.0},
        {"loud burst after quiet", burst, 2, 0.0, -1.0},
        {"loud burst after quiet, mono", burst, 1, 0.0, -1.0},
        {"square at the ceiling", square, 2, 0.0, -1.0},
        {"clicks", clicks, 2, 0.0, -1.0},
        {"the filter's worst case", aligned, 2, 0.0, -1.0},
        // Samples under the ceiling, and points between them just over it or just under.
        {"tone near half the rate", tone(kRate / 4, 2, 19000, 0.86f), 2, 0.0, -1.0},
        {"noise", noise(kRate / 2, 2, 1.0f, 9), 2, 0.0, -1.0},
        {"noise raised, mono", noise(kRate / 2, 1, 0.4f, 13), 1, 6.0, -2.0},
        {"noise near the ceiling, 48 kHz", noise(kRate / 2, 2, 0.75f, 17), 2, 0.0, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int rate = std::strstr(c.name, "48 kHz") != nullptr ? 48000 : kRate;
        PeakLimiter limiter(rate, c.channels, c.gainDb, c.ceilingDbtp);
        const std::vector<float> out = limit(limiter, c.in, c.channels);
        const std::vector<float> expected =
            plainLimit(c.in, c.channels, rate, c.gainDb, c.ceilingDbtp);
        ASSERT_EQ(out.size(), expected.size());
        const auto [ours, theirs] =
            std::mismatch(out.begin(), out.end(), expected.begin(),
                          [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
        EXPECT_TRUE(ours == out.end()) << "first differing sample " << (ours - out.begin()) << ": "
                                       << *ours << " against " << *theirs;
    }
}

}  // namespace
