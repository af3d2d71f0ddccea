// How soon a tempo, key or volume change made while the preview plays reaches the output, and
// whether the change clicks. The window plays a generated file on SDL's disk driver (paced in
// real time); one second in, the control is moved as the user would move it, and the frames the
// device had written at that moment mark the change. The file the driver wrote is then read back:
// - volume: the level of a 440 Hz tone, from its envelope;
// - key: the tone's frequency, from the intervals between its zero crossings;
// - tempo: the source time being played, from the frequency of a chirp (200 Hz rising 200 Hz a
//   second): its slope is the tempo, and the knee where the slopes before and after meet is
//   when the new tempo took over.
// "onset" is when the output first differs, "done" when it has reached the new setting. A click
// shows as a sample-to-sample step (or second difference) near the change that is larger than
// anywhere else in what played, so both are printed as a ratio: near / elsewhere (1 or below
// means nothing stands out).
//
// Usage: bench_preview_changes [runs]   (default 5; prints the median and the worst run)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
constexpr double kChirpStart = 200.0;  // Hz at source second 0
constexpr double kChirpRise = 200.0;   // Hz a source second

void pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
}

size_t framesWritten(const fs::path& disk) {
    std::error_code ec;
    const auto bytes = fs::file_size(disk, ec);
    return ec ? 0 : static_cast<size_t>(bytes) / (2 * sizeof(float));
}

// The channel-averaged frames the disk driver wrote.
std::vector<float> readMono(const fs::path& disk) {
    std::ifstream in(disk, std::ios::binary);
    std::vector<float> stereo(framesWritten(disk) * 2);
    in.read(reinterpret_cast<char*>(stereo.data()),
            static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
    }
    return mono;
}

std::pair<size_t, size_t> audible(const std::vector<float>& x) {
    size_t first = x.size();
    size_t last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > 1e-4f) {
            first = std::min(first, i);
            last = i + 1;
        }
    }
    return {first, last};
}

// Rising zero crossings, in fractional frames.
std::vector<double> crossings(const std::vector<float>& x, size_t from, size_t to) {
    std::vector<double> out;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            out.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
        }
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Clicks {
    double step = 0;    // near / elsewhere, largest |x[n] - x[n-1]|
    double second = 0;  // near / elsewhere, largest |x[n+1] - 2x[n] + x[n-1]|
};

// Compares the steps in [change - 20 ms, change + 250 ms) with those in the rest of what played
// (its first and last 2048 frames left out: the start and Stop's own cut).
Clicks clicks(const std::vector<float>& x, size_t change, size_t start, size_t end) {
    const size_t nearFrom = change - kRate / 50;
    const size_t nearTo = change + kRate / 4;
    double nearStep = 0, farStep = 0, nearSecond = 0, farSecond = 0;
    for (size_t i = start + 2048; i + 2048 < end; ++i) {
        const double step = std::abs(x[i] - x[i - 1]);
        const double second = std::abs(x[i + 1] - 2 * x[i] + x[i - 1]);
        const bool near = i >= nearFrom && i < nearTo;
        (near ? nearStep : farStep) = std::max(near ? nearStep : farStep, step);
        (near ? nearSecond : farSecond) = std::max(near ? nearSecond : farSecond, second);
    }
    return {nearStep / farStep, nearSecond / farSecond};
}

struct Result {
    double onsetMs = NAN;
    double doneMs = NAN;
    Clicks clicks;
    std::string note;
};

// The 440 Hz tone's envelope: a quarter period apart, sin and cos of the same phase.
Result measureVolume(const std::vector<float>& x, size_t change, double to) {
    const size_t quarter = static_cast<size_t>(std::lround(kRate / (4.0 * 440.0)));
    const auto env = [&](size_t i) { return std::hypot(x[i], x[i + quarter]); };
    std::vector<double> before;
    for (size_t i = change - kRate / 2; i < change - kRate / 20; ++i) {
        before.push_back(env(i));
    }
    const double level = median(before);
    Result r;
    for (size_t i = change - kRate / 10; i + quarter < x.size(); ++i) {
        const double e = env(i);
        if (std::isnan(r.onsetMs) && std::abs(e / level - 1.0) > 0.03) {
            r.onsetMs = (static_cast<double>(i) - change) * 1000.0 / kRate;
        }
        if (std::abs(e / level - to) < 0.01) {
            r.doneMs = (static_cast<double>(i) - change) * 1000.0 / kRate;
            break;
        }
    }
    return r;
}

