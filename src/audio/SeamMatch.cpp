/*
 * Slides the tail over the head one frame at a time, scores each offset by correlation divided by
 * both energies, and keeps the best; the fade then mixes the two sides with gains that add up to
 * 1. The search costs about last times fade multiplications.
 */
#include "SeamMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quillon::audio {

namespace {

// Channels are summed, not averaged: the scale cancels out in the normalised score.
std::vector<double> mono(const float* v, int64_t frames, int channels) {
    std::vector<double> out(static_cast<size_t>(std::max<int64_t>(frames, 0)));
    for (int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            out[static_cast<size_t>(f)] += v[f * channels + c];
        }
    }
    return out;
}

}  // namespace

int64_t bestSeamOffset(const float* tail, const float* head, int64_t headFrames, int channels,
                       int64_t fade, int64_t nominal, int64_t last) {
    const std::vector<double> t = mono(tail, fade, channels);
    const std::vector<double> h = mono(head, headFrames, channels);
    // With 100 frames of head and a fade of 40, the last offset is 60. A head shorter than the
    // fade makes it negative: the loop does not run and nominal is returned.
    last = std::min(last, headFrames - fade);
    double tailEnergy = 0;
    for (double v : t) {
        tailEnergy += v * v;
    }
    int64_t best = nominal;
    // Below any real score (-1 to 1), so the first offset tried is taken.
    double bestScore = -2.0;
    double energy = 0;
    for (int64_t f = 0; f < std::min(fade, headFrames); ++f) {
        energy += h[static_cast<size_t>(f)] * h[static_cast<size_t>(f)];
    }
    for (int64_t o = 0; o <= last; ++o) {
        if (o > 0) {  // the window slides by one frame
            const double out = h[static_cast<size_t>(o - 1)];
            const double in = h[static_cast<size_t>(o + fade - 1)];
            // Rounding in the running sum can leave it slightly below zero, which the square root
            // must not see.
            energy = std::max(0.0, energy - out * out + in * in);
        }
        double cross = 0;
        for (int64_t f = 0; f < fade; ++f) {
            cross += t[static_cast<size_t>(f)] * h[static_cast<size_t>(o + f)];
        }
        const double score = energy > 1e-12 && tailEnergy > 1e-12
                                 ? cross / std::sqrt(energy * tailEnergy)
                                 : (o == nominal ? 0.0 : -1.0);
        // Scores within 1e-9 count as equal: of offsets 10 and 50 in a repeating sound, nominal 45
        // picks 50.
        const bool nearer = std::abs(o - nominal) < std::abs(best - nominal);
        if (score > bestScore + 1e-9 || (score > bestScore - 1e-9 && nearer)) {
            best = o;
            bestScore = score;
        }
    }
    return best;
}

void crossfadeEqualGain(const float* from, const float* to, float* out, int64_t frames,
                        int64_t fade, int channels) {
    for (int64_t f = 0; f < frames; ++f) {
        // Sampled at mid-frame, which makes the fade symmetric: a fade of 4 gives gains of about
        // 0.04, 0.31, 0.69 and 0.96.
        const double phase = (static_cast<double>(f) + 0.5) / static_cast<double>(fade);
        const float in = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * phase));
        for (int c = 0; c < channels; ++c) {
            const int64_t i = f * channels + c;
            out[i] = from[i] * (1.0f - in) + to[i] * in;
        }
    }
}

}  // namespace quillon::audio
