// Both stretch engines, fast (SoundTouch) and high quality (Rubber Band), keep the length and
// the pitch exact, and neither touches the audio at 100 % in the original key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/PartMix.h"

namespace {

constexpr DWORD kDecode = BASS_STREAM_DECODE;

class StretchQuality : public ::testing::TestWithParam<DWORD> {
protected:
    static void SetUpTestSuite() {
        dir_ = new fixtures::TempDir();
        fixtures::makeTone(*dir_ / "a440.wav", 440, 4.0, 44100, 2);
    }
    static void TearDownTestSuite() { delete dir_; }
    static DWORD open(DWORD sample = BASS_SAMPLE_FLOAT) {
        const DWORD source =
            BASS_StreamCreateFile(0, (*dir_ / "a440.wav").c_str(), 0, 0, kDecode | sample);
        const DWORD tempo = BASS_FX_TempoCreate(source, kDecode | BASS_FX_FREESOURCE | sample);
        BASS_FX_TempoSetQuality(tempo, GetParam());
        return tempo;
    }
    static fixtures::TempDir* dir_;
};

fixtures::TempDir* StretchQuality::dir_ = nullptr;

// The frequency where the Hann-windowed spectrum of the middle 80 % peaks, searched near
// `guess`: splices of a stretcher shift zero crossings, but not the spectrum's peak.
double peakFrequency(const std::vector<float>& mono, int rate, double guess) {
    const size_t begin = mono.size() / 10;
    const size_t count = mono.size() - 2 * begin;
    const auto magnitude = [&](double hertz) {
        double re = 0;
        double im = 0;
        for (size_t i = 0; i < count; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / count);
            const double phase = 2 * M_PI * hertz * i / rate;
            re += w * mono[begin + i] * std::cos(phase);
            im += w * mono[begin + i] * std::sin(phase);
        }
        return std::hypot(re, im);
    };
    double lo = guess - 1.0;
    double hi = guess + 1.0;
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double a = hi - golden * (hi - lo);
    double b = lo + golden * (hi - lo);
    double fa = magnitude(a);
    double fb = magnitude(b);
    while (hi - lo > 1e-4) {
        if (fa > fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - golden * (hi - lo);
            fa = magnitude(a);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + golden * (hi - lo);
            fb = magnitude(b);
        }
    }
    return (lo + hi) / 2;
}

std::string engineName(const testing::TestParamInfo<DWORD>& info) {
    return info.param == BASS_FX_STRETCH_HIGH ? "High" : "Fast";
}

TEST_P(StretchQuality, IdentityIsBitExact) {
    for (DWORD sample : {0u, static_cast<DWORD>(BASS_SAMPLE_FLOAT)}) {
        const DWORD plain =
            BASS_StreamCreateFile(0, (*dir_ / "a440.wav").c_str(), 0, 0, kDecode | sample);
        const auto expected = audiotest::readAll(plain);
        BASS_StreamFree(plain);
        const DWORD tempo = open(sample);
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, 0.0f, 0.0f, 0.0f));
        EXPECT_EQ(audiotest::readAll(tempo), expected);
        BASS_StreamFree(tempo);
    }
}

// Output length within a frame per second of output; pitch within 0.1 cent with Rubber Band.
// SoundTouch's splices pull a steady tone's pitch by up to about 0.3 cent (measured: -0.25 at
// 200 %, +0.31 at 150 % and -5 semitones), which the ear cannot tell.
TEST_P(StretchQuality, LengthAndPitchAreExact) {
    struct Case {
        int tempo;  // percent
        float key;  // semitones
    };
    const double centsWithin = GetParam() == BASS_FX_STRETCH_HIGH ? 0.1 : 0.5;
    for (const Case& c : {Case{50, 0}, Case{80, 0}, Case{150, 0}, Case{200, 0}, Case{100, 5},
                          Case{100, -5}, Case{80, 5}, Case{150, -5}}) {
        SCOPED_TRACE(testing::Message() << c.tempo << " % " << c.key << " st");
        const DWORD tempo = open();
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, static_cast<float>(c.tempo - 100), c.key, 0));
        const auto out = audiotest::monoOfFloat(audiotest::readAll(tempo), 2);
        BASS_StreamFree(tempo);
        const double seconds = 4.0 * 100.0 / c.tempo;
        EXPECT_NEAR(static_cast<double>(out.size()), seconds * 44100, seconds + 1.0);
        const double hertz = 440.0 * std::pow(2.0, c.key / 12.0);
        const double found = peakFrequency(out, 44100, fixtures::dominantFrequency(out, 44100));
        EXPECT_NEAR(1200.0 * std::log2(found / hertz), 0.0, centsWithin);
    }
}

