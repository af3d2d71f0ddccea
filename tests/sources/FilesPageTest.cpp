// The Files page driven as the user drives it: the dialog (replaced, never shown), drops sent
// to the main window, the buttons, ticks and header clicks, on real files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <memory>

#include "QtPrinters.h"
#include "app/MainForm.h"
#include "preview/PlayerBar.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/PlayerControls.h"
#include "support/gui/Sources.h"
#include "support/gui/Widgets.h"

namespace {

namespace fs = fixtures::fs;

QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

void writeText(const fs::path& path, const char* text) {
    std::ofstream(path) << text;
}

class FilesList : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TForm1>();
        list_ = form_->filesPage->sourceList();
        form_->filesPage->runOpenDialog = [this] {
            ++dialogsShown_;
            return dialogAnswer_;
        };
    }
    void TearDown() override { form_.reset(); }

    // A control of the window by its name.
    template <class T>
    T* control(const char* name) const {
        return testgui::child<T>(form_.get(), name);
    }

    // Picks `files` in the dialog and confirms it; no files means the dialog is cancelled.
    // Returns once the rows are listed and measured.
    void addThroughDialog(std::optional<QStringList> files) {
        dialogAnswer_ = std::move(files);
        control<QPushButton>("BitBtn2")->click();
        testgui::waitForSources(*form_->session);
    }

    // A drag entering the main window and dropping there. The window takes drops as start-up
    // leaves it; which pages switch that off is not the Files page's business.
    void drop(const QList<QUrl>& urls) {
        form_->setAcceptDrops(true);
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &event);
        testgui::waitForSources(*form_->session);
    }

    QTreeWidgetItem* row(int i) const { return list_->topLevelItem(i); }
    int rowCount() const { return list_->topLevelItemCount(); }

    // One column's texts, top to bottom.
    QStringList column(int c) const {
        QStringList texts;
        for (int i = 0; i < rowCount(); ++i) {
            texts << row(i)->text(c);
        }
        return texts;
    }

    void tick(int i, bool ticked) {
        row(i)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    }
    std::vector<bool> ticks() const {
        std::vector<bool> result;
        for (int i = 0; i < rowCount(); ++i) {
            result.push_back(row(i)->checkState(0) == Qt::Checked);
        }
        return result;
    }

    fixtures::TempDir dir_;
    std::unique_ptr<TForm1> form_;
    QTreeWidget* list_ = nullptr;
    std::optional<QStringList> dialogAnswer_;
    int dialogsShown_ = 0;
};

