#include "Loudness.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon::convert {

namespace {

// The oversampling filter's length: 49 taps, whatever the factor.
constexpr int kTaps = 49;
// Outputs interpolated together, and the stretch whose largest sample decides whether to.
constexpr std::size_t kChunk = 64;

// Eight floats at once; on a processor without AVX the compiler makes two SSE halves of it.
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

// The largest magnitude of each kChunk samples of `count`, and of all of them; with `clipped`,
// also how many lie beyond full scale.
inline __attribute__((always_inline)) float scanMagnitudes(const float* samples, std::size_t count,
                                                           float* chunkPeaks,
                                                           std::int64_t* clipped) {
    float all = 0.0f;
    Ints over = {};
    for (std::size_t start = 0; start < count; start += kChunk) {
        const std::size_t end = std::min(count, start + kChunk);
        Floats top = {};
        std::size_t i = start;
        for (; i + kLanes <= end; i += kLanes) {
            Floats v;
            std::memcpy(&v, samples + i, sizeof v);
            v = v < 0 ? -v : v;
            top = top > v ? top : v;
            over -= v > 1.0f;  // true is -1
        }
        float peak = 0.0f;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            peak = std::max(peak, top[lane]);
        }
        for (; i < end; ++i) {
            const float v = std::abs(samples[i]);
            peak = std::max(peak, v);
            over[0] += v > 1.0f;
        }
        if (chunkPeaks != nullptr) {
            chunkPeaks[start / kChunk] = peak;
        }
        all = std::max(all, peak);
    }
    if (clipped != nullptr) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            *clipped += over[lane];
        }
    }
    return all;
}

__attribute__((target("avx2"))) float scanWide(const float* samples, std::size_t count,
                                               float* chunkPeaks, std::int64_t* clipped) {
    return scanMagnitudes(samples, count, chunkPeaks, clipped);
}

float scanNarrow(const float* samples, std::size_t count, float* chunkPeaks,
                 std::int64_t* clipped) {
    return scanMagnitudes(samples, count, chunkPeaks, clipped);
}

float scan(const float* samples, std::size_t count, float* chunkPeaks, std::int64_t* clipped) {
    static const bool wide = __builtin_cpu_supports("avx2");
    return (wide ? scanWide : scanNarrow)(samples, count, chunkPeaks, clipped);
}

}  // namespace

TruePeak::TruePeak(int rate, int channels)
    : channels_(std::max(channels, 0)),
      factor_(rate < 96000    ? 4
              : rate < 192000 ? 2
                              : 1) {
    if (factor_ > 1) {
        // A Hann-windowed sinc cut at the original Nyquist frequency. Phase 0 falls on the
        // samples themselves and is left out: the sample peak covers it. Phase p's k-th
        // coefficient weighs the input sample k steps back.
        perPhase_ = (kTaps - 1) / factor_;
        history_ = static_cast<std::size_t>(perPhase_ - 1);
        phases_.assign(static_cast<std::size_t>(factor_ - 1),
                       std::vector<float>(static_cast<std::size_t>(perPhase_), 0.0f));
        for (int j = 0; j < kTaps; ++j) {
            const double m = j - (kTaps - 1) / 2.0;
            const double x = m * M_PI / factor_;
            const double sinc = std::abs(m) < 1e-9 ? 1.0 : std::sin(x) / x;
            const double window = 0.5 * (1.0 - std::cos(2.0 * M_PI * j / (kTaps - 1)));
            const int phase = j % factor_;
            if (phase != 0) {
                phases_[static_cast<std::size_t>(phase - 1)]
                       [static_cast<std::size_t>(j / factor_)] = static_cast<float>(sinc * window);
            }
        }
        for (const std::vector<float>& phase : phases_) {
            float sum = 0.0f;
            for (const float c : phase) {
                sum += std::abs(c);
            }
            gain_ = std::max(gain_, sum);
        }
        // Rounding in the sums must not let a skipped stretch hide a peak.
        gain_ *= 1.001f;
    }
    lastSamples_.assign(static_cast<std::size_t>(channels_), std::vector<float>(history_, 0.0f));
}

