// The practice loop in the window, heard on SDL's disk driver: A and B set while playing make
// the preview repeat that span, through tempo and key changes, until the loop is cleared; the
// loop that speeds up reaches its limit and stays there.
#include <QComboBox>
#include <cmath>

#include "PlayerFixture.h"
#include "preview/PlayerBar.h"
#include "support/gui/PlayerControls.h"
#include "util/PracticeLoop.h"

namespace {

using playertest::DeviceOutput;
using playertest::PlayerTest;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr double kChirpStart = 200.0;  // Hz at source second 0
constexpr double kChirpRise = 200.0;   // Hz a source second

class PracticeLoop : public PlayerTest {
protected:
    // A chirp: its frequency says which second of the file is playing.
    static QString chirp() {
        const QString tone = file("a440.wav");  // makes the folder
        const fs::path path = fs::path(tone.toStdString()).parent_path() / "chirp.wav";
        if (!fs::exists(path)) {
            char expression[160];
            std::snprintf(expression, sizeof expression,
                          "aevalsrc=0.25*sin(2*PI*(%g*t+%g*t*t)):s=%d:d=4", kChirpStart,
                          kChirpRise / 2, kRate);
            EXPECT_EQ(fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     expression, "-ac", "2", path.string()}),
                      0);
        }
        return playertest::qpath(path);
    }
};

// Source seconds of the chirp in 20 ms windows of [from, to), with the key's frequency factor.
std::vector<double> sourceSeconds(const DeviceOutput& out, size_t from, size_t to,
                                  double keyFactor) {
    const std::vector<float> x = out.mono(from, to);
    std::vector<double> seconds;
    const size_t window = kRate / 50;
    for (size_t w = 0; w + window < x.size(); w += window) {
        std::vector<double> t;
        for (size_t i = w + 1; i < w + window; ++i) {
            if (x[i - 1] < 0 && x[i] >= 0) {
                t.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
            }
        }
        if (t.size() >= 3) {
            seconds.push_back(
                ((t.size() - 1) * kRate / (t.back() - t.front()) / keyFactor - kChirpStart) /
                kChirpRise);
        }
    }
    return seconds;
}

// How often the source time jumps back, and whether it stays within [a, b] meanwhile.
struct Passes {
    int wraps = 0;
    double lowest = 1e9;
    double highest = -1e9;
};
Passes passes(const std::vector<double>& seconds) {
    Passes p;
    for (size_t i = 0; i < seconds.size(); ++i) {
        p.lowest = std::min(p.lowest, seconds[i]);
        p.highest = std::max(p.highest, seconds[i]);
        if (i > 0 && seconds[i] < seconds[i - 1] - 0.2) {
            ++p.wraps;
        }
    }
    return p;
}

float largestStep(const std::vector<float>& x) {
    float largest = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    }
    return largest;
}

TEST_F(PracticeLoop, RepeatsTheSpanThroughTempoAndKeyChangesUntilCleared) {
    TForm1& f = createOnDisk();
    list({chirp()});
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    // Marks and spans follow the stream's own clock, which a loaded machine slows down.
    ASSERT_TRUE(pumpUntil([&] { return fileSecond() >= 0.5; }, kPatience));
    testgui::controls(f).LoopA->click();
    const double a = *f.Player->loopStart();
    ASSERT_TRUE(pumpUntil([&] { return fileSecond() >= a + 0.6; }, kPatience));
    testgui::controls(f).LoopB->click();
    const double b = *f.Player->loopEnd();
    const size_t looping = framesWritten();
    // B is where the stream stood at the click: a little later on a slow machine, never before.
    ASSERT_GE(a, 0.5);
    ASSERT_GE(b - a, 0.6);
    ASSERT_LT(b, 3.0);  // room for the rest of the chirp after the loop
    // Stream frames for `passes` rounds of the span at `tempo` percent, and a little more.
    const auto rounds = [&](double passes, double tempo) {
        return static_cast<size_t>((0.2 + passes * (b - a) * 100.0 / tempo) * kRate);
    };
    ASSERT_TRUE(testgui::controls(f).LoopClear->isEnabled());
    // The slider shows the span, in its playback seconds.
    ASSERT_TRUE(testgui::controls(f).ThinTrackBar1->markedSpan());
    EXPECT_NEAR(testgui::controls(f).ThinTrackBar1->markedSpan()->first, a, 1e-6);
    EXPECT_NEAR(testgui::controls(f).ThinTrackBar1->markedSpan()->second, b, 1e-6);
    ASSERT_TRUE(
        pumpUntil([&] { return framesWritten() >= looping + rounds(2.5, 100); }, kPatience));

    // Faster and a fourth up: the loop stays in file time; the span on the slider shrinks.
    const size_t changed = framesWritten();
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    testgui::controls(f).ComboBox4->setCurrentIndex(17);
    emit testgui::controls(f).ComboBox4->activated(17);
    EXPECT_NEAR(testgui::controls(f).ThinTrackBar1->markedSpan()->second, b / 1.5, 1e-3);
    ASSERT_TRUE(
        pumpUntil([&] { return framesWritten() >= changed + rounds(2.5, 150); }, kPatience));

    const size_t cleared = framesWritten();
    testgui::controls(f).LoopClear->click();
    EXPECT_FALSE(testgui::controls(f).ThinTrackBar1->markedSpan());
    EXPECT_FALSE(testgui::controls(f).LoopClear->isEnabled());
    // It plays on to the end of the file, which stops the player.
    ASSERT_TRUE(pumpUntil([&] { return caption() == "Play"; }, kPatience));
    const DeviceOutput out = finishDisk();
    const auto [start, end] = out.audible();
    ASSERT_LT(start, looping);

    // Looping at normal tempo: back to A after every pass, never past B.
    const Passes normal = passes(sourceSeconds(out, looping + kRate / 10, changed, 1.0));
    EXPECT_GE(normal.wraps, 2);
    EXPECT_GT(normal.lowest, a - 0.1);
    EXPECT_LT(normal.highest, b + 0.1);
    // Faster and higher: still the same span, more passes in the same time.
    const Passes faster =
        passes(sourceSeconds(out, changed + kRate / 5, cleared, std::pow(2.0, 5.0 / 12.0)));
    EXPECT_GE(faster.wraps, 2);
    EXPECT_GT(faster.lowest, a - 0.1);
    EXPECT_LT(faster.highest, b + 0.1);
    // Cleared: on to the end, past B, in one go.
    const Passes after = passes(
        sourceSeconds(out, cleared + kRate / 5, end - kRate / 20, std::pow(2.0, 5.0 / 12.0)));
    EXPECT_EQ(after.wraps, 0);
    EXPECT_GT(after.highest, 3.8);
    // No click anywhere: a 0.25 chirp below 1.6 kHz moves less than 0.06 a sample.
    EXPECT_LT(largestStep(out.mono(start + 64, end - 64)), 0.06f);
}

