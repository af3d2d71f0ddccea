/*
 * Processes interleaved float audio in two stages: a channel stage that copies one side to both,
 * removes the centre or isolates it, then three biquads in series for the tone. The constructor
 * turns the settings into filter coefficients and per-bin tables, and process then runs frame by
 * frame. For the centre modes, process gathers kHop frames and hands them to processCentreFrame,
 * which works on overlapping spectra and refills the output that process plays during the next
 * hop. Filter memories, overlap sums and ring positions carry over between calls, so the blocks of
 * one signal must arrive in order, and another signal needs its own object.
 */
#include "PartFilter.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <complex>

namespace quillon::audio {

namespace {

// Corner frequencies in hertz. An RBJ shelf reaches half its decibel gain at its corner, so these
// differ from the anchors, where the full gain is wanted.
constexpr double kBassShelf = 200.0;
constexpr double kMiddlePeak = 1000.0;
constexpr double kTrebleShelf = 4000.0;
constexpr double kPeakQ = 0.7;
// The frequencies at which the bands' gains are what was asked for.
constexpr std::array<double, 3> kAnchors = {100.0, 1000.0, 8000.0};
// Taking the centre out keeps it below kKeepBelow, fading to kKeepUpTo.
constexpr double kKeepBelow = 120.0;
constexpr double kKeepUpTo = 160.0;

}  // namespace

// Names match exactly, including case, and the gains are in decibels. Only the tone fields are
// set; the channel choice keeps its default. An unknown name gives an empty result, distinct from
// a neutral preset.
std::optional<PartSettings> tonePreset(std::string_view name) {
    PartSettings s;
    if (name == "Bass") {
        // Lows up, the rest well down: the bass line alone, its attack still audible.
        s.bass = 6;
        s.middle = -12;
        s.treble = -18;
    } else if (name == "Guitar") {
        // Rumble and cymbals down, the body of the instrument up.
        s.bass = -12;
        s.middle = 4;
        s.treble = -3;
    } else if (name == "Voice") {
        // The speech band forward, bass and hiss down.
        s.bass = -15;
        s.middle = 6;
        s.treble = -9;
    } else {
        return std::nullopt;
    }
    return s;
}

// Owns the transforms and their work buffers. Allocation can fail part way, leaving null pointers
// that the destructor accepts, so ready() must be checked before use.
struct PartFilter::Fft {
    AVTXContext* forward = nullptr;
    av_tx_fn forwardFn = nullptr;
    AVTXContext* inverse = nullptr;
    av_tx_fn inverseFn = nullptr;
    float* time = nullptr;                         // kFrameSize + padding
    AVComplexFloat* bins[2] = {nullptr, nullptr};  // kFrameSize / 2 + 1 each
    std::vector<float> window;                     // square root of a periodic Hann window
    std::vector<float> keep;  // per bin: how much of the centre to keep (1 = all)

    Fft() {
        const float one = 1.0f;
        // The scale of 1 / kFrameSize on the inverse cancels the gain of the transform pair, so an
        // unmodified spectrum comes back at its original level.
        const float scale = 1.0f / kFrameSize;
        av_tx_init(&forward, &forwardFn, AV_TX_FLOAT_RDFT, 0, kFrameSize, &one, 0);
        av_tx_init(&inverse, &inverseFn, AV_TX_FLOAT_RDFT, 1, kFrameSize, &scale, 0);
        // av_malloc provides the alignment that FFmpeg's vector code needs.
        time = static_cast<float*>(av_malloc((kFrameSize + 16) * sizeof(float)));
        for (auto& b : bins) {
            b = static_cast<AVComplexFloat*>(
                av_malloc((kFrameSize / 2 + 16) * sizeof(AVComplexFloat)));
        }
        window.resize(kFrameSize);
        for (int i = 0; i < kFrameSize; ++i) {
            // Applied once before the forward transform and once after the inverse. It runs from 0
            // at i = 0 to 1 at the middle of the frame.
            window[static_cast<size_t>(i)] =
                static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kFrameSize)));
        }
    }
    ~Fft() {
        av_tx_uninit(&forward);
        av_tx_uninit(&inverse);
        av_free(time);
        for (auto& b : bins) {
            av_free(b);
        }
    }
    bool ready() const { return forward && inverse && time && bins[0] && bins[1]; }
};

