// The window by keyboard: every shortcut does its action; keys without a modifier leave the
// text fields that need them alone and reach the player from a list; Enter on a row plays it from
// its start; every control has a name a screen reader can say.
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "PlayerFixture.h"
#include "controls/BitBtn.h"
#include "help/HelpIntfs.h"
#include "preview/PlayerBar.h"
#include "support/gui/PlayerControls.h"
#include "support/gui/Sources.h"

namespace {

using playertest::PlayerTest;

class Keyboard : public PlayerTest {
protected:
    // A window on the screen and active, a file listed and selected: shortcuts can act.
    TForm1& ready() {
        TForm1& f = create();
        f.show();
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        list({file("minute.wav")});
        select(0);
        f.setFocus();
        return f;
    }
};

struct Case {
    const char* name;
    QKeyCombination key;
    std::function<void(TForm1&)> before;
    std::function<void(TForm1&)> check;
};

TEST_F(Keyboard, EveryShortcutDoesItsAction) {
    const auto playing = [this](TForm1& f) {
        f.playerBar->playPause();
        waitOpened();
        ASSERT_EQ(testgui::controls(f).BitBtn10->text(), "Pause");
    };
    const auto at20 = [playing](TForm1& f) {
        playing(f);
        testgui::controls(f).ThinTrackBar1->setPosition(20);
    };
    const Case cases[] = {
        {"Space plays", Qt::Key_Space, nullptr,
         [](TForm1& f) { EXPECT_EQ(testgui::controls(f).BitBtn10->text(), "Pause"); }},
        {"Space pauses", Qt::Key_Space, playing,
         [](TForm1& f) { EXPECT_EQ(testgui::controls(f).BitBtn10->text(), "Play"); }},
        {"Right seeks 5 s on", Qt::Key_Right, at20,
         [](TForm1& f) {
             EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 25);
             const HSTREAM stream = f.Player->stream();
             EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream)), 25.0,
                         0.1);
         }},
        {"Left seeks 5 s back", Qt::Key_Left, at20,
         [](TForm1& f) { EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 15); }},
        {"] raises the tempo 5 %", Qt::Key_BracketRight, nullptr,
         [](TForm1& f) {
             EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 105);
             EXPECT_EQ(testgui::controls(f).Label1->text(), "Tempo 105%");
         }},
        {"[ lowers the tempo 5 %", Qt::Key_BracketLeft, nullptr,
         [](TForm1& f) { EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 95); }},
        {"Ctrl+Up raises the key", Qt::CTRL | Qt::Key_Up, nullptr,
         [](TForm1& f) {
             EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 13);
             EXPECT_EQ(f.Player->key(), 1);
         }},
        {"Ctrl+Down lowers the key", Qt::CTRL | Qt::Key_Down, nullptr,
         [](TForm1& f) {
             EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 11);
             EXPECT_EQ(f.Player->key(), -1);
         }},
        {"A sets the loop's start", Qt::Key_A, at20,
         [](TForm1& f) {
             ASSERT_TRUE(f.Player->loopStart());
             EXPECT_NEAR(*f.Player->loopStart(), 20.0, 0.2);
         }},
        {"B sets the loop's end", Qt::Key_B, at20,
         [](TForm1& f) {
             ASSERT_TRUE(f.Player->loopEnd());
             EXPECT_NEAR(*f.Player->loopEnd(), 20.0, 0.2);
             EXPECT_TRUE(testgui::controls(f).ThinTrackBar1->markedSpan());  // from 0 up to B
         }},
        {"C clears the loop", Qt::Key_C,
         [at20](TForm1& f) {
             at20(f);
             f.playerBar->setLoopStart();
             testgui::controls(f).ThinTrackBar1->setPosition(30);
             f.playerBar->setLoopEnd();
             ASSERT_TRUE(testgui::controls(f).ThinTrackBar1->markedSpan());
         },
         [](TForm1& f) {
             EXPECT_FALSE(f.Player->loopStart());
             EXPECT_FALSE(f.Player->loopEnd());
             EXPECT_FALSE(testgui::controls(f).ThinTrackBar1->markedSpan());
         }},
        {"F1 opens the help", Qt::Key_F1, [](TForm1&) { ApplicationHelpFile.clear(); },
         [](TForm1&) {
             EXPECT_TRUE(ApplicationHelpFile.endsWith(".chm") || !ApplicationHelpFile.isEmpty());
         }},
        {"Ctrl+Q closes the window", Qt::CTRL | Qt::Key_Q, nullptr,
         [](TForm1& f) { EXPECT_FALSE(f.isVisible()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1& f = ready();
        if (c.before) {
            c.before(f);
        }
        f.setFocus();
        QTest::keyClick(&f, c.key.key(), c.key.keyboardModifiers());
        waitOpened();
        c.check(f);
        form_.reset();
        BASS_Free();
    }
}

TEST_F(Keyboard, CtrlOAddsFilesThroughTheDialog) {
    TForm1& f = ready();
    int opened = 0;
    f.filesPage->runOpenDialog = [&] {
        ++opened;
        return std::optional<QStringList>(QStringList{file("a440.wav")});
    };
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    testgui::waitForSources(*f.session);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(f.filesPage->sourceList()->topLevelItemCount(), 2);
}

// Keys without a modifier belong to the text field that has the focus; a list gives them to
// the player.
TEST_F(Keyboard, TextFieldsKeepTheirKeysListsGiveThemUp) {
    TForm1& f = ready();
    f.PageControl1->setCurrentWidget(f.TabSheet4);
    auto* folder = f.TabSheet4->findChild<QLineEdit*>("Edit1");
    ASSERT_NE(folder, nullptr);
    folder->setEnabled(true);
    folder->setReadOnly(false);
    folder->setFocus();
    ASSERT_TRUE(folder->hasFocus());
    folder->clear();
    QTest::keyClicks(folder, "ab c");
    EXPECT_EQ(folder->text(), "ab c");
    EXPECT_FALSE(f.Player->loopStart());
    EXPECT_EQ(testgui::controls(f).BitBtn10->text(), "Play");

    f.PageControl1->setCurrentWidget(f.TabSheet2);
    f.filesPage->sourceList()->setFocus();
    ASSERT_TRUE(f.filesPage->sourceList()->hasFocus());
    QTest::keyClick(f.filesPage->sourceList(), Qt::Key_Space);
    waitOpened();
    EXPECT_EQ(testgui::controls(f).BitBtn10->text(), "Pause");
    QTest::keyClick(f.filesPage->sourceList(), Qt::Key_BracketRight);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 105);
    QTest::keyClick(f.filesPage->sourceList(), Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 13);
    // The list still moves between rows.
    list({file("minute.wav"), file("a440.wav")});
    select(0);
    f.filesPage->sourceList()->setFocus();
    QTest::keyClick(f.filesPage->sourceList(), Qt::Key_Down);
    EXPECT_EQ(f.filesPage->sourceList()->currentIndex().row(), 1);
}

