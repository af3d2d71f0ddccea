// Loudness on ten corpus files: each output's integrated loudness and true peak beside ffmpeg's
// EBU R128 meter (`-af ebur128=peak=true`) on the written file; outputs normalised to -16 LUFS
// against their target; the limiter's ceiling (-1 dBTP, on outputs raised to -9 LUFS so that it
// has work) as ffmpeg measures it. Jobs write 16-bit WAV at 44100 Hz stereo, so no codec moves
// the figures. Then what each part costs as a share of the job's time, on three minutes of
// music-like audio written as WAV and as MP3: the meter (run again on the output's samples
// alone), the first pass of normalising, and the limiter; each job timed as the median of a few
// runs.
//
// Usage: bench_loudness [runs]   (default 5)
#include <ebur128.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "convert/core/Conversion.h"
#include "convert/core/Loudness.h"
#include "convert/core/PeakLimiter.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using namespace quillon::convert;

namespace {

const char* const kFiles[] = {
    "aac/format_parser-gs-16b-2c-44100hz.aac",
    "m4a/format_parser-fixture.m4a",
    "m4a/taglib-sharp-sample.m4a",
    "mp3/debian-pygame-house_lo.mp3",
    "mp3/tinytag-vbr48stereo.mp3",
    "mp4/format_parser-bmff.mp4",
    "ogg/taglib-sharp-missing_flag.ogg",
    "wav/format_parser-c_39064__alienbomb__atmo-truck.wav",
    "wav/format_parser-c_11k16bitpcm.wav",
    "wma/taglib-sharp-sample.wma",
};

struct Reference {
    double integrated = NAN;
    double truePeak = NAN;
};

Reference ffmpegLoudness(const fs::path& file) {
    std::string out;
    fixtures::run({"sh", "-c",
                   "ffmpeg -nostdin -hide_banner -nostats -i '" + file.string() +
                       "' -af ebur128=peak=true -f null - 2>&1"},
                  &out);
    Reference r;
    std::smatch m;
    for (std::string s = out; std::regex_search(s, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"));
         s = m.suffix()) {
        r.integrated = std::stod(m[1]);
    }
    for (std::string s = out; std::regex_search(s, m, std::regex(R"(Peak:\s+(-?[0-9.inf]+) dBFS)"));
         s = m.suffix()) {
        r.truePeak = std::stod(m[1]);
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Timed {
    ConversionResult result;
    double ms = 0.0;
};

Timed timedJob(ConversionRequest request, int runs, TransferBlock& buffer) {
    std::vector<double> times;
    Timed t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        t.result = runConversion(request, buffer);
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    t.ms = median(times);
    return t;
}

// The meter alone on decoded samples as floats, fed in blocks as a job hands them over: the
// median of `runs` timings, in ms. `full` false measures the integrated loudness only.
double meterMs(const fixtures::Pcm& pcm, const std::vector<float>& floats, int runs,
               bool full = true) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        LoudnessMeter meter(pcm.rate, pcm.channels, full);
        constexpr std::size_t kBlock = 1250;
        for (std::size_t at = 0; at < pcm.frames(); at += kBlock) {
            meter.addFloat(floats.data() + at * pcm.channels, std::min(kBlock, pcm.frames() - at));
        }
        [[maybe_unused]] const LoudnessFigures f = meter.figures();
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    BASS_PluginLoad("basswma.dll", 0);
    BASS_PluginLoad("bassaac.dll", 0);
    const fs::path work = fs::temp_directory_path() / "quillon-bench-loudness";
    fs::create_directories(work);
    TransferBlock buffer{};
    std::printf("%-46s %6s %6s %6s %6s | %6s | %6s | %5s %5s %5s\n", "file", "I", "dI", "TP", "dTP",
                "norm", "limTP", "meter", "pass1", "limit");
    double worstI = 0.0;
    double worstTp = 0.0;
    double worstNorm = 0.0;
    double worstCeiling = -100.0;
    std::vector<double> meterShare;
    std::vector<double> passShare;
    std::vector<double> limitShare;
    for (const char* name : kFiles) {
        const fs::path source = fixtures::corpusDir() / name;
        ConversionRequest r;
        r.source = QString::fromStdString(source.string());
        r.output = QString::fromStdString((work / "plain.wav").string());
        const Timed plain = timedJob(r, runs, buffer);
        if (!plain.result.ok()) {
            std::printf("%-46s failed: %s\n", name, plain.result.reason.toUtf8().constData());
            continue;
        }
        const Reference ref = ffmpegLoudness(work / "plain.wav");
        const LoudnessFigures& ours = plain.result.loudness;

        // The meter alone on the same samples, as floats, as a job hands them over.
        const fixtures::Pcm pcm = fixtures::decode(work / "plain.wav");
        std::vector<float> floats(pcm.samples.size());
        std::transform(pcm.samples.begin(), pcm.samples.end(), floats.begin(),
                       [](int16_t s) { return static_cast<float>(s) / 32768.0f; });
        const double fileMeterMs = meterMs(pcm, floats, runs);

        ConversionRequest limited = r;
        limited.output = QString::fromStdString((work / "limited.wav").string());
        limited.truePeakDbtp = -1.0;
        const Timed limit = timedJob(limited, runs, buffer);

        ConversionRequest normalised = r;
        normalised.output = QString::fromStdString((work / "normalised.wav").string());
        normalised.normalizeLufs = -16.0;
        const Timed norm = timedJob(normalised, runs, buffer);
        const Reference normRef = ffmpegLoudness(work / "normalised.wav");

        ConversionRequest loud = r;
        loud.output = QString::fromStdString((work / "loud.wav").string());
        loud.normalizeLufs = -9.0;
        timedJob(loud, 1, buffer);
        const Reference loudRef = ffmpegLoudness(work / "loud.wav");

        const bool measured = ours.measured && std::isfinite(ref.integrated);
        const double dI = measured ? ours.integratedLufs - ref.integrated : NAN;
        const double dTp = measured ? ours.truePeakDbtp - ref.truePeak : NAN;
        if (measured) {
            worstI = std::max(worstI, std::abs(dI));
            worstTp = std::max(worstTp, std::abs(dTp));
            worstNorm = std::max(worstNorm, std::abs(normRef.integrated + 16.0));
            worstCeiling = std::max(worstCeiling, loudRef.truePeak);
        }
        const double meterPct = 100.0 * fileMeterMs / plain.ms;
        const double limitPct = 100.0 * std::max(0.0, limit.ms - plain.ms) / limit.ms;
        const double passPct = 100.0 * std::max(0.0, norm.ms - limit.ms) / norm.ms;
        meterShare.push_back(meterPct);
        limitShare.push_back(limitPct);
        passShare.push_back(passPct);
        std::printf("%-46s %6.1f %+6.2f %6.1f %+6.2f | %6.1f | %6.1f | %4.1f%% %4.1f%% %4.1f%%\n",
                    name, ours.measured ? ours.integratedLufs : NAN, dI,
                    ours.measured ? ours.truePeakDbtp : NAN, dTp, normRef.integrated,
                    loudRef.truePeak, meterPct, passPct, limitPct);
    }
    std::printf(
        "\nworst |I - ffmpeg| %.2f LU, worst |TP - ffmpeg| %.2f dB, worst normalised |I + 16| "
        "%.2f LU, highest limited true peak %.1f dBTP (ceiling -1)\n",
        worstI, worstTp, worstNorm, worstCeiling);
    (void)meterShare;
    (void)passShare;
    (void)limitShare;

    // The costs, on a long file, where the set-up of a job weighs nothing.
    const fs::path music = work / "music.wav";
    fixtures::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "aevalsrc='0.18*sin(2*PI*(220+55*floor(mod(t,8)/2))*t)+0.2*sin(2*PI*55*t)*"
                   "exp(-8*mod(t,0.5))|0.15*sin(2*PI*277*t)+0.12*sin(2*PI*440*t+sin(2*PI*3*t))'"
                   ":s=44100:d=180",
                   "-f", "lavfi", "-i", "anoisesrc=color=pink:r=44100:a=0.05:d=180",
                   "-filter_complex",
                   "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0", "-c:a",
                   "pcm_s16le", music.string()});
    const fixtures::Pcm pcm = fixtures::decode(music);
    std::vector<float> floats(pcm.samples.size());
    std::transform(pcm.samples.begin(), pcm.samples.end(), floats.begin(),
                   [](int16_t s) { return static_cast<float>(s) / 32768.0f; });
    const double musicMeterMs = meterMs(pcm, floats, runs);
    // Each of the meter's two parts, the limiter, and libebur128 measuring the same loudness
    // figures, on their own.
    const auto fed = [&](auto&& add) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            add();
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        return median(times);
    };
    // The limiter alone too: a job's time varies by more than it costs, the MP3 job's above all.
    // Raised by 6 and 9.5 dB as well, where the music comes near the ceiling and then over it.
    std::vector<float> limited;
    limited.reserve(floats.size());
    const auto timeLimiter = [&](double gainDb) {
        return fed([&] {
            limited.clear();
            PeakLimiter limiter(pcm.rate, pcm.channels, gainDb, -1.0);
            constexpr std::size_t kBlock = 1250;
            for (std::size_t at = 0; at < pcm.frames(); at += kBlock) {
                limiter.process(floats.data() + at * pcm.channels,
                                std::min(kBlock, pcm.frames() - at), limited);
            }
            limiter.finish(limited);
        });
    };
    const double limiterMs = timeLimiter(0.0);
    const double nearMs = timeLimiter(6.0);
    const double overMs = timeLimiter(9.5);
    std::printf(
        "\ncosts on 3 minutes of music (meter alone %.0f ms, limiter alone %.0f ms; %.0f ms "
        "raised by 6 dB, %.0f ms by 9.5 dB):\n",
        musicMeterMs, limiterMs, nearMs, overMs);
    constexpr std::size_t kBlock = 1250;
    const double loudnessMs = meterMs(pcm, floats, runs, false);
    const double peakMs = fed([&] {
        TruePeak peak(pcm.rate, pcm.channels);
        for (std::size_t at = 0; at < pcm.frames(); at += kBlock) {
            peak.add(floats.data() + at * pcm.channels, std::min(kBlock, pcm.frames() - at));
        }
    });
    const double libraryMs = fed([&] {
        ebur128_state* st =
            ebur128_init(static_cast<unsigned>(pcm.channels), static_cast<unsigned long>(pcm.rate),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
        for (std::size_t at = 0; at < pcm.frames(); at += kBlock) {
            ebur128_add_frames_float(st, floats.data() + at * pcm.channels,
                                     std::min(kBlock, pcm.frames() - at));
        }
        double integrated = 0.0;
        double range = 0.0;
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_range(st, &range);
        ebur128_destroy(&st);
    });
    std::printf("  meter: loudness %.0f ms (libebur128 for the same: %.0f ms), true peak %.0f ms\n",
                loudnessMs, libraryMs, peakMs);
    for (const OutputFormat format : {OutputFormat::Wav, OutputFormat::Mp3}) {
        ConversionRequest r;
        r.source = QString::fromStdString(music.string());
        r.format = format;
        r.output = QString::fromStdString(
            (work / ("out." + formatExtension(format).toStdString())).string());
        const double plainMs = timedJob(r, runs, buffer).ms;
        r.truePeakDbtp = -1.0;
        const double limitMs = timedJob(r, runs, buffer).ms;
        r.normalizeLufs = -16.0;
        const double normMs = timedJob(r, runs, buffer).ms;
        std::printf(
            "  %s: job %.0f ms; meter %.1f%% of it; limiter +%.0f ms (%.1f%%; alone %.1f%% of "
            "the limited job); normalising's first pass +%.0f ms (%.1f%% of the normalised job)\n",
            formatName(format).toUtf8().constData(), plainMs, 100.0 * musicMeterMs / plainMs,
            limitMs - plainMs, 100.0 * (limitMs - plainMs) / limitMs,
            100.0 * limiterMs / (plainMs + limiterMs), normMs - limitMs,
            100.0 * (normMs - limitMs) / normMs);
    }
    fs::remove_all(work);
    return 0;
}
