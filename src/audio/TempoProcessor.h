// Tempo and key processing of interleaved float audio, pulled block by block from a source.
//
// Neutral settings pass the input through untouched. Otherwise SoundTouch (fast) or Rubber Band's
// R3 engine (high quality, formants kept when the key moves) stretches and transposes. A part
// filter, when one is set, works on the input before the stretcher. A change while audio is under
// way starts a fresh engine, primed from recent input at the current output position, and
// crossfades to it: changed in place, SoundTouch would first play out what it holds (over 100 ms
// for a tempo change), kink the waveform at a key change, and click where its transposition
// crosses 1.0 and it reorders its pipeline.
//
// Threads. A processor is used under one lock of its owner's (a stream's mutex), by whichever
// thread holds it: process() on the reading thread (the output device's, for the preview),
// changes on the changing thread (a playing stream's change worker, else the caller's). Making
// and priming a fresh engine takes long (Rubber Band: some 30 ms, more than a device buffer), so
// a changer that must not hold the lock that long splits a change in three: plan() under the
// lock copies the recent input the engine needs; prime() without it makes the engine and feeds
// it that input (it reads nothing of the processor but its rate and channels); commit() under
// the lock feeds it what was pulled meanwhile and hands it over. The reading thread then never
// makes or primes an engine, and an engine it is done with waits in a list until the next
// commit, reset or the processor's end frees it on the changing thread.
// Input is pulled ahead of what the engines have been given, and a fresh engine is primed with
// all of it, so that it gives output up to where the current one stands although it holds more
// back (a centre filter's frame, Rubber Band's window after SoundTouch's): else the reading
// thread would have to pull and stretch that much more, through both engines, in one buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PartFilter.h"

namespace quillon::audio {

enum class StretchEngine { Fast, High };

struct TempoSettings {
    double tempo = 1.0;      // output speed, pitch kept
    double semitones = 0.0;  // key, speed kept
    double rate = 1.0;       // playback rate: speed and pitch together
    bool neutral() const { return tempo == 1.0 && semitones == 0.0 && rate == 1.0; }
    PartSettings part;  // applied before the stretcher; neutral: left out
    StretchEngine engine = StretchEngine::Fast;
    // Source frames consumed per output frame.
    double speed() const { return tempo * rate; }
    bool operator==(const TempoSettings&) const = default;
};

class TempoEngine;

class TempoProcessor {
public:
    // Reads up to `frames` source frames into the buffer; returns the count, 0 at the end.
    using Pull = std::function<int64_t(float* buffer, int64_t frames)>;

    TempoProcessor(int rate, int channels);
    ~TempoProcessor();

    // Takes effect at once on audio not yet processed; never clicks. Makes the new engine, if
    // one is needed, right here: plan(), prime() and commit() do the same in steps.
    void setSettings(const TempoSettings& settings);

    // A change under way: the engine it makes and the input that primes it.
    struct Change {
        Change();
        ~Change();
        Change(Change&&) noexcept;
        Change& operator=(Change&&) noexcept;

        TempoSettings settings;
        std::unique_ptr<TempoEngine> engine;  // made by prime()
        std::vector<float> input;             // input still to put into the engine
        int64_t from = 0;                     // source frame of the engine's first input
        int64_t fed = 0;                      // source frame after the last input copied
        bool restart = false;                 // nothing heard yet: the engine just takes over
        int rounds = 0;                       // primes that were not enough
        uint64_t generation = 0;              // the processor's, when planned
        std::vector<std::unique_ptr<TempoEngine>> retired;  // to free without the lock
    };
    // Under the lock. None when the change needs no new engine: it has been applied then.
    std::optional<Change> plan(const TempoSettings& settings);
    // Without the lock: makes the engine (once) and puts the copied input into it.
    void prime(Change& change) const;
    // Under the lock: hands the engine over (true), or, when more input was pulled meanwhile
    // than is quick to feed here or the processor was reset, copies what the engine still
    // needs (or plans afresh) for another prime() (false).
    bool commit(Change& change);
    // The settings last asked for, including one still waiting for a crossfade to end.
    const TempoSettings& settings() const { return pending_ ? *pending_ : settings_; }

    // Produces up to `frames` output frames; fewer only at the end of the source.
    int64_t process(float* out, int64_t frames, const Pull& pull);
    // Forgets all buffered audio; the next pulled frame is source frame `sourceFrame`.
    void reset(int64_t sourceFrame);
    // Input pulled beyond the current output point is forgotten and pulled again (the source
    // now delivers something else from there); the output crossfades to a fresh engine primed
    // up to that point, so it neither clicks nor skips. Returns the source frame pulled next.
    int64_t rewindToOutput();
    // Source frame after the last one pulled.
    int64_t inputEnd() const { return inputEnd_; }
    // Source frame that the next output frame corresponds to.
    int64_t sourcePosition() const;
    bool finished() const;

    // Output frames that a processor with these settings, fed `inputFrames` frames from its
    // reset on, gives in all: SoundTouch's own count of what it owes (input over its effective
    // speed, summed block by block as process() feeds it, rounded), so that audio stretched in
    // pieces can be cut to exactly the length of one run.
    static int64_t outputFrames(const TempoSettings& settings, int rate, int channels,
                                int64_t inputFrames);

private:
    // Pulls a block into the input; false at the source's end.
    bool pullBlock(const Pull& pull);
    // Gives the engine its next block of input, pulled now if need be; false when it has all.
    bool supply(TempoEngine& engine, const Pull& pull);
    // Keeps up to kLookahead frames of input pulled beyond what any engine has been given.
    void pullAhead(const Pull& pull);
    void finishInput();
    std::unique_ptr<TempoEngine> makeEngine(const TempoSettings& settings) const;
    int64_t warmupFor(const TempoSettings& settings) const;
    // Copies the input a fresh engine for `change.settings` needs, up to the input's end.
    void planEngine(Change& change) const;
    // Puts the engine in place of the active one: crossfaded, or after the running fade.
    void install(Change& change);
    void crossfadeTo(std::unique_ptr<TempoEngine> engine, int64_t from,
                     const TempoSettings& settings);
    void retire(std::unique_ptr<TempoEngine> engine);
    // The fade is over: the engine faded out is retired, one waiting in ready_ fades in.
    void endFade();
    void remember(const float* frames, int64_t count);

    const int rate_;
    const int channels_;
    TempoSettings settings_;                // those of the active engine
    std::optional<TempoSettings> pending_;  // those of ready_
    std::unique_ptr<TempoEngine> active_;
    std::unique_ptr<TempoEngine> fading_;  // the engine being faded out, if any
    // Asked for during a crossfade: fed along, it takes over once the fade ends.
    std::unique_ptr<TempoEngine> ready_;
    int64_t readyFrom_ = 0;                              // source frame of ready_'s first input
    std::vector<std::unique_ptr<TempoEngine>> retired_;  // done with, to free on a caller's thread
    uint64_t generation_ = 0;  // counts resets, rewinds and hand-overs: a plan older is stale
    int64_t fadeDone_ = 0;
    int64_t fadeLength_ = 0;

    std::vector<float> history_;  // the most recent input frames
    int64_t historyStart_ = 0;    // source frame of history_[0]
    int64_t inputEnd_ = 0;        // source frame after the last one pulled
    double outputSource_ = 0;     // source frame of the next output frame
    bool sourceEnded_ = false;
    bool flushed_ = false;
    std::vector<float> block_;
    std::vector<float> mixA_;
    std::vector<float> mixB_;
};

}  // namespace quillon::audio
