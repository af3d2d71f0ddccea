#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <vector>

#include "controls/LinkLabel.h"

namespace {

void mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

TEST(LinkLabel, LooksLikeALink) {
    TLinkLabel label(QStringLiteral("Help"));
    EXPECT_EQ(label.fontColor(), QColor(0, 0, 0x80));
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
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
