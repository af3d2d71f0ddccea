// What the preview sends to the output device, read back from SDL's disk driver: volume, key
// and tempo changes while a file plays are heard at once, without a restart or a click.
#include <QComboBox>
#include <algorithm>
#include <cmath>

#include "PlayerFixture.h"
#include "support/gui/PlayerControls.h"

namespace {

using playertest::DeviceOutput;
using playertest::PlayerTest;

constexpr int kRate = 44100;
// How soon a change made while playing must be heard.
constexpr size_t kHeardWithin = kRate * 150 / 1000;

// The largest step between neighbouring samples: a 440 Hz tone at the fixtures' level moves at
// most 0.008 a sample (0.016 an octave up); a click jumps much further.
float largestStep(const std::vector<float>& samples) {
    float largest = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    }
    return largest;
}

TEST_F(PlayerTest, VolumeSliderEndsAreFullAndSilentAndVolResetsToHalf) {
    TForm1& f = createOnDisk();
    list({file("a440.wav")});
    select(0);
    const double fileLevel = fixtures::rms(fixtures::decode(file("a440.wav").toStdString()).mono());

    testgui::controls(f).ThinTrackBar4->setPosition(0);  // top: volume 100
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    playAudibleFor(0.7);
    const size_t toSilent = framesWritten();
    testgui::controls(f).ThinTrackBar4->setPosition(100);  // bottom: volume 0
    playFor(toSilent, 0.6);
    const size_t toHalf = framesWritten();
    emit testgui::controls(f).Label27->clicked();
    EXPECT_EQ(testgui::controls(f).ThinTrackBar4->position(), 50);
    playFor(toHalf, 0.6);
    testgui::controls(f).BitBtn11->click();
    const DeviceOutput out = finishDisk();

    const auto [start, end] = out.audible();
    ASSERT_LT(start, toSilent);
    const double full = fixtures::rms(out.mono(toSilent - kRate / 4, toSilent));
    const double silent = fixtures::rms(out.mono(toSilent + kHeardWithin, toHalf));
    const double half = fixtures::rms(out.mono(toHalf + kHeardWithin, toHalf + kRate / 3));
    EXPECT_NEAR(full / fileLevel, 1.0, 0.02);
    EXPECT_LT(silent, 1e-6);
    EXPECT_NEAR(half / fileLevel, 0.5, 0.02);
    EXPECT_LT(largestStep(out.mono(start + 64, end - 64)), 0.02f);
}

TEST_F(PlayerTest, OctaveUpWhilePlayingDoublesTheFrequencyAtTheSameSpeed) {
    TForm1& f = createOnDisk();
    list({file("a440.wav")});
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    playAudibleFor(0.8);
    const size_t change = framesWritten();
    testgui::controls(f).ComboBox4->setCurrentIndex(24);
    emit testgui::controls(f).ComboBox4->activated(24);  // "+12 (Octave up)"
    ASSERT_TRUE(pumpUntil([&] { return caption() == "Play"; }, kPatience));
    const DeviceOutput out = finishDisk();

    const auto [start, end] = out.audible();
    ASSERT_LT(start + kRate / 4, change);
    // The whole file in its own time: not restarted, not sped up.
    EXPECT_NEAR(static_cast<double>(end - start) / kRate, 3.0, 0.1);
    EXPECT_NEAR(fixtures::dominantFrequency(out.mono(start + kRate / 20, change), kRate), 440.0,
                2.0);
    EXPECT_NEAR(
        fixtures::dominantFrequency(out.mono(change + kHeardWithin, end - kRate / 20), kRate),
        880.0, 4.0);
    EXPECT_LT(largestStep(out.mono(start + 64, end - 64)), 0.03f);
}

TEST_F(PlayerTest, TempoWhilePlayingPlaysTheRestFasterAtTheSamePitch) {
    TForm1& f = createOnDisk();
    list({file("a440.wav")});
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    playAudibleFor(0.8);
    const size_t change = framesWritten();
    testgui::controls(f).ThinTrackBar2->setPosition(200);
    ASSERT_TRUE(pumpUntil([&] { return caption() == "Play"; }, kPatience));
    const DeviceOutput out = finishDisk();

    const auto [start, end] = out.audible();
    ASSERT_LT(start + kRate / 4, change);
    // What played before the change at normal speed, the rest of the 3 s in half the time.
    const double before = static_cast<double>(change - start) / kRate;
    EXPECT_NEAR(static_cast<double>(end - start) / kRate, before + (3.0 - before) / 2, 0.15);
    EXPECT_NEAR(
        fixtures::dominantFrequency(out.mono(change + kHeardWithin, end - kRate / 20), kRate),
        440.0, 3.0);
    EXPECT_LT(largestStep(out.mono(start + 64, end - 64)), 0.03f);
}

}  // namespace
