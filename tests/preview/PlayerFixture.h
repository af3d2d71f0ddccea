// A main window for player tests: its own configuration and working folders, the audio error
// box recorded instead of shown, fixtures made once per suite, and SDL's dummy or disk driver.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "preview/core/PreviewPlayer.h"
#include "sources/FilesPage.h"
#include "support/Fixtures.h"
#include "support/gui/PlayerControls.h"
#include "support/gui/Sources.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace playertest {

namespace fs = std::filesystem;

inline QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Stereo float frames that SDL's disk driver wrote (complete once the device is closed).
struct DeviceOutput {
    int rate = 44100;
    std::vector<float> samples;
    size_t frames() const { return samples.size() / 2; }
    // Channel-averaged samples of frames [from, to).
    std::vector<float> mono(size_t from, size_t to) const {
        std::vector<float> out;
        to = std::min(to, frames());
        for (size_t i = from; i < to; ++i) {
            out.push_back((samples[2 * i] + samples[2 * i + 1]) / 2);
        }
        return out;
    }
    size_t frameAt(double seconds) const { return static_cast<size_t>(seconds * rate); }
    // First and one-past-last frame louder than silence, or {0, 0}.
    std::pair<size_t, size_t> audible() const {
        size_t first = frames();
        size_t last = 0;
        for (size_t i = 0; i < frames(); ++i) {
            if (std::abs(samples[2 * i]) > 1e-4f || std::abs(samples[2 * i + 1]) > 1e-4f) {
                first = std::min(first, i);
                last = i + 1;
            }
        }
        return first < last ? std::pair{first, last} : std::pair<size_t, size_t>{0, 0};
    }
};

class PlayerTest : public ::testing::Test {
protected:
    // The longest wait for the player: only a hung one takes that long.
    static constexpr int kPatience = 30000;

    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    // A fixture file, made on first use (each test runs in a process of its own).
    static QString file(const std::string& name) {
        struct Tone {
            const char* name;
            double frequency;
            double seconds;
            int rate;
            int channels;
        };
        // Long files at a low rate, mono: quick to make and to measure.
        static const Tone kTones[] = {
            {"a440.wav", 440, 3.0, 44100, 2},           {"b660.wav", 660, 3.0, 44100, 2},
            {"short.wav", 440, 1.5, 44100, 2},          {"minute.wav", 440, 60.0, 8000, 1},
            {"three-minutes.wav", 440, 180.0, 8000, 1},
        };
        if (files_ == nullptr) {
            files_ = new fixtures::TempDir();
        }
        const fs::path path = *files_ / name;
        if (!fs::exists(path)) {
            for (const Tone& t : kTones) {
                if (name == t.name) {
                    fixtures::makeTone(path, t.frequency, t.seconds, t.rate, t.channels);
                }
            }
        }
        return qpath(path);
    }