TEST_F(FilesList, HoldsTheListItsButtonsTheFormatChoiceAndConvert) {
    EXPECT_EQ(form_->PageControl1->tabText(0), "1. Files   ");
    EXPECT_EQ(control<QLabel>("Label3")->text(), "Step 1: Choose source files");
    EXPECT_EQ(control<QGroupBox>("GroupBox2")->title(), "Source files");
    const std::pair<QPushButton*, const char*> buttons[] = {
        {control<QPushButton>("BitBtn2"), "Add files..."},
        {control<QPushButton>("AddFolderButton"), "Add folder..."},
        {control<QPushButton>("BitBtn3"), "Remove"},
        {control<QPushButton>("BitBtn4"), "Remove all"},
        {control<QPushButton>("BitBtn5"), "Check all"},
        {control<QPushButton>("BitBtn6"), "Uncheck all"},
        {control<QPushButton>("BitBtn7"), "Invert"},
        {control<QPushButton>("BitBtn9"), "Convert"},
    };
    for (const auto& [button, caption] : buttons) {
        EXPECT_EQ(button->text(), caption);
        EXPECT_TRUE(form_->TabSheet2->isAncestorOf(button)) << caption;
    }
    EXPECT_FALSE(control<QPushButton>("BitBtn9")->isEnabled());
    EXPECT_EQ(control<QLabel>("Label8")->text(), "New format:");
    // The first four formats where they have always been, the later ones after them.
    ASSERT_EQ(control<QComboBox>("ComboBox1")->count(), 7);
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(0), "Wav");
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(3), "Ogg");
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(4), "Flac");
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(5), "Opus");
    EXPECT_EQ(control<QComboBox>("ComboBox1")->itemText(6), "M4a");
    EXPECT_EQ(control<QComboBox>("ComboBox1")->currentText(), "Wav");
    // The settings file keys on object names.
    EXPECT_EQ(form_->findChild<QCheckBox*>("CheckBox3"), control<QCheckBox>("CheckBox3"));
    EXPECT_EQ(form_->findChild<QComboBox*>("ComboBox1"), control<QComboBox>("ComboBox1"));

    const QTreeWidgetItem* header = list_->headerItem();
    EXPECT_EQ(header->text(0), "File");
    EXPECT_EQ(header->text(1), "Length");
    EXPECT_EQ(header->text(2), "Path");
    EXPECT_GE(list_->columnWidth(1), 50);  // wider when its texts need it
    EXPECT_EQ(list_->columnWidth(2), 0);
    EXPECT_EQ(list_->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list_->editTriggers(), QAbstractItemView::NoEditTriggers);

    // "Show path" shows and hides the path column.
    EXPECT_FALSE(control<QCheckBox>("CheckBox3")->isChecked());
    control<QCheckBox>("CheckBox3")->setChecked(true);
    EXPECT_EQ(list_->columnWidth(2), 300);
    control<QCheckBox>("CheckBox3")->setChecked(false);
    EXPECT_EQ(list_->columnWidth(2), 0);
}

