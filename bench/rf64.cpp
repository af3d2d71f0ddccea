// A WAV output past 4 GiB, read back by other programs: 6 h 23 min of 48 kHz stereo (4.4 GB of
// audio data) written through the library's WAV writer, which makes it RF64 when it closes.
// Reports the write and finish times and what ffprobe and sox read back; exits 1 when either
// reads fewer samples than were written. Needs about 4.5 GB free in the folder given (default:
// the system's temporary folder); the file is removed afterwards.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/SignalChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr double kSeconds = 23000.0;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path path = folder / "quillon-bench-rf64.wav";
    const long long frames = static_cast<long long>(kSeconds * kRate);
    const DWORD stream = fixtures::SignalChannel::make(
        kRate, 2, false, kSeconds, [](int64_t f, int c) { return ((f + c) % 200 - 100) / 400.0; });
    auto start = Clock::now();
    if (BASS_Encode_Start(stream, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    fixtures::pump(stream);
    const double written = since(start);
    start = Clock::now();
    const bool ok = BASS_Encode_Stop(stream) != 0;
    const double finished = since(start);
    BASS_StreamFree(stream);
    std::printf("wrote %.2f GB of audio in %.1f s; closing (RF64 rewrite) took %.1f s: %s\n",
                static_cast<double>(frames) * 4 / 1e9, written, finished, ok ? "ok" : "FAILED");

    std::string probed;
    fixtures::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                   "stream=duration_ts", "-of", "default=nw=1:nk=1", path.string()},
                  &probed);
    std::string soxed;
    fixtures::run({"sox", "--i", "-s", path.string()}, &soxed);
    const long long byFfprobe = std::atoll(probed.c_str());
    const long long bySox = std::atoll(soxed.c_str());
    std::printf("sample frames written %lld, ffprobe reads %lld, sox reads %lld\n", frames,
                byFfprobe, bySox);
    fs::remove(path);
    return ok && byFfprobe == frames && bySox == frames ? 0 : 1;
}
