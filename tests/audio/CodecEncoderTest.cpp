// 24-bit WAV files, the FLAC, Opus and AAC file encoders attached to a stream, and the source's
// sample size as a file stream reports it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using fixtures::SignalChannel;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, which the size check of the caller then
// reports.
std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void pullAll(DWORD stream) {
    char buffer[10000];
    // Adding one folds both end conditions into one test: the error value, the largest DWORD,
    // wraps to 0 and an empty read becomes 1, so either stops the loop. The data itself is
    // dropped, because the reading alone is what feeds the attached encoder.
    while (BASS_ChannelGetData(stream, buffer, sizeof buffer) + 1 > 1) {
    }
}

// A value that a 24-bit sample holds exactly, different for every frame and channel.
double wide(int64_t frame, int channel) {
    // The remainder shifts into the signed 24-bit range, -8388608 to 8388607. Frame 0 gives
    // -8388608 on channel 0, which becomes -1.0, and -8283879 on channel 1. Dividing by a power of
    // two keeps each value exact, even in a float with its 24 significant bits.
    const int64_t v = (frame * 7919 + channel * 104729) % 16777216 - 8388608;
    return static_cast<double>(v) / 8388608.0;
}

}  // namespace

// Float samples that came from 24 bits reach a 24-bit WAV file unchanged, behind a header that
// says 24 bits.
TEST(WideWav, KeepsEvery24BitSample) {
    fixtures::TempDir dir;
    const fs::path path = dir / "out.wav";
    constexpr int kFrames = 4800;
    const DWORD stream = SignalChannel::make(48000, 2, true, kFrames / 48000.0, wide);
    ASSERT_NE(BASS_Encode_Start(stream, path.c_str(), BASS_ENCODE_PCM | BASS_ENCODE_FP_24BIT,
                                nullptr, nullptr),
              0u);
    pullAll(stream);
    // The encoder is stopped before the file is read back, so that the sizes in the header and the
    // last samples are final.
    ASSERT_TRUE(BASS_Encode_Stop(stream));
    BASS_StreamFree(stream);

    const auto b = readAll(path);
    // A 44-byte header and three bytes a sample: 4800 frames of 6 bytes make 28800, so the file
    // has 28844.
    ASSERT_EQ(b.size(), 44u + kFrames * 2 * 3);
    // Puts a little-endian number together from its highest byte down: 80 BB 00 00 in the file
    // gives 0x0000BB80, which is 48000.
    const auto le = [&b](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            v = v << 8 | b[at + i];
        }
        return v;
    };
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 48000u);
    EXPECT_EQ(le(28, 4), 48000u * 6);  // bytes a second
    EXPECT_EQ(le(32, 2), 6u);          // bytes a frame
    EXPECT_EQ(le(34, 2), 24u);
    EXPECT_EQ(le(40, 4), kFrames * 6u);
    for (int64_t f = 0; f < kFrames; ++f) {
        for (int c = 0; c < 2; ++c) {
            const uint32_t raw = le(44 + static_cast<size_t>(f * 6 + c * 3), 3);
            // Moving the 24 bits to the top and back copies their sign bit into the upper byte:
            // 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
            const int32_t got = static_cast<int32_t>(raw << 8) >> 8;
            ASSERT_EQ(got, static_cast<int32_t>(std::lround(wide(f, c) * 8388608.0)))
                << f << "/" << c;
        }
    }
}