// The ways a user starts playing leave the focus where A and B still set the loop: a click on a
// row, a click on Play, the Key list chosen with the mouse.
TEST_F(Keyboard, PracticeKeysWorkAfterTheUsualClicks) {
    TForm1& f = ready();
    QTreeWidget* sources = f.filesPage->sourceList();
    const auto press = [&](Qt::Key key) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), key);
    };
    struct Way {
        const char* what;
        std::function<void()> click;
    };
    const Way ways[] = {
        {"a row",
         [&] {
             const QRect row = sources->visualItemRect(sources->topLevelItem(0));
             QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, row.center());
         }},
        {"Play", [&] { QTest::mouseClick(testgui::controls(f).BitBtn10, Qt::LeftButton); }},
        {"the Key list", [&] { testgui::controls(f).ComboBox4->setFocus(Qt::MouseFocusReason); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        f.Player->clearLoop();
        if (testgui::controls(f).BitBtn10->text() == "Play") {
            f.playerBar->playPause();
            waitOpened();
        }
        way.click();
        waitOpened();
        testgui::controls(f).ThinTrackBar1->setPosition(10);
        press(Qt::Key_A);
        testgui::controls(f).ThinTrackBar1->setPosition(20);
        press(Qt::Key_B);
        ASSERT_TRUE(f.Player->loopStart());
        ASSERT_TRUE(f.Player->loopEnd());
        EXPECT_NEAR(*f.Player->loopEnd() - *f.Player->loopStart(), 10.0, 0.5);
    }
}

