// Conversions for practising: fine tuning in cents, tempi down to 25 %, and a part of the source
// (a loop taken along) converted on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "convert/core/Conversion.h"
#include "convert_core/CoreSupport.h"
#include "support/Fixtures.h"
#include "support/PartMix.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

ConversionRequest wavRequest(const fs::path& source, const fs::path& output) {
    ConversionRequest r;
    r.source = q(source);
    r.output = q(output);
    r.format = OutputFormat::Wav;
    return r;
}

// The level in dB of each part of the test mix (voice, guitar, bass) in a decoded output.
std::vector<double> partLevels(const fixtures::Pcm& pcm) {
    std::vector<float> f(pcm.samples.size());
    for (size_t i = 0; i < f.size(); ++i) {
        f[i] = pcm.samples[i] / 32768.0f;
    }
    std::vector<double> out;
    for (const auto& p : partmix::parts()) {
        out.push_back(partmix::levelDb(f, pcm.channels, pcm.rate, p.hertz, pcm.rate, pcm.rate));
    }
    return out;
}

}  // namespace

// A cent is a hundredth of a semitone, on top of the key: what the ear hears is 2^(c/1200).
TEST(PracticeConversion, CentsTuneOnTopOfTheKey) {
    fixtures::TempDir dir;
    const fs::path source = dir / "a440.wav";
    fixtures::makeTone(source, 440.0, 4.0, 44100, 2);
    const fixtures::Pcm in = fixtures::decode(source);
    struct Case {
        int key;
        int cents;
        double hertz;
    };
    TransferBlock buffer{};
    for (const Case& c : {Case{0, 25, 446.4}, Case{0, -50, 427.47}, Case{0, 50, 452.89},
                          Case{-1, 50, 427.47}, Case{2, -13, 490.19}}) {
        SCOPED_TRACE(testing::Message() << c.key << " semitones " << c.cents << " cents");
        const fs::path output = dir / "tuned.wav";
        ConversionRequest r = wavRequest(source, output);
        r.keyShift = c.key;
        r.cents = c.cents;
        const ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        const fixtures::Pcm out = fixtures::decode(output);
        EXPECT_NEAR(fixtures::dominantFrequency(out.mono(), out.rate), c.hertz, 0.5);
        // The tuning leaves the length alone.
        EXPECT_NEAR(double(out.frames()), double(in.frames()), in.seconds() + 1.0);
    }
}

// The slowest tempo gives four times the length, within a frame per second, at the same pitch,
// with and without the resampling mixer and with a tuning on top.
TEST(PracticeConversion, TempoDownToAQuarter) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 3.0, 44100, 2);
    const fixtures::Pcm in = fixtures::decode(source);
    struct Case {
        int tempo;
        int rate;
        int cents;
        double hertz;
    };
    TransferBlock buffer{};
    for (const Case& c :
         {Case{25, 44100, 0, 440.0}, Case{25, 22050, 25, 446.4}, Case{33, 44100, 0, 440.0}}) {
        SCOPED_TRACE(testing::Message() << c.tempo << " % at " << c.rate << " Hz");
        const fs::path output = dir / "slow.wav";
        ConversionRequest r = wavRequest(source, output);
        r.tempoPercent = c.tempo;
        r.rate = c.rate;
        r.cents = c.cents;
        const ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        const fixtures::Pcm out = fixtures::decode(output);
        ASSERT_EQ(out.rate, c.rate);
        const double expected = in.seconds() * 100.0 / c.tempo * c.rate;
        EXPECT_NEAR(double(out.frames()), expected, out.seconds() + 1.0);
        EXPECT_NEAR(fixtures::dominantFrequency(out.mono(), out.rate), c.hertz, 0.5);
    }
}

// A span converts exactly that part: at the original tempo and key bit for bit, at another tempo
// to the span's length at that tempo, to the frame.
TEST(PracticeConversion, ASpanConvertsThatPartAtTheTempo) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 330.0, 4.0, 44100, 2);
    const fixtures::Pcm in = fixtures::decode(source);
    TransferBlock buffer{};

    const fs::path copy = dir / "part.wav";
    ConversionRequest r = wavRequest(source, copy);
    r.start = 1.0;
    r.end = 2.5;
    ConversionResult result = runConversion(r, buffer);
    ASSERT_TRUE(result.ok()) << result.reason.toStdString();
    const fixtures::Pcm part = fixtures::decode(copy);
    ASSERT_EQ(part.frames(), 66150u);
    EXPECT_TRUE(
        std::equal(part.samples.begin(), part.samples.end(), in.samples.begin() + 44100 * 2));

    struct Case {
        std::optional<double> start;
        std::optional<double> end;
        int tempo;
        int rate;
        size_t frames;
    };
    for (const Case& c : {Case{1.0, 2.5, 50, 44100, 132300}, Case{0.5, 1.5, 25, 22050, 88200},
                          Case{std::nullopt, 1.0, 200, 44100, 22050},
                          // No end: up to the source's end.
                          Case{3.0, std::nullopt, 80, 44100, 55125}}) {
        SCOPED_TRACE(testing::Message() << c.tempo << " % at " << c.rate << " Hz");
        const fs::path output = dir / "slow-part.wav";
        ConversionRequest s = wavRequest(source, output);
        s.start = c.start;
        s.end = c.end;
        s.tempoPercent = c.tempo;
        s.rate = c.rate;
        result = runConversion(s, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        const fixtures::Pcm out = fixtures::decode(output);
        EXPECT_EQ(out.frames(), c.frames);
        EXPECT_NEAR(fixtures::dominantFrequency(out.mono(), out.rate), 330.0, 1.0);
    }
    EXPECT_EQ(spanOutputFrames(1.5, 44100, 25), 264600u);
}

