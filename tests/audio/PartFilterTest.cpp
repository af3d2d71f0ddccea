// The part filters: the centre taken out or kept alone, one side, the tone control; alone and
// inside a tempo stream, where they run before the stretcher and change live without a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/PartFilter.h"
#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/PartMix.h"

namespace {

using quillon::audio::PartChannels;
using quillon::audio::PartFilter;
using quillon::audio::PartSettings;

constexpr int kRate = 44100;
constexpr DWORD kDecode = BASS_STREAM_DECODE;

// The filter's output with its delay taken off, as long as the input.
std::vector<float> filtered(const std::vector<float>& in, int channels, const PartSettings& s) {
    PartFilter filter(kRate, channels, s);
    const size_t delay = static_cast<size_t>(filter.latency());
    std::vector<float> padded(in);
    padded.resize(in.size() + delay * channels, 0.0f);
    std::vector<float> out(padded.size());
    filter.process(padded.data(), out.data(), static_cast<int64_t>(padded.size() / channels));
    out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(delay * channels));
    return out;
}

std::vector<double> partLevels(const std::vector<float>& stereo) {
    std::vector<double> levels;
    for (const auto& p : partmix::parts()) {
        // One second from 1.0 s: every partial makes whole cycles.
        levels.push_back(partmix::levelDb(stereo, 2, kRate, p.hertz, kRate, kRate));
    }
    return levels;
}

}  // namespace

// Each part's change in dB: the part the mode is about goes, the others stay.
TEST(PartFilter, CentreOutAndCentreOnlySeparateTheMixsParts) {
    const auto mix = partmix::stereoMix(partmix::parts(), kRate, 3.0);
    const auto before = partLevels(mix);
    struct Case {
        PartChannels mode;
        double voiceAtMost;  // change in dB, upper bound
        double voiceAtLeast;
        double guitarAtMost;
        double guitarAtLeast;
    };
    // The bass stays in every mode: below 120 Hz the centre is not taken out.
    for (const Case& c : {Case{PartChannels::CentreReduced, -25, -200, 1, -1},
                          Case{PartChannels::CentreIsolated, 1, -1, -25, -200}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        PartSettings s;
        s.channels = c.mode;
        const auto after = partLevels(filtered(mix, 2, s));
        const double voice = after[0] - before[0];
        const double guitar = after[1] - before[1];
        const double bass = after[2] - before[2];
        EXPECT_LE(voice, c.voiceAtMost);
        EXPECT_GE(voice, c.voiceAtLeast);
        EXPECT_LE(guitar, c.guitarAtMost);
        EXPECT_GE(guitar, c.guitarAtLeast);
        EXPECT_NEAR(bass, 0.0, 1.0);
    }
}

// One side plays in both channels: the left's guitar doubles its power (+3 dB), the right has
// none of it; the centre's voice is what either side holds.
TEST(PartFilter, OneSidePlaysInBothChannels) {
    const auto mix = partmix::stereoMix(partmix::parts(), kRate, 3.0);
    const auto before = partLevels(mix);
    PartSettings left;
    left.channels = PartChannels::Left;
    const auto l = partLevels(filtered(mix, 2, left));
    EXPECT_NEAR(l[0] - before[0], 0.0, 0.01);
    EXPECT_NEAR(l[1] - before[1], 3.01, 0.05);
    PartSettings right;
    right.channels = PartChannels::Right;
    const auto r = partLevels(filtered(mix, 2, right));
    EXPECT_NEAR(r[0] - before[0], 0.0, 0.01);
    EXPECT_LT(r[1] - before[1], -100.0);
}

// A mono source has no sides: the channel modes leave it exactly as it is.
TEST(PartFilter, MonoSourcesKeepTheirChannel) {
    std::vector<float> mono(kRate);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 300 * i / kRate));
    }
    for (PartChannels mode : {PartChannels::Left, PartChannels::Right, PartChannels::CentreReduced,
                              PartChannels::CentreIsolated}) {
        PartSettings s;
        s.channels = mode;
        EXPECT_TRUE(s.neutralFor(1));
        EXPECT_EQ(filtered(mono, 1, s), mono);
    }
}