// The stretched audio lasts to the output's end: its last 50 ms carry the tone near the level of
// the middle, not the silence an engine still holding its last window back would leave.
TEST_P(StretchQuality, TheEndIsNotLost) {
    struct Case {
        int tempo;  // percent
        float key;  // semitones
    };
    for (const Case& c : {Case{50, 0}, Case{80, 0}, Case{150, 0}, Case{100, 5}}) {
        SCOPED_TRACE(testing::Message() << c.tempo << " % " << c.key << " st");
        const DWORD tempo = open();
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, static_cast<float>(c.tempo - 100), c.key, 0));
        const auto out = audiotest::monoOfFloat(audiotest::readAll(tempo), 2);
        BASS_StreamFree(tempo);
        const size_t tail = 44100 / 20;
        ASSERT_GT(out.size(), 4 * tail);
        const auto rms = [&](size_t from) {
            double sum = 0;
            for (size_t i = from; i < from + tail; ++i) {
                sum += static_cast<double>(out[i]) * out[i];
            }
            return std::sqrt(sum / static_cast<double>(tail));
        };
        // SoundTouch's flush thins its last few milliseconds a little (up to 4 dB here).
        EXPECT_GT(20 * std::log10(rms(out.size() - tail) / rms(out.size() / 2)), -6.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, StretchQuality,
                         testing::Values(BASS_FX_STRETCH_FAST, BASS_FX_STRETCH_HIGH), engineName);

}  // namespace

namespace {

// Peaks of the spectral envelope of a harmonic tone: its harmonics' levels at multiples of f0
// below 4 kHz, a peak interpolated over each local maximum and its neighbours.
std::vector<double> envelopePeaks(const std::vector<float>& mono, int rate, double f0) {
    const size_t from = mono.size() / 4;
    const size_t count = mono.size() / 2;
    std::vector<double> db;
    for (double f = f0; f < 4000; f += f0) {
        double re = 0;
        double im = 0;
        for (size_t i = 0; i < count; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / count);
            const double phase = 2 * M_PI * f * static_cast<double>(i) / rate;
            re += w * mono[from + i] * std::cos(phase);
            im += w * mono[from + i] * std::sin(phase);
        }
        db.push_back(20 * std::log10(std::hypot(re, im) + 1e-12));
    }
    std::vector<double> peaks;
    for (size_t k = 1; k + 1 < db.size(); ++k) {
        if (db[k] > db[k - 1] && db[k] >= db[k + 1]) {
            const double d = (db[k - 1] - db[k + 1]) / (2 * (db[k - 1] - 2 * db[k] + db[k + 1]));
            peaks.push_back((static_cast<double>(k + 1) + d) * f0);
        }
    }
    return peaks;
}

}  // namespace

