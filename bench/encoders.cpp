// Throughput of each output on a 10-minute 44.1 kHz stereo float signal (what the tempo stream
// delivers), beside lame and oggenc run alone on the same audio as a WAV file. Also the
// longest single read while an encoder program is fed: how long the pump can be held up.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr double kSeconds = 600.0;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each measurement needs its own channel, because pumping one reads it to its end.
DWORD makeSignal() {
    // A table-driven sweep keeps generation cheap next to the encoders.
    return fixtures::SignalChannel::make(kRate, 2, true, kSeconds, [](int64_t f, int c) {
        // One sine period at half amplitude, filled on the first call and shared by all later
        // channels.
        static float table[4096];
        static bool ready = false;
        if (!ready) {
            for (int i = 0; i < 4096; ++i) {
                table[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * i / 4096));
            }
            ready = true;
        }
        // The mask wraps the index, which works because 4096 is a power of two. The left channel
        // steps 7 entries a frame (about 75 Hz) and the right 8 (about 86 Hz), with one extra
        // entry every 4410 frames: frame 4410 on the left gives 30871, which wraps to 2199.
        return table[(f * (7 + c) + f / 4410) & 4095];
    });
}

struct Result {
    double seconds;
    double worstRead;
};

// Pulls the stream in 10000-byte blocks; for Wma, writes each block to the encoder.
Result pumpAll(DWORD stream, HWMENCODE wma) {
    static char buffer[10000];
    double worst = 0;
    const auto start = Clock::now();
    for (;;) {
        const auto t = Clock::now();
        const DWORD n = BASS_ChannelGetData(stream, buffer, sizeof buffer);
        // Both an error and an empty read end the pump, and that last read is left out of the
        // worst time.
        if (n == static_cast<DWORD>(-1) || n == 0) {
            break;
        }
        // The write falls inside the timed span, so a slow WMA encoder shows up in the longest
        // read, just as encoders attached to the channel do by running within BASS_ChannelGetData.
        if (wma) {
            BASS_WMA_EncodeWrite(wma, buffer, n);
        }
        worst = std::max(worst, since(t));
    }
    return {since(start), worst};
}

// The negative default leaves out the longest read, for tools that are not fed by the pump.
void report(const char* what, double seconds, double worstRead = -1) {
    std::printf("%-34s %8.2f s  %8.1f s of audio per s", what, seconds, kSeconds / seconds);
    if (worstRead >= 0) {
        std::printf("  (longest read %.1f ms)", worstRead * 1000);
    }
    std::printf("\n");
}

}  // namespace

int main() {
    fixtures::TempDir dir;
    {
        // The baseline: every fed encoder's time below includes this cost of generating and
        // reading the signal.
        const DWORD s = makeSignal();
        const auto r = pumpAll(s, 0);
        report("signal only (no output)", r.seconds, r.worstRead);
        BASS_StreamFree(s);
    }
    const auto wav = dir / "signal.wav";
    {
        const DWORD s = makeSignal();
        // Started before the encoder and read after it is stopped, so start-up and final flushing
        // count; r.seconds would cover the pump alone.
        const auto start = Clock::now();
        BASS_Encode_Start(s, wav.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
        const auto r = pumpAll(s, 0);
        const bool ok = BASS_Encode_Stop(s);
        report(ok ? "WAV file" : "WAV file (FAILED)", since(start), r.worstRead);
        BASS_StreamFree(s);
    }
    struct External {
        const char* name;
        std::string command;
    };
    for (const External& e :
         {External{"MP3 (lame -b 128, fed)", "lame -b 128 - \"" + (dir / "a.mp3").string() + "\""},
          External{"Ogg (oggenc -q 3, fed)",
                   "oggenc -q 3 - -o \"" + (dir / "a.ogg").string() + "\""}}) {
        const DWORD s = makeSignal();
        const auto start = Clock::now();
        // Without BASS_ENCODE_PCM the string is a command line to launch, and its "-" makes the
        // program take the audio from standard input.
        BASS_Encode_Start(s, e.command.c_str(), 0, nullptr, nullptr);
        const auto r = pumpAll(s, 0);
        const bool ok = BASS_Encode_Stop(s);
        report(ok ? e.name : "external encoder FAILED", since(start), r.worstRead);
        BASS_StreamFree(s);
    }
    for (DWORD bitrate : {128000u, 320000u}) {
        const DWORD s = makeSignal();
        const auto start = Clock::now();
        // This encoder is not attached to the channel, so pumpAll gets its handle and passes it
        // each block.
        const HWMENCODE wma =
            BASS_WMA_EncodeOpenFile(kRate, 2, BASS_SAMPLE_FLOAT, bitrate, (dir / "a.wma").c_str());
        const auto r = pumpAll(s, wma);
        const bool ok = BASS_WMA_EncodeClose(wma);
        const std::string name = "WMA " + std::to_string(bitrate / 1000) + " kbps";
        report(ok ? name.c_str() : "WMA FAILED", since(start), r.worstRead);
        BASS_StreamFree(s);
    }
    // These read the WAV file written above, so that step has to come first; their times include
    // process start and disk reads.
    const struct {
        const char* name;
        std::vector<std::string> argv;
    } alone[] = {
        {"lame -b 128 alone on the WAV",
         {"lame", "--quiet", "-b", "128", wav.string(), (dir / "b.mp3").string()}},
        {"oggenc -q 3 alone on the WAV",
         {"oggenc", "--quiet", "-q", "3", wav.string(), "-o", (dir / "b.ogg").string()}},
        {"ffmpeg wmav2 128k alone on the WAV",
         {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "wmav2", "-b:a",
          "128k", (dir / "b.wma").string()}},
    };
    for (const auto& a : alone) {
        const auto start = Clock::now();
        const int rc = fixtures::run(a.argv);
        report(rc == 0 ? a.name : "tool FAILED", since(start));
    }
    return 0;
}