TEST_F(FilesList, DialogAppendsUntickedMeasuredRowsOnceEachAndSelectsTheFirst) {
    fixtures::makeTone(dir_ / "short.wav", 440, 2.5);
    fixtures::makeTone(dir_ / "Long.wav", 440, 3.5);
    writeText(dir_ / "garbage.mp3", "this is not audio");
    const fs::path corpusFile = fixtures::corpusDir() / "mp3/tinytag-non_ascii_filename_äää.mp3";

    addThroughDialog(QStringList{qpath(dir_ / "short.wav"), qpath(dir_ / "Long.wav"),
                                 qpath(dir_ / "garbage.mp3"), qpath(corpusFile)});
    EXPECT_EQ(dialogsShown_, 1);
    EXPECT_EQ(column(0), QStringList({"short.wav", "Long.wav", "garbage.mp3",
                                      "tinytag-non_ascii_filename_äää.mp3"}));
    // Halfway lengths go to the even second; a file that cannot be opened is still listed.
    EXPECT_EQ(column(1), QStringList({"00:02", "00:04", "--:--", "00:05"}));
    EXPECT_EQ(column(2)[0], qpath(dir_ / "short.wav"));
    EXPECT_EQ(column(2)[3], qpath(corpusFile));
    EXPECT_EQ(ticks(), std::vector<bool>(4, false));
    EXPECT_EQ(list_->selectedItems(), QList<QTreeWidgetItem*>{row(0)});
    EXPECT_EQ(form_->session->sources().size(), 4);
    EXPECT_FALSE(control<QPushButton>("BitBtn9")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A path already listed is left out; one that differs only in letter case names another
    // file and is listed. New rows go to the end and the selection stays where it is.
    list_->setCurrentItem(row(1));
    fixtures::makeTone(dir_ / "SHORT.wav", 440, 1.0);
    addThroughDialog(QStringList{qpath(dir_ / "short.wav"), qpath(dir_ / "SHORT.wav"),
                                 qpath(dir_ / "Long.wav")});
    EXPECT_EQ(column(0), QStringList({"short.wav", "Long.wav", "garbage.mp3",
                                      "tinytag-non_ascii_filename_äää.mp3", "SHORT.wav"}));
    EXPECT_EQ(column(1).last(), "00:01");
    EXPECT_EQ(list_->selectedItems(), QList<QTreeWidgetItem*>{row(1)});

    // Cancelling on a list without a selection still selects the first row.
    list_->clearSelection();
    addThroughDialog(std::nullopt);
    EXPECT_EQ(dialogsShown_, 3);
    EXPECT_EQ(rowCount(), 5);
    EXPECT_EQ(list_->selectedItems(), QList<QTreeWidgetItem*>{row(0)});
}

TEST_F(FilesList, DropAddsOnlyExistingAudioFilesAndOnlyOnTheFilesPage) {
    fs::create_directory(dir_ / "folder");
    fs::create_directory(dir_ / "album.mp3");  // a folder named like a file
    fs::create_directory(dir_ / "my.music");
    writeText(dir_ / "notes.txt", "notes");
    writeText(dir_ / "my.music" / "track", "no extension");
    fixtures::makeTone(dir_ / "TRACK.MP3", 440, 1.0, 44100, 2, {"-c:a", "libmp3lame"});
    const auto url = [this](const char* name) { return QUrl::fromLocalFile(qpath(dir_ / name)); };

    drop({url("folder"), url("notes.txt"), url("TRACK.MP3"), url("album.mp3"),
          url("my.music/track"), url("missing.wav"), QUrl("https://example.org/song.mp3")});
    EXPECT_EQ(column(0), QStringList{"TRACK.MP3"});
    EXPECT_EQ(column(1), QStringList{"00:01"});
    EXPECT_EQ(list_->selectedItems(), QList<QTreeWidgetItem*>{row(0)});
    EXPECT_EQ(dialogsShown_, 0);

    // Listed already; a name that differs only in letter case is another file.
    drop({url("TRACK.MP3")});
    EXPECT_EQ(rowCount(), 1);
    fixtures::makeTone(dir_ / "track.mp3", 440, 2.0, 44100, 2, {"-c:a", "libmp3lame"});
    drop({url("track.mp3")});
    EXPECT_EQ(column(0), QStringList({"TRACK.MP3", "track.mp3"}));
    EXPECT_EQ(column(1), QStringList({"00:01", "00:02"}));

    // The window may still take drops on another page; they change nothing visible there.
    fixtures::makeTone(dir_ / "other.wav", 440, 1.0);
    form_->PageControl1->setCurrentIndex(1);
    drop({url("other.wav")});
    EXPECT_EQ(rowCount(), 2);
    form_->PageControl1->setCurrentIndex(0);
    drop({url("other.wav")});
    EXPECT_EQ(column(0), QStringList({"TRACK.MP3", "track.mp3", "other.wav"}));
    EXPECT_EQ(dialogsShown_, 0);
}

// A music library comes in whole, dropped or through "Add folder...": every audio file below the
// folder in the order of the paths, measured; nothing hidden, no text, no temporary file, no
// second pass through the link loop. A dropped file of another name is taken when it holds
// audio.
TEST_F(FilesList, FoldersDroppedOrChosenListEveryAudioFileBelowThem) {
    const fs::path lib = dir_ / "lib";
    fs::create_directory(lib);
    const fixtures::Library library = fixtures::makeLibrary(lib);
    fixtures::makeTone(dir_ / "voice.memo", 440, 2.0, 44100, 1, {"-f", "wav"});
    writeText(dir_ / "notes.memo", "not audio");
    QStringList tracks;
    QStringList lengths;
    for (size_t i = 0; i < library.tracks.size(); ++i) {
        tracks << qpath(lib / library.tracks[i]);
        lengths << QStringLiteral("00:0%1").arg(static_cast<int>(library.seconds[i]));
    }
    const auto url = [](const fs::path& p) { return QUrl::fromLocalFile(qpath(p)); };

    drop({url(dir_ / "notes.memo"), url(lib / "ArtistB"), url(dir_ / "voice.memo")});
    // ArtistB's link up leads to ArtistA once; then the file of another name.
    EXPECT_EQ(column(2), QStringList({tracks[2], tracks[3],
                                      qpath(lib / "ArtistB/Album2/up/ArtistA/Album1/01 Intro.flac"),
                                      qpath(lib / "ArtistB/Album2/up/ArtistA/Album1/02 Song.opus"),
                                      qpath(dir_ / "voice.memo")}));
    EXPECT_EQ(column(1), QStringList({lengths[2], lengths[3], lengths[0], lengths[1], "00:02"}));
    EXPECT_EQ(list_->selectedItems(), QList<QTreeWidgetItem*>{row(0)});

    control<QPushButton>("BitBtn4")->click();
    int folderDialogs = 0;
    form_->filesPage->runFolderDialog = [&] {
        ++folderDialogs;
        return std::optional<QString>(qpath(lib));
    };
    control<QPushButton>("AddFolderButton")->click();
    testgui::waitForSources(*form_->session);
    EXPECT_EQ(folderDialogs, 1);
    EXPECT_EQ(column(2), tracks);
    EXPECT_EQ(column(1), lengths);
    EXPECT_EQ(column(0),
              QStringList({"01 Intro.flac", "02 Song.opus", "01 Intro.flac", "02 Song.aiff"}));
    EXPECT_EQ(ticks(), std::vector<bool>(4, false));
    // Each row remembers the folder it came through: its outputs keep their path below it.
    EXPECT_EQ(form_->session->baseOf(tracks[3]), qpath(lib));

    // Cancelling the folder dialog adds nothing; the same folder again adds nothing either.
    form_->filesPage->runFolderDialog = [] { return std::optional<QString>(); };
    control<QPushButton>("AddFolderButton")->click();
    drop({url(lib)});
    EXPECT_EQ(rowCount(), 4);
}

// Rows show as soon as they are found, before their lengths are measured, and the list takes
// clicks meanwhile: the measuring happens away from the window's thread.
TEST_F(FilesList, RowsShowBeforeTheirLengthsAreMeasured) {
    const fs::path lib = dir_ / "many";
    fs::create_directory(lib);
    fixtures::makeTone(lib / "000.wav", 440, 1.0);
    QStringList paths;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.wav", i);
        if (i > 0) {
            fs::copy_file(lib / "000.wav", lib / name);
        }
        paths << qpath(lib / name);
    }
    int rowsAtFirstChunk = -1;
    int unmeasuredAtFirstChunk = -1;
    QObject::connect(form_->session, &quillon::session::Session::sourcesAdded, list_, [&] {
        if (rowsAtFirstChunk < 0) {
            rowsAtFirstChunk = rowCount();
            unmeasuredAtFirstChunk = static_cast<int>(column(1).count(QString()));
        }
    });
    form_->filesPage->runFolderDialog = [&] { return std::optional<QString>(qpath(lib)); };
    control<QPushButton>("AddFolderButton")->click();
    EXPECT_EQ(rowCount(), 0);  // nothing searched on the window's thread
    testgui::waitForSources(*form_->session);
    EXPECT_GT(rowsAtFirstChunk, 0);
    EXPECT_EQ(unmeasuredAtFirstChunk, rowsAtFirstChunk);
    EXPECT_EQ(column(2), paths);
    EXPECT_EQ(column(1), QStringList(300, "00:01"));
}

