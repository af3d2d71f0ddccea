// End-to-end conversions through the real decoder, tempo stream, mixer and encoders.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "audio/ExternalEncoder.h"
#include "audio/audio.h"
#include "convert/core/Conversion.h"
#include "convert_core/CoreSupport.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

using fixtures::bytesOf;

// Sets just the three fields that differ from test to test; the rest keep the defaults of
// ConversionRequest. Tests rely on those defaults meaning a 44100 Hz stereo target with tempo and
// key unchanged, so a new default there changes what many of these tests check.
ConversionRequest requestFor(const fs::path& source, const fs::path& output, OutputFormat format) {
    ConversionRequest r;
    r.source = q(source);
    r.output = q(output);
    r.format = format;
    return r;
}

// The temporary stream is destroyed at the end of its statement, so the script is flushed and
// closed before it is made executable. The execute permission is what lets a lookup through PATH
// pick it up as a program.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// Rate, channels and seconds of a 16-bit PCM WAV file, from its header and data size.
struct WavFacts {
    // The defaults mark a file that could not be read: a rate of 0 and a length of -1 can match no
    // expected value, so a bad header fails the caller's checks instead of passing by chance.
    int rate = 0;
    int channels = 0;
    double seconds = -1.0;
};

// Walks the chunks one by one rather than trusting a fixed 44-byte header, since other chunks may
// stand before the audio. The length comes from the size that the data chunk declares, not from
// the bytes that follow it. The result keeps -1 seconds when no data chunk is found after a usable
// fmt chunk.
WavFacts wavFacts(const fs::path& path) {
    const std::string b = bytesOf(path);
    // Little-endian read of four bytes. Each goes through uint8_t first because char may be
    // signed, and a byte of 0x80 or more would then fill the upper bits with ones. The bytes 44 AC
    // 00 00 give 0xAC44, which is 44100. The caller must make sure that at + 4 does not pass the
    // end.
    const auto u32 = [&b](size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    };
    WavFacts facts;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return facts;
    }
    // Starts after the 12 bytes of RIFF, size and WAVE. A chunk needs 8 bytes for its id and size,
    // so a shorter remainder ends the walk and keeps the u32 read inside the string.
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = u32(at + 4);
        // The 24 bytes are the chunk's 8-byte head and the 16 bytes of a plain PCM format. Within
        // that body the channels are at offset 2 and the rate at offset 4, hence at + 10 and at +
        // 12.
        if (id == "fmt " && at + 24 <= b.size()) {
            facts.channels = uint8_t(b[at + 10]) | uint8_t(b[at + 11]) << 8;
            facts.rate = static_cast<int>(u32(at + 12));
        } else if (id == "data" && facts.rate > 0 && facts.channels > 0) {
            // Two bytes a sample, so this holds for 16-bit audio alone. For 44100 Hz stereo,
            // 352800 bytes / (2 * 2 * 44100) gives 2 seconds. A data chunk met before the format
            // is passed over, which also keeps the divisor from being zero.
            facts.seconds = double(size) / (2.0 * facts.channels * facts.rate);
            return facts;
        }
        // RIFF pads a chunk of odd size with one byte that its size does not count: a chunk of 5
        // bytes moves the position by 8 + 5 + 1 = 14. Without the padding the next id would be
        // read one byte early.
        at += 8 + size + (size & 1);
    }
    return facts;
}

// A semitone is a factor of 2^(1/12), so three down is about 0.841: a 440 Hz tone is expected at
// about 370 Hz.
const double kThreeSemitonesDown = std::pow(2.0, -3.0 / 12.0);

}  // namespace

// Every input format to every output format at tempo 80 %, three semitones down, 22050 Hz mono.
struct InputFormat {
    // Serves as the source's file extension and as the suffix of the test's name, so it must be
    // unique in the list and hold just letters, digits or underscores, as GoogleTest demands.
    const char* name;
    // Extra ffmpeg arguments for making the source; left empty, as for wav, the choice is ffmpeg's
    // own.
    std::vector<std::string> codec;
};

// GoogleTest finds this overload by argument lookup, so it must stay in the same namespace as
// InputFormat. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const InputFormat& format, std::ostream* out) {
    *out << format.name;
}

// Carries no state of its own; it exists so that the test below runs once for each InputFormat in
// the suite's list.
class EveryOutput : public testing::TestWithParam<InputFormat> {};

