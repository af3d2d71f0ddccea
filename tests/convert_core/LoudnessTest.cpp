// The loudness meter: its figures agree with ffmpeg's EBU R128 meter on music and tones, samples
// beyond full scale are counted, and the report's texts.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CoreSupport.h"
#include "convert/core/BatchRunner.h"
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

// libebur128, keeping every block (no histogram), as the reference for the loudness figures.
struct LibraryFigures {
    double integrated = 0.0;
    double range = 0.0;
};

ebur128_state* libraryMeter(const std::vector<float>& samples, int rate, int channels) {
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA);
    ebur128_add_frames_float(st, samples.data(), samples.size() / static_cast<size_t>(channels));
    return st;
}

// Noise whose level steps every `stepSeconds` through `levels` (dBFS), each channel at its own
// offset; a level of -200 is a gap of silence.
std::vector<float> steppedNoise(int rate, int channels, double seconds, double stepSeconds,
                                const std::vector<double>& levels,
                                const std::vector<double>& channelOffsets) {
    std::vector<float> out;
    unsigned seed = 11;
    const auto frames = static_cast<size_t>(seconds * rate);
    for (size_t f = 0; f < frames; ++f) {
        const auto step = static_cast<size_t>(static_cast<double>(f) / rate / stepSeconds);
        const double level = levels[step % levels.size()];
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double white = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
            out.push_back(static_cast<float>(
                white * std::pow(10.0, (level + channelOffsets[static_cast<size_t>(c)]) / 20.0)));
        }
    }
    return out;
}