// Evaluates the transfer function on the unit circle, with omega in radians per sample, and
// returns decibels. The leading 1.0 in the denominator relies on coefficients already divided by
// a0.
double PartFilter::Biquad::gainAt(double omega) const {
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

PartFilter::PartFilter(int rate, int channels, const PartSettings& settings)
    : rate_(rate), channels_(channels), settings_(settings) {
    // Must be set before designTone runs: toneResponse returns 0 while it is false, and the
    // correction loop would then add the full target on every round.
    tone_ = !settings.toneNeutral();
    centre_ = channels >= 2 && (settings.channels == PartChannels::CentreReduced ||
                                settings.channels == PartChannels::CentreIsolated);
    if (tone_) {
        designTone();
        // Two memory values for each of the three biquads in each channel, starting from silence.
        toneState_.assign(static_cast<size_t>(channels * 3 * 2), 0.0);
    }
    if (centre_) {
        fft_ = std::make_unique<Fft>();
        // If the transforms cannot be set up, the centre stage is switched off and the audio
        // passes through it unchanged; the tone stage, prepared above, still works.
        if (!fft_->ready()) {
            fft_.reset();
            centre_ = false;
            return;
        }
        const int bins = kFrameSize / 2 + 1;
        fft_->keep.resize(static_cast<size_t>(bins));
        for (int k = 0; k < bins; ++k) {
            const double hertz = static_cast<double>(k) * rate / kFrameSize;
            double keep = 0.0;
            if (settings.channels == PartChannels::CentreReduced) {
                // The kept share is 1 up to 120 Hz, 0.5 at 140 Hz and 0 from 160 Hz, so low
                // instruments mixed to the middle survive. When isolating, this table is not
                // consulted.
                keep = std::clamp((kKeepUpTo - hertz) / (kKeepUpTo - kKeepBelow), 0.0, 1.0);
            }
            fft_->keep[static_cast<size_t>(k)] = static_cast<float>(keep);
        }
        // The zeroed history stands in for audio before the start, so the first frame can be
        // transformed as soon as one hop has arrived.
        input_.assign(static_cast<size_t>(kFrameSize * 2), 0.0f);
        output_.assign(static_cast<size_t>(kHop * 2), 0.0f);
        sums_.assign(static_cast<size_t>(kFrameSize * 2), 0.0f);
        extra_.assign(static_cast<size_t>(kCentreLatency * std::max(0, channels - 2)), 0.0f);
    }
}

PartFilter::~PartFilter() = default;

// RBJ cookbook shelves and peak for the given internal gains.
static std::array<double, 6> shelf(bool low, double hertz, double gainDb, double rate) {
    // The square root of the linear gain: +6 dB gives about 1.41, and the shelf reaches its
    // square, about 2, on its plateau. The result lists b0, b1, b2, a0, a1, a2, the order that
    // build in designTone relies on.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * M_PI * hertz / rate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / 2.0 * std::sqrt(2.0);  // slope S = 1
    const double sa = 2.0 * std::sqrt(a) * alpha;
    if (low) {
        return {a * ((a + 1) - (a - 1) * cw + sa), 2 * a * ((a - 1) - (a + 1) * cw),
                a * ((a + 1) - (a - 1) * cw - sa), (a + 1) + (a - 1) * cw + sa,
                -2 * ((a - 1) + (a + 1) * cw),     (a + 1) + (a - 1) * cw - sa};
    }
    return {a * ((a + 1) + (a - 1) * cw + sa), -2 * a * ((a - 1) + (a + 1) * cw),
            a * ((a + 1) + (a - 1) * cw - sa), (a + 1) - (a - 1) * cw + sa,
            2 * ((a - 1) - (a + 1) * cw),      (a + 1) - (a - 1) * cw - sa};
}

static std::array<double, 6> peak(double hertz, double gainDb, double q, double rate) {
    // Returns the same coefficient order as shelf. At the centre frequency the gain is a squared,
    // which is exactly gainDb; a larger q narrows the band.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * M_PI * hertz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double cw = std::cos(w);
    return {1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a};
}

void PartFilter::designTone() {
    const double rate = rate_;
    const double nyquist = rate / 2.0;
    // At low rates the bands move down with the Nyquist frequency.
    const double bassHz = std::min(kBassShelf, nyquist * 0.2);
    const double middleHz = std::min(kMiddlePeak, nyquist * 0.4);
    const double trebleHz = std::min(kTrebleShelf, nyquist * 0.6);
    const std::array<double, 3> target = {settings_.bass, settings_.middle, settings_.treble};
    std::array<double, 3> anchors = kAnchors;
    anchors[2] = std::min(anchors[2], nyquist * 0.9);
    std::array<double, 3> gains = target;
    const auto build = [&] {
        const std::array<std::array<double, 6>, 3> c = {shelf(true, bassHz, gains[0], rate),
                                                        peak(middleHz, gains[1], kPeakQ, rate),
                                                        shelf(false, trebleHz, gains[2], rate)};
        for (size_t i = 0; i < 3; ++i) {
            const double a0 = c[i][3];
            bands_[i] =
                Biquad{c[i][0] / a0, c[i][1] / a0, c[i][2] / a0, c[i][4] / a0, c[i][5] / a0};
        }
    };
    // Each band's gain is corrected by what the three together miss at its anchor; the bands
    // hardly overlap there, so this settles within a few rounds.
    for (int round = 0; round < 12; ++round) {
        build();
        for (size_t i = 0; i < 3; ++i) {
            // If 6 dB of bass is wanted and the three bands together give 5.2 dB at 100 Hz, the
            // bass gain rises by 0.8 dB for the next round.
            gains[i] += target[i] - toneResponse(anchors[i]);
        }
    }
    // The last round changed the gains after building, so the coefficients are computed once more.
    build();
}

double PartFilter::toneResponse(double hertz) const {
    if (!tone_) {
        return 0.0;
    }
    const double omega = 2.0 * M_PI * hertz / rate_;
    double sum = 0.0;
    for (const Biquad& b : bands_) {
        // Decibels add because the bands run in series. The channel stage is not part of this
        // figure.
        sum += b.gainAt(omega);
    }
    return sum;
}

void PartFilter::processCentreFrame() {
    Fft& f = *fft_;
    const int bins = kFrameSize / 2 + 1;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kFrameSize; ++i) {
            f.time[i] = input_[static_cast<size_t>(i * 2 + c)] * f.window[static_cast<size_t>(i)];
        }
        f.forwardFn(f.forward, f.bins[c], f.time, sizeof(AVComplexFloat));
    }
    const bool isolate = settings_.channels == PartChannels::CentreIsolated;
    for (int k = 0; k < bins; ++k) {
        AVComplexFloat& l = f.bins[0][k];
        AVComplexFloat& r = f.bins[1][k];
        const float ml = std::hypot(l.re, l.im);
        const float mr = std::hypot(r.re, r.im);
        const float mid_re = 0.5f * (l.re + r.re);
        const float mid_im = 0.5f * (l.im + r.im);
        const float mm = std::hypot(mid_re, mid_im);
        float cre = 0.0f;
        float cim = 0.0f;
        // A bin that is silent on one side has no shared part, so a sound panned fully to one side
        // is left alone when the centre is removed. The limits also prevent division by zero.
        if (ml > 1e-12f && mr > 1e-12f && mm > 1e-12f) {
            // Phase agreement: 1 for the same phase, 0 at right angles or worse.
            const float agree = std::max(0.0f, (l.re * r.re + l.im * r.im) / (ml * mr));
            // Scales the mid vector to the quieter side's level times the agreement. With left 1
            // and right 0.5 in phase, mid is 0.75, common is 0.667 and the centre 0.5; removing it
            // leaves 0.5 on the left and 0 on the right.
            const float common = std::min(ml, mr) * agree / mm;
            cre = mid_re * common;
            cim = mid_im * common;
        }
        if (isolate) {
            // Both sides get the same spectrum, so the isolated centre comes out as mono on two
            // channels.
            l = r = AVComplexFloat{cre, cim};
        } else {
            const float take = 1.0f - f.keep[static_cast<size_t>(k)];
            l.re -= cre * take;
            l.im -= cim * take;
            r.re -= cre * take;
            r.im -= cim * take;
        }
    }
    // The two square-root windows make one Hann window; at a quarter-frame hop those add up to 2.
    constexpr float kOverlap = 0.5f;
    for (int c = 0; c < 2; ++c) {
        f.inverseFn(f.inverse, f.time, f.bins[c], sizeof(float));
        for (int i = 0; i < kFrameSize; ++i) {
            sums_[static_cast<size_t>(i * 2 + c)] +=
                f.time[i] * f.window[static_cast<size_t>(i)] * kOverlap;
        }
    }
    // No later frame reaches the first hop of the sums, so it is complete and can be played. The
    // rest moves forward, and the vacated end must be zeroed or old audio would be added again.
    std::copy_n(sums_.begin(), kHop * 2, output_.begin());
    std::copy(sums_.begin() + kHop * 2, sums_.end(), sums_.begin());
    std::fill(sums_.end() - kHop * 2, sums_.end(), 0.0f);
    // Leaves the last hop to be overwritten by process before the next transform.
    std::copy(input_.begin() + kHop * 2, input_.end(), input_.begin());
}