TEST_P(EveryOutput, KeepsTimeAndPitchFrom) {
    fixtures::TempDir dir;
    constexpr double kSeconds = 3.0;
    constexpr double kTone = 440.0;
    const InputFormat& in = GetParam();
    const fs::path source = dir / (std::string("in.") + in.name);
    fixtures::makeTone(source, kTone, kSeconds, 44100, 2, in.codec);
    const std::string before = bytesOf(source);
    // The length is measured and not taken as 3 seconds, because lossy formats work in whole
    // frames and may add some padding. The outputs are then compared with what the source really
    // decodes to.
    const double sourceSeconds = fixtures::decode(source).seconds();
    // One block serves the conversions in turn. That is fine while they run one after another;
    // jobs that run side by side need one each.
    TransferBlock buffer{};
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        SCOPED_TRACE(output.filename().string());
        ConversionRequest r = requestFor(source, output, format);
        r.rate = 22050;
        r.channels = 1;
        r.bitrate = 64000;
        // A tempo of 80 % stretches the time by 1 / 0.8 = 1.25, so 3 seconds become 3.75, while
        // the key shift alone moves the pitch. Checking both shows that neither setting leaks into
        // the other.
        r.tempoPercent = 80;
        r.keyShift = -3;
        const ConversionResult result = runConversion(r, buffer);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        // The source is 44100 Hz stereo and the target 22050 Hz mono, so the samples have to be
        // resampled and mixed down.
        EXPECT_TRUE(result.usedMixer);
        const fixtures::Pcm pcm = fixtures::decode(output);
        EXPECT_EQ(pcm.rate, 22050);
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_NEAR(pcm.seconds(), sourceSeconds * 1.25, sourceSeconds * 1.25 * 0.01);
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), kTone * kThreeSemitonesDown,
                    kTone * kThreeSemitonesDown * 0.01);
    }
    // Checked after all four conversions, so a write to the source by any of them shows here.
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
                             // Gives test names such as
                             // Conversion/EveryOutput.KeepsTimeAndPitchFrom/mp3 instead of a bare
                             // index, so one input format can be picked with a filter.
                             return std::string(info.param.name);
                         });

// The source already has the default rate and channels and nothing alters tempo or key, so the
// samples must come through unchanged. Any resampling, dither or gain on this path would break the
// exact comparison.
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
    // Compared inside EXPECT_TRUE so that a failure prints the two sample counts, which tell a
    // missing tail from altered audio, and not the contents of the vectors.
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
    // The source is stereo: asking for two channels needs no mixer, asking for one does. The hooks
    // have to behave alike on both paths.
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
        // The handles are copied out so that they can be probed again after the job, when they
        // must no longer be valid.
        hooks.chainBuilt = [&](HSTREAM t, HSTREAM m) {
            tempo = t;
            mixerSource = m;
        };
        hooks.chainReleasing = [&] {
            ++released;
            // BASS answers QWORD(-1) for a handle it does not know, so a real length proves that
            // the release hook runs before the streams are freed. A listener that still reads the
            // chain depends on that order.
            EXPECT_NE(BASS_ChannelGetLength(tempo), QWORD(-1));  // still live here
        };
        hooks.afterBlock = [&] { ++blocks; };
        // Pins the order within a block: afterBlock comes first, then the progress for that block.
        // At the first call blocks is 1 and percents is empty, so 1 == 0 + 1.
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
        // Without a mixer this handle is still 0, which BASS does not know either, so the same
        // check holds in both rounds.
        EXPECT_EQ(BASS_ChannelGetLength(mixerSource), QWORD(-1));
        // Every block of 10000 bytes got its turn; a last, empty read sets no progress.
        ASSERT_FALSE(percents.empty());
        // There may be one block more than there are percentages, for the empty read at the end,
        // but no larger gap.
        EXPECT_LE(static_cast<size_t>(blocks) - percents.size(), 1u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_GE(percents.back(), 99);
        EXPECT_LE(percents.back(), 100);
        // 3 s of float samples at the target's channels, 10000 bytes a block.
        const double expectedBlocks = 3.0 * 44100 * 4 * r.channels / kTransferBlockBytes;
        EXPECT_NEAR(blocks, expectedBlocks, expectedBlocks * 0.05 + 2);
    }
}

// Names in a folder other than the given ones: what a job left behind.
std::vector<std::string> strayFiles(const fs::path& folder, const std::set<std::string>& known) {
    // Looks at one level of the folder and includes hidden names, which is what makes it find a
    // job's temporary files. The iterator throws when the folder does not exist, so a caller whose
    // folder may be gone has to check first.
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!known.count(entry.path().filename().string())) {
            stray.push_back(entry.path().filename().string());
        }
    }
    return stray;
}

