// FLAC, Opus and M4a outputs, the source's own rate and 24-bit samples, checked with the ffmpeg
// CLI as an independent decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "convert/core/Conversion.h"
#include "convert_core/CoreSupport.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

// Two channels that differ, with detail down to the last of 24 bits.
void makeSource(const fs::path& path, int rate, int bits) {
    const std::string codec = path.extension() == ".flac" ? "flac"
                              : bits == 24                ? "pcm_s24le"
                                                          : "pcm_s16le";
    std::vector<std::string> argv = {
        "ffmpeg",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "aevalsrc=0.6*sin(2*PI*997*t)+0.002*sin(2*PI*15013*t)|0.4*sin(2*PI*1499*t+1):s=" +
            std::to_string(rate) + ":d=1.3",
        "-c:a",
        codec};
    if (codec == "flac") {
        argv.insert(argv.end(), {"-sample_fmt", bits == 24 ? "s32" : "s16", "-bits_per_raw_sample",
                                 std::to_string(bits)});
    }
    argv.push_back(path.string());
    ASSERT_EQ(fixtures::run(argv), 0);
}

// Every sample as a 32-bit value (a 16- or 24-bit sample in the upper bits), by ffmpeg.
std::string samples32(const fs::path& path) {
    std::string out;
    fixtures::run({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "s32le", "-"}, &out);
    return out;
}

std::map<std::string, std::string> probe(const fs::path& path) {
    std::string text;
    fixtures::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                   "stream=codec_name,sample_rate,channels,bits_per_sample,bits_per_raw_sample",
                   "-of", "default=nw=1", path.string()},
                  &text);
    std::map<std::string, std::string> facts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            facts[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return facts;
}

// The sample size a file holds: FLAC says it in bits_per_raw_sample, PCM in bits_per_sample.
std::string sampleBits(const fs::path& path) {
    auto facts = probe(path);
    const std::string raw = facts["bits_per_raw_sample"];
    return raw.empty() || raw == "N/A" ? facts["bits_per_sample"] : raw;
}

ConversionResult convert(const fs::path& source, const fs::path& output, OutputFormat format,
                         int rate, int bits) {
    ConversionRequest r;
    r.source = q(source);
    r.output = q(output);
    r.format = format;
    r.rate = rate;
    r.bits = bits;
    r.bitrate = format == OutputFormat::Opus ? 128000 : 192000;
    TransferBlock buffer{};
    return runConversion(r, buffer);
}

struct Source {
    const char* name;
    int rate;
    int bits;
};

}  // namespace

// At tempo 100 %, key 0, "Same as source" for rate and bits, WAV and FLAC hold exactly the
// source's samples, whatever their size and rate.
TEST(LosslessOutputs, KeepTheSourceBitForBit) {
    const Source sources[] = {{"s16-48k.wav", 48000, 16},
                              {"s24-48k.wav", 48000, 24},
                              {"s24-96k.wav", 96000, 24},
                              {"s16-96k.flac", 96000, 16},
                              {"s24-96k.flac", 96000, 24}};
    fixtures::TempDir dir;
    for (const Source& s : sources) {
        const fs::path source = dir / s.name;
        makeSource(source, s.rate, s.bits);
        const std::string expected = samples32(source);
        ASSERT_GT(expected.size(), 100000u);
        for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Flac}) {
            SCOPED_TRACE(std::string(s.name) + " to " + formatName(format).toStdString());
            const fs::path output =
                dir / ("out-" + std::string(s.name) + "." + formatExtension(format).toStdString());
            const ConversionResult result = convert(source, output, format, 0, 0);
            ASSERT_TRUE(result.ok()) << result.reason.toStdString();
            EXPECT_FALSE(result.usedMixer);
            const auto facts = probe(output);
            EXPECT_EQ(facts.at("sample_rate"), std::to_string(s.rate));
            EXPECT_EQ(sampleBits(output), std::to_string(s.bits));
            EXPECT_TRUE(samples32(output) == expected) << "the samples differ";
        }
    }
}

