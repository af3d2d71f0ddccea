// The preview's waveform: how soon it is first drawn, how long until it is complete, how much
// processor it takes meanwhile, and whether playback glitches while it is built. A 5-minute MP3
// and a 60-minute FLAC (a tone with a slow tremolo, made with ffmpeg) are played in the window on
// SDL's disk driver; their waveforms are built while they play, first without and then with the
// cache.
// - first drawn: from pressing Play to the first paint of the strip with peaks in it, and from
//   the moment the preview's stream is open (on a worker, which may scan the whole file for its
//   exact length) to that paint: negative when the waveform was drawn before the stream was
//   ready;
// - complete: from pressing Play to the waveform's last piece;
// - CPU: processor time of the whole program (playback included) over wall time while it is
//   built, and the same for a stretch of playing alone afterwards;
// - underruns: runs of 64 frames or more of silence inside what the driver wrote (the tone never
//   falls below half its level, so any such run is a gap in playback);
// - longest block: the longest the main thread was away from its event loop, from pressing Play
//   until the waveform is complete. Over 50 ms, standard error says how much of it the thread
//   spent on a core (little: it waited for one on a busy machine) and which event took longest.
//
// Usage: bench_waveform [runs]   (default 1)
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "preview/WaveformStrip.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/Sources.h"
#include "support/gui/Widgets.h"

namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The longest the main thread spent in one go without coming back to its event loop: every call
// into the window (a click, a round of events) is timed, and so is each event it handles, so that
// the longest one can be named.
qint64 longestBlockMs = 0;
qint64 longestEventMs = 0;
std::string longestEvent;

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0) {
            return QApplication::notify(receiver, event);
        }
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        const std::string name = receiver->metaObject()->className();
        const bool done = QApplication::notify(receiver, event);
        if (clock.elapsed() > longestEventMs) {
            longestEventMs = clock.elapsed();
            longestEvent = name + " event " + std::to_string(type);
        }
        --depth_;
        return done;
    }

private:
    int depth_ = 0;
};

// The main thread's processor time in milliseconds: a long block that took little of it was
// the thread waiting (for a lock, or for a core on a busy machine).
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double longestBlockCpuMs = 0;

template <class Work>
void timed(Work work) {
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuMs();
    work();
    if (clock.elapsed() > longestBlockMs) {
        longestBlockMs = clock.elapsed();
        longestBlockCpuMs = threadCpuMs() - cpu;
    }
}

void pumpOnce() {
    timed([] { QApplication::processEvents(QEventLoop::AllEvents, 2); });
}

void pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        pumpOnce();
    }
}

// Runs of 64 frames or more below a hundredth of full scale, between the first and the last
// audible frame of the driver's file.
int underruns(const fs::path& disk) {
    std::ifstream in(disk, std::ios::binary);
    std::vector<float> x;
    for (float pair[2]; in.read(reinterpret_cast<char*>(pair), sizeof pair);) {
        x.push_back((pair[0] + pair[1]) / 2);
    }
    size_t first = 0;
    while (first < x.size() && std::abs(x[first]) < 1e-2f) {
        ++first;
    }
    size_t last = x.size();
    while (last > first && std::abs(x[last - 1]) < 1e-2f) {
        --last;
    }
    int count = 0;
    size_t run = 0;
    for (size_t i = first; i < last; ++i) {
        run = std::abs(x[i]) < 1e-2f ? run + 1 : 0;
        if (run == 64) {
            ++count;
        }
    }
    return count;
}

