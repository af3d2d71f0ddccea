// End-to-end conversions through the real decoder, tempo stream, mixer and encoders.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "audio/audio.h"
#include "convert/core/Conversion.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

class AudioLibrary : public testing::Environment {
public:
    void SetUp() override {
        BASS_PluginLoad("basswma.dll", 0);
        BASS_PluginLoad("bassaac.dll", 0);
    }
};
const auto* const audioLibrary = testing::AddGlobalTestEnvironment(new AudioLibrary);

QString q(const fs::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ConversionRequest requestFor(const fs::path& source, const fs::path& output, OutputFormat format) {
    ConversionRequest r;
    r.source = q(source);
    r.output = q(output);
    r.format = format;
    return r;
}

// Sets PATH for the lifetime of the object, so that encoders are looked up elsewhere.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) : old_(std::getenv("PATH")) {
        setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// Rate, channels and seconds of a 16-bit PCM WAV file, from its header and data size.
struct WavFacts {
    int rate = 0;
    int channels = 0;
    double seconds = -1.0;
};

WavFacts wavFacts(const fs::path& path) {
    const std::string b = bytesOf(path);
    const auto u32 = [&b](size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    };
    WavFacts facts;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return facts;
    }
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= b.size()) {
            facts.channels = uint8_t(b[at + 10]) | uint8_t(b[at + 11]) << 8;
            facts.rate = static_cast<int>(u32(at + 12));
        } else if (id == "data" && facts.rate > 0 && facts.channels > 0) {
            facts.seconds = double(size) / (2.0 * facts.channels * facts.rate);
            return facts;
        }
        at += 8 + size + (size & 1);
    }
    return facts;
}

const double kThreeSemitonesDown = std::pow(2.0, -3.0 / 12.0);

}  // namespace

// Every input format to every output format at tempo 80 %, three semitones down, 22050 Hz mono.
struct InputFormat {
    const char* name;
    std::vector<std::string> codec;
};

void PrintTo(const InputFormat& format, std::ostream* out) {
    *out << format.name;
}

class EveryOutput : public testing::TestWithParam<InputFormat> {};

TEST_P(EveryOutput, KeepsTimeAndPitchFrom) {
    fixtures::TempDir dir;
    constexpr double kSeconds = 3.0;
    constexpr double kTone = 440.0;
    const InputFormat& in = GetParam();
    const fs::path source = dir / (std::string("in.") + in.name);
    fixtures::makeTone(source, kTone, kSeconds, 44100, 2, in.codec);
    const std::string before = bytesOf(source);
    const double sourceSeconds = fixtures::decode(source).seconds();
    TransferBlock buffer{};
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        SCOPED_TRACE(output.filename().string());
        ConversionRequest r = requestFor(source, output, format);
        r.rate = 22050;
        r.channels = 1;
        r.bitrate = 64000;
        r.tempoPercent = 80;
        r.keyShift = -3;
        const ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_TRUE(result.usedMixer);
        const fixtures::Pcm pcm = fixtures::decode(output);
        EXPECT_EQ(pcm.rate, 22050);
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_NEAR(pcm.seconds(), sourceSeconds * 1.25, sourceSeconds * 1.25 * 0.01);
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), kTone * kThreeSemitonesDown,
                    kTone * kThreeSemitonesDown * 0.01);
    }
    EXPECT_EQ(bytesOf(source), before);
}

INSTANTIATE_TEST_SUITE_P(Conversion, EveryOutput,
                         testing::Values(InputFormat{"wav", {}},
                                         InputFormat{"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
                                         InputFormat{"ogg", {"-c:a", "libvorbis"}},
                                         InputFormat{"wma", {"-c:a", "wmav2", "-b:a", "128k"}},
                                         InputFormat{"aac", {"-c:a", "aac", "-b:a", "128k"}},
                                         InputFormat{"m4a", {"-c:a", "aac", "-b:a", "128k"}},
                                         InputFormat{"mp4", {"-c:a", "aac", "-b:a", "128k"}},
                                         InputFormat{"mp2", {"-c:a", "mp2", "-b:a", "192k"}}),
                         [](const testing::TestParamInfo<InputFormat>& info) {
                             return std::string(info.param.name);
                         });

TEST(Conversion, NeutralSettingsToWavAreBitExact) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 1000.0, 2.0, 44100, 2);
    const fs::path output = dir / "copy.wav";
    TransferBlock buffer{};
    const ConversionResult result =
        runConversion(requestFor(source, output, OutputFormat::Wav), buffer);
    ASSERT_TRUE(result.ok()) << result.reason.toStdString();
    EXPECT_FALSE(result.usedMixer);
    const fixtures::Pcm in = fixtures::decode(source);
    const fixtures::Pcm out = fixtures::decode(output);
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.channels, 2);
    EXPECT_TRUE(in.samples == out.samples) << in.samples.size() << " vs " << out.samples.size();
}

