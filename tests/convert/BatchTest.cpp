// The destination page, the Convert button, the overwrite prompt, the progress dialog and the
// batch they run, on the real window offscreen. No modal loop runs: the prompt's and the boxes'
// modal parts are replaced by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/EndSignals.h"
#include "app/MainForm.h"
#include "controls/Boxes.h"
#include "convert/OverwriteForm.h"
#include "convert/ProgressForm.h"
#include "convert/core/BatchRunner.h"
#include "help/AboutForm.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/LayoutChecks.h"
#include "support/gui/Sources.h"
#include "support/gui/Widgets.h"

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

using fixtures::bytesOf;

// The four windows as the program creates them, with a private data folder.
class Windows : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (config_.path()).c_str(), 1);
        form1_ = std::make_unique<TForm1>();
        form4_ = std::make_unique<TForm4>(form1_.get());
        form2_ = std::make_unique<TForm2>(form1_.get());
        form3_ = std::make_unique<TForm3>(*form1_->session, form1_.get());
        form1_->move(100, 80);
        form1_->show();
        ShowConvertMessage = [this](const ConvertMessage& m) { messages_.push_back(m); };
    }

    void TearDown() override {
        form3_.reset();
        form2_.reset();
        form4_.reset();
        form1_.reset();
        ShowConvertMessage = nullptr;
    }

    // A control of the window's pages, by its object name.
    template <class T>
    T* onPage(const char* name) {
        T* found = form1_->PageControl1->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Lists the files, ticks every row and picks the format.
    void listAndTick(const std::vector<fs::path>& files, const char* format) {
        QStringList paths;
        for (const auto& f : files) {
            paths << q(f);
        }
        form1_->filesPage->runOpenDialog = [paths] { return std::optional<QStringList>(paths); };
        control<QPushButton>("BitBtn2")->click();
        testgui::waitForSources(*form1_->session);
        control<QPushButton>("BitBtn5")->click();
        control<QComboBox>("ComboBox1")->setCurrentText(QString::fromLatin1(format));
    }

    // Presses Convert and lets the event loop run until the batch has ended, its jobs too.
    void convertAndWait() {
        control<QPushButton>("BitBtn9")->click();
        QElapsedTimer timer;
        timer.start();
        bool started = false;
        while (timer.elapsed() < 120000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            started = started || form3_->isVisible();
            if (started && !form3_->isVisible() && !form3_->BatchActive()) {
                break;
            }
            if (!started && timer.elapsed() > 2000) {
                break;  // no batch started
            }
        }
        QApplication::processEvents();
    }

    // A control of the main window by its name.
    template <class T>
    T* control(const char* name) const {
        return testgui::child<T>(form1_.get(), name);
    }

    bool cancelRequested() const { return form3_->CancelRequested(); }

    fixtures::TempDir config_;
    fixtures::TempDir dir_;
    std::unique_ptr<TForm1> form1_;
    std::unique_ptr<TForm4> form4_;
    std::unique_ptr<TForm2> form2_;
    std::unique_ptr<TForm3> form3_;
    std::vector<ConvertMessage> messages_;
};

}  // namespace

TEST_F(Windows, DestinationPageAndItsRules) {
    TForm1& f = *form1_;
    EXPECT_EQ(f.PageControl1->tabText(f.PageControl1->indexOf(f.TabSheet4)), "3. Destination");
    auto* beside = onPage<QRadioButton>("RadioButton1");
    auto* other = onPage<QRadioButton>("RadioButton2");
    auto* folder = onPage<QLineEdit>("Edit1");
    auto* browse = onPage<QPushButton>("BitBtn1");
    auto* overwrite = onPage<QCheckBox>("CheckBox1");
    auto* tags = onPage<QCheckBox>("CheckBox2");
    auto* note = onPage<QLabel>("Label25");
    EXPECT_EQ(onPage<QLabel>("Label4")->text(), "Step 3: Choose destination folder");
    EXPECT_EQ(onPage<QGroupBox>("GroupBox1")->title(), "Destination folder");
    EXPECT_EQ(beside->text(), "Same as file's source folder");
    EXPECT_EQ(other->text(), "Other folder");
    EXPECT_EQ(browse->text(), "Browse");
    EXPECT_EQ(overwrite->text(), "Overwrite existing files");
    EXPECT_EQ(onPage<QLabel>("Label7")->text(),
              "This program will NEVER delete/overwrite original files!");
    EXPECT_EQ(note->text(),
              "For conversion to same file format (mp3->mp3 with different tempo for example) "
              "please choose \"other folder\" option for destination,otherwise an \"converted\" "
              "tag will be added to the end of converted filename.");
    EXPECT_TRUE(note->wordWrap());
    EXPECT_TRUE(overwrite->isChecked());
    EXPECT_EQ(tags->text(), "Copy tags and cover art");
    EXPECT_TRUE(tags->isChecked());
    EXPECT_TRUE(beside->isChecked());
    EXPECT_TRUE(folder->isReadOnly());

    // Edit1 and Browse follow the selection, whoever makes it.
    for (bool otherFolder : {true, false, true}) {
        (otherFolder ? other : beside)->setChecked(true);
        EXPECT_EQ(folder->isEnabled(), otherFolder);
        EXPECT_EQ(browse->isEnabled(), otherFolder);
    }

    QString askedTitle;
    BrowseDestinationFolder = [&](const QString& title, QString& path) {
        askedTitle = title;
        path = "/chosen/folder";
        return true;
    };
    browse->click();
    EXPECT_EQ(askedTitle, "Choose destination folder");
    EXPECT_EQ(folder->text(), "/chosen/folder");
    BrowseDestinationFolder = [](const QString&, QString&) { return false; };
    browse->click();
    EXPECT_EQ(folder->text(), "/chosen/folder");
}

TEST_F(Windows, ConvertWithoutAnExistingOtherFolderOnlyWarns) {
    fixtures::makeTone(dir_ / "a.wav", 440.0, 0.3);
    listAndTick({dir_ / "a.wav"}, "Wav");
    onPage<QRadioButton>("RadioButton2")->setChecked(true);
    for (const QString& folder : {QString(), q(dir_ / "missing"), q(dir_ / "a.wav")}) {
        SCOPED_TRACE(folder.toStdString());
        messages_.clear();
        onPage<QLineEdit>("Edit1")->setText(folder);
        control<QPushButton>("BitBtn9")->click();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].owner, form1_.get());
        EXPECT_EQ(messages_[0].title, "Warning!");
        EXPECT_EQ(messages_[0].text, "Please choose destination folder!");
        EXPECT_EQ(messages_[0].icon, QMessageBox::NoIcon);
        EXPECT_FALSE(form3_->isVisible());
        EXPECT_TRUE(form1_->isEnabled());
        EXPECT_EQ(form1_->session->jobCount(), 0);
    }
}