// While a job runs its output is only a hidden temporary file; a cancel removes that, and a
// file that had the output's name before stays as it was.
TEST(Conversion, CancelStopsWithinOneBlockAndLeavesNothingBehind) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 3.0, 44100, 2);
    // Stands in the way of just one of the outputs below, old.mp3; it is listed as known in each
    // round so that it does not count as left behind.
    std::ofstream(dir / "old.mp3") << "old";
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Ogg, OutputFormat::Wma}) {
        for (const std::string name : {"part", "old"}) {
            const fs::path output = dir / (name + "." + formatExtension(format).toStdString());
            SCOPED_TRACE(output.filename().string());
            int blocks = 0;
            bool finalNameSeen = false;
            std::vector<std::string> duringJob;
            ConversionHooks hooks;
            hooks.afterBlock = [&] {
                // Taken at the tenth block, when the job is surely under way: 3 seconds of stereo
                // make about 106 blocks. The name is checked for "part" alone, since old.mp3 is
                // there from the start and its presence would say nothing.
                if (++blocks == 10) {
                    finalNameSeen = name == "part" && fs::exists(output);
                    duringJob = strayFiles(dir.path(), {"tone.wav", "old.mp3"});
                }
            };
            // Answers yes from the twentieth block on. The exact count of 20 expected below means
            // the job asks between blocks: a twenty-first would show that it read on after the
            // cancel.
            hooks.cancelled = [&] { return blocks >= 20; };
            TransferBlock buffer{};
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer, hooks);
            EXPECT_TRUE(result.cancelled());
            EXPECT_EQ(blocks, 20);
            EXPECT_FALSE(finalNameSeen);
            // An ASSERT, because the next check reads the first element.
            ASSERT_EQ(duringJob.size(), 1u);
            // With a start position of 0, rfind can match at the front alone, so this tests that
            // the name begins with the prefix.
            EXPECT_EQ(duringJob[0].rfind(".quillon-", 0), 0u) << duringJob[0];
            EXPECT_EQ(strayFiles(dir.path(), {"tone.wav", "old.mp3"}), std::vector<std::string>{});
        }
    }
    EXPECT_EQ(bytesOf(dir / "old.mp3"), "old");
}

// A finished job replaces a file of its output's name (the caller allowed that); a failed one
// leaves it as it was.
TEST(Conversion, AFinishedJobReplacesTheOldFileAFailedOneKeepsIt) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 0.5, 44100, 2);
    const fs::path fakeBin = dir / "bin";
    fs::create_directory(fakeBin);
    // Speaks on stderr and ends with status 3, so the test can tell whether the job passes on the
    // program's own words or just reports that it failed.
    writeScript(fakeBin / "lame", "cat > /dev/null; echo 'lame: cannot frobnicate' >&2; exit 3");
    TransferBlock buffer{};
    for (OutputFormat format : {OutputFormat::Wav, OutputFormat::Mp3}) {
        const fs::path output = dir / ("out." + formatExtension(format).toStdString());
        std::ofstream(output) << "old";
        ASSERT_TRUE(runConversion(requestFor(source, output, format), buffer).ok());
        EXPECT_NEAR(fixtures::decode(output).seconds(), 0.5, 0.05);
    }
    const fs::path kept = dir / "kept.mp3";
    std::ofstream(kept) << "old";
    {
        // The braces limit the changed PATH to this one conversion.
        const fixtures::ScopedPath path(fakeBin.string());
        const ConversionResult result =
            runConversion(requestFor(source, kept, OutputFormat::Mp3), buffer);
        EXPECT_TRUE(result.failed());
        // The encoder's own words say what went wrong.
        EXPECT_TRUE(result.reason.contains("lame: cannot frobnicate"))
            << result.reason.toStdString();
    }
    EXPECT_EQ(bytesOf(kept), "old");
    EXPECT_EQ(strayFiles(dir.path(), {"tone.wav", "bin", "out.wav", "out.mp3", "kept.mp3"}),
              std::vector<std::string>{});
}

TEST(Conversion, UnreadableSourcesFailWithAReasonAndLeaveNoOutput) {
    fixtures::TempDir dir;
    const fs::path corpus = fixtures::corpusDir() / "broken";
    // Two sources that are no broken audio files at all: a path where nothing exists, and a folder
    // in place of a file.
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
            // The same output name is used for each source, so a file left by one failure would
            // also be noticed in the rounds after it.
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
    // The shell kills itself with SIGKILL, so this encoder ends by a signal and has no exit
    // status, unlike the lame above it, which exits with 3.
    writeScript(fakeBin / "oggenc", "cat > /dev/null; kill -9 $$");
    TransferBlock buffer{};
    {
        // PATH names a folder that does not exist, so neither encoder can be found and the job has
        // to fail before any audio is encoded.
        const fixtures::ScopedPath path((dir / "nothing-here").string());
        for (OutputFormat format : {OutputFormat::Mp3, OutputFormat::Ogg}) {
            const fs::path output = dir / ("missing." + formatExtension(format).toStdString());
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer);
            EXPECT_TRUE(result.failed());
            // The reason must name the program that is missing, which differs by format.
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
        // Now both programs are found and start, so the failure comes from how they end and not
        // from the lookup.
        const fixtures::ScopedPath path(fakeBin.string());
        for (OutputFormat format : {OutputFormat::Mp3, OutputFormat::Ogg}) {
            const fs::path output = dir / ("broken." + formatExtension(format).toStdString());
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer);
            EXPECT_TRUE(result.failed()) << formatName(format).toStdString();
            EXPECT_FALSE(result.reason.isEmpty());
            EXPECT_FALSE(fs::exists(output));
        }
    }
    // Both PATH changes have ended with their blocks, so here the missing folder is what fails the
    // jobs, whichever encoder the format uses.
    for (OutputFormat format :
         {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Wma, OutputFormat::Ogg}) {
        const fs::path output =
            dir / "no-such-folder" / ("x." + formatExtension(format).toStdString());
        const ConversionResult result = runConversion(requestFor(source, output, format), buffer);
        EXPECT_TRUE(result.failed()) << formatName(format).toStdString();
        EXPECT_FALSE(fs::exists(output));
    }
    ConversionRequest badRate = requestFor(source, dir / "bad.wma", OutputFormat::Wma);
    // 1000 bit/s is far below the other WMA rates used here (64000 and 192000). The job must
    // report this as a failure and not quietly choose another rate.
    badRate.bitrate = 1000;
    EXPECT_TRUE(runConversion(badRate, buffer).failed());
    EXPECT_FALSE(fs::exists(dir / "bad.wma"));
}

