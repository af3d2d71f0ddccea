// The single-instance guard, in process and with the real program: a second start hands its
// names to the window that runs and ends at once without a window of its own, and a lock left by
// a dead process does not block.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "FormFixture.h"
#include "app/SingleInstance.h"
#include "session/Session.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/Sources.h"

namespace {

using State = SingleInstanceLock::State;

TEST(SingleInstanceLock, OneHolderAtATime) {
    fixtures::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    auto first = std::make_unique<SingleInstanceLock>(QStringLiteral("guard"), folder);
    EXPECT_EQ(first->state(), State::Acquired);
    EXPECT_EQ(SingleInstanceLock(QStringLiteral("guard"), folder).state(), State::HeldElsewhere);
    // Another name is another guard.
    EXPECT_EQ(SingleInstanceLock(QStringLiteral("other"), folder).state(), State::Acquired);
    first.reset();
    EXPECT_EQ(SingleInstanceLock(QStringLiteral("guard"), folder).state(), State::Acquired);
}

TEST(CommandLineNames, AreTheArgumentsThatAreNoOptions) {
    const struct {
        QStringList arguments;
        QStringList names;
    } cases[] = {
        {{"quillon"}, {}},
        {{"quillon", "a.flac", "Music"}, {"a.flac", "Music"}},
        {{"quillon", "-platform", "offscreen", "a.flac"}, {"a.flac"}},
        {{"quillon", "--style=fusion", "-reverse", "a.flac"}, {"a.flac"}},
        {{"quillon", "a.flac", "--", "-b.flac", "--"}, {"a.flac", "-b.flac", "--"}},
        {{"quillon", "", "-"}, {"-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(commandLineNames(c.arguments), c.names);
    }
}

TEST(SingleInstanceLock, AFolderThatCannotHoldTheLockMeansNoGuard) {
    fixtures::TempDir dir;
    const QString missing = QString::fromStdString((dir.path() / "no" / "such").string());
    EXPECT_EQ(SingleInstanceLock(QStringLiteral("guard"), missing).state(), State::Unavailable);
}

// Runs the real program in a sandbox of its own (runtime, configuration and working folders).
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        const QString buildDir = qEnvironmentVariable("QUILLON_BUILD_DIR");
        program_ = buildDir + QStringLiteral("/quillon");
        if (buildDir.isEmpty() || !QFileInfo(program_).isExecutable()) {
            GTEST_SKIP() << "the program is not built at " << program_.toStdString();
        }
        std::filesystem::create_directories(sandbox_ / "run");
        std::filesystem::permissions(sandbox_ / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(sandbox_ / "work");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    }

    void TearDown() override {
        for (auto& p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString path(const char* name) const {
        return QString::fromStdString((sandbox_ / name).string());
    }

    QProcess& start() {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& p = *processes_.back();
        p.setProcessEnvironment(env_);
        p.setWorkingDirectory(path("work"));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program_, {});
        EXPECT_TRUE(p.waitForStarted(10000));
        return p;
    }

    // True once the instance has taken the lock: a lock file names its process, and it runs
    // on. A lock file left by a killed instance names that one, so it does not count.
    bool waitUntilHolding(QProcess& p) {
        const QByteArray pid = QByteArray::number(p.processId());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            if (p.state() == QProcess::NotRunning) {
                return false;
            }
            const QDir run(path("run"));
            for (const QString& name : run.entryList(QDir::Files)) {
                QFile lock(run.filePath(name));
                if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed() == pid) {
                    return p.state() == QProcess::Running;
                }
            }
            QThread::msleep(20);
        }
        return false;
    }

    void expectQuickSilentExit(QProcess& second) {
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        // No window means no window system: it ends before the application object exists.
        EXPECT_TRUE(second.readAll().isEmpty());
    }

    fixtures::TempDir sandbox_;
    QString program_;
    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(ProgramRun, SecondStartEndsSilentlyWhileTheFirstRuns) {
    QProcess& first = start();
    ASSERT_TRUE(waitUntilHolding(first)) << first.readAll().toStdString();
    QProcess& second = start();
    expectQuickSilentExit(second);
    EXPECT_EQ(first.state(), QProcess::Running);  // unaffected
}

TEST_F(ProgramRun, LockOfAKilledInstanceDoesNotBlockTheNextStart) {
    QProcess& crashed = start();
    ASSERT_TRUE(waitUntilHolding(crashed));
    crashed.kill();  // SIGKILL: no clean-up, the lock file stays behind
    ASSERT_TRUE(crashed.waitForFinished(10000));
    ASSERT_FALSE(QDir(path("run")).entryList(QDir::Files).isEmpty());

    QProcess& next = start();
    ASSERT_TRUE(waitUntilHolding(next)) << next.readAll().toStdString();
    // And it holds the guard now.
    QProcess& third = start();
    expectQuickSilentExit(third);
    EXPECT_EQ(next.state(), QProcess::Running);
}

// A second start of the real program finds the window of this test holding the lock: it hands
// over its names, made absolute in its own working folder, and ends; the window lists the files
// of the folder and the file given, and a start without names only brings the window up.
class SecondStart : public FormTest {};

TEST_F(SecondStart, HandsItsNamesToTheRunningWindow) {
    const QString program = qEnvironmentVariable("QUILLON_BUILD_DIR") + QStringLiteral("/quillon");
    if (!QFileInfo(program).isExecutable()) {
        GTEST_SKIP() << "the program is not built at " << program.toStdString();
    }
    fixtures::TempDir dir;
    const auto q = [](const std::filesystem::path& p) {
        return QString::fromStdString(p.string());
    };
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "lib");
    const fixtures::Library library = fixtures::makeLibrary(dir / "lib");
    fixtures::makeTone(dir / "single.wav", 440, 1.0);

    const QString runtime = q(dir / "run");
    const SingleInstanceLock lock(QStringLiteral("07rjqswkwnndlyzf"), runtime);
    ASSERT_EQ(lock.state(), SingleInstanceLock::State::Acquired);
    InstanceServer server(QStringLiteral("07rjqswkwnndlyzf"), runtime);
    ASSERT_TRUE(server.isListening());
    TForm1& f = create();
    QList<QStringList> received;
    QObject::connect(&server, &InstanceServer::namesReceived, &f, [&](const QStringList& names) {
        received << names;
        f.OpenFromOutside(names);
    });

    // Started the way the file manager's "Open with" starts it, in a folder of its own.
    const auto secondStart = [&](const QStringList& arguments) {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(q(dir.path()));
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(program, arguments);
        // The window's loop runs meanwhile: it takes the connection as the program would.
        QEventLoop loop;
        QObject::connect(&second, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(second.state(), QProcess::NotRunning);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(second.readAll().isEmpty());
    };
    secondStart({QStringLiteral("lib"), QStringLiteral("single.wav")});
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], QStringList({q(dir / "lib"), q(dir / "single.wav")}));
    testgui::waitForSources(*f.session);
    QStringList expected;
    for (const std::string& track : library.tracks) {
        expected << q(dir / "lib" / track);
    }
    expected << q(dir / "single.wav");
    const QTreeWidget* list = f.filesPage->sourceList();
    ASSERT_EQ(list->topLevelItemCount(), expected.size());
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(2), expected[i]);
    }
    EXPECT_EQ(list->topLevelItem(3)->text(1), "00:03");  // measured in the background
    EXPECT_TRUE(f.isVisible());

    // Without names: the window only comes up; the list stays as it is.
    f.hide();
    secondStart({});
    ASSERT_EQ(received.size(), 2);
    EXPECT_TRUE(received[1].isEmpty());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(list->topLevelItemCount(), expected.size());
}

}  // namespace
