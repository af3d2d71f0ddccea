// A whole batch driven through the session alone, with no widget: settings from a real
// settings.dat, sources, the overwrite answers, cancel, and the case where nothing can convert.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "preview/core/PreviewPlayer.h"
#include "session/Session.h"
#include "settings/core/SettingsText.h"
#include "support/Fixtures.h"

using namespace quillon::session;
using quillon::convert::JobStatus;
using quillon::convert::OutputFormat;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

class SessionBatch : public ::testing::Test {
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

    // Starts the batch and runs the event loop until the session says it has finished.
    bool runBatch(const QStringList& sources, int jobs = 0) {
        QEventLoop loop;
        QObject::connect(&session, &Session::batchFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (!session.startBatch(sources, jobs)) {
            return false;
        }
        loop.exec();
        return !session.batchActive();
    }

    void writeSettings(const QStringList& lines) {
        QFile file(q(dir / "settings.dat"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(quillon::settings::encodeSettingsFile(lines));
    }

    fixtures::TempDir dir;
    Session session;
};

}  // namespace

TEST_F(SessionBatch, ConvertsWithTheSavedSettingsAndAsksAboutOutputsThatExisted) {
    fs::create_directory(dir / "out");
    // Ogg, 22050 Hz mono, into another folder; "Overwrite existing files" off.
    writeSettings({"ComboBox1=3", "ComboBox10=3", "RadioButton12=-1", "RadioButton2=-1",
                   "Edit1=" + q(dir / "out"), "CheckBox1=0"});
    ASSERT_TRUE(session.loadSettings(q(dir / "settings.dat")));
    QStringList sources;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        fixtures::makeTone(dir / name, 440, 1.0);
        sources << q(dir / name);
        session.addSource(sources.last());
    }
    for (const char* existing : {"b.ogg", "c.ogg", "d.ogg"}) {
        std::ofstream(dir / "out" / existing) << "older";
    }
    QStringList asked;
    session.askOverwrite = [&](const QString& output) {
        asked << QFileInfo(output).fileName();
        // b: written over; c: skipped, and so is every later one without asking.
        return asked.size() == 1 ? OverwriteAnswer::Overwrite : OverwriteAnswer::SkipAll;
    };

    ASSERT_TRUE(runBatch(sources, 2));
    EXPECT_EQ(asked, QStringList({"b.ogg", "c.ogg"}));
    const BatchOutcome& outcome = session.outcome();
    EXPECT_EQ(outcome.converted, 2);
    EXPECT_EQ(outcome.skipped, 2);
    EXPECT_TRUE(outcome.failures.isEmpty());
    EXPECT_EQ(session.report(3).status, JobStatus::Skipped);
    for (const char* name : {"a.ogg", "b.ogg"}) {
        const fixtures::Pcm pcm = fixtures::decode(dir / "out" / name);
        EXPECT_EQ(pcm.rate, 22050) << name;
        EXPECT_EQ(pcm.channels, 1) << name;
        EXPECT_NEAR(pcm.seconds(), 1.0, 0.05) << name;
        EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 440, 2) << name;
    }
    EXPECT_EQ(fixtures::bytesOf(dir / "out" / "c.ogg"), "older");
    EXPECT_EQ(fixtures::bytesOf(dir / "out" / "d.ogg"), "older");
    // The encoder's command line of the last job, kept for the settings file.
    EXPECT_TRUE(session.encoderCommand().startsWith("oggenc"))
        << session.encoderCommand().toStdString();
}

TEST_F(SessionBatch, TempoAndKeyOfTheSettingsReachTheOutput) {
    ConversionSettings s;
    s.tempoPercent = 50;
    s.keyShift = 12;
    session.setSettings(s);
    fixtures::makeTone(dir / "tone.mp3", 440, 2.0, 44100, 2, {"-c:a", "libmp3lame"});
    session.addSource(q(dir / "tone.mp3"));
    ASSERT_TRUE(runBatch({q(dir / "tone.mp3")}));
    ASSERT_EQ(session.outcome().converted, 1);
    const fixtures::Pcm pcm = fixtures::decode(dir / "tone.wav");
    EXPECT_NEAR(pcm.seconds(), 4.0, 0.1);
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 880, 4);
}

