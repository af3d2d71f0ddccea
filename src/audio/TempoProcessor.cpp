#include "TempoProcessor.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace quillon::audio {

namespace {

constexpr int64_t kBlock = 2048;         // frames pulled from the source at a time
constexpr double kFadeSeconds = 0.03;    // crossfade between engines
constexpr double kWarmupSeconds = 0.05;  // input a fresh engine sees before its output counts
constexpr double kHistorySeconds = 1.5;  // input kept for priming a fresh engine

enum class Kind { PassThrough, Lowering, Raising };

Kind kindOf(const TempoSettings& s) {
    if (s.neutral()) {
        return Kind::PassThrough;
    }
    // SoundTouch's own switch point: its transposition at or below 1.0, or above.
    const double transpose = std::pow(2.0, s.semitones / 12.0) * s.rate;
    return transpose > 1.0 ? Kind::Raising : Kind::Lowering;
}

}  // namespace

// One way of turning input into output: a FIFO or a SoundTouch pipeline.
class TempoEngine {
public:
    explicit TempoEngine(Kind kind) : kind(kind) {}
    virtual ~TempoEngine() = default;
    virtual void put(const float* frames, int64_t count) = 0;
    virtual int64_t available() = 0;
    virtual int64_t receive(float* out, int64_t count) = 0;
    virtual void flush() = 0;
    virtual void apply(const TempoSettings&) {}
    // Output frames to drop before the output lines up with the rest of the stream.
    int64_t skip = 0;
    const Kind kind;
};

namespace {

class PassThrough : public TempoEngine {
public:
    explicit PassThrough(int channels) : TempoEngine(Kind::PassThrough), channels_(channels) {}
    void put(const float* frames, int64_t count) override {
        buffer_.insert(buffer_.end(), frames, frames + count * channels_);
        settle();
    }
    int64_t available() override { return static_cast<int64_t>(buffer_.size()) / channels_; }
    int64_t receive(float* out, int64_t count) override {
        count = std::min(count, available());
        std::copy_n(buffer_.begin(), count * channels_, out);
        buffer_.erase(buffer_.begin(), buffer_.begin() + count * channels_);
        return count;
    }
    void flush() override {}

private:
    void settle() {
        const int64_t drop = std::min(skip, available());
        buffer_.erase(buffer_.begin(), buffer_.begin() + drop * channels_);
        skip -= drop;
    }
    const int channels_;
    std::deque<float> buffer_;
};

class Stretcher : public TempoEngine {
public:
    Stretcher(Kind kind, int rate, int channels, const TempoSettings& settings)
        : TempoEngine(kind) {
        touch_.setSampleRate(static_cast<unsigned>(rate));
        touch_.setChannels(static_cast<unsigned>(channels));
        apply(settings);
    }
    void apply(const TempoSettings& s) override {
        touch_.setTempo(s.tempo);
        touch_.setPitchSemiTones(s.semitones);
        touch_.setRate(s.rate);
    }
    void put(const float* frames, int64_t count) override {
        touch_.putSamples(frames, static_cast<unsigned>(count));
    }
    int64_t available() override {
        if (skip > 0) {
            skip -= touch_.receiveSamples(static_cast<unsigned>(std::min<int64_t>(skip, 1 << 20)));
        }
        return skip > 0 ? 0 : touch_.numSamples();
    }
    int64_t receive(float* out, int64_t count) override {
        if (available() == 0) {
            return 0;
        }
        return touch_.receiveSamples(out, static_cast<unsigned>(count));
    }
    void flush() override { touch_.flush(); }

private:
    soundtouch::SoundTouch touch_;
};

// The effective rate and tempo SoundTouch works with, set up exactly as a Stretcher sets them.
class SpeedProbe : public soundtouch::SoundTouch {
public:
    SpeedProbe(int rate, int channels, const TempoSettings& s) {
        setSampleRate(static_cast<unsigned>(rate));
        setChannels(static_cast<unsigned>(channels));
        setTempo(s.tempo);
        setPitchSemiTones(s.semitones);
        setRate(s.rate);
    }
    double effectiveSpeed() const { return rate * tempo; }
};

}  // namespace

