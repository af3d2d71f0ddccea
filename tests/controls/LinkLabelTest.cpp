/*
 * Drives a TLinkLabel with synthetic palette, key, focus and mouse input, then checks its colours,
 * its rendered image or the signals it emits. Input goes through QApplication::sendEvent, which
 * delivers before returning, so counters filled by connected lambdas can be read on the next line.
 * The palette belongs to the whole application, so the test that changes it must put it back for
 * the others. Focus also depends on outside state, since a widget has it only while its window is
 * active.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <vector>

#include "controls/LinkLabel.h"

namespace {

// Takes the position in the widget's own coordinates and derives the global one. Qt's held-buttons
// value describes the state after the event, so a press includes its button and a release has
// none.
void mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// The link colour is the theme's, so it stays readable on a dark one; a theme change follows.
TEST(LinkLabel, LooksLikeALinkInTheColoursOfTheTheme) {
    const QPalette original = QApplication::palette();
    QWidget window;
    TLinkLabel label(QStringLiteral("Help"), &window);
    EXPECT_EQ(label.fontColor(), original.color(QPalette::Link));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x7f, 0xb8, 0xff));
    QApplication::setPalette(dark);
    // Lets pending events run, so that the label built before the change is up to date when it is
    // read below.
    QApplication::processEvents();
    // Built under the dark palette, this covers the colour picked at construction, while the older
    // label covers the update of an existing one.
    TLinkLabel fresh(QStringLiteral("About"));
    EXPECT_EQ(fresh.fontColor(), QColor(0x7f, 0xb8, 0xff));
    EXPECT_EQ(label.fontColor(), QColor(0x7f, 0xb8, 0xff));
    // Hovered red and back: the theme's colour again.
    label.setFontColor(TLinkLabel::kRed);
    EXPECT_EQ(label.fontColor(), TLinkLabel::kRed);
    label.setFontColor(label.restColor());
    EXPECT_EQ(label.fontColor(), QColor(0x7f, 0xb8, 0xff));
    QApplication::setPalette(original);
    QApplication::processEvents();
    EXPECT_EQ(label.fontColor(), original.color(QPalette::Link));
}

// By keyboard: Tab reaches it, Enter and Space act as a click, other keys do not.
TEST(LinkLabel, TakesTheFocusByTabAndActsOnEnterAndSpace) {
    TLinkLabel label(QStringLiteral("Vol"));
    EXPECT_TRUE(label.focusPolicy() & Qt::TabFocus);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
    };
    for (const Case& c :
         {Case{Qt::Key_Return, Qt::NoModifier, 1}, Case{Qt::Key_Enter, Qt::NoModifier, 1},
          Case{Qt::Key_Space, Qt::NoModifier, 1}, Case{Qt::Key_A, Qt::NoModifier, 0},
          Case{Qt::Key_Space, Qt::ControlModifier, 0}}) {
        SCOPED_TRACE(c.key);
        int clicks = 0;
        // The lambda refers to this round's counter but the label outlives the round, so the
        // connection must be cut at the end, or the next key would write to a dead variable.
        const auto connection = QObject::connect(&label, &TLinkLabel::clicked, [&] { ++clicks; });
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(&label, &press);
        EXPECT_EQ(clicks, c.clicks);
        QObject::disconnect(connection);
    }
}

// The focus mark: focused, the label paints more than the text alone.
TEST(LinkLabel, ShowsAFocusMark) {
    QWidget window;
    TLinkLabel label(QStringLiteral("Reset all"), &window);
    label.adjustSize();
    window.show();
    window.activateWindow();
    // Activation may come late from the window system. The wait is bounded at 100 passes of up to
    // 10 ms, about a second at most.
    for (int i = 0; i < 100 && !window.isActiveWindow(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    label.clearFocus();
    // Fatal, because two grabs in the same focus state would say nothing about the mark.
    ASSERT_FALSE(label.hasFocus());
    const QImage plain = label.grab().toImage();
    label.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(label.hasFocus());
    EXPECT_NE(label.grab().toImage(), plain);
}

// A click is a left press and release over the label; anything else is not.
TEST(LinkLabel, ReportsClicksOnly) {
    struct Case {
        const char* name;
        Qt::MouseButton button;
        QPoint releaseAt;
        int clicks;
    };
    const std::vector<Case> cases = {
        {"left click", Qt::LeftButton, {5, 5}, 1},
        {"right click", Qt::RightButton, {5, 5}, 0},
        {"released outside", Qt::LeftButton, {500, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLinkLabel label(QStringLiteral("About"));
        // Fixes the area the cases rely on: (5, 5) lies inside 40 by 13, while x = 500 is far past
        // the right edge.
        label.resize(40, 13);
        int clicks = 0;
        QObject::connect(&label, &TLinkLabel::clicked, [&] { ++clicks; });
        mouse(label, QEvent::MouseButtonPress, c.button, {5, 5});
        mouse(label, QEvent::MouseButtonRelease, c.button, c.releaseAt);
        EXPECT_EQ(clicks, c.clicks);
    }
}

TEST(LinkLabel, ReportsTheMouseEnteringAndLeaving) {
    TLinkLabel label(QStringLiteral("Key"));
    // One shared list records the order as well as the number of signals, so a swapped or repeated
    // one fails.
    std::vector<char> seen;
    QObject::connect(&label, &TLinkLabel::mouseEntered, [&] { seen.push_back('E'); });
    QObject::connect(&label, &TLinkLabel::mouseLeft, [&] { seen.push_back('L'); });
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&label, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    EXPECT_EQ(seen, (std::vector<char>{'E', 'L'}));
}

}  // namespace