TEST_F(Windows, OverwritePromptAnswersAndCloseRule) {
    TForm2& p = *form2_;
    EXPECT_EQ(p.windowTitle(), "Quillon Audio Converter");
    // The design size, or larger where the font in use needs it.
    EXPECT_GE(p.width(), 192);
    EXPECT_GE(p.height(), 160);
    EXPECT_EQ(p.Label1->text(), "Destination file already exists:");
    EXPECT_EQ(p.Label3->text(), "Do you want to overwrite it?");
    const QPushButton* buttons[] = {p.BitBtn1, p.BitBtn2, p.BitBtn3, p.BitBtn4};
    const char* captions[] = {"&Overwrite", "Overwrite &all", "&Skip", "S&kip all"};
    for (int tag = 0; tag < 4; ++tag) {
        SCOPED_TRACE(captions[tag]);
        EXPECT_EQ(buttons[tag]->text(), captions[tag]);  // each answer has its letter
        EXPECT_TRUE(buttons[tag]->focusPolicy() & Qt::TabFocus);
        p.Tag = -1;
        p.show();
        p.close();  // the close box does nothing before the first answer
        EXPECT_TRUE(p.isVisible());
        const_cast<QPushButton*>(buttons[tag])->click();
        EXPECT_EQ(p.Tag, tag);
        EXPECT_FALSE(p.isVisible());
    }
    // A later close box keeps the last answer.
    p.show();
    p.close();
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(p.Tag, 3);

    // By keyboard: the focus starts on Skip, Escape is Skip, each letter its answer.
    struct Key {
        const char* what;
        QKeyCombination key;
        int tag;
    };
    const Key keys[] = {{"Escape", Qt::Key_Escape, 2},     {"Return", Qt::Key_Return, 2},
                        {"Alt+O", Qt::ALT | Qt::Key_O, 0}, {"Alt+A", Qt::ALT | Qt::Key_A, 1},
                        {"Alt+S", Qt::ALT | Qt::Key_S, 2}, {"Alt+K", Qt::ALT | Qt::Key_K, 3}};
    for (const Key& k : keys) {
        SCOPED_TRACE(k.what);
        p.Tag = -1;
        p.show();
        p.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p));
        EXPECT_TRUE(p.BitBtn3->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), k.key.key(), k.key.keyboardModifiers());
        // A button's letter presses it as a click animates: a moment later.
        for (int i = 0; i < 500 && p.isVisible(); ++i) {
            QTest::qWait(10);
        }
        EXPECT_EQ(p.Tag, k.tag);
        EXPECT_FALSE(p.isVisible());
    }

    // Centred over the main window, halves truncated.
    form1_->setGeometry(101, 53, 571, 509);
    p.Tag = 0;
    p.RunModal = [](TForm2&) {};
    p.ShowModal();
    const QRect main = form1_->frameGeometry();
    EXPECT_EQ(p.frameGeometry().left(),
              main.left() + main.width() / 2 - p.frameGeometry().width() / 2);
    EXPECT_EQ(p.frameGeometry().top(),
              main.top() + main.height() / 2 - p.frameGeometry().height() / 2);
}

// The prompt's texts are whole at the font in use; the file name and its folder show whole, or,
// wider than most of the screen, shortened in the middle keeping the name's start and extension;
// the full path is their tooltip.
TEST_F(Windows, OverwritePromptShowsTheWholeNameAndItsFolder) {
    const QString stem = "long_file_name_for_the_prompt";
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const bool longerThanTheScreen : {false, true}) {
        for (int pointSize : {0, 13}) {
            SCOPED_TRACE(pointSize);
            SCOPED_TRACE(longerThanTheScreen);
            const QString name = longerThanTheScreen ? stem.repeated(8) : stem;
            const fs::path source = dir_ / (name + ".wav").toStdString();
            const fs::path output = dir_ / (name + ".mp3").toStdString();
            fixtures::makeTone(source, 440.0, 0.2);
            std::ofstream(output) << "old";
            control<QPushButton>("BitBtn4")->click();  // Remove all
            listAndTick({source}, "Mp3");
            onPage<QCheckBox>("CheckBox1")->setChecked(false);
            TForm2 prompt(form1_.get());
            if (pointSize > 0) {
                QFont font = QApplication::font();
                font.setPointSize(pointSize);
                prompt.setFont(font);
            }
            int asked = 0;
            prompt.RunModal = [&](TForm2& p) {
                ++asked;
                EXPECT_TRUE(p.windowFlags() & Qt::WindowStaysOnTopHint);  // over the progress
                EXPECT_EQ(testgui::layoutFaults(&p), QStringList());
                EXPECT_LE(p.width(), screenWidth);
                const QString shown = p.Label2->text();
                if (longerThanTheScreen) {
                    EXPECT_TRUE(shown.startsWith("long_file")) << shown.toStdString();
                    EXPECT_TRUE(shown.endsWith(".mp3")) << shown.toStdString();
                    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
                } else {
                    EXPECT_EQ(shown, name + ".mp3");
                }
                auto* folder = p.findChild<QLabel*>("FolderLabel");
                ASSERT_NE(folder, nullptr);
                EXPECT_EQ(folder->text(), "in " + q(dir_.path()));
                EXPECT_EQ(p.Label2->toolTip(), q(output));
                p.BitBtn3->click();  // Skip
            };
            convertAndWait();
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(bytesOf(output), "old");
        }
    }
    Form2 = form2_.get();
}

TEST_F(Windows, ProgressDialogLayout) {
    TForm3& d = *form3_;
    EXPECT_EQ(d.windowTitle(), "Quillon Audio Converter");
    // The design size, or larger where the font in use needs it; nothing cut or overlapping.
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(d.GroupBox1->title(), "Progress");
    EXPECT_EQ(d.Label4->text(), "Source:");
    EXPECT_EQ(d.Label5->text(), "Destination:");
    EXPECT_EQ(d.BitBtn1->text(), "Cancel");
    EXPECT_EQ(d.CheckBox1->text(), "Delete new files on cancel");
    EXPECT_TRUE(d.CheckBox1->isChecked());
    EXPECT_EQ(d.ProgressBar1->minimum(), 0);
    EXPECT_EQ(d.ProgressBar1->maximum(), 100);
    EXPECT_EQ(d.Timer1->interval(), 100);
    EXPECT_FALSE(d.Timer1->isActive());

    // Shown (and closed before its batch would start), it is whole and apart.
    d.show();
    QApplication::processEvents();
    EXPECT_GE(d.width(), 329);
    EXPECT_GE(d.height(), 225);
    EXPECT_EQ(testgui::layoutFaults(&d), QStringList());
    d.close();
    EXPECT_FALSE(d.Timer1->isActive());
}

