// How long adding a large selection to the source list takes: 500 files of the test corpus
// (every file with an input extension, broken ones included, repeated under distinct names)
// chosen in the dialog at once, as the user would. Prints the time the click takes, the time
// until every row is measured (in the background), the time measuring alone takes, and the
// slowest files.
//
// Usage: bench_add_files [count]   (QUILLON_CORPUS points at the corpus; default tests/corpus)
#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/MainForm.h"
#include "audio/audio.h"
#include "sources/FilesPage.h"
#include "sources/core/SourceFiles.h"
#include "support/Fixtures.h"
#include "support/gui/Sources.h"
#include "support/gui/Widgets.h"

namespace fs = fixtures::fs;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Links to the corpus files under distinct names, so that none is refused as already listed.
QStringList makeSelection(const fs::path& corpus, const fs::path& into, int count) {
    std::vector<fs::path> audio;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const QString path = QString::fromStdString(entry.path().string());
        if (entry.is_regular_file() && IsSupportedExtension(path)) {
            audio.push_back(entry.path());
        }
    }
    std::sort(audio.begin(), audio.end());
    QStringList selection;
    for (int i = 0; i < count && !audio.empty(); ++i) {
        const fs::path& source = audio[i % audio.size()];
        const fs::path link = into / (std::to_string(i) + "-" + source.filename().string());
        fs::create_symlink(fs::absolute(source), link);
        selection << QString::fromStdString(link.string());
    }
    std::printf("%d files from %zu corpus files with an input extension\n",
                static_cast<int>(selection.size()), audio.size());
    return selection;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    if (!std::getenv("SDL_AUDIODRIVER")) {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    QApplication app(argc, argv);
    BASS_Init(-1, 44100, 0, nullptr, nullptr);
    BASS_PluginLoad("basswma.dll", 0);
    BASS_PluginLoad("bassaac.dll", 0);

    fixtures::TempDir dir;
    const QStringList selection = makeSelection(fixtures::corpusDir(), dir.path(), count);

    // Measuring alone, file by file, to find the slow ones.
    std::vector<std::pair<double, QString>> probes;
    const auto probeStart = Clock::now();
    int unmeasured = 0;
    for (const QString& path : selection) {
        const auto start = Clock::now();
        unmeasured += ProbeDurationMs(path) < 0;
        probes.emplace_back(msSince(start), path);
    }
    const double probeMs = msSince(probeStart);

    // The whole click: dialog answer, duplicate test, measuring, rows, selection.
    for (int round = 1; round <= 2; ++round) {
        TForm1 form;
        form.filesPage->runOpenDialog = [&] { return std::optional<QStringList>(selection); };
        const auto start = Clock::now();
        testgui::child<QPushButton>(&form, "BitBtn2")->click();
        const double clickMs = msSince(start);
        // The rows and their lengths come from the background.
        testgui::waitForSources(*form.session);
        const double allMs = msSince(start);
        std::printf(
            "round %d: click returned in %.1f ms; %d rows measured in %.1f ms (%.2f ms a "
            "file)\n",
            round, clickMs, form.filesPage->sourceList()->topLevelItemCount(), allMs,
            allMs / selection.size());
    }
    std::printf("measuring alone: %.1f ms (%.2f ms a file), %d files could not be opened\n",
                probeMs, probeMs / selection.size(), unmeasured);

    std::sort(probes.begin(), probes.end(), [](const auto& a, const auto& b) { return a > b; });
    std::printf("slowest to measure:\n");
    for (size_t i = 0; i < std::min<size_t>(5, probes.size()); ++i) {
        std::printf("  %7.2f ms  %s\n", probes[i].first,
                    fs::path(probes[i].second.toStdString()).filename().c_str());
    }
    BASS_Free();
    return 0;
}
