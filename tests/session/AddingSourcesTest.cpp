// Files and folders added to the session as a user's music library comes: the folder search of
// the core (order, what it passes over, links), the background finder behind Session::addPaths,
// and the tree of added folders kept below another destination folder by a whole batch.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "session/Session.h"
#include "sources/QtPrinters.h"
#include "sources/core/FolderScan.h"
#include "support/Fixtures.h"

using namespace quillon::session;
using quillon::convert::JobStatus;
using quillon::convert::OutputFormat;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

QStringList under(const fs::path& root, const std::vector<std::string>& relative) {
    QStringList paths;
    for (const std::string& r : relative) {
        paths << q(root / r);
    }
    return paths;
}

class AddingSources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_session";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
        Session::loadPlugins();
    }

    void SetUp() override {
        lib = dir / "lib";
        fs::create_directory(lib);
        library = fixtures::makeLibrary(lib);
        QObject::connect(&session, &Session::sourcesAdded,
                         [this](const QStringList& paths) { added << paths; });
    }

    // Adds and waits until everything is found and measured.
    void add(const QStringList& paths) {
        QEventLoop loop;
        QObject::connect(&session, &Session::sourcesFound, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        session.addPaths(paths);
        loop.exec();
        EXPECT_FALSE(session.findingSources());
    }

    bool runBatch(const QStringList& sources) {
        QEventLoop loop;
        QObject::connect(&session, &Session::batchFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (!session.startBatch(sources)) {
            return false;
        }
        loop.exec();
        return !session.batchActive();
    }

    void toOtherFolder(const fs::path& out, bool keepFolders) {
        ConversionSettings s = session.settings();
        s.format = OutputFormat::Wav;
        s.destination = Destination::OtherFolder;
        s.folder = q(out);
        s.keepFolders = keepFolders;
        session.setSettings(s);
    }

    fixtures::TempDir dir;
    fs::path lib;
    fixtures::Library library;
    Session session;
    QStringList added;
};

TEST_F(AddingSources, AFolderSearchFindsTheAudioInPathOrderAndPassesOverTheRest) {
    // Another link into the tree reaches a folder searched already: it is not searched again.
    fs::create_directory_symlink(lib / "ArtistA", lib / "ArtistZ");
    EXPECT_EQ(findAudioFiles(q(lib)), under(lib, library.tracks));
    // The folder as given, cleaned; a trailing separator adds nothing.
    EXPECT_EQ(findAudioFiles(q(lib) + "/./"), under(lib, library.tracks));
    // From inside the loop, the link up leads to the rest of the tree once.
    EXPECT_EQ(findAudioFiles(q(lib / "ArtistB")),
              under(lib, {library.tracks[2], library.tracks[3],
                          "ArtistB/Album2/up/ArtistA/" + library.tracks[0].substr(8),
                          "ArtistB/Album2/up/ArtistA/" + library.tracks[1].substr(8)}));
    EXPECT_TRUE(findAudioFiles(q(lib / "ArtistA/Album1/notes.txt")).isEmpty());
    EXPECT_TRUE(findAudioFiles(q(dir / "missing")).isEmpty());
}

TEST_F(AddingSources, FilesComeInTheOrderOfTheirWholePaths) {
    // A folder's name sorts with its separator, as in the whole path: " " < "." < "/", so
    // "a b/" and "a.b/" come before "a/", and so does "A.wav" (letters without regard to case).
    const fs::path root = dir / "order";
    const std::vector<std::string> sorted = {"a b/z.wav", "a.b/y.wav", "A.wav",
                                             "a/x.wav",   "b/C.wav",   "b/c.wav"};
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        fs::create_directories((root / *it).parent_path());
        std::ofstream(root / *it) << "x";
    }
    EXPECT_EQ(findAudioFiles(q(root)), under(root, sorted));
}