// Frequencies from one rising crossing to the next; onset when a run of three leaves the old
// frequency by 3 %, done when the next 50 ms all lie within 3 % of the new one.
Result measureKey(const std::vector<float>& x, size_t change, size_t end, double from, double to) {
    const std::vector<double> t = crossings(x, change - kRate / 2, end - 2048);
    std::vector<double> f;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        f.push_back(kRate / (t[k + 1] - t[k]));
    }
    Result r;
    const double c = static_cast<double>(change);
    for (size_t k = 0; k + 2 < f.size(); ++k) {
        if (t[k] < c - kRate / 10) {
            continue;
        }
        const auto off = [&](size_t j) { return std::abs(f[j] / from - 1.0) > 0.03; };
        if (std::isnan(r.onsetMs) && off(k) && off(k + 1) && off(k + 2)) {
            r.onsetMs = (t[k] - c) * 1000.0 / kRate;
        }
        bool settled = true;
        size_t j = k;
        for (; j < f.size() && t[j] < t[k] + kRate / 20.0; ++j) {
            settled = settled && std::abs(f[j] / to - 1.0) < 0.03;
        }
        if (settled && j < f.size()) {
            r.doneMs = (t[k] - c) * 1000.0 / kRate;
            break;
        }
    }
    return r;
}

// Source seconds of the chirp in 20 ms windows of output, lines fitted before and after the
// change; the knee is where they meet.
Result measureTempo(const std::vector<float>& x, size_t change, size_t end, double before,
                    double after) {
    struct Point {
        double out;  // output seconds from the change
        double src;  // source seconds
    };
    std::vector<Point> points;
    const size_t window = kRate / 50;
    for (size_t w = change - kRate * 7 / 10; w + window + 2048 < end; w += window / 2) {
        const std::vector<double> t = crossings(x, w, w + window);
        if (t.size() < 3) {
            continue;
        }
        const double f = (t.size() - 1) * kRate / (t.back() - t.front());
        const double centre = (t.front() + t.back()) / 2;
        points.push_back(
            {(centre - static_cast<double>(change)) / kRate, (f - kChirpStart) / kChirpRise});
    }
    const auto fit = [&](double from, double to) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Point& p : points) {
            if (p.out >= from && p.out < to) {
                n += 1;
                sx += p.out;
                sy += p.src;
                sxx += p.out * p.out;
                sxy += p.out * p.src;
            }
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return std::pair{slope, (sy - slope * sx) / n};
    };
    const auto [slopeA, interceptA] = fit(-0.6, -0.05);
    const auto [slopeB, interceptB] = fit(0.3, 0.8);
    Result r;
    const double knee = (interceptB - interceptA) / (slopeA - slopeB);
    r.doneMs = knee * 1000.0;
    // Onset: the first window off the old line by more than 4 times the scatter before.
    double scatter = 0;
    int n = 0;
    for (const Point& p : points) {
        if (p.out >= -0.6 && p.out < -0.05) {
            scatter += std::pow(p.src - (slopeA * p.out + interceptA), 2);
            ++n;
        }
    }
    scatter = std::sqrt(scatter / n);
    for (const Point& p : points) {
        if (p.out >= -0.1 && std::abs(p.src - (slopeA * p.out + interceptA)) > 4 * scatter) {
            r.onsetMs = p.out * 1000.0;
            break;
        }
    }
    char note[96];
    std::snprintf(note, sizeof note, "tempo %.3f -> %.3f (want %.3f -> %.3f), scatter %.1f ms",
                  slopeA, slopeB, before, after, scatter * 1000.0);
    r.note = note;
    return r;
}

enum class Measure { Volume, Key, Tempo };