// Every running job has its line (its name and its own progress) while it runs, and the title
// with the program's name beside it fits the window.
TEST_F(Windows, ProgressShowsEveryRunningJob) {
    std::vector<fs::path> sources;
    for (const char* name : {"one.wav", "two.wav"}) {
        sources.push_back(dir_ / name);
        fixtures::makeTone(sources.back(), 440.0, 60.0);
    }
    listAndTick(sources, "Wav");
    form1_->ThinTrackBar2->setValue(80);  // slower jobs: both meet running
    form3_->JobsAtOnce = 2;
    int mostLines = 0;
    QStringList names;
    QStringList faults;  // with every line up
    const auto seen = QObject::connect(
        form1_->session, &quillon::session::Session::jobProgress, form3_.get(), [&] {
            mostLines = std::max(mostLines, form3_->RunningJobLines());
            for (const QLabel* l :
                 form3_->findChild<QWidget*>("RunningJobs")->findChildren<QLabel*>()) {
                names << l->text();
            }
            if (form3_->RunningJobLines() == 2 && faults.isEmpty()) {
                faults << testgui::layoutFaults(form3_.get());
                faults << QString("checked");
            }
        });
    convertAndWait();
    QObject::disconnect(seen);
    EXPECT_EQ(mostLines, 2);
    EXPECT_EQ(faults, QStringList{"checked"});  // the lines and the bars apart
    EXPECT_TRUE(names.contains("one.wav"));
    EXPECT_TRUE(names.contains("two.wav"));
    EXPECT_EQ(form3_->RunningJobLines(), 0);  // none once the batch has ended
    QFont bold = form3_->font();
    bold.setBold(true);
    EXPECT_GT(form3_->minimumWidth(), QFontMetrics(bold).horizontalAdvance(form3_->windowTitle()));
}

// Three files listed out of order convert in sorted order, beside their sources.
TEST_F(Windows, BatchConvertsTickedFilesInSortedOrder) {
    const fs::path folder = dir_ / "a folder with a name long enough to need shortening";
    fs::create_directory(folder);
    const std::vector<fs::path> sources = {folder / "c.wav", folder / "A.wav", folder / "b.wav"};
    std::vector<std::string> before;
    for (const auto& s : sources) {
        fixtures::makeTone(s, 440.0, 1.0);
        before.push_back(bytesOf(s));
    }
    listAndTick(sources, "Ogg");
    control<QTreeWidget>("ListView1")->topLevelItem(2)->setCheckState(0, Qt::Unchecked);  // b.wav
    convertAndWait();

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Completed Running Audio File Convert");
    EXPECT_EQ(messages_[0].icon, QMessageBox::Information);
    EXPECT_EQ(messages_[0].owner, form1_.get());
    // Under it, the outputs' loudness (the two equal tones: one figure each way), shown.
    EXPECT_TRUE(messages_[0].note.startsWith("Loudness: ")) << messages_[0].note.toStdString();
    EXPECT_TRUE(messages_[0].note.contains(" LUFS, highest peak "))
        << messages_[0].note.toStdString();
    EXPECT_EQ(MakeConvertMessageBox(messages_[0])->findChild<QLabel*>("Note")->text(),
              messages_[0].note);
    EXPECT_EQ(form1_->session->jobCount(), 2);
    EXPECT_EQ(form1_->session->jobs()[1].source, q(folder / "c.wav"));
    EXPECT_EQ(form3_->windowTitle(), "Converting to Ogg format");
    EXPECT_EQ(form3_->Label1->text(), "Converting 2/2");
    // The paths are shortened to 280 pixels, keeping the file name.
    EXPECT_LE(form3_->fontMetrics().horizontalAdvance(form3_->Label3->text()), 280);
    EXPECT_TRUE(form3_->Label3->text().contains("...")) << form3_->Label3->text().toStdString();
    EXPECT_TRUE(form3_->Label3->text().endsWith("/c.ogg"));
    EXPECT_TRUE(form3_->Label2->text().endsWith("/c.wav"));
    // Centred over the main window.
    const QRect main = form1_->frameGeometry();
    const QRect dialog = form3_->frameGeometry();
    EXPECT_EQ(dialog.left(), main.left() + main.width() / 2 - dialog.width() / 2);
    EXPECT_EQ(dialog.top(), main.top() + main.height() / 2 - dialog.height() / 2);
    EXPECT_TRUE(form1_->isEnabled());
    EXPECT_FALSE(form1_->Player->isLoaded());
    EXPECT_EQ(form1_->session->jobs()[0].source, q(folder / "A.wav"));
    EXPECT_FALSE(fs::exists(folder / "b.ogg"));
    EXPECT_NEAR(fixtures::decode(folder / "c.ogg").seconds(), 1.0, 0.02);
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(bytesOf(sources[i]), before[i]);
    }
}

// With normalising on, the completion box's loudness line says to what, and the output is there.
TEST_F(Windows, ANormalisedBatchSaysSoInTheCompletionBox) {
    const fs::path source = dir_ / "tone.wav";
    fixtures::makeTone(source, 440.0, 3.0);
    listAndTick({source}, "Ogg");
    onPage<QCheckBox>("NormalizeCheck")->click();
    convertAndWait();

    ASSERT_EQ(messages_.size(), 1u);
    const QString note = messages_[0].note;
    EXPECT_TRUE(
        note.endsWith(QStringLiteral("; normalised to \u221216 LUFS, peak limit \u22121 dBTP")))
        << note.toStdString();
    EXPECT_EQ(MakeConvertMessageBox(messages_[0])->findChild<QLabel*>("Note")->text(), note);
    const quillon::session::BatchOutcome& outcome = form1_->session->outcome();
    ASSERT_EQ(outcome.measured, 1);
    EXPECT_NEAR(outcome.loudestLufs, -16.0, 0.5);
    EXPECT_LE(outcome.highestPeakDbtp, -1.0 + 0.1);
}

// A library added with "Add folder..." and converted into another folder keeps its album folders
// there, made by the batch; with "Keep the folders" unticked every output goes into the one
// folder, the second "01 Intro" under another name.
TEST_F(Windows, AnAddedFolderKeepsItsTreeInTheOtherFolder) {
    const fs::path lib = dir_ / "lib";
    fs::create_directory(lib);
    const fixtures::Library library = fixtures::makeLibrary(lib);
    form1_->filesPage->runFolderDialog = [&] { return std::optional<QString>(q(lib)); };
    control<QPushButton>("AddFolderButton")->click();
    testgui::waitForSources(*form1_->session);
    control<QPushButton>("BitBtn5")->click();
    control<QComboBox>("ComboBox1")->setCurrentText("Wav");
    onPage<QRadioButton>("RadioButton2")->setChecked(true);
    const struct {
        bool keep;
        std::vector<std::string> outputs;
    } cases[] = {
        {true,
         {"ArtistA/Album1/01 Intro.wav", "ArtistA/Album1/02 Song.wav",
          "ArtistB/Album2/01 Intro.wav", "ArtistB/Album2/02 Song.wav"}},
        {false, {"01 Intro.wav", "02 Song.wav", "01 Intro-CONVERTED.wav", "02 Song-CONVERTED.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        const fs::path out = dir_ / (c.keep ? "tree" : "flat");
        fs::create_directory(out);
        onPage<QLineEdit>("Edit1")->setText(q(out));
        onPage<QCheckBox>("KeepFolders")->setChecked(c.keep);
        messages_.clear();
        convertAndWait();
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Completed Running Audio File Convert");
        for (size_t t = 0; t < library.tracks.size(); ++t) {
            EXPECT_NEAR(fixtures::decode(out / c.outputs[t]).seconds(), library.seconds[t], 0.05)
                << c.outputs[t];
        }
    }
}

// Names that differ only in letter case are two files on Linux: two jobs, two outputs, both
// counted (and so both deleted on cancel).
TEST_F(Windows, SourcesDifferingOnlyInCaseAreTwoJobs) {
    fixtures::makeTone(dir_ / "song.wav", 440.0, 0.5);
    fixtures::makeTone(dir_ / "Song.wav", 660.0, 0.5);
    listAndTick({dir_ / "song.wav", dir_ / "Song.wav"}, "Ogg");
    convertAndWait();
    ASSERT_EQ(form1_->session->jobCount(), 2);
    EXPECT_EQ(form1_->session->jobs()[0].source, q(dir_ / "Song.wav"));
    EXPECT_EQ(form1_->session->jobs()[1].source, q(dir_ / "song.wav"));
    EXPECT_EQ(form1_->session->outcome().created.size(), 2);
    EXPECT_EQ(form3_->Label1->text(), "Converting 2/2");
    for (const auto& [name, hz] : {std::pair{"song.ogg", 440.0}, std::pair{"Song.ogg", 660.0}}) {
        SCOPED_TRACE(name);
        const fixtures::Pcm pcm = fixtures::decode(dir_ / name);
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), hz, 5.0);
    }
}