// Integrated loudness and loudness range agree with libebur128's exact figures at the rates and
// channel layouts outputs have: the gates (a silent gap, quiet steps), the channel weights (a
// loud LFE that must not count, surrounds that weigh more), blocks of any size.
TEST(Loudness, AgreesWithLibebur128) {
    const std::vector<double> steps = {-20.0, -30.0, -12.0, -200.0, -40.0, -25.0};
    const struct {
        const char* name;
        int rate;
        int channels;
        double seconds;
        std::vector<double> offsets;
    } cases[] = {
        {"stereo 44.1 kHz", 44100, 2, 40.0, {0.0, -6.0}},
        {"mono 48 kHz", 48000, 1, 25.0, {0.0}},
        {"mono 22.05 kHz", 22050, 1, 12.0, {-3.0}},
        {"stereo 96 kHz", 96000, 2, 20.0, {-1.0, 0.0}},
        {"4 channels", 44100, 4, 15.0, {0.0, 0.0, -10.0, -20.0}},
        {"5 channels", 48000, 5, 15.0, {0.0, 0.0, -3.0, -10.0, -20.0}},
        {"5.1, loud LFE", 48000, 6, 15.0, {-10.0, -10.0, -10.0, 10.0, -12.0, -12.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples =
            steppedNoise(c.rate, c.channels, c.seconds, 2.5, steps, c.offsets);
        const size_t frames = samples.size() / static_cast<size_t>(c.channels);
        LoudnessMeter ours(c.rate, c.channels);
        const size_t blocks[] = {1250, 7, 8192, 441, 1};
        for (size_t at = 0, b = 0; at < frames; ++b) {
            const size_t n = std::min(blocks[b % std::size(blocks)], frames - at);
            ours.addFloat(samples.data() + at * static_cast<size_t>(c.channels), n);
            at += n;
        }
        ebur128_state* st = libraryMeter(samples, c.rate, c.channels);
        double integrated = 0.0;
        double range = 0.0;
        ASSERT_EQ(ebur128_loudness_global(st, &integrated), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_range(st, &range), EBUR128_SUCCESS);
        ebur128_destroy(&st);
        const LoudnessFigures f = ours.figures();
        ASSERT_TRUE(f.measured);
        EXPECT_NEAR(f.integratedLufs, integrated, 0.001);
        EXPECT_NEAR(f.rangeLu, range, 0.001);
        EXPECT_GT(f.rangeLu, 5.0);  // the steps make a range worth comparing
    }
}

// An album's loudness pools the gated blocks of its tracks before the relative gate, as
// libebur128 does for several meters: not the mean of the tracks' figures.
TEST(Loudness, AlbumLoudnessPoolsTheTracksBlocks) {
    const std::vector<float> loud = steppedNoise(44100, 2, 8.0, 4.0, {-10.0}, {0.0, 0.0});
    const std::vector<float> quiet = steppedNoise(44100, 2, 20.0, 4.0, {-28.0, -35.0}, {0.0, 0.0});
    std::vector<std::shared_ptr<const LoudnessMeter>> ours;
    std::vector<ebur128_state*> theirs;
    for (const std::vector<float>* track : {&loud, &quiet}) {
        auto meter = std::make_shared<LoudnessMeter>(44100, 2);
        meter->addFloat(track->data(), track->size() / 2);
        ours.push_back(meter);
        theirs.push_back(libraryMeter(*track, 44100, 2));
    }
    double album = 0.0;
    ASSERT_EQ(ebur128_loudness_global_multiple(theirs.data(), theirs.size(), &album),
              EBUR128_SUCCESS);
    for (ebur128_state* st : theirs) {
        ebur128_destroy(&st);
    }
    const std::optional<double> combined = LoudnessMeter::combinedLoudness(ours);
    ASSERT_TRUE(combined.has_value());
    EXPECT_NEAR(*combined, album, 0.001);
    // Nothing above the gate: no album loudness.
    auto silent = std::make_shared<LoudnessMeter>(44100, 2);
    const std::vector<float> zeros(44100 * 2 * 2, 0.0f);
    silent->addFloat(zeros.data(), zeros.size() / 2);
    EXPECT_FALSE(LoudnessMeter::combinedLoudness({silent}).has_value());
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

// The square wave that clips at key +3 stays under a true-peak limit of -1 dBTP (by ffmpeg's
// meter), with nothing clipped or said; a quiet tone under the limit comes out exactly as without
// it, sample for sample: the source's own, as a conversion at 100 % without the limit gives it.
TEST(Loudness, TheTruePeakLimitHoldsItsCeilingAndLeavesQuieterAudioAlone) {
    fixtures::TempDir dir;
    const fs::path square = dir / "square.wav";
    const fs::path quiet = dir / "quiet.wav";
    const std::string edge = "if(lt(mod(t*220\\,1)\\,0.5)\\,1\\,-1)";
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=" + edge + "|" + edge + ":d=3", square.string()});
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=4,volume=0.4", "-ac",
                   "2", quiet.string()});
    quillon::convert::TransferBlock buffer{};
    for (const double ceiling : {-1.0, -3.0}) {
        SCOPED_TRACE(ceiling);
        quillon::convert::ConversionRequest r;
        r.source = q(square);
        r.output = q(dir / "limited.wav");
        r.keyShift = 3;
        r.truePeakDbtp = ceiling;
        const quillon::convert::ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_TRUE(result.limited);
        EXPECT_EQ(result.loudness.clippedSamples, 0);
        EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
        EXPECT_LE(ffmpegLoudness(dir / "limited.wav").truePeak, ceiling + 0.1);
        // Same length as without the limit: the look-ahead costs no frame.
        r.truePeakDbtp.reset();
        r.output = q(dir / "plain.wav");
        ASSERT_TRUE(runConversion(r, buffer).ok());
        EXPECT_EQ(fixtures::decode(dir / "limited.wav").frames(),
                  fixtures::decode(dir / "plain.wav").frames());
    }
    const fixtures::Pcm source = fixtures::decode(quiet);
    for (const bool limit : {false, true}) {
        SCOPED_TRACE(limit ? "limit on" : "limit off");
        quillon::convert::ConversionRequest r;
        r.source = q(quiet);
        r.output = q(dir / "quiet-out.wav");
        if (limit) {
            r.truePeakDbtp = -1.0;
        }
        const quillon::convert::ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_FALSE(result.limited);
        EXPECT_EQ(fixtures::decode(dir / "quiet-out.wav").samples, source.samples);
    }
}

// Normalising measures the source first and brings the output to the target, as ffmpeg's meter
// reads it, for a quiet tone and for music slowed down; a cancel during that first pass leaves
// no file behind.
TEST(Loudness, NormalisingBringsOutputsToTheTarget) {
    fixtures::TempDir dir;
    const fs::path quiet = dir / "quiet.wav";
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=6,volume=0.02",
                   "-ac", "2", quiet.string()});
    const fs::path music = dir / "music.wav";
    fixtures::run({"ffmpeg", "-v", "error", "-i",
                   (fixtures::corpusDir() / "mp3/debian-pygame-house_lo.mp3").string(), "-af",
                   "volume=-12dB", "-ar", "44100", "-ac", "2", music.string()});
    // A loud voice in the centre over a quiet guitar on the left: with the centre taken away,
    // what is left is far quieter than the source, and it is that which must reach the target.
    const fs::path mix = dir / "mix.wav";
    fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc='0.3*sin(2*PI*440*t)+0.05*sin(2*PI*660*t)|0.3*sin(2*PI*440*t)'"
                   ":s=44100:d=6",
                   mix.string()});
    quillon::convert::TransferBlock buffer{};
    const struct {
        fs::path source;
        double target;
        int tempo;
        quillon::convert::OutputFormat format;
        const char* extension;
        DWORD part;
    } cases[] = {
        {quiet, -16.0, 100, quillon::convert::OutputFormat::Wav, "wav", BASS_FX_PART_BOTH},
        {music, -16.0, 80, quillon::convert::OutputFormat::Flac, "flac", BASS_FX_PART_BOTH},
        {music, -23.0, 100, quillon::convert::OutputFormat::Mp3, "mp3", BASS_FX_PART_BOTH},
        {mix, -16.0, 80, quillon::convert::OutputFormat::Wav, "wav", BASS_FX_PART_CENTRE_OUT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " to " + std::to_string(c.target));
        quillon::convert::ConversionRequest r;
        r.source = q(c.source);
        const fs::path output = dir / (c.source.stem().string() + "-normalised." + c.extension);
        r.output = q(output);
        r.format = c.format;
        r.tempoPercent = c.tempo;
        r.normalizeLufs = c.target;
        r.partChannels = c.part;
        // The first pass shows as the first part of the job's progress, which only grows.
        std::vector<int> percents;
        quillon::convert::ConversionHooks hooks;
        hooks.progress = [&percents](int percent) { percents.push_back(percent); };
        const quillon::convert::ConversionResult result = runConversion(r, buffer, hooks);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_LT(percents.front(), 20);
        EXPECT_EQ(percents.back(), 100);
        const Reference theirs = ffmpegLoudness(output);
        EXPECT_NEAR(theirs.integrated, c.target, 0.5);
        EXPECT_LE(theirs.truePeak, quillon::convert::kDefaultTruePeakDbtp + 0.6);
    }

    fixtures::TempDir empty;
    quillon::convert::ConversionRequest r;
    r.source = q(quiet);
    r.output = q(empty / "never.wav");
    r.normalizeLufs = -16.0;
    quillon::convert::ConversionHooks hooks;
    hooks.cancelled = [] { return true; };
    EXPECT_TRUE(runConversion(r, buffer, hooks).cancelled());
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