    void SetUp() override {
        previousCwd_ = fs::current_path();
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            previousConfig_ = old;
        }
        setenv("XDG_CONFIG_HOME", (sandbox_ / "config").c_str(), 1);
        if (const char* old = std::getenv("XDG_CACHE_HOME")) {
            previousCache_ = old;
        }
        setenv("XDG_CACHE_HOME", (sandbox_ / "cache").c_str(), 1);
        fs::create_directories(sandbox_ / "work");
        fs::current_path(sandbox_ / "work");
        previousBox_ = TForm1::AudioErrorBox;
        TForm1::AudioErrorBox = [this](QWidget*, const QString& text) { boxes.append(text); };
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }

    void TearDown() override {
        form_.reset();  // frees the preview's stream
        BASS_Free();
        TForm1::AudioErrorBox = previousBox_;
        fs::current_path(previousCwd_);
        if (previousConfig_) {
            setenv("XDG_CONFIG_HOME", previousConfig_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        if (previousCache_) {
            setenv("XDG_CACHE_HOME", previousCache_->c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // The main window, started as the program starts it (which opens the audio device).
    TForm1& create() {
        form_ = std::make_unique<TForm1>();
        return *form_;
    }
    // The same on SDL's disk driver, writing what plays into a file of this test.
    TForm1& createOnDisk() {
        fs::remove(disk_);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk_.c_str(), 1);
        return create();
    }
    // Closes the device, which completes the disk file, and reads it.
    DeviceOutput finishDisk() {
        form_->Player->shutdown();
        DeviceOutput out;
        std::ifstream in(disk_, std::ios::binary);
        in.seekg(0, std::ios::end);
        out.samples.resize(static_cast<size_t>(in.tellg()) / sizeof(float));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(out.samples.data()),
                static_cast<std::streamsize>(out.samples.size() * sizeof(float)));
        return out;
    }
    // Frames the disk driver has written so far (a stdio buffer behind at most).
    size_t framesWritten() const {
        std::error_code ec;
        const auto bytes = fs::file_size(disk_, ec);
        return ec ? 0 : static_cast<size_t>(bytes) / (2 * sizeof(float));
    }

    // Lists the files through the Files page, as the open dialog would, and selects none.
    void list(const QStringList& paths) {
        form_->filesPage->addFiles(paths);
        testgui::waitForSources(*form_->session);
        form_->filesPage->sourceList()->clearSelection();
    }
    void select(int row) {
        QTreeWidgetItem* item = form_->filesPage->sourceList()->topLevelItem(row);
        form_->filesPage->sourceList()->setCurrentItem(item);
        item->setSelected(true);
    }

    // Lets the event loop run (timers, queued calls) for `ms` milliseconds.
    static void pump(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // Lets the event loop run until `done`, at most `ms` milliseconds; whether it came true.
    static bool pumpUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // Lets the event loop run until the file last asked for is open and what waited for it (Play,
    // a saved loop chosen) has run: files open in the background.
    void waitOpened() const {
        ASSERT_TRUE(pumpUntil([&] { return !form_->Player->isOpening(); }, kPatience));
    }

    // Lets the device write `seconds` of frames after frame `from`: stream time, which a loaded
    // machine stretches in wall time.
    void playFor(size_t from, double seconds) {
        const auto until = from + static_cast<size_t>(seconds * 44100);
        ASSERT_TRUE(pumpUntil([&] { return framesWritten() >= until; }, kPatience));
    }
    // Lets the device write `seconds` of sound after the silence it wrote before the start (which
    // is longer the slower a loaded machine starts the stream).
    void playAudibleFor(double seconds) {
        const auto frames = static_cast<size_t>(seconds * 44100);
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::optional<size_t> first = firstAudibleFrame();
                return first && framesWritten() >= *first + frames;
            },
            kPatience));
    }
    // The first frame of the disk file louder than silence, once the device has written one.
    std::optional<size_t> firstAudibleFrame() {
        if (!firstAudible_) {
            std::ifstream in(disk_, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(scannedFrames_ * 2 * sizeof(float)));
            float frame[2];
            while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
                if (std::abs(frame[0]) > 1e-4f || std::abs(frame[1]) > 1e-4f) {
                    firstAudible_ = scannedFrames_;
                    break;
                }
                ++scannedFrames_;
            }
        }
        return firstAudible_;
    }

    // The preview's stream, and the file second it stands at.
    HSTREAM stream() const { return form_->Player->stream(); }
    double fileSecond() const {
        return BASS_ChannelBytes2Seconds(stream(), BASS_ChannelGetPosition(stream()));
    }

    QString caption() const { return testgui::controls(*form_).BitBtn10->text(); }
    QString panel(int i) const { return testgui::controls(*form_).StatusBar1->panelText(i); }

    std::unique_ptr<TForm1> form_;
    QStringList boxes;
    static inline fixtures::TempDir* files_ = nullptr;

private:
    fixtures::TempDir sandbox_;
    fs::path disk_ = sandbox_ / "device.raw";
    size_t scannedFrames_ = 0;  // of the disk file, all silent
    std::optional<size_t> firstAudible_;
    fs::path previousCwd_;
    std::optional<std::string> previousConfig_;
    std::optional<std::string> previousCache_;
    std::function<void(QWidget*, const QString&)> previousBox_;
};

}  // namespace playertest