TEST_F(Windows, OverwritePromptDecidesPerJob) {
    struct Case {
        const char* what;
        std::vector<int> answers;
        std::vector<bool> replaced;
        const char* counter;
    };
    const Case cases[] = {
        {"overwrite, skip, overwrite", {0, 2, 0}, {true, false, true}, "Converting 2/3"},
        {"overwrite all", {1}, {true, true, true}, "Converting 3/3"},
        {"skip all", {3}, {false, false, false}, ""},
        {"skip, then overwrite all", {2, 1}, {false, true, true}, "Converting 2/3"},
    };
    const std::vector<fs::path> sources = {dir_ / "1.wav", dir_ / "2.wav", dir_ / "3.wav"};
    for (const auto& s : sources) {
        fixtures::makeTone(s, 440.0, 0.3);
    }
    std::vector<std::string> before;
    for (const auto& s : sources) {
        before.push_back(bytesOf(s));
    }
    listAndTick(sources, "Mp3");
    onPage<QCheckBox>("CheckBox1")->setChecked(false);
    form3_->JobsAtOnce = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& s : sources) {
            std::ofstream(fs::path(s).replace_extension(".mp3")) << "old";
        }
        messages_.clear();
        std::vector<int> tagsSeen;
        std::vector<int> runningWhenAsked;
        QStringList namesShown;
        size_t asked = 0;
        form2_->RunModal = [&](TForm2& prompt) {
            tagsSeen.push_back(prompt.Tag);
            runningWhenAsked.push_back(form1_->session->runningCount());
            namesShown << prompt.Label2->text();
            QPushButton* buttons[] = {prompt.BitBtn1, prompt.BitBtn2, prompt.BitBtn3,
                                      prompt.BitBtn4};
            ASSERT_LT(asked, c.answers.size());
            buttons[c.answers[asked++]]->click();
        };
        convertAndWait();
        EXPECT_EQ(asked, c.answers.size());
        ASSERT_FALSE(tagsSeen.empty());
        EXPECT_EQ(tagsSeen[0], -1);  // a fresh batch starts without an answer
        EXPECT_EQ(namesShown[0], "1.mp3");
        // Asked just before each job starts, while the job accepted before it runs on.
        EXPECT_EQ(runningWhenAsked[0], 0);
        if (c.answers.size() > 1 && c.answers[0] == 0) {
            EXPECT_EQ(runningWhenAsked[1], 1);
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            const fs::path out = fs::path(sources[i]).replace_extension(".mp3");
            EXPECT_EQ(bytesOf(out) != "old", c.replaced[i]) << out;
        }
        EXPECT_EQ(form3_->Label1->text(), c.counter);
        ASSERT_EQ(messages_.size(), 1u);  // the completion box, also when every job was skipped
        // It counts the skipped files.
        const auto skipped = std::count(c.replaced.begin(), c.replaced.end(), false);
        QString expected = "Completed Running Audio File Convert";
        if (skipped == 1) {
            expected += "\n\n1 file skipped: its output existed";
        } else if (skipped > 1) {
            expected += QString("\n\n%1 files skipped: their outputs existed").arg(skipped);
        }
        EXPECT_EQ(messages_[0].text, expected);
        for (size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(bytesOf(sources[i]), before[i]);
        }
    }
}

TEST_F(Windows, CancelDuringTheThirdJob) {
    const std::vector<fs::path> sources = {dir_ / "1.wav", dir_ / "2.wav", dir_ / "3.wav",
                                           dir_ / "4.wav"};
    std::vector<std::string> before;
    for (const auto& s : sources) {
        fixtures::makeTone(s, 440.0, 6.0);
        before.push_back(bytesOf(s));
    }
    listAndTick(sources, "Wav");
    form1_->ThinTrackBar2->setValue(50);  // slower jobs, so that the third is met running
    form3_->JobsAtOnce = 2;
    onPage<QRadioButton>("RadioButton2")->setChecked(true);
    for (bool deleteOnCancel : {true, false}) {
        SCOPED_TRACE(deleteOnCancel ? "delete on cancel" : "keep on cancel");
        const fs::path out = dir_ / (deleteOnCancel ? "out-delete" : "out-keep");
        fs::create_directory(out);
        onPage<QLineEdit>("Edit1")->setText(q(out));
        form3_->CheckBox1->setChecked(deleteOnCancel);
        messages_.clear();
        // Cancel as the third job starts: several events may arrive at once, so the click
        // comes from the start event itself, as soon as this batch's runner is there.
        const QMetaObject::Connection atThird =
            QObject::connect(form1_->session, &quillon::session::Session::jobStarted, form3_.get(),
                             [this](int index) {
                                 if (index == 2) {
                                     EXPECT_EQ(form3_->Label1->text(), "Converting 3/4");
                                     form3_->BitBtn1->click();
                                 }
                             });
        convertAndWait();
        QObject::disconnect(atThird);

        EXPECT_TRUE(cancelRequested());
        EXPECT_TRUE(messages_.empty());
        EXPECT_TRUE(form1_->isEnabled());
        EXPECT_FALSE(form3_->isVisible());
        EXPECT_FALSE(form1_->Player->isLoaded());
        // No job starts after the cancel; those that ran stopped at once.
        EXPECT_FALSE(fs::exists(out / "4.wav"));
        const quillon::session::Session* runner = form1_->session;
        EXPECT_EQ(runner->startedCount(), 3);
        EXPECT_EQ(runner->report(2).status, quillon::convert::JobStatus::Cancelled);
        // A cancelled job removes its own output, whatever the box says.
        EXPECT_FALSE(fs::exists(out / "3.wav"));
        if (deleteOnCancel) {
            EXPECT_TRUE(fs::is_empty(out));
        } else {
            // Job 1 or job 2 had ended for job 3 to start; the other ran beside it and was
            // cancelled unless it ended first. Only whole files stay.
            long finished = 0;
            for (int i = 0; i < 2; ++i) {
                const fs::path file = out / (std::to_string(i + 1) + ".wav");
                const bool converted =
                    runner->report(i).status == quillon::convert::JobStatus::Converted;
                EXPECT_EQ(fs::exists(file), converted) << file;
                if (converted) {
                    EXPECT_NEAR(fixtures::decode(file).seconds(), 12.0, 0.01);
                    ++finished;
                }
            }
            EXPECT_GE(finished, 1);
            EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
                      finished);
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(bytesOf(sources[i]), before[i]);
        }
    }
}

