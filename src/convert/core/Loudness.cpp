#include "Loudness.h"

#include <ebur128.h>

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace quillon::convert {

namespace {

// The histogram keeps memory the same for an hour as for a minute, at a resolution (0.1 LU)
// below what the figures are shown at.
constexpr int kMode =
    EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

}  // namespace

struct LoudnessMeter::State {
    explicit State(ebur128_state* s) : st(s) {}
    ~State() { ebur128_destroy(&st); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ebur128_state* st;
};

LoudnessMeter::LoudnessMeter(int rate, int channels, bool full) : channels_(channels), full_(full) {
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
    ebur128_add_frames_float(state_->st, interleaved, frames);
}

void LoudnessMeter::addS16(const std::int16_t* interleaved, std::size_t frames) {
    if (state_ == nullptr || frames == 0) {
        return;
    }
    // 16-bit samples cannot leave full scale: nothing is counted as clipped.
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < samples; ++i) {
        peak_ = std::max(peak_, std::abs(static_cast<float>(interleaved[i])) / 32768.0f);
    }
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
    double truePeak = 0.0;
    if (!full_) {
        if (ebur128_loudness_global(state_->st, &integrated) == EBUR128_SUCCESS &&
            std::isfinite(integrated)) {
            f.integratedLufs = integrated;
            f.measured = true;
        }
        return f;
    }
    for (unsigned c = 0; c < static_cast<unsigned>(channels_); ++c) {
        double channelPeak = 0.0;
        if (ebur128_true_peak(state_->st, c, &channelPeak) == EBUR128_SUCCESS) {
            truePeak = std::max(truePeak, channelPeak);
        }
    }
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
