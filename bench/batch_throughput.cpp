// Batch throughput: eight copies of a 5-minute MP3 converted at tempo 150 % and +3 semitones by
// one quillon-convert call, with one job at a time and with the default (one per core), in the
// same run; beside two ffmpeg pipelines run side by side over the same eight files (what a user
// would do by hand on this machine). Also the peak memory of the quillon-convert process, and
// how long a cancel takes to stop every running job of a batch (the runner, in this process).
//
// ffmpeg uses its rubberband filter when it has one, else atempo with an asetrate/aresample pitch
// shift, at the program's default encoder settings (MP3 128 kbps, Ogg quality 3).
//
// Usage: bench_batch_throughput [minutes] [copies]   (default 5 minutes, 8 copies)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "convert/core/BatchRunner.h"
#include "support/Fixtures.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace quillon::convert;

namespace {

struct Run {
    double seconds = -1.0;  // wall time; below 0: failed
    long peakKb = 0;        // largest resident set of the program itself
};

// Runs argv (no shell) with its outputs thrown away, and measures it.
Run measure(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        run.peakKb = usage.ru_maxrss;
    }
    return run;
}

std::string shellQuoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

}  // namespace

int main(int argc, char* argv[]) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const double audioSeconds = minutes * 60.0 * copies;
    int qargc = 1;
    QCoreApplication app(qargc, argv);
    const fs::path cli =
        fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "quillon-convert";
    fixtures::TempDir dir;
    fs::create_directories(dir / "in");
    const fs::path first = dir / "in/song1.mp3";
    fixtures::makeTone(first, 440.0, minutes * 60.0, 44100, 2,
                       {"-c:a", "libmp3lame", "-b:a", "128k"});
    std::vector<std::string> sources;
    for (int i = 1; i <= copies; ++i) {
        const fs::path p = dir / ("in/song" + std::to_string(i) + ".mp3");
        if (i > 1) {
            fs::copy_file(first, p);
        }
        sources.push_back(p.string());
    }
    const bool haveRubberband =
        fixtures::run(
            {"sh", "-c", "ffmpeg -hide_banner -filters 2>/dev/null | grep -qw rubberband"}) == 0;
    const std::string ratio = std::to_string(1.189207115);  // 2^(3/12)
    const std::string filter =
        haveRubberband ? "rubberband=tempo=1.5:pitch=" + ratio
                       : "asetrate=44100*" + ratio +
                             ",aresample=44100,atempo=" + std::to_string(1.5 / 1.189207115);
    std::printf("%d x %.1f min MP3, tempo 150 %%, +3 semitones; %d cores; ffmpeg filter: %s\n\n",
                copies, minutes, defaultJobCount(), filter.c_str());
    std::printf("%-4s %12s %12s %8s %14s %10s %10s\n", "", "--jobs 1", "default", "ratio",
                "2 x ffmpeg", "vs ffmpeg", "peak MB");

    struct Format {
        const char* ext;
        const char* ffmpegCodec;
    };
    const Format formats[] = {
        {"mp3", "-c:a libmp3lame -b:a 128k"},
        {"wav", "-c:a pcm_s16le"},
        {"ogg", "-c:a libvorbis -q:a 3"},
    };
    for (const Format& f : formats) {
        const auto batch = [&](const char* jobs) {
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            std::vector<std::string> args = {cli.string(), "--format",  f.ext,
                                             "--tempo",    "150",       "--key",
                                             "3",          "--out-dir", (dir / "out").string()};
            if (jobs != nullptr) {
                args.insert(args.end(), {"--jobs", jobs});
            }
            args.insert(args.end(), sources.begin(), sources.end());
            return measure(args);
        };
        const Run one = batch("1");
        const Run all = batch(nullptr);
        // Two pipelines side by side, each converting half of the files one after another.
        fs::remove_all(dir / "peer");
        fs::create_directories(dir / "peer");
        std::string script;
        for (int half = 0; half < 2; ++half) {
            script += "(";
            for (int i = half; i < copies; i += 2) {
                script += "ffmpeg -nostdin -v error -y -i " + shellQuoted(sources[i]) + " -af " +
                          filter + " " + f.ffmpegCodec + " " +
                          shellQuoted(dir / "peer" / ("song" + std::to_string(i) + "." + f.ext)) +
                          " && ";
            }
            script += "true) & ";
        }
        script += "wait";
        const Run peer = measure({"sh", "-c", script});
        const auto rate = [&](const Run& r) {
            return r.seconds > 0 ? audioSeconds / r.seconds : 0;
        };
        std::printf("%-4s %11.1fx %11.1fx %7.2fx %13.1fx %9.2fx %10.1f\n", f.ext, rate(one),
                    rate(all), one.seconds > 0 && all.seconds > 0 ? one.seconds / all.seconds : 0,
                    rate(peer),
                    peer.seconds > 0 && all.seconds > 0 ? peer.seconds / all.seconds : 0,
                    static_cast<double>(all.peakKb) / 1024.0);
        std::fflush(stdout);
    }
    std::printf(
        "\n(seconds of audio per second of wall time; ratio: default against --jobs 1;\n"
        " vs ffmpeg: default against the two ffmpeg pipelines; peak: quillon-convert's\n"
        " largest resident set at the default, encoder programs not counted)\n\n");

    // Cancel: every running job of a batch stops, and the batch says so, within this time.
    BASS_PluginLoad("basswma.dll", 0);
    QList<PlannedOutput> plan;
    for (int i = 0; i < copies; ++i) {
        plan.push_back(
            {QString::fromStdString(sources[i]),
             QString::fromStdString((dir / ("cancel" + std::to_string(i) + ".mp3")).string()),
             false});
    }
    ConversionRequest request;
    request.format = OutputFormat::Mp3;
    request.tempoPercent = 150;
    request.keyShift = 3;
    double worstMs = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        BatchRunner runner(plan, request, {0, ExistingOutputs::Replace});
        QEventLoop loop;
        QElapsedTimer sinceCancel;
        QObject::connect(&runner, &BatchRunner::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(1000 + 300 * attempt, &runner, [&] {
            sinceCancel.start();
            runner.cancel();
        });
        runner.start();
        loop.exec();
        worstMs = std::max(worstMs, static_cast<double>(sinceCancel.nsecsElapsed()) / 1e6);
        for (const auto& job : plan) {
            fs::remove(job.output.toStdString());
        }
    }
    std::printf(
        "cancel of %d running MP3 jobs: every job stopped and reported within %.0f ms "
        "(worst of 5)\n",
        std::min(copies, defaultJobCount()), worstMs);
    return 0;
}