// A cancel during a job that was allowed to replace an existing file leaves that file as it
// was, even with "Delete new files on cancel": it is not one the batch made.
TEST_F(Windows, CancelKeepsTheFileTheCancelledJobWouldHaveReplaced) {
    fixtures::makeTone(dir_ / "a.wav", 440.0, 20.0);
    listAndTick({dir_ / "a.wav"}, "Ogg");
    std::ofstream(dir_ / "a.ogg") << "old";
    ASSERT_TRUE(onPage<QCheckBox>("CheckBox1")->isChecked());  // overwrite without asking
    form3_->CheckBox1->setChecked(true);
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        bool working = false;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            working = working || e.path().filename().string().rfind(".quillon-", 0) == 0;
        }
        if (working && form3_->isVisible() && !cancelRequested()) {
            form3_->BitBtn1->click();
        }
    });
    watcher.start();
    convertAndWait();
    watcher.stop();
    EXPECT_TRUE(cancelRequested());
    EXPECT_EQ(bytesOf(dir_ / "a.ogg"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

// Cancel or the close box while the dialog waits for its timer: no job runs.
TEST_F(Windows, ClosingBeforeTheBatchStartsConvertsNothing) {
    fixtures::makeTone(dir_ / "a.wav", 440.0, 0.3);
    listAndTick({dir_ / "a.wav"}, "Ogg");
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        control<QPushButton>("BitBtn9")->click();
        ASSERT_TRUE(form3_->isVisible());
        if (closeBox) {
            form3_->close();
        } else {
            form3_->BitBtn1->click();
        }
        QElapsedTimer timer;
        timer.start();
        while ((form3_->isVisible() || form3_->BatchActive()) && timer.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QApplication::processEvents();
        EXPECT_FALSE(form3_->isVisible());
        EXPECT_TRUE(form1_->isEnabled());
        EXPECT_TRUE(messages_.empty());
        EXPECT_FALSE(fs::exists(dir_ / "a.ogg"));
    }
}

TEST_F(Windows, CloseBoxCancelsTheBatch) {
    const std::vector<fs::path> sources = {dir_ / "1.wav", dir_ / "2.wav", dir_ / "3.wav"};
    for (const auto& s : sources) {
        fixtures::makeTone(s, 440.0, 2.0);
    }
    listAndTick(sources, "Ogg");
    form3_->CheckBox1->setChecked(false);
    form3_->JobsAtOnce = 1;  // the first job has ended when the second starts
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (form3_->Label1->text() == "Converting 2/3" && form3_->isVisible()) {
            form3_->close();
        }
    });
    watcher.start();
    convertAndWait();
    EXPECT_TRUE(cancelRequested());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(form1_->isEnabled());
    EXPECT_TRUE(fs::exists(dir_ / "1.ogg"));
    EXPECT_FALSE(fs::exists(dir_ / "3.ogg"));
}

// Logging out (SIGHUP) or a polite kill (SIGTERM) during a batch closes the window as its close
// box would: the batch is cancelled, its output in progress removed, the settings saved.
TEST_F(Windows, EndSignalsCancelTheBatchSaveTheSettingsAndClose) {
    fixtures::makeTone(dir_ / "long.wav", 440.0, 30.0);
    for (int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        listAndTick({dir_ / "long.wav"}, "Ogg");
        form1_->show();
        const fs::path settings =
            fs::path(quillon::session::Session::dataFolder().toStdString()) / "settings.dat";
        fs::remove(settings);
        EndSignals endSignals(form1_.get());
        const auto temporaries = [this] {
            int n = 0;
            for (const auto& e : fs::directory_iterator(dir_.path())) {
                n += e.path().filename().string().rfind(".quillon-", 0) == 0;
            }
            return n;
        };
        bool raised = false;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (!raised && form3_->isVisible() && temporaries() == 1) {
                raised = true;
                ::raise(signal);
            }
        });
        watcher.start();
        control<QPushButton>("BitBtn9")->click();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000 && form1_->isVisible()) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        watcher.stop();
        EXPECT_TRUE(raised);
        EXPECT_FALSE(form1_->isVisible());
        EXPECT_FALSE(form3_->isVisible());
        EXPECT_TRUE(cancelRequested());
        EXPECT_TRUE(messages_.empty());
        EXPECT_FALSE(fs::exists(dir_ / "long.ogg"));
        EXPECT_EQ(temporaries(), 0);
        EXPECT_TRUE(fs::exists(settings));
    }
}

// Logging out, a polite kill or the progress window's close box during a batch never cost a
// finished output, even with "Delete new files on cancel" ticked: that acts on the Cancel button
// alone. The running job stops and its temporary file goes; the window ends soon after a signal.
TEST_F(Windows, EndSignalsAndTheCloseBoxKeepFinishedOutputs) {
    std::vector<fs::path> sources;
    for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) {
        sources.push_back(dir_ / name);
        // The third is long: it is still running when the batch is stopped.
        fixtures::makeTone(sources.back(), 440.0, sources.size() == 3 ? 30.0 : 1.0);
    }
    struct Case {
        const char* what;
        int signal;  // 0: the close box
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}, Case{"close box", 0}}) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"1.ogg", "2.ogg", "3.ogg", "4.ogg"}) {
            fs::remove(dir_ / name);
        }
        messages_.clear();
        listAndTick(sources, "Ogg");
        form1_->show();
        form3_->JobsAtOnce = 1;  // jobs 1 and 2 have ended when job 3 starts
        form3_->CheckBox1->setChecked(true);
        EndSignals endSignals(form1_.get());
        bool sent = false;
        QElapsedTimer since;
        const QMetaObject::Connection atThird = QObject::connect(
            form1_->session, &quillon::session::Session::jobStarted, form3_.get(), [&](int index) {
                if (index == 2 && !sent) {
                    sent = true;
                    since.start();
                    if (c.signal != 0) {
                        ::raise(c.signal);
                    } else {
                        form3_->close();
                    }
                }
            });
        control<QPushButton>("BitBtn9")->click();
        QElapsedTimer timer;
        timer.start();
        const auto ended = [&] {
            return sent && !form3_->isVisible() && !form3_->BatchActive() &&
                   (c.signal == 0 || !form1_->isVisible());
        };
        while (timer.elapsed() < 60000 && !ended()) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QObject::disconnect(atThird);
        ASSERT_TRUE(ended());
        RecordProperty(std::string("ended_ms_after_") + c.what, std::to_string(since.elapsed()));
        EXPECT_TRUE(cancelRequested());
        EXPECT_TRUE(messages_.empty());
        for (const char* name : {"1.ogg", "2.ogg"}) {
            ASSERT_TRUE(fs::exists(dir_ / name)) << name;
            EXPECT_NEAR(fixtures::decode(dir_ / name).seconds(), 1.0, 0.02) << name;
        }
        EXPECT_FALSE(fs::exists(dir_ / "3.ogg"));
        EXPECT_FALSE(fs::exists(dir_ / "4.ogg"));
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            EXPECT_NE(e.path().filename().string().rfind(".quillon-", 0), 0u) << e.path();
        }
    }
}

