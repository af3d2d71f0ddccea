// The preview player driven through its controls, on real files, with SDL's dummy driver.
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QThread>

#include "PlayerFixture.h"
#include "controls/Boxes.h"
#include "convert/ProgressForm.h"
#include "preview/core/PreviewPlayer.h"
#include "support/gui/PlayerControls.h"
#include "support/gui/Widgets.h"
#include "util/Duration.h"

namespace {

using playertest::PlayerTest;
using playertest::qpath;

// BitBtn10 is both Play and Pause. The steps pin down when Play resumes and when it loads: it
// resumes only for the same file with the slider above 0, while a slider at 0 or another file
// means a new load.
TEST_F(PlayerTest, PlayPauseAndStopFollowTheStateTable) {
    TForm1& f = create();
    // Nothing listed, then nothing selected: Play does nothing.
    testgui::controls(f).BitBtn10->click();
    // Returns at once when nothing is opening, because pumpUntil tests its condition before it
    // processes any event.
    waitOpened();
    EXPECT_EQ(caption(), "Play");
    EXPECT_EQ(stream(), 0u);
    // list() ends by clearing the selection, so this second case has rows but no selected one.
    list({file("a440.wav"), file("b660.wav")});
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    EXPECT_EQ(caption(), "Play");
    EXPECT_EQ(stream(), 0u);
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());

    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    EXPECT_EQ(caption(), "Pause");
    EXPECT_TRUE(testgui::controls(f).Timer1->isActive());
    EXPECT_EQ(f.Player->file(), file("a440.wav"));
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);
    // The first tick comes at once: the clock shows where it was, the slider moves on.
    ASSERT_TRUE(pumpUntil([&] { return !panel(0).isEmpty(); }, kPatience));
    EXPECT_EQ(panel(0), "00:00 / 00:03");
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(panel(2), "a440.wav");
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 1);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 3);
    EXPECT_EQ(testgui::controls(f).Timer1->interval(), 1000);
    // Kept to tell a resume from a load: the handle must be the same after Pause and Play, and a
    // different one after Stop and Play.
    const HSTREAM first = stream();

    // Pause needs no selected row.
    f.filesPage->sourceList()->clearSelection();
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    EXPECT_EQ(caption(), "Play");
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PAUSED);
    // No event has been processed since the first tick, so the slider still stands at 1. That
    // value above 0 is what lets the next Play resume.
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 1);

    select(0);
    testgui::controls(f)
        .BitBtn10->click();  // the same file, slider above 0: resumes without loading again
    waitOpened();
    EXPECT_EQ(caption(), "Pause");
    EXPECT_EQ(stream(), first);
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);

    testgui::controls(f).BitBtn11->click();  // Stop
    EXPECT_EQ(caption(), "Play");
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(panel(i), "") << "panel " << i;
    }
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_STOPPED);
    // Exactly 0 can be expected because the stream no longer runs: Stop has to rewind it as well
    // as halt it.
    EXPECT_EQ(fileSecond(), 0.0);
    // The loaded stream stays until the next load.
    EXPECT_EQ(stream(), first);

    testgui::controls(f).BitBtn10->click();  // after Stop the slider is at 0: loaded again
    waitOpened();
    EXPECT_NE(stream(), first);
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);

    // Wait for the slider to leave 0 before pausing. At 0 Play would load again anyway, and the
    // step with the other file would no longer show that the change of file alone forces a load.
    ASSERT_TRUE(
        pumpUntil([&] { return testgui::controls(f).ThinTrackBar1->position() > 0; }, kPatience));
    testgui::controls(f).BitBtn10->click();  // Pause, slider above 0
    waitOpened();
    ASSERT_GT(testgui::controls(f).ThinTrackBar1->position(), 0);
    select(1);
    testgui::controls(f).BitBtn10->click();  // another file: loaded and started from its beginning
    waitOpened();
    EXPECT_EQ(f.Player->file(), file("b660.wav"));
    // Not exactly 0, since the stream may already be playing while waitOpened still runs the event
    // loop.
    EXPECT_LT(fileSecond(), 0.3);
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);
}

