/*
 * Checks how a practice trainer raises the tempo from pass to pass, how its settings are brought
 * into range and how they read as a summary. The helper replays the passes by feeding each state
 * back into afterPass, so a whole sequence of tempi can be compared at once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/PracticeLoop.h"

using namespace quillon::practice;

namespace {

// The tempo of each of the first `passes` passes, as the player plays them.
std::vector<int> tempi(const Trainer& trainer, int tempoSet, int passes) {
    // The first pass plays the start tempo itself, so n passes take only n - 1 calls of afterPass.
    // A trainer whose start tempo is 0 begins at tempoSet instead.
    TrainerState state{trainerStartTempo(trainer, tempoSet), 0};
    std::vector<int> out{state.tempo};
    for (int i = 1; i < passes; ++i) {
        state = afterPass(trainer, state);
        out.push_back(state.tempo);
    }
    return out;
}

}  // namespace

TEST(PracticeTrainer, SequencesOfTempi) {
    const struct {
        const char* what;
        Trainer trainer;
        int tempoSet;
        std::vector<int> tempi;
    } cases[] = {
        {"the default: +5 every pass up to 100, from the tempo set",
         Trainer{},
         85,
         {85, 90, 95, 100, 100, 100}},
        {"from a start tempo, a step every two passes",
         Trainer{60, 10, 2, 90, 0},
         100,
         {60, 60, 70, 70, 80, 80, 90, 90, 90}},
        {"a step that overshoots stops at the target",
         Trainer{25, 30, 1, 70, 0},
         100,
         {25, 55, 70, 70}},
        {"a step of 0 keeps the tempo", Trainer{50, 0, 1, 100, 0}, 80, {50, 50, 50}},
        {"at or above the target nothing moves", Trainer{0, 5, 1, 100, 0}, 120, {120, 120, 120}},
    };
    // With 25, a step of 30 and a target of 70, the second step would give 85 and is held at 70. A
    // tempo already above the target, such as 120 over 100, is not pulled down.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tempi(c.trainer, c.tempoSet, static_cast<int>(c.tempi.size())), c.tempi);
    }
}

TEST(PracticeTrainer, SettingsAreKeptInRange) {
    const Trainer wild{10, -5, 0, 500, 9000};
    const Trainer kept = clamped(wild);
    EXPECT_EQ(kept.startTempo, kSlowestTempo);
    EXPECT_EQ(kept.step, 0);
    EXPECT_EQ(kept.passesPerStep, 1);
    EXPECT_EQ(kept.target, kFastestTempo);
    EXPECT_EQ(kept.pauseMs, kLongestPauseMs);
    // Compares whole trainers, so a default that clamping altered would show here, whichever field
    // it is.
    EXPECT_EQ(clamped(Trainer{}), Trainer{});  // the defaults are in range; a start of 0 stays
}

TEST(PracticeTrainer, SummarySaysTheSettings) {
    EXPECT_EQ(trainerSummary(Trainer{}), "+5 % every pass up to 100 %");
    EXPECT_EQ(trainerSummary(Trainer{60, 10, 2, 90, 2500}),
              "from 60 %: +10 % every 2 passes up to 90 %, 2.5 s pause");
}
