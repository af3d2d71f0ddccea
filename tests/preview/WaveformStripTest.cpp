// The waveform strip in the window: it comes with the first file in the preview, and the mouse
// on it seeks, moves A or B by their edges, draws a new span and zooms.
#include <QTest>
#include <QWheelEvent>

#include "PlayerFixture.h"
#include "preview/PlayerBar.h"
#include "preview/WaveformStrip.h"
#include "preview/core/PreviewPlayer.h"
#include "support/gui/PlayerControls.h"

namespace {

using playertest::PlayerTest;

class Waveform : public PlayerTest {
protected:
    // The window with a440.wav (3 s) loaded into the preview and its waveform complete.
    WaveformStrip& loaded() {
        TForm1& f = create();
        f.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
        EXPECT_TRUE(f.waveform->isHidden());
        height_ = f.height();
        f.playerBar->load(file("a440.wav"));
        waitOpened();
        WaveformStrip& strip = *f.waveform;
        EXPECT_TRUE(pumpUntil([&] { return strip.builder().peaks().complete; }, kPatience));
        settle();
        return strip;
    }
    static void settle() { pump(50); }
    static QPoint at(const WaveformStrip& strip, double seconds) {
        return {static_cast<int>(std::lround(strip.xOf(seconds))), strip.height() / 2};
    }
    static void drag(WaveformStrip& strip, double from, double to) {
        QTest::mousePress(&strip, Qt::LeftButton, Qt::NoModifier, at(strip, from));
        QTest::mouseMove(&strip, at(strip, (from + to) / 2));
        QTest::mouseMove(&strip, at(strip, to));
        QTest::mouseRelease(&strip, Qt::LeftButton, Qt::NoModifier, at(strip, to));
    }
    int height_ = 0;
};

TEST_F(Waveform, ComesWithTheFirstFileAndTheWindowGrowsByIt) {
    WaveformStrip& strip = loaded();
    EXPECT_TRUE(strip.isVisible());
    EXPECT_EQ(form_->height(), height_ + strip.sizeHint().height());
    EXPECT_EQ(strip.height(), strip.sizeHint().height());
    EXPECT_EQ(strip.accessibleName(), "Waveform");
    EXPECT_EQ(strip.focusPolicy(), Qt::StrongFocus);  // reachable by Tab
    EXPECT_NEAR(strip.viewSeconds(), 3.0, 0.01);
    EXPECT_EQ(strip.builder().peaks().slices(), 300u);
}

// Dragging an edge of the span moves A or B (and only that one); a drag elsewhere sets a new
// span; a click seeks.
TEST_F(Waveform, DraggingAnEdgeMovesAOrB) {
    WaveformStrip& strip = loaded();
    form_->Player->setLoopPoints(1.0, 2.0);
    const double pixel = strip.viewSeconds() / strip.width();

    drag(strip, 1.0, 0.5);
    ASSERT_TRUE(form_->Player->loopSpan());
    EXPECT_NEAR(form_->Player->loopSpan()->start, 0.5, 2 * pixel);
    EXPECT_NEAR(form_->Player->loopSpan()->end, 2.0, 1e-9);

    drag(strip, 2.0, 2.6);
    EXPECT_NEAR(form_->Player->loopSpan()->start, 0.5, 2 * pixel);
    EXPECT_NEAR(form_->Player->loopSpan()->end, 2.6, 2 * pixel);
    // The position slider shows the new span too.
    EXPECT_TRUE(testgui::controls(*form_).ThinTrackBar1->markedSpan());

    // Away from the edges: a new span, whichever way it is drawn.
    drag(strip, 1.8, 1.2);
    EXPECT_NEAR(form_->Player->loopSpan()->start, 1.2, 2 * pixel);
    EXPECT_NEAR(form_->Player->loopSpan()->end, 1.8, 2 * pixel);

    // A click goes there.
    QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, at(strip, 2.5));
    EXPECT_NEAR(form_->Player->fileSeconds(), 2.5, 2 * pixel);
    EXPECT_NEAR(form_->Player->loopSpan()->start, 1.2, 2 * pixel);  // the span stays
}

TEST_F(Waveform, TheWheelZoomsAroundThePointer) {
    WaveformStrip& strip = loaded();
    const QPoint pointer = at(strip, 1.5);
    const double under = strip.secondsAt(pointer.x());
    QWheelEvent wheel(pointer, strip.mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&strip, &wheel);
    EXPECT_NEAR(strip.viewSeconds(), 3.0 / 1.5625, 1e-6);
    EXPECT_NEAR(strip.secondsAt(pointer.x()), under, 1e-6);
    // Zoomed, a drag of an edge is finer.
    form_->Player->setLoopPoints(1.0, 2.0);
    drag(strip, 1.0, 1.25);
    EXPECT_NEAR(form_->Player->loopSpan()->start, 1.25, 2 * strip.viewSeconds() / strip.width());
    // 0 with the focus on it shows the whole file again.
    strip.setFocus();
    QTest::keyClick(&strip, Qt::Key_0);
    EXPECT_NEAR(strip.viewSeconds(), 3.0, 0.01);
}

}  // namespace