// The slider counts playback seconds and the stream counts file seconds; file second = slider *
// tempo / 100. The test checks the conversion once for a drag and once for a resume.
TEST_F(PlayerTest, ResumeSeeksThePlaybackSecondInFileTime) {
    TForm1& f = create();
    list({file("minute.wav")});
    select(0);
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    // 60 s at 150 % last 60 / 1.5 = 40 playback seconds. The tempo was set before the load, so
    // loading has to take it into account.
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 40);
    testgui::controls(f).BitBtn10->click();  // Pause
    waitOpened();
    const HSTREAM loaded = stream();

    // Dragging the slider seeks at once: second 30 at 150 % is file second 45.
    testgui::controls(f).ThinTrackBar1->setPosition(30);
    EXPECT_NEAR(fileSecond(), 45.0, 0.001);
    EXPECT_EQ(panel(0), "00:30 / 00:40");
    // Play seeks the slider's position again itself.
    BASS_ChannelSetPosition(stream(), 0);
    // The stream was just moved to 0 without the player knowing, while the slider still says 30. A
    // Play that merely resumed would be heard near second 0 instead of 45.
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    EXPECT_EQ(stream(), loaded);
    EXPECT_NEAR(fileSecond(), 45.0, 0.3);
}

// All tempos are applied in turn to one paused stream, so the file second must stay at 60
// throughout and an error in one case would carry over into the next.
TEST_F(PlayerTest, TempoRescalesTotalRangeAndPositionAtTheSamePointOfTheMusic) {
    TForm1& f = create();
    list({file("three-minutes.wav")});
    select(0);
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    // The clock panel stays empty until the first timer tick, so its text can be compared only
    // after that.
    ASSERT_TRUE(pumpUntil([&] { return !panel(0).isEmpty(); }, kPatience));
    EXPECT_EQ(panel(0), "00:00 / 02:00");
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 120);
    testgui::controls(f).BitBtn10->click();  // Pause
    waitOpened();
    testgui::controls(f).ThinTrackBar1->setPosition(40);  // file second 60

    struct Case {
        int tempo;
        int max;
        const char* total;
        int slider;
    };
    // Both numbers are file seconds * 100 / tempo, for a length of 180 and a position of 60. At 50
    // % that gives 360 and 120. The uneven case is 57 %: 315.8 and 105.3, expected with the
    // fraction dropped as 315 and 105.
    const Case cases[] = {{50, 360, "06:00", 120},
                          {200, 90, "01:30", 30},
                          {100, 180, "03:00", 60},
                          {57, 315, "05:15", 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        testgui::controls(f).ThinTrackBar2->setPosition(c.tempo);
        EXPECT_EQ(testgui::controls(f).Label1->text(), QStringLiteral("Tempo %1%").arg(c.tempo));
        EXPECT_EQ(f.Player->tempo(), c.tempo);
        EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), c.max);
        EXPECT_EQ(f.Player->totalText(), c.total);
        EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), c.slider);
        // FormatDuration takes milliseconds, hence the factor 1000. For 50 % the panel reads
        // "02:00 / 06:00".
        EXPECT_EQ(panel(0), QStringLiteral("%1 / %2").arg(FormatDuration(c.slider * 1000),
                                                          QString::fromLatin1(c.total)));
        // Rescaling the slider did not seek, and the guard is down again.
        EXPECT_NEAR(fileSecond(), 60.0, 0.001);
        EXPECT_EQ(testgui::controls(f).ThinTrackBar1->Tag, 0);
    }
}

TEST_F(PlayerTest, TempoChangeBeforeAnyLoadAndWhileStopped) {
    TForm1& f = create();
    EXPECT_EQ(f.Player->tempoFactor(), 1.0f);
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    EXPECT_EQ(testgui::controls(f).Label1->text(), "Tempo 150%");
    // The factor is 100 / tempo and turns file seconds into playback seconds. The expected value
    // is the same float division, so exact equality holds.
    EXPECT_EQ(f.Player->tempoFactor(), 100.0f / 150.0f);
    EXPECT_EQ(f.Player->totalText(), "00:00");
    // With no file there is no length to scale: the total reads zero, but the slider keeps a
    // usable range of 100.
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 100);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 0);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->Tag, 0);
    EXPECT_EQ(panel(0), "");

    list({file("three-minutes.wav")});
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    ASSERT_TRUE(pumpUntil([&] { return !panel(0).isEmpty(); }, kPatience));
    testgui::controls(f).BitBtn11->click();
    // After Stop the stream is still loaded, so the range follows the tempo (180 / 2 = 90), but
    // the blank clock must not come back before a seek or a tick.
    testgui::controls(f).ThinTrackBar2->setPosition(200);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 90);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 0);
    EXPECT_EQ(panel(0), "");
    // Seeking still works afterwards.
    testgui::controls(f).ThinTrackBar1->setPosition(30);
    EXPECT_NEAR(fileSecond(), 60.0, 0.001);
    EXPECT_EQ(panel(0), "00:30 / 01:30");
}