// A and B closer than the shortest loop make none, and the status bar says why until a real
// loop is set.
TEST_F(Keyboard, TooShortALoopIsExplained) {
    TForm1& f = ready();
    f.playerBar->load(file("minute.wav"));
    waitOpened();
    TStatusBar* status = testgui::controls(f).StatusBar1;
    f.Player->setLoopPoints(1.0, 1.05);
    EXPECT_FALSE(f.Player->loopSpan());
    EXPECT_TRUE(status->panelText(2).startsWith("No loop")) << status->panelText(2).toStdString();
    f.Player->setLoopPoints(1.0, 2.0);
    EXPECT_TRUE(f.Player->loopSpan());
    EXPECT_FALSE(status->panelText(2).startsWith("No loop"));
}

// Enter on a row plays it from its start, as a double-click does, even while another plays.
TEST_F(Keyboard, EnterOnARowPlaysItFromTheStart) {
    TForm1& f = ready();
    list({file("minute.wav"), file("a440.wav")});
    select(0);
    f.playerBar->playPause();
    waitOpened();
    testgui::controls(f).ThinTrackBar1->setPosition(30);
    f.filesPage->sourceList()->clearSelection();
    QTreeWidgetItem* other = f.filesPage->sourceList()->topLevelItem(1);
    f.filesPage->sourceList()->setCurrentItem(other);
    other->setSelected(true);
    f.filesPage->sourceList()->setFocus();
    QTest::keyClick(f.filesPage->sourceList(), Qt::Key_Return);
    waitOpened();
    EXPECT_EQ(testgui::controls(f).BitBtn10->text(), "Pause");
    EXPECT_EQ(f.Player->file(), other->text(2));
    EXPECT_LT(fileSecond(), 0.5);
}

// The reset links and Help and About, by keyboard: Tab reaches them, Enter acts.
TEST_F(Keyboard, LinkLabelsActOnEnter) {
    TForm1& f = ready();
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    testgui::controls(f).ComboBox4->setCurrentIndex(20);
    testgui::controls(f).ThinTrackBar4->setPosition(10);
    for (TLinkLabel* link :
         {testgui::controls(f).Label1, testgui::controls(f).Label9, testgui::controls(f).Label27}) {
        SCOPED_TRACE(link->objectName().toStdString());
        EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus);
        link->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(link->hasFocus());
        QTest::keyClick(link, Qt::Key_Return);
    }
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 100);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 12);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar4->position(), 50);
    // Tab moves from one link to the next control, as for any control.
    testgui::controls(f).Label1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), testgui::controls(f).Label1);
}

// Every control of the window, on every page, the developer page included, has a name that
// a screen reader can say; controls added to a page later are caught here too.
TEST_F(Keyboard, EveryControlHasAnAccessibleName) {
    TForm1& f = create();
    int checked = 0;
    for (QWidget* w : f.findChildren<QWidget*>()) {
        if (w->window() != &f || !IsNamedControl(w)) {
            continue;
        }
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(face, nullptr);
        EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 40);
    // Named for what they are, not by accident.
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->accessibleName(), "Tempo");
    EXPECT_EQ(testgui::controls(f).ComboBox4->accessibleName(), "Key");
    EXPECT_EQ(testgui::controls(f).LoopClear->accessibleName(), "Clear the loop");
    EXPECT_EQ(f.TabSheet3->findChild<QWidget*>("ComboBox2")->accessibleName(), "Sample rate");
}