// Faults in the middle of a job: each fails the job with its reason and leaves nothing under
// the final name and no temporary file.
TEST(Conversion, FaultsDuringAJobFailItAndLeaveNothingBehind) {
    using quillon::audio::ExternalEncoder;
    fixtures::TempDir dir;
    const fs::path tone = dir / "tone.wav";
    fixtures::makeTone(tone, 440.0, 2.0, 44100, 2);
    const fs::path fakeBin = dir / "bin";
    fs::create_directory(fakeBin);
    // Takes 200000 bytes and then dies. The 2-second stereo tone is 352800 bytes even as 16-bit
    // samples, so audio is still due when the encoder goes.
    writeScript(fakeBin / "killed", "head -c 200000 > /dev/null; kill -9 $$");
    // Leaves its input unread for 30 seconds, far longer than the stall timeout set below, so the
    // job has to give up on it by itself.
    writeScript(fakeBin / "stuck", "sleep 30; true");
    // Encoders that exit 0 with a file nothing can decode, or with only part of the audio (the
    // output is their last argument, for lame and oggenc alike).
    writeScript(fakeBin / "garbage",
                "for out; do :; done; cat > /dev/null; head -c 60000 /dev/urandom > \"$out\"");
    // Runs the real encoder of the same name from /usr/bin, then keeps two fifths of its file:
    // 50000 bytes become 20000. The script learns from its own name whether it stands for lame or
    // oggenc, so it works once copied to one of those names. The exit status stays 0, so just the
    // file itself can give the fault away.
    writeScript(fakeBin / "cut",
                "for out; do :; done; /usr/bin/$(basename \"$0\") \"$@\" && "
                "truncate -s $(($(stat -c %s \"$out\") * 2 / 5)) \"$out\"");
    // The timeout is shared by the whole process, so it is saved and put back at the end of the
    // test. The checks in between are EXPECTs, so a failed one still reaches the line that
    // restores it.
    const auto normalStall = ExternalEncoder::stallTimeout();
    ExternalEncoder::setStallTimeout(std::chrono::milliseconds(300));

    struct Fault {
        const char* what;
        std::vector<OutputFormat> formats;
        const char* fakeLame;  // script standing in for lame and oggenc, or null
        // Runs in the middle of the job, from the afterBlock hook. Null for the faults that come
        // from the encoder script itself.
        std::function<void(const fs::path& source, const fs::path& folder)> midJob;
        // A part of the expected reason, not the whole of it: "the encoder wrote" accepts
        // whichever wording follows for a file that was cut short.
        const char* reason;
    };
    const auto truncate = [](const fs::path& source, const fs::path&) {
        fs::resize_file(source, fs::file_size(source) / 3);
    };
    // Moves the time stamp by 5 seconds and leaves the contents alone. The audio would still
    // decode in full, so the job can notice this one by the file's attributes but not by its
    // samples.
    const auto touch = [](const fs::path& source, const fs::path&) {
        fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
    };
    // On Linux a file that has been deleted can still be written by whoever holds it open, so the
    // writes need not fail. The loss must be found all the same, at the latest when the output
    // should get its name.
    const auto removeFolder = [](const fs::path&, const fs::path& folder) {
        fs::remove_all(folder);
    };
    const std::vector<OutputFormat> all = {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Ogg,
                                           OutputFormat::Wma};
    const Fault faults[] = {
        {"encoder killed", {OutputFormat::Mp3}, "killed", nullptr, "encoder"},
        {"encoder takes no data", {OutputFormat::Mp3}, "stuck", nullptr, "stopped taking data"},
        {"encoder writes garbage",
         {OutputFormat::Mp3, OutputFormat::Ogg},
         "garbage",
         nullptr,
         "the encoder wrote a file that does not decode"},
        {"encoder cuts its output",
         {OutputFormat::Mp3, OutputFormat::Ogg},
         "cut",
         nullptr,
         "the encoder wrote"},
        {"source truncated", all, nullptr, truncate, "the source changed while it was converted"},
        {"source modified",
         {OutputFormat::Wav},
         nullptr,
         touch,
         "the source changed while it was converted"},
        {"folder removed", all, nullptr, removeFolder, "vanished"},
    };
    TransferBlock buffer{};
    for (const Fault& fault : faults) {
        for (OutputFormat format : fault.formats) {
            SCOPED_TRACE(std::string(fault.what) + " to " + formatName(format).toStdString());
            const fs::path folder = dir / "out";
            // Made anew for each round, because the round before removed it, either as its fault
            // or when tidying up.
            fs::create_directories(folder);
            const fs::path source = dir / "source.wav";
            // Works on a copy since some faults shorten or touch the source. A fresh one replaces
            // it each time, so no fault carries over into the next round.
            fs::copy_file(tone, source, fs::copy_options::overwrite_existing);
            const fs::path output = folder / ("x." + formatExtension(format).toStdString());
            // One script is installed under both names, so the same fault serves MP3 and Ogg. The
            // copy keeps the execute permission of the original.
            if (fault.fakeLame) {
                for (const char* name : {"lame", "oggenc"}) {
                    fs::copy_file(fakeBin / fault.fakeLame, fakeBin / name,
                                  fs::copy_options::overwrite_existing);
                }
            }
            // Copied into a string before PATH is changed, since the pointer that getenv returns
            // need not stay valid after the environment is altered.
            const std::string normalPath = std::getenv("PATH");
            const fixtures::ScopedPath path(fault.fakeLame ? fakeBin.string() + ":" + normalPath
                                                           : normalPath);
            int blocks = 0;
            ConversionHooks hooks;
            hooks.afterBlock = [&] {
                // Early in the job: 2 seconds of float stereo make about 71 blocks, so most of the
                // audio is still to come when the fault strikes.
                if (++blocks == 5 && fault.midJob) {
                    fault.midJob(source, folder);
                }
            };
            const ConversionResult result =
                runConversion(requestFor(source, output, format), buffer, hooks);
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(result.reason.contains(fault.reason)) << result.reason.toStdString();
            EXPECT_FALSE(fs::exists(output));
            // The last fault deletes the folder, and listing a missing folder would throw.
            if (fs::exists(folder)) {
                EXPECT_EQ(strayFiles(folder, {}), std::vector<std::string>{});
            }
            fs::remove_all(folder);
        }
    }
    ExternalEncoder::setStallTimeout(normalStall);
}

