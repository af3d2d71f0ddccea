// The batch runner: names planned before any job starts, jobs side by side on worker threads,
// events on the owner thread, overwrite decisions in order, cancel and failures.
#include <gtest/gtest.h>
#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "convert/core/BatchRunner.h"
#include "convert_core/CoreSupport.h"
#include "support/Fixtures.h"

using namespace quillon::convert;
namespace fs = std::filesystem;

namespace {

using fixtures::bytesOf;

// The runner posts its events to the owner thread's loop.
void ensureApp() {
    static int argc = 1;
    static char name[] = "test_convert_core";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
}

// Runs the event loop until the runner says it has finished (or `ceilingMs` pass).
void runToEnd(BatchRunner& runner, int ceilingMs = 60000) {
    QEventLoop loop;
    QObject::connect(&runner, &BatchRunner::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(ceilingMs, &loop, &QEventLoop::quit);
    runner.start();
    if (!runner.isFinished()) {
        loop.exec();
    }
}

// Children of this process that are still there (zombies included).
int childProcesses() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        count += ppid == getpid() ? 1 : 0;
    }
    return count;
}

// Processes of a process group that have not ended (zombies left to their new parent aside).
int liveInGroup(pid_t group) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        rest >> state >> ppid >> pgrp;
        count += pgrp == group && state != 'Z' && state != 'X' ? 1 : 0;
    }
    return count;
}

QStringList paths(const std::vector<fs::path>& files) {
    QStringList list;
    for (const auto& f : files) {
        list << q(f);
    }
    return list;
}

}  // namespace

// Outputs of one batch never name each other nor a source; sources in the batch's order.
TEST(BatchPlan, OutputsPlannedEarlierAreTakenLikeSources) {
    fixtures::TempDir dir;
    // a.wav is there before the batch: the first choice for a.mp3 when a.wav is not listed.
    for (const char* name : {"a.mp3", "a.ogg", "a.wav", "b.mp3", "b.ogg", "b.wma", "c.mp3",
                             "d1/x.mp3", "d2/x.mp3", "out/e.wav"}) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << "x";
    }
    std::ofstream(dir / "c.wav") << "made before the batch";
    // A listed file is never an output, whether or not it is converted itself.
    {
        const QList<PlannedOutput> plan =
            planOutputs(paths({dir / "a.mp3"}), "wav", {}, paths({dir / "a.mp3", dir / "a.wav"}));
        EXPECT_EQ(plan.at(0).output, q(dir / "a-CONVERTED.wav"));
    }
    struct Case {
        const char* what;
        std::vector<const char*> sources;  // in sorted order
        bool otherFolder;
        std::vector<const char*> outputs;
        std::vector<bool> existed;
    };
    const Case cases[] = {
        {"two sources, one stem",
         {"a.mp3", "a.ogg"},
         false,
         {"a.wav", "a-CONVERTED.wav"},
         {true, false}},
        {"three sources, one stem",
         {"b.mp3", "b.ogg", "b.wma"},
         false,
         {"b.wav", "b-CONVERTED.wav", "b-CONVERTED-2.wav"},
         {false, false, false}},
        {"a source already in the target format",
         {"a.mp3", "a.wav"},
         false,
         {"a-CONVERTED.wav", "a-CONVERTED-2.wav"},
         {false, false}},
        {"a file from before the batch stays the first choice",
         {"c.mp3"},
         false,
         {"c.wav"},
         {true}},
        {"one folder for all",
         {"d1/x.mp3", "d2/x.mp3"},
         true,
         {"out/x.wav", "out/x-CONVERTED.wav"},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> sources;
        for (const char* s : c.sources) {
            sources.push_back(dir / s);
        }
        OutputPlace place;
        place.otherFolder = c.otherFolder;
        place.folder = q(dir / "out");
        const QList<PlannedOutput> plan = planOutputs(paths(sources), "wav", place, paths(sources));
        ASSERT_EQ(plan.size(), static_cast<qsizetype>(c.outputs.size()));
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            EXPECT_EQ(plan[i].source, q(sources[i]));
            EXPECT_EQ(plan[i].output, q(dir / c.outputs[i]));
            EXPECT_EQ(plan[i].existed, c.existed[i]) << c.outputs[i];
        }
    }
}

