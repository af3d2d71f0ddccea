// Conversion speed: a 10-minute MP3 to each output format at tempo 150 % and +3 semitones,
// through the window's ConvertFile (offscreen, with the event processing after every block),
// through quillon-convert, and beside ffmpeg and sox doing the same job on the same machine in the
// same run. Prints seconds of audio per second.
//
// ffmpeg uses its rubberband filter when it has one, else atempo with an asetrate/aresample pitch
// shift. sox reads and writes neither MP3 nor WMA, so ffmpeg decodes the MP3 for it, and lame
// (MP3) or ffmpeg (WMA) encode what it writes. A tool that is missing is skipped, and said so.
// Every tool gets the program's default encoder settings: MP3 128 kbps, Ogg quality 3, WMA at
// the highest bit rate the WMA encoder offers at 44100 Hz stereo (320 kbps).
//
// Usage: bench_convert_speed [minutes] [runs]   (default 10 minutes, best of 1 run)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSlider>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "convert/OverwriteForm.h"
#include "convert/ProgressForm.h"
#include "help/AboutForm.h"
#include "support/Fixtures.h"
#include "support/gui/Widgets.h"

namespace fs = std::filesystem;

namespace {

int runs = 1;

// The best of `runs` timings, in seconds; -1 when the job failed. The machine is shared, so the
// fastest run is the one least disturbed by others.
double timed(const std::function<bool()>& job) {
    double best = -1.0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!job()) {
            return -1.0;
        }
        const double t = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        best = best < 0 || t < best ? t : best;
    }
    return best;
}

bool shell(const std::string& command) {
    return fixtures::run({"sh", "-c", command}) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Start-up opens the preview's output device; conversions need none.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "dummy");
    }
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const double seconds = minutes * 60.0;
    const fs::path cli =
        fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "quillon-convert";
    // The window's defaults, not the user's saved settings.
    fixtures::TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    int qargc = 1;
    QApplication app(qargc, argv);
    TForm1 form1;
    TForm4 form4(&form1);
    TForm2 form2(&form1);
    TForm3 form3(*form1.session, &form1);

    fixtures::TempDir dir;
    const fs::path source = dir / "source.mp3";
    std::printf("making a %.0f-second MP3...\n", seconds);
    fixtures::makeTone(source, 440.0, seconds, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"});

    // Tempo 150 %, key +3 semitones, the window's defaults otherwise.
    form1.ThinTrackBar2->setValue(150);
    form1.ComboBox4->setCurrentIndex(15);
    const double pitch = 1.189207115;  // 2^(3/12)

    const bool haveFfmpeg = shell("command -v ffmpeg >/dev/null");
    const bool haveSox = shell("command -v sox >/dev/null");
    const bool haveLame = shell("command -v lame >/dev/null");
    const bool haveRubberband =
        haveFfmpeg && shell("ffmpeg -hide_banner -filters 2>/dev/null | grep -qw rubberband");
    const std::string ratio = std::to_string(pitch);
    const std::string ffmpegFilter =
        haveRubberband
            ? "rubberband=tempo=1.5:pitch=" + ratio
            : "asetrate=44100*" + ratio + ",aresample=44100,atempo=" + std::to_string(1.5 / pitch);
    if (!haveFfmpeg) {
        std::printf("skipped: ffmpeg (not found)\n");
    } else {
        std::printf("ffmpeg filter: %s\n", ffmpegFilter.c_str());
    }
    if (!haveSox) {
        std::printf("skipped: sox (not found)\n");
    } else if (!haveFfmpeg) {
        std::printf("skipped: sox (needs ffmpeg to decode the MP3)\n");
    }

    struct Format {
        const char* name;
        const char* ext;
        const char* ffmpegCodec;
        const char* soxTail;  // after "sox -V1 -t wav - ", reading the decoded MP3; OUT is the file
        bool soxNeedsLame;
    };
    const Format formats[] = {
        {"Wav", "wav", "-c:a pcm_s16le", "OUT tempo 1.5 pitch 300", false},
        {"Mp3", "mp3", "-c:a libmp3lame -b:a 128k",
         "-t wav - tempo 1.5 pitch 300 | lame --quiet -b 128 - OUT", true},
        {"Wma", "wma", "-c:a wmav2 -b:a 320k",
         "-t wav - tempo 1.5 pitch 300 | ffmpeg -nostdin -v error -y -f wav -i - -c:a wmav2 "
         "-b:a 320k OUT",
         false},
        {"Ogg", "ogg", "-c:a libvorbis -q:a 3", "-C 3 OUT tempo 1.5 pitch 300", false},
    };
    std::printf("\n%-5s %14s %16s %14s %14s\n", "", "window path", "quillon-convert", "ffmpeg",
                "sox");
    for (const Format& f : formats) {
        const fs::path gui = dir / (std::string("gui.") + f.ext);
        const fs::path cliOut = dir / "cli";
        fs::create_directories(cliOut);
        const fs::path ff = dir / (std::string("ffmpeg.") + f.ext);
        const fs::path so = dir / (std::string("sox.") + f.ext);

        const QString format = QString::fromLatin1(f.name);
        testgui::child<QComboBox>(&form1, "ComboBox1")->setCurrentText(format);
        const double tGui = timed([&] {
            return form1
                .ConvertFile(QString::fromStdString(gui.string()),
                             QString::fromStdString(source.string()),
                             *quillon::convert::parseFormatName(format))
                .ok();
        });
        const double tCli = timed([&] {
            return shell("'" + cli.string() + "' --format " + f.ext +
                         " --tempo 150 --key 3 --overwrite --out-dir '" + cliOut.string() + "' '" +
                         source.string() + "' >/dev/null 2>&1");
        });
        const double tFfmpeg = !haveFfmpeg ? 0.0 : timed([&] {
            return shell("ffmpeg -nostdin -v error -y -i '" + source.string() + "' -af " +
                         ffmpegFilter + " " + f.ffmpegCodec + " '" + ff.string() + "'");
        });
        const bool soxRuns = haveSox && haveFfmpeg && (haveLame || !f.soxNeedsLame);
        const double tSox = !soxRuns ? 0.0 : [&] {
            std::string tail = f.soxTail;
            tail.replace(tail.find("OUT"), 3, "'" + so.string() + "'");
            return timed([&] {
                return shell("ffmpeg -nostdin -v error -i '" + source.string() +
                             "' -f wav - | sox -V1 -t wav - " + tail);
            });
        }();
        // 0: not run (tool missing); below 0: the job failed.
        const auto cell = [&](double t, int width) {
            if (t == 0.0) {
                std::printf(" %*s", width, "skipped");
            } else if (t < 0.0) {
                std::printf(" %*s", width, "FAILED");
            } else {
                std::printf(" %*.1fx", width - 1, seconds / t);
            }
        };
        std::printf("%-5s", f.name);
        cell(tGui, 14);
        cell(tCli, 16);
        cell(tFfmpeg, 14);
        cell(tSox, 14);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n(seconds of audio converted per second of wall time; higher is faster)\n");
    return 0;
}