TEST_F(AddingSources, AddPathsListsFoldersFilesAndAudioOfOtherNamesWithTheirLengths) {
    // A WAV file under a name the table does not know is taken because it holds audio; a text
    // file under such a name is not, nor is a path that names nothing.
    fixtures::makeTone(dir / "take.dat", 440, 2.0, 44100, 2, {"-f", "wav"});
    std::ofstream(dir / "readme.dat") << "text";
    add({q(dir / "take.dat"), q(lib), q(dir / "readme.dat"), q(dir / "missing.flac")});

    QStringList expected = {q(dir / "take.dat")};
    expected += under(lib, library.tracks);
    EXPECT_EQ(added, expected);
    EXPECT_EQ(session.sources().size(), expected.size());
    EXPECT_EQ(session.lengthOf(q(dir / "take.dat")), 2000);
    for (size_t i = 0; i < library.tracks.size(); ++i) {
        const QString track = q(lib / library.tracks[i]);
        EXPECT_EQ(session.lengthOf(track), static_cast<int>(library.seconds[i]) * 1000)
            << track.toStdString();
        EXPECT_EQ(session.baseOf(track), q(lib));
    }
    EXPECT_TRUE(session.baseOf(q(dir / "take.dat")).isEmpty());

    // The same folder again adds nothing; removing a file and adding the folder brings it back.
    added.clear();
    add({q(lib)});
    EXPECT_TRUE(added.isEmpty());
    session.removeSource(q(lib / library.tracks[1]));
    add({q(lib / "ArtistA")});
    EXPECT_EQ(added, QStringList{q(lib / library.tracks[1])});
    // Kept below the folder added first, which holds it too.
    EXPECT_EQ(session.baseOf(q(lib / library.tracks[1])), q(lib / "ArtistA"));
}

TEST_F(AddingSources, ClearingStopsASearchAndDropsWhatItWouldHaveListed) {
    session.addPaths({q(lib)});
    session.clearSources();
    // Whatever was under way ends without listing anything.
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(session.sources().isEmpty());
    EXPECT_TRUE(added.isEmpty());
    add({q(lib / "ArtistA")});
    EXPECT_EQ(added, under(lib, {library.tracks[0], library.tracks[1]}));
}

TEST_F(AddingSources, AnotherDestinationKeepsTheTreeOfAddedFoldersOrTakesThemFlat) {
    fixtures::makeTone(dir / "single.wav", 440, 1.0);
    add({q(lib), q(dir / "single.wav")});
    const QStringList sources = session.sources();
    struct Case {
        bool keepFolders;
        std::vector<std::string> outputs;  // in the order of the sorted sources
    };
    const Case cases[] = {
        {true,
         {"ArtistA/Album1/01 Intro.wav", "ArtistA/Album1/02 Song.wav",
          "ArtistB/Album2/01 Intro.wav", "ArtistB/Album2/02 Song.wav", "single.wav"}},
        // One folder: the second "01 Intro" takes the suffix, as two names in one folder do.
        {false,
         {"01 Intro.wav", "02 Song.wav", "01 Intro-CONVERTED.wav", "02 Song-CONVERTED.wav",
          "single.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepFolders);
        const fs::path out = dir / (c.keepFolders ? "tree" : "flat");
        fs::create_directory(out);
        toOtherFolder(out, c.keepFolders);
        ASSERT_TRUE(runBatch(sources));
        ASSERT_EQ(session.jobCount(), 5);
        for (int i = 0; i < session.jobCount(); ++i) {
            EXPECT_EQ(session.report(i).status, JobStatus::Converted)
                << session.report(i).reason.toStdString();
            EXPECT_EQ(session.jobs()[i].output, q(out / c.outputs[i]));
        }
        // Each output holds its own source's audio: nothing was mixed up on the way.
        for (size_t t = 0; t < library.tracks.size(); ++t) {
            const int job = static_cast<int>(sources.indexOf(q(lib / library.tracks[t])));
            const fixtures::Pcm pcm = fixtures::decode(out / c.outputs[job]);
            EXPECT_NEAR(pcm.seconds(), library.seconds[t], 0.05) << c.outputs[job];
        }
    }
}

TEST_F(AddingSources, CancelWithDeleteNewFilesRemovesTheFoldersTheBatchMade) {
    add({q(lib)});
    const fs::path out = dir / "out";
    fs::create_directories(out / "ArtistB");  // there before: stays
    toOtherFolder(out, true);
    QEventLoop loop;
    QObject::connect(&session, &Session::batchFinished, &loop, &QEventLoop::quit);
    // Cancelled once the first output is done.
    QObject::connect(&session, &Session::jobFinished, [this] { session.cancel(true); });
    ASSERT_TRUE(session.startBatch(session.sources(), 1));
    loop.exec();
    EXPECT_TRUE(session.outcome().newFilesDeleted);
    EXPECT_FALSE(fs::exists(out / "ArtistA"));
    EXPECT_FALSE(fs::exists(out / "ArtistB/Album2"));
    EXPECT_TRUE(fs::is_directory(out / "ArtistB"));
    EXPECT_TRUE(fs::is_empty(out / "ArtistB"));
    // The sources are untouched.
    EXPECT_EQ(findAudioFiles(q(lib)), under(lib, library.tracks));
}

}  // namespace
