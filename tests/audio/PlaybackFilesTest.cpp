// Playback of real files the way the preview plays them: a decoding file stream wrapped by a
// tempo stream that is not decoding, played by the output device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "PlaybackSupport.h"
#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/PartMix.h"

using namespace playback;

namespace {

class PlaybackFiles : public Playback {
protected:
    // The preview's chain: file stream 0x220100, tempo stream 0x10100 (frees its source).
    DWORD openPreview(const std::filesystem::path& file) {
        const DWORD source = BASS_StreamCreateFile(
            0, file.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
        EXPECT_NE(source, 0u) << BASS_ErrorGetCode();
        const DWORD tempo = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
        EXPECT_NE(tempo, 0u) << BASS_ErrorGetCode();
        source_ = source;
        return tempo;
    }

    DWORD source_ = 0;
};

// First output frame that is not silent.
size_t firstSound(const Output& out) {
    size_t i = 0;
    while (i < out.frames() && out.left(i) == 0.0f && out.right(i) == 0.0f) {
        ++i;
    }
    return i;
}

// Dominant frequency of the left channel in [from, from + frames).
double frequencyAt(const Output& out, size_t from, size_t frames) {
    return fixtures::dominantFrequency(out.channel(0, from, from + frames), kRate);
}

TEST_F(PlaybackFiles, FileAtNormalTempoIsHeardSampleForSampleThenEnds) {
    const auto wav = dir_ / "tone.wav";
    fixtures::makeTone(wav, 1000.0, 0.5);
    const fixtures::Pcm pcm = fixtures::decode(wav);
    initDisk();
    const DWORD stream = openPreview(wav);
    std::atomic<int> ends{0};
    auto count = [](HSYNC, DWORD, DWORD, void* user) { ++*static_cast<std::atomic<int>*>(user); };
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, count, &ends), 0u);
    ASSERT_TRUE(BASS_ChannelSetAttributes(stream, -1, 100, -101));
    ASSERT_TRUE(BASS_ChannelPlay(stream, 0));
    ASSERT_TRUE(waitUntil([&] { return ends > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    const Output out = finish();
    EXPECT_EQ(ends, 1);

    // Align on the first non-zero sample, then every frame of the file must be there as it is.
    size_t sourceFirst = 0;
    while (sourceFirst < pcm.frames() && pcm.samples[2 * sourceFirst] == 0) {
        ++sourceFirst;
    }
    const size_t heardFirst = firstSound(out);
    ASSERT_GE(heardFirst, sourceFirst);
    const size_t start = heardFirst - sourceFirst;
    ASSERT_LE(start + pcm.frames(), out.frames());
    size_t wrong = 0;
    for (size_t i = 0; i < pcm.frames(); ++i) {
        wrong += out.left(start + i) * 32768.0f != pcm.samples[2 * i] ||
                 out.right(start + i) * 32768.0f != pcm.samples[2 * i + 1];
    }
    EXPECT_EQ(wrong, 0u);
    BASS_StreamFree(stream);
}

TEST_F(PlaybackFiles, KeyChangeWhilePlayingIsHeardWithin100Ms) {
    const auto wav = dir_ / "a440.wav";
    fixtures::makeTone(wav, 440.0, 2.0);
    initDisk();
    const DWORD stream = openPreview(wav);
    ASSERT_TRUE(BASS_ChannelPlay(stream, 0));
    sleepMs(500);
    const size_t mark = framesWritten(disk_);
    ASSERT_TRUE(BASS_FX_TempoSet(stream, -100.0f, 12.0f, 0.0f));
    sleepMs(600);
    const Output out = finish();

    const size_t window = kRate / 50;  // 20 ms
    ASSERT_GT(out.frames(), mark + 20 * window);
    EXPECT_NEAR(frequencyAt(out, mark - 5 * window, 4 * window), 440.0, 2.0);
    size_t heard = out.frames();
    for (size_t at = mark; at + window <= out.frames(); at += window / 4) {
        if (std::abs(frequencyAt(out, at, window) - 880.0) < 4.0) {
            heard = at;
            break;
        }
    }
    ASSERT_LT(heard, out.frames()) << "the octave up never came";
    std::printf("key change heard %.1f ms after the call\n", (heard - mark) * 1000.0 / kRate);
    EXPECT_LT(heard - mark, kFramesIn100Ms);
    EXPECT_NEAR(frequencyAt(out, heard + 2 * window, 8 * window), 880.0, 2.0);
    BASS_StreamFree(stream);
}

TEST_F(PlaybackFiles, TempoChangeWhilePlayingTakesEffectWithin100Ms) {
    const auto wav = dir_ / "tone.wav";
    fixtures::makeTone(wav, 440.0, 4.0);
    initDisk();
    const DWORD stream = openPreview(wav);
    // File seconds played per second of device output, measured from `fromMs` to `toMs` after
    // now; the disk driver's output is the clock, so a busy machine does not skew it.
    auto speed = [&](int fromMs, int toMs) {
        const auto since = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(since + std::chrono::milliseconds(fromMs));
        const double p1 = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream));
        const size_t f1 = framesWritten(disk_);
        std::this_thread::sleep_until(since + std::chrono::milliseconds(toMs));
        const double p2 = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream));
        const size_t f2 = framesWritten(disk_);
        return (p2 - p1) / (static_cast<double>(f2 - f1) / kRate);
    };
    ASSERT_TRUE(BASS_ChannelPlay(stream, 0));
    EXPECT_NEAR(speed(100, 700), 1.0, 0.08);
    ASSERT_TRUE(BASS_FX_TempoSet(stream, 100.0f, -100.0f, 0.0f));  // 200 %
    EXPECT_NEAR(speed(100, 800), 2.0, 0.15);
    BASS_StreamFree(stream);
}

