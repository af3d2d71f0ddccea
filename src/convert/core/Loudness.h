// The loudness of what a job writes, measured as it passes on its way to the encoder: EBU R128
// integrated loudness and loudness range, true peak, and the samples that leave full scale.
// One meter belongs to one job's thread.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::convert {

struct LoudnessFigures {
    double integratedLufs = 0.0;  // meaningful only when `measured`
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;
    bool measured = false;            // false for silence or a stream too short to gate
    std::int64_t clippedSamples = 0;  // samples beyond full scale (each channel counts)
    double samplePeak = 0.0;          // largest magnitude, 1.0 = full scale
};

class LoudnessMeter {
public:
    // `full` false measures the integrated loudness only (a source's, to normalise it): no
    // range, no true peak, at a fraction of the cost.
    LoudnessMeter(int rate, int channels, bool full = true);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // False when the library could not be set up for this rate and channel count: the job
    // converts without figures.
    bool valid() const { return state_ != nullptr; }

    void addFloat(const float* interleaved, std::size_t frames);
    void addS16(const std::int16_t* interleaved, std::size_t frames);

    LoudnessFigures figures() const;

    // The integrated loudness of several outputs together (an album's), as if they were one;
    // nothing when none of them holds audio above the gate.
    static std::optional<double> combinedLoudness(
        const std::vector<std::shared_ptr<const LoudnessMeter>>& meters);

private:
    struct State;  // the library's measuring state
    std::unique_ptr<State> state_;
    int channels_;
    bool full_;
    std::int64_t clipped_ = 0;
    float peak_ = 0.0f;
};

// A level with one decimal and a typographic minus; `plus` puts "+" before positive values.
QString levelText(double value, bool plus);

// "-14.2 LUFS, peak -0.8 dBTP" (typographic minus signs); empty when nothing was measured.
QString loudnessText(const LoudnessFigures& figures);

// The warning of a job whose output clipped; empty when nothing clipped.
QString clippingWarning(const LoudnessFigures& figures);

// ReplayGain 2.0 values of a measured output: the gain to -18 LUFS ("-3.21 dB") and the true
// peak as a ratio to full scale ("0.987654"); R128 gain (Opus) as Q7.8 relative to -23 LUFS.
constexpr double kReplayGainReference = -18.0;
constexpr double kR128Reference = -23.0;
QString replayGainText(double integratedLufs);
QString replayGainPeakText(double truePeakDbtp);
QString r128GainText(double integratedLufs);

}  // namespace quillon::convert