// The same batch with one job at a time and four at a time: the same names, the same audio,
// jobs started in order and never more at once than allowed.
TEST(BatchRunner, SameNamesAndAudioForAnyNumberOfJobs) {
    ensureApp();
    fixtures::TempDir dir;
    const std::vector<fs::path> sources = {dir / "in/a.mp3", dir / "in/a.ogg", dir / "in/b.wav",
                                           dir / "in/c.wav", dir / "in/d.wav"};
    fs::create_directories(dir / "in");
    fixtures::makeTone(sources[0], 330.0, 0.8, 44100, 2, {"-c:a", "libmp3lame"});
    fixtures::makeTone(sources[1], 440.0, 0.6, 44100, 2, {"-c:a", "libvorbis"});
    fixtures::makeTone(sources[2], 550.0, 0.7, 22050, 1);
    fixtures::makeTone(sources[3], 660.0, 0.4);
    fixtures::makeTone(sources[4], 770.0, 0.5, 48000, 2);
    ConversionRequest request;
    request.format = OutputFormat::Wav;
    request.tempoPercent = 150;
    request.keyShift = 3;
    std::map<int, std::vector<std::string>> outputs;
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        const fs::path out = dir / ("out" + std::to_string(jobs));
        fs::create_directory(out);
        const QList<PlannedOutput> plan =
            planOutputs(paths(sources), "wav", {true, q(out)}, paths(sources));
        BatchRunner runner(plan, request, {jobs, ExistingOutputs::Skip});
        std::vector<int> startOrder;
        int mostAtOnce = 0;
        int progressEvents = 0;
        QObject::connect(&runner, &BatchRunner::jobStarted, [&](int index) {
            startOrder.push_back(index);
            mostAtOnce = std::max(mostAtOnce, runner.runningCount());
        });
        // The batch's percentage only grows, and counts every ended job in full.
        int lastPercent = 0;
        int ended = 0;
        bool percentRight = true;
        QObject::connect(&runner, &BatchRunner::jobProgress, [&](int, int) {
            ++progressEvents;
            percentRight = percentRight && runner.batchPercent() >= lastPercent;
            lastPercent = runner.batchPercent();
        });
        // What happened, in order: s(tarted), w(ritten: the slot is given up), f(inished).
        std::vector<std::string> events;
        QObject::connect(&runner, &BatchRunner::jobStarted,
                         [&](int index) { events.push_back("s" + std::to_string(index)); });
        QObject::connect(&runner, &BatchRunner::jobFinishing,
                         [&](int index) { events.push_back("w" + std::to_string(index)); });
        QObject::connect(&runner, &BatchRunner::jobFinished, [&](int index) {
            events.push_back("f" + std::to_string(index));
            ++ended;
            percentRight = percentRight && runner.batchPercent() >= lastPercent &&
                           runner.batchPercent() >= 100 * ended / runner.jobCount();
            lastPercent = runner.batchPercent();
        });
        runToEnd(runner);
        ASSERT_TRUE(runner.isFinished());
        EXPECT_EQ(startOrder, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(mostAtOnce, jobs);
        EXPECT_TRUE(percentRight);
        const auto at = [&events](const std::string& e) {
            return std::find(events.begin(), events.end(), e) - events.begin();
        };
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_LT(at("s" + n), at("w" + n)) << i;
            EXPECT_LT(at("w" + n), at("f" + n)) << i;
            if (jobs == 1 && i < 4) {
                // One at a time, yet the next starts before this one has its name.
                EXPECT_LT(at("w" + n), at("s" + std::to_string(i + 1))) << i;
                EXPECT_LT(at("s" + std::to_string(i + 1)), at("f" + n)) << i;
            }
        }
        EXPECT_GT(progressEvents, 5);
        EXPECT_EQ(runner.batchPercent(), 100);
        for (int i = 0; i < runner.jobCount(); ++i) {
            EXPECT_EQ(runner.report(i).status, JobStatus::Converted) << i;
            outputs[jobs].push_back(fs::path(plan[i].output.toStdString()).filename().string());
        }
        EXPECT_EQ(outputs[jobs][1], "a-CONVERTED.wav");
    }
    EXPECT_EQ(outputs[1], outputs[4]);
    for (const std::string& name : outputs[1]) {
        SCOPED_TRACE(name);
        const fixtures::Pcm one = fixtures::decode(dir / "out1" / name);
        const fixtures::Pcm four = fixtures::decode(dir / "out4" / name);
        EXPECT_GT(one.frames(), 5000u);
        EXPECT_EQ(one.samples, four.samples);
    }
    // a.mp3 is a 330 Hz tone, made 1.5 times as fast and three semitones higher.
    const fixtures::Pcm a = fixtures::decode(dir / "out4/a.wav");
    EXPECT_NEAR(a.seconds(), 0.8 / 1.5, 0.05);
    EXPECT_NEAR(fixtures::dominantFrequency(a.mono(), a.rate), 330.0 * std::pow(2.0, 0.25), 4.0);
}

