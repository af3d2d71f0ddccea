// The developer page's player: the open button, "play" and "stop", the drive, folder and file
// lists, and the tempo-scale bar.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QStorageInfo>
#include <fstream>

#include "PlayerFixture.h"
#include "help/DeveloperPage.h"
#include "support/gui/PlayerControls.h"
#include "support/gui/Widgets.h"

namespace {

using playertest::PlayerTest;
using playertest::qpath;
namespace fs = std::filesystem;

// Drives the window through child widgets found by object name, then compares what the lists,
// labels and player show. Tests that load a file wait with waitOpened() before reading the stream
// or the total time, because loading finishes later. The open dialog is replaced by a function put
// in chooseFile, and message boxes are read from the fixture's list. Row texts are trimmed, so
// indentation in a list does not affect a comparison, but their order does.
QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out << list->item(i)->text().trimmed();
    }
    return out;
}

TEST_F(PlayerTest, OpenButtonReleasesThePreviewAndReportsTheFileUnplayable) {
    TForm1& f = create();
    f.LoadPreview(file("a440.wav"));
    waitOpened();
    ASSERT_NE(stream(), 0u);
    EXPECT_EQ(testgui::child<QPushButton>(&f, "btnOpen")->text(), file("a440.wav"));
    // Loading shows the developer page's pitch bar position again.
    EXPECT_EQ(testgui::child<QLabel>(&f, "Label2")->text(), "0");
    // Kept because stream() is 0 once the other file is opened, and the old handle is still needed
    // to ask BASS about it.
    const HSTREAM loaded = stream();

    // Cancelled: nothing happens.
    f.developerPage->chooseFile = [] { return QString(); };
    testgui::child<QPushButton>(&f, "btnOpen")->click();
    EXPECT_EQ(stream(), loaded);
    EXPECT_TRUE(boxes.isEmpty());

    // Set beforehand, so the later check on this label cannot pass merely because nothing touched
    // it.
    testgui::child<QLabel>(&f, "lbTitle")->setText("a title");
    f.developerPage->chooseFile = [this] { return file("b660.wav"); };
    testgui::child<QPushButton>(&f, "btnOpen")->click();
    EXPECT_EQ(f.developerPage->openedFile(), file("b660.wav"));
    EXPECT_EQ(stream(), 0u);
    // BASS also answers "stopped" for a handle that is no longer valid, so this holds whether the
    // stream was stopped or freed.
    EXPECT_EQ(BASS_ChannelIsActive(loaded), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(testgui::child<QPushButton>(&f, "btnOpen")->text(), "click here to open a file...");
    EXPECT_EQ(testgui::child<QLabel>(&f, "lbTitle")->text(), "");
    // An ASSERT, since the next line indexes the list. Only the start of the message is compared,
    // which leaves the error number open.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Can\"t play the file\n(Error code: "))
        << boxes[0].toStdString();
}

TEST_F(PlayerTest, FileListShowsTheMaskedFilesOfTheFolderChosenInTheOtherLists) {
    TForm1& f = create();
    const fixtures::TempDir dir;
    fs::create_directories(dir / "songs" / "inner");
    // Created out of order and with mixed case: the list must sort them, match "a.KAR" despite its
    // capitals, and leave out "c.wav" and "d.midi".
    for (const char* name : {"b.mid", "a.KAR", "c.wav", "d.midi", "songs/e.mid"}) {
        std::ofstream(dir / name) << "x";
    }

    f.developerPage->setFileListFolder(qpath(dir.path()));
    EXPECT_EQ(texts(testgui::child<QListWidget>(&f, "FileListBox1")),
              QStringList({"a.KAR", "b.mid"}));
    const QStringList folders = texts(testgui::child<QListWidget>(&f, "DirectoryListBox1"));
    // The folder list runs from the root down to the subfolders, so the only subfolder is the last
    // row; the step below relies on that to find it.
    EXPECT_EQ(folders.last(), "songs");
    EXPECT_EQ(folders.first(), "/");
    EXPECT_EQ(testgui::child<QComboBox>(&f, "DriveComboBox1")->currentData().toString(),
              QStorageInfo(qpath(dir.path())).rootPath());

    // Opening a folder in the folder list shows its files, and the way back up.
    QListWidgetItem* songs =
        testgui::child<QListWidget>(&f, "DirectoryListBox1")
            ->item(testgui::child<QListWidget>(&f, "DirectoryListBox1")->count() - 1);
    emit testgui::child<QListWidget>(&f, "DirectoryListBox1")->itemActivated(songs);
    EXPECT_EQ(f.developerPage->fileListFolder(), qpath(dir / "songs"));
    EXPECT_EQ(texts(testgui::child<QListWidget>(&f, "FileListBox1")), QStringList({"e.mid"}));
    EXPECT_EQ(texts(testgui::child<QListWidget>(&f, "DirectoryListBox1")).last(), "inner");

    // Choosing a drive shows its top folder. Which drives there are is the machine's (a chroot
    // may see none): another one than the folder's own when there is one.
    QComboBox* drives = testgui::child<QComboBox>(&f, "DriveComboBox1");
    if (drives->count() > 0) {
        int other = 0;
        // Stops at the first drive unlike the current one, or at the last entry. With a single
        // drive it stays at 0 and that drive is chosen again.
        while (other + 1 < drives->count() && drives->itemData(other) == drives->currentData()) {
            ++other;
        }
        const QString root = drives->itemData(other).toString();
        // Qt sends activated only for a user's choice, so it is emitted by hand. Emitting does not
        // move the index itself; the check on currentIndex() shows that the page did.
        emit drives->activated(other);
        EXPECT_EQ(f.developerPage->fileListFolder(), root);
        EXPECT_EQ(drives->currentIndex(), other);
    }

    // "play" loads the chosen file (which the library cannot play) and "stop" stops the stream.
    f.developerPage->setFileListFolder(qpath(dir / "songs"));
    // The drive step left another folder showing, hence the return to "songs", where row 0 is
    // "e.mid".
    testgui::child<QListWidget>(&f, "FileListBox1")->setCurrentRow(0);
    testgui::child<QPushButton>(&f, "Button4")->click();
    waitOpened();
    EXPECT_EQ(f.Player->file(), qpath(dir / "songs" / "e.mid"));
    EXPECT_EQ(testgui::child<QPushButton>(&f, "btnOpen")->text(), f.Player->file());
    // "e.mid" holds just an "x" and gives nothing to play, so a real sound is loaded and started
    // to give "stop" something to act on.
    f.LoadPreview(file("a440.wav"));
    waitOpened();
    ASSERT_TRUE(f.Player->play());
    testgui::child<QPushButton>(&f, "Button5")->click();
    EXPECT_EQ(BASS_ChannelIsActive(stream()), BASS_ACTIVE_STOPPED);
}

TEST_F(PlayerTest, TempoScaleBarChangesOnlyTheFactorAndTheTotal) {
    TForm1& f = create();
    f.LoadPreview(file("three-minutes.wav"));
    waitOpened();
    const HSTREAM loaded = stream();
    // At 25 the factor is 4, so the 180-second file totals 180 × 4 = 720 seconds, shown as 12:00.
    testgui::child<QScrollBar>(&f, "ScrollBar2")->setValue(25);
    EXPECT_EQ(f.Player->tempoFactor(), 4.0f);
    EXPECT_EQ(f.Player->totalText(), "12:00");
    // The tempo bar stays at 100 and the position bar still counts the file's own 180 seconds. The
    // same handle afterwards shows the file was not opened again.
    EXPECT_EQ(testgui::controls(f).ThinTrackBar2->position(), 100);
    EXPECT_EQ(testgui::controls(f).ThinTrackBar1->maximum(), 180);
    EXPECT_EQ(stream(), loaded);
}

}  // namespace