struct Case {
    const char* name;
    const char* file;
    int tempoBefore;
    int keyBefore;  // item index
    int volumeSliderBefore;
    std::function<void(TForm1&)> change;
    Measure measure;
    double from;  // volume factor, frequency or tempo before
    double to;    // and after
};

}  // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fixtures::TempDir dir;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window's settings file goes to a folder of this run, never the user's.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    fs::create_directories(dir / "work");
    fs::current_path(dir / "work");
    QApplication app(argc, argv);
    TForm1::AudioErrorBox = [](QWidget*, const QString& text) {
        std::fprintf(stderr, "audio error: %s\n", text.toUtf8().constData());
    };

    const fs::path tone = dir / "a440.wav";
    const fs::path chirp = dir / "chirp.wav";
    fixtures::makeTone(tone, 440, 4.0, kRate, 2);
    char expression[160];
    std::snprintf(expression, sizeof expression, "aevalsrc=0.25*sin(2*PI*(%g*t+%g*t*t)):s=%d:d=6",
                  kChirpStart, kChirpRise / 2, kRate);
    if (fixtures::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", expression,
                       "-ac", "2", chirp.string()}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the chirp\n");
        return 1;
    }

    const auto key = [](int index) {
        return [index](TForm1& f) {
            f.ComboBox4->setCurrentIndex(index);
            emit f.ComboBox4->activated(index);
        };
    };
    const double fifth = 440.0 * std::pow(2.0, 5.0 / 12.0);
    const Case cases[] = {
        {"volume 100 -> 0", "a440.wav", 100, 12, 0,
         [](TForm1& f) { testgui::child<TThinTrackBar>(&f, "ThinTrackBar4")->setPosition(100); },
         Measure::Volume, 1.0, 0.0},
        {"volume 100 -> 50 at tempo 150", "a440.wav", 150, 12, 0,
         [](TForm1& f) { testgui::child<TThinTrackBar>(&f, "ThinTrackBar4")->setPosition(50); },
         Measure::Volume, 1.0, 0.5},
        {"key 0 -> +12", "a440.wav", 100, 12, 50, key(24), Measure::Key, 440.0, 880.0},
        {"key +5 -> +12 (stretching already)", "a440.wav", 100, 17, 50, key(24), Measure::Key,
         fifth, 880.0},
        {"key 0 -> -12", "a440.wav", 100, 12, 50, key(0), Measure::Key, 440.0, 220.0},
        {"tempo 100 -> 200", "chirp.wav", 100, 12, 50,
         [](TForm1& f) { f.ThinTrackBar2->setPosition(200); }, Measure::Tempo, 1.0, 2.0},
        {"tempo 150 -> 75 (stretching already)", "chirp.wav", 150, 12, 50,
         [](TForm1& f) { f.ThinTrackBar2->setPosition(75); }, Measure::Tempo, 1.5, 0.75},
    };

    std::printf("%-38s %17s %17s %15s %15s\n", "change (median / worst of runs)", "onset ms",
                "done ms", "step ratio", "2nd diff ratio");
    int serial = 0;
    for (const Case& c : cases) {
        std::vector<double> onset, done, step, second;
        std::string note;
        for (int run = 0; run < runs; ++run) {
            const fs::path disk = dir / ("device-" + std::to_string(serial++) + ".raw");
            setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
            size_t change = 0;
            {
                TForm1 form;
                form.filesPage->addFiles({QString::fromStdString((dir / c.file).string())});
                // Files are added in the background.
                testgui::waitForSources(*form.session);
                QTreeWidgetItem* row = form.filesPage->sourceList()->topLevelItem(0);
                form.filesPage->sourceList()->setCurrentItem(row);
                row->setSelected(true);
                form.ThinTrackBar2->setPosition(c.tempoBefore);
                form.ComboBox4->setCurrentIndex(c.keyBefore);
                testgui::child<TThinTrackBar>(&form, "ThinTrackBar4")
                    ->setPosition(c.volumeSliderBefore);
                testgui::child<QPushButton>(&form, "BitBtn10")->click();
                pump(1000);
                change = framesWritten(disk);
                c.change(form);
                pump(900);
                testgui::child<QPushButton>(&form, "BitBtn11")->click();
                // Closing the device completes the file.
                form.Player->shutdown();
            }
            const std::vector<float> x = readMono(disk);
            auto [start, end] = audible(x);
            // Turned down to silence, the output ends at the change; Stop ends what follows.
            if (c.measure == Measure::Volume && c.to == 0.0) {
                end = change + kRate * 8 / 10;
            }
            if (end <= change + kRate / 2 || start + kRate / 2 >= change) {
                std::fprintf(stderr, "%s: too little played (%zu..%zu, change at %zu)\n", c.name,
                             start, end, change);
                return 1;
            }
            Result r;
            switch (c.measure) {
                case Measure::Volume:
                    r = measureVolume(x, change, c.to);
                    break;
                case Measure::Key:
                    r = measureKey(x, change, end, c.from, c.to);
                    break;
                case Measure::Tempo:
                    r = measureTempo(x, change, end, c.from, c.to);
                    break;
            }
            r.clicks = clicks(x, change, start, end);
            onset.push_back(r.onsetMs);
            done.push_back(r.doneMs);
            step.push_back(r.clicks.step);
            second.push_back(r.clicks.second);
            note = r.note;
            fs::remove(disk);
        }
        const auto worst = [](const std::vector<double>& v) {
            return *std::max_element(v.begin(), v.end());
        };
        std::printf("%-38s %8.1f / %6.1f %8.1f / %6.1f %6.2f / %6.2f %6.2f / %6.2f\n", c.name,
                    median(onset), worst(onset), median(done), worst(done), median(step),
                    worst(step), median(second), worst(second));
        if (!note.empty()) {
            std::printf("%-38s %s\n", "", note.c_str());
        }
    }
    return 0;
}
