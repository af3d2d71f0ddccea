/*
 * Runs decoding channels through a mixer and checks the audio that comes out, along with the calls
 * the mixer has to refuse. A tone written by ffmpeg or a fixture is opened as a source and added
 * to a mixer with its own rate and channel count; pulling data from the mixer then draws on the
 * source. The source handle stays with the test, which frees it after the mixer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AudioTestUtil.h"
#include "audio/audio.h"
#include "support/Fixtures.h"

namespace {

using audiotest::readAll;

// One case: the format of the generated tone, then the format asked of the mixer.
struct Conversion {
    int fromRate;
    int fromChannels;
    int toRate;
    int toChannels;
};

TEST(AudioMixer, ResamplesAndRemixesKeepingDurationAndFrequency) {
    fixtures::TempDir dir;
    for (const auto& c : std::vector<Conversion>{{44100, 2, 22050, 1},
                                                 {8000, 1, 48000, 2},
                                                 {48000, 2, 44100, 2},
                                                 {22050, 1, 8000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.fromRate << "/" << c.fromChannels << " -> " << c.toRate
                                        << "/" << c.toChannels);
        const auto path = dir / "tone.wav";
        fixtures::makeTone(path, 1000, 2.0, c.fromRate, c.fromChannels);
        const DWORD source = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
        const DWORD mixer = BASS_Mixer_StreamCreate(c.toRate, c.toChannels, BASS_STREAM_DECODE);
        ASSERT_NE(mixer, 0u);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_DOWNMIX));
        // The length is counted in the mixer's output format, so converting it back must give the
        // tone's 2 seconds whatever the two rates are.
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(mixer, BASS_ChannelGetLength(mixer)), 2.0, 1e-3);

        std::vector<uint8_t> out;
        std::vector<uint8_t> block(10000);
        QWORD lastPosition = 0;
        // Only the -1 result ends the loop. The 10000-byte block holds whole 16-bit frames, 5000
        // in mono or 2500 in stereo.
        for (;;) {
            const DWORD got = BASS_ChannelGetData(mixer, block.data(), block.size());
            if (got == static_cast<DWORD>(-1)) {
                break;
            }
            out.insert(out.end(), block.begin(), block.begin() + got);
            const QWORD position = BASS_Mixer_ChannelGetPosition(source);
            EXPECT_GE(position, lastPosition);
            lastPosition = position;
        }
        // Ending on the source's full length shows that no tail was left unread.
        EXPECT_EQ(lastPosition, BASS_ChannelGetLength(source));
        const auto mono = audiotest::monoOfS16(out, c.toChannels);
        // The frame count is exact, with no tolerance: 2 s at 22050 Hz must give 44100 frames.
        EXPECT_EQ(mono.size(), static_cast<size_t>(2 * c.toRate));
        EXPECT_NEAR(fixtures::dominantFrequency(mono, c.toRate), 1000, 10);
        // Unity gain: the tone keeps its level whether mixed down or up.
        EXPECT_NEAR(fixtures::rms(mono), fixtures::rms(fixtures::decode(path).mono()), 0.005);
        BASS_StreamFree(mixer);
        BASS_StreamFree(source);
    }
}

TEST(AudioMixer, DownMixAveragesAndCannotClip) {
    fixtures::TempDir dir;
    const auto path = dir / "loud.wav";
    // The same near-full-scale tone in both channels.
    ASSERT_EQ(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "aevalsrc=0.95*sin(2*PI*300*t)|0.95*sin(2*PI*300*t):s=44100:d=1",
                             path.string()}),
              0);
    const DWORD source = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    const DWORD mixer = BASS_Mixer_StreamCreate(44100, 1, BASS_STREAM_DECODE);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_DOWNMIX));
    const auto mono = audiotest::monoOfS16(readAll(mixer), 1);
    const float peak = *std::max_element(mono.begin(), mono.end());
    // Averaging gives (0.95 + 0.95) / 2 = 0.95, while a plain sum would reach 1.9 and clip at full
    // scale, outside the tolerance.
    EXPECT_NEAR(peak, 0.95, 0.01);
    BASS_StreamFree(mixer);
    BASS_StreamFree(source);
}

TEST(AudioMixer, RefusesWhatItCannotMix) {
    fixtures::TempDir dir;
    const auto path = dir / "tone.wav";
    fixtures::makeTone(path, 440, 0.2, 44100, 2);
    const DWORD mixer = BASS_Mixer_StreamCreate(22050, 1, BASS_STREAM_DECODE);
    const DWORD other = BASS_Mixer_StreamCreate(22050, 1, BASS_STREAM_DECODE);
    const DWORD source = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    EXPECT_EQ(BASS_Mixer_StreamCreate(0, 2, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(mixer, 0, BASS_MIXER_DOWNMIX));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(source, mixer, BASS_MIXER_DOWNMIX));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    // This has to come before the successful add below: the source has a mixer position only once
    // it belongs to a mixer.
    EXPECT_EQ(BASS_Mixer_ChannelGetPosition(source), static_cast<QWORD>(-1));
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_DOWNMIX));
    // A source can feed one mixer at a time, and this refusal also leaves the second mixer empty
    // for the checks that follow.
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(other, source, BASS_MIXER_DOWNMIX));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    // A mixer whose source could not be opened delivers nothing and ends: the pump stops.
    std::vector<uint8_t> block(10000);
    EXPECT_EQ(BASS_ChannelGetData(other, block.data(), block.size()), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ChannelIsActive(other), BASS_ACTIVE_STOPPED);
    // The conversion chain: tempo over the mixer frees the mixer, the source is freed after.
    const DWORD tempo =
        BASS_FX_TempoCreate(mixer, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    // The tempo stream delivers mono float, 4 bytes a frame: 0.2 s at 22050 Hz is 4410 frames, or
    // 17640 bytes.
    EXPECT_NEAR(readAll(tempo).size() / 4.0 / 22050, 0.2, 0.002);
    EXPECT_TRUE(BASS_StreamFree(tempo));
    // FALSE is the expected result, since freeing the tempo stream already took the mixer with it;
    // the source and the second mixer are still valid.
    EXPECT_FALSE(BASS_StreamFree(mixer));
    EXPECT_TRUE(BASS_StreamFree(source));
    EXPECT_TRUE(BASS_StreamFree(other));
}

}  // namespace