void PartFilter::process(const float* in, float* out, int64_t frames) {
    const int ch = channels_;
    const PartChannels mode = settings_.channels;
    for (int64_t t = 0; t < frames; ++t) {
        const float* x = in + t * ch;
        float* y = out + t * ch;
        if (centre_) {
            // New frames fill the last hop of the analysis frame. Both inputs are stored before y
            // is written, which lets in and out be the same buffer.
            const size_t slot = static_cast<size_t>((kFrameSize - kHop + filled_) * 2);
            input_[slot] = x[0];
            input_[slot + 1] = x[1];
            const size_t extra = static_cast<size_t>(extraPos_ * (ch - 2));
            for (int c = 2; c < ch; ++c) {
                // Channels beyond the first two pass through a ring of kCentreLatency frames: the
                // old value is taken out before the new one replaces it, since the pair is itself
                // delayed by the overlapping frames.
                const float delayed = extra_[extra + static_cast<size_t>(c - 2)];
                extra_[extra + static_cast<size_t>(c - 2)] = x[c];
                y[c] = delayed;
            }
            extraPos_ = (extraPos_ + 1) % kCentreLatency;
            y[0] = output_[static_cast<size_t>(filled_ * 2)];
            y[1] = output_[static_cast<size_t>(filled_ * 2 + 1)];
            // The refill comes after the last slot of output_ has been read. The first hop played
            // is the initial silence.
            if (++filled_ == kHop) {
                filled_ = 0;
                processCentreFrame();
            }
        } else if (ch >= 2 && (mode == PartChannels::Left || mode == PartChannels::Right)) {
            // Read before anything is written, for in-place use. Channels beyond the first two are
            // copied unchanged.
            const float v = x[mode == PartChannels::Left ? 0 : 1];
            if (y != x) {
                std::copy_n(x, ch, y);
            }
            y[0] = y[1] = v;
        } else if (y != x) {
            std::copy_n(x, ch, y);
        }
        if (tone_) {
            for (int c = 0; c < ch; ++c) {
                double v = y[c];
                // Six values per channel, two per band. Each band takes the previous one's output,
                // and the state stays in the object so that block borders cause no clicks.
                double* state = &toneState_[static_cast<size_t>(c * 6)];
                for (size_t b = 0; b < 3; ++b, state += 2) {
                    // Transposed direct form II, in double: the low shelf's poles sit close to 1.
                    const Biquad& q = bands_[b];
                    const double o = q.b0 * v + state[0];
                    state[0] = q.b1 * v - q.a1 * o + state[1];
                    state[1] = q.b2 * v - q.a2 * o;
                    v = o;
                }
                y[c] = static_cast<float>(v);
            }
        }
    }
}

}  // namespace quillon::audio
