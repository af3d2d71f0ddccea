// The part filters and the high-quality stretch, measured (never a timed test):
// - centre reduction and isolation on a mix of a voice-like tone in the centre, a guitar-like
//   tone on the left (hard, and panned 0.3 to the right) and a bass in the centre: each part's
//   change in dB;
// - the tone bands: the response at 100 Hz, 1 kHz and 8 kHz against the gains set;
// - both stretch engines: processor seconds per minute of audio and the real-time factor on one
//   core (the processing runs on the calling thread);
// - formants: a vowel-like harmonic tone shifted +5 semitones, its spectral envelope's peaks
//   before and after, with Rubber Band keeping formants and with SoundTouch (which shifts them).
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/PartFilter.h"
#include "audio/audio.h"
#include "support/Fixtures.h"
#include "support/PartMix.h"

using quillon::audio::PartChannels;
using quillon::audio::PartFilter;
using quillon::audio::PartSettings;

namespace {

// Signals are made, filtered and measured at this one rate, so a count of kRate frames stands for
// one second wherever it is used as a position or a length.
constexpr int kRate = 44100;

// Runs a whole interleaved stereo buffer through a new filter in one call and takes the filter's
// delay out again. The input is lengthened by the latency in silence, so that the last real frames
// come out too, and the same number of frames is cut from the front. With a latency of 1000
// frames, 2000 samples are added and 2000 dropped, so the result has the input's length and lines
// up with it.
std::vector<float> filtered(const std::vector<float>& in, const PartSettings& s) {
    PartFilter filter(kRate, 2, s);
    const size_t delay = static_cast<size_t>(filter.latency());
    std::vector<float> padded(in);
    padded.resize(in.size() + delay * 2, 0.0f);
    std::vector<float> out(padded.size());
    // The count is in frames, not samples, hence the division by the two channels.
    filter.process(padded.data(), out.data(), static_cast<int64_t>(padded.size() / 2));
    out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(delay * 2));
    return out;
}

// The table heads are fixed text, so partmix::parts() must deliver voice, guitar and bass in that
// order; index 1 is the guitar, whose right-channel gain is replaced before mixing.
void centreFigures(double guitarRight) {
    auto parts = partmix::parts();
    parts[1].right = guitarRight;
    const auto mix = partmix::stereoMix(parts, kRate, 4.0);
    std::printf("guitar panned left (right channel gain %.1f):\n", guitarRight);
    std::printf("  %-16s %8s %8s %8s\n", "mode", "voice", "guitar", "bass");
    for (const auto& [mode, name] : {std::pair{PartChannels::CentreReduced, "centre reduced"},
                                     std::pair{PartChannels::CentreIsolated, "centre only"},
                                     std::pair{PartChannels::Left, "left only"},
                                     std::pair{PartChannels::Right, "right only"}}) {
        PartSettings s;
        s.channels = mode;
        const auto out = filtered(mix, s);
        std::printf("  %-16s", name);
        for (const auto& p : parts) {
            // Both levels use the same frequencies and the same stretch of time, so whatever they
            // share cancels and the difference is the change in that part alone. This relies on
            // filtered() keeping its output aligned with the mix.
            const double before = partmix::levelDb(mix, 2, kRate, p.hertz, kRate, 2 * kRate);
            const double after = partmix::levelDb(out, 2, kRate, p.hertz, kRate, 2 * kRate);
            std::printf(" %+7.2f", after - before);
        }
        std::printf("  dB\n");
    }
}

void toneFigures() {
    std::printf("\ntone bands (set / measured, dB):\n");
    std::printf("  %-22s %14s %14s %14s\n", "bass, middle, treble", "100 Hz", "1 kHz", "8 kHz");
    // The first six rows move one band at a time; the later ones set the bands against each other,
    // and the last raises all three together.
    const double settings[][3] = {{12, 0, 0},   {0, 12, 0},    {0, 0, 12},     {-24, 0, 0},
                                  {0, -24, 0},  {0, 0, -24},   {6, -12, -18},  {-12, 4, -3},
                                  {-15, 6, -9}, {12, -24, 12}, {-24, 12, -24}, {12, 12, 12}};
    for (const auto& t : settings) {
        PartSettings s;
        s.bass = t[0];
        s.middle = t[1];
        s.treble = t[2];
        std::printf("  %+4.0f, %+4.0f, %+4.0f        ", t[0], t[1], t[2]);
        const double anchors[] = {100, 1000, 8000};
        for (int a = 0; a < 3; ++a) {
            // Two seconds of two channels: 88200 frames, 176400 samples.
            std::vector<float> tone(static_cast<size_t>(kRate) * 2 * 2);
            for (size_t f = 0; f < tone.size() / 2; ++f) {
                // An amplitude of 0.05 is about -26 dB, so a boost of 12 dB (about x4) only brings
                // it to 0.2, well below full scale.
                tone[f * 2] = tone[f * 2 + 1] =
                    static_cast<float>(0.05 * std::sin(2 * M_PI * anchors[a] * f / kRate));
            }
            const double in = partmix::levelDb(tone, 2, kRate, {anchors[a]}, kRate, kRate);
            const double out =
                partmix::levelDb(filtered(tone, s), 2, kRate, {anchors[a]}, kRate, kRate);
            std::printf("  %+5.1f / %+5.1f", t[a], out - in);
        }
        std::printf("\n");
    }
}

