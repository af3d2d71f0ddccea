#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/ExternalEncoder.h"
#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using fixtures::SignalChannel;

bool hasNoChildren() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The command lines exactly as the conversion builds them.
std::string lameCommand(const fixtures::fs::path& out) {
    return "lame -b 128 - \"" + out.string() + "\"";
}
std::string oggencCommand(const fixtures::fs::path& out) {
    return "oggenc -q 3 - -o \"" + out.string() + "\"";
}

struct Output {
    const char* name;
    const char* extension;
    std::string (*command)(const fixtures::fs::path&);
};
void PrintTo(const Output& output, std::ostream* os) {
    *os << output.name;
}
const Output kLame{"Mp3", ".mp3", lameCommand};
const Output kOggenc{"Ogg", ".ogg", oggencCommand};

class ExternalEncoderFormats : public testing::TestWithParam<std::tuple<Output, int, int, bool>> {};

TEST_P(ExternalEncoderFormats, OutputDecodesBackWithRateChannelsLengthAndPitch) {
    const auto [output, rate, channels, floatSamples] = GetParam();
    fixtures::TempDir dir;
    const double seconds = 1.5;
    const DWORD stream =
        SignalChannel::make(rate, channels, floatSamples, seconds, SignalChannel::sine(440, rate));
    const auto path = dir / (std::string("out") + output.extension);
    ASSERT_NE(BASS_Encode_Start(stream, output.command(path).c_str(), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(fixtures::pump(stream),
              std::llround(seconds * rate) * channels * (floatSamples ? 4 : 2));
    ASSERT_TRUE(BASS_Encode_Stop(stream)) << BASS_ErrorGetCode();
    BASS_StreamFree(stream);

    const auto pcm = fixtures::decode(path);
    EXPECT_EQ(pcm.rate, rate);
    EXPECT_EQ(pcm.channels, channels);
    EXPECT_NEAR(pcm.seconds(), seconds, 0.05);
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440.0, 2.0);
    EXPECT_NEAR(fixtures::rms(pcm.mono()), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_TRUE(hasNoChildren());
}

std::string formatName(const testing::TestParamInfo<std::tuple<Output, int, int, bool>>& info) {
    const auto& [output, rate, channels, floatSamples] = info.param;
    return std::string(output.name) + "_" + std::to_string(rate) + "_" +
           (channels == 1 ? "mono" : "stereo") + (floatSamples ? "_float" : "");
}

INSTANTIATE_TEST_SUITE_P(EveryRate, ExternalEncoderFormats,
                         testing::Combine(testing::Values(kLame, kOggenc),
                                          testing::Values(8000, 11025, 16000, 22050, 32000, 44100,
                                                          48000),
                                          testing::Values(1, 2), testing::Values(false)),
                         formatName);
// The tempo stream delivers float: the feed converts it to 16 bits.
INSTANTIATE_TEST_SUITE_P(FloatStream, ExternalEncoderFormats,
                         testing::Combine(testing::Values(kLame, kOggenc), testing::Values(44100),
                                          testing::Values(2), testing::Values(true)),
                         formatName);

// A script standing in for an encoder; it is called as `script "output"`.
std::string scriptCommand(const fixtures::TempDir& dir, const std::string& name,
                          const std::string& body) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fixtures::fs::permissions(path, fixtures::fs::perms::owner_all);
    return path.string() + " \"" + (dir / (name + ".out")).string() + "\"";
}

TEST(ExternalEncoder, FailuresAreReportedWithoutCrashHangOrStrayProcess) {
    fixtures::TempDir dir;
    struct Case {
        const char* what;
        std::string command;
        int startError;  // BASS_OK when the start succeeds
        int stopError;
    };
    const Case cases[] = {
        {"missing program", "quillon-no-such-encoder -b 128 - \"" + (dir / "a.mp3").string() + "\"",
         BASS_ERROR_START, 0},
        {"program is a folder", dir.path().string(), BASS_ERROR_START, 0},
        {"blank command", "   ", BASS_ERROR_START, 0},
        {"exits non-zero at once", "false", BASS_OK, BASS_ERROR_ENCODER},
        {"exits zero without reading", "true", BASS_OK, BASS_ERROR_WRITE},
        // A script: the line's quoted part is the output, made before the program starts, and
        // it has to lie in the temporary folder.
        {"crashes", scriptCommand(dir, "crash", "kill -KILL $$"), BASS_OK, BASS_ERROR_ENCODER},
        {"bad option", "lame --no-such-option - \"" + (dir / "b.mp3").string() + "\"", BASS_OK,
         BASS_ERROR_ENCODER},
        {"disk full", lameCommand("/dev/full"), BASS_OK, BASS_ERROR_ENCODER},
        {"disk full (ogg)", oggencCommand("/dev/full"), BASS_OK, BASS_ERROR_ENCODER},
        // oggenc would exit 0 here: the start finds out.
        {"unwritable folder", lameCommand(dir / "missing" / "c.mp3"), BASS_ERROR_CREATE, 0},
        {"unwritable folder (ogg)", oggencCommand(dir / "missing" / "d.ogg"), BASS_ERROR_CREATE, 0},
        {"output is a folder", oggencCommand(dir.path()), BASS_ERROR_CREATE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD stream =
            SignalChannel::make(44100, 2, true, 2.0, SignalChannel::sine(440, 44100));
        const HENCODE encoder = BASS_Encode_Start(stream, c.command.c_str(), 0, nullptr, nullptr);
        if (c.startError != BASS_OK) {
            EXPECT_EQ(encoder, 0u);
            EXPECT_EQ(BASS_ErrorGetCode(), c.startError);
        } else {
            ASSERT_NE(encoder, 0u);
            // The stream reads to its end although nobody takes the audio any more.
            EXPECT_EQ(fixtures::pump(stream), 2 * 44100 * 2 * 4);
            EXPECT_FALSE(BASS_Encode_Stop(stream));
            EXPECT_EQ(BASS_ErrorGetCode(), c.stopError);
        }
        BASS_StreamFree(stream);
        EXPECT_TRUE(hasNoChildren());
    }
    // An output made ready for a program that then could not start is removed again.
    EXPECT_FALSE(fixtures::fs::exists(dir / "a.mp3"));
}

TEST(ExternalEncoder, FreeingTheStreamFinishesTheEncoder) {
    fixtures::TempDir dir;
    const DWORD stream =
        SignalChannel::make(44100, 1, false, 1.0, SignalChannel::sine(1000, 44100));
    const auto path = dir / "freed.ogg";
    ASSERT_NE(BASS_Encode_Start(stream, oggencCommand(path).c_str(), 0, nullptr, nullptr), 0u);
    fixtures::pump(stream);
    ASSERT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(hasNoChildren());
    const auto pcm = fixtures::decode(path);
    EXPECT_NEAR(pcm.seconds(), 1.0, 0.05);
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 1000.0, 4.0);
}

// A failed program's own words end up in the error text: its last lines only, however much it
// wrote, and nothing after a success.
TEST(ExternalEncoder, TheEndOfAFailedProgramsStandardErrorIsKept) {
    fixtures::TempDir dir;
    struct Case {
        const char* what;
        std::string body;
        std::string said;  // expected in the text
        std::string gone;  // no longer in it
    };
    const Case cases[] = {
        {"a few lines", "echo starting >&2; echo 'No space for frames' >&2; exit 3",
         "No space for frames", ""},
        {"progress then a complaint",
         "i=0; while [ $i -lt 3000 ]; do printf '[%d%%] early line\\r' $i >&2; i=$((i+1)); "
         "done; echo 'Error writing mp3 output' >&2; exit 1",
         "Error writing mp3 output", "[0%] early line"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string command = scriptCommand(dir, "enc" + std::to_string(++n), c.body);
        const DWORD stream =
            SignalChannel::make(44100, 2, true, 0.5, SignalChannel::sine(440, 44100));
        ASSERT_NE(BASS_Encode_Start(stream, command.c_str(), 0, nullptr, nullptr), 0u);
        fixtures::pump(stream);
        EXPECT_FALSE(BASS_Encode_Stop(stream));
        const std::string text = BASS_ErrorGetText();
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        if (!c.gone.empty()) {
            EXPECT_EQ(text.find(c.gone), std::string::npos) << text;
        }
        EXPECT_LE(text.size(), 600u);
        BASS_StreamFree(stream);
        EXPECT_TRUE(hasNoChildren());
    }
    // A success clears it.
    const DWORD stream = SignalChannel::make(44100, 2, true, 0.3, SignalChannel::sine(440, 44100));
    ASSERT_NE(BASS_Encode_Start(stream, lameCommand(dir / "ok.mp3").c_str(), 0, nullptr, nullptr),
              0u);
    fixtures::pump(stream);
    EXPECT_TRUE(BASS_Encode_Stop(stream));
    EXPECT_STREQ(BASS_ErrorGetText(), "");
    BASS_StreamFree(stream);
}

// A program that neither reads nor exits is ended by the watchdog, together with what it
// started, whether the stream is still being read (the queue is full) or already stopped.
TEST(ExternalEncoder, AProgramThatTakesNoDataIsEndedByTheWatchdog) {
    using namespace std::chrono;
    using quillon::audio::ExternalEncoder;
    fixtures::TempDir dir;
    const auto normal = ExternalEncoder::stallTimeout();
    ExternalEncoder::setStallTimeout(milliseconds(300));
    // Stuck for longer than any test may run: only the watchdog lets the stop return.
    const std::string stuck = scriptCommand(dir, "stuck", "sleep 3600; true");
    for (double length : {0.5, 12.0}) {  // under and over what the queue holds
        SCOPED_TRACE(length);
        const DWORD stream =
            SignalChannel::make(44100, 2, true, length, SignalChannel::sine(440, 44100));
        ASSERT_NE(BASS_Encode_Start(stream, stuck.c_str(), 0, nullptr, nullptr), 0u);
        fixtures::pump(stream);
        EXPECT_FALSE(BASS_Encode_Stop(stream));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
        BASS_StreamFree(stream);
        EXPECT_TRUE(hasNoChildren());
    }
    // A program that reads slowly but steadily is not a stalled one.
    ExternalEncoder::setStallTimeout(milliseconds(3000));
    const std::string slow = scriptCommand(
        dir, "slow",
        "while [ \"$(head -c 65536 | wc -c)\" -gt 0 ]; do sleep 0.1; done; echo done > \"$1\"");
    const DWORD stream = SignalChannel::make(44100, 2, true, 3.0, SignalChannel::sine(440, 44100));
    ASSERT_NE(BASS_Encode_Start(stream, slow.c_str(), 0, nullptr, nullptr), 0u);
    fixtures::pump(stream);
    EXPECT_TRUE(BASS_Encode_Stop(stream)) << BASS_ErrorGetCode();
    BASS_StreamFree(stream);
    ExternalEncoder::setStallTimeout(normal);
}

}  // namespace
