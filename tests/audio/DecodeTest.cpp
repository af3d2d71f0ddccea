/*
 * Decodes audio files and checks lengths, positions and samples against references. The inputs are
 * generated into a temporary folder or taken from the corpus folder and its manifest. A typical
 * test opens a decoding channel, asks for its length, drains it with readAll and measures the
 * bytes; that order matters, because reaching the end makes an estimated length exact. WMA and the
 * AAC family open only while their plug-ins are loaded, a state that lies outside any one stream,
 * so it has to be undone before the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/audio.h"
#include "support/Fixtures.h"

namespace {

using audiotest::readAll;

// Loads both decoding plug-ins for the scope of a test.
struct Plugins {
    // A failed load is not reported here; it shows later as a WMA or AAC file that does not open.
    Plugins() {
        wma = BASS_PluginLoad("basswma.dll", 0);
        aac = BASS_PluginLoad("bassaac.dll", 0);
    }
    // Freeing in the destructor also covers a test that an ASSERT ends early. Plug-ins left loaded
    // would break PluginsGateWmaAndTheAacFamily, which expects refusals at its start.
    ~Plugins() {
        BASS_PluginFree(wma);
        BASS_PluginFree(aac);
    }
    HPLUGIN wma;
    HPLUGIN aac;
};

struct InputFormat {
    const char* extension;
    std::vector<std::string> codec;
    int rate;
    int channels;
    int frameSize;  // the codec's frame: the allowed error of a length
};

// Rates and channel counts differ between the rows, so code that assumes 44100 Hz stereo fails on
// some of them.
const std::vector<InputFormat> kInputFormats = {
    {"wav", {}, 44100, 2, 1},
    {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, 1152},
    {"mp2", {"-c:a", "mp2"}, 48000, 2, 1152},
    {"ogg", {"-c:a", "libvorbis"}, 22050, 1, 2048},
    {"wma", {"-c:a", "wmav2"}, 44100, 2, 2048},
    {"aac", {"-c:a", "aac"}, 44100, 2, 1024},
    {"mp4", {"-c:a", "aac"}, 32000, 1, 1024},
    {"m4a", {"-c:a", "aac"}, 48000, 2, 1024},
};

TEST(AudioDecode, EveryInputFormatOpensWithRateChannelsAndLength) {
    Plugins plugins;
    fixtures::TempDir dir;
    for (const auto& f : kInputFormats) {
        SCOPED_TRACE(f.extension);
        const auto path = dir / (std::string("tone.") + f.extension);
        fixtures::makeTone(path, 440, 2.0, f.rate, f.channels, f.codec);
        const auto reference = fixtures::decode(path);

        const DWORD h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        // Without the float flag a sample takes two bytes, so a stereo frame has 4 bytes and a
        // mono frame 2.
        const QWORD frame = static_cast<QWORD>(f.channels) * 2;
        const QWORD length = BASS_ChannelGetLength(h);
        EXPECT_EQ(length % frame, 0u);
        // Before decoding, the length may be an estimate and may miss by one codec frame; for MP3
        // that is 1152 samples, about 26 ms at 44100 Hz. The frame count after decoding has no
        // such tolerance.
        EXPECT_NEAR(static_cast<double>(length / frame), static_cast<double>(reference.frames()),
                    f.frameSize);
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, length), 2.0, 0.1);

        const auto data = readAll(h);
        EXPECT_EQ(data.size() / frame, reference.frames());
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        // Once the end has been decoded the length is the exact count.
        EXPECT_EQ(BASS_ChannelGetLength(h), data.size());
        EXPECT_EQ(BASS_ChannelGetPosition(h), data.size());
        const auto mono = audiotest::monoOfS16(data, f.channels);
        // The tolerance of 4.4 Hz is one percent of the tone; a wrong rate or mixed-up channels
        // would shift the frequency much further.
        EXPECT_NEAR(fixtures::dominantFrequency(mono, f.rate), 440, 4.4);
        EXPECT_TRUE(BASS_StreamFree(h));
    }
}

TEST(AudioDecode, PluginsGateWmaAndTheAacFamily) {
    fixtures::TempDir dir;
    const auto wma = dir / "a.wma";
    const auto m4a = dir / "a.m4a";
    const auto mp3 = dir / "a.mp3";
    fixtures::makeTone(wma, 440, 0.5, 44100, 2, {"-c:a", "wmav2"});
    fixtures::makeTone(m4a, 440, 0.5, 44100, 2, {"-c:a", "aac"});
    fixtures::makeTone(mp3, 440, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    auto opens = [](const fixtures::fs::path& p) {
        const DWORD h = BASS_StreamCreateFile(0, p.c_str(), 0, 0, BASS_STREAM_DECODE);
        // The code is fetched before the stream is freed, since freeing a zero handle is itself a
        // failing call and could replace it. It counts only when no stream was made.
        const int error = BASS_ErrorGetCode();
        BASS_StreamFree(h);
        return h != 0 ? BASS_OK : error;
    };
    // With no plug-in loaded, the two gated families are refused as unknown formats while MP3
    // opens without help.
    EXPECT_EQ(opens(wma), BASS_ERROR_FILEFORM);
    EXPECT_EQ(opens(m4a), BASS_ERROR_FILEFORM);
    EXPECT_EQ(opens(mp3), BASS_OK);

    EXPECT_EQ(BASS_PluginLoad("bass_nothing.dll", 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    const HPLUGIN w = BASS_PluginLoad("basswma.dll", 0);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(opens(wma), BASS_OK);
    // Each plug-in opens its own family only: WMA works by now, but M4A still waits for the other
    // one.
    EXPECT_EQ(opens(m4a), BASS_ERROR_FILEFORM);
    const HPLUGIN a = BASS_PluginLoad("bassaac.dll", 0);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(opens(m4a), BASS_OK);

    EXPECT_TRUE(BASS_PluginFree(w));
    EXPECT_FALSE(BASS_PluginFree(w));
    EXPECT_EQ(opens(wma), BASS_ERROR_FILEFORM);
    EXPECT_TRUE(BASS_PluginFree(a));
    EXPECT_EQ(opens(m4a), BASS_ERROR_FILEFORM);
    // Freeing plug-in 0, as start-up does before loading, is harmless.
    EXPECT_FALSE(BASS_PluginFree(0));
}

TEST(AudioDecode, UnopenableFilesGiveZeroAndACode) {
    // With the plug-ins loaded, a refusal below is due to the file itself and not to a missing
    // decoder.
    Plugins plugins;
    fixtures::TempDir dir;
    const auto text = dir / "notes.mp3";
    std::ofstream(text) << "this is not audio at all, just some text\n";
    const auto cut = dir / "cut.mp3";
    {
        fixtures::makeTone(dir / "whole.mp3", 440, 1.0, 44100, 2, {"-c:a", "libmp3lame"});
        std::ifstream in(dir / "whole.mp3", std::ios::binary);
        std::vector<char> head(300);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Only the bytes really read are written. The enclosing block closes the source file, and
        // the temporary stream closes the cut file at the end of this statement.
        std::ofstream(cut, std::ios::binary).write(head.data(), in.gcount());
    }
    std::vector<std::pair<fixtures::fs::path, int>> cases = {
        {dir / "missing.wav", BASS_ERROR_FILEOPEN},
        {dir.path(), BASS_ERROR_FILEOPEN},
        {text, BASS_ERROR_FILEFORM},
        {cut, BASS_ERROR_FILEFORM},
    };
    for (const auto& entry : fixtures::fs::directory_iterator(fixtures::corpusDir() / "broken")) {
        // Here -1 marks a file for which any error code will do; the loop below then only asks
        // that the code is not BASS_OK.
        cases.emplace_back(entry.path(), -1);
    }
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
        if (code >= 0) {
            EXPECT_EQ(BASS_ErrorGetCode(), code);
        } else {
            EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
        }
    }
}

// Every corpus file that FFmpeg decodes opens, and its length before decoding is within one
// codec frame of what decoding it gives.
TEST(AudioDecode, CorpusLengthsMatchTheDecodedAudio) {
    Plugins plugins;
    std::ifstream manifest(fixtures::corpusDir() / "manifest.tsv");
    std::string line;
    // The first line of the manifest is read and dropped, so that it is not taken for a file
    // entry.
    std::getline(manifest, line);
    int checked = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> field;
        size_t start = 0;
        // Empty fields are kept, which the fixed column numbers below rely on: "a", two tabs and
        // "b" give three fields. The text after the last tab is added after the loop.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            field.push_back(line.substr(start, tab - start));
        }
        field.push_back(line.substr(start));
        const std::string& name = field[0];
        // std::stod throws on an empty string, so an empty duration becomes 0 and the entry is
        // skipped below.
        const double decoded = field[12].empty() ? 0.0 : std::stod(field[12]);
        // Files FFmpeg itself cannot decode, or that hold no audio, are refused elsewhere.
        if (field[14].rfind("decodes", 0) != 0 || decoded <= 0.0) {
            continue;
        }
        // Tiny ASF files carry header durations that the packets do not bear out.
        const bool roughHeader =
            name == "m4a/tinytag-test2.m4a" || name.find(".as") != std::string::npos ||
            name.find(".wm") != std::string::npos || name.find("garbage") != std::string::npos;
        SCOPED_TRACE(name);
        const auto path = fixtures::corpusDir() / name;
        const DWORD h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        // This must come before readAll: once the end has been decoded the length is exact, and
        // comparing it with the result would prove nothing.
        const double before = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h));
        const auto data = readAll(h, 65536);
        const double after = BASS_ChannelBytes2Seconds(h, data.size());
        EXPECT_NEAR(after, decoded, 0.001);
        // At 44100 Hz, 2048 samples last 0.0464 seconds, which is where the limit of 0.047 comes
        // from.
        if (!roughHeader) {
            // One codec frame is at most 2048 samples; ADTS streams lose their first frames.
            EXPECT_NEAR(before, after, name.rfind("aac/", 0) == 0 ? 0.05 : 0.047);
        }
        BASS_StreamFree(h);
        ++checked;
    }
    // Without this count, a missing manifest or one whose entries are all skipped would let the
    // test pass without checking a file.
    EXPECT_GT(checked, 80);
}

// A sparse file: a 16-bit mono WAV whose data is 2.5 GB of zeros, taking no disk space.
void writeHugeSilentWav(const fixtures::fs::path& path, uint32_t dataBytes) {
    auto le32 = [](std::ofstream& o, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            o.put(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto le16 = [](std::ofstream& o, uint16_t v) {
        o.put(static_cast<char>(v & 0xff));
        o.put(static_cast<char>(v >> 8));
    };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of tag and size, so it is the 44-byte header less
    // 8, plus the data.
    le32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    le32(o, 16);
    // The format fields in order are PCM, one channel, 48000 frames a second, 96000 bytes a
    // second, 2 bytes a frame and 16 bits a sample.
    le16(o, 1);
    le16(o, 1);
    le32(o, 48000);
    le32(o, 96000);
    le16(o, 2);
    le16(o, 16);
    o.write("data", 4);
    le32(o, dataBytes);
    // Closing first writes out the buffered header, so the resize only has to extend the file, and
    // the added part reads as zeros. The cast makes the sum 64 bits wide, so it cannot wrap.
    o.close();
    fixtures::fs::resize_file(path, 44 + static_cast<uintmax_t>(dataBytes));
}

TEST(AudioDecode, LengthsAndPositionsBeyondTwoGigabytes) {
    fixtures::TempDir dir;
    const auto path = dir / "long.wav";
    // The size is above 2147483647 but still fits an unsigned 32-bit field, so any signed 32-bit
    // step in the length or position code shows up.
    const uint32_t dataBytes = 2'500'000'000u;
    writeHugeSilentWav(path, dataBytes);
    const DWORD h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(h), QWORD{dataBytes});
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, dataBytes), dataBytes / 96000.0);
    // The duration, 26041.666... seconds, has no exact double, so the way back must round to the
    // right byte and not simply cut off.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, dataBytes / 96000.0), QWORD{dataBytes});

    // Seeking close to the end tests a large position without decoding 2.5 GB; 20000 bytes are
    // 10000 whole frames.
    const QWORD nearEnd = QWORD{dataBytes} - 20000;
    ASSERT_TRUE(BASS_ChannelSetPosition(h, nearEnd));
    EXPECT_EQ(BASS_ChannelGetPosition(h), nearEnd);
    const auto rest = readAll(h);
    EXPECT_EQ(rest.size(), 20000u);
    EXPECT_EQ(BASS_ChannelGetPosition(h), QWORD{dataBytes});
    // Two bytes are one frame here, so this is the first whole frame position past the end.
    EXPECT_FALSE(BASS_ChannelSetPosition(h, QWORD{dataBytes} + 2));
    BASS_StreamFree(h);
}

// After a seek the samples are those found at that position by reading from the start.
TEST(AudioDecode, SeekThenReadGivesTheSamplesAtThatPosition) {
    fixtures::TempDir dir;
    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"chirp.wav", {}}, {"chirp.mp3", {"-c:a", "libmp3lame"}}, {"chirp.flac", {}}};
    for (const auto& [name, codec] : files) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        // A rising tone: every position sounds different.
        std::vector<std::string> argv = {
            "ffmpeg", "-nostdin", "-v",
            "error",  "-y",       "-f",
            "lavfi",  "-i",       "aevalsrc=0.5*sin(2*PI*(200+300*t)*t):s=44100:d=4",
            "-ac",    "2"};
        // The codec options go in before the output path because ffmpeg applies options to the
        // file that follows them.
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.push_back(path.string());
        ASSERT_EQ(fixtures::run(argv), 0);

        const DWORD h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u);
        const auto whole = readAll(h);
        // Four seconds hold 176400 frames, so even from frame 150000 the 1000 frames compared lie
        // inside the audio. The first seek also starts from a channel that has been read to its
        // end.
        for (QWORD frame : {0ull, 1ull, 44100ull, 100003ull, 150000ull}) {
            SCOPED_TRACE(frame);
            ASSERT_TRUE(BASS_ChannelSetPosition(h, frame * 4 + 3));  // rounded down to a frame
            EXPECT_EQ(BASS_ChannelGetPosition(h), frame * 4);
            std::vector<uint8_t> got(4000);
            ASSERT_EQ(BASS_ChannelGetData(h, got.data(), 4000), 4000u);
            const auto want =
                std::vector<uint8_t>(whole.begin() + frame * 4, whole.begin() + frame * 4 + 4000);
            // The bytes must match exactly, also for MP3, where a frame can depend on data of
            // earlier ones; a decoder that starts cold at the target would differ here.
            EXPECT_EQ(got, want);
        }
        BASS_StreamFree(h);
    }
}

TEST(AudioDecode, FloatStreamsCarryTheSameAudio) {
    fixtures::TempDir dir;
    const auto path = dir / "tone.wav";
    fixtures::makeTone(path, 1000, 0.5, 44100, 2);
    const DWORD s16 = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    const DWORD f32 = BASS_StreamCreateFile(
        0, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN);
    ASSERT_NE(s16, 0u);
    ASSERT_NE(f32, 0u);
    // A float sample takes four bytes instead of two, so the byte length doubles while the
    // duration stays the same.
    EXPECT_EQ(BASS_ChannelGetLength(f32), 2 * BASS_ChannelGetLength(s16));
    EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(f32, BASS_ChannelGetLength(f32)),
                     BASS_ChannelBytes2Seconds(s16, BASS_ChannelGetLength(s16)));
    const auto a = audiotest::monoOfS16(readAll(s16), 2);
    const auto b = audiotest::monoOfFloat(readAll(f32), 2);
    ASSERT_EQ(a.size(), b.size());
    // Exact equality holds because a 16-bit value divided by 32768 fits a float without rounding,
    // and so does the average of two of them.
    EXPECT_EQ(a, b);
    BASS_StreamFree(s16);
    BASS_StreamFree(f32);
}

TEST(AudioDecode, FreedStreamsFailCleanly) {
    fixtures::TempDir dir;
    const auto path = dir / "tone.wav";
    fixtures::makeTone(path, 440, 0.2, 8000, 1);
    const DWORD h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_StreamFree(h));
    char buffer[64];
    EXPECT_FALSE(BASS_StreamFree(h));
    EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ChannelGetLength(h), static_cast<QWORD>(-1));
    EXPECT_FALSE(BASS_ChannelSetPosition(h, 0));
    EXPECT_EQ(BASS_FX_TempoCreate(h, BASS_STREAM_DECODE), 0u);
    EXPECT_FALSE(BASS_FX_TempoSet(h, 10, 0, 0));
    EXPECT_EQ(BASS_Mixer_ChannelGetPosition(h), static_cast<QWORD>(-1));
    // Only the code of the last failing call is checked; the calls before it are judged by their
    // return values.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // A new stream never gets the freed handle back.
    const DWORD again = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    EXPECT_NE(again, h);
    BASS_StreamFree(again);
}

}  // namespace