// A broken file and a missing encoder fail with their reasons; the jobs beside them convert.
TEST(BatchRunner, AFailingJobDoesNotDisturbTheOthers) {
    ensureApp();
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "1.wav", 440.0, 0.5);
    std::ofstream(dir / "2.mp3") << "not audio at all";
    fixtures::makeTone(dir / "3.wav", 550.0, 0.5);
    fixtures::makeTone(dir / "4.wav", 660.0, 0.5);
    const std::vector<fs::path> sources = {dir / "1.wav", dir / "2.mp3", dir / "3.wav",
                                           dir / "4.wav"};
    ConversionRequest request;
    request.format = OutputFormat::Ogg;
    const QList<PlannedOutput> plan = planOutputs(paths(sources), "ogg", {}, paths(sources));
    BatchRunner runner(plan, request, {3, ExistingOutputs::Skip});
    std::vector<int> finishOrder;
    QObject::connect(&runner, &BatchRunner::jobFinished,
                     [&](int index) { finishOrder.push_back(index); });
    runToEnd(runner);
    EXPECT_EQ(finishOrder.size(), 4u);
    EXPECT_EQ(runner.report(1).status, JobStatus::Failed);
    EXPECT_TRUE(runner.report(1).reason.startsWith("cannot open the source"))
        << runner.report(1).reason.toStdString();
    EXPECT_FALSE(fs::exists(dir / "2.ogg"));
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(runner.report(i).status, JobStatus::Converted) << i;
        EXPECT_NEAR(fixtures::decode(sources[i]).seconds(),
                    fixtures::decode(fs::path(plan[i].output.toStdString())).seconds(), 0.03);
    }
}

// Cancel while four encoders run: every job stops and says so, no encoder is left behind and no
// job starts after it.
TEST(BatchRunner, CancelStopsEveryRunningJob) {
    ensureApp();
    fixtures::TempDir dir;
    // Long enough that no job can end before the last of the four has moved, however the
    // machine shares its cores out: the cancel waits for that event, not for a time.
    std::vector<fs::path> sources;
    fixtures::makeTone(dir / "1.wav", 220.0, 90.0);
    for (int i = 1; i <= 5; ++i) {
        sources.push_back(dir / (std::to_string(i) + ".wav"));
        if (i > 1) {
            fs::copy_file(sources.front(), sources.back());
        }
    }
    ConversionRequest request;
    request.format = OutputFormat::Mp3;
    request.tempoPercent = 75;
    const QList<PlannedOutput> plan = planOutputs(paths(sources), "mp3", {}, paths(sources));
    BatchRunner runner(plan, request, {4, ExistingOutputs::Skip});
    std::set<int> moving;
    QObject::connect(&runner, &BatchRunner::jobProgress, [&](int index, int percent) {
        if (percent > 0) {
            moving.insert(index);
        }
        if (moving.size() == 4 && !runner.isCancelled()) {
            runner.cancel();
        }
    });
    runToEnd(runner);
    ASSERT_TRUE(runner.isFinished());
    EXPECT_EQ(runner.startedCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(runner.report(i).status, JobStatus::Cancelled) << i;
        EXPECT_LT(runner.report(i).percent, 100) << i;
    }
    EXPECT_EQ(runner.report(4).status, JobStatus::Waiting);
    EXPECT_FALSE(fs::exists(dir / "5.mp3"));
    EXPECT_EQ(childProcesses(), 0);
}