TEST_F(FilesList, TicksDriveConvertAndRemoveTakesTheTickedRowsOnly) {
    QStringList paths;
    for (const char* name : {"first.wav", "second.wav", "third.wav"}) {
        fixtures::makeTone(dir_ / name, 440, 0.5);
        paths << qpath(dir_ / name);
    }
    addThroughDialog(paths);

    tick(1, true);
    EXPECT_TRUE(control<QPushButton>("BitBtn9")->isEnabled());
    tick(1, false);
    EXPECT_FALSE(control<QPushButton>("BitBtn9")->isEnabled());

    const struct {
        QPushButton* button;
        std::vector<bool> after;
    } steps[] = {
        {control<QPushButton>("BitBtn5"), {true, true, true}},     // Check all
        {control<QPushButton>("BitBtn7"), {false, false, false}},  // Invert
        {control<QPushButton>("BitBtn7"), {true, true, true}},
        {control<QPushButton>("BitBtn6"), {false, false, false}},  // Uncheck all
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button->text().toStdString());
        step.button->click();
        EXPECT_EQ(ticks(), step.after);
        EXPECT_EQ(control<QPushButton>("BitBtn9")->isEnabled(), step.after[0]);
    }
    tick(1, true);
    control<QPushButton>("BitBtn7")->click();
    EXPECT_EQ(ticks(), std::vector<bool>({true, false, true}));

    control<QPushButton>("BitBtn3")->click();  // Remove
    EXPECT_EQ(column(2), QStringList{paths[1]});
    EXPECT_EQ(ticks(), std::vector<bool>{false});
    EXPECT_FALSE(control<QPushButton>("BitBtn9")->isEnabled());
    EXPECT_EQ(form_->session->sources(), QStringList{paths[1]});

    // The removed files can be added again.
    addThroughDialog(paths);
    EXPECT_EQ(column(2), QStringList({paths[1], paths[0], paths[2]}));
}

