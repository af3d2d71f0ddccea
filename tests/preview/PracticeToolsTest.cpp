// The practice tools in the window: the tuning in cents, the speed trainer's settings, saved loops
// kept, chosen by 1 to 9 and renamed, kept across a restart, and the loop saved as a file.
#include <QAccessible>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "PlayerFixture.h"
#include "preview/LoopsPanel.h"
#include "preview/PlayerBar.h"
#include "preview/TrainerDialog.h"
#include "preview/WaveformStrip.h"
#include "support/gui/PlayerControls.h"

namespace {

using playertest::PlayerTest;
namespace fs = std::filesystem;

class PracticeTools : public PlayerTest {
protected:
    // A window on the screen and active, `name` listed and selected: shortcuts can act.
    TForm1& ready(const std::string& name = "minute.wav") {
        TForm1& f = create();
        f.show();
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        list({file(name)});
        select(0);
        f.setFocus();
        return f;
    }
    static void key(TForm1& f, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        f.activateWindow();
        f.setFocus();
        QTest::keyClick(&f, k, m);
    }
    QSpinBox* cents(TForm1& f) { return testgui::child<QSpinBox>(&f, "Cents"); }
};

TEST_F(PracticeTools, CentsTuneThePlayerAndTheConversions) {
    TForm1& f = ready();
    QSpinBox* box = cents(f);
    EXPECT_EQ(box->text(), "0 ct");
    EXPECT_EQ(box->accessibleName(), "Tuning in cents");
    key(f, Qt::Key_Right, Qt::ControlModifier);
    key(f, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(box->text(), "+2 ct");
    EXPECT_EQ(f.Player->cents(), 2);
    EXPECT_EQ(f.session->settings().cents, 2);
    box->setValue(-50);
    key(f, Qt::Key_Left, Qt::ControlModifier);  // already at the end
    EXPECT_EQ(box->text(), "-50 ct");
    EXPECT_EQ(f.Player->cents(), -50);
    EXPECT_EQ(f.session->settings().cents, -50);
    // The tempo slider goes down to a quarter.
    testgui::controls(f).ThinTrackBar2->setPosition(10);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 25);
    EXPECT_EQ(f.Player->tempo(), 25);
    EXPECT_EQ(testgui::controls(f).Label1->text(), "Tempo 25%");
}

TEST_F(PracticeTools, TheTrainersSettingsAreSetInItsDialogAndKept) {
    TForm1& f = ready();
    QPushButton* speedUp = testgui::controls(f).LoopSpeedUp;
    EXPECT_EQ(speedUp->text(), "+5%");
    key(f, Qt::Key_T);
    auto* dialog = f.findChild<TrainerDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->trainer(), quillon::practice::Trainer{});
    dialog->findChild<QSpinBox*>("TrainerStart")->setValue(60);
    dialog->findChild<QSpinBox*>("TrainerStep")->setValue(10);
    dialog->findChild<QSpinBox*>("TrainerPasses")->setValue(2);
    dialog->findChild<QSpinBox*>("TrainerTarget")->setValue(90);
    dialog->findChild<QDoubleSpinBox*>("TrainerPause")->setValue(1.5);
    for (QWidget* w : dialog->findChildren<QAbstractSpinBox*>()) {
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
    dialog->accept();
    const quillon::practice::Trainer expected{60, 10, 2, 90, 1500};
    EXPECT_EQ(f.session->trainer(), expected);
    EXPECT_EQ(f.Player->trainer(), expected);
    EXPECT_EQ(speedUp->text(), "+10%");
    EXPECT_TRUE(speedUp->toolTip().contains("from 60 %: +10 % every 2 passes up to 90 %, 1.5 s"))
        << speedUp->toolTip().toStdString();
    // Switched on, the trainer starts at its start tempo.
    speedUp->setChecked(true);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 60);

    // Kept in settings.dat for the next start.
    f.close();
    form_.reset();
    BASS_Free();
    TForm1& again = ready();
    EXPECT_EQ(again.Player->trainer(), expected);
    EXPECT_EQ(testgui::controls(again).LoopSpeedUp->text(), "+10%");
}

