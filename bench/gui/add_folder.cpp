// Adding a folder of many short files to the window, as "Add folder..." does: how soon the first
// row shows, when every row shows, when every length is measured, and the longest time the
// window's thread was busy at once meanwhile (a 1 ms timer on that thread sees every stall as a
// gap between its ticks; on a loaded machine that includes time the thread waited for a core),
// and the longest time one chunk of new rows took. Targets: the first row within 0.3 s, no stall
// over 100 ms.
//
// Usage: bench_add_folder [files]   (default 10000; 100 album folders of short WAV files)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/MainForm.h"
#include "audio/audio.h"
#include "session/Session.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/Widgets.h"

namespace fs = fixtures::fs;

int main(int argc, char* argv[]) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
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

    // One short file, hard-linked under every name: the folder holds `count` files of its own
    // names without writing `count` files' worth of audio.
    fixtures::TempDir dir;
    const fs::path library = dir / "library";
    fixtures::makeTone(dir / "tone.wav", 440, 0.5, 22050, 1);
    for (int i = 0; i < count; ++i) {
        const fs::path album = library / ("Artist " + std::to_string(i / 1000)) /
                               ("Album " + std::to_string(i / 100 % 10));
        if (i % 100 == 0) {
            fs::create_directories(album);
        }
        char name[32];
        std::snprintf(name, sizeof name, "%02d Track.wav", i % 100);
        fs::create_hard_link(dir / "tone.wav", album / name);
    }
    std::printf("%d files in %d album folders\n", count, (count + 99) / 100);

    TForm1 form;
    form.show();
    quillon::session::Session& session = *form.session;
    QTreeWidget* list = form.filesPage->sourceList();
    {
        // The window's first paint is not part of adding.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    form.filesPage->runFolderDialog = [&] {
        return std::optional<QString>(QString::fromStdString(library.string()));
    };

    QElapsedTimer clock;
    double firstRow = -1;
    double allRows = -1;
    double allLengths = -1;
    qint64 longestGap = 0;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    QObject::connect(&session, &quillon::session::Session::sourcesAdded, [&] {
        const double ms = clock.nsecsElapsed() / 1e6;
        if (firstRow < 0) {
            firstRow = ms;
        }
        if (list->topLevelItemCount() >= count) {
            allRows = ms;
        }
    });
    // The longest time a chunk of new rows kept the thread: the session lists them
    // (sourcesChanged), then the page shows them (sourcesAdded, whose last receiver this is).
    qint64 chunkStart = 0;
    qint64 longestChunk = 0;
    QObject::connect(&session, &quillon::session::Session::sourcesChanged,
                     [&] { chunkStart = clock.nsecsElapsed(); });
    QObject::connect(&session, &quillon::session::Session::sourcesAdded, [&] {
        longestChunk = std::max(longestChunk, clock.nsecsElapsed() - chunkStart);
    });
    QEventLoop loop;
    QObject::connect(&session, &quillon::session::Session::sourcesFound, [&] {
        allLengths = clock.nsecsElapsed() / 1e6;
        loop.quit();
    });

    clock.start();
    lastTick = 0;
    ticker.start(1);
    // The click itself is part of what the window's thread does.
    testgui::child<QPushButton>(&form, "AddFolderButton")->click();
    loop.exec();
    ticker.stop();

    int measured = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        measured += list->topLevelItem(i)->text(1) == QLatin1String("00:00") ? 1 : 0;
    }
    std::printf("rows: %d, lengths shown: %d\n", list->topLevelItemCount(), measured);
    std::printf("first row:        %8.1f ms\n", firstRow);
    std::printf("all rows:         %8.1f ms\n", allRows);
    std::printf("all lengths:      %8.1f ms (%.2f ms a file)\n", allLengths, allLengths / count);
    std::printf(
        "longest stall:    %8.1f ms (longest gap between 1 ms ticks of the window's thread)\n",
        longestGap / 1e6);
    std::printf("longest chunk:    %8.1f ms (rows listed and shown at once)\n", longestChunk / 1e6);
    form.close();
    BASS_Free();
    return 0;
}