// Every button with an Alt shortcut underlines its letter, in the caption as drawn only (the
// caption read back stays as it is), and the letter drawn is the one that presses it.
TEST_F(Keyboard, ButtonsUnderlineTheLetterOfTheirShortcut) {
    TForm1& f = ready();
    QList<QKeySequence> windowShortcuts;
    for (const QShortcut* s : f.findChildren<QShortcut*>()) {
        windowShortcuts << s->key();
    }
    const struct {
        const char* button;
        const char* caption;
        const char* drawn;
    } cases[] = {
        {"BitBtn2", "Add files...", "&Add files..."},
        {"AddFolderButton", "Add folder...", "Add &folder..."},
        {"BitBtn3", "Remove", "&Remove"},
        {"BitBtn4", "Remove all", "Re&move all"},
        {"BitBtn5", "Check all", "C&heck all"},
        {"BitBtn6", "Uncheck all", "&Uncheck all"},
        {"BitBtn7", "Invert", "&Invert"},
        {"BitBtn9", "Convert", "&Convert"},
        {"BitBtn1", "Browse", "&Browse"},
        {"BitBtn10", "Play", "&Play"},
        {"BitBtn11", "Stop", "&Stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = f.findChild<TBitBtn*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.caption);
        EXPECT_EQ(button->drawnCaption(), c.drawn);
        EXPECT_TRUE(windowShortcuts.contains(QKeySequence::mnemonic(button->drawnCaption())));
        // The underline is painted: the button looks different without its letter.
        button->resize(button->sizeHint());
        const QImage underlined = button->grab().toImage();
        const QChar letter = button->mnemonic();
        button->setMnemonic(QChar());
        EXPECT_NE(button->grab().toImage(), underlined);
        button->setMnemonic(letter);
    }

    // Alt and the drawn letter press the button, the Play/Pause button under either caption.
    auto* play = testgui::controls(f).BitBtn10;
    for (const char* after : {"Pause", "Play"}) {
        QSignalSpy pressed(play, &QAbstractButton::clicked);
        QTest::keyClick(&f, Qt::Key_P, Qt::AltModifier);
        ASSERT_TRUE(pressed.count() > 0 || pressed.wait(2000));
        waitOpened();
        EXPECT_EQ(play->text(), after);
    }
}

// Sliders and an empty list show that they have the focus, in the default palette and a dark
// one: what they look like changes when the focus comes.
TEST_F(Keyboard, SlidersAndAnEmptyListShowTheirFocus) {
    TForm1& f = create();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
    for (const bool darkPalette : {false, true}) {
        SCOPED_TRACE(darkPalette ? "dark" : "default");
        f.setPalette(darkPalette ? dark : QPalette());
        for (QWidget* w : std::initializer_list<QWidget*>{
                 testgui::controls(f).ThinTrackBar1, testgui::controls(f).ThinTrackBar4,
                 testgui::controls(f).ThinTrackBar2, f.filesPage->sourceList()}) {
            SCOPED_TRACE(w->objectName().toStdString());
            testgui::controls(f).Label1->setFocus(Qt::TabFocusReason);  // elsewhere
            ASSERT_FALSE(w->hasFocus());
            const QImage without = w->grab().toImage();
            w->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(w->hasFocus());
            EXPECT_NE(w->grab().toImage(), without);
        }
    }
}

// What a screen reader is told beyond names: the links are links it can press, and the Key list
// is labelled by "Key".
TEST_F(Keyboard, LinksAreLinksAndTheKeyListHasItsLabel) {
    TForm1& f = ready();
    const QList<TLinkLabel*> links = f.findChildren<TLinkLabel*>();
    ASSERT_GE(links.size(), 6);  // Help, About, Vol, Tempo, Key, Reset all
    for (TLinkLabel* link : links) {
        SCOPED_TRACE(link->text().toStdString());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(link);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Link);
        EXPECT_FALSE(face->text(QAccessible::Name).isEmpty());
        ASSERT_NE(face->actionInterface(), nullptr);
        EXPECT_TRUE(face->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
    }
    // Pressing the Tempo link through the interface resets the tempo, as a click does.
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    QAccessible::queryAccessibleInterface(testgui::controls(f).Label1)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 100);

    QAccessibleInterface* key =
        QAccessible::queryAccessibleInterface(testgui::controls(f).ComboBox4);
    QStringList labels;
    for (const auto& [other, relation] : key->relations(QAccessible::Label)) {
        labels << other->text(QAccessible::Name);
    }
    EXPECT_EQ(labels, QStringList{"Key"});
}

}  // namespace
