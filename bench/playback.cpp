// Cost of the output device's mix: plays generated streams through SDL's disk driver with no
// pacing, so the device thread runs flat out, and reports how much faster than real time it
// goes and what one 512-frame device buffer (11.6 ms of sound) costs.
// Usage: bench_playback [seconds of audio per case, default 60]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "audio/PlaybackSupport.h"
#include "support/Fixtures.h"

using namespace playback;

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    fixtures::TempDir dir;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);

    struct Case {
        const char* name;
        Format format;
    };
    const Case cases[] = {
        {"44100 Hz stereo float (as the device)", {44100, 2, SampleType::Float}},
        {"48000 Hz stereo float (resampled)", {48000, 2, SampleType::Float}},
        {"22050 Hz mono 16-bit (resampled, upmixed)", {22050, 1, SampleType::S16}},
        {"96000 Hz 5.1 float (resampled, downmixed)", {96000, 6, SampleType::Float}},
    };
    for (const Case& c : cases) {
        if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
            std::fprintf(stderr, "BASS_Init failed: %d\n", BASS_ErrorGetCode());
            return 1;
        }
        const int rate = c.format.rate;
        Made m = makeChannel(c.format, seconds, [rate](int64_t f, int) {
            return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * f / rate));
        });
        const auto start = std::chrono::steady_clock::now();
        BASS_ChannelPlay(m.handle, 0);
        waitStopped(m.handle, static_cast<int>(seconds * 1000) + 10000);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        BASS_StreamFree(m.handle);
        BASS_Free();
        const double buffers = seconds * 44100 / 512;
        std::printf("%-44s %7.1fx real time, %6.1f us per device buffer\n", c.name, seconds / took,
                    took * 1e6 / buffers);
    }
    return 0;
}
