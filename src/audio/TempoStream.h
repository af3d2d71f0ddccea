// A channel that changes the tempo and key of its source channel.
//
// Length and position are the source's, in this channel's byte unit. Reads lock the source's
// mutex inside this channel's (always in that order).
//
// Threads. The reading thread (the output device's, when the stream plays) reads under this
// channel's mutex. A change of settings comes from a caller's thread through update(), which
// records it as the settings asked for (under requestMutex_, held only for moments) and applies
// it: on the caller's thread for a decoding stream or one not started (conversions stay exact,
// and a stream set up before it plays starts with its settings), else on the one change worker
// shared by all streams, so that the caller (the user-interface thread, for the preview) never
// waits for a fresh engine to be made and primed (Rubber Band's: 75 ms and more). The worker
// applies only the newest settings asked for: a dragged slider's many steps become one change.
// Applying takes changeMutex_ (one change at a time) and this channel's mutex only for moments:
// the engine is made and primed without it (see TempoProcessor), so a read never waits for
// that. The worker holds a strong reference while it applies, so a stream freed meanwhile (by
// BASS_StreamFree on the caller's thread, which never waits for it) is destroyed once the
// change is done, on the worker's thread. Lock order: changeMutex_, then requestMutex_ or
// mutex(), then the source's.
//
// A loop repeats a span of the source. It is made where the source is read, before the tempo
// and key processing: the end of each pass is crossfaded into the audio just before the loop's
// start, and reading goes on from the start, so the processor sees one continuous signal and
// the output has neither a gap nor a click, at any tempo and key. The processor counts the
// frames it pulls ("input frames"); a list of jumps maps them back to file time.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Channel.h"
#include "TempoProcessor.h"

namespace quillon::audio {

class TempoStream : public Channel, public std::enable_shared_from_this<TempoStream> {
public:
    TempoStream(std::shared_ptr<Channel> source, DWORD sourceHandle, DWORD flags);

    int64_t read(void* buffer, int64_t bytes) override;
    QWORD length() const override;
    QWORD position() const override;
    bool seek(QWORD bytePos) override;
    bool ended() const override;
    void release() override;

    // Lets `edit` change the settings last asked for and applies them, at once or, on a playing
    // stream, on the change worker. Called without the lock held.
    void update(const std::function<void(TempoSettings&)>& edit);
    // The settings last asked for, whether applied yet or not.
    TempoSettings settings() const;
    // Whether settings asked for are still waiting to be applied.
    bool changePending() const;
    // Applies the settings last asked for unless that was done (the change worker's step).
    void applyRequested();
    int sourceRate() const { return format().rate; }

    // Source frames [start, end), end beyond start and within the length; or none.
    struct LoopSpan {
        int64_t start = 0;
        int64_t end = 0;
    };
    // Sets or clears the loop. What was read ahead for the old state is read again, so the
    // change is heard from the current output point on. An end just behind the output point
    // (where it was a moment ago) wraps at once.
    void setLoop(std::optional<LoopSpan> loop);
    const std::optional<LoopSpan>& loop() const { return loop_; }
    // Crossfade at the loop point.
    static constexpr double kLoopFadeSeconds = 0.02;
    // How far the loop's start may move to meet the end of a pass in step.
    static constexpr double kLoopAlignSeconds = 0.01;

private:
    int64_t pull(float* buffer, int64_t frames);
    int64_t readSource(float* buffer, int64_t frames);
    bool seekSource(int64_t frame);
    void makeSeam();
    int64_t fileFrameAt(int64_t inputFrame) const;
    void restart(int64_t frame);
    void apply(const TempoSettings& settings);

    // From input frame `at` on, file time goes on from `file`.
    struct Jump {
        int64_t at;
        int64_t file;
    };
    std::deque<Jump> jumps_;  // the first is the one the output is in
    int64_t inputFrame_ = 0;  // input frame pulled next
    int64_t fileFrame_ = 0;   // file frame the source reads next
    std::optional<LoopSpan> loop_;
    int64_t fade_ = 0;
    bool wrapNow_ = false;
    std::vector<float> seam_;  // the crossfaded end of a pass, served before reading on
    size_t seamServed_ = 0;    // frames of seam_ already pulled
    std::vector<float> head_;

    std::shared_ptr<Channel> source_;
    const DWORD sourceHandle_;
    std::mutex changeMutex_;
    mutable std::mutex requestMutex_;  // guards the five below
    TempoSettings requested_;
    uint64_t requestCount_ = 0;  // counts updates
    uint64_t appliedCount_ = 0;  // requestCount_ when requested_ was last applied
    bool queued_ = false;        // on the change worker's list
    bool released_ = false;      // freed: what is still queued is dropped
    TempoProcessor processor_;
    std::vector<uint8_t> raw_;
    std::vector<float> out_;
};

}  // namespace quillon::audio
