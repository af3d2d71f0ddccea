// Helpers for playback tests: a channel that generates a known signal, the SDL driver choice,
// and reading back what SDL's disk driver wrote.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/Channel.h"
#include "audio/audio.h"
#include "support/Fixtures.h"

namespace playback {

using quillon::audio::Channel;
using quillon::audio::Format;
using quillon::audio::SampleType;

// Sample value of frame `frame`, channel `channel`, in -1..1.
using Generator = std::function<float(int64_t frame, int channel)>;

// A playable (non-decoding) channel with a known signal. It also checks the promise the device
// makes about freeing: no read may happen during or after release().
class SignalChannel : public Channel {
public:
    SignalChannel(Format format, int64_t frames, Generator generator, DWORD extraFlags = 0)
        : Channel(format,
                  (format.sample == SampleType::Float ? BASS_SAMPLE_FLOAT : 0) | extraFlags),
          frames_(frames),
          generator_(std::move(generator)) {}

    int64_t read(void* buffer, int64_t bytes) override {
        ++inRead_;
        if (released_) {
            ++violations;
        }
        const Format& f = format();
        const int64_t count = std::min(bytes / f.bytesPerFrame(), frames_ - position_);
        for (int64_t i = 0; i < count; ++i) {
            for (int c = 0; c < f.channels; ++c) {
                const float v = generator_(position_ + i, c);
                const int64_t at = i * f.channels + c;
                if (f.sample == SampleType::Float) {
                    static_cast<float*>(buffer)[at] = v;
                } else {
                    static_cast<int16_t*>(buffer)[at] =
                        static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
                }
            }
        }
        position_ += count;
        --inRead_;
        return count * f.bytesPerFrame();
    }
    QWORD length() const override { return static_cast<QWORD>(frames_ * format().bytesPerFrame()); }
    QWORD position() const override {
        return static_cast<QWORD>(position_ * format().bytesPerFrame());
    }
    bool seek(QWORD bytePos) override {
        const int64_t frame = static_cast<int64_t>(bytePos) / format().bytesPerFrame();
        if (frame > frames_) {
            return false;
        }
        position_ = frame;
        return true;
    }
    bool ended() const override { return position_ >= frames_; }

    // Tears the signal down without the channel's mutex, as a real decoder's release may: a
    // read racing with it is counted, and shows up as a data race under ThreadSanitizer.
    void release() override {
        if (inRead_ != 0) {
            ++violations;
        }
        released_ = true;
        frames_ = 0;
    }

    std::atomic<int> violations{0};

private:
    int64_t frames_;
    int64_t position_ = 0;
    Generator generator_;
    std::atomic<int> inRead_{0};
    std::atomic<bool> released_{false};
};

// Left channel = (frame + 1) / 2^22, right = minus that: exact in float, so every frame of the
// device's output tells which source frame it was.
constexpr double kCounterScale = 4194304.0;
inline float counterValue(int64_t frame, int channel) {
    const float v = static_cast<float>((frame + 1) / kCounterScale);
    return channel == 0 ? v : -v;
}

struct Made {
    DWORD handle = 0;
    std::shared_ptr<SignalChannel> channel;
};

inline Made makeChannel(Format format, double seconds, Generator generator, DWORD extraFlags = 0) {
    auto channel = std::make_shared<SignalChannel>(
        format, static_cast<int64_t>(std::llround(seconds * format.rate)), std::move(generator),
        extraFlags);
    return {quillon::audio::Registry::add(channel), channel};
}

inline Made makeCounter(double seconds) {
    return makeChannel({44100, 2, SampleType::Float}, seconds, counterValue);
}

inline Made makeConstant(double seconds, float value) {
    return makeChannel({44100, 2, SampleType::Float}, seconds,
                       [value](int64_t, int) { return value; });
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline bool waitStopped(DWORD handle, int timeoutMs = 5000) {
    return waitUntil([&] { return BASS_ChannelIsActive(handle) == BASS_ACTIVE_STOPPED; },
                     std::chrono::milliseconds(timeoutMs));
}

// Selects SDL's driver for the next BASS_Init.
inline void useDummyDriver() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
}
inline void useDiskDriver(const std::filesystem::path& file) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
}

// Stereo float frames written by the disk driver (complete once BASS_Free has closed it).
struct Output {
    std::vector<float> samples;
    size_t frames() const { return samples.size() / 2; }
    float left(size_t i) const { return samples[2 * i]; }
    float right(size_t i) const { return samples[2 * i + 1]; }
    std::vector<float> channel(int c, size_t from, size_t to) const {
        std::vector<float> out;
        for (size_t i = from; i < to; ++i) {
            out.push_back(samples[2 * i + c]);
        }
        return out;
    }
};

inline Output readOutput(const std::filesystem::path& file) {
    Output out;
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<size_t>(in.tellg());
    in.seekg(0);
    out.samples.resize(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(out.samples.data()),
            static_cast<std::streamsize>(out.samples.size() * sizeof(float)));
    return out;
}

// Frames the disk driver has written so far (it writes through a stdio buffer, so this may
// lag a little behind, which only makes measured delays look longer).
inline size_t framesWritten(const std::filesystem::path& file) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<size_t>(bytes) / (2 * sizeof(float));
}

// Source frame index a counter frame came from, or -1 for silence / anything else.
inline int64_t counterIndex(const Output& out, size_t i) {
    const double left = out.left(i) * kCounterScale;
    if (out.left(i) == 0.0f || out.right(i) != -out.left(i) || left != std::floor(left)) {
        return -1;
    }
    return static_cast<int64_t>(left) - 1;
}

// Runs of consecutive source frames heard, in order; silence between runs is skipped.
struct HeardRun {
    int64_t first;
    int64_t last;
    size_t at;  // output frame where the run starts
    bool operator==(const HeardRun& o) const { return first == o.first && last == o.last; }
};

inline std::vector<HeardRun> counterRuns(const Output& out) {
    std::vector<HeardRun> runs;
    for (size_t i = 0; i < out.frames(); ++i) {
        const int64_t index = counterIndex(out, i);
        if (index < 0) {
            continue;
        }
        if (!runs.empty() && index == runs.back().last + 1) {
            runs.back().last = index;
        } else {
            runs.push_back({index, index, i});
        }
    }
    return runs;
}

constexpr int kRate = 44100;
constexpr size_t kFramesIn100Ms = kRate / 10;

// Opens the device on the dummy or disk driver for one test and always closes it.
class Playback : public ::testing::Test {
protected:
    void SetUp() override { useDummyDriver(); }
    void TearDown() override {
        BASS_Free();
        useDummyDriver();
    }
    void initDummy() {
        useDummyDriver();
        ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }
    void initDisk() {
        std::filesystem::remove(disk_);
        useDiskDriver(disk_);
        ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }
    // Closes the device (which flushes the disk file) and returns what it played.
    Output finish() {
        EXPECT_TRUE(BASS_Free());
        return readOutput(disk_);
    }

    fixtures::TempDir dir_;
    std::filesystem::path disk_ = dir_ / "device.raw";
};

}  // namespace playback