// Counts only the processor time of the calling thread: waiting and the work of other threads are
// left out. The value has no meaning by itself; callers subtract two readings.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Everything the tempo stream delivers for `path`, and the processor seconds it took.
std::vector<float> stretch(const std::string& path, DWORD quality, float tempoChange, float key,
                           double* seconds) {
    // A decoding stream plays nothing: its data comes only when asked for, so the loop below runs
    // as fast as the processor allows.
    const DWORD source =
        BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    // BASS_FX_FREESOURCE hands the source to the tempo stream, which is why only the tempo stream
    // is freed at the end.
    const DWORD tempo =
        BASS_FX_TempoCreate(source, BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT);
    BASS_FX_TempoSetQuality(tempo, quality);
    BASS_FX_TempoSet(tempo, tempoChange, key, 0);
    std::vector<float> out;
    std::vector<float> block(4096 * 2);
    // The clock starts after the streams are set up, so opening the file is not counted, while
    // decoding and stretching inside the loop are.
    const double start = cpuSeconds();
    for (;;) {
        const DWORD got =
            BASS_ChannelGetData(tempo, block.data(), static_cast<DWORD>(block.size() * 4));
        // BASS returns -1 (all bits set in a DWORD) on an error or at the end; a return of 0 must
        // end the loop as well, or it could spin without progress.
        if (got == static_cast<DWORD>(-1) || got == 0) {
            break;
        }
        // The count is in bytes, four to a sample: a full block of 32768 bytes is 8192 samples or
        // 4096 frames. The last block may be shorter, so only the part that was filled is
        // appended.
        out.insert(out.end(), block.begin(), block.begin() + got / 4);
    }
    *seconds = cpuSeconds() - start;
    BASS_StreamFree(tempo);
    return out;
}

void engineFigures(const std::filesystem::path& dir) {
    // A minute of the mix, with a little noise so that the stretchers have transients to keep.
    auto mix = partmix::stereoMix(partmix::parts(), kRate, 60.0);
    // A fixed seed gives the same noise in every run, so figures from different runs rest on the
    // same input.
    uint32_t seed = 1;
    for (float& v : mix) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and divide down to 0 up to just under 1, so the
        // noise lies within about +/-0.01. Left and right get different values, since the loop
        // steps through single samples.
        v += 0.02f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    const auto path = dir / "minute.wav";
    partmix::writeWav16(path, mix, 2, kRate);
    std::printf(
        "\nstretch engines, one minute of stereo 44.1 kHz (processor seconds on this "
        "thread):\n");
    std::printf("  %-22s %10s %10s %12s\n", "setting", "fast", "high", "high / fast");
    const struct {
        const char* name;
        // The change in percent, not the resulting speed: -20 is the row named 80 %, and 50 the
        // row named 150 %.
        float tempo;
        float key;
    } cases[] = {{"50 %", -50, 0},
                 {"80 %", -20, 0},
                 {"150 %", 50, 0},
                 {"100 %, +5 st", 0, 5},
                 {"80 %, -5 st", -20, -5}};
    for (const auto& c : cases) {
        double fast = 0;
        double high = 0;
        stretch(path.string(), BASS_FX_STRETCH_FAST, c.tempo, c.key, &fast);
        const auto out = stretch(path.string(), BASS_FX_STRETCH_HIGH, c.tempo, c.key, &high);
        // The real-time factor is based on the sound delivered, not the minute read: at 50 % the
        // output is about 120 s, so 4 s of processing would give 30x.
        const double outSeconds = static_cast<double>(out.size() / 2) / kRate;
        std::printf("  %-22s %9.2fs %9.2fs %11.1fx   high: %.1fx real time (%.0f s out)\n", c.name,
                    fast, high, high / fast, outSeconds / high, outSeconds);
    }
}

