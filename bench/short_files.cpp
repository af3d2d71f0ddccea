// Many short files: 100 ten-second MP3s converted to MP3 by one quillon-convert call, at --jobs 1
// and at the default, and 100 ten-second WAVs to WAV twice into the same folder (the second time
// with --overwrite, so every rename replaces a file). Where the time between jobs goes shows
// here: the encoder's end, the tags, the read-back and the rename of one job against the start
// of the next.
//
// With QUILLON_BASELINE_CONVERT set to another build's quillon-convert, each case runs with both
// programs in turn, round by round, so that both see the same load; the ratio is baseline time
// over this build's (above 1: this build is faster). Best and median of the rounds.
//
// Usage: bench_short_files [files] [rounds]   (default 100 files, 3 rounds)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Fixtures.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Wall seconds of argv (no shell, outputs thrown away); below 0 when it failed.
double timed(const std::vector<std::string>& argv) {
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
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1.0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

double best(const std::vector<double>& v) {
    return v.empty() ? -1.0 : *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char* argv[]) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string cli =
        (fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "quillon-convert").string();
    const char* baselineEnv = std::getenv("QUILLON_BASELINE_CONVERT");
    const std::string baseline = baselineEnv != nullptr ? baselineEnv : "";
    // The build before the batch runner had no --jobs: it ran one job at a time.
    const bool baselineHasJobs =
        !baseline.empty() &&
        fixtures::run({"sh", "-c", "'" + baseline + "' --help | grep -q -e --jobs"}) == 0;

    fixtures::TempDir dir;
    const fs::path mp3 = dir / "tone.mp3";
    const fs::path wav = dir / "tone.wav";
    fixtures::makeTone(mp3, 440.0, 10.0, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"});
    fixtures::makeTone(wav, 440.0, 10.0);
    fs::create_directories(dir / "mp3");
    fs::create_directories(dir / "wav");
    // Named on the command line, which every build takes (a list file only the newer ones).
    std::vector<std::string> mp3Files;
    std::vector<std::string> wavFiles;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(1000 + i);
        fs::copy_file(mp3, dir / "mp3" / (name + ".mp3"));
        fs::copy_file(wav, dir / "wav" / (name + ".wav"));
        mp3Files.push_back((dir / "mp3" / (name + ".mp3")).string());
        wavFiles.push_back((dir / "wav" / (name + ".wav")).string());
    }

    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the program, before --out-dir
        const std::vector<std::string>* files;
        bool rerun;  // converted once untimed, then timed again over those outputs
    };
    const Case cases[] = {
        {"mp3 -> mp3, --jobs 1", {"--format", "mp3", "--jobs", "1"}, &mp3Files, false},
        {"mp3 -> mp3, default jobs", {"--format", "mp3"}, &mp3Files, false},
        {"wav -> wav, default jobs", {"--format", "wav"}, &wavFiles, false},
        {"wav -> wav again, --overwrite", {"--format", "wav", "--overwrite"}, &wavFiles, true},
    };
    std::printf("%d files of 10 s; %d rounds; load before: %.1f\n", count, rounds, loadAverage());
    if (baseline.empty()) {
        std::printf("(set QUILLON_BASELINE_CONVERT to compare with another build)\n");
    }
    std::printf("%-30s %10s %10s %10s %10s %7s %6s\n", "", "best s", "median s", "base best",
                "base med", "ratio", "load");
    int run = 0;
    for (const Case& c : cases) {
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < rounds; ++round) {
            for (const std::string& program : {cli, baseline}) {
                if (program.empty()) {
                    continue;
                }
                const fs::path out = dir / ("out" + std::to_string(run++));
                fs::create_directories(out);
                std::vector<std::string> argv = {program};
                for (std::size_t i = 0; i < c.args.size(); ++i) {
                    if (program == baseline && !baselineHasJobs && c.args[i] == "--jobs") {
                        ++i;
                        continue;
                    }
                    argv.push_back(c.args[i]);
                }
                argv.insert(argv.end(), {"--out-dir", out.string()});
                argv.insert(argv.end(), c.files->begin(), c.files->end());
                if (c.rerun) {
                    timed(argv);
                }
                const double t = timed(argv);
                (program == cli ? ours : theirs).push_back(t);
                fs::remove_all(out);
            }
        }
        const double ratio = theirs.empty() ? 0.0 : median(theirs) / median(ours);
        std::printf("%-30s %10.2f %10.2f %10.2f %10.2f %7.2f %6.1f\n", c.name, best(ours),
                    median(ours), best(theirs), median(theirs), ratio, loadAverage());
    }
    return 0;
}