// Cancel with "Delete new files on cancel" deletes what the batch made under free names; files
// it wrote over older ones are whole and the older ones are gone, so they stay, and a box says
// which.
TEST_F(Windows, CancelKeepsFinishedFilesThatReplacedOlderOnesAndSaysSo) {
    std::vector<fs::path> sources;
    for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav"}) {
        sources.push_back(dir_ / name);
        fixtures::makeTone(sources.back(), 440.0, sources.size() == 4 ? 30.0 : 1.0);
    }
    std::ofstream(dir_ / "1.ogg") << "older";
    std::ofstream(dir_ / "2.ogg") << "older";
    listAndTick(sources, "Ogg");
    ASSERT_TRUE(onPage<QCheckBox>("CheckBox1")->isChecked());  // overwrite without asking
    form3_->JobsAtOnce = 1;
    form3_->CheckBox1->setChecked(true);
    const QMetaObject::Connection atFourth = QObject::connect(
        form1_->session, &quillon::session::Session::jobStarted, form3_.get(), [this](int index) {
            if (index == 3) {
                form3_->BitBtn1->click();
            }
        });
    convertAndWait();
    QObject::disconnect(atFourth);
    EXPECT_TRUE(cancelRequested());
    for (const char* name : {"1.ogg", "2.ogg"}) {
        ASSERT_TRUE(fs::exists(dir_ / name)) << name;
        EXPECT_NEAR(fixtures::decode(dir_ / name).seconds(), 1.0, 0.02) << name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "3.ogg"));
    EXPECT_FALSE(fs::exists(dir_ / "4.ogg"));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.toStdString(),
              "The conversion was cancelled and its new files deleted.\n\nThese 2 files replaced "
              "older ones of the same name and were kept:\n" +
                  (dir_ / "1.ogg").string() + "\n" + (dir_ / "2.ogg").string());
}

// After 200 failed files the completion box still fits the screen, its OK button on it: the
// summary stays in view and the per-file lines scroll.
TEST_F(Windows, CompletionBoxFitsTheScreenWithTwoHundredFailures) {
    QStringList failures;
    for (int i = 0; i < 200; ++i) {
        failures << QString(
                        "/music/album %1/track %1.wma: cannot open the source: it holds no "
                        "audio (error code 50)")
                        .arg(i);
    }
    // A path far wider than the box wraps instead of scrolling sideways.
    failures << "/music/" + QString("a folder with a very long name ").repeated(12) +
                    "/track.wma: cannot open the source: it holds no audio";
    const ConvertMessage message{form1_.get(), "Quillon Audio Converter",
                                 CompletionText(failures, {"/music/cut.mp3: decoded 0:01 of 3:30 "
                                                           "the file announces"}),
                                 QMessageBox::Warning};
    const auto box = MakeConvertMessageBox(message);
    box->show();
    QApplication::processEvents();
    const QRect screen = form1_->screen()->availableGeometry();
    EXPECT_LE(box->frameGeometry().height(), screen.height());
    EXPECT_LE(box->frameGeometry().width(), screen.width());
    const auto* ok = box->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(box->rect().contains(QRect(ok->mapTo(box.get(), QPoint(0, 0)), ok->size())));
    const auto* summary = box->findChild<QLabel*>("Summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(),
              "Completed Running Audio File Convert\n\nThese 201 files could not be converted:");
    const auto* details = box->findChild<QPlainTextEdit*>("Details");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->verticalScrollBar()->isVisible());
    // Each file's path, then its reason on a line of its own; nothing scrolls sideways.
    const QString listed = details->toPlainText();
    EXPECT_TRUE(
        listed.startsWith("/music/album 0/track 0.wma\n    cannot open the source: it "
                          "holds no audio (error code 50)\n"));
    EXPECT_TRUE(listed.contains("/music/album 199/track 199.wma\n    cannot open"));
    EXPECT_TRUE(
        listed.endsWith("This file was converted with a warning:\n/music/cut.mp3\n    "
                        "decoded 0:01 of 3:30 the file announces"));
    EXPECT_FALSE(details->horizontalScrollBar()->isVisible());
    // A short message stays a plain box with its text.
    const auto plain = MakeConvertMessageBox(
        {form1_.get(), "Quillon Audio Converter", CompletionText({}), QMessageBox::Information});
    EXPECT_EQ(plain->findChild<QLabel*>("Summary")->text(), "Completed Running Audio File Convert");
    EXPECT_EQ(plain->findChild<QPlainTextEdit*>("Details"), nullptr);
}

TEST_F(Windows, FailedJobsAreReportedAndTheBatchGoesOn) {
    fixtures::makeTone(dir_ / "good1.wav", 440.0, 0.5);
    fixtures::makeTone(dir_ / "good2.wav", 440.0, 0.5);
    std::ofstream(dir_ / "broken.mp3") << "not audio at all";
    listAndTick({dir_ / "good1.wav", dir_ / "broken.mp3", dir_ / "good2.wav"}, "Wma");
    convertAndWait();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(messages_[0].text.startsWith("Completed Running Audio File Convert\n"));
    EXPECT_TRUE(messages_[0].text.contains(q(dir_ / "broken.mp3") + ": cannot open the source"))
        << messages_[0].text.toStdString();
    EXPECT_FALSE(messages_[0].text.contains("good1"));
    EXPECT_FALSE(fs::exists(dir_ / "broken.wma"));
    EXPECT_NEAR(fixtures::decode(dir_ / "good2.wma").seconds(), 0.5, 0.03);
    EXPECT_TRUE(form1_->isEnabled());

    // Settings that cannot be read fail every job, each reported, and the window comes back;
    // also after an earlier batch was cancelled, which leaves its cancel request set.
    quillon::session::ConversionSettings unreadable = form1_->session->settings();
    unreadable.wmaBitrateIndex = -1;
    form1_->session->setSettings(unreadable);
    messages_.clear();
    fs::remove(dir_ / "good1.wma");
    convertAndWait();
    EXPECT_FALSE(form3_->isVisible());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains("good1.wav: no WMA bit rate"))
        << messages_[0].text.toStdString();
    EXPECT_FALSE(fs::exists(dir_ / "good1.wma"));
    EXPECT_TRUE(form1_->isEnabled());

    // A missing encoder program, named with the package that provides it.
    const std::string path = std::getenv("PATH");
    setenv("PATH", (dir_ / "no-programs").c_str(), 1);
    control<QComboBox>("ComboBox1")->setCurrentText("Mp3");
    messages_.clear();
    convertAndWait();
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.contains(
        "good2.wav: the encoder \"lame\" is not installed: install the package \"lame\""))
        << messages_[0].text.toStdString();
    EXPECT_FALSE(fs::exists(dir_ / "good2.mp3"));
}