TempoProcessor::TempoProcessor(int rate, int channels)
    : rate_(rate), channels_(channels), active_(makeEngine(settings_)) {}

TempoProcessor::~TempoProcessor() = default;

std::unique_ptr<TempoEngine> TempoProcessor::makeEngine(const TempoSettings& settings) const {
    const Kind kind = kindOf(settings);
    if (kind == Kind::PassThrough) {
        return std::make_unique<PassThrough>(channels_);
    }
    return std::make_unique<Stretcher>(kind, rate_, channels_, settings);
}

void TempoProcessor::setSettings(const TempoSettings& settings) {
    const TempoSettings& current = this->settings();
    if (settings.tempo == current.tempo && settings.semitones == current.semitones &&
        settings.rate == current.rate) {
        return;
    }
    if (!fading_) {
        // Changed in place, the engine would first play out what it holds (over 100 ms for a
        // tempo change) and a new key would kink the waveform: a fresh engine takes over instead.
        startCrossfade(settings);
        return;
    }
    // A crossfade is running (a dragged slider): cutting either engine off would click. The
    // newer engine takes a change of its own kind in place; another kind waits for the fade.
    if (kindOf(settings) == active_->kind) {
        active_->apply(settings);
        settings_ = settings;
        pending_.reset();
    } else {
        pending_ = settings;
    }
}

void TempoProcessor::startCrossfade(const TempoSettings& settings) {
    const bool untouched = inputEnd_ == historyStart_ && !fading_ && active_->available() == 0;
    settings_ = settings;
    if (untouched || flushed_) {
        // Nothing has been heard yet (or nothing more will be): just start over.
        active_ = makeEngine(settings);
        fading_.reset();
        return;
    }
    auto fresh = makeEngine(settings);
    // Prime it with recent input so that its output starts where the current output is.
    const int64_t here = static_cast<int64_t>(std::floor(outputSource_));
    const int64_t warmup =
        fresh->kind == Kind::PassThrough ? 0 : static_cast<int64_t>(kWarmupSeconds * rate_);
    const int64_t from = std::clamp(here - warmup, historyStart_, inputEnd_);
    if (from < inputEnd_) {
        fresh->put(history_.data() + (from - historyStart_) * channels_, inputEnd_ - from);
    }
    fresh->skip = std::llround(std::max<double>(0.0, outputSource_ - from) / settings.speed());
    fading_ = std::move(active_);
    active_ = std::move(fresh);
    fadeDone_ = 0;
    fadeLength_ = std::max<int64_t>(1, std::llround(kFadeSeconds * rate_));
}

void TempoProcessor::remember(const float* frames, int64_t count) {
    const int64_t keep = static_cast<int64_t>(kHistorySeconds * rate_);
    history_.insert(history_.end(), frames, frames + count * channels_);
    const int64_t held = static_cast<int64_t>(history_.size()) / channels_;
    if (held > 2 * keep) {
        const int64_t drop = held - keep;
        history_.erase(history_.begin(), history_.begin() + drop * channels_);
        historyStart_ += drop;
    }
}

bool TempoProcessor::feed(const Pull& pull) {
    if (sourceEnded_) {
        return false;
    }
    block_.resize(static_cast<size_t>(kBlock * channels_));
    const int64_t got = pull(block_.data(), kBlock);
    if (got <= 0) {
        sourceEnded_ = true;
        return false;
    }
    remember(block_.data(), got);
    inputEnd_ += got;
    active_->put(block_.data(), got);
    if (fading_) {
        fading_->put(block_.data(), got);
    }
    return true;
}

void TempoProcessor::finishInput() {
    if (!flushed_) {
        flushed_ = true;
        active_->flush();
        if (fading_) {
            fading_->flush();
        }
    }
}

