// The main window's layout: caption, pages, and the controls below them, which keep today's
// places at an 11-pixel font and fit their captions at any font: nothing cut, nothing over
// another, and the window no larger than the screen.
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <fstream>
#include <string_view>
#include <vector>

#include "FormFixture.h"
#include "preview/LoopsPanel.h"
#include "preview/PlayerBar.h"
#include "sources/FilesPage.h"
#include "support/gui/LayoutChecks.h"
#include "support/gui/PlayerControls.h"
#include "support/gui/Widgets.h"

namespace {

constexpr int kGrowX = 120;
constexpr int kGrowY = 80;
// How far a control may stray from its place of old at an 11-pixel font.
constexpr int kSlack = 6;

// The places of old at an 11-pixel font, within the client area; labels size themselves to
// their captions, so only where they start counts.
struct Place {
    const char* name;
    QRect design;
    bool checkSize;
};
const std::vector<Place> kPlaces = {
    {"PageControl1", {6, 10, 557, 423}, true}, {"BitBtn10", {8, 439, 75, 25}, true},
    {"BitBtn11", {96, 439, 75, 25}, true},     {"ThinTrackBar1", {1, 465, 290, 23}, true},
    {"Label27", {294, 456, 0, 0}, false},      {"ThinTrackBar4", {317, 434, 25, 56}, true},
    {"Label1", {342, 470, 0, 0}, false},       {"Label9", {386, 440, 0, 0}, false},
    {"ComboBox4", {416, 436, 145, 21}, true},  {"ThinTrackBar2", {409, 466, 159, 21}, true},
    {"StatusBar1", {0, 490, 571, 19}, true},
};

QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Everything below the pages and in the tab row's corner is whole and apart (the pages check
// their own controls), the tabs show
// whole beside the links, and the window holds the pages and the bar.
QStringList windowFaults(TForm1& f) {
    QStringList faults = testgui::layoutFaults(f.playerBar);
    faults << testgui::layoutFaults(f.Panel5);
    if (inWindow(f.PageControl1, &f).intersects(f.playerBar->geometry()) ||
        !f.rect().contains(f.playerBar->geometry()) ||
        !f.rect().contains(inWindow(f.PageControl1, &f))) {
        faults << QStringLiteral("the pages and the player bar overlap or leave the window");
    }
    const QTabBar* tabs = f.PageControl1->tabBar();
    if (tabs->width() < tabs->sizeHint().width()) {
        faults << QStringLiteral("the tab row is %1 wide and needs %2")
                      .arg(tabs->width())
                      .arg(tabs->sizeHint().width());
    }
    if (inWindow(tabs, &f).intersects(inWindow(f.Panel5, &f))) {
        faults << QStringLiteral("the links overlap the tab row");
    }
    if (f.width() < f.minimumSizeHint().width() || f.height() < f.minimumSizeHint().height()) {
        faults << QStringLiteral("the window is smaller than its contents need");
    }
    return faults;
}

TEST_F(FormTest, WindowHasItsCaptionAndPages) {
    TForm1& f = create();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Quillon Audio Converter"));
    EXPECT_EQ(f.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    const QStringList captions = {QStringLiteral("1. Files   "),
                                  QStringLiteral("2. New Format Settings"),
                                  QStringLiteral("3. Destination")};
    const std::vector<QWidget*> pages = {f.TabSheet2, f.TabSheet3, f.TabSheet4};
    ASSERT_EQ(f.PageControl1->count(), 3);  // the developer page is no tab without its marker
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.PageControl1->tabText(i), captions[i]);
        EXPECT_EQ(f.PageControl1->widget(i), pages[i]);
        EXPECT_EQ(f.PageControl1->tabBar()->accessibleTabName(i), captions[i].trimmed());
    }
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    // The links sit in the tab row's corner, the player bar below the pages.
    EXPECT_EQ(f.PageControl1->cornerWidget(Qt::TopRightCorner), f.Panel5);
    EXPECT_TRUE(f.Panel5->isAncestorOf(f.Label6));
    EXPECT_TRUE(f.playerBar->isAncestorOf(testgui::controls(f).BitBtn10));
}

