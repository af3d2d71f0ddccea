// The developer page on its own, with a session and a preview player and no window: it shows and
// edits the session's settings, follows the player, and asks for what only a window can do
// through its signals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <fstream>

#include "HelpTestSupport.h"
#include "help/DeveloperPage.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "support/Fixtures.h"
#include "support/gui/Widgets.h"

namespace {

using quillon::session::ConversionSettings;
using testgui::child;

struct Alone {
    Alone() { helptest::app(); }
    quillon::session::Session session;
    quillon::preview::PreviewPlayer player;
    DeveloperPage page{session, player};
};

TEST(DeveloperPageAlone, ShowsAndEditsTheSessionSettings) {
    Alone a;
    auto* high = child<QComboBox>(&a.page, "ComboBox8");
    auto* low = child<QComboBox>(&a.page, "ComboBox9");
    auto* quality = child<QLineEdit>(&a.page, "Edit4");
    auto* command = child<QLineEdit>(&a.page, "Edit3");

    ConversionSettings s = a.session.settings();
    s.mp3HighBitrateIndex = 2;
    s.mp3LowBitrateIndex = 5;
    s.setOggQuality(7);
    a.session.setSettings(s);
    EXPECT_EQ(high->currentText(), "192 Kbps");
    EXPECT_EQ(low->currentText(), "64 Kbps");
    EXPECT_EQ(quality->text(), "7");

    // The user's choices reach the session.
    high->setCurrentIndex(0);
    emit high->activated(0);
    EXPECT_EQ(a.session.settings().mp3HighBitrateIndex, 0);
    low->setCurrentIndex(10);
    emit low->activated(10);
    EXPECT_EQ(a.session.settings().mp3LowBitrateIndex, 10);

    // A text that is no number changes nothing; one out of range is taken at the nearest end.
    quality->setText("abc");
    EXPECT_EQ(a.session.settings().oggQuality, 7);
    quality->setText("15");
    EXPECT_EQ(a.session.settings().oggQuality, 10);
    EXPECT_EQ(quality->text(), "10");

    command->setText("lame -");
    EXPECT_EQ(a.session.encoderCommand(), "lame -");
    a.session.setEncoderCommand("oggenc -");
    EXPECT_EQ(command->text(), "oggenc -");
}

TEST(DeveloperPageAlone, AsksTheWindowThroughItsSignals) {
    Alone a;
    int cleared = 0;
    int exports = 0;
    QStringList play;
    QStringList errors;
    QObject::connect(&a.page, &DeveloperPage::clearPageAreaRequested, [&] { ++cleared; });
    QObject::connect(&a.page, &DeveloperPage::exportStarted, [&] { ++exports; });
    QObject::connect(&a.page, &DeveloperPage::playRequested,
                     [&](const QString& path) { play << path; });
    QObject::connect(&a.page, &DeveloperPage::audioError,
                     [&](const QString& message) { errors << message; });

    child<QPushButton>(&a.page, "Button8")->click();
    EXPECT_EQ(cleared, 1);

    const fixtures::TempDir dir;
    std::ofstream(dir / "song.mid") << "x";
    const QString folder = QString::fromStdString(dir.path().string());
    a.page.setFileListFolder(folder);
    auto* files = child<QListWidget>(&a.page, "FileListBox1");
    auto* playButton = child<QPushButton>(&a.page, "Button4");
    // Nothing chosen: the window is asked to play nothing.
    playButton->click();
    files->setCurrentRow(0);
    playButton->click();
    EXPECT_EQ(play, QStringList({"", folder + "/song.mid"}));

    // A cancelled open dialog does nothing; a chosen file is reported unplayable.
    auto* open = child<QPushButton>(&a.page, "btnOpen");
    a.page.chooseFile = [] { return QString(); };
    open->click();
    EXPECT_TRUE(errors.isEmpty());
    a.page.chooseFile = [&] { return folder + "/song.mid"; };
    open->click();
    EXPECT_EQ(errors, QStringList({"Can\"t play the file"}));
    EXPECT_EQ(a.page.openedFile(), folder + "/song.mid");
    EXPECT_EQ(open->text(), "click here to open a file...");

    // "export wav" with no file chosen in the open dialog starts nothing.
    child<QPushButton>(&a.page, "Button1")->click();
    EXPECT_EQ(exports, 0);
}

TEST(DeveloperPageAlone, FollowsWhatThePlayerLoads) {
    Alone a;
    auto* readout = child<QLabel>(&a.page, "Label2");
    child<QScrollBar>(&a.page, "ScrollBar1")->setValue(-5);
    readout->setText("Label2");
    emit a.player.fileLoaded("/music/a.wav");
    EXPECT_EQ(child<QPushButton>(&a.page, "btnOpen")->text(), "/music/a.wav");
    EXPECT_EQ(readout->text(), "-5");
}

}  // namespace
