// The preview's A-B loop at its loop point: is there a gap, and does it click? The window plays
// a steady 440 Hz tone on SDL's disk driver with a loop set (A = 1.0 s, B = 1.6 s of the file)
// at tempo 25, 50, 100 and 150 % and key 0, +5 and +25 cents; the file the driver wrote is read
// back.
// - gap: the longest run of frames around a loop point where the tone's envelope is below a
//   tenth of its steady level (0 = none);
// - step: the largest sample-to-sample step within 150 ms of the loop points, against the
//   largest in the middle of the passes (the steady signal): 1 or below means no click;
// - dip: the lowest envelope around the loop points against the steady level (the crossfade of
//   two takes of the tone whose phases differ);
// - passes: the passes the stream counted, against those expected from the time played.
//
// Usage: bench_practice_loop [runs] [--high] [--part left|right|centre-out|centre-only]
//            (runs: default 3; prints the median and the worst run; --high: the high-quality
//            stretch; --part: that part filter on, e.g. centre-only, which keeps the tone, the
//            same in both channels, and delays it by the centre filter's frame)
//        bench_practice_loop --screenshot FILE  (the window with a loop set, as a PNG)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/Sources.h"
#include "support/gui/Widgets.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr double kA = 1.0;
// 0.6 s holds 264 periods of the tone exactly; 0.6011 s ends half a period off, where a plain
// crossfade would cancel the tone.
constexpr double kSpans[] = {0.6, 0.6011};
constexpr int kPasses = 5;

void pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