TEST_F(FormTest, AtAnElevenPixelFontTheWindowKeepsItsSizeAndPlaces) {
    const testgui::AppFont font(11);
    TForm1& f = create();
    showAndSettle();
    EXPECT_EQ(f.size(), QSize(571, 509));
    EXPECT_EQ(f.minimumSize(), QSize(571, 509));
    for (const Place& p : kPlaces) {
        SCOPED_TRACE(p.name);
        const QRect place = inWindow(testgui::child<QWidget>(&f, p.name), &f);
        EXPECT_LE((place.topLeft() - p.design.topLeft()).manhattanLength(), kSlack)
            << place.x() << "," << place.y();
        if (p.checkSize) {
            EXPECT_LE(std::abs(place.width() - p.design.width()), kSlack) << place.width();
            EXPECT_LE(std::abs(place.height() - p.design.height()), kSlack) << place.height();
        }
    }
    EXPECT_EQ(windowFaults(f), QStringList());

    // Never smaller than it opened.
    f.resize(400, 300);
    settle();
    EXPECT_EQ(f.size(), QSize(571, 509));
}

// The Files page's button column, with "Add folder..." in it, fits the window's first size.
TEST_F(FormTest, TheFilesPageShowsEveryCaptionWholeAtEitherFont) {
    for (const int pixels : {11, 17}) {
        SCOPED_TRACE(pixels);
        const testgui::AppFont font(pixels);
        TForm1& f = create();
        showAndSettle();
        EXPECT_EQ(testgui::layoutFaults(f.filesPage), QStringList());
        destroy();
    }
}

TEST_F(FormTest, NothingIsCutOrOverlapsAtEitherFontAndTheWindowFitsTheScreen) {
    for (const int pixels : {11, 17}) {
        SCOPED_TRACE(pixels);
        const testgui::AppFont font(pixels);
        TForm1& f = create();
        showAndSettle();
        EXPECT_EQ(windowFaults(f), QStringList());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(f.frameGeometry().width(), area.width());
        EXPECT_LE(f.frameGeometry().height(), area.height());
        EXPECT_GE(f.width(), 571);
        EXPECT_GE(f.height(), 509);
        // The Destination page, with its loudness group, fits the window as it opened.
        f.PageControl1->setCurrentWidget(f.TabSheet4);
        settle();
        EXPECT_EQ(testgui::layoutFaults(f.TabSheet4), QStringList());
        f.PageControl1->setCurrentWidget(f.TabSheet2);
        settle();

        // Grown, the pages and the bar take the room; the bar stays whole below the pages.
        f.resize(f.width() + kGrowX, f.height() + kGrowY);
        settle();
        EXPECT_EQ(windowFaults(f), QStringList());
        EXPECT_EQ(f.playerBar->width(), f.width());
        EXPECT_EQ(testgui::controls(f).StatusBar1->width(), f.width());
        EXPECT_EQ(inWindow(testgui::controls(f).StatusBar1, &f).bottom(), f.height() - 1);
        EXPECT_LT(inWindow(f.PageControl1, &f).bottom(), f.playerBar->y());
        destroy();
    }
}

// At 1.5 times an 11- or 12-pixel font the Destination page is higher than the window may be on
// an 800x600 screen with room for a usual frame: there the page scrolls, its last control in
// reach, and the window fits. Where the screen has room, every page shows whole, unscrolled.
TEST_F(FormTest, OnASmallScreenAtALargeFontTheDestinationPageScrolls) {
    constexpr int kSmallScreenHeight = 600 - 40;
    for (const int pixels : {11, 12, 17, 18}) {
        SCOPED_TRACE(pixels);
        const testgui::AppFont font(pixels);
        TForm1& f = create();
        showAndSettle();
        EXPECT_LE(f.minimumSizeHint().height(), kSmallScreenHeight);
        f.PageControl1->setCurrentWidget(f.TabSheet4);
        settle();
        auto* scroller = f.TabSheet4->findChild<QScrollArea*>();
        ASSERT_NE(scroller, nullptr);
        EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());

        // As the window opens on the small screen (here the first size is no minimum).
        const int height = std::min(f.height(), kSmallScreenHeight);
        f.setMinimumSize(0, 0);
        f.resize(f.width(), height);
        settle();
        EXPECT_EQ(f.height(), height);
        EXPECT_EQ(scroller->verticalScrollBar()->isVisible(), pixels > 12);
        // Tab walks down to the last control that takes it, never stopping on the scroller,
        // which brings the control into view.
        QWidget* first = testgui::child<QWidget>(f.TabSheet4, "RadioButton1");
        first->setFocus();
        QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::sendEvent(first, &backTab);
        EXPECT_NE(QApplication::focusWidget(), scroller);
        first->setFocus();
        auto* last = testgui::child<QWidget>(f.TabSheet4, "TruePeakCheck");
        for (int i = 0; i < 20 && QApplication::focusWidget() != last; ++i) {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_NE(QApplication::focusWidget(), scroller);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), last);
        settle();
        const QRect shown(last->mapTo(scroller->viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(scroller->viewport()->rect().contains(shown));
        EXPECT_EQ(testgui::layoutFaults(f.TabSheet4), QStringList());
        EXPECT_EQ(windowFaults(f), QStringList());
        destroy();
    }
}