void TruePeak::add(const float* interleaved, std::size_t frames) {
    if (frames == 0 || channels_ == 0) {
        return;
    }
    const auto channels = static_cast<std::size_t>(channels_);
    // Whole chunks are interpolated; what lies past the end is zeros and its outputs are not
    // looked at.
    work_.resize(history_ + frames + kChunk);
    chunkPeaks_.resize((frames + kChunk - 1) / kChunk);
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float>& last = lastSamples_[c];
        std::copy(last.begin(), last.end(), work_.begin());
        float* samples = work_.data() + history_;
        for (std::size_t f = 0; f < frames; ++f) {
            samples[f] = interleaved[f * channels + c];
        }
        std::fill(samples + frames, samples + frames + kChunk, 0.0f);
        peak_ = std::max(peak_, scan(samples, frames, chunkPeaks_.data(), nullptr));
        if (factor_ > 1) {
            // The samples a chunk's outputs look at: its own and the history before it, which
            // lies in the chunk before (or in the last block's samples).
            float before = 0.0f;
            for (const float v : last) {
                before = std::max(before, std::abs(v));
            }
            for (std::size_t start = 0, k = 0; start < frames; start += kChunk, ++k) {
                const float largest = std::max(before, chunkPeaks_[k]);
                before = chunkPeaks_[k];
                if (largest * gain_ > peak_) {
                    interpolate(samples + start, std::min(kChunk, frames - start));
                }
            }
        }
        std::copy(samples + frames - history_, samples + frames, last.begin());
    }
}

namespace {

// The largest output of the phases over `count` positions; `samples` has the history before it
// and kChunk samples from it on. Most of a meter's work is here: eight positions at a time,
// every phase from the same loads, the sums kept in registers.
template <int kPhases>
inline __attribute__((always_inline)) float interpolatedPhases(
    const std::vector<std::vector<float>>& phases, int perPhase, const float* samples,
    std::size_t count) {
    const float* c0 = phases[0].data();
    const float* c1 = kPhases > 1 ? phases[1].data() : nullptr;
    const float* c2 = kPhases > 2 ? phases[2].data() : nullptr;
    Floats peak = {};
    for (std::size_t i = 0; i < count; i += kLanes) {
        Floats a0 = {};
        Floats a1 = {};
        Floats a2 = {};
        for (int k = 0; k < perPhase; ++k) {
            Floats x;
            std::memcpy(&x, samples + i - k, sizeof x);
            a0 += c0[k] * x;
            if constexpr (kPhases > 1) {
                a1 += c1[k] * x;
            }
            if constexpr (kPhases > 2) {
                a2 += c2[k] * x;
            }
        }
        // Magnitudes (the phases not used are zeros), the largest of each position.
        a0 = a0 < 0 ? -a0 : a0;
        a1 = a1 < 0 ? -a1 : a1;
        a2 = a2 < 0 ? -a2 : a2;
        a0 = a0 > a1 ? a0 : a1;
        Floats m = a0 > a2 ? a0 : a2;
        if (i + kLanes > count) {
            // Positions past the block's end are not the signal's: left out.
            for (std::size_t lane = count - i; lane < kLanes; ++lane) {
                m[lane] = 0.0f;
            }
        }
        peak = peak > m ? peak : m;
    }
    float largest = 0.0f;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        largest = std::max(largest, peak[lane]);
    }
    return largest;
}

inline __attribute__((always_inline)) float interpolated(
    const std::vector<std::vector<float>>& phases, int perPhase, const float* samples,
    std::size_t count) {
    return phases.size() == 3 ? interpolatedPhases<3>(phases, perPhase, samples, count)
                              : interpolatedPhases<1>(phases, perPhase, samples, count);
}

// The same, built for wider vectors. Chosen by a test of the processor, not through an
// indirect function: the sanitizers' runtime is not up yet when those are resolved.
__attribute__((target("avx2"))) float interpolatedWide(
    const std::vector<std::vector<float>>& phases, int perPhase, const float* samples,
    std::size_t count) {
    return interpolated(phases, perPhase, samples, count);
}

float interpolatedNarrow(const std::vector<std::vector<float>>& phases, int perPhase,
                         const float* samples, std::size_t count) {
    return interpolated(phases, perPhase, samples, count);
}

}  // namespace

void TruePeak::interpolate(const float* samples, std::size_t count) {
    static const bool wide = __builtin_cpu_supports("avx2");
    peak_ = std::max(peak_, wide ? interpolatedWide(phases_, perPhase_, samples, count)
                                 : interpolatedNarrow(phases_, perPhase_, samples, count));
}

