// The loudness meter: its figures agree with ffmpeg's EBU R128 meter on music and tones, samples
// beyond full scale are counted, and the report's texts.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "CoreSupport.h"
#include "convert/core/Conversion.h"
#include "convert/core/Loudness.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using quillon::convert::clippingWarning;
using quillon::convert::LoudnessFigures;
using quillon::convert::LoudnessMeter;
using quillon::convert::loudnessText;

namespace {

struct Reference {
    double integrated = 0.0;
    double truePeak = 0.0;
};

// ffmpeg's own meter: integrated loudness and true peak (its summary, the last of each).
Reference ffmpegLoudness(const fs::path& file) {
    std::string out;
    fixtures::run({"sh", "-c",
                   "ffmpeg -nostdin -hide_banner -nostats -i '" + file.string() +
                       "' -af ebur128=peak=true -f null - 2>&1"},
                  &out);
    Reference r;
    std::smatch m;
    const std::regex integrated(R"(I:\s+(-?[0-9.]+) LUFS)");
    const std::regex peak(R"(Peak:\s+(-?[0-9.]+) dBFS)");
    for (std::string s = out; std::regex_search(s, m, integrated); s = m.suffix()) {
        r.integrated = std::stod(m[1]);
    }
    for (std::string s = out; std::regex_search(s, m, peak); s = m.suffix()) {
        r.truePeak = std::stod(m[1]);
    }
    return r;
}

LoudnessFigures measure(const fixtures::Pcm& pcm) {
    LoudnessMeter meter(pcm.rate, pcm.channels);
    EXPECT_TRUE(meter.valid());
    // In blocks, as a job hands them over.
    constexpr size_t kBlockFrames = 1250;
    for (size_t at = 0; at < pcm.frames(); at += kBlockFrames) {
        meter.addS16(pcm.samples.data() + at * pcm.channels,
                     std::min(kBlockFrames, pcm.frames() - at));
    }
    return meter.figures();
}

TEST(Loudness, AgreesWithFfmpegOnMusicAndTones) {
    fixtures::TempDir dir;
    const fs::path quiet = dir / "quiet.wav";
    const fs::path mono = dir / "mono48k.wav";
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=1000:d=6,volume=0.1",
                   "-ac", "2", quiet.string()});
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "anoisesrc=d=5:c=pink:a=0.3:seed=7", "-ar", "48000", "-ac", "1", mono.string()});
    const std::vector<fs::path> files = {quiet, mono,
                                         fixtures::corpusDir() / "wav/debian-pygame-house_lo.wav",
                                         fixtures::corpusDir() / "m4a/format_parser-fixture.m4a"};
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const fixtures::Pcm pcm = fixtures::decode(file);
        ASSERT_GT(pcm.frames(), 0u);
        const LoudnessFigures ours = measure(pcm);
        const Reference theirs = ffmpegLoudness(file);
        ASSERT_TRUE(ours.measured);
        EXPECT_NEAR(ours.integratedLufs, theirs.integrated, 0.1);
        EXPECT_NEAR(ours.truePeakDbtp, theirs.truePeak, 0.2);
        EXPECT_EQ(ours.clippedSamples, 0);
    }
}

TEST(Loudness, SamplesBeyondFullScaleAreCounted) {
    // 1 s of a 100 Hz square wave at 1.5 times full scale, with one quiet second after it.
    constexpr int kRate = 44100;
    std::vector<float> samples;
    for (int i = 0; i < 2 * kRate; ++i) {
        const float level = i < kRate ? 1.5f : 0.1f;
        const float v = (i / (kRate / 200)) % 2 == 0 ? level : -level;
        samples.push_back(v);
        samples.push_back(v);
    }
    LoudnessMeter meter(kRate, 2);
    meter.addFloat(samples.data(), samples.size() / 2);
    const LoudnessFigures f = meter.figures();
    EXPECT_EQ(f.clippedSamples, 2 * kRate);  // every sample of the loud second, both channels
    EXPECT_FLOAT_EQ(f.samplePeak, 1.5);
    ASSERT_TRUE(f.measured);
    EXPECT_GT(f.truePeakDbtp, 3.0);  // 20 log10(1.5) = 3.5, more between the samples
    const QString warning = clippingWarning(f);
    EXPECT_TRUE(warning.startsWith(QStringLiteral("clipped 88,200 samples; peak +")))
        << warning.toStdString();
    EXPECT_TRUE(warning.endsWith(
        QStringLiteral(" dBTP \u2014 lower the volume or turn on the peak limit")));
}

// libebur128's own true peak, which oversamples every sample, as the reference.
double referenceTruePeak(const std::vector<float>& samples, int rate, int channels) {
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels),
                                     static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, samples.data(), samples.size() / static_cast<size_t>(channels));
    double peak = 0.0;
    for (int c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return peak;
}

