// How fast the audio library measures files and converts them: the time to open a 10-minute
// file and take its length (what adding a file to the list costs), per format, and the
// throughput of decode -> tempo +50 % and +3 semitones -> 16-bit on a 10-minute MP3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "support/Fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    // Loaded before the first open, because the WMA, AAC and M4A inputs need these plugins to
    // decode.
    BASS_PluginLoad("basswma.dll", 0);
    BASS_PluginLoad("bassaac.dll", 0);
    fixtures::TempDir dir;
    const double seconds = 600;
    struct Input {
        std::string name;
        std::vector<std::string> codec;
    };
    // An empty codec list adds no encoder arguments. The VBR MP3 is written without a Xing header,
    // so it states no frame count and its length must be estimated or found by scanning the
    // frames.
    const std::vector<Input> inputs = {
        {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"tone-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"}},
        {"tone.wav", {}},
        {"tone.ogg", {"-c:a", "libvorbis"}},
        {"tone.wma", {"-c:a", "wmav2"}},
        {"tone.aac", {"-c:a", "aac"}},
        {"tone.m4a", {"-c:a", "aac"}},
        {"tone.mp2", {"-c:a", "mp2"}},
    };
    std::printf("opening a %g-second file and measuring its length (median of 7, warm cache)\n",
                seconds);
    for (const auto& input : inputs) {
        const auto path = dir / input.name;
        fixtures::makeTone(path, 440, seconds, 44100, 2, input.codec);
        for (DWORD flags : {BASS_STREAM_DECODE, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN}) {
            std::vector<double> times;
            double length = 0;
            for (int run = 0; run < 7; ++run) {
                const auto start = Clock::now();
                const DWORD h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, flags);
                length = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h));
                BASS_StreamFree(h);
                times.push_back(msSince(start));
            }
            // With seven sorted times, index 3 has three on either side and is the median;
            // changing the run count means changing that index too.
            std::sort(times.begin(), times.end());
            std::printf("  %-14s %-8s %7.2f ms   length %.4f s\n", input.name.c_str(),
                        (flags & BASS_STREAM_PRESCAN) ? "prescan" : "", times[3], length);
        }
    }

    const auto mp3 = dir / "tone.mp3";
    std::vector<char> buffer(10000);
    struct Chain {
        const char* name;
        float tempo;
        float pitch;
    };
    for (const Chain& chain :
         {Chain{"decode only (tempo 0, key 0)", 0, 0}, Chain{"tempo +50 %, +3 semitones", 50, 3}}) {
        const auto start = Clock::now();
        const DWORD source = BASS_StreamCreateFile(0, mp3.c_str(), 0, 0, BASS_STREAM_DECODE);
        // BASS_FX_FREESOURCE hands the source to the tempo stream, so freeing the tempo stream
        // below releases both.
        const DWORD tempo = BASS_FX_TempoCreate(source, BASS_STREAM_DECODE | BASS_FX_FREESOURCE);
        // Pitch and tempo go in by separate calls; -100 in the other slot leaves that value alone,
        // so the second call keeps the pitch set here.
        BASS_FX_TempoSet(tempo, -100, chain.pitch, 0);
        BASS_FX_TempoSet(tempo, chain.tempo, -100, 0);
        while (BASS_ChannelIsActive(tempo)) {
            // An error ends the loop here, since a failing channel that still counts as active
            // would otherwise spin forever.
            if (BASS_ChannelGetData(tempo, buffer.data(), 10000) == static_cast<DWORD>(-1)) {
                break;
            }
        }
        BASS_StreamFree(tempo);
        const double took = msSince(start) / 1000;
        // The rate counts source audio, not output: at +50 % the 600 s shrink to about 400 s, yet
        // a 3 s run still prints 200.
        std::printf("10-minute MP3 -> %s -> 16-bit: %.2f s, %.0f s of audio per second\n",
                    chain.name, took, seconds / took);
    }
    return 0;
}