namespace {

// BS.1770's gates: blocks below -70 LUFS are silence; of the rest, the integrated loudness
// keeps those within 10 LU of their mean, the loudness range those within 20 LU.
constexpr double kAbsoluteGate = 1.1724653045822963e-07;  // 10^((-70 + 0.691) / 10)
constexpr double kRelativeGate = 0.1;
constexpr double kRangeGate = 0.01;
constexpr int kBlocksPerGate = 4;    // 400 ms
constexpr int kBlocksPerShort = 30;  // 3 s
constexpr int kShortEvery = 10;      // a short-term block each second
// Filter state that small is silence fading out; flushed, it never turns denormal and slow.
constexpr double kTiny = 1e-25;

double loudnessOf(double meanSquare) {
    return 10.0 * std::log10(meanSquare) - 0.691;
}

template <bool kFused>
inline __attribute__((always_inline)) double mac(double a, double b, double c) {
    if constexpr (kFused) {
        return __builtin_fma(a, b, c);
    } else {
        return a * b + c;
    }
}

inline double flushed(double z) {
    return std::abs(z) < kTiny ? 0.0 : z;
}

// One channel's filter state and the sum of its filtered squares.
struct Lane {
    double z1, z2, w1, w2, sum;

    explicit Lane(const double* state)
        : z1(state[0]), z2(state[1]), w1(state[2]), w2(state[3]), sum(0.0) {}
    void store(double* state, double* squares) const {
        state[0] = flushed(z1);
        state[1] = flushed(z2);
        state[2] = flushed(w1);
        state[3] = flushed(w2);
        *squares += sum;
    }
};

template <bool kFused>
inline __attribute__((always_inline)) void step(Lane& s, double v, const KWeighting& k) {
    const double y = mac<kFused>(k.b0, v, s.z1);
    s.z1 = mac<kFused>(k.a1, y, mac<kFused>(k.b1, v, s.z2));
    s.z2 = mac<kFused>(k.a2, y, k.b2 * v);
    const double w = mac<kFused>(k.c0, y, s.w1);
    s.w1 = mac<kFused>(k.d1, w, mac<kFused>(k.c1, y, s.w2));
    s.w2 = mac<kFused>(k.d2, w, k.c2 * y);
    s.sum = mac<kFused>(w, w, s.sum);
}

// The filters of one channel, or of two side by side, over a stretch of `frames`. Each sample
// waits for the one before it, so two channels in one loop keep the processor twice as busy;
// the lanes are locals of their own so that they stay in registers.
template <bool kFused, int kLanes>
inline __attribute__((always_inline)) void weighLanes(const float* in, std::size_t frames,
                                                      std::size_t stride, const KWeighting& k,
                                                      double* state, double* squares) {
    Lane a(state);
    if constexpr (kLanes == 2) {
        Lane b(state + 4);
        for (std::size_t f = 0; f < frames; ++f, in += stride) {
            step<kFused>(a, in[0], k);
            step<kFused>(b, in[1], k);
        }
        b.store(state + 4, squares + 1);
    } else {
        for (std::size_t f = 0; f < frames; ++f, in += stride) {
            step<kFused>(a, in[0], k);
        }
    }
    a.store(state, squares);
}

// Every channel over a stretch, two at a time.
template <bool kFused>
inline __attribute__((always_inline)) void weighChannels(const float* in, std::size_t frames,
                                                         int channels, const KWeighting& k,
                                                         double* state, double* squares) {
    const auto stride = static_cast<std::size_t>(channels);
    int c = 0;
    for (; c + 1 < channels; c += 2) {
        weighLanes<kFused, 2>(in + c, frames, stride, k, state + 4 * c, squares + c);
    }
    if (c < channels) {
        weighLanes<kFused, 1>(in + c, frames, stride, k, state + 4 * c, squares + c);
    }
}

// Built twice, as the true peak's loop is: with fused multiply-adds where the processor has
// them (a shorter wait from one sample to the next), and without.
__attribute__((target("avx2,fma"))) void weighWide(const float* in, std::size_t frames,
                                                   int channels, const KWeighting& k, double* state,
                                                   double* squares) {
    weighChannels<true>(in, frames, channels, k, state, squares);
}

void weighNarrow(const float* in, std::size_t frames, int channels, const KWeighting& k,
                 double* state, double* squares) {
    weighChannels<false>(in, frames, channels, k, state, squares);
}

}  // namespace

