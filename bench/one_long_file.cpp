// One long file on every core: a source of `minutes` converted by runConversion on one thread
// (as a full batch does) and with two threads (as a lone job on two cores does, its audio
// stretched in segments), round by round so that both see the same load:
//   WAV -> WAV at tempo 80 %, MP3 -> WAV at 150 % +3, MP3 -> MP3 128 kbps at 150 % +3.
// Prints wall and CPU seconds of each run (CPU: this process and its encoder programs), the
// speed-up (one-thread wall time over two-thread wall time) and the load average beside them.
// The speed-up shows only where two cores are free for this program: on a shared machine the
// kernel shares the processors between sessions (autogroups), and a session may get less than
// one core whatever its thread count. The CPU seconds then still show what cutting up costs.
//
// Usage: bench_one_long_file [minutes] [rounds] [threads]   (default 60 minutes, 1 round; with
// threads 1 or 2 only those runs, e.g. for a profile)
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/core/Conversion.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace quillon::convert;

namespace {

double loadAverage() {
    double load = -1.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) {
            load = -1.0;
        }
        std::fclose(f);
    }
    return load;
}

double cpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// CPU seconds of each thread of this process now, by thread id.
std::map<int, double> threadSeconds() {
    std::map<int, double> seconds;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
            if (std::FILE* f = std::fopen(path.c_str(), "r")) {
                char line[1024] = {};
                const size_t n = std::fread(line, 1, sizeof line - 1, f);
                std::fclose(f);
                // Fields after the command's closing parenthesis: state is the 3rd, utime the
                // 14th and stime the 15th.
                const char* p = std::strrchr(line, ')');
                unsigned long utime = 0;
                unsigned long stime = 0;
                if (n > 0 && p != nullptr &&
                    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                &utime, &stime) == 2) {
                    seconds[std::atoi(entry->d_name)] = static_cast<double>(utime + stime) / tick;
                }
            }
        }
        closedir(dir);
    }
    return seconds;
}

struct Run {
    double wall = -1;
    double cpu = 0;
    bool segmented = false;
    double busiestThread = 0;  // CPU seconds of the thread of this process that worked most
};

Run convert(ConversionRequest request, int threads) {
    request.threads = threads;
    TransferBlock buffer{};
    const double cpuBefore = cpuSeconds();
    const std::map<int, double> threadsBefore = threadSeconds();
    // The job's threads are sampled while they run (they are gone at the end).
    std::map<int, double> threadsSeen;
    int blocks = 0;
    ConversionHooks hooks;
    hooks.afterBlock = [&] {
        if (++blocks % 100 == 0) {
            for (const auto& [tid, seconds] : threadSeconds()) {
                const auto before = threadsBefore.find(tid);
                threadsSeen[tid] = seconds - (before == threadsBefore.end() ? 0.0 : before->second);
            }
        }
    };
    QElapsedTimer timer;
    timer.start();
    const ConversionResult result = runConversion(request, buffer, hooks);
    Run run;
    run.wall = result.ok() ? static_cast<double>(timer.nsecsElapsed()) / 1e9 : -1.0;
    run.cpu = cpuSeconds() - cpuBefore;
    run.segmented = result.segmented;
    for (const auto& [tid, seconds] : threadsSeen) {
        run.busiestThread = std::max(run.busiestThread, seconds);
    }
    if (!result.ok()) {
        std::fprintf(stderr, "failed: %s\n", result.reason.toLocal8Bit().constData());
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    fixtures::TempDir dir;
    const fs::path wav = dir / "long.wav";
    const fs::path mp3 = dir / "long.mp3";
    std::printf("making %.1f-minute sources...\n", minutes);
    fixtures::makeTone(wav, 440.0, minutes * 60.0, 44100, 2);
    fixtures::makeTone(mp3, 440.0, minutes * 60.0, 44100, 2,
                       {"-c:a", "libmp3lame", "-b:a", "192k"});

    struct Case {
        const char* name;
        fs::path source;
        OutputFormat format;
        int tempo;
        int key;
    };
    const Case cases[] = {
        {"WAV -> WAV, tempo 80 %", wav, OutputFormat::Wav, 80, 0},
        {"MP3 -> WAV, 150 % +3", mp3, OutputFormat::Wav, 150, 3},
        {"MP3 -> MP3 128k, 150 % +3", mp3, OutputFormat::Mp3, 150, 3},
    };
    std::printf("%-28s %5s %8s %8s %6s %8s %6s\n", "case", "round", "threads", "wall s", "cpu s",
                "busiest", "load");
    for (const Case& c : cases) {
        ConversionRequest request;
        request.source = QFile::decodeName(QByteArray::fromStdString(c.source.string()));
        request.output = QFile::decodeName(QByteArray::fromStdString(
            (dir / ("out." + formatExtension(c.format).toStdString())).string()));
        request.format = c.format;
        request.rate = 0;
        request.tempoPercent = c.tempo;
        request.keyShift = c.key;
        for (int round = 1; round <= rounds; ++round) {
            double wall[2] = {0, 0};
            double cpu[2] = {0, 0};
            double busiest[2] = {0, 0};
            for (int i = 0; i < 2; ++i) {
                const int threads = i == 0 ? 1 : 2;
                if (only != 0 && threads != only) {
                    continue;
                }
                const double load = loadAverage();
                const Run run = convert(request, threads);
                wall[i] = run.wall;
                cpu[i] = run.cpu;
                busiest[i] = run.busiestThread;
                std::printf("%-28s %5d %5d%s %8.2f %6.2f %8.2f %6.2f\n", c.name, round, threads,
                            run.segmented ? " seg" : "    ", run.wall, run.cpu, run.busiestThread,
                            load);
                std::fflush(stdout);
            }
            // On two free cores the one-thread run takes as long as its busiest thread (or its
            // encoder program beside it, the rest of its CPU time); the segmented run at least
            // half its CPU time and at least its busiest thread's.
            const double one = std::max(busiest[0], cpu[0] - busiest[0]);
            const double bound = std::max(cpu[1] / 2, busiest[1]);
            std::printf(
                "%-28s %5d speed-up %.2f x; on two free cores at most %.2f x "
                "(load now %.2f)\n",
                c.name, round, wall[1] > 0 ? wall[0] / wall[1] : 0.0, bound > 0 ? one / bound : 0.0,
                loadAverage());
        }
    }
    return 0;
}