// The saved loops' panel, shown, sits between the pages and the player bar, whole at either font;
// the window grows by its height, so the pages keep theirs, and gets it back when it hides.
TEST_F(FormTest, TheSavedLoopsPanelFitsBetweenThePagesAndTheBar) {
    for (const int pixels : {11, 17}) {
        SCOPED_TRACE(pixels);
        const testgui::AppFont font(pixels);
        TForm1& f = create();
        showAndSettle();
        const int height = f.height();
        const int pages = f.PageControl1->height();
        QWidget* panel = f.playerBar->loopsPanel();
        f.playerBar->showLoops();
        settle();
        ASSERT_TRUE(panel->isVisible());
        EXPECT_EQ(testgui::layoutFaults(panel), QStringList());
        EXPECT_EQ(windowFaults(f), QStringList());
        EXPECT_EQ(f.height(), height + panel->sizeHint().height());
        EXPECT_EQ(f.PageControl1->height(), pages);
        EXPECT_LT(inWindow(f.PageControl1, &f).bottom(), inWindow(panel, &f).top());
        EXPECT_LE(inWindow(panel, &f).bottom(), f.playerBar->y());
        // In line with the pages.
        EXPECT_EQ(inWindow(panel, &f).left(), inWindow(f.PageControl1, &f).left());
        panel->hide();
        settle();
        EXPECT_EQ(f.height(), height);
        EXPECT_EQ(f.PageControl1->height(), pages);
        destroy();
    }
}

TEST_F(FormTest, StatusBarHasThreeEmptyPanelsTheLastTakingTheRest) {
    TForm1& f = create();
    showAndSettle();
    TStatusBar* bar = testgui::controls(f).StatusBar1;
    ASSERT_EQ(bar->panelCount(), 3);
    EXPECT_EQ(bar->panel(0)->width(), 80);
    EXPECT_EQ(bar->panel(1)->width(), 80);
    EXPECT_GE(bar->panel(2)->width(), 50);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(bar->panelText(i).isEmpty());
    }
    // A long file name in the last panel does not push the bar wider than the window.
    bar->setPanelText(2, QString(200, QLatin1Char('x')));
    settle();
    EXPECT_EQ(bar->width(), f.width());
    const int before = bar->panel(2)->width();
    f.resize(f.width() + kGrowX, f.height());
    settle();
    EXPECT_EQ(bar->panel(2)->width(), before + kGrowX);
    EXPECT_EQ(bar->panel(0)->width(), 80);
}

