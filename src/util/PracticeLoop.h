// The rules of the preview's practice loop, without widgets: where A and B may lie, and how a
// loop that speeds up picks the tempo of its next pass. Its options are data: the table below
// says each one's name, type, default and where the window shows it.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string>

namespace quillon::practice {

enum class OptionType { Bool, Percent, Count, Milliseconds };

struct Option {
    const char* name;
    OptionType type;
    int defaultValue;
    const char* whereShown;
};

enum class OptionId {
    SpeedUp,
    SpeedUpStep,
    SpeedUpLimit,
    SpeedUpStart,
    SpeedUpPassesPerStep,
    SpeedUpPause
};

// The trainer's settings are set in its dialog (the speed-up button's menu, or T).
inline constexpr std::array<Option, 6> kOptions{{
    {"LoopSpeedUp", OptionType::Bool, 0, "bottom bar: the speed-up button beside A and B"},
    {"LoopSpeedUpStep", OptionType::Percent, 5, "speed-up button: its caption and tooltip"},
    {"LoopSpeedUpLimit", OptionType::Percent, 100, "speed-up button: its tooltip"},
    // 0: the trainer starts from the tempo that is set.
    {"LoopSpeedUpStart", OptionType::Percent, 0, "speed-up button: its tooltip"},
    {"LoopSpeedUpPasses", OptionType::Count, 1, "speed-up button: its tooltip"},
    {"LoopSpeedUpPause", OptionType::Milliseconds, 0, "speed-up button: its tooltip"},
}};

constexpr const Option& option(OptionId id) {
    return kOptions[static_cast<size_t>(id)];
}

// The shortest loop A and B may span, in seconds: below it the crossfades would meet.
inline constexpr double kShortestLoopSeconds = 0.1;

// A loop span in file seconds, start before end.
struct Span {
    double start = 0;
    double end = 0;
};

// A loop kept for later: its name, A and B in file seconds, and the tempo, key and tuning it
// was practised at.
struct SavedLoop {
    QString name;
    double start = 0;
    double end = 0;
    int tempo = 100;  // percent
    int key = 0;      // semitones
    int cents = 0;

    bool operator==(const SavedLoop&) const = default;
};

// The span that A and B give: B before A swaps them; no B, or a span too short, gives none.
std::optional<Span> spanOf(std::optional<double> a, std::optional<double> b);

// The tempo of the next pass: `step` percent faster, up to `limit`; a tempo at or above the
// limit stays where it is.
int nextPassTempo(int tempo, int step, int limit);

// The lowest and highest tempo the player and conversions take, in percent.
inline constexpr int kSlowestTempo = 25;
inline constexpr int kFastestTempo = 200;
// The longest pause between two passes, in milliseconds.
inline constexpr int kLongestPauseMs = 5000;

// The speed trainer: from a start tempo, `step` percent faster every `passesPerStep` passes, up
// to `target`, with a pause between passes to reposition the hands. The defaults are the
// trainer's first behaviour: from the tempo set, +5 % every pass, up to 100 %, no pause.
struct Trainer {
    int startTempo = option(OptionId::SpeedUpStart).defaultValue;  // 0: the tempo set
    int step = option(OptionId::SpeedUpStep).defaultValue;
    int passesPerStep = option(OptionId::SpeedUpPassesPerStep).defaultValue;
    int target = option(OptionId::SpeedUpLimit).defaultValue;
    int pauseMs = option(OptionId::SpeedUpPause).defaultValue;

    bool operator==(const Trainer&) const = default;
};

// The settings brought into their ranges: tempi 25..200 (a start of 0 kept), step 0..100,
// passes 1..100, pause 0..5000 ms.
Trainer clamped(Trainer trainer);

// Where the trainer stands: the tempo and the passes played at it since its last step.
struct TrainerState {
    int tempo = 100;
    int passesAtTempo = 0;
};

// The tempo the trainer starts at when the tempo set is `tempo`.
int trainerStartTempo(const Trainer& trainer, int tempo);
// After one more pass: every `passesPerStep` passes the tempo moves a step toward the target
// (nextPassTempo); at the target it stays.
TrainerState afterPass(const Trainer& trainer, TrainerState state);

// "+5 % every pass up to 100 %", "from 60 %: +10 % every 2 passes up to 90 %, 2 s pause": the
// trainer's settings in a line, for the button's tooltip and screen readers.
std::string trainerSummary(const Trainer& trainer);

}  // namespace quillon::practice