// Asked for 16 bits, a 24-bit source is dithered to 16 bits: each sample within a step and a
// half of the source, the errors averaging out; asked for 24, a 16-bit source's samples move up
// unchanged.
TEST(LosslessOutputs, ChangeSampleSizeOnlyAsAsked) {
    fixtures::TempDir dir;
    const fs::path wide = dir / "s24.wav";
    const fs::path narrow = dir / "s16.flac";
    makeSource(wide, 48000, 24);
    makeSource(narrow, 48000, 16);
    for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Flac}) {
        SCOPED_TRACE(formatName(format).toStdString());
        const std::string ext = "." + formatExtension(format).toStdString();
        const fs::path down = dir / ("down" + ext);
        ASSERT_TRUE(convert(wide, down, format, 0, 16).ok());
        EXPECT_EQ(sampleBits(down), "16");
        const std::string source = samples32(wide);
        const std::string rounded = samples32(down);
        ASSERT_EQ(rounded.size(), source.size());
        const auto* a = reinterpret_cast<const int32_t*>(source.data());
        const auto* b = reinterpret_cast<const int32_t*>(rounded.data());
        int64_t worst = 0;
        double sum = 0.0;
        int64_t offStep = 0;
        const size_t count = source.size() / 4;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(b[i] & 0xFFFF, 0);
            const int64_t error = int64_t{b[i]} - a[i];
            worst = std::max<int64_t>(worst, std::llabs(error));
            sum += static_cast<double>(error);
            // Plain rounding never leaves the nearest step; dither does now and then.
            offStep += std::llabs(error) > 0x8000;
        }
        EXPECT_LE(worst, 0x18000);  // a step and a half
        EXPECT_LT(std::abs(sum / count), 0x10000 * 0.02);
        EXPECT_GT(offStep, static_cast<int64_t>(count / 20));

        const fs::path up = dir / ("up" + ext);
        ASSERT_TRUE(convert(narrow, up, format, 0, 24).ok());
        EXPECT_EQ(sampleBits(up), "24");
        EXPECT_TRUE(samples32(up) == samples32(narrow)) << "the samples differ";
    }
}

// Opus and AAC decode to the length that went in, give or take the codec's priming and last
// frame, with the tone where it was; Opus at 48000 Hz whatever the source's rate.
TEST(LossyOutputs, HoldTheToneAndTheLength) {
    struct Case {
        OutputFormat format;
        int sourceRate;
        int requestedRate;
        int outputRate;
        int slackSamples;
    };
    const Case cases[] = {
        {OutputFormat::Opus, 44100, 0, 48000, 2880},    {OutputFormat::Opus, 96000, 0, 48000, 2880},
        {OutputFormat::M4a, 44100, 0, 44100, 2048},     {OutputFormat::M4a, 96000, 0, 96000, 2048},
        {OutputFormat::M4a, 48000, 22050, 22050, 2048},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << formatName(c.format).toStdString() << " from "
                                        << c.sourceRate << " at " << c.requestedRate);
        const fs::path source = dir / ("tone-" + std::to_string(c.sourceRate) + ".wav");
        if (!fs::exists(source)) {
            fixtures::makeTone(source, 1000.0, 2.5, c.sourceRate, 2);
        }
        const fs::path output = dir / ("out." + formatExtension(c.format).toStdString());
        const ConversionResult result = convert(source, output, c.format, c.requestedRate, 16);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        const fixtures::Pcm pcm = fixtures::decode(output);
        EXPECT_EQ(pcm.rate, c.outputRate);
        EXPECT_EQ(pcm.channels, 2);
        EXPECT_NEAR(pcm.seconds(), 2.5, double(c.slackSamples) / c.outputRate);
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 1000.0, 5.0);
        const double level = fixtures::rms(fixtures::decode(source).mono());
        EXPECT_NEAR(fixtures::rms(pcm.mono()), level, level * 0.1);
    }
}

// Refused parameters fail the job with the reason, and leave nothing behind.
TEST(LossyOutputs, RefusedBitRateFailsCleanly) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 0.5, 48000, 2);
    ConversionRequest r;
    r.source = q(source);
    r.output = q(dir / "out.opus");
    r.format = OutputFormat::Opus;
    r.bitrate = 1000;
    TransferBlock buffer{};
    const ConversionResult result = runConversion(r, buffer);
    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(result.reason.contains("Opus encoder")) << result.reason.toStdString();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