// A vowel-like tone (110 Hz under resonances at 750 and 2430 Hz) up 5 semitones: the high
// quality engine keeps its envelope where it was (the upper resonance within 3 %; the lower,
// near the low harmonics, moves about 12 %), the fast one moves both by the shift (x1.335).
TEST(StretchFormants, HighQualityKeepsAVowelsEnvelope) {
    fixtures::TempDir dir;
    const int rate = 44100;
    const double f0 = 110;
    std::vector<float> stereo(static_cast<size_t>(rate) * 4 * 2);
    for (double f = f0; f < 5000; f += f0) {
        double gain = 0.002;
        for (const auto& [centre, level] : {std::pair{750.0, 1.0}, std::pair{2430.0, 0.4}}) {
            const double x = (f - centre) / 200.0;
            gain += level / (1 + x * x);
        }
        for (size_t i = 0; i < stereo.size() / 2; ++i) {
            const auto v = static_cast<float>(0.02 * gain * std::sin(2 * M_PI * f * i / rate));
            stereo[i * 2] += v;
            stereo[i * 2 + 1] += v;
        }
    }
    ASSERT_TRUE(partmix::writeWav16(dir / "vowel.wav", stereo, 2, rate));
    const auto shifted = [&](DWORD quality) {
        const DWORD source = BASS_StreamCreateFile(0, (dir / "vowel.wav").c_str(), 0, 0,
                                                   kDecode | BASS_SAMPLE_FLOAT);
        const DWORD tempo =
            BASS_FX_TempoCreate(source, kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
        BASS_FX_TempoSetQuality(tempo, quality);
        BASS_FX_TempoSet(tempo, 0, 5, 0);
        auto out = audiotest::monoOfFloat(audiotest::readAll(tempo), 2);
        BASS_StreamFree(tempo);
        return envelopePeaks(out, rate, f0 * std::pow(2.0, 5 / 12.0));
    };
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = stereo[i * 2];
    }
    const auto before = envelopePeaks(mono, rate, f0);
    ASSERT_EQ(before.size(), 2u);
    const auto kept = shifted(BASS_FX_STRETCH_HIGH);
    const auto moved = shifted(BASS_FX_STRETCH_FAST);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(moved.size(), 2u);
    const double ratio = std::pow(2.0, 5 / 12.0);
    EXPECT_NEAR(kept[1] / before[1], 1.0, 0.03);
    EXPECT_NEAR(kept[0] / before[0], 1.0, 0.15);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(moved[k] / before[k], ratio, 0.02);
    }
}

namespace {

// A source that counts the frames pulled from it: a stereo tone, left and right apart.
struct CountedTone {
    int64_t pulled = 0;
    static DWORD proc(HSTREAM, void* buffer, DWORD length, void* user) {
        auto& self = *static_cast<CountedTone*>(user);
        auto* out = static_cast<float*>(buffer);
        const DWORD frames = length / 8;
        for (DWORD f = 0; f < frames; ++f) {
            const double t = static_cast<double>(self.pulled + f) / 44100;
            out[2 * f] = static_cast<float>(0.3 * std::sin(2 * M_PI * 300 * t));
            out[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 300 * t + 1.0));
        }
        self.pulled += frames;
        return frames * 8;
    }
};

}  // namespace

// A change while the stream is read makes and primes its engine on the changing thread, with as
// much input as the new engine holds back more than the one before (here a centre filter's
// frame): the reads after it pull, and so stretch, no more than a few blocks each, as any read
// does. Pulling and stretching that frame's worth in one read is what a device buffer misses.
TEST(StretchChange, LeavesTheReadsAfterItNoBurstOfInput) {
    CountedTone tone;
    const HSTREAM source =
        BASS_StreamCreate(44100, 2, kDecode | BASS_SAMPLE_FLOAT, &CountedTone::proc, &tone);
    const HSTREAM tempo =
        BASS_FX_TempoCreate(source, kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(tempo, 0u);
    ASSERT_TRUE(BASS_FX_TempoSetQuality(tempo, BASS_FX_STRETCH_HIGH));
    ASSERT_TRUE(BASS_FX_TempoSet(tempo, -20, -100, 0));
    std::vector<float> buffer(2 * 512);
    const auto read = [&] {
        const int64_t before = tone.pulled;
        EXPECT_EQ(BASS_ChannelGetData(tempo, buffer.data(), 512 * 8), 512u * 8);
        return tone.pulled - before;
    };
    for (int i = 0; i < 100; ++i) {
        read();
    }
    ASSERT_TRUE(BASS_FX_TempoSetPart(tempo, BASS_FX_PART_CENTRE_OUT, 0, 0, 0));
    int64_t most = 0;
    for (int i = 0; i < 100; ++i) {
        most = std::max(most, read());
    }
    // 410 frames make a read's 512 at 80 %; up to two of Rubber Band's blocks (512 frames) more
    // are pulled ahead.
    EXPECT_LE(most, 3 * 512);
    BASS_StreamFree(tempo);
}
