// The rules of the preview's practice loop, without widgets: where A and B may lie, and how a
// loop that speeds up picks the tempo of its next pass. Its options are data: the table below
// says each one's name, type, default and where the window shows it.
#pragma once

#include <array>
#include <optional>

namespace quillon::practice {

enum class OptionType { Bool, Percent };

struct Option {
    const char* name;
    OptionType type;
    int defaultValue;
    const char* whereShown;
};

enum class OptionId { SpeedUp, SpeedUpStep, SpeedUpLimit };

inline constexpr std::array<Option, 3> kOptions{{
    {"LoopSpeedUp", OptionType::Bool, 0, "bottom bar: the speed-up button beside A and B"},
    {"LoopSpeedUpStep", OptionType::Percent, 5, "speed-up button: its caption and tooltip"},
    {"LoopSpeedUpLimit", OptionType::Percent, 100, "speed-up button: its tooltip"},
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

// The span that A and B give: B before A swaps them; no B, or a span too short, gives none.
std::optional<Span> spanOf(std::optional<double> a, std::optional<double> b);

// The tempo of the next pass: `step` percent faster, up to `limit`; a tempo at or above the
// limit stays where it is.
int nextPassTempo(int tempo, int step, int limit);

}  // namespace quillon::practice