// An output that would name a listed file gets the -CONVERTED name, and a cancelled batch
// never deletes a listed file.
TEST_F(Windows, ListedSourcesAreNeverOverwrittenOrDeleted) {
    fixtures::makeTone(dir_ / "a.wav", 440.0, 0.5);
    fixtures::makeTone(dir_ / "a.mp3", 660.0, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    const std::string wav = bytesOf(dir_ / "a.wav");
    const std::string mp3 = bytesOf(dir_ / "a.mp3");
    listAndTick({dir_ / "a.wav", dir_ / "a.mp3"}, "Mp3");
    control<QTreeWidget>("ListView1")
        ->topLevelItem(1)
        ->setCheckState(0, Qt::Unchecked);  // a.mp3 listed only
    convertAndWait();
    EXPECT_EQ(bytesOf(dir_ / "a.mp3"), mp3);
    EXPECT_NEAR(fixtures::decode(dir_ / "a-CONVERTED.mp3").seconds(), 0.5, 0.05);

    EXPECT_EQ(form1_->session->outcome().created, QStringList{q(dir_ / "a-CONVERTED.mp3")});
    form1_->session->deleteCreatedFiles();
    EXPECT_EQ(bytesOf(dir_ / "a.wav"), wav);
    EXPECT_FALSE(fs::exists(dir_ / "a-CONVERTED.mp3"));
}

// "Copy tags and cover art" sits under "Overwrite existing files" inside the group, clear of
// every other control, and decides whether a job's output carries the source's tags.
TEST_F(Windows, TheTagsBoxDecidesWhetherOutputsCarryTags) {
    TForm1& f = *form1_;
    f.PageControl1->setCurrentWidget(f.TabSheet4);
    QCoreApplication::processEvents();
    auto* group = onPage<QGroupBox>("GroupBox1");
    auto* tags = onPage<QCheckBox>("CheckBox2");
    const QRect box = tags->geometry();
    EXPECT_EQ(tags->parentWidget(), group);
    EXPECT_GE(box.top(), onPage<QCheckBox>("CheckBox1")->geometry().bottom());
    EXPECT_EQ(box.left(), onPage<QCheckBox>("CheckBox1")->geometry().left());
    EXPECT_TRUE(group->contentsRect().contains(box));
    for (QWidget* other : group->findChildren<QWidget*>()) {
        if (other != tags && other->isVisible() && other->parentWidget() == group) {
            EXPECT_FALSE(other->geometry().intersects(box)) << other->objectName().toStdString();
        }
    }
    EXPECT_TRUE(onPage<QLabel>("Label25")->geometry().bottom() <= group->contentsRect().bottom());
    // At the desktop's font the window may be larger than its design size, never smaller.
    EXPECT_GE(f.width(), TForm1::kDesignWidth);
    EXPECT_GE(f.height(), TForm1::kDesignHeight);

    const fs::path source = fixtures::corpusDir() / "mp3/picard2015-musicbee.mp3";
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "ticked" : "unticked");
        tags->setChecked(copy);
        const fs::path output = dir_ / (copy ? "tagged.mp3" : "bare.mp3");
        const auto result =
            f.ConvertFile(q(output), q(source), quillon::convert::OutputFormat::Mp3);
        ASSERT_TRUE(result.ok()) << result.reason.toStdString();
        std::string probe;
        fixtures::run(
            {"ffprobe", "-v", "error", "-show_entries", "format_tags=title:stream=codec_type",
             "-of", "default=nw=1", output.string()},
            &probe);
        EXPECT_EQ(probe.find("TAG:title=TitleDATA") != std::string::npos, copy) << probe;
        EXPECT_EQ(probe.find("codec_type=video") != std::string::npos, copy) << probe;
    }
}

TEST_F(Windows, ConvertFileLeavesTheSharedStateAsTheOtherPartsExpect) {
    const fs::path source = dir_ / "tone.wav";
    fixtures::makeTone(source, 440.0, 1.0);
    form1_->ThinTrackBar2->setValue(80);
    form1_->ComboBox4->setCurrentIndex(9);
    form1_->PositionSyncEnabled = 0;
    auto result =
        form1_->ConvertFile(q(dir_ / "slow.wav"), q(source), quillon::convert::OutputFormat::Wav);
    ASSERT_TRUE(result.ok()) << result.reason.toStdString();
    EXPECT_FALSE(form1_->Player->isLoaded());
    EXPECT_FALSE(form1_->NeedsMixer);
    EXPECT_EQ(form1_->PositionSyncEnabled, 120);
    EXPECT_EQ(form1_->Player->tempoFactor(), 1.25f);
    EXPECT_EQ(form1_->Player->tempo(), 80);
    EXPECT_EQ(form1_->Player->key(), -3);
    // The player bar's tempo and key are the conversion's.
    EXPECT_EQ(form1_->session->settings().tempoPercent, 80);
    EXPECT_EQ(form1_->session->settings().keyShift, -3);
    EXPECT_GE(form3_->ProgressBar1->value(), 99);
    const fixtures::Pcm pcm = fixtures::decode(dir_ / "slow.wav");
    EXPECT_NEAR(pcm.seconds(), 1.25, 0.02);
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440.0 * std::pow(2, -0.25), 2.0);

    onPage<QRadioButton>("RadioButton4")->setChecked(true);  // Mp3 mono: through the mixer
    result =
        form1_->ConvertFile(q(dir_ / "slow.mp3"), q(source), quillon::convert::OutputFormat::Mp3);
    ASSERT_TRUE(result.ok()) << result.reason.toStdString();
    EXPECT_TRUE(form1_->NeedsMixer);
    EXPECT_EQ(testgui::child<QLineEdit>(form1_.get(), "Edit3")->text(),
              "lame -b 128 - \"" + q(dir_ / "slow.mp3") + "\"");
    EXPECT_EQ(fixtures::decode(dir_ / "slow.mp3").channels, 1);
}

TEST_F(Windows, ExportWavWritesTheChosenFileIntoTheDataFolder) {
    fixtures::makeTone(dir_ / "chosen.mp3", 440.0, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    form1_->session->setLastChosenFiles({q(dir_ / "chosen.mp3")});
    control<QComboBox>("ComboBox1")->setCurrentText("Ogg");
    // The window takes no clicks (Play would take the shared stream) while the export runs.
    std::vector<bool> enabledDuring;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout,
                     [&] { enabledDuring.push_back(form1_->isEnabled()); });
    watcher.start();
    testgui::child<QPushButton>(form1_.get(), "Button1")->click();
    watcher.stop();
    EXPECT_FALSE(enabledDuring.empty());
    EXPECT_EQ(std::count(enabledDuring.begin(), enabledDuring.end(), true), 0);
    EXPECT_TRUE(form1_->isEnabled());
    const fs::path out =
        fs::path(quillon::session::Session::dataFolder().toStdString()) / "chosen.wav";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_NEAR(fixtures::decode(out).seconds(), 0.5, 0.05);
}

