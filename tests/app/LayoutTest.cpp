// The main window's layout: caption, design size, pages, and the controls below the pages at
// their places, following the edges they are anchored to when the window grows.
#include <QComboBox>
#include <QFileDialog>
#include <QTabBar>
#include <vector>

#include "FormFixture.h"
#include "sources/FilesPage.h"
#include "support/gui/Widgets.h"

namespace {

constexpr int kGrowX = 120;
constexpr int kGrowY = 80;

struct Place {
    const char* name;
    QRect design;    // at 571 x 509
    QRect grown;     // at 691 x 589
    bool checkSize;  // labels size themselves to their captions
};

// Places within the client area (within Panel5 for its two links).
const std::vector<Place> kPlaces = {
    {"PageControl1", {6, 10, 557, 423}, {6, 10, 677, 503}, true},
    {"Panel5", {408, 0, 155, 19}, {528, 0, 155, 19}, true},
    {"Label6", {91, 4, 0, 0}, {91, 4, 0, 0}, false},
    {"Label10", {123, 4, 0, 0}, {123, 4, 0, 0}, false},
    {"BitBtn10", {8, 439, 75, 25}, {8, 519, 75, 25}, true},
    {"BitBtn11", {96, 439, 75, 25}, {96, 519, 75, 25}, true},
    {"ThinTrackBar1", {1, 465, 290, 23}, {1, 545, 290, 23}, true},
    {"Label27", {294, 456, 0, 0}, {414, 536, 0, 0}, false},
    {"ThinTrackBar4", {317, 434, 25, 56}, {437, 514, 25, 56}, true},
    {"Label1", {342, 470, 0, 0}, {462, 550, 0, 0}, false},
    {"Label9", {386, 440, 0, 0}, {506, 520, 0, 0}, false},
    {"ComboBox4", {416, 436, 145, 21}, {536, 516, 145, 21}, true},
    {"ThinTrackBar2", {409, 466, 159, 21}, {529, 546, 159, 21}, true},
    {"StatusBar1", {0, 490, 571, 19}, {0, 570, 691, 19}, true},
};

void expectPlaces(TForm1& form, bool grown) {
    for (const Place& p : kPlaces) {
        SCOPED_TRACE(p.name);
        auto* w = form.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr);
        const QRect want = grown ? p.grown : p.design;
        EXPECT_EQ(w->pos(), want.topLeft());
        if (p.checkSize) {
            EXPECT_EQ(w->size(), want.size());
        }
    }
}

TEST_F(FormTest, WindowHasItsCaptionDesignSizeAndPages) {
    TForm1& f = create();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Quillon Audio Converter"));
    EXPECT_EQ(f.size(), QSize(571, 509));
    EXPECT_EQ(f.minimumSize(), QSize(571, 509));
    EXPECT_EQ(f.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    const QStringList captions = {QStringLiteral("1. Files   "),
                                  QStringLiteral("2. New Format Settings"),
                                  QStringLiteral("3. Destination"), QStringLiteral("TabSheet1")};
    const std::vector<QWidget*> pages = {f.TabSheet2, f.TabSheet3, f.TabSheet4, f.TabSheet1};
    ASSERT_EQ(f.PageControl1->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.PageControl1->tabText(i), captions[i]);
        EXPECT_EQ(f.PageControl1->widget(i), pages[i]);
        EXPECT_EQ(f.PageControl1->isTabVisible(i), i < 3);
    }
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
}

TEST_F(FormTest, ControlsKeepTheirPlacesAndFollowTheirEdgesAsTheWindowGrows) {
    TForm1& f = create();
    expectPlaces(f, false);
    showAndSettle();
    expectPlaces(f, false);

    f.resize(571 + kGrowX, 509 + kGrowY);
    settle();
    ASSERT_EQ(f.size(), QSize(571 + kGrowX, 509 + kGrowY));
    expectPlaces(f, true);

    // Back to the design size, everything is where it started.
    f.resize(571, 509);
    settle();
    expectPlaces(f, false);

    // Never smaller than the design size.
    f.resize(400, 300);
    settle();
    EXPECT_EQ(f.size(), QSize(571, 509));
}

TEST_F(FormTest, StatusBarHasThreeEmptyPanelsTheLastTakingTheRest) {
    TForm1& f = create();
    showAndSettle();
    TStatusBar* bar = f.StatusBar1;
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
    f.resize(571 + kGrowX, 509);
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
             {f.ThinTrackBar1, "ThinTrackBar1", Qt::Horizontal, 0, 100, 0},
             {f.ThinTrackBar4, "ThinTrackBar4", Qt::Vertical, 0, 100, 50},
             {f.ThinTrackBar2, "ThinTrackBar2", Qt::Horizontal, 50, 200, 100},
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
             {f.BitBtn10, "BitBtn10", QStringLiteral("Play")},
             {f.BitBtn11, "BitBtn11", QStringLiteral("Stop")},
             {f.Label27, "Label27", QStringLiteral("Vol")},
             {f.Label1, "Label1", QStringLiteral("Tempo 100%")},
             {f.Label9, "Label9", QStringLiteral("Key")},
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

    EXPECT_EQ(testgui::items(f.ComboBox4), testgui::kKeyTexts);
    EXPECT_EQ(f.ComboBox4->currentIndex(), 12);
    EXPECT_FALSE(f.ComboBox4->isEditable());

    EXPECT_EQ(f.findChild<QTimer*>(QStringLiteral("Timer1")), f.Timer1);
    EXPECT_EQ(f.Timer1->interval(), 1000);
    EXPECT_FALSE(f.Timer1->isActive());

    EXPECT_EQ(f.findChild<QFileDialog*>(QStringLiteral("OpenDialog1")), f.filesPage->openDialog());
    EXPECT_EQ(f.filesPage->openDialog()->nameFilters(),
              QStringList{QStringLiteral(
                  "Supported Audio files (*.mp3 *.wav *.ogg *.wma *.aac *.mp4 *.m4a *.mp2)")});
    EXPECT_EQ(f.filesPage->openDialog()->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_FALSE(f.filesPage->openDialog()->isVisible());
}

}  // namespace
