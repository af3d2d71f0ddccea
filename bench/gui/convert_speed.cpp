// Conversion speed: a 10-minute MP3 to each output format at tempo 150 % and +3 semitones,
// through the window's ConvertFile (offscreen, with the event processing after every block),
// through quillon-convert, and beside ffmpeg (rubberband filter) and sox (tempo and pitch effects,
// with ffmpeg decoding the MP3 and lame encoding MP3, as sox reads and writes neither) doing the
// same job on the same machine in the same run. Prints seconds of audio per second.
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
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "app/State.h"
#include "convert/OverwriteForm.h"
#include "convert/ProgressForm.h"
#include "help/AboutForm.h"
#include "support/Fixtures.h"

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
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const double seconds = minutes * 60.0;
    const fs::path cli =
        fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "quillon-convert";
    int qargc = 1;
    QApplication app(qargc, argv);
    TForm1 form1;
    TForm4 form4(&form1);
    TForm2 form2(&form1);
    TForm3 form3(&form1);

    fixtures::TempDir dir;
    const fs::path source = dir / "source.mp3";
    std::printf("making a %.0f-second MP3...\n", seconds);
    fixtures::makeTone(source, 440.0, seconds, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "192k"});

    // Tempo 150 %, key +3 semitones, the window's defaults otherwise.
    form1.ThinTrackBar2->setValue(150);
    form1.ComboBox4->setCurrentIndex(15);
    const double pitch = 1.189207115;  // 2^(3/12)

    struct Format {
        const char* name;
        const char* ext;
        const char* ffmpegCodec;
        const char* soxTail;  // after "sox -t wav - ", reading the stretched audio
    };
    const Format formats[] = {
        {"Wav", "wav", "-c:a pcm_s16le", "OUT tempo 1.5 pitch 300"},
        {"Mp3", "mp3", "-c:a libmp3lame -b:a 128k",
         "-t wav - tempo 1.5 pitch 300 | lame --quiet -b 128 - OUT"},
        {"Wma", "wma", "-c:a wmav2 -b:a 128k", ""},
        {"Ogg", "ogg", "-c:a libvorbis -q:a 3", "-C 3 OUT tempo 1.5 pitch 300"},
    };
    std::printf("\n%-5s %14s %16s %14s %14s\n", "", "window path", "quillon-convert", "ffmpeg+rb",
                "sox");
    for (const Format& f : formats) {
        const fs::path gui = dir / (std::string("gui.") + f.ext);
        const fs::path cliOut = dir / "cli";
        fs::create_directories(cliOut);
        const fs::path ff = dir / (std::string("ffmpeg.") + f.ext);
        const fs::path so = dir / (std::string("sox.") + f.ext);

        TargetFormat = QString::fromLatin1(f.name);
        form1.ComboBox1->setCurrentText(TargetFormat);
        const double tGui = timed([&] {
            return form1
                .ConvertFile(QString::fromStdString(gui.string()),
                             QString::fromStdString(source.string()), TargetFormat)
                .ok();
        });
        const double tCli = timed([&] {
            return shell("'" + cli.string() + "' --format " + f.ext +
                         " --tempo 150 --key 3 --overwrite --out-dir '" + cliOut.string() + "' '" +
                         source.string() + "' >/dev/null 2>&1");
        });
        const double tFfmpeg = timed([&] {
            return shell("ffmpeg -nostdin -v error -y -i '" + source.string() +
                         "' -af rubberband=tempo=1.5:pitch=" + std::to_string(pitch) + " " +
                         f.ffmpegCodec + " '" + ff.string() + "'");
        });
        double tSox = -1.0;
        if (*f.soxTail != '\0') {
            std::string tail = f.soxTail;
            tail.replace(tail.find("OUT"), 3, "'" + so.string() + "'");
            tSox = timed([&] {
                return shell("ffmpeg -nostdin -v error -i '" + source.string() +
                             "' -f wav - | sox -V1 -t wav - " + tail);
            });
        }
        const auto rate = [&](double t) { return t > 0 ? seconds / t : 0.0; };
        std::printf("%-5s %13.1fx %15.1fx %13.1fx ", f.name, rate(tGui), rate(tCli), rate(tFfmpeg));
        if (tSox > 0) {
            std::printf("%13.1fx\n", rate(tSox));
        } else {
            std::printf("%14s\n", "n/a");
        }
        std::fflush(stdout);
    }
    std::printf("\n(seconds of audio converted per second of wall time; higher is faster)\n");
    return 0;
}
