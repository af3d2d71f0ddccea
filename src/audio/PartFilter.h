// Filters that bring one part of a mix forward: a channel choice (one side, the centre taken out
// or kept alone) and a three-band tone control. Interleaved float, state per channel, used on
// one thread at a time (the tempo processor's).
//
// Channels work on the first two channels (left and right); further channels pass delayed as
// the first two are, so they stay in step. A mono source has no sides and no centre apart from
// itself: the channel choice leaves it alone, the tone control still applies.
//
// The centre is found in the frequency domain (short-time Fourier transform, 4096-point frames,
// a quarter-frame hop): in each bin the part common to both channels is the smaller of the two
// magnitudes, weighted by how well their phases agree, with the mid's phase. A source panned to
// one side has next to nothing in the other channel there and stays as it is; a source in the
// centre is equal in both and goes entirely. Taking the centre out keeps everything below about
// 120 Hz (fading to 160 Hz), so the bass and the kick, usually in the centre, carry the groove.
// These two modes delay the audio by kCentreLatency frames; the caller compensates.
//
// The tone control is three RBJ biquads: a low shelf near 200 Hz, a peak near 1 kHz and a high
// shelf near 4 kHz. Their internal gains are solved so that the response at 100 Hz, 1 kHz and
// 8 kHz is the bass, middle and treble asked for: the bands overlap, and set naively a +12 dB
// middle would also lift 100 Hz by a decibel or two.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::audio {

enum class PartChannels { Both, Left, Right, CentreReduced, CentreIsolated };

struct PartSettings {
    PartChannels channels = PartChannels::Both;
    double bass = 0.0;    // dB at 100 Hz, -24..+12
    double middle = 0.0;  // dB at 1 kHz
    double treble = 0.0;  // dB at 8 kHz
    static constexpr double kMinGain = -24.0;
    static constexpr double kMaxGain = 12.0;
    bool toneNeutral() const { return bass == 0.0 && middle == 0.0 && treble == 0.0; }
    // Nothing to do: the filter is left out and the audio passes untouched.
    bool neutral() const { return channels == PartChannels::Both && toneNeutral(); }
    // Nothing to do for a source of this many channels.
    bool neutralFor(int channelCount) const {
        return toneNeutral() && (channels == PartChannels::Both || channelCount < 2);
    }
    bool operator==(const PartSettings&) const = default;
};

// Tone presets for common parts: "Bass", "Guitar", "Voice" (exact names); none for another name.
std::optional<PartSettings> tonePreset(std::string_view name);

class PartFilter {
public:
    static constexpr int kFrameSize = 4096;
    static constexpr int kHop = kFrameSize / 4;
    static constexpr int kCentreLatency = kFrameSize;

    PartFilter(int rate, int channels, const PartSettings& settings);
    ~PartFilter();
    PartFilter(const PartFilter&) = delete;
    PartFilter& operator=(const PartFilter&) = delete;

    // Output frame t is input frame t - latency() filtered (silence before the first).
    int latency() const { return centre_ ? kCentreLatency : 0; }
    // Filters `frames` frames; `out` may be `in`.
    void process(const float* in, float* out, int64_t frames);

    // The gain in dB of the tone control alone at `hertz`, as designed for this rate.
    double toneResponse(double hertz) const;

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double gainAt(double omega) const;
    };
    void designTone();
    void processCentreFrame();

    const int rate_;
    const int channels_;
    const PartSettings settings_;
    bool centre_ = false;  // a centre mode on a source with two or more channels
    bool tone_ = false;
    std::array<Biquad, 3> bands_;
    std::vector<double> toneState_;  // per channel and band: two values

    // Centre modes, first two channels: the last kFrameSize input frames (the newest hop being
    // filled at the end), kHop frames of output ready, and the overlap-add sums.
    std::vector<float> input_;
    std::vector<float> output_;
    std::vector<float> sums_;
    int filled_ = 0;
    // Further channels: delayed by kCentreLatency frames in a ring.
    std::vector<float> extra_;
    int64_t extraPos_ = 0;
    struct Fft;
    std::unique_ptr<Fft> fft_;
};

}  // namespace quillon::audio