// A source whose own rate and channels differ from a 44100 Hz stereo target is resampled too.
TEST(Conversion, SourceFormatDifferentFromTargetPassesThroughTheMixer) {
    fixtures::TempDir dir;
    const fs::path source = dir / "low.wav";
    fixtures::makeTone(source, 500.0, 2.0, 22050, 1);
    for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Wma}) {
        const fs::path output = dir / ("high." + formatExtension(format).toStdString());
        SCOPED_TRACE(output.filename().string());
        TransferBlock buffer{};
        const ConversionResult result = runConversion(requestFor(source, output, format), buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_TRUE(result.usedMixer);
        const fixtures::Pcm pcm = fixtures::decode(output);
        EXPECT_EQ(pcm.rate, 44100);
        EXPECT_EQ(pcm.channels, 2);
        EXPECT_NEAR(pcm.seconds(), 2.0, 0.05);  // WMA ends on a whole frame
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 500.0, 5.0);
    }
}

TEST(Conversion, HooksSeeTheChainProgressAndEveryBlock) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 3.0, 44100, 2);
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "with mixer" : "without mixer");
        ConversionRequest r = requestFor(source, dir / "out.wav", OutputFormat::Wav);
        r.channels = mono ? 1 : 2;
        HSTREAM tempo = 0;
        HSTREAM mixerSource = 0;
        int released = 0;
        int blocks = 0;
        std::vector<int> percents;
        ConversionHooks hooks;
        hooks.chainBuilt = [&](HSTREAM t, HSTREAM m) {
            tempo = t;
            mixerSource = m;
        };
        hooks.chainReleasing = [&] {
            ++released;
            EXPECT_NE(BASS_ChannelGetLength(tempo), QWORD(-1));  // still live here
        };
        hooks.afterBlock = [&] { ++blocks; };
        hooks.progress = [&](int p) {
            EXPECT_EQ(static_cast<size_t>(blocks), percents.size() + 1);
            percents.push_back(p);
        };
        TransferBlock buffer{};
        ASSERT_TRUE(runConversion(r, buffer, hooks).ok());
        EXPECT_NE(tempo, 0u);
        EXPECT_EQ(mixerSource != 0, mono);
        EXPECT_EQ(released, 1);
        // Freed afterwards: the handles are gone.
        EXPECT_EQ(BASS_ChannelGetLength(tempo), QWORD(-1));
        EXPECT_EQ(BASS_ChannelGetLength(mixerSource), QWORD(-1));
        // Every block of 10000 bytes got its turn; a last, empty read sets no progress.
        ASSERT_FALSE(percents.empty());
        EXPECT_LE(static_cast<size_t>(blocks) - percents.size(), 1u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_GE(percents.back(), 99);
        EXPECT_LE(percents.back(), 100);
        // 3 s of float samples at the target's channels, 10000 bytes a block.
        const double expectedBlocks = 3.0 * 44100 * 4 * r.channels / kTransferBlockBytes;
        EXPECT_NEAR(blocks, expectedBlocks, expectedBlocks * 0.05 + 2);
    }
}

TEST(Conversion, CancelStopsWithinOneBlockAndKeepsTheClosedPartialFile) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 3.0, 44100, 2);
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Ogg, OutputFormat::Wma}) {
        const fs::path output = dir / ("part." + formatExtension(format).toStdString());
        SCOPED_TRACE(output.filename().string());
        int blocks = 0;
        ConversionHooks hooks;
        hooks.afterBlock = [&] { ++blocks; };
        hooks.cancelled = [&] { return blocks >= 20; };
        TransferBlock buffer{};
        const ConversionResult result =
            runConversion(requestFor(source, output, format), buffer, hooks);
        EXPECT_TRUE(result.cancelled());
        EXPECT_EQ(blocks, 20);
        // 20 blocks of 10000 bytes of float stereo (16-bit for WMA) is well under the 3 s.
        const fixtures::Pcm pcm = fixtures::decode(output);
        EXPECT_GT(pcm.seconds(), 0.3);
        EXPECT_LT(pcm.seconds(), 1.5);
    }
}

TEST(Conversion, UnreadableSourcesFailWithAReasonAndLeaveNoOutput) {
    fixtures::TempDir dir;
    const fs::path corpus = fixtures::corpusDir() / "broken";
    std::vector<fs::path> sources = {dir / "missing.mp3", dir.path()};
    for (const char* name :
         {"taglib-sharp-a.mp3", "tinytag-invalid_file_larger.mp3", "taglib-segfault.wav",
          "music-metadata-CWE-835.wma", "taglib-infloop.m4a", "tinytag-invalid_file.ogg"}) {
        sources.push_back(corpus / name);
    }
    TransferBlock buffer{};
    for (const fs::path& source : sources) {
        for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Wma}) {
            SCOPED_TRACE(source.string() + " to " + formatName(format).toStdString());
            const fs::path output = dir / ("out." + formatExtension(format).toStdString());
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer);
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(result.reason.startsWith("cannot open the source"))
                << result.reason.toStdString();
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