TEST_F(SessionBatch, CancelStopsTheBatchAndDeletesOnlyWhatItCreated) {
    QStringList sources;
    for (const char* name : {"long1.wav", "long2.wav", "long3.wav"}) {
        fixtures::makeTone(dir / name, 440, 60.0);
        sources << q(dir / name);
        session.addSource(sources.last());
    }
    QObject::connect(&session, &Session::jobStarted, &session, [this] { session.cancel(); });
    ASSERT_TRUE(runBatch(sources, 1));
    EXPECT_TRUE(session.outcome().cancelled);
    EXPECT_EQ(session.outcome().converted, 0);
    session.deleteCreatedFiles();
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        // Only the sources: no output and no temporary file is left.
        EXPECT_EQ(entry.path().filename().string().substr(0, 4), "long") << entry.path();
    }
}

// "Delete new files on cancel" removes only the outputs made under names that were free: one
// that replaced an older file is whole and the older file is gone, so it stays, and the box
// after the cancel lists it. A cancel that does not ask for deletion keeps every finished output.
TEST_F(SessionBatch, CancelDeletesOnlyNewFilesAndKeepsThoseThatReplacedOlderOnes) {
    ConversionSettings settings = session.settings();
    settings.format = OutputFormat::Ogg;
    settings.overwrite = true;
    settings.copyTags = false;
    session.setSettings(settings);
    QStringList sources;
    for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav"}) {
        fixtures::makeTone(dir / name, 440, 0.5);
        sources << q(dir / name);
        session.addSource(sources.last());
    }
    for (bool deleteNewFiles : {true, false}) {
        SCOPED_TRACE(deleteNewFiles ? "delete new files" : "keep them");
        for (const char* name : {"1.ogg", "2.ogg", "3.ogg", "4.ogg", "5.ogg", "6.ogg"}) {
            fs::remove(dir / name);
        }
        for (const char* older : {"1.ogg", "2.ogg", "3.ogg"}) {
            std::ofstream(dir / older) << "older";
        }
        // One job at a time: jobs 1-3 replace older files, job 4 makes a new one, and the
        // cancel comes as job 5 starts.
        const QMetaObject::Connection atFifth =
            QObject::connect(&session, &Session::jobStarted, &session, [&](int index) {
                if (index == 4) {
                    session.cancel(deleteNewFiles);
                }
            });
        ASSERT_TRUE(runBatch(sources, 1));
        QObject::disconnect(atFifth);
        const BatchOutcome& outcome = session.outcome();
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_EQ(outcome.converted, 4);
        EXPECT_EQ(outcome.replaced.size(), 3);
        for (const char* replaced : {"1.ogg", "2.ogg", "3.ogg"}) {
            EXPECT_NEAR(fixtures::decode(dir / replaced).seconds(), 0.5, 0.02) << replaced;
        }
        EXPECT_EQ(fs::exists(dir / "4.ogg"), !deleteNewFiles);
        EXPECT_FALSE(fs::exists(dir / "5.ogg"));
        EXPECT_FALSE(fs::exists(dir / "6.ogg"));
        const QString box = cancelledText(outcome);
        if (deleteNewFiles) {
            EXPECT_TRUE(
                box.contains("These 3 files replaced older ones of the same name and were "
                             "kept:\n" +
                             q(dir / "1.ogg")))
                << box.toStdString();
        } else {
            EXPECT_TRUE(box.isEmpty()) << box.toStdString();
        }
    }
}