// Two sources with one stem: the later job takes the next free name instead of writing over or
// skipping the output planned before it, with "Overwrite existing files" ticked or not; a file
// from before the batch still raises the prompt.
TEST_F(Windows, OutputsOfOneBatchNeverCollide) {
    fixtures::makeTone(dir_ / "a.mp3", 440.0, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    fixtures::makeTone(dir_ / "a.ogg", 660.0, 0.5, 44100, 2, {"-c:a", "libvorbis"});
    listAndTick({dir_ / "a.mp3", dir_ / "a.ogg"}, "Wav");
    for (bool overwriteTicked : {true, false}) {
        SCOPED_TRACE(overwriteTicked ? "overwrite ticked" : "overwrite not ticked");
        fs::remove(dir_ / "a.wav");
        fs::remove(dir_ / "a-CONVERTED.wav");
        onPage<QCheckBox>("CheckBox1")->setChecked(overwriteTicked);
        int asked = 0;
        form2_->RunModal = [&](TForm2& prompt) {
            ++asked;
            prompt.BitBtn1->click();
        };
        messages_.clear();
        convertAndWait();
        EXPECT_EQ(asked, 0);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "Completed Running Audio File Convert");
        EXPECT_EQ(form3_->Label1->text(), "Converting 2/2");
        const fixtures::Pcm first = fixtures::decode(dir_ / "a.wav");
        const fixtures::Pcm second = fixtures::decode(dir_ / "a-CONVERTED.wav");
        EXPECT_NEAR(fixtures::dominantFrequency(first.mono(), first.rate), 440.0, 3.0);
        EXPECT_NEAR(fixtures::dominantFrequency(second.mono(), second.rate), 660.0, 3.0);
    }
    // a.wav from the batch before is a file that existed: asked about, and kept on Skip;
    // a.ogg's output is still its own.
    std::ofstream(dir_ / "a.wav") << "old";
    fs::remove(dir_ / "a-CONVERTED.wav");
    QStringList namesShown;
    form2_->RunModal = [&](TForm2& prompt) {
        namesShown << prompt.Label2->text();
        prompt.BitBtn3->click();
    };
    convertAndWait();
    EXPECT_EQ(namesShown, QStringList{"a.wav"});
    EXPECT_EQ(bytesOf(dir_ / "a.wav"), "old");
    EXPECT_TRUE(fs::exists(dir_ / "a-CONVERTED.wav"));
}

// The jobs run beside the window, not in it: while the user-interface thread is busy with
// something else the output still grows, its events are served while jobs run, and the
// developer page shows the command of the job started last.
TEST_F(Windows, TheWindowStaysResponsiveDuringABatch) {
    const std::vector<fs::path> sources = {dir_ / "1.wav", dir_ / "2.wav"};
    for (const auto& s : sources) {
        fixtures::makeTone(s, 440.0, 20.0);
    }
    listAndTick(sources, "Mp3");
    onPage<QRadioButton>("RadioButton2")->setChecked(true);
    fs::create_directory(dir_ / "out");
    onPage<QLineEdit>("Edit1")->setText(q(dir_ / "out"));
    int ticksWhileRunning = 0;
    std::uintmax_t sizeBefore = 0;
    std::uintmax_t sizeAfter = 0;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (form1_->session->runningCount() == 0 || cancelRequested()) {
            return;
        }
        ++ticksWhileRunning;
        // What the jobs have written so far, in their temporary files or, once done, under
        // their names.
        const auto written = [this] {
            std::uintmax_t bytes = 0;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir_ / "out", ec)) {
                const std::uintmax_t size = fs::file_size(e.path(), ec);
                bytes += ec ? 0 : size;
            }
            return bytes;
        };
        if (ticksWhileRunning >= 20 && sizeAfter == 0 && written() > 0) {
            sizeBefore = written();
            // This thread is away for a while, as a slow handler would be.
            QThread::msleep(500);
            sizeAfter = written();
            form3_->BitBtn1->click();
        }
    });
    watcher.start();
    convertAndWait();
    watcher.stop();
    EXPECT_GE(ticksWhileRunning, 20);
    EXPECT_GT(sizeAfter, sizeBefore);
    EXPECT_EQ(testgui::child<QLineEdit>(form1_.get(), "Edit3")->text(),
              "lame -b 128 - \"" + q(dir_ / "out/2.mp3") + "\"");
    EXPECT_FALSE(form1_->Player->isLoaded());
}

namespace {

// Not a check: with QUILLON_SCREENSHOTS set to a folder (and a real X server with a window
// manager), saves the overwrite question over the progress window, the progress window with two
// jobs running, and the completion box with 40 failures.
TEST_F(Windows, SavesScreenshotsWhenAsked) {
    const QByteArray folder = qgetenv("QUILLON_SCREENSHOTS");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "QUILLON_SCREENSHOTS is not set";
    }
    const auto save = [&](const QPixmap& shot, const char* name) {
        EXPECT_TRUE(shot.save(QString::fromUtf8(folder) + QLatin1Char('/') + name)) << name;
    };
    std::vector<fs::path> sources;
    for (const char* name : {"first take of the solo.wav", "second take of the solo.wav"}) {
        sources.push_back(dir_ / name);
        fixtures::makeTone(sources.back(), 440.0, 90.0);
        std::ofstream(fs::path(sources.back()).replace_extension(".mp3")) << "old";
    }
    listAndTick(sources, "Mp3");
    onPage<QCheckBox>("CheckBox1")->setChecked(false);  // ask before overwriting
    form3_->JobsAtOnce = 2;
    form2_->RunModal = nullptr;  // the real question, in its own loop
    bool asked = false;
    bool twoShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!asked && form2_->isVisible() && form2_->BitBtn3->hasFocus()) {
            asked = true;
            QTest::qWait(300);  // drawn and stacked by the window manager
            save(QGuiApplication::primaryScreen()->grabWindow(0), "overwrite-question.png");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
        } else if (asked && !twoShown && form3_->RunningJobLines() == 2) {
            twoShown = true;
            QTest::qWait(300);
            save(form3_->grab(), "progress-two-jobs.png");
        }
    });
    watch.start(20);
    convertAndWait();
    watch.stop();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(twoShown);

    QStringList failures;
    for (int i = 1; i <= 40; ++i) {
        failures << QString(
                        "/home/teacher/Music/Lessons for the spring term/week %1/"
                        "exercise %1 - backing track.wma: cannot open the source: it holds "
                        "no audio")
                        .arg(i);
    }
    const auto box = MakeConvertMessageBox(
        {form1_.get(), "Quillon Audio Converter", CompletionText(failures), QMessageBox::Warning});
    box->show();
    QTest::qWait(300);
    save(box->grab(), "completion-box-40-failures.png");
}

}  // namespace
