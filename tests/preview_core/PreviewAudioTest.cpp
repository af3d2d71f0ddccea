// The player's time arithmetic over the real audio library: lengths, totals and seeks at every
// tempo, and what happens without a stream.
#include <gtest/gtest.h>

#include <climits>

#include "preview/core/PreviewAudio.h"
#include "support/Fixtures.h"
#include "util/Errors.h"

namespace {

using namespace quillon::preview;

class PreviewAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fixtures::TempDir();
        // Three minutes of 8 kHz mono: long enough to be the point, small enough to be quick.
        fixtures::makeTone(*dir_ / "three-minutes.wav", 440, 180.0, 8000, 1);
        fixtures::makeTone(*dir_ / "short.wav", 440, 10.5, 44100, 2);
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString path(const char* name) {
        return QString::fromStdString((*dir_ / name).string());
    }

    void TearDown() override {
        BASS_StreamFree(stream_);
        stream_ = 0;
    }
    HSTREAM open(const char* name) {
        BASS_StreamFree(stream_);
        stream_ = createPreviewStream(path(name));
        return stream_;
    }

    static fixtures::TempDir* dir_;
    HSTREAM stream_ = 0;
};

fixtures::TempDir* PreviewAudio::dir_ = nullptr;

TEST_F(PreviewAudio, LengthAndTotalFollowTheTempo) {
    struct Case {
        const char* file;
        int lengthMs;
        int tempo;
        int seconds;
        const char* total;
    };
    const Case cases[] = {
        {"three-minutes.wav", 180000, 100, 180, "03:00"},
        {"three-minutes.wav", 180000, 150, 120, "02:00"},
        {"three-minutes.wav", 180000, 50, 360, "06:00"},
        {"three-minutes.wav", 180000, 200, 90, "01:30"},
        {"three-minutes.wav", 180000, 57, 315, "05:15"},
        // The length is truncated to whole seconds: 10.5 s plays 7 s at 150 %, 5.25 s at 200 %.
        // The total comes from the measured length, 10 s (10.5 to even).
        {"short.wav", 10000, 150, 7, "00:06"},
        {"short.wav", 10000, 200, 5, "00:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.tempo << " %");
        ASSERT_NE(open(c.file), 0u);
        const float factor = tempoFactorOf(c.tempo);
        EXPECT_EQ(scaledLengthSeconds(stream_, factor), c.seconds);
        EXPECT_EQ(scaledDurationText(c.lengthMs, factor), QString::fromLatin1(c.total));
    }
}

TEST_F(PreviewAudio, SeekGoesToTheFileTimeThatPlaysAtTheSliderSecond) {
    struct Case {
        int tempo;
        int slider;
        double fileSeconds;
    };
    const Case cases[] = {
        {100, 30, 30.0}, {150, 30, 45.0}, {50, 30, 15.0}, {200, 80, 160.0}, {150, 0, 0.0}};
    ASSERT_NE(open("three-minutes.wav"), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slider << " s at " << c.tempo << " %");
        const float factor = tempoFactorOf(c.tempo);
        seekToPlaybackSecond(stream_, c.slider, factor);
        const double at = BASS_ChannelBytes2Seconds(stream_, BASS_ChannelGetPosition(stream_));
        EXPECT_NEAR(at, c.fileSeconds, 1.0 / 8000);
        // And back: the slider position the stream's position stands for.
        EXPECT_EQ(playbackSecondNow(stream_, factor), c.slider);
    }
}

TEST_F(PreviewAudio, UnopenableFilesGiveNoStreamAndNoLength) {
    const auto garbage = fixtures::corpusDir() / "broken" / "tinytag-invalid_file.wav";
    for (const QString& name : {path("missing.wav"), QString::fromStdString(garbage.string()),
                                QString::fromStdString(dir_->path().string())}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(createPreviewStream(name), 0u);
    }
    // Without a stream the length is negative, which a slider ignores as a Max, and queries
    // and seeks change nothing.
    EXPECT_LT(scaledLengthSeconds(0, 1.0f), 0);
    EXPECT_LE(playbackSecondNow(0, 1.0f), 0);
    seekToPlaybackSecond(0, 30, 1.0f);
}

TEST_F(PreviewAudio, OutOfRangeResultsAreRangeErrors) {
    ASSERT_NE(open("short.wav"), 0u);
    // A factor no slider gives, but the arithmetic must refuse rather than wrap.
    EXPECT_THROW(scaledLengthSeconds(stream_, 1e9f), ERangeError);
    EXPECT_THROW(scaledDurationText(INT_MAX, 2.0f), ERangeError);
    EXPECT_THROW(clockText(INT_MAX, QString()), ERangeError);
    // A factor that was never set (0) makes every playback position infinite in file time.
    EXPECT_THROW(seekToPlaybackSecond(stream_, 30, 0.0f), ERangeError);
}

TEST(PreviewClock, ShowsElapsedThenTotal) {
    EXPECT_EQ(clockText(0, QStringLiteral("02:00")), QStringLiteral("00:00 / 02:00"));
    EXPECT_EQ(clockText(3725, QStringLiteral("02:00:00")), QStringLiteral("01:02:05 / 02:00:00"));
}

}  // namespace
