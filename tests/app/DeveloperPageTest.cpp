// The developer page: every control shown whole at either font and in its first state, whether
// or not the tab is shown.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <fstream>
#include <vector>

#include "FormFixture.h"
#include "support/gui/LayoutChecks.h"
#include "support/gui/Widgets.h"

namespace {

// Every control of the page and the widget that holds it.
struct Control {
    const char* name;
    // Object name of the direct parent: a control inside a group box names the box, not the page.
    const char* parent;
};

// The names are matched letter for letter with the form's object names, so an odd spelling such as
// gbSoundfonf has to stay in step with the form.
const std::vector<Control> kControls = {
    {"btnOpen", "TabSheet1"},        {"lbTitle", "TabSheet1"},
    {"Label24", "TabSheet1"},        {"Edit4", "TabSheet1"},
    {"gbReverb", "TabSheet1"},       {"tbrReverb", "gbReverb"},
    {"gbSoundfonf", "TabSheet1"},    {"lbSoundfont", "gbSoundfonf"},
    {"Button1", "TabSheet1"},        {"Label2", "TabSheet1"},
    {"ScrollBar1", "TabSheet1"},     {"Button6", "TabSheet1"},
    {"FileListBox1", "TabSheet1"},   {"DirectoryListBox1", "TabSheet1"},
    {"DriveComboBox1", "TabSheet1"}, {"Button4", "TabSheet1"},
    {"Button5", "TabSheet1"},        {"ComboBox8", "TabSheet1"},
    {"ComboBox9", "TabSheet1"},      {"Memo1", "TabSheet1"},
    {"Button8", "TabSheet1"},        {"ScrollBar2", "TabSheet1"},
    {"Edit3", "TabSheet1"},
};

// Collects the entries in their order, so that a comparison checks order and number as well as
// texts.
QStringList items(const QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) {
        list << box->itemText(i);
    }
    return list;
}

// Shown, the page holds every control whole and apart at either font, and at an 11-pixel font
// it fits the window's size of old.
TEST_F(FormTest, DeveloperPageShowsEveryControlWholeAtEitherFont) {
    // Opening the stream creates the file even though nothing is written, and the temporary closes
    // it at the end of the statement, so it exists before create().
    std::ofstream(workDir() / "showalltabs.txt") << "";
    for (const int pixels : {11, 17}) {
        SCOPED_TRACE(pixels);
        // Made before the form, so that the form is built under this font, and still alive when
        // destroy() runs at the end of the round.
        const testgui::AppFont font(pixels);
        TForm1& f = create();
        showAndSettle();
        // isVisible() is true only when the ancestors are visible too, so the page must be the
        // current one.
        f.PageControl1->setCurrentWidget(f.TabSheet1);
        settle();
        for (const Control& c : kControls) {
            SCOPED_TRACE(c.name);
            auto* w = f.findChild<QWidget*>(QString::fromLatin1(c.name));
            // ASSERT ends the test here; going on would dereference a null pointer below.
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
            EXPECT_TRUE(w->isVisible());
        }
        // Compared with an empty list rather than counted, so a failure prints the faults
        // themselves.
        EXPECT_EQ(testgui::layoutFaults(f.TabSheet1), QStringList());
        if (pixels == 11) {
            EXPECT_EQ(f.size(), QSize(571, 509));
        }
        destroy();
    }
}