int64_t TempoProcessor::process(float* out, int64_t frames, const Pull& pull) {
    int64_t done = 0;
    while (done < frames) {
        if (fading_) {
            const int64_t n = std::min({frames - done, fadeLength_ - fadeDone_,
                                        active_->available(), fading_->available()});
            if (n == 0) {
                if (!feed(pull)) {
                    if (flushed_) {
                        fading_.reset();  // one side ran dry at the very end
                    }
                    finishInput();
                }
                continue;
            }
            mixA_.resize(static_cast<size_t>(n * channels_));
            mixB_.resize(static_cast<size_t>(n * channels_));
            fading_->receive(mixA_.data(), n);
            active_->receive(mixB_.data(), n);
            float* dst = out + done * channels_;
            for (int64_t f = 0; f < n; ++f) {
                const double phase = static_cast<double>(fadeDone_ + f) / fadeLength_;
                const float in = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * phase));
                for (int c = 0; c < channels_; ++c) {
                    const size_t i = static_cast<size_t>(f * channels_ + c);
                    dst[i] = mixA_[i] * (1.0f - in) + mixB_[i] * in;
                }
            }
            fadeDone_ += n;
            done += n;
            outputSource_ += n * settings_.speed();
            if (fadeDone_ >= fadeLength_) {
                fading_.reset();
                if (pending_) {
                    const TempoSettings next = *pending_;
                    pending_.reset();
                    startCrossfade(next);
                }
            }
            continue;
        }
        const int64_t n = std::min(frames - done, active_->available());
        if (n == 0) {
            if (!feed(pull)) {
                if (flushed_) {
                    break;
                }
                finishInput();
            }
            continue;
        }
        active_->receive(out + done * channels_, n);
        done += n;
        outputSource_ += n * settings_.speed();
    }
    if (finished()) {
        outputSource_ = static_cast<double>(inputEnd_);
    }
    return done;
}

void TempoProcessor::reset(int64_t sourceFrame) {
    settings_ = settings();
    pending_.reset();
    active_ = makeEngine(settings_);
    fading_.reset();
    history_.clear();
    historyStart_ = sourceFrame;
    inputEnd_ = sourceFrame;
    outputSource_ = static_cast<double>(sourceFrame);
    sourceEnded_ = false;
    flushed_ = false;
}

int64_t TempoProcessor::rewindToOutput() {
    const int64_t here = std::clamp(sourcePosition(), historyStart_, inputEnd_);
    if (here == inputEnd_ && !flushed_) {
        return here;  // nothing was read ahead
    }
    history_.resize(static_cast<size_t>((here - historyStart_) * channels_));
    inputEnd_ = here;
    sourceEnded_ = false;
    const bool wasFlushed = flushed_;
    flushed_ = false;
    settings_ = settings();
    pending_.reset();
    if (wasFlushed) {
        // The engines were flushed at the end of the source: they cannot take more input.
        active_ = makeEngine(settings_);
        fading_.reset();
        const int64_t from =
            std::max(historyStart_, here - static_cast<int64_t>(kWarmupSeconds * rate_));
        if (active_->kind != Kind::PassThrough && from < here) {
            active_->put(history_.data() + (from - historyStart_) * channels_, here - from);
            active_->skip = std::llround(static_cast<double>(here - from) / settings_.speed());
        }
        return here;
    }
    // A running fade is cut short: the engine it was fading to takes over at once.
    fading_.reset();
    startCrossfade(settings_);
    return here;
}

int64_t TempoProcessor::sourcePosition() const {
    return std::min(static_cast<int64_t>(outputSource_), inputEnd_);
}

int64_t TempoProcessor::outputFrames(const TempoSettings& settings, int rate, int channels,
                                     int64_t inputFrames) {
    if (kindOf(settings) == Kind::PassThrough) {
        return inputFrames;
    }
    const double speed = SpeedProbe(rate, channels, settings).effectiveSpeed();
    // The same sum, in the same order, as SoundTouch keeps over the blocks feed() puts, and
    // its flush's rounding.
    double expected = 0;
    for (int64_t left = inputFrames; left > 0; left -= kBlock) {
        expected += static_cast<double>(std::min(left, kBlock)) / speed;
    }
    return static_cast<int64_t>(expected + 0.5);
}

bool TempoProcessor::finished() const {
    return flushed_ && !fading_ && active_->available() == 0;
}

}  // namespace quillon::audio