TEST_F(PlayerTest, EndOfFileStopsOnceOnTheUserInterfaceThread) {
    TForm1& f = create();
    list({file("short.wav"), file("a440.wav")});
    // Stop is the one thing that moves the playing slider back to 0.
    std::vector<QThread*> stops;
    // A lambda connected without a context object runs in the thread that emits the signal, so
    // currentThread() records where the slider was really moved. valueChanged fires only on a real
    // change, so each entry is one return to 0.
    QObject::connect(testgui::controls(f).ThinTrackBar1, &QSlider::valueChanged, [&](int value) {
        if (value == 0) {
            stops.push_back(QThread::currentThread());
        }
    });
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    ASSERT_TRUE(pumpUntil([&] { return caption() == "Play"; }, kPatience));
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 0);
    EXPECT_EQ(panel(0), "");
    EXPECT_EQ(panel(2), "");
    // Leaves time for a second queued stop to arrive, which would otherwise be missed by the count
    // below.
    pump(300);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], QApplication::instance()->thread());

    // An end queued for a stream that another file has replaced since stops nothing.
    const HSTREAM ended = stream();
    select(1);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    ASSERT_NE(stream(), ended);
    // Calls the end callback by hand with the old handle as its channel, as if that end had been
    // reported late. The pump after it lets whatever the call queued run before the checks.
    quillon::preview::PreviewPlayer::onStreamEnd(0, ended, 0, nullptr);
    pump(100);
    EXPECT_EQ(caption(), "Pause");
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);
}

TEST_F(PlayerTest, DoubleClickPlaysTheRowFromItsStart) {
    TForm1& f = create();
    list({file("a440.wav"), file("b660.wav")});
    emit f.filesPage->sourceList()->doubleClicked(QModelIndex());
    EXPECT_EQ(stream(), 0u);
    EXPECT_EQ(caption(), "Play");

    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    // The first file must be well past its beginning, so that a position carried over to the
    // second row would show.
    ASSERT_TRUE(
        pumpUntil([&] { return testgui::controls(f).ThinTrackBar1->position() >= 2; }, kPatience));
    select(1);
    emit f.filesPage->sourceList()->doubleClicked(f.filesPage->sourceList()->currentIndex());
    waitOpened();
    EXPECT_EQ(f.Player->file(), file("b660.wav"));
    EXPECT_EQ(caption(), "Pause");
    EXPECT_LT(fileSecond(), 0.3);
    // 1 is allowed because the first tick already moves the slider on from 0.
    EXPECT_LE(testgui::controls(f).ThinTrackBar1->position(), 1);
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);
}

TEST_F(PlayerTest, AFileThatCannotBeOpenedIsNotPlayed) {
    TForm1& f = create();
    const QString garbage = qpath(fixtures::corpusDir() / "broken" / "tinytag-invalid_file.wav");
    list({garbage});
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    pump(50);
    EXPECT_EQ(caption(), "Play");
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());
    EXPECT_EQ(stream(), 0u);
    EXPECT_EQ(panel(0), "");
    // The failure is reported in the status bar, by file name without its folder. The audio error
    // box, recorded in `boxes`, must stay unused.
    EXPECT_EQ(panel(2), "Cannot play tinytag-invalid_file.wav");
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(PlayerTest, RemoveAllAndConvertStopThePreview) {
    TForm1& f = create();
    // Returns a bool for the caller to assert, as ASSERT macros need a function returning void.
    // Waiting for the clock text also makes sure the first tick has moved the slider, so the later
    // check for 0 proves a reset.
    const auto playing = [&] {
        select(0);
        testgui::controls(f).BitBtn10->click();
        waitOpened();
        return pumpUntil([&] { return !panel(0).isEmpty(); }, kPatience);
    };
    const auto expectStopped = [&] {
        EXPECT_EQ(caption(), "Play");
        EXPECT_FALSE(testgui::controls(f).Timer1->isActive());
        EXPECT_EQ(testgui::controls(f).ThinTrackBar1->position(), 0);
        EXPECT_EQ(panel(0), "");
        EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_STOPPED);
    };
    list({file("a440.wav")});
    ASSERT_TRUE(playing());
    testgui::child<QPushButton>(&f, "BitBtn4")->click();
    expectStopped();

    // Convert stops the preview before its batch starts (which the test does not let run).
    auto progress = std::make_unique<TForm3>(*f.session, &f);
    // Replaced by a function that does nothing, so that no message can hold up the test, and put
    // back at the end.
    const auto previousMessage = ShowConvertMessage;
    ShowConvertMessage = [](const ConvertMessage&) {};
    list({file("a440.wav")});
    f.filesPage->sourceList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(playing());
    testgui::child<QPushButton>(&f, "BitBtn9")->click();
    expectStopped();
    // Destroyed while the silent message function is still in place, and before the main window
    // goes in TearDown.
    progress.reset();
    ShowConvertMessage = previousMessage;
}

