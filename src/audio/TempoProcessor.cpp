#include "TempoProcessor.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace quillon::audio {

namespace {

constexpr int64_t kBlock = 2048;  // frames pulled from the source at a time
// The same for Rubber Band, whose work per input frame is some twenty times SoundTouch's: in
// smaller blocks it is spread over the device's callbacks instead of filling one of them.
constexpr int64_t kFineBlock = 512;
constexpr double kFadeSeconds = 0.03;       // crossfade between engines
constexpr double kWarmupSeconds = 0.05;     // input a fresh engine sees before its output counts
constexpr double kFineWarmupSeconds = 0.1;  // the same for Rubber Band, whose window is longer
constexpr double kHistorySeconds = 1.5;     // input kept for priming a fresh engine
// Input pulled ahead of what the engines have been given. A fresh engine is primed with all of
// it, so that it can give output up to where the current one stands although it holds more back:
// a centre filter's frame, or Rubber Band's longer window after SoundTouch. Without it the
// reading thread would pull and stretch that much more, through both engines, in one go.
constexpr int64_t kLookahead = PartFilter::kCentreLatency + 2 * kBlock;
// Engines the reading thread is done with, held for a caller's thread to free: room for more than
// a change's worth, reserved, so that retiring one never allocates.
constexpr size_t kRetiredRoom = 8;
// Primes of one change without the lock before the rest is fed under it.
constexpr int kPrimeRounds = 3;

enum class Kind { PassThrough, Lowering, Raising, Fine };

Kind kindOf(const TempoSettings& s) {
    if (s.neutral()) {
        return Kind::PassThrough;
    }
    if (s.engine == StretchEngine::High) {
        return Kind::Fine;
    }
    // SoundTouch's own switch point: its transposition at or below 1.0, or above.
    const double transpose = std::pow(2.0, s.semitones / 12.0) * s.rate;
    return transpose > 1.0 ? Kind::Raising : Kind::Lowering;
}

}  // namespace

// One way of turning input into output: a FIFO or a stretcher, behind an optional part filter
// whose delay it hides, so that output frame t is always input frame t (at tempo 100 %).
class TempoEngine {
public:
    explicit TempoEngine(Kind kind) : kind(kind) {}
    virtual ~TempoEngine() = default;
    void setFilter(std::unique_ptr<PartFilter> filter, int channels) {
        filter_ = std::move(filter);
        channels_ = channels;
        filterDrop_ = filter_ ? filter_->latency() : 0;
    }
    void put(const float* frames, int64_t count) {
        if (!filter_) {
            accept(frames, count);
            return;
        }
        filterIn_ += count;
        filterThrough(frames, count);
    }
    void flush() {
        if (filter_) {
            // What the filter still holds comes out behind silence.
            std::vector<float> zeros;
            while (filterOut_ < filterIn_) {
                const int64_t n = std::min<int64_t>(filterIn_ - filterOut_ + filterDrop_, 4096);
                zeros.assign(static_cast<size_t>(n * channels_), 0.0f);
                filterThrough(zeros.data(), n);
            }
        }
        finish();
    }
    virtual int64_t available() = 0;
    virtual int64_t receive(float* out, int64_t count) = 0;
    virtual void apply(const TempoSettings&) {}
    // Output frames to drop before the output lines up with the rest of the stream.
    int64_t skip = 0;
    // Source frame after the last input put.
    int64_t fedTo = 0;
    const Kind kind;

protected:
    virtual void accept(const float* frames, int64_t count) = 0;
    virtual void finish() = 0;

private:
    void filterThrough(const float* frames, int64_t count) {
        filtered_.resize(static_cast<size_t>(count * channels_));
        filter_->process(frames, filtered_.data(), count);
        const int64_t drop = std::min(filterDrop_, count);
        filterDrop_ -= drop;
        const int64_t pass = std::min(count - drop, filterIn_ - filterOut_);
        if (pass > 0) {
            accept(filtered_.data() + drop * channels_, pass);
            filterOut_ += pass;
        }
    }
    std::unique_ptr<PartFilter> filter_;
    int channels_ = 0;
    int64_t filterDrop_ = 0;  // filter output frames still to drop (its delay)
    int64_t filterIn_ = 0;
    int64_t filterOut_ = 0;
    std::vector<float> filtered_;
};