LoudnessMeter::LoudnessMeter(int rate, int channels, bool full)
    : truePeak_(rate, full ? channels : 0), channels_(channels), full_(full) {
    if (rate < 16 || channels <= 0 || channels > 64) {
        return;  // left invalid: nothing is measured
    }
    // BS.1770-4's filter, its coefficients worked out for this rate from the analogue
    // prototypes' corners, gain and Q.
    const double r = static_cast<double>(rate);
    {
        const double f0 = 1681.974450955533;
        const double gainDb = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double k = std::tan(M_PI * f0 / r);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        filter_.b0 = (vh + vb * k / q + k * k) / a0;
        filter_.b1 = 2.0 * (k * k - vh) / a0;
        filter_.b2 = (vh - vb * k / q + k * k) / a0;
        filter_.a1 = -2.0 * (k * k - 1.0) / a0;
        filter_.a2 = -(1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444;
        const double q = 0.5003270373238773;
        const double k = std::tan(M_PI * f0 / r);
        const double a0 = 1.0 + k / q + k * k;
        filter_.c0 = 1.0;
        filter_.c1 = -2.0;
        filter_.c2 = 1.0;
        filter_.d1 = -2.0 * (k * k - 1.0) / a0;
        filter_.d2 = -(1.0 - k / q + k * k) / a0;
    }
    // The channels in the order of WAV and FFmpeg: left, right, centre, LFE (left out),
    // surrounds (weighted 1.41); four and five channels have no LFE.
    channelWeights_.assign(static_cast<std::size_t>(channels), 0.0);
    for (int c = 0; c < channels; ++c) {
        double w = 0.0;
        if (channels == 4) {
            w = c < 2 ? 1.0 : 1.41;
        } else if (channels == 5) {
            w = c < 3 ? 1.0 : 1.41;
        } else {
            w = c < 3 ? 1.0 : (c == 4 || c == 5) ? 1.41 : 0.0;
        }
        channelWeights_[static_cast<std::size_t>(c)] = w;
    }
    filterState_.assign(static_cast<std::size_t>(4 * channels), 0.0);
    squares_.assign(static_cast<std::size_t>(channels), 0.0);
    framesPerBlock_ = static_cast<std::size_t>((rate + 5) / 10);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::weigh(const float* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(channels_);
    while (frames > 0) {
        const std::size_t n = std::min(frames, framesPerBlock_ - framesInBlock_);
        static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        (wide ? weighWide : weighNarrow)(interleaved, n, channels_, filter_, filterState_.data(),
                                         squares_.data());
        interleaved += n * channels;
        frames -= n;
        framesInBlock_ += n;
        if (framesInBlock_ == framesPerBlock_) {
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += channelWeights_[c] * squares_[c];
                squares_[c] = 0.0;
            }
            blocks_.push_back(sum / static_cast<double>(framesPerBlock_));
            framesInBlock_ = 0;
        }
    }
}

std::vector<double> LoudnessMeter::gatedBlocks() const {
    std::vector<double> gated;
    for (std::size_t end = kBlocksPerGate; end <= blocks_.size(); ++end) {
        double block = 0.0;
        for (std::size_t j = end - kBlocksPerGate; j < end; ++j) {
            block += blocks_[j];
        }
        block /= kBlocksPerGate;
        if (block >= kAbsoluteGate) {
            gated.push_back(block);
        }
    }
    return gated;
}

void LoudnessMeter::addFloat(const float* interleaved, std::size_t frames) {
    if (!valid() || frames == 0) {
        return;
    }
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    peak_ = std::max(peak_, scan(interleaved, samples, nullptr, &clipped_));
    truePeak_.add(interleaved, frames);
    weigh(interleaved, frames);
}

void LoudnessMeter::addS16(const std::int16_t* interleaved, std::size_t frames) {
    if (!valid() || frames == 0) {
        return;
    }
    // 16-bit samples cannot leave full scale: nothing is counted as clipped.
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    converted_.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        converted_[i] = static_cast<float>(interleaved[i]) / 32768.0f;
        peak_ = std::max(peak_, std::abs(converted_[i]));
    }
    truePeak_.add(converted_.data(), frames);
    weigh(converted_.data(), frames);
}

