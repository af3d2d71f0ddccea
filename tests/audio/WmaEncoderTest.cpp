/*
 * Drives the BASS WMA encoder functions from end to end: a generated signal is written to a .wma
 * file in a temporary folder, ffmpeg or the fixtures decode it, and the result is compared with
 * the signal for rate, channels, length, pitch, alignment or samples. Encoding goes through one
 * helper that opens, writes and closes, so a test sees a single success value. Sines serve where
 * pitch is checked and seeded noise where a time shift must show. Other tests call the encoder
 * directly to check its bit rate lists, its refusals and their error codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using fixtures::SignalChannel;

// Writes `seconds` of a generated signal through the WMA encoder in 10000-byte blocks, as the
// conversion pump does. Returns false if any call failed.
bool writeWma(const fixtures::fs::path& path, int rate, int channels, int bitrate, double seconds,
              const SignalChannel::Generator& value, bool floatSamples = false,
              size_t block = 10000) {
    // The float flag must agree with the sample format of the source channel made below, because
    // the write call passes bare bytes.
    const HWMENCODE wma = BASS_WMA_EncodeOpenFile(
        rate, channels, floatSamples ? BASS_SAMPLE_FLOAT : 0, bitrate, path.c_str());
    if (wma == 0) {
        return false;
    }
    const DWORD stream = SignalChannel::make(rate, channels, floatSamples, seconds, value);
    std::vector<char> buffer(block);
    bool ok = true;
    for (;;) {
        const DWORD n = BASS_ChannelGetData(stream, buffer.data(), static_cast<DWORD>(block));
        // BASS returns -1, the largest DWORD, on an error, and a drained stream is reported that
        // way too, so both values end the loop.
        if (n == static_cast<DWORD>(-1) || n == 0) {
            break;
        }
        // The call stands left of && so that later blocks are still written after a failure, while
        // ok stays false once it has become false.
        ok = BASS_WMA_EncodeWrite(wma, buffer.data(), n) && ok;
    }
    BASS_StreamFree(stream);
    // Closing comes first in the expression, so the encoder is closed even when a write failed.
    return BASS_WMA_EncodeClose(wma) && ok;
}

// Decodes many files with one ffmpeg run (one output WAV per input), much faster than a run
// per file; reads rate, channels and samples from each WAV's chunks.
std::vector<fixtures::Pcm> decodeAll(const std::vector<fixtures::fs::path>& inputs,
                                     const fixtures::fs::path& folder) {
    // The folder is reused for all rate and channel pairs, so decoded0.wav may already exist; -y
    // lets ffmpeg replace it instead of stopping.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const auto& in : inputs) {
        argv.insert(argv.end(), {"-i", in.string()});
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Without -map, ffmpeg would choose a stream from among all inputs for each output; "2:a"
        // ties the third WAV to the third input.
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a", "-c:a", "pcm_s16le",
                                 (folder / ("decoded" + std::to_string(i) + ".wav")).string()});
    }
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(fixtures::run(argv), 0);
    std::vector<fixtures::Pcm> out(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::ifstream file(folder / ("decoded" + std::to_string(i) + ".wav"), std::ios::binary);
        // Braces keep this from being parsed as a function declaration. A file that is missing
        // gives an empty vector, and its entry in the result stays at its defaults.
        const std::vector<char> b{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
        // Copies the bytes because a chunk need not start at an aligned address; the value is
        // right on a little-endian host, WAV's own byte order.
        auto le32 = [&](size_t at) {
            uint32_t v;
            std::memcpy(&v, b.data() + at, 4);
            return v;
        };
        // The first 12 bytes are "RIFF", a size and "WAVE"; after them come chunks with a 4-byte
        // name and a 4-byte size.
        for (size_t at = 12; at + 8 <= b.size();) {
            const uint32_t size = le32(at + 4);
            if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
                // The chunk's body starts at +8 with a 2-byte format code, so the channel count is
                // at +10 and the rate at +12. The low byte is enough for mono and stereo.
                out[i].channels = static_cast<uint8_t>(b[at + 10]);
                out[i].rate = static_cast<int>(le32(at + 12));
            } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
                // A declared size larger than what the file holds is cut to the bytes present, so
                // the copy stays inside the buffer.
                const size_t bytes = std::min<size_t>(size, b.size() - at - 8);
                out[i].samples.resize(bytes / 2);
                std::memcpy(out[i].samples.data(), b.data() + at + 8, bytes / 2 * 2);
                break;
            }
            // Chunks are padded to an even length that their size leaves out: a size of 5 advances
            // by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
    }
    return out;
}

// The pairs the format tab offers: every rate in mono and stereo, except 11025 Hz stereo and
// 48000 Hz mono.
std::vector<std::pair<int, int>> offeredPairs() {
    std::vector<std::pair<int, int>> pairs;
    for (int rate : {48000, 44100, 32000, 22050, 16000, 11025, 8000}) {
        for (int channels : {1, 2}) {
            if (!(rate == 11025 && channels == 2) && !(rate == 48000 && channels == 1)) {
                pairs.emplace_back(rate, channels);
            }
        }
    }
    return pairs;
}

// The lists offered: at most half the 16-bit PCM bit rate, and nothing below 24 kbps, which the
// encoder refuses.
TEST(WmaEncoder, ListsBitRatesUpToHalfOfPcmThatTheEncoderTakes) {
    const std::vector<DWORD> all = {320, 256, 192, 160, 128, 96, 80, 64, 48, 40, 32, 24};
    // Takes the tail of the full list starting at this rate, which must be in the list or the
    // result is empty.
    const auto from = [&](DWORD highest) {
        return std::vector<DWORD>(std::find(all.begin(), all.end(), highest), all.end());
    };
    // Half of 16-bit PCM is rate x channels x 8: 22050 Hz mono gives 176.4 kbps, so its list
    // starts at 160, while 44100 Hz mono gives 352.8 and keeps the whole list. The two pairs that
    // offeredPairs leaves out are covered here too.
    const struct {
        DWORD rate, channels;
        std::vector<DWORD> kbps;
    } cases[] = {
        {48000, 2, all},       {48000, 1, all},       {44100, 2, all},       {44100, 1, all},
        {32000, 2, all},       {32000, 1, from(256)}, {22050, 2, all},       {22050, 1, from(160)},
        {16000, 2, from(256)}, {16000, 1, from(128)}, {11025, 2, from(160)}, {11025, 1, from(80)},
        {8000, 2, from(128)},  {8000, 1, from(64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        const DWORD* rates = BASS_WMA_EncodeGetRates(c.rate, c.channels, 0);
        ASSERT_NE(rates, nullptr);
        std::vector<DWORD> kbps;
        for (const DWORD* r = rates; *r != 0; ++r) {
            // Makes sure the division below loses nothing; the list is in bit/s and ends with a
            // zero.
            EXPECT_EQ(*r % 1000, 0u);
            kbps.push_back(*r / 1000);
        }
        EXPECT_EQ(kbps, c.kbps);
    }
}

TEST(WmaEncoder, EveryListedBitRateMakesAFileThatDecodesBack) {
    fixtures::TempDir dir;
    for (const auto& [rate, channels] : offeredPairs()) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch");
        const DWORD* rates = BASS_WMA_EncodeGetRates(rate, channels, 0);
        ASSERT_NE(rates, nullptr);
        // Catches an empty list as well as one given in kbps, where the first entry would be at
        // most 320.
        ASSERT_GT(rates[0], 1000u);
        // Asked again: the same cached list.
        EXPECT_EQ(BASS_WMA_EncodeGetRates(rate, channels, 0), rates);
        std::vector<fixtures::fs::path> files;
        std::vector<DWORD> listed;
        for (const DWORD* r = rates; *r != 0; ++r) {
            if (r != rates) {
                EXPECT_LT(*r, r[-1]);  // highest first
            }
            listed.push_back(*r);
            files.push_back(dir / ("out" + std::to_string(rate) + "_" + std::to_string(channels) +
                                   "_" + std::to_string(*r) + ".wma"));
            ASSERT_TRUE(writeWma(files.back(), rate, channels, static_cast<int>(*r), 1.0,
                                 SignalChannel::sine(440, rate)));
            // Smaller than the same second as 16-bit PCM, container included.
            EXPECT_LT(fixtures::fs::file_size(files.back()), uintmax_t(rate) * channels * 2);
        }
        // Files, listed rates and decoded results share one index, so a failure below can be
        // traced to its bit rate.
        const auto decoded = decodeAll(files, dir.path());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::to_string(listed[i]) + " bit/s");
            const auto& pcm = decoded[i];
            EXPECT_EQ(pcm.rate, rate);
            EXPECT_EQ(pcm.channels, channels);
            // The decoded length is padded to codec frames, so it is only near one second; at
            // 44100 Hz the tolerance is 2205 samples.
            EXPECT_NEAR(pcm.seconds(), 1.0, 0.05);
            EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), rate), 440.0, 3.0);
        }
    }
}

TEST(WmaEncoder, RefusesWhatTheEncoderCannotDo) {
    fixtures::TempDir dir;
    EXPECT_EQ(BASS_WMA_EncodeGetRates(96000, 2, 0), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    EXPECT_EQ(BASS_WMA_EncodeGetRates(44100, 3, 0), nullptr);
    EXPECT_EQ(BASS_WMA_EncodeGetRates(0, 2, 0), nullptr);

    struct Case {
        DWORD rate, channels, bitrate;
    };
    // One fault per case: the rate, the channel count, a bit rate below 24 kbps, then a zero rate
    // and zero channels. The path is shared, so a file left by one case would also fail the later
    // ones.
    for (const Case& c : {Case{96000, 2, 128000}, Case{44100, 3, 128000}, Case{44100, 2, 16000},
                          Case{0, 2, 128000}, Case{44100, 0, 128000}}) {
        const auto path = dir / "refused.wma";
        EXPECT_EQ(BASS_WMA_EncodeOpenFile(c.rate, c.channels, 0, c.bitrate, path.c_str()), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
        EXPECT_FALSE(fixtures::fs::exists(path));  // nothing is created for a refused format
    }
    // The format is valid but the folder "no" does not exist, so the error must concern creating
    // the file, not the format.
    EXPECT_EQ(BASS_WMA_EncodeOpenFile(44100, 2, 0, 128000, (dir / "no" / "x.wma").c_str()), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);

    // A full disk fails the close (the muxer buffers) or a write, never silently.
    const HWMENCODE full = BASS_WMA_EncodeOpenFile(44100, 2, 0, 128000, "/dev/full");
    // Writes to /dev/full fail for lack of space. That may show as early as the open, so both
    // outcomes are accepted as long as the error is the write error.
    if (full != 0) {
        std::vector<int16_t> silence(44100 * 2);
        // The result is ignored because buffered data may hide the failure until the close, which
        // must report it.
        BASS_WMA_EncodeWrite(full, silence.data(), silence.size() * 2);
        EXPECT_FALSE(BASS_WMA_EncodeClose(full));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_WRITE);
    } else {
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_WRITE);
    }

    // Closed handles are gone.
    const HWMENCODE wma = BASS_WMA_EncodeOpenFile(8000, 1, 0, 32000, (dir / "c.wma").c_str());
    ASSERT_NE(wma, 0u);
    ASSERT_TRUE(BASS_WMA_EncodeClose(wma));
    const int16_t sample = 0;
    EXPECT_FALSE(BASS_WMA_EncodeWrite(wma, &sample, 2));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_WMA_EncodeClose(wma));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// Noise, so that any shift between written and decoded audio shows in the correlation.
SignalChannel::Generator noise(uint32_t seed) {
    // The table is shared with the returned function and so outlives this call. The same seed
    // gives the same values, which lets a test regenerate what it wrote.
    auto values = std::make_shared<std::vector<float>>();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    values->resize(48000 * 2);
    for (auto& v : *values) {
        v = dist(gen);
    }
    // The channel is ignored, so stereo gets the same noise on both sides. The table repeats after
    // 96000 frames: frame 96000 reads value 0 again.
    return [values](int64_t f, int) { return (*values)[static_cast<size_t>(f) % values->size()]; };
}

// The lag (in samples, decoded relative to written) with the highest correlation.
int bestLag(const std::vector<float>& written, const std::vector<float>& decoded, int maxLag) {
    int best = 0;
    // Lies below any real score, so negative correlations count too. If nothing was decoded, all
    // scores are 0 and the result is -maxLag, not a misleading 0.
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        // Leaves out an eighth at both ends, 5527 of 44223 samples. At 8000 Hz that is 1015, less
        // than the largest lag of 2500, so the index still has to be checked below.
        const size_t margin = written.size() / 8;
        for (size_t i = margin; i + margin < written.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j >= 0 && static_cast<size_t>(j) < decoded.size()) {
                score += written[i] * decoded[static_cast<size_t>(j)];
            }
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST(WmaEncoder, DecodedOutputIsAlignedAndHasTheFullLength) {
    fixtures::TempDir dir;
    for (int rate : {44100, 22050, 8000}) {
        SCOPED_TRACE(rate);
        const auto value = noise(7);
        const int64_t frames = rate + 123;  // not a whole number of codec frames
        const auto path = dir / ("aligned" + std::to_string(rate) + ".wma");
        // The cast matters: whole-number division would give 1 second and drop the 123 extra
        // frames.
        ASSERT_TRUE(writeWma(path, rate, 1, 128000, static_cast<double>(frames) / rate, value));
        const auto pcm = fixtures::decode(path);
        std::vector<float> written(static_cast<size_t>(frames));
        for (int64_t f = 0; f < frames; ++f) {
            written[static_cast<size_t>(f)] = static_cast<float>(value(f, 0));
        }
        // The search range is wider than a 2048-sample codec frame, so a shift by one whole frame
        // would be found.
        EXPECT_EQ(bestLag(written, pcm.mono(), 2500), 0);
        // Whole codec frames: never shorter, at most one frame (2048 samples) longer.
        EXPECT_GE(pcm.frames(), static_cast<size_t>(frames));
        EXPECT_LT(pcm.frames(), static_cast<size_t>(frames) + 2048);
    }
}

TEST(WmaEncoder, WritesExactlyTheBytesGivenWhateverTheirSplit) {
    fixtures::TempDir dir;
    const auto value = noise(3);
    // One block, blocks of an odd size that split sample frames, and float input.
    ASSERT_TRUE(writeWma(dir / "whole.wma", 44100, 2, 128000, 0.5, value, false, 1 << 20));
    // 9999 bytes are 2499 stereo frames and 3 bytes of the next, so the encoder must carry the
    // rest over to the next write. The whole signal above is 88200 bytes and fits one block.
    ASSERT_TRUE(writeWma(dir / "odd.wma", 44100, 2, 128000, 0.5, value, false, 9999));
    ASSERT_TRUE(writeWma(dir / "float.wma", 44100, 2, 128000, 0.5, value, true, 10000));
    const auto whole = fixtures::decode(dir / "whole.wma");
    EXPECT_EQ(fixtures::decode(dir / "odd.wma").samples, whole.samples);
    const auto fromFloat = fixtures::decode(dir / "float.wma");
    // Float input may round differently, so its length and alignment are compared rather than its
    // exact samples.
    ASSERT_EQ(fromFloat.samples.size(), whole.samples.size());
    EXPECT_EQ(bestLag(whole.mono(), fromFloat.mono(), 50), 0);

    // A write of 0 bytes adds nothing.
    const HWMENCODE wma = BASS_WMA_EncodeOpenFile(44100, 2, 0, 128000, (dir / "empty.wma").c_str());
    ASSERT_NE(wma, 0u);
    EXPECT_TRUE(BASS_WMA_EncodeWrite(wma, whole.samples.data(), 0));
    ASSERT_TRUE(BASS_WMA_EncodeClose(wma));
    // Closing without any audio must still leave a file that decodes, with no frames in it.
    EXPECT_EQ(fixtures::decode(dir / "empty.wma").frames(), 0u);
}

TEST(WmaEncoder, FileSizeFollowsTheBitRate) {
    fixtures::TempDir dir;
    struct Case {
        int rate, channels, bitrate;
    };
    // The last case asks for far more than the 64 kbps that heads the list for 8000 Hz mono: the
    // open call also takes rates the list does not offer.
    for (const Case& c : {Case{44100, 2, 320000}, Case{44100, 2, 128000}, Case{48000, 2, 64000},
                          Case{22050, 1, 32000}, Case{16000, 2, 24000}, Case{8000, 1, 24000},
                          Case{8000, 1, 320000}}) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + " at " +
                     std::to_string(c.bitrate));
        const auto path = dir / "size.wma";
        const double seconds = 10.0;
        ASSERT_TRUE(writeWma(path, c.rate, c.channels, c.bitrate, seconds, noise(1)));
        // For example, 128000 bit/s over 10 seconds is 160000 bytes, and the file may differ by
        // 16000, container included.
        const double expected = c.bitrate / 8.0 * seconds;
        EXPECT_NEAR(static_cast<double>(fixtures::fs::file_size(path)), expected, 0.1 * expected);
    }
}

}  // namespace
