// Real files through the conversion chain (decoder, optional mixer, tempo stream) into every
// output, decoded back by an independent reader.
#include <gtest/gtest.h>

#include <string>

#include "audio/audio.h"
#include "support/Fixtures.h"

namespace {

constexpr DWORD kDecode = BASS_STREAM_DECODE;
// Because of BASS_FX_FREESOURCE, freeing the tempo stream also frees the stream it wraps, so the
// tests don't free that one themselves.
constexpr DWORD kTempoFlags = BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT;

// Pumps the stream in 10000-byte blocks; for WMA, writes each block to `wma`.
void pump(DWORD stream, HWMENCODE wma = 0) {
    // Holds whole frames in the float formats used here: 1250 stereo frames of 8 bytes or 2500
    // mono frames of 4.
    char buffer[10000];
    for (;;) {
        const DWORD n = BASS_ChannelGetData(stream, buffer, sizeof buffer);
        // Zero ends the loop as well as the error value, so a stream that runs dry without
        // reporting its end can't keep it spinning.
        if (n == static_cast<DWORD>(-1) || n == 0) {
            break;
        }
        if (wma) {
            // A failed ASSERT leaves only this function; the calling test carries on with its own
            // steps.
            ASSERT_TRUE(BASS_WMA_EncodeWrite(wma, buffer, n));
        }
    }
}

TEST(PipelineOutput, NeutralTempoWritesTheSourceSamplesUnchanged) {
    fixtures::TempDir dir;
    const auto source = dir / "source.wav";
    fixtures::makeTone(source, 440, 2.0, 44100, 2);
    const DWORD tempo =
        BASS_FX_TempoCreate(BASS_StreamCreateFile(0, source.c_str(), 0, 0, kDecode), kTempoFlags);
    ASSERT_NE(tempo, 0u);
    // -100 leaves a value as it is, so this call sets only the pitch to 0 and the next sets only
    // the tempo to 0.
    ASSERT_TRUE(BASS_FX_TempoSet(tempo, -100.0f, 0.0f, 0.0f));
    ASSERT_TRUE(BASS_FX_TempoSet(tempo, 0.0f, -100.0f, 0.0f));
    const auto out = dir / "out.wav";
    ASSERT_NE(BASS_Encode_Start(tempo, out.c_str(), BASS_ENCODE_PCM, nullptr, nullptr), 0u);
    // The pulled blocks are dropped here: the encoder attached above receives the samples as the
    // stream is read, so it must be started first.
    pump(tempo);
    ASSERT_TRUE(BASS_Encode_Stop(tempo));
    BASS_StreamFree(tempo);
    // Compared without tolerance, so one altered sample, an added delay or a lost tail fails the
    // test.
    EXPECT_EQ(fixtures::decode(out).samples, fixtures::decode(source).samples);
}

TEST(PipelineOutput, EveryOutputCarriesTempoAndTargetFormat) {
    fixtures::TempDir dir;
    const auto source = dir / "source.mp3";
    fixtures::makeTone(source, 440, 3.0, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"});
    struct Case {
        const char* format;
        int rate;
        int channels;
    };
    // 44100 Hz stereo goes straight to the tempo stream; any other target through the mixer.
    for (const Case& c : {Case{"Wav", 44100, 2}, Case{"Mp3", 22050, 1}, Case{"Ogg", 48000, 2},
                          Case{"Wma", 16000, 1}, Case{"Wma", 44100, 2}}) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.rate) + "/" +
                     std::to_string(c.channels));
        DWORD chain = 0;
        DWORD mixerSource = 0;
        if (c.rate == 44100 && c.channels == 2) {
            chain = BASS_StreamCreateFile(0, source.c_str(), 0, 0, kDecode);
        } else {
            // Kept in its own variable because the tempo stream wraps the mixer on this path, and
            // the mixer's input is freed separately at the end.
            mixerSource = BASS_StreamCreateFile(0, source.c_str(), 0, 0, kDecode);
            chain = BASS_Mixer_StreamCreate(c.rate, c.channels, kDecode);
            ASSERT_TRUE(BASS_Mixer_StreamAddChannel(chain, mixerSource, BASS_MIXER_DOWNMIX));
        }
        const DWORD tempo = BASS_FX_TempoCreate(chain, kTempoFlags);
        ASSERT_NE(tempo, 0u);
        ASSERT_TRUE(BASS_FX_TempoSet(tempo, 50.0f, -100.0f, 0.0f));  // 150 %: 3 s become 2 s

        const auto out = dir / (std::string("out.") + c.format);
        const std::string path = out.string();
        HWMENCODE wma = 0;
        if (std::string(c.format) == "Wma") {
            // The float flag matches the tempo stream's sample format, since pump hands its bytes
            // over unconverted.
            wma = BASS_WMA_EncodeOpenFile(c.rate, c.channels, BASS_SAMPLE_FLOAT, 128000,
                                          path.c_str());
            ASSERT_NE(wma, 0u);
        } else {
            // WAV takes the bare path together with BASS_ENCODE_PCM; the other two are command
            // lines whose lone "-" makes the encoder read standard input.
            const std::string command = std::string(c.format) == "Wav" ? path
                                        : std::string(c.format) == "Mp3"
                                            ? "lame -b 128 - \"" + path + "\""
                                            : "oggenc -q 3 - -o \"" + path + "\"";
            ASSERT_NE(BASS_Encode_Start(tempo, command.c_str(),
                                        std::string(c.format) == "Wav" ? BASS_ENCODE_PCM : 0,
                                        nullptr, nullptr),
                      0u);
        }
        pump(tempo, wma);
        if (wma) {
            ASSERT_TRUE(BASS_WMA_EncodeClose(wma));
        } else {
            ASSERT_TRUE(BASS_Encode_Stop(tempo));
        }
        BASS_StreamFree(tempo);
        BASS_StreamFree(mixerSource);

        const auto pcm = fixtures::decode(out);
        EXPECT_EQ(pcm.rate, c.rate);
        EXPECT_EQ(pcm.channels, c.channels);
        EXPECT_NEAR(pcm.seconds(), 2.0, 0.05);
        // The tone must stay at 440 Hz although it plays 1.5 times as fast; plain speeding up
        // would give 660 Hz, and 44100 Hz samples labelled 48000 about 479 Hz.
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440.0, 3.0);
    }
}

}  // namespace