TEST(Conversion, EncoderFailuresAreReportedAndTheirBrokenOutputRemoved) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 1.0, 44100, 2);
    const fs::path fakeBin = dir / "bin";
    fs::create_directory(fakeBin);
    // An encoder that writes a little and then fails.
    writeScript(fakeBin / "lame", "for last; do :; done; echo junk > \"$last\"; exit 3");
    writeScript(fakeBin / "oggenc", "cat > /dev/null; kill -9 $$");
    TransferBlock buffer{};
    {
        const ScopedPath path((dir / "nothing-here").string());
        for (OutputFormat format : {OutputFormat::Mp3, OutputFormat::Ogg}) {
            const fs::path output = dir / ("missing." + formatExtension(format).toStdString());
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer);
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(result.reason.contains(format == OutputFormat::Mp3 ? "lame" : "oggenc"))
                << result.reason.toStdString();
            EXPECT_FALSE(fs::exists(output));
        }
        // An existing file that a job could not even start on is left alone.
        const fs::path kept = dir / "kept.mp3";
        std::ofstream(kept) << "old";
        EXPECT_TRUE(runConversion(requestFor(source, kept, OutputFormat::Mp3), buffer).failed());
        EXPECT_EQ(bytesOf(kept), "old");
    }
    {
        const ScopedPath path(fakeBin.string());
        for (OutputFormat format : {OutputFormat::Mp3, OutputFormat::Ogg}) {
            const fs::path output = dir / ("broken." + formatExtension(format).toStdString());
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer);
            EXPECT_TRUE(result.failed()) << formatName(format).toStdString();
            EXPECT_FALSE(result.reason.isEmpty());
            EXPECT_FALSE(fs::exists(output));
        }
    }
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        const fs::path output =
            dir / "no-such-folder" / ("x." + formatExtension(format).toStdString());
        const ConversionResult result = runConversion(requestFor(source, output, format), buffer);
        EXPECT_TRUE(result.failed()) << formatName(format).toStdString();
        EXPECT_FALSE(fs::exists(output));
    }
    ConversionRequest badRate = requestFor(source, dir / "bad.wma", OutputFormat::Wma);
    badRate.bitrate = 1000;
    EXPECT_TRUE(runConversion(badRate, buffer).failed());
    EXPECT_FALSE(fs::exists(dir / "bad.wma"));
}

TEST(Conversion, OutputNamingTheSourceIsRefused) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 0.5, 44100, 2);
    const std::string before = bytesOf(source);
    TransferBlock buffer{};
    for (const std::string& output : {source.string(), (dir.path().string() + "//./tone.wav")}) {
        const ConversionResult result =
            runConversion(requestFor(source, output, OutputFormat::Wav), buffer);
        EXPECT_TRUE(result.failed());
    }
    EXPECT_EQ(bytesOf(source), before);
}

TEST(Conversion, HostileFileNamesAreWrittenLiterally) {
    fixtures::TempDir dir;
    const std::string hostile = "-q \"it's\" $(touch pwned) `touch pwned2`; a&b|c ü";
    const fs::path source = dir / (hostile + ".wav");
    fixtures::makeTone(source, 440.0, 0.5, 44100, 2);
    TransferBlock buffer{};
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        const fs::path output = dir / (hostile + " out." + formatExtension(format).toStdString());
        SCOPED_TRACE(formatName(format).toStdString());
        const ConversionResult result = runConversion(requestFor(source, output, format), buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        EXPECT_NEAR(fixtures::decode(output).seconds(), 0.5, 0.05);
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

// Real files from elsewhere: whatever FFmpeg decodes cleanly converts with its full length;
// whatever it rejects fails cleanly; nothing crashes and no source changes.
TEST(Conversion, CorpusFilesConvertOrFailCleanly) {
    const fs::path corpus = fixtures::corpusDir();
    std::ifstream manifest(corpus / "manifest.tsv");
    ASSERT_TRUE(manifest) << "no corpus at " << corpus;
    std::string line;
    std::getline(manifest, line);  // header
    fixtures::TempDir dir;
    TransferBlock buffer{};
    int converted = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            f.push_back(cell);
        }
        ASSERT_GE(f.size(), 15u);
        const fs::path source = corpus / f[0];
        const std::string folder = f[0].substr(0, f[0].find('/'));
        const std::string expect = f[14];
        SCOPED_TRACE(f[0]);
        const std::string before = bytesOf(source);
        ConversionRequest r = requestFor(source, dir / "out.wav", OutputFormat::Wav);
        r.tempoPercent = 150;
        const ConversionResult result = runConversion(r, buffer);
        if (expect == "decodes" && folder != "other-ext") {
            ASSERT_TRUE(result.ok()) << result.reason.toStdString();
            const double decoded = std::stod(f[12]);
            const WavFacts out = wavFacts(dir / "out.wav");
            EXPECT_EQ(out.rate, 44100);
            EXPECT_EQ(out.channels, 2);
            EXPECT_NEAR(out.seconds, decoded / 1.5, 0.03 + decoded * 0.01);
            ++converted;
        } else if (expect.rfind("reject", 0) == 0) {
            EXPECT_TRUE(result.failed());
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
        }
        EXPECT_EQ(bytesOf(source), before);
        fs::remove(dir / "out.wav");
    }
    EXPECT_GT(converted, 100);
}
