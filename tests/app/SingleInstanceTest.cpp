// The single-instance guard, in process and with the real program: a second start ends at once
// without a window while the first runs, and a lock left by a dead process does not block.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <filesystem>
#include <memory>

#include "app/SingleInstance.h"
#include "support/Fixtures.h"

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

}  // namespace
