/*
 * Writes streams of known content to WAV files through the encoder calls and reads the bytes back
 * to compare headers and samples. An encoder is attached with BASS_Encode_Start, is fed as the
 * stream is read, and completes its file when it is stopped or its stream is freed, so a file is
 * checked after that point. Covered are rates and channel counts, rounding and clipping of float
 * input, the ways to end an encoder, failures, and the switch to RF64 for large data. That last
 * limit is shared by the process and has to be put back.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "audio/WavFileWriter.h"
#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using fixtures::SignalChannel;

// A file that cannot be opened gives an empty vector, which the size check in wavSamples turns
// into a failure.
std::vector<uint8_t> readAll(const fixtures::fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the value together byte by byte, so the host's byte order does not matter. The top byte is
// cast first because shifting it as an int could reach the sign bit. The caller makes sure that at
// + 3 is inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Checks the canonical header and returns the samples after it.
std::vector<int16_t> wavSamples(const fixtures::fs::path& path, int rate, int channels) {
    const auto bytes = readAll(path);
    EXPECT_GE(bytes.size(), 44u);
    // ASSERT_* cannot be used in a function that returns a value, so a short file is reported
    // above and left here, before the fixed offsets are read.
    if (bytes.size() < 44) {
        return {};
    }
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the 8 bytes of the tag and the size field itself.
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le16(bytes, 20), 1);  // PCM
    EXPECT_EQ(le16(bytes, 22), channels);
    EXPECT_EQ(le32(bytes, 24), static_cast<uint32_t>(rate));
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
    EXPECT_EQ(le32(bytes, 28), static_cast<uint32_t>(rate * channels * 2));
    EXPECT_EQ(le16(bytes, 34), 16);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    // The samples start at byte 44 and run to the end of the file, so a header with a stale size
    // or trailing bytes would fail.
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// True if this process has no child at all, running or waiting to be reaped: waitpid gives 0 for a
// running child, its id for a finished one, and -1 with ECHILD when there is none. WNOHANG keeps
// it from blocking.
bool hasNoChildren() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(WavOutput, IsBitExactToTheStreamAtEveryRateAndChannelCount) {
    fixtures::TempDir dir;
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch");
            // Keeps the signal at hand after the stream is freed, as the source of the expected
            // samples.
            std::shared_ptr<SignalChannel> signal;
            // Different content per channel shows the interleaving is kept.
            const DWORD stream = SignalChannel::make(
                rate, channels, false, 0.73,
                [rate](int64_t f, int c) { return 0.6 * std::sin(0.01 * (c + 1) * f + rate); },
                &signal);
            const auto path =
                dir / ("out" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
            // Attached before the first read, since the file receives what is read from the stream
            // from then on.
            ASSERT_NE(BASS_Encode_Start(stream, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr),
                      0u);
            fixtures::pump(stream);
            // The file is completed here; its sizes are right to check once this returns.
            ASSERT_TRUE(BASS_Encode_Stop(stream));
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
            BASS_StreamFree(stream);

            const auto samples = wavSamples(path, rate, channels);
            // 0.73 s is not a whole number of frames at each rate: at 11025 Hz it is 8048.25, so
            // 8048 are expected.
            const int64_t frames = std::llround(0.73 * rate);
            ASSERT_EQ(samples.size(), static_cast<size_t>(frames * channels));
            for (int64_t f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    ASSERT_EQ(samples[f * channels + c], signal->s16At(f, c)) << "frame " << f;
                }
            }
            // An independent reader agrees on format and length.
            const auto pcm = fixtures::decode(path);
            EXPECT_EQ(pcm.rate, rate);
            EXPECT_EQ(pcm.channels, channels);
            EXPECT_EQ(pcm.frames(), static_cast<size_t>(frames));
        }
    }
}

TEST(WavOutput, FloatStreamsAreRoundedAndClippedNeverWrapped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // input -> 16-bit sample
    const std::vector<std::pair<double, int16_t>> table = {
        {0.0, 0},         {0.5 / 32768, 0},  // a tie rounds to even
        {1.5 / 32768, 2}, {-1.4 / 32768, -1}, {0.25, 8192},   {-1.0, -32768}, {1.0, 32767},
        {1.2, 32767},     {2.0, 32767},       {-3.0, -32768}, {1e30, 32767},  {nan, 0},
    };
    fixtures::TempDir dir;
    // One mono frame per table row: the duration is chosen so that the frame number is the row's
    // index.
    const DWORD stream =
        SignalChannel::make(8000, 1, true, static_cast<double>(table.size()) / 8000,
                            [&](int64_t f, int) { return table[static_cast<size_t>(f)].first; });
    const auto path = dir / "float.wav";
    ASSERT_NE(BASS_Encode_Start(stream, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    fixtures::pump(stream);
    ASSERT_TRUE(BASS_Encode_Stop(stream));
    BASS_StreamFree(stream);
    const auto samples = wavSamples(path, 8000, 1);
    ASSERT_EQ(samples.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(samples[i], table[i].second) << "input " << table[i].first;
    }

    // A loud sine stays a clipped sine: every sample keeps the sign of the signal.
    const DWORD loud =
        SignalChannel::make(44100, 2, true, 0.2, SignalChannel::sine(441, 44100, 1.7));
    const auto loudPath = dir / "loud.wav";
    ASSERT_NE(BASS_Encode_Start(loud, loudPath.c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    fixtures::pump(loud);
    ASSERT_TRUE(BASS_Encode_Stop(loud));
    BASS_StreamFree(loud);
    const auto clipped = wavSamples(loudPath, 44100, 2);
    ASSERT_EQ(clipped.size(), 2u * 8820);
    for (size_t i = 0; i < clipped.size(); ++i) {
        // Both channels carry the same sine, so i / 2 is the frame for either one.
        const double expected =
            1.7 * std::sin(2 * M_PI * 441.0 * static_cast<double>(i / 2) / 44100);
        // Next to a zero crossing the sign says nothing about wrapping, so very small values are
        // passed over.
        if (std::abs(expected) > 0.01) {
            ASSERT_EQ(clipped[i] > 0, expected > 0) << "sample " << i;
        }
    }
    // Both ends of the range must be reached, which shows that the peaks were cut at the limits
    // and not scaled down.
    EXPECT_EQ(*std::max_element(clipped.begin(), clipped.end()), 32767);
    EXPECT_EQ(*std::min_element(clipped.begin(), clipped.end()), -32768);
}

TEST(WavOutput, FreeingTheStreamOrStoppingByEncoderHandleCompletesTheFile) {
    fixtures::TempDir dir;
    // Freed with the encoder still attached: the file is complete and the encoder is gone.
    const DWORD freed = SignalChannel::make(22050, 2, false, 0.5, SignalChannel::sine(500, 22050));
    const auto freedPath = dir / "freed.wav";
    const HENCODE encoder =
        BASS_Encode_Start(freed, freedPath.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(encoder, 0u);
    fixtures::pump(freed);
    ASSERT_TRUE(BASS_StreamFree(freed));
    EXPECT_EQ(wavSamples(freedPath, 22050, 2).size(), 2u * 11025);
    // The encoder's handle went with the stream, so stopping it now is an error.
    EXPECT_FALSE(BASS_Encode_Stop(encoder));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // Stopped by the encoder's handle rather than the stream's; later reads write nothing.
    const DWORD stream = SignalChannel::make(16000, 1, false, 0.5, SignalChannel::sine(500, 16000));
    const auto path = dir / "stopped.wav";
    const HENCODE second =
        BASS_Encode_Start(stream, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    char block[10000];
    // 3200 bytes are 1600 mono 16-bit frames, out of the 8000 the stream holds.
    ASSERT_EQ(BASS_ChannelGetData(stream, block, 3200), 3200u);
    ASSERT_TRUE(BASS_Encode_Stop(second));
    fixtures::pump(stream);
    // Still the 1600 frames from before the stop, although the rest of the stream has been read
    // since.
    EXPECT_EQ(wavSamples(path, 16000, 1).size(), 1600u);
    EXPECT_FALSE(BASS_Encode_Stop(stream));
    BASS_StreamFree(stream);
}

TEST(WavOutput, FailuresAreReported) {
    fixtures::TempDir dir;
    const DWORD stream = SignalChannel::make(44100, 2, false, 3.0, SignalChannel::sine(440, 44100));

    // No folder to create the file in.
    const auto missing = dir / "no such folder" / "x.wav";
    EXPECT_EQ(BASS_Encode_Start(stream, missing.c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
    // The path names an existing folder, which cannot be opened as a file to write.
    EXPECT_EQ(BASS_Encode_Start(stream, dir.path().c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
    EXPECT_EQ(BASS_Encode_Start(0, "x.wav", BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // This also shows that the failed starts above left no encoder on the stream.
    EXPECT_FALSE(BASS_Encode_Stop(stream));  // nothing attached
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // A full disk: the writes fail and the stop says so.
    ASSERT_NE(BASS_Encode_Start(stream, "/dev/full", BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    // A stream takes one such encoder at a time; a second is refused while the first is attached.
    EXPECT_EQ(
        BASS_Encode_Start(stream, (dir / "second.wav").c_str(), BASS_ENCODE_PCM, nullptr, nullptr),
        0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_EQ(fixtures::pump(stream), 3 * 44100 * 4);  // the stream still reads to its end
    // The reads above did not fail, so the result of the stop is where a caller learns that the
    // file is incomplete.
    EXPECT_FALSE(BASS_Encode_Stop(stream));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_WRITE);
    BASS_StreamFree(stream);
    EXPECT_TRUE(hasNoChildren());
}

// The low word comes first. The high word is widened before the shift, because shifting a 32-bit
// value by 32 is undefined.
uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
    return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// Data past the plain header's limit makes the file RF64 (the limit is lowered here so that a
// test need not write 4 GiB; bench/ reads a real one back); data up to it keeps the plain
// header. Either way the samples are exact and another reader sees every one of them.
TEST(WavOutput, DataPastThePlainLimitMakesAnRf64File) {
    using quillon::audio::WavFileWriter;
    fixtures::TempDir dir;
    // The limit outlives this test, so the old value is kept and set again at the end.
    const auto normal = WavFileWriter::rf64Threshold();
    constexpr int kRate = 44100;
    const int64_t frames = std::llround(0.73 * kRate);
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * 4;
    // The data is 32193 frames of 4 bytes, 128772 bytes. A limit of exactly that keeps the plain
    // header, one byte less gives RF64, and 100000 is passed well before the end of the data.
    for (uint64_t limit : {dataBytes, dataBytes - 1, uint64_t{100000}}) {
        SCOPED_TRACE(limit);
        WavFileWriter::setRf64Threshold(limit);
        std::shared_ptr<SignalChannel> signal;
        const DWORD stream = SignalChannel::make(
            kRate, 2, false, 0.73,
            [](int64_t f, int c) { return 0.5 * std::sin(0.02 * (c + 1) * f); }, &signal);
        const auto path = dir / ("limit" + std::to_string(limit) + ".wav");
        ASSERT_NE(BASS_Encode_Start(stream, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
        fixtures::pump(stream);
        ASSERT_TRUE(BASS_Encode_Stop(stream));
        BASS_StreamFree(stream);
        const auto bytes = readAll(path);
        std::vector<int16_t> samples;
        if (limit >= dataBytes) {
            samples = wavSamples(path, kRate, 2);
        } else {
            // The header grows from 44 to 80 bytes: the ds64 chunk adds 8 bytes of tag and size
            // and 28 of content.
            ASSERT_EQ(bytes.size(), 80 + dataBytes);
            EXPECT_EQ(std::memcmp(bytes.data(), "RF64", 4), 0);
            // The 32-bit size fields hold all ones to say that the real sizes are in the ds64
            // chunk, read as 64-bit values from byte 20 on.
            EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
            EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEds64", 8), 0);
            EXPECT_EQ(le32(bytes, 16), 28u);
            EXPECT_EQ(le64(bytes, 20), bytes.size() - 8);
            EXPECT_EQ(le64(bytes, 28), dataBytes);
            // The third 64-bit value counts frames, not single samples: 32193, whatever the number
            // of channels.
            EXPECT_EQ(le64(bytes, 36), static_cast<uint64_t>(frames));
            EXPECT_EQ(std::memcmp(bytes.data() + 48, "fmt ", 4), 0);
            EXPECT_EQ(le16(bytes, 56), 1);  // PCM
            EXPECT_EQ(le16(bytes, 58), 2);
            EXPECT_EQ(le32(bytes, 60), static_cast<uint32_t>(kRate));
            EXPECT_EQ(std::memcmp(bytes.data() + 72, "data", 4), 0);
            EXPECT_EQ(le32(bytes, 76), 0xFFFFFFFFu);
            samples.resize(dataBytes / 2);
            std::memcpy(samples.data(), bytes.data() + 80, dataBytes);
        }
        ASSERT_EQ(samples.size(), static_cast<size_t>(frames * 2));
        for (int64_t f = 0; f < frames; ++f) {
            ASSERT_EQ(samples[f * 2], signal->s16At(f, 0)) << "frame " << f;
            ASSERT_EQ(samples[f * 2 + 1], signal->s16At(f, 1)) << "frame " << f;
        }
        const auto pcm = fixtures::decode(path);
        EXPECT_EQ(pcm.frames(), static_cast<size_t>(frames));
        // The separate decoder must find the same samples under either header, not just the same
        // length.
        EXPECT_EQ(pcm.samples, samples);
    }
    WavFileWriter::setRf64Threshold(normal);
}

}  // namespace