// Paints of the strip that had peaks to draw.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(WaveformStrip& strip) : strip_(strip) { strip.installEventFilter(this); }
    qint64 firstDrawnMs = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && firstDrawnMs < 0 &&
            strip_.builder().peaks().slices() > 0) {
            // After the paint itself: the time it is on the screen.
            QMetaObject::invokeMethod(
                this, [this] { firstDrawnMs = firstDrawnMs < 0 ? clock.elapsed() : firstDrawnMs; },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    WaveformStrip& strip_;
};

struct Figures {
    qint64 firstDrawnMs = -1;
    qint64 afterLoadMs = -1;
    qint64 completeMs = -1;
    double cpuBuilding = 0;  // share of one core
    double cpuPlaying = 0;
    int underruns = 0;
    qint64 longestBlockMs = 0;  // on the main thread, from pressing Play until complete
};

Figures measure(const fs::path& file, const fs::path& disk) {
    setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    Figures f;
    {
        TForm1 form;
        form.show();
        form.filesPage->addFiles({QString::fromStdString(file.string())});
        // Files are added in the background.
        testgui::waitForSources(*form.session);
        QTreeWidgetItem* row = form.filesPage->sourceList()->topLevelItem(0);
        form.filesPage->sourceList()->setCurrentItem(row);
        row->setSelected(true);
        pump(200);
        WaveformStrip& strip = *form.waveform;
        PaintWatch watch(strip);
        bool complete = false;
        qint64 loadedMs = -1;
        QObject::connect(form.Player, &quillon::preview::PreviewPlayer::fileLoaded,
                         [&] { loadedMs = watch.clock.elapsed(); });
        QObject::connect(&strip.builder(), &quillon::preview::WaveformBuilder::finished,
                         [&] { complete = true; });
        const double cpu0 = cpuSeconds();
        watch.clock.start();
        longestBlockMs = 0;
        longestEventMs = 0;
        longestEvent.clear();
        // Loads and plays.
        timed([&] { testgui::child<QPushButton>(&form, "BitBtn10")->click(); });
        if (longestBlockMs > 50) {
            std::fprintf(stderr, "Play's click: %lld ms\n", static_cast<long long>(longestBlockMs));
        }
        while (!complete) {
            pumpOnce();
        }
        f.longestBlockMs = longestBlockMs;
        if (longestBlockMs > 50) {
            std::fprintf(stderr, "longest block: %lld ms, of which %.0f ms on a core\n",
                         static_cast<long long>(longestBlockMs), longestBlockCpuMs);
        }
        if (longestEventMs > 50) {
            std::fprintf(stderr, "longest event: %lld ms, %s\n",
                         static_cast<long long>(longestEventMs), longestEvent.c_str());
        }
        f.completeMs = watch.clock.elapsed();
        const double cpu1 = cpuSeconds();
        pump(300);
        f.firstDrawnMs = watch.firstDrawnMs;
        f.afterLoadMs = watch.firstDrawnMs - loadedMs;
        f.cpuBuilding = (cpu1 - cpu0) / (f.completeMs / 1000.0);
        // Playing alone, for comparison.
        const double cpu2 = cpuSeconds();
        QElapsedTimer alone;
        alone.start();
        pump(3000);
        f.cpuPlaying = (cpuSeconds() - cpu2) / (alone.elapsed() / 1000.0);
        testgui::child<QPushButton>(&form, "BitBtn10")->click();  // pause
        form.Player->shutdown();                                  // completes the driver's file
    }
    f.underruns = underruns(disk);
    fs::remove(disk);
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    fixtures::TempDir dir;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    fs::create_directories(dir / "work");
    fs::current_path(dir / "work");
    TimedApplication app(argc, argv);
    TForm1::AudioErrorBox = [](QWidget*, const QString& text) {
        std::fprintf(stderr, "audio error: %s\n", text.toUtf8().constData());
    };

    struct Source {
        const char* name;
        int seconds;
        std::vector<std::string> codec;
    };
    const Source sources[] = {{"5-minute.mp3", 300, {"-c:a", "libmp3lame", "-b:a", "192k"}},
                              {"60-minute.flac", 3600, {"-c:a", "flac"}}};
    std::printf("%-16s %-7s %12s %12s %12s %14s %14s %10s %14s\n", "file", "cache", "first drawn",
                "after load", "complete", "CPU building", "CPU playing", "underruns",
                "longest block");
    for (const Source& s : sources) {
        const fs::path file = dir / s.name;
        std::vector<std::string> make = {
            "ffmpeg",
            "-nostdin",
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(s.seconds),
            "-af",
            "volume=0.5,tremolo=f=0.5:d=0.5",
            "-ac",
            "2"};
        make.insert(make.end(), s.codec.begin(), s.codec.end());
        make.push_back(file.string());
        if (fixtures::run(make) != 0) {
            std::fprintf(stderr, "could not make %s\n", s.name);
            return 1;
        }
        for (int run = 0; run < runs; ++run) {
            for (const bool cached : {false, true}) {
                if (!cached) {
                    fs::remove_all(dir / "cache");
                }
                const Figures f = measure(file, dir / "device.raw");
                std::printf(
                    "%-16s %-7s %9lld ms %9lld ms %9lld ms %13.0f%% %13.0f%% %10d %11lld ms\n",
                    s.name, cached ? "yes" : "no", static_cast<long long>(f.firstDrawnMs),
                    static_cast<long long>(f.afterLoadMs), static_cast<long long>(f.completeMs),
                    f.cpuBuilding * 100, f.cpuPlaying * 100, f.underruns,
                    static_cast<long long>(f.longestBlockMs));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