TEST_F(SessionBatch, SettingsThatAllowNoConversionFailEveryJobWithTheReason) {
    writeSettings({"ComboBox2=99", "CheckBox1=0"});  // WAV with no sample rate chosen
    ASSERT_TRUE(session.loadSettings(q(dir / "settings.dat")));
    fixtures::makeTone(dir / "a.mp3", 440, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    fixtures::makeTone(dir / "b.mp3", 440, 0.5, 44100, 2, {"-c:a", "libmp3lame"});
    // With nobody to ask, an output that existed is skipped, as always.
    std::ofstream(dir / "b.wav") << "older";
    QList<int> finished;
    QObject::connect(&session, &Session::jobFinished, [&](int index) { finished << index; });
    ASSERT_TRUE(runBatch({q(dir / "a.mp3"), q(dir / "b.mp3")}));
    EXPECT_EQ(finished, QList<int>({0, 1}));
    ASSERT_EQ(session.outcome().failures.size(), 1);
    EXPECT_TRUE(session.outcome().failures[0].startsWith(q(dir / "a.mp3") +
                                                         ": the format settings could not be read"))
        << session.outcome().failures[0].toStdString();
    EXPECT_EQ(session.outcome().skipped, 1);
    // The window's box and the command line's summary list the same line.
    EXPECT_TRUE(completionText(session.outcome()).contains(session.outcome().failures[0]));
    EXPECT_TRUE(summaryText(session.outcome(), false).contains(session.outcome().failures[0]));
}

TEST_F(SessionBatch, ABatchLetsGoOfThePreviewBeforeItsFirstJob) {
    quillon::preview::PreviewPlayer player;
    ASSERT_TRUE(player.initDevice()) << player.errorCode();
    fixtures::makeTone(dir / "tone.wav", 440, 0.5);
    ASSERT_TRUE(player.load(q(dir / "tone.wav")));
    ASSERT_TRUE(player.play());
    session.setPreviewPlayer(&player);
    session.addSource(q(dir / "tone.wav"));
    bool loadedWhenAJobStarted = false;
    QObject::connect(&session, &Session::jobStarted,
                     [&] { loadedWhenAJobStarted = loadedWhenAJobStarted || player.isLoaded(); });
    ConversionSettings s;
    s.format = OutputFormat::Ogg;
    session.setSettings(s);
    ASSERT_TRUE(runBatch({q(dir / "tone.wav")}));
    EXPECT_FALSE(loadedWhenAJobStarted);
    EXPECT_FALSE(player.isLoaded());
    EXPECT_EQ(session.outcome().converted, 1);
    EXPECT_NEAR(fixtures::decode(dir / "tone.ogg").seconds(), 0.5, 0.03);
    player.shutdown();
}

// One file on its own ("export wav", the window's single conversions): the asked format, not the
// settings' one, with the settings' tempo; an existing output is written over whatever the
// setting; the batch's jobs are left alone; the encoder's command line is kept.
TEST_F(SessionBatch, ConvertOneWritesTheAskedFormatOverAnExistingOutput) {
    ConversionSettings s;
    s.format = OutputFormat::Ogg;
    s.tempoPercent = 80;
    s.overwrite = false;
    session.setSettings(s);
    fixtures::makeTone(dir / "tone.wav", 440, 1.0);
    std::ofstream(dir / "out.wav") << "older";
    QList<int> progress;
    const auto wav = session.convertOne(q(dir / "tone.wav"), q(dir / "out.wav"), OutputFormat::Wav,
                                        [&](int percent) { progress << percent; });
    ASSERT_EQ(wav.status, JobStatus::Converted) << wav.reason.toStdString();
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(session.jobCount(), 0);
    EXPECT_NEAR(fixtures::decode(dir / "out.wav").seconds(), 1.25, 0.02);
    std::string head(4, '\0');
    std::ifstream(dir / "out.wav", std::ios::binary).read(head.data(), 4);
    EXPECT_EQ(head, "RIFF");

    const auto mp3 = session.convertOne(q(dir / "tone.wav"), q(dir / "out.mp3"), OutputFormat::Mp3);
    ASSERT_EQ(mp3.status, JobStatus::Converted) << mp3.reason.toStdString();
    EXPECT_TRUE(session.encoderCommand().startsWith("lame "))
        << session.encoderCommand().toStdString();
    EXPECT_TRUE(session.encoderCommand().endsWith("\"" + q(dir / "out.mp3") + "\""));
}

TEST_F(SessionBatch, ConvertOneFailsWithTheReasonWhenTheSettingsAllowNoConversion) {
    writeSettings({"ComboBox2=99"});  // WAV with no sample rate chosen
    ASSERT_TRUE(session.loadSettings(q(dir / "settings.dat")));
    fixtures::makeTone(dir / "a.wav", 440, 0.5);
    const auto report = session.convertOne(q(dir / "a.wav"), q(dir / "b.wav"), OutputFormat::Wav);
    EXPECT_EQ(report.status, JobStatus::Failed);
    EXPECT_TRUE(report.reason.startsWith("the format settings could not be read"))
        << report.reason.toStdString();
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
}

// A practice loop taken along: the part at the settings' tempo, key and tuning, named after the
// source and the loop as a conversion names its output, never over a file that exists.
TEST_F(SessionBatch, ConvertPartWritesTheLoopAtTheTempoUnderItsOwnName) {
    ConversionSettings s;
    s.tempoPercent = 25;
    s.cents = 25;
    s.destination = Destination::OtherFolder;
    s.folder = q(dir / "out");
    fs::create_directory(dir / "out");
    session.setSettings(s);
    fixtures::makeTone(dir / "song.wav", 440, 2.0);

    const QString output = session.partOutputPath(q(dir / "song.wav"), "Solo", OutputFormat::Wav);
    EXPECT_EQ(output, q(dir / "out" / "song - Solo.wav"));
    const auto report =
        session.convertPart(q(dir / "song.wav"), output, OutputFormat::Wav, 0.5, 1.25);
    ASSERT_EQ(report.status, JobStatus::Converted) << report.reason.toStdString();
    const fixtures::Pcm pcm = fixtures::decode(dir / "out" / "song - Solo.wav");
    EXPECT_EQ(pcm.frames(), 132300u);  // 0.75 s x 4
    EXPECT_NEAR(fixtures::dominantFrequency(pcm.mono(), pcm.rate), 446.4, 0.5);
    // The next loop of that name passes over the file now there; a whole file converts whole.
    EXPECT_EQ(session.partOutputPath(q(dir / "song.wav"), "Solo", OutputFormat::Wav),
              q(dir / "out" / "song - Solo-CONVERTED.wav"));
    const auto whole =
        session.convertOne(q(dir / "song.wav"), q(dir / "out" / "whole.wav"), OutputFormat::Wav);
    ASSERT_EQ(whole.status, JobStatus::Converted);
    EXPECT_NEAR(fixtures::decode(dir / "out" / "whole.wav").seconds(), 8.0, 0.01);
}

// The trainer's settings go into settings.dat after the window's keys, only when changed, and
// load back; an older file without them leaves the defaults.
TEST_F(SessionBatch, TrainerSettingsAreKeptInTheSettingsFile) {
    const QString path = q(dir / "settings.dat");
    ASSERT_TRUE(session.saveSettings(path));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QStringList defaultLines = quillon::settings::decodeSettingsFile(before.readAll());
    const int base = static_cast<int>(defaultLines.size());
    EXPECT_GE(base, 25);

    session.setTrainer({60, 10, 2, 90, 1500});
    ASSERT_TRUE(session.saveSettings(path));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const QStringList lines = quillon::settings::decodeSettingsFile(after.readAll());
    ASSERT_EQ(lines.size(), base + 5);
    EXPECT_EQ(lines.mid(0, base), defaultLines);  // the old lines as they were, the new ones after
    EXPECT_EQ(lines.mid(base),
              (QStringList{"LoopSpeedUpStart=60", "LoopSpeedUpStep=10", "LoopSpeedUpPasses=2",
                           "LoopSpeedUpLimit=90", "LoopSpeedUpPause=1500"}));

    Session other;
    ASSERT_TRUE(other.loadSettings(path));
    EXPECT_EQ(other.trainer(), (quillon::practice::Trainer{60, 10, 2, 90, 1500}));
    writeSettings(defaultLines);
    ASSERT_TRUE(other.loadSettings(path));
    EXPECT_EQ(other.trainer(), quillon::practice::Trainer{});
}
