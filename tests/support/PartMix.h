// A small stereo mix whose parts can be measured apart, for the part filters: a voice-like tone
// in the centre, a guitar-like tone on the left, a bass in the centre. Every partial is a
// multiple of 5 Hz, so over any whole number of fifths of a second the partials are orthogonal
// and each one's level is read exactly by correlation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace partmix {

struct Part {
    const char* name;
    std::vector<double> hertz;      // partials
    std::vector<double> amplitude;  // of each partial
    double left;                    // gain into each channel
    double right;
};

// Voice 300 Hz, guitar 440 Hz, bass 55 Hz: no partial of one lands on another's.
inline std::vector<Part> parts() {
    return {
        {"voice", {300, 600, 900, 1200, 1500, 2100}, {0.12, 0.08, 0.06, 0.05, 0.04, 0.02}, 1, 1},
        {"guitar", {440, 880, 1320, 1760, 2640}, {0.1, 0.07, 0.05, 0.04, 0.02}, 1, 0},
        {"bass", {55, 110}, {0.2, 0.05}, 1, 1},
    };
}

inline std::vector<float> stereoMix(const std::vector<Part>& ps, int rate, double seconds) {
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * 2, 0.0f);
    for (size_t p = 0; p < ps.size(); ++p) {
        for (size_t h = 0; h < ps[p].hertz.size(); ++h) {
            const double phase0 = 0.7 * static_cast<double>(p * 7 + h);  // not all in phase
            for (size_t f = 0; f < frames; ++f) {
                const double v =
                    ps[p].amplitude[h] * std::sin(2 * M_PI * ps[p].hertz[h] * f / rate + phase0);
                out[f * 2] += static_cast<float>(v * ps[p].left);
                out[f * 2 + 1] += static_cast<float>(v * ps[p].right);
            }
        }
    }
    return out;
}

// Power of the partials `hertz` in interleaved `samples`, summed over the channels, in dB, from
// frame `from` for `count` frames (a whole number of fifths of a second).
inline double levelDb(const std::vector<float>& samples, int channels, int rate,
                      const std::vector<double>& hertz, size_t from, size_t count) {
    double power = 1e-30;
    for (int c = 0; c < channels; ++c) {
        for (double f0 : hertz) {
            double re = 0;
            double im = 0;
            for (size_t i = 0; i < count; ++i) {
                const double v = samples[(from + i) * channels + c];
                const double w = 2 * M_PI * f0 * static_cast<double>(from + i) / rate;
                re += v * std::cos(w);
                im += v * std::sin(w);
            }
            const double amplitude = 2.0 * std::hypot(re, im) / static_cast<double>(count);
            power += amplitude * amplitude;
        }
    }
    return 10.0 * std::log10(power);
}

// A 16-bit PCM WAV file of interleaved float samples.
inline bool writeWav16(const std::filesystem::path& path, const std::vector<float>& samples,
                       int channels, int rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    const auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate * channels * 2));
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(bytes);
    for (float s : samples) {
        const double scaled = std::round(std::fmax(-1.0, std::fmin(1.0, s)) * 32767.0);
        const auto v = static_cast<int16_t>(scaled);
        std::fwrite(&v, 2, 1, f);
    }
    return std::fclose(f) == 0;
}

}  // namespace partmix