// ffprobe's tags of a file, keys in upper case (the container's and the stream's).
std::map<std::string, std::string> probeTags(const fs::path& file) {
    std::string out;
    fixtures::run({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                   "default=noprint_wrappers=1", file.string()},
                  &out);
    std::map<std::string, std::string> tags;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        const auto colon = line.find(':');
        if (eq == std::string::npos || colon == std::string::npos || colon > eq) {
            continue;
        }
        std::string key = line.substr(colon + 1, eq - colon - 1);
        std::transform(key.begin(), key.end(), key.begin(), ::toupper);
        tags.emplace(key, line.substr(eq + 1));
    }
    return tags;
}

// A slowed-down track gets ReplayGain tags that agree with ffmpeg's meter on the output, in
// every format, replacing the stale values its source carried ("auto": the source had them);
// Opus gets its R128 gain instead. Without loudness tags in the source, "auto" writes none.
TEST(Loudness, ReplayGainOfTheOutputReplacesTheSourcesValues) {
    fixtures::TempDir dir;
    const fs::path tagged = dir / "tagged.mp3";
    const fs::path bare = dir / "bare.mp3";
    for (const fs::path& source : {tagged, bare}) {
        std::vector<std::string> args = {
            "ffmpeg",
            "-v",
            "error",
            "-i",
            (fixtures::corpusDir() / "mp3/debian-pygame-house_lo.mp3").string(),
            "-map",
            "0:a",
            "-ar",
            "44100",
            "-ac",
            "2",
            "-c:a",
            "libmp3lame",
            "-b:a",
            "128k"};
        if (source == tagged) {
            args.insert(args.end(), {"-metadata", "REPLAYGAIN_TRACK_GAIN=+9.99 dB", "-metadata",
                                     "REPLAYGAIN_TRACK_PEAK=0.123456"});
        }
        args.push_back(source.string());
        fixtures::run(args);
    }
    using quillon::convert::OutputFormat;
    using quillon::convert::ReplayGainMode;
    quillon::convert::TransferBlock buffer{};
    for (const OutputFormat format :
         {OutputFormat::Mp3, OutputFormat::Ogg, OutputFormat::Flac, OutputFormat::M4a,
          OutputFormat::Wma, OutputFormat::Wav, OutputFormat::Opus}) {
        const std::string name = quillon::convert::formatName(format).toStdString();
        SCOPED_TRACE(name);
        const fs::path output =
            dir / ("slow." + quillon::convert::formatExtension(format).toStdString());
        quillon::convert::ConversionRequest r;
        r.source = q(tagged);
        r.output = q(output);
        r.format = format;
        r.rate = format == OutputFormat::Opus ? 48000 : 44100;
        r.tempoPercent = 80;
        r.copyTags = true;
        r.replayGain = ReplayGainMode::Auto;
        const quillon::convert::ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_TRUE(result.replayGainWritten) << result.warnings.join(u'\n').toStdString();
        auto tags = probeTags(output);
        if (format == OutputFormat::Wav) {
            // ffprobe shows a WAV file's INFO list, not its ID3 chunk: TagLib reads that.
            TagLib::RIFF::WAV::File wav(output.c_str(), false);
            for (const auto& [key, values] : wav.ID3v2Tag()->properties()) {
                tags.emplace(key.to8Bit(true), values.front().to8Bit(true));
            }
        }
        const Reference theirs = ffmpegLoudness(output);
        if (format == OutputFormat::Opus) {
            ASSERT_EQ(tags.count("R128_TRACK_GAIN"), 1u);
            EXPECT_NEAR(std::stod(tags.at("R128_TRACK_GAIN")) / 256.0, -23.0 - theirs.integrated,
                        0.6);
            EXPECT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN"), 0u);
            continue;
        }
        ASSERT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN"), 1u);
        ASSERT_EQ(tags.count("REPLAYGAIN_TRACK_PEAK"), 1u);
        // The values are those of the samples the encoder took; a lossy codec moves the level
        // and the peaks of what it decodes to by a few tenths of a dB on its own.
        const double within =
            format == OutputFormat::Wav || format == OutputFormat::Flac ? 0.2 : 0.6;
        EXPECT_NEAR(std::stod(tags.at("REPLAYGAIN_TRACK_GAIN")), -18.0 - theirs.integrated, within);
        EXPECT_NEAR(20.0 * std::log10(std::stod(tags.at("REPLAYGAIN_TRACK_PEAK"))), theirs.truePeak,
                    within);
    }
    // Auto and a source without loudness tags: nothing; Off: the stale values just go.
    for (const auto& [source, mode] :
         {std::pair{bare, ReplayGainMode::Auto}, std::pair{tagged, ReplayGainMode::Off}}) {
        quillon::convert::ConversionRequest r;
        r.source = q(source);
        r.output = q(dir / "none.mp3");
        r.format = OutputFormat::Mp3;
        r.tempoPercent = 80;
        r.copyTags = true;
        r.replayGain = mode;
        ASSERT_TRUE(runConversion(r, buffer).ok());
        EXPECT_EQ(probeTags(dir / "none.mp3").count("REPLAYGAIN_TRACK_GAIN"), 0u);
    }
}

