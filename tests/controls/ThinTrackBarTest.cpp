/*
 * Checks a slider-based track bar in two ways: how its range and position react to changes, and
 * which way up its vertical form draws the thumb. The first test walks a table, giving every row a
 * fresh bar, putting it in a starting state, applying one change and comparing the final range,
 * position and recorded events. The second test needs no events: it asks the widget style for the
 * thumb's rectangle at both ends of the range and compares the heights.
 */
#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleOptionSlider>
#include <functional>
#include <string>
#include <vector>

#include "controls/ThinTrackBar.h"

namespace {

// Rows are filled by field order, so the neighbouring ints are easy to swap unnoticed. The row 0,
// 100, 80 with setMax(30) expects 0, 30, 30 and the single event 30.
struct Case {
    std::string name;
    int min, max, position;  // starting state
    std::function<void(TThinTrackBar&)> change;
    int wantMin, wantMax, wantPosition;
    std::vector<int> wantEvents;  // positions reported by the change event, in order
};

// The rules the handlers rely on: clamping, impossible ranges ignored, and a change event only
// when the position really moves.
TEST(ThinTrackBar, FollowsTheClassicTrackBarRules) {
    // Both spellings, setMax and setMaximum, setMin and setMinimum, appear among the rows, so the
    // rules are checked through either name.
    const std::vector<Case> cases = {
        {"position inside the range",
         0,
         100,
         0,
         [](auto& b) { b.setPosition(40); },
         0,
         100,
         40,
         {40}},
        {"same position again: no event",
         0,
         100,
         40,
         [](auto& b) { b.setPosition(40); },
         0,
         100,
         40,
         {}},
        {"above Max clamps to Max",
         50,
         200,
         100,
         [](auto& b) { b.setPosition(500); },
         50,
         200,
         200,
         {200}},
        {"below Min clamps to Min",
         50,
         200,
         100,
         [](auto& b) { b.setPosition(-3); },
         50,
         200,
         50,
         {50}},
        {"clamped onto the current position: no event",
         0,
         100,
         100,
         [](auto& b) { b.setPosition(101); },
         0,
         100,
         100,
         {}},
        {"Max below the position clamps it",
         0,
         100,
         80,
         [](auto& b) { b.setMax(30); },
         0,
         30,
         30,
         {30}},
        {"Max above the position leaves it",
         0,
         100,
         20,
         [](auto& b) { b.setMax(30); },
         0,
         30,
         20,
         {}},
        {"Min above the position clamps it",
         -1,
         10,
         3,
         [](auto& b) { b.setMin(5); },
         5,
         10,
         5,
         {5}},
        {"Max below Min is ignored", 50, 200, 100, [](auto& b) { b.setMax(20); }, 50, 200, 100, {}},
        {"Min above Max is ignored", 0, 100, 0, [](auto& b) { b.setMinimum(101); }, 0, 100, 0, {}},
        {"Max equal to Min is allowed", 0, 100, 70, [](auto& b) { b.setMaximum(0); }, 0, 0, 0, {0}},
        {"an inverted range is ignored",
         0,
         100,
         10,
         [](auto& b) { b.setRange(9, 3); },
         0,
         100,
         10,
         {}},
        {"a new range clamps the position",
         0,
         100,
         10,
         [](auto& b) { b.setRange(20, 30); },
         20,
         30,
         20,
         {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TThinTrackBar bar(Qt::Horizontal);
        // The range goes first because a position is clamped to the range in force when it is set.
        bar.setRange(c.min, c.max);
        bar.setPosition(c.position);
        // A start that was not reached would make the row meaningless; this assertion then ends
        // the whole test, later rows included.
        ASSERT_EQ(bar.position(), c.position);
        std::vector<int> events;
        // Connected only after the setup, so the moves that build the starting state are not
        // recorded.
        QObject::connect(&bar, &QSlider::valueChanged, [&](int v) { events.push_back(v); });
        c.change(bar);
        EXPECT_EQ(bar.min(), c.wantMin);
        EXPECT_EQ(bar.max(), c.wantMax);
        EXPECT_EQ(bar.position(), c.wantPosition);
        // Compares the full list, so a repeated event such as {30, 30} fails too, and an empty
        // list demands silence.
        EXPECT_EQ(events, c.wantEvents);
    }
}

// Exposes where the style draws the thumb.
class ProbedBar : public TThinTrackBar {
public:
    using TThinTrackBar::TThinTrackBar;
    // The option is filled anew on each call, so the result follows the current position; y grows
    // downwards from the widget's top edge.
    int thumbCentreY() {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
            .center()
            .y();
    }
};

// The volume is 100 - position, so the top end is loudest only if the minimum is at the top.
TEST(ThinTrackBar, VerticalBarHasItsMinimumAtTheTop) {
    ProbedBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    // A height of 200 puts the middle at y = 100, the limit both thumb checks below use.
    bar.resize(25, 200);
    bar.setPosition(0);
    const int atMin = bar.thumbCentreY();
    bar.setPosition(100);
    const int atMax = bar.thumbCentreY();
    // A smaller y is higher up. A plain vertical QSlider has its minimum at the bottom and would
    // fail here.
    EXPECT_LT(atMin, 100);
    EXPECT_GT(atMax, 100);
    EXPECT_EQ(bar.tickPosition(), QSlider::NoTicks);
}

}  // namespace