// A part change on a playing stream with the high-quality engine returns before its engine is
// made and primed: that is done on the library's thread, which cannot even plan it while the
// stream's lock is held here (on this thread the change would go through). Once applied, the
// centre's voice goes within the device's latency and a crossfade, the guitar stays.
TEST_F(PlaybackFiles, AHighQualityPartChangeReturnsBeforeItsEngineIsPrimed) {
    const auto wav = dir_ / "mix.wav";
    ASSERT_TRUE(
        partmix::writeWav16(wav, partmix::stereoMix(partmix::parts(), kRate, 3.0), 2, kRate));
    initDisk();
    const DWORD stream = openPreview(wav);
    // Not started yet: applied before the setters return.
    ASSERT_TRUE(BASS_FX_TempoSetQuality(stream, BASS_FX_STRETCH_HIGH));
    ASSERT_TRUE(BASS_FX_TempoSet(stream, -20.0f, -100.0f, 0.0f));
    EXPECT_EQ(BASS_FX_TempoChangePending(stream), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, 0));
    const auto fileSeconds = [&] {
        return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream));
    };
    ASSERT_TRUE(waitUntil([&] { return fileSeconds() >= 1.0; }, std::chrono::seconds(10)));

    const size_t asked = framesWritten(disk_);
    ASSERT_TRUE(BASS_ChannelLock(stream, 1));
    ASSERT_TRUE(BASS_FX_TempoSetPart(stream, BASS_FX_PART_CENTRE_OUT, 0, 0, 0));
    const DWORD pending = BASS_FX_TempoChangePending(stream);
    ASSERT_TRUE(BASS_ChannelLock(stream, 0));
    EXPECT_EQ(pending, 1u);
    ASSERT_TRUE(waitUntil([&] { return BASS_FX_TempoChangePending(stream) == 0; },
                          std::chrono::seconds(10)));
    const size_t applied = framesWritten(disk_);
    ASSERT_TRUE(waitUntil([&] { return framesWritten(disk_) >= applied + kRate; },
                          std::chrono::seconds(10)));
    const Output out = finish();

    const size_t window = kRate / 5;  // partials are read exactly over fifths of a second
    ASSERT_GT(asked, firstSound(out) + window);
    ASSERT_GT(out.frames(), applied + 4 * window);
    const auto parts = partmix::parts();
    const auto level = [&](size_t part, size_t from) {
        return partmix::levelDb(out.samples, 2, kRate, parts[part].hertz, from, window);
    };
    // What was heard before the change was asked for (the disk file's size lags behind what was
    // heard, if anything).
    const size_t before = asked - window;
    size_t gone = out.frames();
    for (size_t at = before; at + window <= out.frames(); at += window / 20) {
        if (level(0, at) < level(0, before) - 20.0) {
            gone = at;
            break;
        }
    }
    ASSERT_LT(gone, out.frames()) << "the voice never went";
    std::printf("voice gone %.1f ms after the change was asked for, %.1f ms after it was applied\n",
                (static_cast<double>(gone) - static_cast<double>(asked)) * 1000.0 / kRate,
                (static_cast<double>(gone) - static_cast<double>(applied)) * 1000.0 / kRate);
    EXPECT_GT(gone, before);
    EXPECT_LT(gone, applied + kFramesIn100Ms);
    EXPECT_NEAR(level(1, gone + window), level(1, before), 1.5);
    BASS_StreamFree(stream);
}

// Freeing the playing tempo stream also frees its decoder (BASS_FX_FREESOURCE) while the
// device thread is reading through both; run under ThreadSanitizer too.
TEST_F(PlaybackFiles, FreeingAPlayingPreviewRepeatedlyIsClean) {
    const auto wav = dir_ / "tone.wav";
    fixtures::makeTone(wav, 440.0, 1.0);
    initDummy();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const DWORD stream = openPreview(wav);
        ASSERT_TRUE(BASS_FX_TempoSet(stream, i % 3 == 0 ? 0.0f : 25.0f, i % 2 ? 3.0f : 0.0f, 0));
        ASSERT_TRUE(BASS_ChannelPlay(stream, 0));
        sleepMs(i % 13);
        ASSERT_TRUE(BASS_StreamFree(stream));
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(BASS_ChannelGetLength(source_), static_cast<QWORD>(-1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
}

}  // namespace