// A small tmpfs of `size` at `at` for the lifetime of the object; mounting needs root.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
        // Does nothing when the folder is already there, so one mount point can serve several
        // disks in turn.
        fs::create_directory(at_);
        mounted_ = std::system(("mount -t tmpfs -o size=" + size + " tmpfs '" + at_.string() +
                                "' 2>/dev/null")
                                   .c_str()) == 0;
    }
    ~SmallDisk() {
        // Without this check a failed mount would be followed by an attempt to unmount something
        // the object never mounted.
        if (mounted_) {
            // A failed unmount cannot be helped here.
            [[maybe_unused]] const int status =
                std::system(("umount '" + at_.string() + "'").c_str());
        }
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// A full disk, for every format, on a small tmpfs: told from the failed writes (oggenc exits 0
// when its writes fail, so its file is read back), never from the room left after a good output.
// The tags go in before the rename and their room is taken first: a cover that does not fit
// fails the job too. Needs the right to mount.
TEST(Conversion, AFullDiskIsSaidSo) {
    fixtures::TempDir dir;
    // Noise hardly compresses, so the size of the outputs follows from length and bitrate, and the
    // disk sizes below can be chosen against it.
    const fs::path noise = dir / "noise.wav";
    ASSERT_EQ(fixtures::run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "anoisesrc=d=60:a=0.5", "-ac", "2", noise.string()}),
              0);
    const fs::path shortNoise = dir / "short.wav";
    ASSERT_EQ(fixtures::run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "anoisesrc=d=5:a=0.3", "-ac", "2", shortNoise.string()}),
              0);
    // A 3 MiB cover (noise does not compress) on a 5 s MP3.
    const fs::path cover = dir / "cover.png";
    ASSERT_EQ(fixtures::run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "nullsrc=s=1600x1600,geq=r=random(1)*255:g=random(2)*255:b=random(3)*"
                             "255",
                             "-frames:v", "1", "-pix_fmt", "rgb24", cover.string()}),
              0);
    // Guards the setup: the disk of the cover case holds 2300 * 1024 = 2355200 bytes, so a cover
    // above 3000000 cannot fit whatever the audio takes.
    ASSERT_GT(fs::file_size(cover), 3000000u);
    const fs::path covered = dir / "covered.mp3";
    ASSERT_EQ(fixtures::run({"ffmpeg",
                             "-loglevel",
                             "error",
                             "-y",
                             "-i",
                             shortNoise.string(),
                             "-i",
                             cover.string(),
                             "-map",
                             "0",
                             "-map",
                             "1",
                             "-c:a",
                             "libmp3lame",
                             "-c:v",
                             "copy",
                             "-disposition:v",
                             "attached_pic",
                             "-metadata",
                             "title=Covered",
                             covered.string()}),
              0);
    struct Case {
        const char* what;
        const char* diskSize;
        fs::path source;
        bool tags;
        const char* reason;  // null: converts
    };
    // The sizes are chosen so that one thing at a time overflows. 60 seconds at 192000 bit/s are
    // 1440000 bytes, more than the 1228800 of the first disk. In the second case even WAV audio, 5
    // * 48000 * 4 = 960000 bytes, fits its 2355200, so the cover is what fills it. The third
    // leaves little room after a good output, and that must not be taken for a full disk.
    const Case cases[] = {
        {"the audio does not fit", "1200k", noise, false, "the disk is full"},
        {"the cover does not fit", "2300k", covered, true, "the disk is full"},
        {"a small output on a nearly full disk", "1024k", shortNoise, false, nullptr},
    };
    TransferBlock buffer{};
    for (const Case& c : cases) {
        const fs::path small = dir / "small";
        // Lives for one round of the loop, so it is unmounted before the next case mounts its own
        // size at the same place.
        const SmallDisk disk(small, c.diskSize);
        if (!disk.mounted()) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full disks untested";
        }
        for (OutputFormat format :
             {OutputFormat::Wav, OutputFormat::Mp3, OutputFormat::Ogg, OutputFormat::Wma}) {
            if (!c.reason && format == OutputFormat::Wav) {
                continue;  // 5 s of WAV is 882 KB: not a small output
            }
            SCOPED_TRACE(std::string(c.what) + " to " + formatName(format).toStdString());
            const fs::path output = small / ("x." + formatExtension(format).toStdString());
            ConversionRequest request = requestFor(c.source, output, format);
            request.copyTags = c.tags;
            // Cases that must overflow ask for high rates and qualities, so that even the
            // compressed formats are big enough. The case that must convert keeps the defaults and
            // stays small.
            if (c.reason) {
                request.rate = 48000;
                request.bitrate = format == OutputFormat::Wma ? 192000 : 320000;
                request.oggQuality = 10;
            }
            const ConversionResult result = runConversion(request, buffer);
            if (c.reason) {
                EXPECT_TRUE(result.failed());
                // The whole text is compared, because the user has to be told of the full disk and
                // not of some later effect of it, such as an output that does not decode.
                EXPECT_EQ(result.reason, c.reason);
                // Also what the next format relies on: a file left here would take room from it.
                EXPECT_EQ(strayFiles(small, {}), std::vector<std::string>{});
            } else {
                ASSERT_TRUE(result.ok()) << result.reason.toStdString();
                EXPECT_NEAR(fixtures::decode(output).seconds(), 5.0, 0.05);
                // Frees the disk, so that the next format starts with the same room.
                fs::remove(output);
            }
        }
    }
}

