/*
 * Works out loop spans and the tempo after each pass from plain values, keeping no state of its
 * own: the caller holds the TrainerState that afterPass() returns and hands it in again.
 */
#include "PracticeLoop.h"

#include <algorithm>
#include <cstdio>

namespace quillon::practice {

std::optional<Span> spanOf(std::optional<double> a, std::optional<double> b) {
    if (!b) {
        return std::nullopt;
    }
    // Without A the loop starts at 0; A at 5 and B at 2 give 2 to 5.
    const double from = a.value_or(0.0);
    const Span span{std::min(from, *b), std::max(from, *b)};
    if (span.end - span.start < kShortestLoopSeconds) {
        return std::nullopt;
    }
    return span;
}

int nextPassTempo(int tempo, int step, int limit) {
    if (tempo >= limit || step <= 0) {
        return tempo;
    }
    return std::min(tempo + step, limit);
}

Trainer clamped(Trainer t) {
    // 0 stands for the tempo already set, so it must not be raised to kSlowestTempo.
    if (t.startTempo != 0) {
        t.startTempo = std::clamp(t.startTempo, kSlowestTempo, kFastestTempo);
    }
    t.step = std::clamp(t.step, 0, 100);
    t.passesPerStep = std::clamp(t.passesPerStep, 1, 100);
    t.target = std::clamp(t.target, kSlowestTempo, kFastestTempo);
    t.pauseMs = std::clamp(t.pauseMs, 0, kLongestPauseMs);
    return t;
}

int trainerStartTempo(const Trainer& trainer, int tempo) {
    return trainer.startTempo != 0 ? trainer.startTempo : tempo;
}

TrainerState afterPass(const Trainer& trainer, TrainerState state) {
    ++state.passesAtTempo;
    if (state.passesAtTempo < std::max(trainer.passesPerStep, 1)) {
        return state;
    }
    const int next = nextPassTempo(state.tempo, trainer.step, trainer.target);
    // With 2 passes per step, step 10 and target 90, a tempo of 60 becomes 70 after the second
    // pass and the count restarts. At the target the tempo no longer changes and the count keeps
    // growing.
    if (next != state.tempo) {
        state.tempo = next;
        state.passesAtTempo = 0;
    }
    return state;
}

std::string trainerSummary(const Trainer& t) {
    char text[160];
    // Used as a format below; the text for one pass ignores the surplus number, which printf
    // allows.
    const char* every = t.passesPerStep == 1 ? "every pass" : "every %d passes";
    char passes[32];
    std::snprintf(passes, sizeof passes, every, t.passesPerStep);
    char from[32] = "";
    if (t.startTempo != 0) {
        std::snprintf(from, sizeof from, "from %d %%: ", t.startTempo);
    }
    char pause[48] = "";
    if (t.pauseMs > 0) {
        std::snprintf(pause, sizeof pause, ", %g s pause", t.pauseMs / 1000.0);
    }
    std::snprintf(text, sizeof text, "%s+%d %% %s up to %d %%%s", from, t.step, passes, t.target,
                  pause);
    return text;
}

}  // namespace quillon::practice
