// The About dialog: its make-up, and the modal show from the main window's "About" link.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "HelpTestSupport.h"
#include "app/MainForm.h"
#include "help/AboutForm.h"

namespace {

// Builds the dialog on its own to check its layout, then drives it through the main window's
// handler. Each test calls helptest::app() before it makes a widget, and declares form4 after
// form1, so form4 is destroyed first. The modal tests go through aboutWhile, which queues the
// checks before the blocking show, and click, which delivers mouse events straight to a widget; a
// recording UrlOpener stands in for the browser.
TEST(About, IsABlackBorderlessSquareWithTheProductTexts) {
    helptest::app();
    TForm1 form1;
    TForm4 form4(&form1);
    // Construction alone must set the global Form4; nothing else has been called yet.
    EXPECT_EQ(Form4, &form4);
    EXPECT_EQ(form4.size(), QSize(333, 333));
    EXPECT_TRUE(form4.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form4.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(form4.Panel1->geometry(), QRect(0, 0, 333, 333));

    const struct {
        QLabel* label;
        QPoint place;
        const char* text;
    } labels[] = {
        {form4.Label1, {171, 14}, "Quillon Audio Converter"},
        {form4.Label3, {171, 29}, "(Version 1.5        June,2008)"},
        {form4.Label2, {171, 44}, kProductWebAddress},
        {form4.Label4, {215, 269}, "Mp3 encoding by LAME"},
        {form4.Label5, {215, 285}, "Ogg encoding by Vorbis"},
    };
    for (const auto& l : labels) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(l.label->text(), QString::fromLatin1(l.text));
        EXPECT_EQ(l.label->pos(), l.place);
        EXPECT_FALSE(l.label->autoFillBackground());  // drawn over the picture
        // right() is x + width - 1, so a label at x 215 may be at most 118 pixels wide: 215 + 118
        // - 1 = 332.
        EXPECT_LT(l.label->geometry().right(), 333);  // the whole text shows
    }
    EXPECT_EQ(form4.Label2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form4.BitBtn1->text(), "Close");
    EXPECT_EQ(form4.BitBtn1->geometry(), QRect(254, 302, 75, 25));
    EXPECT_FALSE(form4.BitBtn1->focusPolicy() & Qt::TabFocus);

    // The artwork fills the dialog and is a picture, not a flat fill.
    const QImage art = form4.Image1->pixmap().toImage();
    EXPECT_EQ(art.size(), QSize(333, 333));
    QSet<QRgb> colours;
    // Sampling 0, 7, ... 329 gives 48 points per axis, 2304 in all; a flat fill would leave one
    // colour in the set.
    for (int y = 0; y < art.height(); y += 7) {
        for (int x = 0; x < art.width(); x += 7) {
            colours.insert(art.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 100);
}

void click(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the widget has handled both events by the time click
    // returns.
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// Runs Label10Click; while the dialog is up, `inside` looks at it and closes it (a safety net
// closes it if `inside` did not).
void aboutWhile(TForm1& form1, TForm4& form4, const std::function<void()>& inside) {
    bool ran = false;
    // Queued before Label10Click because that call blocks until the dialog closes; the timer fires
    // inside the dialog's own event loop.
    QTimer::singleShot(0, &form4, [&] {
        ran = true;
        inside();
        if (form4.isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            // ADD_FAILURE does not end the function, so this still runs; without it the modal loop
            // would go on and the test would hang.
            form4.reject();
        }
    });
    form1.Label10Click(nullptr);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(form4.isVisible());
}

TEST(About, ShowsModalAndCentredOverTheMainWindowUntilClose) {
    helptest::app();
    TForm1 form1;
    TForm4 form4(&form1);
    form1.setGeometry(120, 80, 571, 509);
    form1.show();
    std::vector<QUrl> opened;
    form4.UrlOpener = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };

    aboutWhile(form1, form4, [&] {
        EXPECT_TRUE(form4.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), &form4);
        const QRect main = form1.frameGeometry();
        // The halves are integer divisions: with no window frame, x is 120 + 285 - 166 = 239.
        EXPECT_EQ(form4.x(), main.left() + main.width() / 2 - 333 / 2);
        EXPECT_EQ(form4.y(), main.top() + main.height() / 2 - 333 / 2);
        click(form4.BitBtn1);
    });
    EXPECT_TRUE(opened.empty());

    // Each click on "About" shows the same dialog again.
    form1.move(300, 200);
    aboutWhile(form1, form4, [&] {
        // Dividing by 4 compares the centres in four-pixel bands: 584 and 587 both give 146.
        EXPECT_EQ(form4.frameGeometry().center().x() / 4, form1.frameGeometry().center().x() / 4);
        click(form4.BitBtn1);
    });
}

TEST(About, TheAddressOpensTheProductPageAndClosesTheDialog) {
    helptest::app();
    TForm1 form1;
    TForm4 form4(&form1);
    form1.show();
    std::vector<QUrl> opened;
    form4.UrlOpener = [&](const QUrl& url) {
        opened.push_back(url);
        return false;  // no browser: nothing is reported, the dialog still closes
    };
    aboutWhile(form1, form4, [&] { click(form4.Label2); });
    // ASSERT rather than EXPECT, so that opened[0] is not read from an empty vector.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(kProductWebAddress)));
}

}  // namespace
