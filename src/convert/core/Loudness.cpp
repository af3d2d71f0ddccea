#include "Loudness.h"

#include <ebur128.h>

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace quillon::convert {

namespace {

// The histogram keeps memory the same for an hour as for a minute, at a resolution (0.1 LU)
// below what the figures are shown at. True peak is not asked of the library: its oversampling
// filter runs on every sample and made up most of a job's time for fast formats. TruePeak finds
// the same figure.
constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;

// The oversampling filter's length: 49 taps, whatever the factor.
constexpr int kTaps = 49;
// Outputs interpolated together, and the stretch whose largest sample decides whether to.
constexpr std::size_t kChunk = 64;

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
    work_.assign(history_ + frames + kChunk, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float>& last = lastSamples_[c];
        std::copy(last.begin(), last.end(), work_.begin());
        float* samples = work_.data() + history_;
        for (std::size_t f = 0; f < frames; ++f) {
            samples[f] = interleaved[f * channels + c];
        }
        for (std::size_t start = 0; start < frames; start += kChunk) {
            const std::size_t count = std::min(kChunk, frames - start);
            float own = 0.0f;
            for (std::size_t i = 0; i < count; ++i) {
                own = std::max(own, std::abs(samples[start + i]));
            }
            peak_ = std::max(peak_, own);
            if (factor_ == 1) {
                continue;
            }
            // Every sample the chunk's outputs look at.
            float largest = own;
            for (std::size_t i = 0; i < history_; ++i) {
                largest = std::max(largest, std::abs(work_[start + i]));
            }
            if (largest * gain_ > peak_) {
                interpolate(samples + start, count);
            }
        }
        std::copy(samples + frames - history_, samples + frames, last.begin());
    }
}

namespace {

// The largest output of the phases over `count` positions; `samples` has the history before it
// and kChunk samples from it on. Most of a meter's work is here.
inline __attribute__((always_inline)) float interpolated(
    const std::vector<std::vector<float>>& phases, int perPhase, const float* samples,
    std::size_t count) {
    alignas(32) float sums[kChunk];
    float peak = 0.0f;
    for (const std::vector<float>& phase : phases) {
        std::fill(sums, sums + kChunk, 0.0f);
        for (int k = 0; k < perPhase; ++k) {
            const float c = phase[static_cast<std::size_t>(k)];
            const float* in = samples - k;
            for (std::size_t i = 0; i < kChunk; ++i) {
                sums[i] += c * in[i];
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            peak = std::max(peak, std::abs(sums[i]));
        }
    }
    return peak;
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

struct LoudnessMeter::State {
    explicit State(ebur128_state* s) : st(s) {}
    ~State() { ebur128_destroy(&st); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ebur128_state* st;
};

LoudnessMeter::LoudnessMeter(int rate, int channels, bool full)
    : truePeak_(rate, full ? channels : 0), channels_(channels), full_(full) {
    if (rate > 0 && channels > 0) {
        if (ebur128_state* st =
                ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                             full ? kMode : EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM)) {
            state_ = std::make_unique<State>(st);
        }
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::addFloat(const float* interleaved, std::size_t frames) {
    if (state_ == nullptr || frames == 0) {
        return;
    }
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < samples; ++i) {
        const float magnitude = std::abs(interleaved[i]);
        clipped_ += magnitude > 1.0f;
        peak_ = std::max(peak_, magnitude);
    }
    truePeak_.add(interleaved, frames);
    ebur128_add_frames_float(state_->st, interleaved, frames);
}

void LoudnessMeter::addS16(const std::int16_t* interleaved, std::size_t frames) {
    if (state_ == nullptr || frames == 0) {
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
    ebur128_add_frames_short(state_->st, interleaved, frames);
}

LoudnessFigures LoudnessMeter::figures() const {
    LoudnessFigures f;
    f.clippedSamples = clipped_;
    f.samplePeak = peak_;
    if (state_ == nullptr) {
        return f;
    }
    double integrated = 0.0;
    double range = 0.0;
    if (!full_) {
        if (ebur128_loudness_global(state_->st, &integrated) == EBUR128_SUCCESS &&
            std::isfinite(integrated)) {
            f.integratedLufs = integrated;
            f.measured = true;
        }
        return f;
    }
    // Never below the sample peak (BS.1770's filter can dip under a sample by a hair).
    const double truePeak = std::max(truePeak_.peak(), static_cast<double>(peak_));
    if (ebur128_loudness_global(state_->st, &integrated) != EBUR128_SUCCESS ||
        !std::isfinite(integrated) || truePeak <= 0.0) {
        return f;  // silence, or shorter than one gating block
    }
    if (ebur128_loudness_range(state_->st, &range) != EBUR128_SUCCESS || !std::isfinite(range)) {
        range = 0.0;
    }
    f.integratedLufs = integrated;
    f.rangeLu = range;
    f.truePeakDbtp = 20.0 * std::log10(truePeak);
    f.measured = true;
    return f;
}

std::optional<double> LoudnessMeter::combinedLoudness(
    const std::vector<std::shared_ptr<const LoudnessMeter>>& meters) {
    std::vector<ebur128_state*> states;
    for (const auto& meter : meters) {
        if (meter && meter->state_) {
            states.push_back(meter->state_->st);
        }
    }
    double integrated = 0.0;
    if (states.empty() ||
        ebur128_loudness_global_multiple(states.data(), states.size(), &integrated) !=
            EBUR128_SUCCESS ||
        !std::isfinite(integrated)) {
        return std::nullopt;
    }
    return integrated;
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