TEST_F(FormTest, BottomControlsStartInTheirFirstState) {
    TForm1& f = create();

    struct Slider {
        TThinTrackBar* bar;
        const char* name;
        Qt::Orientation orientation;
        int min, max, position;
    };
    for (const Slider& s : std::vector<Slider>{
             {testgui::controls(f).ThinTrackBar1, "ThinTrackBar1", Qt::Horizontal, 0, 100, 0},
             {testgui::controls(f).ThinTrackBar4, "ThinTrackBar4", Qt::Vertical, 0, 100, 50},
             {testgui::controls(f).ThinTrackBar2, "ThinTrackBar2", Qt::Horizontal, 25, 200, 100},
         }) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(f.findChild<TThinTrackBar*>(QString::fromLatin1(s.name)), s.bar);
        EXPECT_EQ(s.bar->orientation(), s.orientation);
        EXPECT_EQ(s.bar->min(), s.min);
        EXPECT_EQ(s.bar->max(), s.max);
        EXPECT_EQ(s.bar->position(), s.position);
        EXPECT_EQ(s.bar->Tag, 0);
        EXPECT_EQ(s.bar->tickPosition(), QSlider::NoTicks);
    }

    struct Caption {
        QWidget* control;
        const char* name;
        QString text;
    };
    for (const Caption& c : std::vector<Caption>{
             {testgui::controls(f).BitBtn10, "BitBtn10", QStringLiteral("Play")},
             {testgui::controls(f).BitBtn11, "BitBtn11", QStringLiteral("Stop")},
             {testgui::controls(f).Label27, "Label27", QStringLiteral("Vol")},
             {testgui::controls(f).Label1, "Label1", QStringLiteral("Tempo 100%")},
             {testgui::controls(f).Label9, "Label9", QStringLiteral("Key")},
             {f.Label6, "Label6", QStringLiteral("Help")},
             {f.Label10, "Label10", QStringLiteral("About")},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.findChild<QWidget*>(QString::fromLatin1(c.name)), c.control);
        const QString text = qobject_cast<QPushButton*>(c.control)
                                 ? qobject_cast<QPushButton*>(c.control)->text()
                                 : qobject_cast<QLabel*>(c.control)->text();
        EXPECT_EQ(text, c.text);
        if (auto* link = qobject_cast<TLinkLabel*>(c.control)) {
            EXPECT_EQ(link->fontColor(), QApplication::palette().color(QPalette::Link));
        }
    }

    EXPECT_EQ(testgui::items(testgui::controls(f).ComboBox4), testgui::kKeyTexts);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 12);
    EXPECT_FALSE(testgui::controls(f).ComboBox4->isEditable());

    EXPECT_EQ(f.findChild<QTimer*>(QStringLiteral("Timer1")), testgui::controls(f).Timer1);
    EXPECT_EQ(testgui::controls(f).Timer1->interval(), 1000);
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());

    EXPECT_EQ(f.findChild<QFileDialog*>(QStringLiteral("OpenDialog1")), f.filesPage->openDialog());
    // "Supported Audio files" first, the eight kinds of old at its head, then whatever else the
    // decoder reads; "All files" after it.
    const QStringList filters = f.filesPage->openDialog()->nameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral(
        "Supported Audio files (*.mp3 *.wav *.ogg *.wma *.aac *.mp4 *.m4a *.mp2 *.flac *.opus")))
        << filters[0].toStdString();
    for (const char* more :
         {"*.aiff", "*.aif", "*.wv", "*.ape", "*.m4b", "*.mka", "*.webm", "*.ac3"}) {
        EXPECT_TRUE(filters[0].contains(QLatin1String(more))) << more;
    }
    EXPECT_EQ(filters[1], QStringLiteral("All files (*)"));
    EXPECT_EQ(f.filesPage->openDialog()->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_FALSE(f.filesPage->openDialog()->isVisible());
}

}  // namespace

namespace {

// Not a check: with QUILLON_SCREENSHOTS set to a folder, saves the window at the desktop's font,
// at 11 pixels and at a 1.5 times larger font, for the documentation (run under a real X server).
TEST_F(FormTest, SavesScreenshotsWhenAsked) {
    const QByteArray folder = qgetenv("QUILLON_SCREENSHOTS");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "QUILLON_SCREENSHOTS is not set";
    }
    const int desktop = QFontInfo(QApplication::font()).pixelSize();
    struct Shot {
        const char* file;
        int pixels;
        bool developerPage;
        bool loops = false;  // the saved loops' panel shown
    };
    for (const Shot& s :
         {Shot{"main-window.png", desktop, false}, Shot{"main-window-11px.png", 11, false},
          Shot{"main-window-large-font.png", desktop * 3 / 2, false},
          Shot{"developer-page-11px.png", 11, true},
          Shot{"developer-page-large-font.png", desktop * 3 / 2, true},
          Shot{"destination-page.png", desktop, false},
          Shot{"destination-page-11px.png", 11, false},
          Shot{"saved-loops-11px.png", 11, false, true}}) {
        const testgui::AppFont font(s.pixels);
        if (s.developerPage) {
            std::ofstream(workDir() / "showalltabs.txt") << "";
        }
        TForm1& f = create();
        showAndSettle();
        if (s.loops) {
            f.playerBar->showLoops();
            settle();
        }
        if (s.developerPage) {
            // Its tab is for developers: the tab row may scroll, the page must not cut.
            f.PageControl1->setCurrentWidget(f.TabSheet1);
            settle();
            EXPECT_EQ(testgui::layoutFaults(f.TabSheet1), QStringList()) << s.file;
        } else {
            if (std::string_view(s.file).starts_with("destination")) {
                f.PageControl1->setCurrentWidget(f.TabSheet4);
                settle();
            }
            EXPECT_EQ(windowFaults(f), QStringList()) << s.file;
        }
        EXPECT_TRUE(f.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + s.file));
        destroy();
    }
}

}  // namespace