// Harmonic amplitudes (dB) of `mono` at multiples of f0 up to 4 kHz, and the envelope's peaks
// found from them by parabolic interpolation over neighbouring harmonics.
std::vector<double> envelopePeaks(const std::vector<float>& mono, double f0) {
    // Only the middle half is analysed, which keeps the start and end of a stretched signal out of
    // the figures.
    const size_t from = mono.size() / 4;
    const size_t count = mono.size() / 2;
    std::vector<double> freq;
    std::vector<double> db;
    // Each harmonic is correlated with a cosine and a sine at its exact frequency, so f0 must be
    // the fundamental the signal has now, after any shift. At 110 Hz this gives 36 harmonics, up
    // to 3960 Hz.
    for (double f = f0; f < 4000; f += f0) {
        double re = 0;
        double im = 0;
        for (size_t i = 0; i < count; ++i) {
            // A Hann window fades both ends to zero, so that one harmonic leaks little into the
            // reading of the next.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / count);
            const double ph = 2 * M_PI * f * static_cast<double>(i) / kRate;
            re += w * mono[from + i] * std::cos(ph);
            im += w * mono[from + i] * std::sin(ph);
        }
        freq.push_back(f);
        // The small constant keeps the logarithm finite when a harmonic is absent. The levels are
        // not scaled to the signal, as only their differences are used.
        db.push_back(20 * std::log10(std::hypot(re, im) + 1e-12));
    }
    std::vector<double> peaks;
    for (size_t k = 1; k + 1 < db.size(); ++k) {
        // The uneven comparison counts two equal neighbours once, at the lower one. It also keeps
        // the denominator below from being zero.
        if (db[k] > db[k - 1] && db[k] >= db[k + 1] && freq[k] > 300) {
            // The vertex of the parabola through three levels, in harmonic steps from the middle
            // one. For -6, 0 and -3 dB it is -3 / -18 = 0.17, or about 18 Hz upwards at 110 Hz
            // spacing.
            const double d = (db[k - 1] - db[k + 1]) / (2 * (db[k - 1] - 2 * db[k] + db[k + 1]));
            peaks.push_back(freq[k] + d * f0);
        }
    }
    return peaks;
}

void formantFigures(const std::filesystem::path& dir) {
    // A vowel-like tone: harmonics of 110 Hz under resonances at 750 and 2430 Hz.
    const double f0 = 110;
    const double formants[][2] = {{750, 1.0}, {2430, 0.4}};
    std::vector<float> stereo(static_cast<size_t>(kRate) * 4 * 2);
    for (double f = f0; f < 5000; f += f0) {
        double gain = 0.002;
        for (const auto& fm : formants) {
            // Each resonance falls to half its height 200 Hz from its centre. The harmonic at 770
            // Hz gets 0.990 from the first and 0.006 from the second, about 0.998 with the floor.
            const double x = (f - fm[0]) / 200.0;
            gain += fm[1] / (1 + x * x);
        }
        // A phase proportional to frequency only moves the whole wave in time, so its shape stays
        // the same; envelopePeaks() ignores phase anyway.
        const double phase = f * 0.37;
        for (size_t i = 0; i < stereo.size() / 2; ++i) {
            const auto v =
                static_cast<float>(0.02 * gain * std::sin(2 * M_PI * f * i / kRate + phase));
            stereo[i * 2] += v;
            stereo[i * 2 + 1] += v;
        }
    }
    const auto path = dir / "vowel.wav";
    partmix::writeWav16(path, stereo, 2, kRate);
    const auto mono = [](const std::vector<float>& s) {
        std::vector<float> m(s.size() / 2);
        for (size_t i = 0; i < m.size(); ++i) {
            m[i] = (s[i * 2] + s[i * 2 + 1]) / 2;
        }
        return m;
    };
    const auto before = envelopePeaks(mono(stereo), f0);
    // Five semitones make 110 Hz into about 146.8 Hz. Both outputs are analysed at multiples of
    // this, where their harmonics now lie.
    const double shifted = f0 * std::pow(2.0, 5 / 12.0);
    double unused = 0;
    const auto kept =
        envelopePeaks(mono(stretch(path.string(), BASS_FX_STRETCH_HIGH, 0, 5, &unused)), shifted);
    const auto moved =
        envelopePeaks(mono(stretch(path.string(), BASS_FX_STRETCH_FAST, 0, 5, &unused)), shifted);
    std::printf("\nformants of a vowel-like tone (110 Hz) shifted +5 semitones (ratio %.3f):\n",
                shifted / f0);
    std::printf("  %-10s %-30s %-30s\n", "source", "high (formants kept)", "fast (shifted)");
    // Peaks are paired by their order, not by nearness, for three rows at most. NAN stands in
    // where an engine's output has fewer peaks. Unmoved formants read x1.000, and ones that follow
    // the key about x1.335.
    for (size_t k = 0; k < before.size() && k < 3; ++k) {
        const double a = k < kept.size() ? kept[k] : NAN;
        const double b = k < moved.size() ? moved[k] : NAN;
        std::printf("  %6.0f Hz  %6.0f Hz (%+5.1f %%, x%.3f)    %6.0f Hz (%+5.1f %%, x%.3f)\n",
                    before[k], a, 100 * (a / before[k] - 1), a / before[k], b,
                    100 * (b / before[k] - 1), b / before[k]);
    }
}

}  // namespace

// The temporary folder has to outlive the last two calls, which write their WAV files there and
// read them back.
int main() {
    fixtures::TempDir dir;
    std::printf("centre reduction and isolation: change of each part, both channels, dB\n");
    centreFigures(0.0);
    centreFigures(0.3);
    toneFigures();
    engineFigures(dir.path());
    formantFigures(dir.path());
    return 0;
}