TEST_F(PlayerTest, LinkLabelsResetTheirControls) {
    TForm1& f = create();
    list({file("a440.wav")});
    select(0);
    testgui::controls(f).BitBtn10->click();
    waitOpened();
    testgui::controls(f).ThinTrackBar2->setPosition(150);
    testgui::controls(f).ComboBox4->setCurrentIndex(24);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it itself. Index 24 gives key 24 - 12 = 12.
    emit testgui::controls(f).ComboBox4->activated(24);
    EXPECT_EQ(f.Player->key(), 12);
    testgui::controls(f).ThinTrackBar4->setPosition(0);

    emit testgui::controls(f).Label1->clicked();
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 100);
    EXPECT_EQ(testgui::controls(f).Label1->text(), "Tempo 100%");
    EXPECT_EQ(f.Player->tempo(), 100);
    EXPECT_EQ(f.Player->tempoFactor(), 1.0f);
    emit testgui::controls(f).Label9->clicked();
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 12);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentText(), "Original Key");
    EXPECT_EQ(f.Player->key(), 0);
    emit testgui::controls(f).Label27->clicked();
    EXPECT_EQ(testgui::controls(f).ThinTrackBar4->position(), 50);

    // Already at 100: the click moves nothing, so the tempo handler does not run.
    testgui::child<QScrollBar>(&f, "ScrollBar2")->setValue(50);
    // The scroll bar changes the factor to 100 / 50 = 2 while the tempo slider stays at 100.
    // Setting the slider to 100 again emits no valueChanged, so the factor survives the click on
    // the label.
    EXPECT_EQ(f.Player->tempoFactor(), 2.0f);
    emit testgui::controls(f).Label1->clicked();
    EXPECT_EQ(f.Player->tempoFactor(), 2.0f);
}

TEST_F(PlayerTest, KeyListReadsFromAnOctaveDownToAnOctaveUp) {
    TForm1& f = create();
    EXPECT_EQ(testgui::items(testgui::controls(f).ComboBox4), testgui::kKeyTexts);
    EXPECT_EQ(testgui::controls(f).ComboBox4->currentIndex(), 12);
    // Each choice applies its index minus 12.
    for (int index : {0, 3, 24}) {
        testgui::controls(f).ComboBox4->setCurrentIndex(index);
        emit testgui::controls(f).ComboBox4->activated(index);
        EXPECT_EQ(f.Player->key(), index - 12);
    }
}

}  // namespace

namespace {

// Play opens the file in the background: the click returns before the file is open, and the
// file plays once it is. Closing the window while a file opens waits for nothing; what the open
// brings later finds no player and is freed.
TEST_F(PlayerTest, PlayOpensTheFileInTheBackgroundAndPlaysOnceItIsOpen) {
    TForm1& f = create();
    list({file("minute.wav")});
    select(0);
    testgui::controls(f).BitBtn10->click();
    // These checks come before the event loop gets a turn. The requested file is already known,
    // but there is no stream yet, and the button and timer still show the stopped state.
    EXPECT_TRUE(f.Player->isOpening());
    EXPECT_EQ(f.Player->file(), file("minute.wav"));
    EXPECT_EQ(stream(), 0u);
    EXPECT_EQ(caption(), "Play");
    EXPECT_FALSE(testgui::controls(f).Timer1->isActive());
    waitOpened();
    EXPECT_EQ(caption(), "Pause");
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 60);

    // Stop and Play again load the file again; the window goes while it opens.
    testgui::controls(f).BitBtn11->click();
    // Stop has put the slider back to 0, so this Play opens the file again instead of resuming.
    testgui::controls(f).BitBtn10->click();
    ASSERT_TRUE(f.Player->isOpening());
    // From here `f` dangles and form_ is empty, so helpers that go through form_, such as
    // caption() or stream(), must not be called. The reset in TearDown then does nothing.
    form_.reset();
    // opensRunning is static and can be asked without a player. Waiting for 0 also lets the
    // background open finish before TearDown calls BASS_Free.
    EXPECT_TRUE(
        pumpUntil([] { return quillon::preview::PreviewPlayer::opensRunning() == 0; }, kPatience));
}

}  // namespace
