// What the window does on its own: file drops switched by page, the Play button's focus rule,
// and the link labels' hover colours.
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTreeWidget>
#include <fstream>
#include <vector>

#include "FormFixture.h"
#include "sources/FilesPage.h"
#include "support/gui/PlayerControls.h"

namespace {

// Which page shows decides whether drops are taken; the developer page leaves it as it was.
TEST_F(FormTest, DropsAreTakenOnTheFilesPageOnly) {
    // The fixture has made this sandbox folder the current directory, and the developer page
    // becomes a tab only when the marker is found there. The file must exist before a window is
    // created, or index 3 in the cases below would name no page.
    std::ofstream(workDir() / "showalltabs.txt") << "";
    struct Case {
        const char* name;
        std::vector<int> pages;  // shown one after another from the start
        bool accepted;
    };
    // The last page that decides wins: {1, 0, 3} turns drops off, then on, and page 3 keeps them
    // on, while {2, 3} stays off.
    const std::vector<Case> cases = {
        {"at start", {}, true},
        {"format page", {1}, false},
        {"destination page", {2}, false},
        {"back to the files page", {2, 0}, true},
        {"developer page after the destination page", {2, 3}, false},
        {"developer page after the files page", {1, 0, 3}, true},
        {"developer page after the format page", {1, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so none inherits the drop state the case before it left
        // behind.
        TForm1& f = create();
        showAndSettle();
        for (int page : c.pages) {
            f.PageControl1->setCurrentIndex(page);
            // A tab widget ignores an index it does not have, so without this check a missing page
            // would leave the test judging the wrong one.
            ASSERT_EQ(f.PageControl1->currentIndex(), page);
        }
        EXPECT_EQ(f.acceptDrops(), c.accepted);
        destroy();
    }
}

void release(QWidget* w, Qt::MouseButton button) {
    const QPointF at(5, 5);
    // The button being released is no longer held, so it goes in as the event's button while the
    // held buttons are none.
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Releasing a mouse button over Play hands the focus to the source list when its page shows.
TEST_F(FormTest, ReleasingAButtonOverPlayFocusesTheSourceList) {
    TForm1& f = create();
    QWidget* list = f.filesPage->sourceList();
    ASSERT_NE(list, nullptr);
    // A widget gets the application's focus only in an active window, so the window must be up
    // before the cases run.
    showAndSettle();

    struct Case {
        const char* name;
        int page;
        Qt::MouseButton button;
        bool listFocused;
    };
    for (const Case& c : std::vector<Case>{{"left button", 0, Qt::LeftButton, true},
                                           {"right button", 0, Qt::RightButton, true},
                                           {"format page showing", 1, Qt::LeftButton, false}}) {
        SCOPED_TRACE(c.name);
        f.PageControl1->setCurrentIndex(c.page);
        // All cases share one window, so each first moves the focus off the list. This comes after
        // the page change, since hiding a page that holds the focus moves it too.
        testgui::controls(f).ComboBox4->setFocus();
        settle();
        ASSERT_EQ(QApplication::focusWidget(), testgui::controls(f).ComboBox4);
        release(testgui::controls(f).BitBtn10, c.button);
        settle();
        EXPECT_EQ(QApplication::focusWidget(),
                  c.listFocused ? list : testgui::controls(f).ComboBox4);
    }
}

TEST_F(FormTest, LinkLabelsTurnRedWhileTheMouseIsOverThem) {
    TForm1& f = create();
    const std::vector<TLinkLabel*> links = {testgui::controls(f).Label1,
                                            f.Label6,
                                            testgui::controls(f).Label9,
                                            f.Label10,
                                            f.TabSheet3->findChild<TLinkLabel*>("Label19"),
                                            testgui::controls(f).Label27};
    for (TLinkLabel* link : links) {
        SCOPED_TRACE(link->objectName().toStdString());
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(link, &enter);
        // Checking every link on each pass shows that hovering colours one label alone and that
        // those visited earlier went back.
        for (TLinkLabel* other : links) {
            EXPECT_EQ(other->fontColor(), other == link ? TLinkLabel::kRed : other->restColor());
        }
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        // Compared with the palette rather than restColor(), so a wrong rest colour fails here
        // although the loop above would accept it.
        EXPECT_EQ(link->fontColor(), QApplication::palette().color(QPalette::Link));
    }
}

}  // namespace