namespace {

// The integrated loudness of gated blocks: their mean, then the mean of those within 10 LU
// of it.
std::optional<double> integratedOf(const std::vector<double>& gated) {
    if (gated.empty()) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (const double b : gated) {
        sum += b;
    }
    const double threshold = kRelativeGate * sum / static_cast<double>(gated.size());
    double kept = 0.0;
    std::size_t count = 0;
    for (const double b : gated) {
        if (b >= threshold) {
            kept += b;
            ++count;
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return loudnessOf(kept / static_cast<double>(count));
}

}  // namespace

LoudnessFigures LoudnessMeter::figures() const {
    LoudnessFigures f;
    f.clippedSamples = clipped_;
    f.samplePeak = peak_;
    if (!valid()) {
        return f;
    }
    const std::optional<double> integrated = integratedOf(gatedBlocks());
    if (!full_) {
        if (integrated) {
            f.integratedLufs = *integrated;
            f.measured = true;
        }
        return f;
    }
    // Never below the sample peak (BS.1770's filter can dip under a sample by a hair).
    const double truePeak = std::max(truePeak_.peak(), static_cast<double>(peak_));
    if (!integrated || truePeak <= 0.0) {
        return f;  // silence, or shorter than one gating block
    }
    // Loudness range: the short-term blocks (3 s, one a second) above the absolute gate and
    // within 20 LU of their mean; the spread between their 10th and 95th percentiles.
    std::vector<double> shortTerm;
    for (std::size_t end = kBlocksPerShort; end <= blocks_.size(); end += kShortEvery) {
        double sum = 0.0;
        for (std::size_t j = end - kBlocksPerShort; j < end; ++j) {
            sum += blocks_[j];
        }
        if (const double block = sum / kBlocksPerShort; block >= kAbsoluteGate) {
            shortTerm.push_back(block);
        }
    }
    double range = 0.0;
    if (!shortTerm.empty()) {
        double sum = 0.0;
        for (const double b : shortTerm) {
            sum += b;
        }
        const double threshold = kRangeGate * sum / static_cast<double>(shortTerm.size());
        std::sort(shortTerm.begin(), shortTerm.end());
        const auto first = std::lower_bound(shortTerm.begin(), shortTerm.end(), threshold);
        const auto kept = static_cast<std::size_t>(shortTerm.end() - first);
        if (kept > 0) {
            const double low =
                first[static_cast<std::ptrdiff_t>(static_cast<double>(kept - 1) * 0.1 + 0.5)];
            const double high =
                first[static_cast<std::ptrdiff_t>(static_cast<double>(kept - 1) * 0.95 + 0.5)];
            range = loudnessOf(high) - loudnessOf(low);
        }
    }
    f.integratedLufs = *integrated;
    f.rangeLu = range;
    f.truePeakDbtp = 20.0 * std::log10(truePeak);
    f.measured = true;
    return f;
}

std::optional<double> LoudnessMeter::combinedLoudness(
    const std::vector<std::shared_ptr<const LoudnessMeter>>& meters) {
    std::vector<double> gated;
    for (const auto& meter : meters) {
        if (meter && meter->valid()) {
            const std::vector<double> own = meter->gatedBlocks();
            gated.insert(gated.end(), own.begin(), own.end());
        }
    }
    return integratedOf(gated);
}

QString replayGainText(double integratedLufs) {
    return QString::asprintf("%+.2f dB", kReplayGainReference - integratedLufs);
}

QString replayGainPeakText(double truePeakDbtp) {
    return QString::asprintf("%.6f", std::pow(10.0, truePeakDbtp / 20.0));
}

QString r128GainText(double integratedLufs) {
    const long q78 = std::lround((kR128Reference - integratedLufs) * 256.0);
    return QString::number(std::clamp(q78, -32768L, 32767L));
}

QString levelText(double value, bool plus) {
    const QString digits = QString::number(std::abs(value), 'f', 1);
    if (digits == QStringLiteral("0.0")) {
        return digits;
    }
    if (value < 0) {
        return QStringLiteral("\u2212") + digits;
    }
    return plus ? QStringLiteral("+") + digits : digits;
}

QString loudnessText(const LoudnessFigures& figures) {
    if (!figures.measured) {
        return {};
    }
    return QStringLiteral("%1 LUFS, peak %2 dBTP")
        .arg(levelText(figures.integratedLufs, false), levelText(figures.truePeakDbtp, true));
}

QString clippingWarning(const LoudnessFigures& figures) {
    if (figures.clippedSamples <= 0) {
        return {};
    }
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);  // thousands separated by commas
    QString text = QStringLiteral("clipped %1 samples")
                       .arg(english.toString(static_cast<qlonglong>(figures.clippedSamples)));
    if (figures.measured) {
        text += QStringLiteral("; peak %1 dBTP").arg(levelText(figures.truePeakDbtp, true));
    }
    return text + QStringLiteral(" \u2014 lower the volume or turn on the peak limit");
}

}  // namespace quillon::convert
