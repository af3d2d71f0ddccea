// The window's batch against quillon-convert on the same files: N one-second WAVs to WAV into
// another folder, through Convert on the Files page (offscreen, the progress window shown) and
// through quillon-convert with the same number of jobs. Prints seconds and files per second.
//
// Usage: bench_window_batch [files...]   (default: 100 2000)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "controls/Boxes.h"
#include "convert/OverwriteForm.h"
#include "convert/ProgressForm.h"
#include "help/AboutForm.h"
#include "session/Session.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/Widgets.h"

namespace fs = std::filesystem;

namespace {

// Reads the first number of /proc/loadavg, the one-minute average. Where that can't be opened or
// parsed the result is -1, so a row shows -1.0 and the run goes on.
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

}  // namespace

int main(int argc, char* argv[]) {
    // Qt picks its platform while QApplication is constructed, so this has to be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A driver the caller has already chosen is kept.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "dummy");
    }
    std::vector<int> sizes;
    // atoi gives 0 for text that isn't a number, and max lifts it to 1: "0" and "abc" both mean a
    // batch of one file.
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (sizes.empty()) {
        sizes = {100, 2000};
    }
    // Goes up two levels from this program: /b/bench/x leads to /b/quillon-convert. canonical
    // throws if argv[0] doesn't name an existing file.
    const fs::path cli =
        fs::canonical(fs::path(argv[0])).parent_path().parent_path() / "quillon-convert";
    fixtures::TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    // Qt is shown the program name alone, not the sizes. QApplication keeps a reference to this
    // variable, so it must live as long as app.
    int qargc = 1;
    QApplication app(qargc, argv);
    // The handler does nothing, so no message waits for an answer in an unattended run.
    ShowConvertMessage = [](const ConvertMessage&) {};

    fixtures::TempDir dir;
    const fs::path tone = dir / "tone.wav";
    fixtures::makeTone(tone, 440.0, 1.0);
    std::printf("%6s %12s %12s %8s %6s\n", "files", "window s", "cli s", "ratio", "load");
    for (const int count : sizes) {
        // The folder is named by its count, so the sizes must differ: copy_file throws when the
        // target already exists.
        const fs::path in = dir / ("in" + std::to_string(count));
        fs::create_directories(in);
        QStringList paths;
        const fs::path list = dir / ("list" + std::to_string(count));
        std::ofstream names(list);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.wav", i);
            fs::copy_file(tone, in / name);
            paths << QString::fromStdString((in / name).string());
            names << (in / name).string() << '\n';
        }
        // Flushes the list to disk before the command-line run reads it.
        names.close();

        // The window: the files listed and ticked, WAV into an empty folder.
        const double loadBefore = loadAverage();
        double windowSeconds = -1.0;
        {
            // The inner block destroys the forms before the command-line run is timed.
            TForm1 form1;
            TForm4 form4(&form1);
            TForm2 form2(&form1);
            TForm3 form3(*form1.session, &form1);
            form1.show();
            form1.filesPage->runOpenDialog = [paths] { return std::optional<QStringList>(paths); };
            testgui::child<QPushButton>(&form1, "BitBtn2")->click();
            testgui::child<QPushButton>(&form1, "BitBtn5")->click();
            testgui::child<QComboBox>(&form1, "ComboBox1")->setCurrentText(QStringLiteral("Wav"));
            const fs::path out = dir / ("window" + std::to_string(count));
            fs::create_directories(out);
            quillon::session::ConversionSettings s = form1.session->settings();
            s.destination = quillon::session::Destination::OtherFolder;
            s.folder = QString::fromStdString(out.string());
            form1.session->setSettings(s);
            // Connected before the click that starts the batch, so that an early end isn't missed.
            bool ended = false;
            QObject::connect(form1.session, &quillon::session::Session::batchFinished,
                             [&ended] { ended = true; });
            QElapsedTimer timer;
            // Creating the forms and listing the files are left out of the window's time.
            timer.start();
            testgui::child<QPushButton>(&form1, "BitBtn9")->click();
            // Runs the window's events on this thread until the signal arrives; there is no time
            // limit.
            while (!ended) {
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            windowSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            // Counts the folder's entries. A mismatch is only printed, and the timing still goes
            // into the table.
            const auto written = std::distance(fs::directory_iterator(out), {});
            if (written != count) {
                std::printf("the window wrote %ld of %d files\n", static_cast<long>(written),
                            count);
            }
        }

        // quillon-convert, default jobs, the same files by a list.
        const fs::path out = dir / ("cli" + std::to_string(count));
        fs::create_directories(out);
        QElapsedTimer timer;
        // This time includes starting the process and reading the list.
        timer.start();
        const int rc = fixtures::run({cli.string(), "--format", "wav", "--out-dir", out.string(),
                                      "--files-from", list.string()});
        const double cliSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (rc != 0) {
            std::printf("quillon-convert failed (%d)\n", rc);
        }
        // A ratio above 1 means the window was slower: 6 s against 4 s gives 1.50. The load is
        // shown as before/after.
        std::printf("%6d %12.2f %12.2f %8.2f %3.1f/%3.1f\n", count, windowSeconds, cliSeconds,
                    windowSeconds / cliSeconds, loadBefore, loadAverage());
    }
    // The exit status is 0 even after a mismatch or a failed run, so scripts have to read the
    // output.
    return 0;
}