std::vector<float> readMono(const fs::path& disk) {
    std::error_code ec;
    const auto bytes = fs::file_size(disk, ec);
    std::vector<float> stereo(ec ? 0 : bytes / sizeof(float));
    std::ifstream in(disk, std::ios::binary);
    in.read(reinterpret_cast<char*>(stereo.data()),
            static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
    }
    return mono;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

struct Figures {
    double gap = 0;     // frames
    double step = 0;    // near / steady
    double dip = 0;     // lowest envelope / steady
    double passes = 0;  // counted - expected
};

Figures measure(const std::vector<float>& x, double span, double speed, double frequency,
                DWORD counted) {
    size_t start = 0;
    while (start < x.size() && std::abs(x[start]) < 1e-4f) {
        ++start;
    }
    size_t end = x.size();
    while (end > start && std::abs(x[end - 1]) < 1e-4f) {
        --end;
    }
    const size_t quarter = static_cast<size_t>(std::lround(kRate / (4.0 * frequency)));
    const auto envelope = [&](size_t i) { return std::hypot(x[i], x[i + quarter]); };
    const double pass = span / speed * kRate;
    // Loop points expected in the output; the stretcher's own timing wanders a little.
    std::vector<size_t> seams;
    for (int k = 1; start + k * pass + kRate / 10 < end; ++k) {
        seams.push_back(start + static_cast<size_t>(k * pass));
    }
    // Wide enough for the loop points drifting by the few milliseconds the start may move.
    const size_t radius = kRate * 15 / 100;
    const auto nearSeam = [&](size_t i) {
        return std::any_of(seams.begin(), seams.end(),
                           [&](size_t s) { return i + radius >= s && i <= s + radius; });
    };
    double steadyStep = 0;
    double steadyLevel = 0;
    int steadyCount = 0;
    double nearStep = 0;
    double lowest = 1e9;
    size_t run = 0;
    size_t longest = 0;
    for (size_t i = start + 2048; i + quarter + 2048 < end; ++i) {
        const double step = std::abs(x[i] - x[i - 1]);
        const double e = envelope(i);
        if (nearSeam(i)) {
            nearStep = std::max(nearStep, step);
            lowest = std::min(lowest, e);
        } else {
            steadyStep = std::max(steadyStep, step);
            steadyLevel += e;
            ++steadyCount;
        }
    }
    steadyLevel /= std::max(1, steadyCount);
    for (size_t i = start + 2048; i + quarter + 2048 < end; ++i) {
        if (nearSeam(i) && envelope(i) < steadyLevel / 10) {
            longest = std::max(longest, ++run);
        } else {
            run = 0;
        }
    }
    Figures f;
    f.gap = static_cast<double>(longest);
    f.step = nearStep / steadyStep;
    f.dip = lowest / steadyLevel;
    f.passes = static_cast<double>(counted) - std::floor(static_cast<double>(end - start) / pass);
    return f;
}

// Lets the event loop run until the preview has opened the file it was given (in the
// background) and what waited for it has run.
void waitOpened(TForm1& form) {
    while (form.Player->isOpening()) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

void listAndSelect(TForm1& form, const fs::path& path) {
    form.filesPage->addFiles({QString::fromStdString(path.string())});
    // Files are added in the background.
    testgui::waitForSources(*form.session);
    QTreeWidgetItem* row = form.filesPage->sourceList()->topLevelItem(0);
    form.filesPage->sourceList()->setCurrentItem(row);
    row->setSelected(true);
}

int screenshot(const fs::path& tone, const char* out) {
    TForm1 form;
    form.show();
    listAndSelect(form, tone);
    form.ThinTrackBar2->setPosition(80);
    testgui::child<QPushButton>(&form, "LoopSpeedUp")->setChecked(true);
    form.LoadPreview(form.filesPage->sourceList()->topLevelItem(0)->text(2));
    waitOpened(form);
    form.Player->setLoopPoints(5.0, 11.0);
    testgui::child<QPushButton>(&form, "BitBtn10")->click();  // starts at A
    waitOpened(form);
    pump(2600);
    testgui::child<QPushButton>(&form, "BitBtn10")
        ->click();  // paused: the clock stands still for the picture
    pump(100);
    const bool saved = form.grab().save(QString::fromLocal8Bit(out), "PNG");
    testgui::child<QPushButton>(&form, "BitBtn11")->click();
    form.Player->shutdown();
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool shot = argc > 2 && std::strcmp(argv[1], "--screenshot") == 0;
    int runs = 3;
    bool high = false;
    int part = BASS_FX_PART_BOTH;
    for (int i = 1; !shot && i < argc; ++i) {
        const char* parts[] = {"both", "left", "right", "centre-out", "centre-only"};
        if (std::strcmp(argv[i], "--high") == 0) {
            high = true;
        } else if (std::strcmp(argv[i], "--part") == 0 && i + 1 < argc) {
            ++i;
            const auto found = std::find_if(std::begin(parts), std::end(parts), [&](const char* p) {
                return std::strcmp(p, argv[i]) == 0;
            });
            if (found == std::end(parts)) {
                std::fprintf(stderr, "unknown part: %s\n", argv[i]);
                return 2;
            }
            part = static_cast<int>(found - std::begin(parts));
        } else {
            runs = std::max(1, std::atoi(argv[i]));
        }
    }
    fixtures::TempDir dir;
    if (!shot || std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    fs::create_directories(dir / "work");
    fs::current_path(dir / "work");
    QApplication app(argc, argv);
    TForm1::AudioErrorBox = [](QWidget*, const QString& text) {
        std::fprintf(stderr, "audio error: %s\n", text.toUtf8().constData());
    };
    const fs::path tone = dir / "a440.wav";
    fixtures::makeTone(tone, 440, 20.0, kRate, 2);
    if (shot) {
        setenv("SDL_DISKAUDIOFILE", (dir / "shot.raw").c_str(), 1);
        const fs::path music = dir / "Etude in A.wav";
        fs::copy_file(tone, music);
        return screenshot(music, argv[2]);
    }

    struct Case {
        double span;  // B - A, seconds
        int tempo;
        int key;  // semitones
        int cents;
    };
    struct Pitch {
        int key;
        int cents;
    };
    std::vector<Case> cases;
    for (double span : kSpans) {
        for (Pitch pitch : {Pitch{0, 0}, Pitch{5, 0}, Pitch{0, 25}}) {
            for (int tempo : {25, 50, 100, 150}) {
                cases.push_back({span, tempo, pitch.key, pitch.cents});
            }
        }
    }
    std::printf(
        "A = %.1f s of the file, %d passes; median / worst of %d runs; %s stretch, part %d\n", kA,
        kPasses, runs, high ? "high-quality" : "fast", part);
    std::printf("%-30s %17s %17s %17s %13s\n", "B - A, tempo, key, cents", "gap (frames)",
                "step ratio", "level dip", "passes off");
    int serial = 0;
    for (const Case& c : cases) {
        std::vector<double> gap, step, dip, passes;
        const double speed = c.tempo / 100.0;
        const double frequency = 440.0 * std::pow(2.0, (c.key * 100 + c.cents) / 1200.0);
        for (int run = 0; run < runs; ++run) {
            const fs::path disk = dir / ("device-" + std::to_string(serial++) + ".raw");
            setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
            DWORD counted = 0;
            {
                TForm1 form;
                listAndSelect(form, tone);
                form.ThinTrackBar2->setPosition(c.tempo);
                form.ComboBox4->setCurrentIndex(12 + c.key);
                emit form.ComboBox4->activated(12 + c.key);
                testgui::child<QSpinBox>(&form, "Cents")->setValue(c.cents);
                form.Player->setHighQualityStretch(high);
                form.Player->setPart(part, 0, 0, 0);
                form.LoadPreview(form.filesPage->sourceList()->topLevelItem(0)->text(2));
                waitOpened(form);
                form.Player->setLoopPoints(kA, kA + c.span);
                testgui::child<QPushButton>(&form, "BitBtn10")->click();  // starts at A
                waitOpened(form);
                pump(static_cast<int>(kPasses * c.span / speed * 1000) + 150);
                testgui::child<QPushButton>(&form, "BitBtn10")
                    ->click();  // pause: no cut of Stop in what was written
                counted = BASS_FX_TempoGetLoopPasses(form.Player->stream());
                if (form.Player->partChannels() != part ||
                    form.Player->highQualityStretch() != high) {
                    std::fprintf(stderr, "the player did not keep the part or stretch asked for\n");
                }
                // Closing the device completes the file.
                form.Player->shutdown();
            }
            const Figures f = measure(readMono(disk), c.span, speed, frequency, counted);
            gap.push_back(f.gap);
            step.push_back(f.step);
            dip.push_back(f.dip);
            passes.push_back(f.passes);
            fs::remove(disk);
        }
        const auto worst = [](const std::vector<double>& v, bool low = false) {
            return low ? *std::min_element(v.begin(), v.end())
                       : *std::max_element(v.begin(), v.end());
        };
        char name[48];
        std::snprintf(name, sizeof name, "%.4f s, %d %%, %+d, %+d ct", c.span, c.tempo, c.key,
                      c.cents);
        std::printf("%-30s %8.0f / %6.0f %8.2f / %6.2f %8.2f / %6.2f %6.0f / %4.0f\n", name,
                    median(gap), worst(gap), median(step), worst(step), median(dip),
                    worst(dip, true), median(passes), worst(passes));
    }
    return 0;
}
