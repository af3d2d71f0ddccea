// FLAC, Opus and M4a outputs on a 5-minute music-like 44.1 kHz stereo WAV, each beside the
// program a user would run by hand on the same file: `flac -5`, `opusenc --bitrate 128`,
// `ffmpeg -c:a aac -b:a 192k`. Runs are paired (ours, theirs, ours, theirs, ...) so both see the
// same machine; the median of each and the output sizes are printed. A comparison whose program
// is missing is skipped. Ours is the whole job: decoding, encoding, and reading the output back;
// once on one thread (a full batch) and once as a lone job given the machine's cores.
//
// Usage: bench_output_formats [minutes] [pairs]   (default 5 minutes, 3 pairs)
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "convert/core/BatchRunner.h"
#include "convert/core/Conversion.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace quillon::convert;

namespace {

bool onPath(const std::string& program) {
    return fixtures::run({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

// Chords that move, a beat, and some noise: enough going on that no encoder has it easy.
void makeMusic(const fs::path& path, double minutes) {
    const std::string seconds = std::to_string(minutes * 60.0);
    const std::string tones =
        "aevalsrc='0.18*sin(2*PI*(220+55*floor(mod(t,8)/2))*t)*(0.6+0.4*sin(2*PI*0.25*t))"
        "+0.12*sin(2*PI*330*t+2*sin(2*PI*5*t))+0.2*sin(2*PI*55*t)*exp(-8*mod(t,0.5))"
        "|0.15*sin(2*PI*(277+37*floor(mod(t,6)/3))*t)+0.12*sin(2*PI*440*t+sin(2*PI*3*t))"
        "+0.2*sin(2*PI*55*t)*exp(-8*mod(t,0.5))':s=44100:d=" +
        seconds;
    fixtures::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", tones, "-f", "lavfi", "-i",
                   "anoisesrc=color=pink:r=44100:a=0.05:d=" + seconds, "-filter_complex",
                   "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0", "-c:a",
                   "pcm_s16le", path.string()});
}

struct Comparison {
    OutputFormat format;
    int bitrate;  // bit/s, Opus and M4a
    const char* program;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the files
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 3;
    fixtures::TempDir dir;
    const fs::path source = dir / "music.wav";
    makeMusic(source, minutes);
    std::printf("source: %.1f min, 44100 Hz stereo 16-bit WAV, %.1f MB; %d pairs of runs\n",
                minutes, fs::file_size(source) / 1e6, pairs);

    const Comparison comparisons[] = {
        {OutputFormat::Flac, 0, "flac", {"flac", "-5", "-f", "-s", "-o", "OUT", "IN"}},
        {OutputFormat::Opus,
         128000,
         "opusenc",
         {"opusenc", "--quiet", "--bitrate", "128", "IN", "OUT"}},
        {OutputFormat::M4a,
         192000,
         "ffmpeg",
         {"ffmpeg", "-v", "error", "-y", "-i", "IN", "-c:a", "aac", "-b:a", "192k", "OUT"}},
    };
    TransferBlock buffer{};
    for (const Comparison& c : comparisons) {
        const std::string ext = formatExtension(c.format).toStdString();
        const fs::path ours = dir / ("ours." + ext);
        const fs::path theirs = dir / ("theirs." + ext);
        const bool compare = onPath(c.program);
        std::vector<double> ourTimes;
        std::vector<double> aloneTimes;
        std::vector<double> theirTimes;
        for (int i = 0; i < pairs; ++i) {
            ConversionRequest r;
            r.source = QString::fromStdString(source.string());
            r.output = QString::fromStdString(ours.string());
            r.format = c.format;
            r.rate = 0;  // the source's own
            r.bits = 0;
            r.bitrate = c.bitrate;
            QElapsedTimer timer;
            // One thread, as in a batch that keeps every core busy; then as a lone job, which
            // is given the cores (its meter then runs beside it).
            for (const int threads : {1, defaultJobCount()}) {
                r.threads = threads;
                timer.start();
                const ConversionResult result = runConversion(r, buffer);
                if (!result.ok()) {
                    std::printf("%s: failed: %s\n", ext.c_str(), qPrintable(result.reason));
                    return 1;
                }
                (threads == 1 ? ourTimes : aloneTimes).push_back(timer.nsecsElapsed() / 1e9);
            }
            if (compare) {
                std::vector<std::string> args = c.args;
                for (std::string& a : args) {
                    a = a == "IN" ? source.string() : a == "OUT" ? theirs.string() : a;
                }
                timer.start();
                if (fixtures::run(args) != 0) {
                    std::printf("%s: %s failed\n", ext.c_str(), c.program);
                    return 1;
                }
                theirTimes.push_back(timer.nsecsElapsed() / 1e9);
            }
        }
        std::printf("%-5s ours   %6.2f s  %9.0f kB   (alone on %d cores: %.2f s)\n", ext.c_str(),
                    median(ourTimes), fs::file_size(ours) / 1e3, defaultJobCount(),
                    median(aloneTimes));
        if (compare) {
            std::printf("%-5s %-7s%6.2f s  %9.0f kB   ratio ours/theirs %.2f\n", ext.c_str(),
                        c.program, median(theirTimes), fs::file_size(theirs) / 1e3,
                        median(ourTimes) / median(theirTimes));
            std::printf("      alone: ratio %.2f\n", median(aloneTimes) / median(theirTimes));
        } else {
            std::printf("%-5s %s is not installed: no comparison\n", ext.c_str(), c.program);
        }
    }
    return 0;
}
