// Start-up and shut-down of the main window: the data folder, the developer-tab marker, the
// audio library's initialisation and its error box, and the release at close.
#include <QDir>
#include <QFileInfo>
#include <QSlider>
#include <cstdlib>
#include <fstream>

#include "FormFixture.h"
#include "audio/audio.h"
#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "support/gui/Widgets.h"

namespace {

namespace fs = std::filesystem;

TEST_F(FormTest, DataFolderIsCreatedInTheConfigurationHome) {
    ASSERT_FALSE(fs::exists(configHome()));  // a fresh account: not even the parent exists
    create();
    const QString expected =
        QString::fromStdString((configHome() / "QuillonZuvivIdovuzevu").string()) + '/';
    EXPECT_EQ(TForm1::GetAppDataPath(), QString::fromStdString(configHome().string()) + '/');
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(quillon::session::Session::dataFolder(), expected);
}

TEST_F(FormTest, DataFolderOfAnEarlierRunIsReused) {
    const fs::path folder = configHome() / "QuillonZuvivIdovuzevu";
    fs::create_directories(folder);
    std::ofstream(folder / "keep.txt") << "earlier run";
    create();
    EXPECT_EQ(quillon::session::Session::dataFolder(),
              QString::fromStdString(folder.string()) + '/');
    std::ifstream kept(folder / "keep.txt");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "earlier run");
}

// Only a file of that name in the working folder shows the developer tab.
TEST_F(FormTest, DeveloperTabShowsOnlyWithTheMarkerFileInTheWorkingFolder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& work, const fs::path& other)> prepare;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"no marker", [](const fs::path&, const fs::path&) {}, false},
        {"marker file",
         [](const fs::path& work, const fs::path&) {
             std::ofstream(work / "showalltabs.txt") << "";
         },
         true},
        {"a folder of that name",
         [](const fs::path& work, const fs::path&) {
             fs::create_directory(work / "showalltabs.txt");
         },
         false},
        {"marker in another folder",
         [](const fs::path&, const fs::path& other) {
             std::ofstream(other / "showalltabs.txt") << "";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir work;
        fixtures::TempDir other;
        c.prepare(work.path(), other.path());
        fs::current_path(work.path());
        TForm1& f = create();
        // The page is there either way; without the marker it is no tab, so nothing shows it.
        ASSERT_NE(f.TabSheet1, nullptr);
        EXPECT_EQ(f.PageControl1->indexOf(f.TabSheet1) == 3, c.shown);
        EXPECT_EQ(f.PageControl1->count(), c.shown ? 4 : 3);
        // Deleting the marker later changes nothing.
        fs::remove_all(work.path() / "showalltabs.txt");
        f.PageControl1->setCurrentIndex(1);
        EXPECT_EQ(f.PageControl1->indexOf(f.TabSheet1) == 3, c.shown);
        EXPECT_EQ(f.TabSheet1->isVisibleTo(&f), false);
        fs::current_path(workDir());
        destroy();
    }
}

// The box text is the message, a line break and the library's own error code.
TEST_F(FormTest, FailingAudioInitialisationShowsTheErrorBoxAndStartUpGoesOn) {
    // Make the initialisation fail for real: no usable output driver, or, should the library
    // still find one, a library that is already initialised.
    const char* oldDriver = std::getenv("SDL_AUDIODRIVER");
    const std::string savedDriver = oldDriver ? oldDriver : "";
    setenv("SDL_AUDIODRIVER", "quillon-no-such-driver", 1);
    const bool heldByTest = BASS_Init(-1, 44100, 0, nullptr, nullptr);
    if (heldByTest) {
        BASS_Init(-1, 44100, 0, nullptr, nullptr);
    }
    const int code = BASS_ErrorGetCode();
    ASSERT_NE(code, BASS_OK);

    TForm1& f = create();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], QStringLiteral("Error initializing audio!\n(Error code: %1)").arg(code));
    // The steps after the failure still ran.
    EXPECT_EQ(testgui::child<QSlider>(&f, "tbrReverb")->value(), 10);
    EXPECT_EQ(f.Player->tempoFactor(), 1.0f);

    if (heldByTest) {
        BASS_Free();
    }
    if (oldDriver) {
        setenv("SDL_AUDIODRIVER", savedDriver.c_str(), 1);
    } else {
        unsetenv("SDL_AUDIODRIVER");
    }
}

TEST_F(FormTest, WorkingAudioShowsNoBoxAndCloseReleasesTheLibrary) {
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        GTEST_SKIP() << "no output device here, error " << BASS_ErrorGetCode();
    }
    BASS_Free();
    TForm1& f = create();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    f.close();
    // Released at close: the library can be initialised afresh.
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    BASS_Free();
}

TEST_F(FormTest, CloseReleasesThePreviewStream) {
    TForm1& f = create();
    showAndSettle();
    const fixtures::TempDir files;
    fixtures::makeTone(files / "tone.wav", 440, 1.0);
    ASSERT_TRUE(f.Player->load(QString::fromStdString((files / "tone.wav").string())));
    const HSTREAM loaded = f.Player->stream();
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.Player->isLoaded());
    EXPECT_EQ(BASS_ChannelGetLength(loaded), QWORD(-1));  // freed
    EXPECT_FALSE(f.isVisible());
}

// A settings file that cannot be used must not cut start-up short: the tempo, the audio
// library and the developer page's Reverb slider are set up all the same.
TEST_F(FormTest, UnusableSettingsFileDoesNotCutStartUpShort) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
    };
    const std::vector<Case> cases = {
        {"garbage bytes",
         [](const fs::path& file) {
             std::ofstream out(file, std::ios::binary);
             for (int i = 0; i < 4096; ++i) {
                 out.put(static_cast<char>((i * 151 + 7) & 0xff));
             }
         }},
        {"a folder instead of a file", [](const fs::path& file) { fs::create_directory(file); }},
        {"empty", [](const fs::path& file) { std::ofstream(file) << ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = configHome() / "QuillonZuvivIdovuzevu";
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.make(folder / "settings.dat");
        std::ofstream(workDir() / "showalltabs.txt") << "";
        boxes.clear();
        BASS_Free();
        const bool audioWorks = BASS_Init(-1, 44100, 0, nullptr, nullptr);
        BASS_Free();

        TForm1& f = create();
        EXPECT_EQ(f.Player->tempoFactor(), 1.0f);
        EXPECT_EQ(f.PageControl1->indexOf(f.TabSheet1), 3);
        EXPECT_EQ(testgui::child<QSlider>(&f, "tbrReverb")->value(), 10);
        // The audio library's initialisation was attempted: a box exactly when it fails.
        EXPECT_EQ(boxes.size(), audioWorks ? 0 : 1);
        destroy();
    }
}

}  // namespace