// An encoder that is not installed is named, with the Debian package that provides it.
TEST(Conversion, AMissingEncoderIsNamedWithItsPackage) {
    fixtures::TempDir dir;
    const fs::path tone = dir / "tone.wav";
    fixtures::makeTone(tone, 440.0, 0.5, 44100, 2);
    fs::create_directory(dir / "empty");
    const fixtures::ScopedPath path((dir / "empty").string());
    // Compared as whole sentences, since the user is meant to act on them. The program and its
    // package can differ in name, as oggenc and vorbis-tools do, so the second cannot be derived
    // from the first.
    const std::pair<OutputFormat, const char*> cases[] = {
        {OutputFormat::Mp3, "the encoder \"lame\" is not installed: install the package \"lame\""},
        {OutputFormat::Ogg,
         "the encoder \"oggenc\" is not installed: install the package \"vorbis-tools\""},
    };
    TransferBlock buffer{};
    for (const auto& [format, reason] : cases) {
        SCOPED_TRACE(formatName(format).toStdString());
        const ConversionResult result = runConversion(
            requestFor(tone, dir / ("x." + formatExtension(format).toStdString()), format), buffer);
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.reason, reason);
    }
    // A job that fails for want of its encoder must not leave a temporary file either.
    EXPECT_EQ(strayFiles(dir.path(), {"tone.wav", "empty"}), std::vector<std::string>{});
}