TEST_F(PracticeLoop, SpeedingUpStopsAtItsLimit) {
    using namespace quillon::practice;
    const int step = option(OptionId::SpeedUpStep).defaultValue;
    const int limit = option(OptionId::SpeedUpLimit).defaultValue;
    TForm1& f = createOnDisk();
    EXPECT_FALSE(testgui::controls(f).LoopSpeedUp->isChecked());  // off unless asked for
    list({file("minute.wav")});
    select(0);
    testgui::controls(f).ThinTrackBar2->setPosition(limit - 2 * step);
    testgui::controls(f).LoopSpeedUp->setChecked(true);
    f.playerBar->load(file("minute.wav"));
    waitOpened();
    f.Player->setLoopPoints(1.0, 1.3);
    // Every tempo the slider takes, with the caption it shows then: a slow machine may handle
    // two passes between two looks at the slider.
    std::vector<std::pair<int, QString>> steps;
    QObject::connect(testgui::controls(f).ThinTrackBar2, &QSlider::valueChanged, [&](int value) {
        steps.emplace_back(value, testgui::controls(f).Label1->text());
    });
    testgui::controls(f).BitBtn10->click();  // starts at A
    waitOpened();
    ASSERT_TRUE(pumpUntil([&] { return testgui::controls(f).ThinTrackBar2->position() == limit; },
                          kPatience));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], std::pair(limit - step, QStringLiteral("Tempo %1%").arg(limit - step)));
    EXPECT_EQ(steps[1], std::pair(limit, QStringLiteral("Tempo %1%").arg(limit)));
    // More passes, no more speed.
    const DWORD passesAtLimit = BASS_FX_TempoGetLoopPasses(stream());
    ASSERT_TRUE(pumpUntil([&] { return BASS_FX_TempoGetLoopPasses(stream()) >= passesAtLimit + 3; },
                          kPatience));
    pump(50);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), limit);
    EXPECT_EQ(testgui::controls(f).Label1->text(), QStringLiteral("Tempo %1%").arg(limit));
    EXPECT_EQ(f.Player->tempo(), limit);

    // Switched off, passes leave the tempo alone.
    testgui::controls(f).LoopSpeedUp->setChecked(false);
    testgui::controls(f).ThinTrackBar2->setPosition(80);
    const DWORD now = BASS_FX_TempoGetLoopPasses(stream());
    ASSERT_TRUE(
        pumpUntil([&] { return BASS_FX_TempoGetLoopPasses(stream()) >= now + 2; }, kPatience));
    pump(50);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 80);
    testgui::controls(f).BitBtn11->click();
}

TEST(PracticeLoopRules, SpansAndNextTempos) {
    using namespace quillon::practice;
    struct SpanCase {
        std::optional<double> a;
        std::optional<double> b;
        std::optional<std::pair<double, double>> span;
    };
    for (const SpanCase& c : {SpanCase{1.0, 2.0, std::pair{1.0, 2.0}},
                              SpanCase{2.0, 1.0, std::pair{1.0, 2.0}},  // B before A
                              SpanCase{std::nullopt, 2.0, std::pair{0.0, 2.0}},
                              SpanCase{1.0, std::nullopt, std::nullopt},
                              SpanCase{1.0, 1.05, std::nullopt}}) {  // too short
        const auto span = spanOf(c.a, c.b);
        ASSERT_EQ(span.has_value(), c.span.has_value());
        if (span) {
            EXPECT_EQ(span->start, c.span->first);
            EXPECT_EQ(span->end, c.span->second);
        }
    }
    EXPECT_EQ(nextPassTempo(80, 5, 100), 85);
    EXPECT_EQ(nextPassTempo(98, 5, 100), 100);
    EXPECT_EQ(nextPassTempo(100, 5, 100), 100);
    EXPECT_EQ(nextPassTempo(150, 5, 100), 150);  // above the limit: left alone
}

}  // namespace