TEST(PracticeConversion, ASpanOutsideTheSourceFailsAndWritesNothing) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 330.0, 2.0, 44100, 2);
    TransferBlock buffer{};
    struct Case {
        double start;
        double end;
        const char* reason;
    };
    for (const Case& c : {Case{2.5, 3.0, "beyond the source's end"},
                          Case{1.5, 1.0, "does not lie after the start"}}) {
        SCOPED_TRACE(c.reason);
        ConversionRequest r = wavRequest(source, dir / "out.wav");
        r.start = c.start;
        r.end = c.end;
        const ConversionResult result = runConversion(r, buffer);
        EXPECT_TRUE(result.failed());
        EXPECT_TRUE(result.reason.contains(QLatin1String(c.reason))) << result.reason.toStdString();
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The part filter in a conversion: the centre's voice goes, the guitar on the left and the bass
// stay, at the tempo asked for and with either engine; without it the output is the source.
TEST(PracticeConversion, PartFilterOnlyWhenAsked) {
    fixtures::TempDir dir;
    const fs::path source = dir / "mix.wav";
    ASSERT_TRUE(
        partmix::writeWav16(source, partmix::stereoMix(partmix::parts(), 44100, 4.0), 2, 44100));
    const fixtures::Pcm in = fixtures::decode(source);
    TransferBlock buffer{};
    const fs::path plain = dir / "plain.wav";
    ASSERT_TRUE(runConversion(wavRequest(source, plain), buffer).ok());
    EXPECT_EQ(fixtures::decode(plain).samples, in.samples);

    const auto before = partLevels(in);
    for (bool high : {false, true}) {
        SCOPED_TRACE(high ? "high quality" : "fast");
        const fs::path output = dir / "karaoke.wav";
        ConversionRequest r = wavRequest(source, output);
        r.partChannels = BASS_FX_PART_CENTRE_OUT;
        r.tempoPercent = 80;
        r.highQualityStretch = high;
        const ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        const fixtures::Pcm out = fixtures::decode(output);
        EXPECT_NEAR(double(out.frames()), in.frames() / 0.8, out.seconds() + 1.0);
        const auto after = partLevels(out);
        EXPECT_LT(after[0] - before[0], -20.0);       // voice
        EXPECT_NEAR(after[1] - before[1], 0.0, 1.5);  // guitar
        EXPECT_NEAR(after[2] - before[2], 0.0, 1.5);  // bass
    }
}

// Converted to mono, the part filter works on the source's two channels before they are mixed:
// the centre modes find their centre and one channel is the whole output. The levels of the
// centre's voice and bass and the left's guitar, against a plain mono conversion; the length is
// the source's, frame for frame.
TEST(PracticeConversion, PartFilterBeforeAMonoMix) {
    fixtures::TempDir dir;
    const fs::path source = dir / "mix.wav";
    ASSERT_TRUE(
        partmix::writeWav16(source, partmix::stereoMix(partmix::parts(), 44100, 3.0), 2, 44100));
    const fixtures::Pcm in = fixtures::decode(source);
    TransferBlock buffer{};
    const fs::path plain = dir / "plain.wav";
    ConversionRequest mono = wavRequest(source, plain);
    mono.channels = 1;
    ASSERT_TRUE(runConversion(mono, buffer).ok());
    const auto before = partLevels(fixtures::decode(plain));

    struct Case {
        const char* name;
        DWORD part;
        double voice;   // dB against the plain mix; below -20 where it must go
        double guitar;  // on the left only
        double bass;
    };
    constexpr double kGone = -100.0;
    for (const Case& c : {Case{"centre out", BASS_FX_PART_CENTRE_OUT, kGone, 0.0, 0.0},
                          Case{"centre only", BASS_FX_PART_CENTRE_ONLY, 0.0, kGone, 0.0},
                          Case{"left", BASS_FX_PART_LEFT, 0.0, 6.02, 0.0}}) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / "part.wav";
        ConversionRequest r = mono;
        r.output = q(output);
        r.partChannels = c.part;
        const ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        const fixtures::Pcm out = fixtures::decode(output);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.frames(), in.frames());
        const auto after = partLevels(out);
        const double expected[] = {c.voice, c.guitar, c.bass};
        for (size_t p = 0; p < 3; ++p) {
            SCOPED_TRACE(partmix::parts()[p].name);
            if (expected[p] == kGone) {
                EXPECT_LT(after[p] - before[p], -20.0);
            } else {
                EXPECT_NEAR(after[p] - before[p], expected[p], 1.0);
            }
        }
    }
}