// Sources and names that cannot be converted say why in words the user can act on.
TEST(Conversion, ReasonsNameTheCause) {
    fixtures::TempDir dir;
    const fs::path tone = dir / "tone.wav";
    fixtures::makeTone(tone, 440.0, 0.5, 44100, 2);
    const fs::path video = dir / "video.mp4";
    ASSERT_EQ(fixtures::run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=d=0.5:s=32x32", "-c:v", "mpeg4", video.string()}),
              0);
    // Bytes that are not UTF-8 in a name.
    const fs::path badName = dir / std::string("caf\xe9 song.wav");
    // Linux takes nearly any bytes as a file name, so the copy works. 0xE9 opens a three-byte
    // sequence in UTF-8, and the blank after it breaks that sequence.
    fs::copy_file(tone, badName);
    // A WAV header whose data chunk is empty, and an MP3 that is an ID3v2 tag and nothing more.
    const fs::path emptyWav = dir / "empty.wav";
    // The length is given because the literal holds zero bytes: without the 44 the string would
    // end at the first of them.
    std::ofstream(emptyWav, std::ios::binary) << std::string(
        "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0"
        "\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0",
        44);
    const fs::path tagsOnly = dir / "tags.mp3";
    std::ofstream(tagsOnly, std::ios::binary)
        << std::string("ID3\x04\0\0\0\0\0\x14TIT2\0\0\0\x0a\0\0\x03Only tags", 30);
    struct Case {
        // A string and not a pointer, because the names added from the manifest are built at run
        // time and are gone after each turn of that loop.
        std::string what;
        fs::path source;
        fs::path output;
        const char* reason;
    };
    // File names on Linux are usually limited to 255 bytes: 252 letters and ".wav" make 256, one
    // too many. The last check of the test uses 251, which makes exactly 255 and must convert.
    std::vector<Case> cases = {
        {"no audio stream", video, dir / "video.wav", "holds no audio"},
        {"empty data chunk", emptyWav, dir / "empty-out.wav", "holds no audio"},
        {"tags only", tagsOnly, dir / "tags.wav", "holds no audio"},
        {"name too long", tone, dir / (std::string(252, 'n') + ".wav"), "the name is too long"},
        {"name not UTF-8", badName, dir / "bad.wav", "rename it"},
    };
    // Real files that hold headers (and tags) but not one sample.
    std::ifstream manifest(fixtures::corpusDir() / "manifest.tsv");
    // A manifest that cannot be opened makes this loop add nothing; the count below then fails, so
    // the missing files do not go unnoticed.
    for (std::string line; std::getline(manifest, line);) {
        if (line.find("\tno audio\t") != std::string::npos) {
            const std::string name = line.substr(0, line.find('\t'));
            cases.push_back(
                {name, fixtures::corpusDir() / name, dir / "corpus.wav", "holds no audio"});
        }
    }
    // Five cases written out above and nine from the manifest. Adding a file without audio to the
    // corpus means raising the second number.
    ASSERT_EQ(cases.size(), 5u + 9u);
    TransferBlock buffer{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConversionResult result =
            runConversion(requestFor(c.source, c.output, OutputFormat::Wav), buffer);
        EXPECT_TRUE(result.failed());
        EXPECT_TRUE(result.reason.contains(c.reason)) << result.reason.toStdString();
    }
    EXPECT_EQ(strayFiles(dir.path(), {"tone.wav", "video.mp4", badName.filename().string(),
                                      "empty.wav", "tags.mp3"}),
              std::vector<std::string>{});
    // Just under the limit still converts.
    EXPECT_TRUE(
        runConversion(requestFor(tone, dir / (std::string(251, 'n') + ".wav"), OutputFormat::Wav),
                      buffer)
            .ok());
}

// A file that decodes to much less than its header announces converts, with a warning; one
// that holds what it announces converts without.
TEST(Conversion, ASourceShorterThanItsHeaderSaysConvertsWithAWarning) {
    fixtures::TempDir dir;
    TransferBlock buffer{};
    const ConversionResult cut =
        runConversion(requestFor(fixtures::corpusDir() / "mp3" / "mutagen-apev2-lyricsv2.mp3",
                                 dir / "cut.wav", OutputFormat::Wav),
                      buffer);
    ASSERT_TRUE(cut.ok()) << cut.reason.toStdString();
    // Exactly one warning, with both times in whole seconds rounded down: the 1.93 seconds decoded
    // appear as 0:01. The output itself holds what could be decoded and is not padded to the
    // announced length.
    EXPECT_EQ(cut.warnings, QStringList{"decoded 0:01 of 3:30 the file announces"});
    EXPECT_NEAR(fixtures::decode(dir / "cut.wav").seconds(), 1.93, 0.05);

    const fs::path tone = dir / "tone.mp3";
    fixtures::makeTone(tone, 440.0, 2.0, 44100, 2);
    const ConversionResult whole =
        runConversion(requestFor(tone, dir / "whole.wav", OutputFormat::Wav), buffer);
    ASSERT_TRUE(whole.ok());
    // Guards against a limit that is too tight: the small difference between announced and decoded
    // length that is normal for MP3 must not raise the warning.
    EXPECT_TRUE(whole.warnings.isEmpty()) << whole.warnings.join('|').toStdString();
}

