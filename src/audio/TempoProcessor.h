// Tempo and key processing of interleaved float audio, pulled block by block from a source.
//
// Neutral settings pass the input through untouched. Otherwise SoundTouch (fast) or Rubber Band's
// R3 engine (high quality, formants kept when the key moves) stretches and transposes. A part
// filter, when one is set, works on the input before the stretcher. A change while audio is under
// way starts a fresh engine, primed from recent input at the current output position, and
// crossfades to it: changed in place, SoundTouch would first play out what it holds (over 100 ms
// for a tempo change), kink the waveform at a key change, and click where its transposition
// crosses 1.0 and it reorders its pipeline.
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

    // Takes effect at once on audio not yet processed; never clicks.
    void setSettings(const TempoSettings& settings);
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
    bool feed(const Pull& pull);
    void finishInput();
    std::unique_ptr<TempoEngine> makeEngine(const TempoSettings& settings) const;
    int64_t warmupFor(const TempoSettings& settings) const;
    void startCrossfade(const TempoSettings& settings);
    void remember(const float* frames, int64_t count);

    const int rate_;
    const int channels_;
    TempoSettings settings_;                // those of the active engine
    std::optional<TempoSettings> pending_;  // asked for during a crossfade, applied after it
    std::unique_ptr<TempoEngine> active_;
    std::unique_ptr<TempoEngine> fading_;  // the engine being faded out, if any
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