namespace {

class PassThrough : public TempoEngine {
public:
    explicit PassThrough(int channels) : TempoEngine(Kind::PassThrough), channels_(channels) {}
    void accept(const float* frames, int64_t count) override {
        buffer_.insert(buffer_.end(), frames, frames + count * channels_);
        settle();
    }
    int64_t available() override {
        settle();
        return skip > 0 ? 0 : held();
    }
    int64_t receive(float* out, int64_t count) override {
        count = std::min(count, available());
        std::copy_n(buffer_.begin(), count * channels_, out);
        buffer_.erase(buffer_.begin(), buffer_.begin() + count * channels_);
        return count;
    }
    void finish() override {}

private:
    int64_t held() const { return static_cast<int64_t>(buffer_.size()) / channels_; }
    // Drops what `skip` asks for; it may be set after the engine was primed.
    void settle() {
        const int64_t drop = std::min(skip, held());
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
    void accept(const float* frames, int64_t count) override {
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
    void finish() override { touch_.flush(); }

private:
    soundtouch::SoundTouch touch_;
};

// Rubber Band's R3 engine in real-time mode. It is started with the silence it asks for and its
// start delay dropped, so its output lines up with its input; at the end it gives exactly the
// frames its input makes at the speeds it ran at (cut or padded by the little it misses), as
// the fast engine does.
class FineStretcher : public TempoEngine {
public:
    FineStretcher(int rate, int channels, const TempoSettings& settings)
        : TempoEngine(Kind::Fine),
          channels_(channels),
          band_(static_cast<size_t>(rate), static_cast<size_t>(channels), optionsFor(settings),
                1.0 / settings.speed(), pitchOf(settings)),
          speed_(settings.speed()) {
        band_.setMaxProcessSize(kChunk);
        planes_.resize(static_cast<size_t>(channels));
        pointers_.resize(static_cast<size_t>(channels));
        const size_t pad = band_.getPreferredStartPad();
        startDrop_ = static_cast<int64_t>(band_.getStartDelay());
        std::vector<float> silence(pad * static_cast<size_t>(channels), 0.0f);
        feed(silence.data(), static_cast<int64_t>(pad), false);
    }
    void apply(const TempoSettings& s) override {
        band_.setTimeRatio(1.0 / s.speed());
        band_.setPitchScale(pitchOf(s));
        band_.setFormantOption(s.semitones != 0.0
                                   ? RubberBand::RubberBandStretcher::OptionFormantPreserved
                                   : RubberBand::RubberBandStretcher::OptionFormantShifted);
        speed_ = s.speed();
    }
    void accept(const float* frames, int64_t count) override {
        expected_ += static_cast<double>(count) / speed_;
        feed(frames, count, false);
    }
    void finish() override {
        // In real time the engine holds its last window back until more input pushes it out:
        // silence does (what it makes of that is cut below), else the last tenth of a second
        // would be made up of zeros.
        const auto tail =
            static_cast<int64_t>(static_cast<double>(band_.getStartDelay()) * speed_) +
            static_cast<int64_t>(band_.getPreferredStartPad());
        std::vector<float> silence(static_cast<size_t>(tail * channels_), 0.0f);
        feed(silence.data(), tail, false);
        feed(nullptr, 0, true);
        // Exactly the frames the input makes: the engine's last few are cut or made up.
        const int64_t total = std::llround(expected_);
        const int64_t made = produced_ + static_cast<int64_t>(queue_.size()) / channels_;
        if (made > total) {
            queue_.resize(queue_.size() - static_cast<size_t>((made - total) * channels_));
        } else {
            queue_.insert(queue_.end(), static_cast<size_t>((total - made) * channels_), 0.0f);
        }
    }
    int64_t available() override {
        const int64_t held = static_cast<int64_t>(queue_.size()) / channels_;
        const int64_t drop = std::min(skip, held);
        if (drop > 0) {
            take(nullptr, drop);
            skip -= drop;
        }
        return skip > 0 ? 0 : static_cast<int64_t>(queue_.size()) / channels_;
    }
    int64_t receive(float* out, int64_t count) override {
        count = std::min(count, available());
        take(out, count);
        return count;
    }

private:
    static constexpr int64_t kChunk = 2048;
    static RubberBand::RubberBandStretcher::Options optionsFor(const TempoSettings& s) {
        using RB = RubberBand::RubberBandStretcher;
        return RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionChannelsTogether |
               (s.semitones != 0.0 ? RB::OptionFormantPreserved : RB::OptionFormantShifted);
    }
    static double pitchOf(const TempoSettings& s) {
        return std::pow(2.0, s.semitones / 12.0) * s.rate;
    }
    void feed(const float* frames, int64_t count, bool final) {
        int64_t done = 0;
        do {
            const int64_t n = std::min(count - done, kChunk);
            for (int c = 0; c < channels_; ++c) {
                auto& plane = planes_[static_cast<size_t>(c)];
                plane.resize(static_cast<size_t>(std::max<int64_t>(n, 1)));
                for (int64_t f = 0; f < n; ++f) {
                    plane[static_cast<size_t>(f)] = frames[(done + f) * channels_ + c];
                }
                pointers_[static_cast<size_t>(c)] = plane.data();
            }
            const bool last = final && done + n == count;
            band_.process(pointers_.data(), static_cast<size_t>(n), last);
            done += n;
            collect();
        } while (done < count);
    }
    void collect() {
        for (;;) {
            const int ready = band_.available();
            if (ready <= 0) {
                return;
            }
            for (int c = 0; c < channels_; ++c) {
                auto& plane = planes_[static_cast<size_t>(c)];
                plane.resize(static_cast<size_t>(ready));
                pointers_[static_cast<size_t>(c)] = plane.data();
            }
            const auto got =
                static_cast<int64_t>(band_.retrieve(pointers_.data(), static_cast<size_t>(ready)));
            const int64_t drop = std::min(startDrop_, got);
            startDrop_ -= drop;
            for (int64_t f = drop; f < got; ++f) {
                for (int c = 0; c < channels_; ++c) {
                    queue_.push_back(planes_[static_cast<size_t>(c)][static_cast<size_t>(f)]);
                }
            }
        }
    }
    void take(float* out, int64_t count) {
        const auto n = static_cast<ptrdiff_t>(count * channels_);
        if (out) {
            std::copy_n(queue_.begin(), n, out);
        }
        queue_.erase(queue_.begin(), queue_.begin() + n);
        produced_ += count;
    }

    const int channels_;
    RubberBand::RubberBandStretcher band_;
    double speed_;
    double expected_ = 0;    // output frames the input so far makes
    int64_t startDrop_ = 0;  // output frames of the start delay still to drop
    int64_t produced_ = 0;   // output frames taken from the queue
    std::deque<float> queue_;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> pointers_;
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

TempoProcessor::Change::Change() = default;
TempoProcessor::Change::~Change() = default;
TempoProcessor::Change::Change(Change&&) noexcept = default;
TempoProcessor::Change& TempoProcessor::Change::operator=(Change&&) noexcept = default;

TempoProcessor::TempoProcessor(int rate, int channels)
    : rate_(rate), channels_(channels), active_(makeEngine(settings_)) {
    retired_.reserve(kRetiredRoom);
}

TempoProcessor::~TempoProcessor() = default;

std::unique_ptr<TempoEngine> TempoProcessor::makeEngine(const TempoSettings& settings) const {
    const Kind kind = kindOf(settings);
    std::unique_ptr<TempoEngine> engine;
    if (kind == Kind::PassThrough) {
        engine = std::make_unique<PassThrough>(channels_);
    } else if (kind == Kind::Fine) {
        engine = std::make_unique<FineStretcher>(rate_, channels_, settings);
    } else {
        engine = std::make_unique<Stretcher>(kind, rate_, channels_, settings);
    }
    if (!settings.part.neutralFor(channels_)) {
        engine->setFilter(std::make_unique<PartFilter>(rate_, channels_, settings.part), channels_);
    }
    return engine;
}

// Input a fresh engine sees before its output counts: enough for a stretcher to settle and for
// a filter to fill its frame.
int64_t TempoProcessor::warmupFor(const TempoSettings& settings) const {
    double seconds = 0.0;
    const Kind kind = kindOf(settings);
    if (kind == Kind::Fine) {
        seconds += kFineWarmupSeconds;
    } else if (kind != Kind::PassThrough) {
        seconds += kWarmupSeconds;
    }
    int64_t frames = static_cast<int64_t>(seconds * rate_);
    if (!settings.part.neutralFor(channels_)) {
        frames += PartFilter::kFrameSize + rate_ / 100;
    }
    return frames;
}

void TempoProcessor::setSettings(const TempoSettings& settings) {
    auto change = plan(settings);
    while (change) {
        prime(*change);
        if (commit(*change)) {
            return;
        }
    }
}

std::optional<TempoProcessor::Change> TempoProcessor::plan(const TempoSettings& settings) {
    if (settings == this->settings()) {
        return std::nullopt;
    }
    // A crossfade is running (a dragged slider): cutting either engine off would click. The
    // newer engine takes a change of its own kind in place; another kind, another engine or
    // another filter takes over once the fade ends. With no fade running, a fresh engine takes
    // over at once: changed in place, the engine would first play out what it holds (over 100 ms
    // for a tempo change) and a new key would kink the waveform.
    if (fading_ && kindOf(settings) == active_->kind && settings.part == settings_.part &&
        settings.engine == settings_.engine) {
        active_->apply(settings);
        settings_ = settings;
        pending_.reset();
        retire(std::move(ready_));
        return std::nullopt;
    }
    Change change;
    change.settings = settings;
    planEngine(change);
    return change;
}

void TempoProcessor::planEngine(Change& change) const {
    change.generation = generation_;
    // Nothing has been heard yet (or nothing more will be): the engine just starts over.
    change.restart =
        flushed_ || (inputEnd_ == historyStart_ && !fading_ && active_->available() == 0);
    change.input.clear();
    if (change.restart) {
        change.from = change.fed = inputEnd_;
        return;
    }
    // Recent input primes the engine, so that its output starts where the current output is.
    const int64_t here = static_cast<int64_t>(std::floor(outputSource_));
    change.from = std::clamp(here - warmupFor(change.settings), historyStart_, inputEnd_);
    change.fed = inputEnd_;
    change.input.assign(history_.begin() + (change.from - historyStart_) * channels_,
                        history_.begin() + (inputEnd_ - historyStart_) * channels_);
}

void TempoProcessor::prime(Change& change) const {
    if (!change.engine) {
        change.engine = makeEngine(change.settings);
    }
    if (!change.input.empty()) {
        change.engine->put(change.input.data(),
                           static_cast<int64_t>(change.input.size()) / channels_);
        change.input.clear();
    }
    change.engine->fedTo = change.fed;
    change.retired.clear();
}

bool TempoProcessor::commit(Change& change) {
    for (auto& engine : retired_) {
        change.retired.push_back(std::move(engine));
    }
    retired_.clear();
    const bool restart =
        flushed_ || (inputEnd_ == historyStart_ && !fading_ && active_->available() == 0);
    if (change.generation != generation_ || change.restart != restart ||
        change.fed < historyStart_) {
        // Reset, rewound or changed meanwhile: what the engine was primed with is not what
        // the processor goes on from.
        change.retired.push_back(std::move(change.engine));
        auto fresh = plan(change.settings);
        if (!fresh) {
            return true;
        }
        fresh->retired = std::move(change.retired);
        change = std::move(*fresh);
        return false;
    }
    if (!change.restart) {
        // What the reading thread pulled meanwhile: fed here when it is little (a block), else
        // copied for another prime without the lock. Each prime is shorter than the one before,
        // but on a machine too busy to catch up, the third round feeds it here all the same.
        const int64_t missing = inputEnd_ - change.fed;
        const int64_t quick = kindOf(change.settings) == Kind::Fine ? kFineBlock : kBlock;
        const float* at = history_.data() + (change.fed - historyStart_) * channels_;
        if (missing > quick && ++change.rounds < kPrimeRounds) {
            change.input.assign(at, at + missing * channels_);
            change.fed = inputEnd_;
            return false;
        }
        if (missing > 0) {
            change.engine->put(at, missing);
        }
        change.fed = inputEnd_;
        change.engine->fedTo = inputEnd_;
    }
    install(change);
    ++generation_;
    return true;
}

void TempoProcessor::install(Change& change) {
    if (change.restart) {
        retire(std::move(active_));
        retire(std::move(fading_));
        retire(std::move(ready_));
        pending_.reset();
        active_ = std::move(change.engine);
        settings_ = change.settings;
        return;
    }
    if (fading_) {
        retire(std::move(ready_));
        ready_ = std::move(change.engine);
        readyFrom_ = change.from;
        pending_ = change.settings;
        return;
    }
    crossfadeTo(std::move(change.engine), change.from, change.settings);
}

void TempoProcessor::crossfadeTo(std::unique_ptr<TempoEngine> engine, int64_t from,
                                 const TempoSettings& settings) {
    settings_ = settings;
    // Its output up to the current output point was heard from the engine before.
    engine->skip = std::llround(std::max<double>(0.0, outputSource_ - from) / settings.speed());
    retire(std::move(fading_));
    fading_ = std::move(active_);
    active_ = std::move(engine);
    fadeDone_ = 0;
    fadeLength_ = std::max<int64_t>(1, std::llround(kFadeSeconds * rate_));
}

void TempoProcessor::retire(std::unique_ptr<TempoEngine> engine) {
    if (!engine) {
        return;
    }
    if (retired_.size() < retired_.capacity()) {
        retired_.push_back(std::move(engine));
    }
    // Else no room is left (no caller took the list for a long time): freed here.
}

void TempoProcessor::remember(const float* frames, int64_t count) {
    const int64_t keep = static_cast<int64_t>(kHistorySeconds * rate_) + kLookahead + kBlock;
    history_.insert(history_.end(), frames, frames + count * channels_);
    const int64_t held = static_cast<int64_t>(history_.size()) / channels_;
    if (held > 2 * keep) {
        const int64_t drop = held - keep;
        history_.erase(history_.begin(), history_.begin() + drop * channels_);
        historyStart_ += drop;
    }
}

bool TempoProcessor::pullBlock(const Pull& pull) {
    if (sourceEnded_) {
        return false;
    }
    const int64_t frames = active_->kind == Kind::Fine ? kFineBlock : kBlock;
    block_.resize(static_cast<size_t>(frames * channels_));
    const int64_t got = pull(block_.data(), frames);
    if (got <= 0) {
        sourceEnded_ = true;
        return false;
    }
    remember(block_.data(), got);
    inputEnd_ += got;
    return true;
}

// Whole blocks, as the source gives them, so that a stretcher's sums over its blocks are those
// outputFrames() makes; the rest at the end.
bool TempoProcessor::supply(TempoEngine& engine, const Pull& pull) {
    const int64_t block = engine.kind == Kind::Fine ? kFineBlock : kBlock;
    while (engine.fedTo + block > inputEnd_ && pullBlock(pull)) {
    }
    if (engine.fedTo >= inputEnd_) {
        return false;
    }
    const int64_t n = std::min(block, inputEnd_ - engine.fedTo);
    engine.put(history_.data() + (engine.fedTo - historyStart_) * channels_, n);
    engine.fedTo += n;
    // An engine waiting to take over keeps up with the one it is to follow.
    if (ready_ && &engine != ready_.get()) {
        while (ready_->fedTo < engine.fedTo && supply(*ready_, pull)) {
        }
    }
    return true;
}

// A block or two a call, so that after a change has taken all of it, the input pulled ahead
// grows back without a burst of decoding.
void TempoProcessor::pullAhead(const Pull& pull) {
    int64_t fed = active_->fedTo;
    for (const TempoEngine* engine : {fading_.get(), ready_.get()}) {
        if (engine) {
            fed = std::max(fed, engine->fedTo);
        }
    }
    for (int i = 0; i < 2 && inputEnd_ < fed + kLookahead && pullBlock(pull); ++i) {
    }
}

void TempoProcessor::finishInput() {
    if (!flushed_) {
        flushed_ = true;
        // Every engine has all of the input before its end.
        for (TempoEngine* engine : {active_.get(), fading_.get(), ready_.get()}) {
            if (engine && engine->fedTo < inputEnd_) {
                engine->put(history_.data() + (engine->fedTo - historyStart_) * channels_,
                            inputEnd_ - engine->fedTo);
                engine->fedTo = inputEnd_;
            }
        }
        active_->flush();
        if (fading_) {
            fading_->flush();
        }
        if (ready_) {
            ready_->flush();
        }
    }
}

void TempoProcessor::endFade() {
    retire(std::move(fading_));
    if (ready_) {
        const TempoSettings next = *pending_;
        pending_.reset();
        crossfadeTo(std::move(ready_), readyFrom_, next);
    }
}

int64_t TempoProcessor::process(float* out, int64_t frames, const Pull& pull) {
    int64_t done = 0;
    while (done < frames) {
        if (fading_) {
            const int64_t n = std::min({frames - done, fadeLength_ - fadeDone_,
                                        active_->available(), fading_->available()});
            if (n == 0) {
                bool more = false;
                for (TempoEngine* engine : {active_.get(), fading_.get()}) {
                    if (engine->available() == 0) {
                        more = supply(*engine, pull) || more;
                    }
                }
                if (!more) {
                    if (flushed_) {
                        endFade();  // one side ran dry at the very end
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
                endFade();
            }
            continue;
        }
        const int64_t n = std::min(frames - done, active_->available());
        if (n == 0) {
            if (!supply(*active_, pull)) {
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
    pullAhead(pull);
    if (finished()) {
        outputSource_ = static_cast<double>(inputEnd_);
    }
    return done;
}

void TempoProcessor::reset(int64_t sourceFrame) {
    settings_ = settings();
    pending_.reset();
    active_ = makeEngine(settings_);
    active_->fedTo = sourceFrame;
    fading_.reset();
    ready_.reset();
    retired_.clear();
    ++generation_;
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
    ++generation_;
    retire(std::move(ready_));
    if (wasFlushed) {
        // The engines were flushed at the end of the source: they cannot take more input.
        retire(std::move(active_));
        active_ = makeEngine(settings_);
        retire(std::move(fading_));
        const int64_t from = std::max(historyStart_, here - warmupFor(settings_));
        if (from < here) {
            active_->put(history_.data() + (from - historyStart_) * channels_, here - from);
            active_->skip = std::llround(static_cast<double>(here - from) / settings_.speed());
        }
        active_->fedTo = here;
        return here;
    }
    // A running fade is cut short: the engine it was fading to takes over at once, and goes on
    // with what the source gives from here.
    retire(std::move(fading_));
    active_->fedTo = std::min(active_->fedTo, here);
    Change change;
    change.settings = settings_;
    planEngine(change);
    prime(change);
    install(change);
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