// Runs without writing showalltabs.txt and without showing the form: texts, ranges and choices are
// read straight after create(), so they must not depend on the page being visible.
TEST_F(FormTest, DeveloperPageControlsStartInTheirFirstState) {
    TForm1& f = create();
    EXPECT_EQ(testgui::child<QPushButton>(&f, "btnOpen")->text(),
              QStringLiteral("click here to open a file..."));
    EXPECT_TRUE(testgui::child<QLabel>(&f, "lbTitle")->text().isEmpty());
    EXPECT_EQ(testgui::child<QLabel>(&f, "Label24")->text(), QStringLiteral("za ogg quality"));
    EXPECT_EQ(testgui::child<QLineEdit>(&f, "Edit4")->text(), QStringLiteral("3"));
    EXPECT_EQ(testgui::child<QGroupBox>(&f, "gbReverb")->title(), QStringLiteral("Reverb"));
    EXPECT_EQ(testgui::child<QSlider>(&f, "tbrReverb")->orientation(), Qt::Vertical);
    EXPECT_EQ(testgui::child<QSlider>(&f, "tbrReverb")->minimum(), 0);
    EXPECT_EQ(testgui::child<QSlider>(&f, "tbrReverb")->maximum(), 20);
    EXPECT_EQ(testgui::child<QSlider>(&f, "tbrReverb")->value(), 10);
    EXPECT_EQ(testgui::child<QGroupBox>(&f, "gbSoundfonf")->title(), QStringLiteral("Soundfonf"));
    EXPECT_EQ(testgui::child<QLabel>(&f, "lbSoundfont")->text(), QStringLiteral("no soundfont"));
    EXPECT_EQ(testgui::child<QPushButton>(&f, "Button1")->text(), QStringLiteral("export wav"));
    EXPECT_EQ(testgui::child<QLabel>(&f, "Label2")->text(), QStringLiteral("Label2"));
    EXPECT_EQ(testgui::child<QPushButton>(&f, "Button6")->text(), QStringLiteral("get tempo"));
    EXPECT_EQ(testgui::child<QPushButton>(&f, "Button4")->text(), QStringLiteral("play"));
    EXPECT_EQ(testgui::child<QPushButton>(&f, "Button5")->text(), QStringLiteral("stop"));
    EXPECT_EQ(testgui::child<QPushButton>(&f, "Button8")->text(), QStringLiteral("Button8"));
    EXPECT_EQ(testgui::child<QLineEdit>(&f, "Edit3")->text(), QStringLiteral("Edit3"));

    // Holds what differs between the two scroll bars; orientation and page step are common to both
    // and checked in the loop.
    struct Bar {
        QScrollBar* bar;
        int min, max, position;
    };
    for (const Bar& b : {Bar{testgui::child<QScrollBar>(&f, "ScrollBar1"), -12, 12, 0},
                         Bar{testgui::child<QScrollBar>(&f, "ScrollBar2"), 25, 200, 100}}) {
        SCOPED_TRACE(b.bar->objectName().toStdString());
        EXPECT_EQ(b.bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(b.bar->minimum(), b.min);
        EXPECT_EQ(b.bar->maximum(), b.max);
        EXPECT_EQ(b.bar->value(), b.position);
        // Qt's own default is 10, so 0 shows that the form sets it.
        EXPECT_EQ(b.bar->pageStep(), 0);
    }

    // The two boxes offer different ranges, 320 to 32 here and 160 to 8 in ComboBox9. Both start
    // on "128 Kbps", which is the fifth entry here and the second there.
    EXPECT_EQ(items(testgui::child<QComboBox>(&f, "ComboBox8")),
              QStringList({"320 Kbps", "256 Kbps", "192 Kbps", "160 Kbps", "128 Kbps", "112 Kbps",
                           "96 Kbps", "80 Kbps", "64 Kbps", "48 Kbps", "32 Kbps"}));
    EXPECT_EQ(testgui::child<QComboBox>(&f, "ComboBox8")->currentText(),
              QStringLiteral("128 Kbps"));
    EXPECT_EQ(items(testgui::child<QComboBox>(&f, "ComboBox9")),
              QStringList({"160 Kbps", "128 Kbps", "112 Kbps", "96 Kbps", "80 Kbps", "64 Kbps",
                           "48 Kbps", "32 Kbps", "24 Kbps", "16 Kbps", "8 Kbps"}));
    EXPECT_EQ(testgui::child<QComboBox>(&f, "ComboBox9")->currentText(),
              QStringLiteral("128 Kbps"));
    EXPECT_FALSE(testgui::child<QComboBox>(&f, "ComboBox8")->isEditable());
    EXPECT_FALSE(testgui::child<QComboBox>(&f, "ComboBox9")->isEditable());

    // One rate per line, the lists of both combo boxes merged. A line break at the end would add
    // an empty entry and fail the comparison.
    EXPECT_EQ(testgui::child<QPlainTextEdit>(&f, "Memo1")->toPlainText().split(u'\n'),
              QStringList({"320 Kbps", "256 Kbps", "192 Kbps", "160 Kbps", "128 Kbps", "112 Kbps",
                           "96 Kbps", "80 Kbps", "64 Kbps", "48 Kbps", "32 Kbps", "24 Kbps",
                           "16 Kbps", "8 Kbps"}));
    // Qt's default shows scroll bars as needed, so both policies have to be set explicitly.
    EXPECT_EQ(testgui::child<QPlainTextEdit>(&f, "Memo1")->horizontalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(testgui::child<QPlainTextEdit>(&f, "Memo1")->verticalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOn);

    // The drive list is not a plain combo box: the settings file saves plain ones only.
    EXPECT_NE(testgui::child<QComboBox>(&f, "DriveComboBox1")->metaObject(),
              &QComboBox::staticMetaObject);
    // The counterpart: a plain box has exactly QComboBox's meta-object, whereas a subclass
    // declared with Q_OBJECT has its own.
    EXPECT_EQ(testgui::child<QComboBox>(&f, "ComboBox8")->metaObject(),
              &QComboBox::staticMetaObject);
}

// Button8 keeps its distance to the page's bottom edge as the window grows; the controls at the
// top keep their places.
TEST_F(FormTest, DeveloperPageButton8FollowsTheBottomEdge) {
    std::ofstream(workDir() / "showalltabs.txt") << "";
    TForm1& f = create();
    showAndSettle();
    // The page is made current and settled before anything is measured, so that the distances come
    // from a finished layout.
    f.PageControl1->setCurrentWidget(f.TabSheet1);
    settle();
    const auto* button = testgui::child<QPushButton>(&f, "Button8");
    const auto* memo = testgui::child<QPlainTextEdit>(&f, "Memo1");
    const auto* open = testgui::child<QPushButton>(&f, "btnOpen");
    // Taken from the button's top edge; its y is in page coordinates because the page is its
    // direct parent.
    const int buttonToBottom = f.TabSheet1->height() - button->y();
    const int memoTop = memo->y();
    const QPoint openAt = open->pos();
    const int pageHeight = f.TabSheet1->height();
    f.resize(f.width() + 50, f.height() + 70);
    settle();
    // Makes sure that the page really grew, by at least 51 of the 70 pixels. Had it kept its
    // height, the checks below would pass without testing anything.
    EXPECT_GT(f.TabSheet1->height(), pageHeight + 50);
    EXPECT_EQ(f.TabSheet1->height() - button->y(), buttonToBottom);
    EXPECT_EQ(memo->y(), memoTop);
    // The whole position is compared, so the 50 pixels of added width must not move this button
    // sideways either.
    EXPECT_EQ(open->pos(), openAt);
}

}  // namespace