// Outputs that existed before the batch: asked in order just before their job starts, while
// jobs already started go on; or replaced, or skipped, without a question.
TEST(BatchRunner, ExistingOutputsAreDecidedJobByJobInOrder) {
    ensureApp();
    fixtures::TempDir dir;
    std::vector<fs::path> sources;
    for (int i = 1; i <= 4; ++i) {
        sources.push_back(dir / (std::to_string(i) + ".wav"));
        fixtures::makeTone(sources.back(), 220.0 * i, 0.8);
    }
    struct Case {
        const char* what;
        ExistingOutputs policy;
        std::vector<bool> answers;   // for jobs 2 and 4, when asked
        std::vector<bool> replaced;  // of the old 2.ogg, 4.ogg
    };
    const Case cases[] = {
        {"ask: replace, then keep", ExistingOutputs::Ask, {true, false}, {true, false}},
        {"ask: keep, then replace", ExistingOutputs::Ask, {false, true}, {false, true}},
        {"replace", ExistingOutputs::Replace, {}, {true, true}},
        {"skip", ExistingOutputs::Skip, {}, {false, false}},
    };
    ConversionRequest request;
    request.format = OutputFormat::Ogg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i : {2, 4}) {
            std::ofstream(dir / (std::to_string(i) + ".ogg")) << "old";
        }
        for (int i : {1, 3}) {
            fs::remove(dir / (std::to_string(i) + ".ogg"));
        }
        const QList<PlannedOutput> plan = planOutputs(paths(sources), "ogg", {}, paths(sources));
        BatchRunner runner(plan, request, {4, c.policy});
        std::vector<int> asked;
        std::vector<int> runningWhenAsked;
        runner.askOverwrite = [&](int index) {
            asked.push_back(index);
            runningWhenAsked.push_back(runner.runningCount());
            // The question stays open a while, as a person would take; the jobs go on.
            QEventLoop wait;
            QTimer::singleShot(100, &wait, &QEventLoop::quit);
            wait.exec();
            return c.answers.at(asked.size() - 1);
        };
        runToEnd(runner);
        if (c.policy == ExistingOutputs::Ask) {
            EXPECT_EQ(asked, (std::vector<int>{1, 3}));
            // Job 1 runs under the first question; at the second, job 3 has just started.
            EXPECT_EQ(runningWhenAsked.at(0), 1);
            EXPECT_GE(runningWhenAsked.at(1), 1);
        } else {
            EXPECT_TRUE(asked.empty());
        }
        for (size_t k = 0; k < 2; ++k) {
            const int index = k == 0 ? 1 : 3;
            const fs::path out = dir / (std::to_string(index + 1) + ".ogg");
            EXPECT_EQ(bytesOf(out) != "old", c.replaced[k]) << out;
            EXPECT_EQ(runner.report(index).status,
                      c.replaced[k] ? JobStatus::Converted : JobStatus::Skipped);
        }
        for (int index : {0, 2}) {
            EXPECT_EQ(runner.report(index).status, JobStatus::Converted);
        }
    }
}

// A front end may drop the runner from any of its signals (its window closes): the runner's
// workers are stopped and joined then, a runner dropped as its first job starts starts no worker,
// and no job leaves a temporary file or an encoder behind.
TEST(BatchRunner, ARunnerDeletedFromItsOwnSignalStopsCleanly) {
    ensureApp();
    fixtures::TempDir dir;
    std::vector<fs::path> sources;
    for (int i = 1; i <= 3; ++i) {
        sources.push_back(dir / (std::to_string(i) + ".wav"));
        fixtures::makeTone(sources.back(), 220.0 * i, 2.0);
    }
    enum class From { Started, Progress, Finished };
    for (From from : {From::Started, From::Progress, From::Finished}) {
        SCOPED_TRACE(static_cast<int>(from));
        const fs::path out = dir / ("out" + std::to_string(static_cast<int>(from)));
        fs::create_directory(out);
        ConversionRequest request;
        request.format = OutputFormat::Ogg;
        auto* runner = new BatchRunner(planOutputs(paths(sources), "ogg", {true, q(out)}, {}),
                                       request, {2, ExistingOutputs::Skip});
        bool gone = false;
        QEventLoop loop;
        QObject::connect(runner, &QObject::destroyed, [&] {
            gone = true;
            loop.quit();
        });
        const auto drop = [runner] { delete runner; };
        switch (from) {
            case From::Started:
                QObject::connect(runner, &BatchRunner::jobStarted, drop);
                break;
            case From::Progress:
                QObject::connect(runner, &BatchRunner::jobProgress, drop);
                break;
            case From::Finished:
                QObject::connect(runner, &BatchRunner::jobFinished, drop);
                break;
        }
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        runner->start();
        if (!gone) {
            loop.exec();
        }
        ASSERT_TRUE(gone);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(out)) {
            left.push_back(entry.path().filename().string());
            EXPECT_NE(left.back().rfind(".quillon-", 0), 0u) << left.back();
        }
        if (from == From::Started) {
            EXPECT_TRUE(left.empty());
        }
        if (from == From::Finished) {
            EXPECT_FALSE(left.empty());  // the job that finished kept its output
        }
        EXPECT_EQ(childProcesses(), 0);
    }
}