// What the encoders refuse, they refuse before a file is made; one encoder per stream.
TEST(CodecEncoders, RefuseWhatTheyCannotWriteAndCreateNothing) {
    fixtures::TempDir dir;
    const DWORD at44 = SignalChannel::make(44100, 2, true, 0.2, SignalChannel::sine(440, 44100));
    const DWORD at48 = SignalChannel::make(48000, 2, true, 0.2, SignalChannel::sine(440, 48000));
    const std::string out = (dir / "out").string();
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; stream and path
        // come in as arguments.
        HENCODE (*start)(DWORD, const char*);
        DWORD stream;
        int error;
    };
    const Case cases[] = {
        {"FLAC level 9",
         [](DWORD s, const char* f) { return BASS_Encode_FLAC_StartFile(s, 9, 0, f); }, at44,
         BASS_ERROR_FORMAT},
        {"FLAC with an unknown flag",
         [](DWORD s, const char* f) {
             return BASS_Encode_FLAC_StartFile(s, 5, BASS_ENCODE_PCM, f);
         },
         at44, BASS_ERROR_ILLPARAM},
        {"Opus at 44100 Hz",
         [](DWORD s, const char* f) { return BASS_Encode_OPUS_StartFile(s, 128000, 0, f); }, at44,
         BASS_ERROR_FORMAT},
        {"Opus at 1 Kbps",
         [](DWORD s, const char* f) { return BASS_Encode_OPUS_StartFile(s, 1000, 0, f); }, at48,
         BASS_ERROR_FORMAT},
        {"AAC at 1 Kbps",
         [](DWORD s, const char* f) { return BASS_Encode_AAC_StartFile(s, 1000, 0, f); }, at44,
         BASS_ERROR_FORMAT},
        {"24 bits for an encoder program",
         [](DWORD s, const char*) {
             return BASS_Encode_Start(s, "lame - \"x.mp3\"", BASS_ENCODE_FP_24BIT, nullptr,
                                      nullptr);
         },
         at44, BASS_ERROR_ILLPARAM},
        {"no stream", [](DWORD, const char* f) { return BASS_Encode_FLAC_StartFile(0, 5, 0, f); },
         0, BASS_ERROR_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.start(c.stream, out.c_str()), 0u);
        // The code is read straight after the refused call, before another library call can
        // replace it.
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
        // All cases share this path, so a file left by one refusal would also fail the cases after
        // it.
        EXPECT_FALSE(fs::exists(out));
    }
    // This also shows that the refusals above did not use up the stream's one encoder place. The
    // second start differs in both format and path, so only the encoder already attached can be
    // the reason for its refusal.
    ASSERT_NE(BASS_Encode_AAC_StartFile(at44, 128000, 0, out.c_str()), 0u);
    EXPECT_EQ(BASS_Encode_FLAC_StartFile(at44, 5, 0, (dir / "second").c_str()), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    pullAll(at44);
    EXPECT_TRUE(BASS_Encode_Stop(at44));
    // At 128000 bits a second, 0.2 seconds come to about 3200 bytes, so the limit of 1000 leaves
    // room for encoder differences and still catches a file without audio.
    EXPECT_GT(fs::file_size(out), 1000u);
    BASS_StreamFree(at44);
    BASS_StreamFree(at48);
}

// A file stream says how many bits its file holds for PCM and lossless audio, nothing for lossy.
TEST(CodecEncoders, FileStreamsReportTheirSourceBits) {
    fixtures::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        DWORD bits;
    };
    // The 24-bit FLAC is encoded from 32-bit samples with 24 of them in use, so its row expects
    // the bits the file holds and not the width of the sample type.
    const Case cases[] = {
        {"s16.wav", {"-c:a", "pcm_s16le"}, 16},
        {"s24.wav", {"-c:a", "pcm_s24le"}, 24},
        {"f32.wav", {"-c:a", "pcm_f32le"}, 32},
        {"s24.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}, 24},
        {"lossy.mp3", {"-c:a", "libmp3lame"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        fixtures::makeTone(path, 440.0, 0.3, 48000, 2, c.codec);
        // Each file is opened for float output, so the expected 16, 24 or 0 bits can only come
        // from the source and not from the format delivered.
        const HSTREAM stream =
            BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(stream, 0u);
        BASS_CHANNELINFO info;
        ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
        EXPECT_EQ(info.origres, c.bits);
        BASS_StreamFree(stream);
    }
}
