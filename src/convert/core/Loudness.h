// The loudness of what a job writes, measured as it passes on its way to the encoder: EBU R128
// integrated loudness and loudness range (ITU-R BS.1770-4, EBU Tech 3342), true peak, and the
// samples that leave full scale. One meter belongs to one job's thread.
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

// The largest magnitude between the samples as well as on them: the signal oversampled 4 times
// (2 times from 96 kHz, not at all from 192 kHz) through a windowed-sinc filter, the way EBU R128
// meters find true peak. Only stretches that could hold a new highest peak are interpolated: the
// filter cannot raise a stretch above its largest sample times the filter's gain, so the result
// is the same as interpolating everything, at a fraction of the work once a loud peak is known.
class TruePeak {
public:
    TruePeak(int rate, int channels);

    void add(const float* interleaved, std::size_t frames);
    // 1.0 = full scale.
    double peak() const { return peak_; }

private:
    void interpolate(const float* samples, std::size_t count);

    int channels_;
    int factor_;
    int perPhase_ = 0;                        // input samples each output between them weighs
    std::size_t history_ = 0;                 // of those, the ones before the output's own sample
    std::vector<std::vector<float>> phases_;  // one filter per phase between the samples
    float gain_ = 1.0f;                       // the largest sum of |coefficient| over the phases
    std::vector<std::vector<float>> lastSamples_;  // per channel, the samples a next block needs
    std::vector<float> work_;
    std::vector<float> chunkPeaks_;  // the largest magnitude of each chunk of a channel
    float peak_ = 0.0f;
};

// BS.1770's K-weighting filter, two biquads in a row: a shelf that lifts the highs by 4 dB
// (b, and a negated), then a high-pass near 38 Hz (c, and d negated).
struct KWeighting {
    double b0, b1, b2, a1, a2;
    double c0, c1, c2, d1, d2;
};

class LoudnessMeter {
public:
    // `full` false measures the integrated loudness only (a source's, to normalise it): no
    // range, no true peak, at a fraction of the cost.
    LoudnessMeter(int rate, int channels, bool full = true);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // False for a rate or channel count nothing can be measured at: the job converts without
    // figures.
    bool valid() const { return framesPerBlock_ > 0; }

    void addFloat(const float* interleaved, std::size_t frames);
    void addS16(const std::int16_t* interleaved, std::size_t frames);

    LoudnessFigures figures() const;

    // The integrated loudness of several outputs together (an album's), as if they were one;
    // nothing when none of them holds audio above the gate.
    static std::optional<double> combinedLoudness(
        const std::vector<std::shared_ptr<const LoudnessMeter>>& meters);

private:
    void weigh(const float* interleaved, std::size_t frames);
    // The mean square of the blocks of 400 ms (every 100 ms) that pass the absolute gate.
    std::vector<double> gatedBlocks() const;

    KWeighting filter_{};
    std::vector<double> channelWeights_;  // 0 for a channel BS.1770 leaves out (LFE)
    std::vector<double> filterState_;     // four values a channel
    std::vector<double> squares_;         // a channel's filtered squares in the current 100 ms
    std::size_t framesPerBlock_ = 0;      // 100 ms of frames
    std::size_t framesInBlock_ = 0;
    std::vector<double> blocks_;  // each whole 100 ms: its weighted mean square
    TruePeak truePeak_;
    std::vector<float> converted_;  // 16-bit blocks as float, for the true peak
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