TEST(Loudness, TruePeakBetweenTheSamples) {
    // A tone at a quarter of the rate, its samples at 45 degrees: every sample is at 0.707 of the
    // crest, which lies between them. After a louder tone it must still be found.
    const auto quarterRate = [](std::vector<float>& out, int frames, int channels) {
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                out.push_back(static_cast<float>(std::sin(M_PI / 2 * i + M_PI / 4)));
            }
        }
    };
    const auto tone = [](std::vector<float>& out, int frames, int channels, double level,
                         int rate) {
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                out.push_back(static_cast<float>(level * std::sin(2 * M_PI * 100 * i / rate)));
            }
        }
    };
    const auto noise = [](std::vector<float>& out, int frames, int channels) {
        unsigned seed = 7;
        for (int i = 0; i < frames * channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            out.push_back(static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) - 0.5f);
        }
    };
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::vector<float> samples;
    };
    std::vector<Case> cases(5);
    cases[0] = {"quarter rate", 44100, 2, {}};
    quarterRate(cases[0].samples, 44100, 2);
    cases[1] = {"louder samples first", 48000, 1, {}};
    tone(cases[1].samples, 48000, 1, 0.9, 48000);
    quarterRate(cases[1].samples, 4800, 1);
    cases[2] = {"noise", 44100, 2, {}};
    noise(cases[2].samples, 44100, 2);
    cases[3] = {"noise at 96 kHz", 96000, 1, {}};
    noise(cases[3].samples, 96000, 1);
    cases[4] = {"noise at 192 kHz", 192000, 2, {}};
    noise(cases[4].samples, 192000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quillon::convert::TruePeak ours(c.rate, c.channels);
        // In blocks of uneven sizes, some shorter than the filter.
        const size_t blocks[] = {1000, 5, 4096, 63, 1};
        const size_t frames = c.samples.size() / static_cast<size_t>(c.channels);
        for (size_t at = 0, b = 0; at < frames; ++b) {
            const size_t n = std::min(blocks[b % std::size(blocks)], frames - at);
            ours.add(c.samples.data() + at * static_cast<size_t>(c.channels), n);
            at += n;
        }
        const double theirs = referenceTruePeak(c.samples, c.rate, c.channels);
        EXPECT_NEAR(20 * std::log10(ours.peak()), 20 * std::log10(theirs), 0.05);
    }
}

TEST(Loudness, SilenceAndTooShortGiveNoFigures) {
    const struct {
        const char* name;
        float level;
        int frames;
    } cases[] = {{"silence", 0.0f, 44100 * 3}, {"50 ms", 0.5f, 2205}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessMeter meter(44100, 1);
        const std::vector<float> samples(static_cast<size_t>(c.frames), c.level);
        meter.addFloat(samples.data(), samples.size());
        const LoudnessFigures f = meter.figures();
        EXPECT_FALSE(f.measured);
        EXPECT_TRUE(loudnessText(f).isEmpty());
        EXPECT_TRUE(clippingWarning(f).isEmpty());
    }
}

TEST(Loudness, Texts) {
    const struct {
        double lufs;
        double peak;
        const char* text;
    } cases[] = {
        {-14.24, -0.81, "\u221214.2 LUFS, peak \u22120.8 dBTP"},
        {-23.0, 2.06, "\u221223.0 LUFS, peak +2.1 dBTP"},
        {-9.96, -0.01, "\u221210.0 LUFS, peak 0.0 dBTP"},
        {-31.0, 0.04, "\u221231.0 LUFS, peak 0.0 dBTP"},
    };
    for (const auto& c : cases) {
        LoudnessFigures f;
        f.measured = true;
        f.integratedLufs = c.lufs;
        f.truePeakDbtp = c.peak;
        EXPECT_EQ(loudnessText(f).toStdString(), c.text);
    }
}

// A job measures what it writes: a full-scale square wave raised three semitones leaves full
// scale (the stretcher's overshoot) and says so; a quiet tone does not, and its figures are
// those ffmpeg reads from the output.
TEST(Loudness, EveryJobMeasuresItsOutputAndReportsClipping) {
    fixtures::TempDir dir;
    const fs::path square = dir / "square.wav";
    const fs::path quiet = dir / "quiet.wav";
    const std::string edge = "if(lt(mod(t*220\\,1)\\,0.5)\\,1\\,-1)";  // +1 then -1
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=" + edge + "|" + edge + ":d=3", square.string()});
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=4,volume=0.2", "-ac",
                   "2", quiet.string()});
    quillon::convert::TransferBlock buffer{};
    const struct {
        fs::path source;
        int key;
        bool clips;
    } cases[] = {{square, 3, true}, {quiet, 3, false}, {quiet, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " key " + std::to_string(c.key));
        quillon::convert::ConversionRequest r;
        r.source = q(c.source);
        r.output = q(dir / "out.wav");
        r.keyShift = c.key;
        const quillon::convert::ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        ASSERT_TRUE(result.loudness.measured);
        const QString warnings = result.warnings.join(QLatin1Char('\n'));
        EXPECT_EQ(result.loudness.clippedSamples > 0, c.clips);
        EXPECT_EQ(warnings.contains(QStringLiteral("clipped ")), c.clips) << warnings.toStdString();
        if (!c.clips) {
            const Reference theirs = ffmpegLoudness(dir / "out.wav");
            EXPECT_NEAR(result.loudness.integratedLufs, theirs.integrated, 0.1);
            EXPECT_NEAR(result.loudness.truePeakDbtp, theirs.truePeak, 0.2);
        }
    }
}

}  // namespace