// Cancel ends an encoder program that takes no data at once, without waiting for the watchdog
// (a minute): its process group gets SIGTERM, and SIGKILL when it ignores that.
TEST(BatchRunner, CancelEndsAStuckEncoderAtOnce) {
    ensureApp();
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "long.wav", 440.0, 20.0);
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    struct Case {
        const char* what;
        const char* script;  // $1 of the script: where it writes its process group
    };
    const Case cases[] = {
        {"takes no data", "sleep 60"},
        {"ignores SIGTERM", "trap '' TERM; sleep 60; sleep 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path group = dir / "group";
        fs::remove(group);
        std::ofstream(bin / "lame") << "#!/bin/sh\necho $$ > '" << group.string() << "'\n"
                                    << c.script << "\n";
        fs::permissions(bin / "lame", fs::perms::owner_all);
        const fixtures::ScopedPath path(bin.string() + ":" + std::getenv("PATH"));
        ConversionRequest request;
        request.format = OutputFormat::Mp3;
        const std::vector<fs::path> sources = {dir / "long.wav"};
        const QList<PlannedOutput> plan = planOutputs(paths(sources), "mp3", {}, paths(sources));
        BatchRunner runner(plan, request, {1, ExistingOutputs::Skip});
        // Cancelled once the encoder has stopped taking data: its pipe and the queue are full.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (fs::exists(group) && runner.report(0).percent >= 20 && !runner.isCancelled()) {
                runner.cancel();
            }
        });
        poll.start(10);
        runToEnd(runner, 20000);
        poll.stop();
        ASSERT_TRUE(runner.isFinished());
        EXPECT_EQ(runner.report(0).status, JobStatus::Cancelled);
        EXPECT_EQ(childProcesses(), 0);
        pid_t pgid = 0;
        std::ifstream(group) >> pgid;
        ASSERT_GT(pgid, 0);
        // Signals take a moment to end a process: waited for, with a ceiling.
        QElapsedTimer waited;
        waited.start();
        while (liveInGroup(pgid) > 0 && waited.elapsed() < 10000) {
            QThread::msleep(20);
        }
        EXPECT_EQ(liveInGroup(pgid), 0) << "a process of the encoder's group is still there";
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
    }
}

// A batch removes the temporary files that killed runs left in the folders it writes into;
// one that a job still holds (locked, as every running job's is) stays, and so does anything
// that is not this program's.
TEST(BatchRunner, StaleTemporaryFilesAreRemovedLiveOnesKept) {
    ensureApp();
    fixtures::TempDir dir;
    fixtures::makeTone(dir / "a.wav", 440.0, 0.5);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const std::vector<std::string> stale = {".quillon-0123456789ab.part",
                                            ".quillon-zzzzzzzzzzzz.part"};
    const std::vector<std::string> kept = {".quillon-livelivelive.part", ".quillon-short.part",
                                           "song.part", ".quillon-0123456789ab.part.bak"};
    for (const auto& name : stale) {
        std::ofstream(out / name) << "left by a killed run";
    }
    for (const auto& name : kept) {
        std::ofstream(out / name) << "not ours to remove";
    }
    // Held by another batch: its job keeps the file open and locked.
    const int live = ::open((out / kept[0]).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    ConversionRequest request;
    request.format = OutputFormat::Wav;
    const std::vector<fs::path> sources = {dir / "a.wav"};
    const QList<PlannedOutput> plan =
        planOutputs(paths(sources), "wav", {true, q(out)}, paths(sources));
    BatchRunner runner(plan, request, {1, ExistingOutputs::Skip});
    runToEnd(runner);
    ::close(live);
    ASSERT_EQ(runner.report(0).status, JobStatus::Converted)
        << runner.report(0).reason.toStdString();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("a.wav");
    EXPECT_EQ(names, expected);
}