// Loops kept with K, chosen by 1 and 2 (tempo, key and tuning with them), renamed in the list,
// deleted, and there again after a restart.
TEST_F(PracticeTools, SavedLoopsAreKeptChosenRenamedAndSurviveARestart) {
    TForm1& f = ready();
    f.playerBar->load(file("minute.wav"));
    waitOpened();
    key(f, Qt::Key_K);  // no loop yet
    EXPECT_EQ(panel(2), "No loop to keep: set A and B first");

    f.Player->setLoopPoints(10.0, 15.0);
    testgui::controls(f).ThinTrackBar2->setPosition(70);
    cents(f)->setValue(-20);
    key(f, Qt::Key_K);
    f.Player->setLoopPoints(20.0, 25.5);
    testgui::controls(f).ThinTrackBar2->setPosition(90);
    f.playerBar->keyBy(-2);
    cents(f)->setValue(0);
    key(f, Qt::Key_K);
    EXPECT_EQ(panel(2), "Kept as Loop 2: 2 plays it");

    f.Player->clearLoop();
    key(f, Qt::Key_1);
    waitOpened();
    ASSERT_TRUE(f.Player->loopSpan());
    EXPECT_DOUBLE_EQ(f.Player->loopSpan()->start, 10.0);
    EXPECT_DOUBLE_EQ(f.Player->loopSpan()->end, 15.0);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 70);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 12);
    EXPECT_EQ(cents(f)->value(), -20);
    EXPECT_EQ(f.Player->cents(), -20);
    EXPECT_NEAR(f.Player->fileSeconds(), 10.0, 1e-3);  // at A
    key(f, Qt::Key_2);
    waitOpened();
    EXPECT_DOUBLE_EQ(f.Player->loopSpan()->start, 20.0);
    EXPECT_EQ(f.Player->tempo(), 90);
    EXPECT_EQ(f.Player->key(), -2);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 10);
    key(f, Qt::Key_3);
    EXPECT_EQ(panel(2), "No saved loop 3 for this file");

    // The list, by keyboard: L opens it with the focus in it, F2 renames, Delete removes.
    key(f, Qt::Key_L);
    LoopsPanel* panel = f.playerBar->loopsPanel();
    ASSERT_TRUE(panel->isVisible());
    QListWidget* list = panel->list();
    EXPECT_EQ(list->accessibleName(), "Saved loops");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "1. Loop 1   0:10.0 \u2013 0:15.0   70 %   -20 ct");
    EXPECT_EQ(list->item(1)->text(), "2. Loop 2   0:20.0 \u2013 0:25.5   90 %   key -2");
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_F2);
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Loop 1");
    editor->setText("Solo");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(playertest::PlayerTest::pumpUntil(
        [&] { return list->item(0) && list->item(0)->text().startsWith("1. Solo"); }, 5000));
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(list->count(), 1);
    // Enter on a row plays that loop.
    f.Player->clearLoop();
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(f.Player->loopSpan());
    EXPECT_DOUBLE_EQ(f.Player->loopSpan()->start, 10.0);

    // A restart finds them in the data folder.
    form_.reset();
    BASS_Free();
    TForm1& again = ready();
    key(again, Qt::Key_1);
    waitOpened();
    ASSERT_TRUE(again.Player->loopSpan());
    EXPECT_DOUBLE_EQ(again.Player->loopSpan()->end, 15.0);
    EXPECT_EQ(again.Player->tempo(), 70);
    again.playerBar->showLoops();
    ASSERT_EQ(again.playerBar->loopsPanel()->list()->count(), 1);
    EXPECT_TRUE(again.playerBar->loopsPanel()->list()->item(0)->text().startsWith("1. Solo"));
}

// The saved loops are a panel of the main window: L shows it below the waveform, the window
// growing by its height, with the focus in the list; Tab reaches the list from the player bar, a
// screen reader names it; Escape hides it and the window gets its height back.
TEST_F(PracticeTools, TheLoopListIsPartOfTheWindowAndItsTabOrder) {
    TForm1& f = ready();
    LoopsPanel* panel = f.playerBar->loopsPanel();
    EXPECT_TRUE(f.isAncestorOf(panel));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isWindow());
    const int height = f.height();
    key(f, Qt::Key_L);
    ASSERT_TRUE(panel->isVisible());
    QListWidget* list = panel->list();
    EXPECT_TRUE(list->hasFocus());
    ASSERT_TRUE(pumpUntil([&] { return f.height() > height; }, kPatience));
    EXPECT_EQ(f.height(), height + panel->sizeHint().height());
    EXPECT_EQ(list->accessibleName(), "Saved loops");
    EXPECT_EQ(f.waveform->accessibleName(), "Waveform");

    // From the Stop button on, Tab by Tab: the list and the waveform are among the stops.
    QWidget* from = testgui::controls(f).BitBtn11;
    bool reachedList = false;
    bool reachedWaveform = false;
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) == 0 || !f.isAncestorOf(w)) {
            continue;
        }
        reachedList = reachedList || (w == list && w->isVisibleTo(&f));
        reachedWaveform = reachedWaveform || w == static_cast<QWidget*>(f.waveform);
    }
    EXPECT_TRUE(reachedList);
    EXPECT_TRUE(reachedWaveform);
    // And Tab itself moves the focus there from the last control before it.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_NE(QApplication::focusWidget(), list);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list);

    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return f.height() == height; }, kPatience));
}

// Save loop as: the span at the tempo set, into the chosen format, under the name offered.
TEST_F(PracticeTools, SaveLoopAsConvertsTheSpanAtTheTempo) {
    TForm1& f = ready("a440.wav");
    fixtures::TempDir out;
    QString offered;
    f.playerBar->askLoopPath = [&](const QString& proposed) {
        offered = proposed;
        return std::optional<QString>(playertest::qpath(out / "part.wav"));
    };
    key(f, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(offered.isEmpty());  // no loop: nothing asked
    EXPECT_EQ(panel(2), "No loop to save: set A and B first");

    f.playerBar->load(file("a440.wav"));
    waitOpened();
    f.Player->setLoopPoints(1.0, 2.0);
    testgui::controls(f).ThinTrackBar2->setPosition(50);
    key(f, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(offered.endsWith("/a440 - loop 0m01s-0m02s.wav")) << offered.toStdString();
    EXPECT_EQ(panel(2), "Loop saved as part.wav");
    const fixtures::Pcm pcm = fixtures::decode(out / "part.wav");
    EXPECT_EQ(pcm.frames(), 88200u);  // one second at half speed
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440.0, 1.0);
}

}  // namespace