// Jobs run at once into one folder never share a temporary file.
TEST(Conversion, JobsRunAtOnceIntoOneFolderStaySeparate) {
    fixtures::TempDir dir;
    const fs::path low = dir / "low.wav";
    const fs::path high = dir / "high.wav";
    fixtures::makeTone(low, 300.0, 0.8, 44100, 2);
    fixtures::makeTone(high, 1200.0, 0.8, 44100, 2);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // Each thread writes its own element and the main thread reads after the joins, so no lock is
    // needed. The same holds for the bool array below; a vector<bool> would pack several flags
    // into one byte and make the threads share it.
    ConversionResult results[4];
    bool early[4] = {};  // a job's final name appeared before it ended
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on counting while the threads run;
        // the rest is captured by reference and outlives them, as they are joined in this scope.
        threads.emplace_back([&, i] {
            // One block per thread: a shared one would let the jobs overwrite each other's audio.
            TransferBlock buffer{};
            // Jobs 0 and 1 write WAV, 2 and 3 Ogg, and odd numbers take the high tone: low.wav,
            // high.wav, low.ogg, high.ogg. No two share an output name, while the same names recur
            // with different extensions.
            const OutputFormat format = i < 2 ? OutputFormat::Wav : OutputFormat::Ogg;
            const fs::path output =
                out / ((i % 2 ? "high." : "low.") + formatExtension(format).toStdString());
            ConversionHooks hooks;
            // The folder starts empty, so seeing the final name after any block means it was given
            // before the job was complete.
            hooks.afterBlock = [&early, i, output] { early[i] = early[i] || fs::exists(output); };
            results[i] =
                runConversion(requestFor(i % 2 ? high : low, output, format), buffer, hooks);
        });
    }
    // Joined before any check: an ASSERT that left the test with a thread still joinable would end
    // the whole program.
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(results[i].ok()) << results[i].reason.toStdString();
        EXPECT_FALSE(early[i]);
    }
    for (const char* name : {"low.wav", "low.ogg", "high.wav", "high.ogg"}) {
        const fixtures::Pcm pcm = fixtures::decode(out / name);
        EXPECT_NEAR(pcm.seconds(), 0.8, 0.05) << name;
        // The tones are two octaves apart and the margin is 5 Hz, so audio that went into another
        // job's file cannot pass.
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate),
                    name[0] == 'l' ? 300.0 : 1200.0, 5.0)
            << name;
    }
    EXPECT_EQ(strayFiles(out, {"low.wav", "low.ogg", "high.wav", "high.ogg"}),
              std::vector<std::string>{});
}

TEST(Conversion, OutputNamingTheSourceIsRefused) {
    fixtures::TempDir dir;
    const fs::path source = dir / "tone.wav";
    fixtures::makeTone(source, 440.0, 0.5, 44100, 2);
    const std::string before = bytesOf(source);
    TransferBlock buffer{};
    // The second spelling names the same file through a doubled slash and a dot, so comparing the
    // two paths as text would not find the match.
    for (const std::string& output : {source.string(), (dir.path().string() + "//./tone.wav")}) {
        const ConversionResult result =
            runConversion(requestFor(source, output, OutputFormat::Wav), buffer);
        EXPECT_TRUE(result.failed());
    }
    // Failing is not enough: opening the output for writing would already have emptied the source.
    EXPECT_EQ(bytesOf(source), before);
}

TEST(Conversion, HostileFileNamesAreWrittenLiterally) {
    fixtures::TempDir dir;
    // Holds quotes, blanks, command substitutions, separators and a letter outside ASCII. Were the
    // name ever put through a shell, one of the touch commands could run and leave a file that the
    // last checks look for.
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
    // A relative path, so this looks in the working directory of the test, where a command run by
    // a shell would have created the file.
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
        // Cuts the row at its tabs; empty cells in the middle are kept, so the column numbers used
        // below stay right.
        for (std::string cell; std::getline(cells, cell, '\t');) {
            f.push_back(cell);
        }
        // The highest column read is 14, so 15 cells are needed; a shorter row stops the test here
        // before anything is read past its end.
        ASSERT_GE(f.size(), 15u);
        const fs::path source = corpus / f[0];
        // The first part of the path: "mp3/mutagen-apev2-lyricsv2.mp3" gives "mp3".
        const std::string folder = f[0].substr(0, f[0].find('/'));
        const std::string expect = f[14];
        SCOPED_TRACE(f[0]);
        const std::string before = bytesOf(source);
        ConversionRequest r = requestFor(source, dir / "out.wav", OutputFormat::Wav);
        r.tempoPercent = 150;
        const ConversionResult result = runConversion(r, buffer);
        // Files in "other-ext" that decode, and rows with some other expectation, may convert or
        // fail here. For them the test asks just that nothing crashes and that the source stays as
        // it was.
        if (expect == "decodes" && folder != "other-ext") {
            ASSERT_TRUE(result.ok()) << result.reason.toStdString();
            const double decoded = std::stod(f[12]);
            const WavFacts out = wavFacts(dir / "out.wav");
            EXPECT_EQ(out.rate, 44100);
            EXPECT_EQ(out.channels, 2);
            // At 150 % the time shrinks by 1.5: 30 seconds become 20, give or take 0.33. The fixed
            // part of the margin covers very short files, where 1 % would be next to nothing.
            EXPECT_NEAR(out.seconds, decoded / 1.5, 0.03 + decoded * 0.01);
            ++converted;
        } else if (expect.rfind("reject", 0) == 0) {
            EXPECT_TRUE(result.failed());
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
        }
        EXPECT_EQ(bytesOf(source), before);
        // Each row writes to the same name, so a file left here would make the next rejected
        // source look as if it had produced an output. Removing a file that is not there is no
        // error.
        fs::remove(dir / "out.wav");
    }
    // Keeps the test from passing on an almost empty manifest, or after a change in its wording
    // that no longer matches "decodes".
    EXPECT_GT(converted, 100);
}
