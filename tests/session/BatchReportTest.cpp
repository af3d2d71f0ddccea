// The loudness line of the completion box, from the figures of the outputs of a batch.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "session/BatchReport.h"

using quillon::convert::LoudnessFigures;
using quillon::session::addLoudness;
using quillon::session::BatchOutcome;
using quillon::session::loudnessSummary;

namespace {

// With measured false the two numbers are placeholders: the silent rows pass 0 and 0, which must
// not widen the range or raise the peak.
LoudnessFigures figures(double lufs, double peak, bool measured = true) {
    LoudnessFigures f;
    f.measured = measured;
    f.integratedLufs = lufs;
    f.truePeakDbtp = peak;
    return f;
}

TEST(BatchReport, LoudnessSummaryOfTheMeasuredOutputs) {
    // An empty optional leaves its clause out of the line, unlike 0.0, which prints "peak limit 0
    // dBTP".
    constexpr std::optional<double> kOff;
    const struct {
        const char* name;
        // Order does not matter: -12.1, -18.3 and -15 give the range −18.3 to −12.1, and the peak
        // shown is the highest, 1.04 as +1.0.
        std::vector<LoudnessFigures> outputs;
        std::optional<double> normalizedLufs;
        std::optional<double> peakLimitDbtp;
        // Measured figures keep one decimal, while targets drop a zero one: -16.0 reads −16, -14.5
        // stays. Negative numbers take U+2212, not a hyphen. With nothing measured the line is
        // empty, even when targets are set.
        const char* summary;
    } cases[] = {
        {"none", {}, kOff, kOff, ""},
        {"silence only", {figures(0, 0, false)}, kOff, kOff, ""},
        {"one",
         {figures(-14.24, -0.81)},
         kOff,
         kOff,
         "Loudness: \u221214.2 LUFS, peak \u22120.8 dBTP"},
        {"several, silence left out",
         {figures(-12.1, -3.0), figures(0, 0, false), figures(-18.3, 1.04), figures(-15, -0.4)},
         kOff,
         kOff,
         "Loudness: \u221218.3 to \u221212.1 LUFS, highest peak +1.0 dBTP"},
        {"normalised",
         {figures(-16.02, -1.31)},
         -16.0,
         -1.0,
         "Loudness: \u221216.0 LUFS, peak \u22121.3 dBTP; normalised to \u221216 LUFS, peak "
         "limit \u22121 dBTP"},
        {"several normalised to a fraction",
         {figures(-14.4, -2.0), figures(-14.6, -2.2)},
         -14.5,
         0.0,
         "Loudness: \u221214.6 to \u221214.4 LUFS, highest peak \u22122.0 dBTP; normalised to "
         "\u221214.5 LUFS, peak limit 0 dBTP"},
        {"limited only",
         {figures(-9.0, -2.5)},
         kOff,
         -2.5,
         "Loudness: \u22129.0 LUFS, peak \u22122.5 dBTP; peak limit \u22122.5 dBTP"},
        {"normalised, nothing measured", {figures(0, 0, false)}, -16.0, -1.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, because addLoudness accumulates into it.
        BatchOutcome outcome;
        outcome.normalizedLufs = c.normalizedLufs;
        outcome.peakLimitDbtp = c.peakLimitDbtp;
        for (const LoudnessFigures& f : c.outputs) {
            addLoudness(outcome, f);
        }
        EXPECT_EQ(loudnessSummary(outcome).toStdString(), c.summary);
    }
}

}  // namespace