// The response at 100 Hz, 1 kHz and 8 kHz is the bass, middle and treble set, within 1 dB,
// however the bands overlap.
TEST(PartFilter, ToneBandsHitTheirGains) {
    struct Case {
        double bass, middle, treble;
    };
    const std::vector<double> anchors = {100, 1000, 8000};
    for (const Case& c :
         {Case{12, 0, 0}, Case{0, 12, 0}, Case{0, 0, 12}, Case{-24, 0, 0}, Case{0, -24, 0},
          Case{6, -12, -18}, Case{-24, 12, -24}, Case{12, -24, 12}}) {
        SCOPED_TRACE(testing::Message() << c.bass << " " << c.middle << " " << c.treble);
        PartSettings s;
        s.bass = c.bass;
        s.middle = c.middle;
        s.treble = c.treble;
        const std::vector<double> want = {c.bass, c.middle, c.treble};
        for (size_t a = 0; a < anchors.size(); ++a) {
            std::vector<float> tone(static_cast<size_t>(kRate) * 2 * 2);
            for (size_t f = 0; f < tone.size() / 2; ++f) {
                tone[f * 2] = tone[f * 2 + 1] =
                    static_cast<float>(0.1 * std::sin(2 * M_PI * anchors[a] * f / kRate));
            }
            const double in = partmix::levelDb(tone, 2, kRate, {anchors[a]}, kRate, kRate);
            const double out =
                partmix::levelDb(filtered(tone, 2, s), 2, kRate, {anchors[a]}, kRate, kRate);
            EXPECT_NEAR(out - in, want[a], 1.0) << anchors[a] << " Hz";
        }
    }
}

TEST(PartFilter, PresetsSetTheTone) {
    for (const char* name : {"Bass", "Guitar", "Voice"}) {
        const auto preset = quillon::audio::tonePreset(name);
        ASSERT_TRUE(preset) << name;
        EXPECT_EQ(preset->channels, PartChannels::Both);
        EXPECT_FALSE(preset->toneNeutral()) << name;
    }
    const auto bass = *quillon::audio::tonePreset("Bass");
    EXPECT_GT(bass.bass, bass.middle);
    EXPECT_GT(bass.bass, bass.treble);
    const auto voice = *quillon::audio::tonePreset("Voice");
    EXPECT_GT(voice.middle, voice.bass);
    EXPECT_GT(voice.middle, voice.treble);
    EXPECT_FALSE(quillon::audio::tonePreset("bass"));
}

class PartStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fixtures::TempDir();
        ASSERT_TRUE(partmix::writeWav16(
            *dir_ / "mix.wav", partmix::stereoMix(partmix::parts(), kRate, 4.0), 2, kRate));
    }
    static void TearDownTestSuite() { delete dir_; }
    static DWORD openTempo() {
        const DWORD source = BASS_StreamCreateFile(0, (*dir_ / "mix.wav").c_str(), 0, 0,
                                                   kDecode | BASS_SAMPLE_FLOAT);
        return BASS_FX_TempoCreate(source, kDecode | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    }
    static std::vector<float> floats(const std::vector<uint8_t>& bytes) {
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
    static fixtures::TempDir* dir_;
};

fixtures::TempDir* PartStream::dir_ = nullptr;

// Both channels at 0 dB is no filter at all; values out of range change nothing.
TEST_F(PartStream, NeutralPartIsBitIdenticalAndBadValuesFail) {
    const DWORD plain = openTempo();
    const auto expected = audiotest::readAll(plain);
    BASS_StreamFree(plain);
    const DWORD tempo = openTempo();
    ASSERT_TRUE(BASS_FX_TempoSetPart(tempo, BASS_FX_PART_CENTRE_OUT, 3, 0, 0));
    ASSERT_TRUE(BASS_FX_TempoSetPart(tempo, BASS_FX_PART_BOTH, 0, 0, 0));
    EXPECT_FALSE(BASS_FX_TempoSetPart(tempo, 5, 0, 0, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_FALSE(BASS_FX_TempoSetPart(tempo, BASS_FX_PART_BOTH, 0, 12.5f, 0));
    EXPECT_FALSE(BASS_FX_TempoSetPart(tempo, BASS_FX_PART_BOTH, -24.5f, 0, 0));
    EXPECT_FALSE(BASS_FX_TempoSetQuality(tempo, 2));
    EXPECT_EQ(audiotest::readAll(tempo), expected);
    BASS_StreamFree(tempo);
}

// In a tempo stream the filter's delay is hidden: the output is as long as the source, in
// step with it, and the centre is gone at any tempo.
TEST_F(PartStream, CentreOutInATempoStreamKeepsLengthAndStep) {
    const DWORD plain = openTempo();
    const auto source = floats(audiotest::readAll(plain));
    BASS_StreamFree(plain);
    const auto before = partLevels(source);

    const DWORD tempo = openTempo();
    ASSERT_TRUE(BASS_FX_TempoSetPart(tempo, BASS_FX_PART_CENTRE_OUT, 0, 0, 0));
    const auto out = floats(audiotest::readAll(tempo));
    BASS_StreamFree(tempo);
    ASSERT_EQ(out.size(), source.size());
    const auto after = partLevels(out);
    EXPECT_LT(after[0] - before[0], -25.0);
    EXPECT_NEAR(after[1] - before[1], 0.0, 1.0);
    // In step: the left channel minus the guitar's own part is what the filter removed; the
    // guitar lines up sample for sample, so the difference holds no guitar.
    std::vector<float> difference(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        difference[i] = out[i] - source[i];
    }
    EXPECT_LT(partLevels(difference)[1] - before[1], -25.0);

    // Slowed down, the centre still goes and the guitar stays.
    const DWORD slow = openTempo();
    ASSERT_TRUE(BASS_FX_TempoSetPart(slow, BASS_FX_PART_CENTRE_OUT, 0, 0, 0));
    ASSERT_TRUE(BASS_FX_TempoSet(slow, -20, -100, 0));
    const auto slowed = floats(audiotest::readAll(slow));
    BASS_StreamFree(slow);
    EXPECT_NEAR(slowed.size() / 2.0, source.size() / 2.0 / 0.8, kRate * 0.02);
    const auto s = partLevels(slowed);
    EXPECT_LT(s[0] - before[0], -20.0);
    EXPECT_NEAR(s[1] - before[1], 0.0, 1.5);
}

// Largest jump between neighbouring samples of one channel in [from, to) (frames).
float largestStep(const std::vector<float>& x, int channels, size_t from, size_t to) {
    float worst = 0;
    for (size_t f = std::max<size_t>(from, 1); f < std::min(to, x.size() / channels); ++f) {
        for (int c = 0; c < channels; ++c) {
            worst = std::max(worst, std::fabs(x[f * channels + c] - x[(f - 1) * channels + c]));
        }
    }
    return worst;
}

// Switched while the stream plays, the filter crossfades: the output around the switch moves by
// no more than the audio's own steps on either side.
TEST_F(PartStream, ChangesWhilePlayingDoNotClick) {
    struct Switch {
        const char* name;
        DWORD mode;
        float bass, middle, treble;
        float tempo;
    };
    for (const Switch& s : {Switch{"centre out", BASS_FX_PART_CENTRE_OUT, 0, 0, 0, 0},
                            Switch{"centre only", BASS_FX_PART_CENTRE_ONLY, 0, 0, 0, 0},
                            Switch{"left", BASS_FX_PART_LEFT, 0, 0, 0, 0},
                            Switch{"right, slowed", BASS_FX_PART_RIGHT, 0, 0, 0, -25},
                            Switch{"treble up", BASS_FX_PART_BOTH, 0, 0, 12, 0},
                            Switch{"bass preset, slowed", BASS_FX_PART_BOTH, 6, -12, -18, -25}}) {
        SCOPED_TRACE(s.name);
        const DWORD tempo = openTempo();
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, s.tempo, -100, 0));
        std::vector<uint8_t> bytes(1024 * 8);
        std::vector<float> out;
        const auto pull = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                const DWORD got = BASS_ChannelGetData(tempo, bytes.data(), bytes.size());
                ASSERT_NE(got, static_cast<DWORD>(-1));
                const auto f = floats(std::vector<uint8_t>(bytes.begin(), bytes.begin() + got));
                out.insert(out.end(), f.begin(), f.end());
            }
        };
        pull(40);
        const size_t at = out.size() / 2;
        ASSERT_TRUE(BASS_FX_TempoSetPart(tempo, s.mode, s.bass, s.middle, s.treble));
        pull(40);
        if (s.mode == BASS_FX_PART_CENTRE_OUT) {
            // Heard at once: 50 ms after the switch the voice is gone.
            const auto voice = partmix::parts()[0].hertz;
            const double was = partmix::levelDb(out, 2, kRate, voice, at - 8820, 8820);
            const double is = partmix::levelDb(out, 2, kRate, voice, at + 2205, 8820);
            EXPECT_LT(is - was, -20.0);
        }
        const float steady = std::max(largestStep(out, 2, at - 20000, at - 4000),
                                      largestStep(out, 2, at + 8000, at + 24000));
        EXPECT_LT(largestStep(out, 2, at - 4000, at + 8000), steady * 1.25f);
        BASS_StreamFree(tempo);
    }
}