TEST_F(FilesList, RemoveAllEmptiesTheListAndStopsThePreview) {
    fixtures::makeTone(dir_ / "a.wav", 440, 0.5);
    addThroughDialog(QStringList{qpath(dir_ / "a.wav")});
    tick(0, true);
    ASSERT_TRUE(control<QPushButton>("BitBtn9")->isEnabled());
    form_->playerBar->playFile(qpath(dir_ / "a.wav"));
    // The file opens in the background; Play follows.
    if (form_->Player->isOpening()) {
        QEventLoop loop;
        QObject::connect(form_->Player, &quillon::preview::PreviewPlayer::opened, &loop,
                         &QEventLoop::quit, Qt::QueuedConnection);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_EQ(testgui::controls(*form_).BitBtn10->text(), "Pause");

    control<QPushButton>("BitBtn4")->click();
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(form_->session->sources().size(), 0);
    EXPECT_FALSE(control<QPushButton>("BitBtn9")->isEnabled());
    // The preview stopped as Stop stops it.
    EXPECT_FALSE(form_->Player->isPlaying());
    EXPECT_EQ(testgui::controls(*form_).BitBtn10->text(), "Play");
    addThroughDialog(QStringList{qpath(dir_ / "a.wav")});
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(FilesList, HeaderClicksSortAscendingByNameLengthOrPath) {
    // Lengths whose texts sort differently from the durations: "01:00:00" < "02:00".
    for (const char* folder : {"w", "x", "y", "z"}) {
        fs::create_directory(dir_ / folder);
    }
    const std::vector<std::string> u8 = {"-c:a", "pcm_u8"};
    fixtures::makeTone(dir_ / "w/d.wav", 100, 120, 1000, 1, u8);
    fixtures::makeTone(dir_ / "z/a.wav", 100, 3600, 1000, 1, u8);
    writeText(dir_ / "x/c.mp3", "not audio");
    fixtures::makeTone(dir_ / "y/B.wav", 100, 3, 1000, 1, u8);
    addThroughDialog(QStringList{qpath(dir_ / "w/d.wav"), qpath(dir_ / "z/a.wav"),
                                 qpath(dir_ / "x/c.mp3"), qpath(dir_ / "y/B.wav")});
    ASSERT_EQ(column(1), QStringList({"02:00", "01:00:00", "--:--", "00:03"}));
    tick(3, true);
    list_->setCurrentItem(row(1));

    const struct {
        int column;
        QStringList names;
    } cases[] = {
        {0, {"a.wav", "B.wav", "c.mp3", "d.wav"}},  // letter case ignored
        {1, {"c.mp3", "B.wav", "d.wav", "a.wav"}},  // unmeasured first, then by duration
        {2, {"d.wav", "c.mp3", "B.wav", "a.wav"}},
    };
    for (const auto& c : cases) {
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(testing::Message() << "column " << c.column << ", click " << click);
            emit list_->header()->sectionClicked(c.column);
            EXPECT_EQ(form_->filesPage->sortColumn(), c.column);
            EXPECT_EQ(column(0), c.names);
            // Ticks and the selection travel with their rows.
            for (int i = 0; i < rowCount(); ++i) {
                EXPECT_EQ(row(i)->checkState(0) == Qt::Checked, row(i)->text(0) == "B.wav");
            }
            ASSERT_EQ(list_->selectedItems().size(), 1);
            EXPECT_EQ(list_->selectedItems()[0]->text(0), "a.wav");
        }
    }

    // New rows go to the end whatever the last sort was.
    fixtures::makeTone(dir_ / "0.wav", 100, 1, 1000, 1, u8);
    addThroughDialog(QStringList{qpath(dir_ / "0.wav")});
    EXPECT_EQ(column(0).last(), "0.wav");
}

// The header shows which column the rows are sorted by, and nothing while they are not.
TEST_F(FilesList, HeaderShowsTheSortOnTheSortedColumn) {
    QHeaderView* header = list_->header();
    const auto indicator = [header] {
        return header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    };
    EXPECT_EQ(indicator(), -1);  // rows in the order they were added
    for (const char* name : {"b.wav", "a.wav"}) {
        fixtures::makeTone(dir_ / name, 440, 0.2);
    }
    addThroughDialog(QStringList{qpath(dir_ / "b.wav"), qpath(dir_ / "a.wav")});
    EXPECT_EQ(indicator(), -1);
    for (int c : {2, 0, 1, 0}) {
        emit header->sectionClicked(c);
        EXPECT_EQ(indicator(), c);
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    }
    // A row added in order keeps the sort; one that is not ends it.
    fixtures::makeTone(dir_ / "c.wav", 440, 0.2);
    addThroughDialog(QStringList{qpath(dir_ / "c.wav")});
    EXPECT_EQ(indicator(), 0);
    fixtures::makeTone(dir_ / "0.wav", 440, 0.2);
    addThroughDialog(QStringList{qpath(dir_ / "0.wav")});
    EXPECT_EQ(indicator(), -1);
    emit header->sectionClicked(0);
    EXPECT_EQ(column(0), QStringList({"0.wav", "a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(indicator(), 0);
    // Fewer rows stay sorted.
    tick(1, true);
    control<QPushButton>("BitBtn3")->click();
    EXPECT_EQ(indicator(), 0);
}

// Two files whose names differ only in letter case are two rows and two list entries, sorted
// without regard to case and then by their exact texts, whatever order they came in.
TEST_F(FilesList, NamesDifferingOnlyInCaseAreTwoFilesInAFixedOrder) {
    const std::vector<std::string> names = {"song.wav", "a.wav", "Song.wav", "SONG.wav"};
    QStringList paths;
    for (const auto& name : names) {
        fixtures::makeTone(dir_ / name, 440, 0.2);
        paths << qpath(dir_ / name);
    }
    const QStringList sorted = {"a.wav", "SONG.wav", "Song.wav", "song.wav"};
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "added in reverse" : "added in order");
        control<QPushButton>("BitBtn4")->click();
        QStringList added = paths;
        if (reversed) {
            std::reverse(added.begin(), added.end());
        }
        addThroughDialog(added);
        ASSERT_EQ(rowCount(), 4);
        EXPECT_EQ(form_->session->sources().size(), 4);
        for (int c : {0, 2}) {
            emit list_->header()->sectionClicked(c);
            EXPECT_EQ(column(0), sorted);
        }
    }
    // Removing one keeps the others listed, each under its own name.
    tick(3, true);  // song.wav
    control<QPushButton>("BitBtn3")->click();
    EXPECT_EQ(column(0), QStringList({"a.wav", "SONG.wav", "Song.wav"}));
    addThroughDialog(QStringList{paths[2], paths[0]});
    EXPECT_EQ(column(0), QStringList({"a.wav", "SONG.wav", "Song.wav", "song.wav"}));
}

// The "Length" column fits the widest length it can show, at the font in use.
TEST_F(FilesList, LengthColumnFitsItsWidestTextAtTheFontInUse) {
    fixtures::makeTone(dir_ / "hour.wav", 100, 3600, 1000, 1, {"-c:a", "pcm_u8"});
    addThroughDialog(QStringList{qpath(dir_ / "hour.wav")});
    ASSERT_EQ(column(1), QStringList{"01:00:00"});
    QAbstractItemView* view = list_;
    for (int pointSize : {0, 14, 20}) {
        SCOPED_TRACE(pointSize);
        if (pointSize > 0) {
            QFont font = list_->font();
            font.setPointSize(pointSize);
            list_->setFont(font);
        }
        EXPECT_GE(list_->columnWidth(1), view->sizeHintForColumn(1));
        EXPECT_GE(list_->columnWidth(1), list_->header()->sectionSizeHint(1));  // header and sort
        // Any length shows whole: "hh:nn:ss" with the widest digits.
        int widest = 0;
        for (char d = '0'; d <= '9'; ++d) {
            const QString digits(2, QLatin1Char(d));
            widest = std::max(widest, list_->fontMetrics().horizontalAdvance(digits + ':' + digits +
                                                                             ':' + digits));
        }
        EXPECT_GT(list_->columnWidth(1), widest);
    }
}

// The "File" column takes the width the list has beside "Length" (and "Path", when shown), at
// any window size; names too long for it keep their beginning and their end.
TEST_F(FilesList, FileColumnTakesTheRoomAndElidesInTheMiddle) {
    const auto filled = [this] {
        return list_->columnWidth(0) + list_->columnWidth(1) + list_->columnWidth(2) ==
               list_->viewport()->width();
    };
    form_->show();
    for (const QSize size : {QSize(571, 509), QSize(900, 600)}) {
        SCOPED_TRACE(size.width());
        form_->resize(size);
        QApplication::processEvents();
        EXPECT_TRUE(filled()) << list_->columnWidth(0) << " in " << list_->viewport()->width();
        // The path takes its share; where too little is left, the names keep some room and the
        // list scrolls sideways.
        control<QCheckBox>("CheckBox3")->setChecked(true);
        EXPECT_TRUE(filled() || list_->columnWidth(0) == 100) << list_->columnWidth(0);
        EXPECT_GE(list_->columnWidth(0), 100);
        control<QCheckBox>("CheckBox3")->setChecked(false);
        EXPECT_TRUE(filled());
    }
    EXPECT_EQ(list_->textElideMode(), Qt::ElideMiddle);
}

// Grid lines are drawn beside the text, never over it: underscores stay visible.
TEST_F(FilesList, GridLinesLeaveTheTextWhole) {
    for (const char* name : {"first.wav", "________.wav"}) {
        fixtures::makeTone(dir_ / name, 440, 0.2);
    }
    addThroughDialog(QStringList{qpath(dir_ / "first.wav"), qpath(dir_ / "________.wav")});
    form_->resize(700, 500);
    form_->show();
    QApplication::processEvents();
    list_->setCurrentItem(row(0));
    const QRect cell = list_->visualItemRect(row(1)) & QRect(0, 0, list_->columnWidth(0), 10000);
    const QImage image = list_->viewport()->grab().toImage();
    // The underscores make one long dark run of pixels on some pixel row of the cell.
    const int underscore = list_->fontMetrics().horizontalAdvance(QLatin1Char('_'));
    int longest = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        int run = 0;
        for (int x = cell.left(); x <= cell.right(); ++x) {
            run = qGray(image.pixel(x, y)) < 128 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    EXPECT_GE(longest, 6 * underscore) << "cell " << cell.height() << " px high";
}

// The open dialog comes back in the folder last used, at the size it was left, after the
// program restarts; the data folder keeps that in a file of its own, not in settings.dat.
TEST_F(FilesList, OpenDialogKeepsItsFolderAndSizeAcrossARestart) {
    const fs::path config = dir_ / "config";
    const fs::path music = dir_ / "music";
    const fs::path elsewhere = dir_ / "elsewhere";
    for (const auto& folder : {music, elsewhere}) {
        fs::create_directory(folder);
    }
    fixtures::makeTone(music / "x.wav", 440, 0.2);
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
    {
        TForm1 first;
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = first.filesPage->openDialog();
            dialog->setDirectory(qpath(music));
            dialog->resize(720, 530);
            dialog->selectFile(qpath(music / "x.wav"));
            QMetaObject::invokeMethod(dialog, &QDialog::accept);  // as the Open button does
        });
        testgui::child<QPushButton>(&first, "BitBtn2")->click();
        testgui::waitForSources(*first.session);
        ASSERT_EQ(first.filesPage->sourceList()->topLevelItemCount(), 1);
    }
    {
        // Another dialog of this process went elsewhere since, and so did Qt's own memory of it.
        QFileDialog other;
        other.setDirectory(qpath(elsewhere));
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TForm1 next;
        QString folder;
        QSize size;
        QTimer::singleShot(0, [&] {
            folder = next.filesPage->openDialog()->directory().absolutePath();
            size = next.filesPage->openDialog()->size();
            next.filesPage->openDialog()->reject();
        });
        testgui::child<QPushButton>(&next, "BitBtn2")->click();
        EXPECT_EQ(folder, qpath(music));
        EXPECT_EQ(size, QSize(720, 530));
    }
    // Start-up made the data folder in the configuration folder.
    const fs::path data = quillon::session::Session::dataFolder().toStdString();
    EXPECT_EQ(data.parent_path().parent_path(), config);
    EXPECT_FALSE(fs::exists(data / "settings.dat"));
    EXPECT_FALSE(fs::is_empty(data));
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

// Qt's completer of the open dialog's file-name field offers its suggestions again once the
// folder of a name typed before Enter has been read, whether the dialog is still open or not.
// No such popup may stay on screen without its dialog (it would take every click and key, and
// the next dialog would end at once): the next "Add files..." shows the dialog again.
TEST_F(FilesList, OpenDialogLeavesNoSuggestionPopupBehind) {
    const fs::path music = dir_ / "music";
    fs::create_directory(music);
    fixtures::makeTone(music / "song.wav", 440, 0.2);
    TForm1 window;
    QFileDialog* dialog = window.filesPage->openDialog();
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameEdit, nullptr);
    ASSERT_NE(nameEdit->completer(), nullptr);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    bool musicRead = false;
    QObject::connect(model, &QFileSystemModel::directoryLoaded,
                     [&](const QString& path) { musicRead = musicRead || path == qpath(music); });

    QTimer::singleShot(0, [&] {
        dialog->setDirectory(qpath(music));
        dialog->selectFile(qpath(music / "song.wav"));
        QMetaObject::invokeMethod(dialog, &QDialog::accept);  // as Enter does
    });
    QTimer::singleShot(3000, dialog, &QDialog::reject);  // never wait for ever
    testgui::child<QPushButton>(&window, "BitBtn2")->click();
    testgui::waitForSources(*window.session);
    ASSERT_EQ(window.filesPage->sourceList()->topLevelItemCount(), 1);
    QElapsedTimer waited;
    waited.start();
    while (!musicRead && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(musicRead);

    // The folder has been read: the completer offers "song.wav" for what was typed.
    QCompleter* completer = nameEdit->completer();
    completer->setCompletionPrefix(qpath(music / "so"));
    completer->complete();
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(completer->popup()->isVisible());

    bool shownAgain = false;
    QTimer::singleShot(0, [&] {
        shownAgain = dialog->isVisible();
        dialog->reject();
    });
    QTimer::singleShot(3000, dialog, &QDialog::reject);
    testgui::child<QPushButton>(&window, "BitBtn2")->click();
    EXPECT_TRUE(shownAgain);
}

}  // namespace