// ffmpeg's meter over several files played one after the other.
Reference ffmpegLoudnessTogether(const std::vector<fs::path>& files) {
    std::string command = "ffmpeg -nostdin -hide_banner -nostats";
    for (const fs::path& f : files) {
        command += " -i '" + f.string() + "'";
    }
    command += " -filter_complex 'concat=n=" + std::to_string(files.size()) +
               ":v=0:a=1,ebur128=peak=true' -f null - 2>&1";
    std::string out;
    fixtures::run({"sh", "-c", command}, &out);
    Reference r;
    std::smatch m;
    const std::regex integrated(R"(I:\s+(-?[0-9.]+) LUFS)");
    for (std::string s = out; std::regex_search(s, m, integrated); s = m.suffix()) {
        r.integrated = std::stod(m[1]);
    }
    return r;
}

// Two tracks of one album in one folder, at different levels, get one album gain: that of the
// two together as ffmpeg measures them, and the higher of their peaks; a track of another album
// in the same folder gets its own.
TEST(Loudness, AlbumGainOfTheTracksOfOneAlbumFolder) {
    static int argc = 1;
    static char name[] = "test_convert_core";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
    fixtures::TempDir dir;
    const struct {
        const char* file;
        const char* album;
        const char* volume;
    } tracks[] = {
        {"1.wav", "First", "0.5"}, {"2.wav", "First", "0.05"}, {"3.wav", "Second", "0.2"}};
    QStringList sources;
    for (const auto& t : tracks) {
        const fs::path path = dir / t.file;
        fixtures::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       std::string("sine=f=330:d=4,volume=") + t.volume, "-ac", "2", "-metadata",
                       std::string("album=") + t.album, path.string()});
        sources << q(path);
    }
    fs::create_directory(dir / "out");
    quillon::convert::OutputPlace place;
    place.otherFolder = true;
    place.folder = q(dir / "out");
    const QList<quillon::convert::PlannedOutput> plan =
        quillon::convert::planOutputs(sources, QStringLiteral("flac"), place, sources);
    quillon::convert::ConversionRequest request;
    request.format = quillon::convert::OutputFormat::Flac;
    request.copyTags = true;
    request.replayGain = quillon::convert::ReplayGainMode::Album;
    quillon::convert::BatchRunner runner(plan, request,
                                         {2, quillon::convert::ExistingOutputs::Skip});
    QEventLoop loop;
    QObject::connect(&runner, &quillon::convert::BatchRunner::finished, &loop, &QEventLoop::quit);
    runner.start();
    if (!runner.isFinished()) {
        loop.exec();
    }
    std::vector<std::map<std::string, std::string>> tags;
    std::vector<fs::path> outputs;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(runner.report(i).status, quillon::convert::JobStatus::Converted);
        EXPECT_TRUE(runner.report(i).warnings.isEmpty());
        outputs.push_back(fs::path(plan[i].output.toStdString()));
        tags.push_back(probeTags(outputs.back()));
        ASSERT_EQ(tags.back().count("REPLAYGAIN_ALBUM_GAIN"), 1u) << i;
        ASSERT_EQ(tags.back().count("REPLAYGAIN_TRACK_GAIN"), 1u) << i;
        EXPECT_EQ(tags.back().at("ALBUM"), tracks[i].album);
    }
    EXPECT_EQ(tags[0].at("REPLAYGAIN_ALBUM_GAIN"), tags[1].at("REPLAYGAIN_ALBUM_GAIN"));
    EXPECT_NE(tags[0].at("REPLAYGAIN_TRACK_GAIN"), tags[1].at("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_NEAR(std::stod(tags[0].at("REPLAYGAIN_ALBUM_GAIN")),
                -18.0 - ffmpegLoudnessTogether({outputs[0], outputs[1]}).integrated, 0.2);
    EXPECT_EQ(tags[0].at("REPLAYGAIN_ALBUM_PEAK"), tags[0].at("REPLAYGAIN_TRACK_PEAK"));
    EXPECT_EQ(tags[1].at("REPLAYGAIN_ALBUM_PEAK"), tags[0].at("REPLAYGAIN_TRACK_PEAK"));
    EXPECT_EQ(tags[2].at("REPLAYGAIN_ALBUM_GAIN"), tags[2].at("REPLAYGAIN_TRACK_GAIN"));
    // The audio is that of the job: the tag write kept every frame.
    EXPECT_EQ(fixtures::decode(outputs[1]).samples, fixtures::decode(dir / "2.wav").samples);
    // Nothing is left beside the outputs.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 3);
}

}  // namespace
