// The loudness line of the completion box, from the figures of the outputs of a batch.
#include <gtest/gtest.h>

#include <vector>

#include "session/BatchReport.h"

using quillon::convert::LoudnessFigures;
using quillon::session::addLoudness;
using quillon::session::BatchOutcome;
using quillon::session::loudnessSummary;

namespace {

LoudnessFigures figures(double lufs, double peak, bool measured = true) {
    LoudnessFigures f;
    f.measured = measured;
    f.integratedLufs = lufs;
    f.truePeakDbtp = peak;
    return f;
}

TEST(BatchReport, LoudnessSummaryOfTheMeasuredOutputs) {
    const struct {
        const char* name;
        std::vector<LoudnessFigures> outputs;
        const char* summary;
    } cases[] = {
        {"none", {}, ""},
        {"silence only", {figures(0, 0, false)}, ""},
        {"one", {figures(-14.24, -0.81)}, "Loudness: \u221214.2 LUFS, peak \u22120.8 dBTP"},
        {"several, silence left out",
         {figures(-12.1, -3.0), figures(0, 0, false), figures(-18.3, 1.04), figures(-15, -0.4)},
         "Loudness: \u221218.3 to \u221212.1 LUFS, highest peak +1.0 dBTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchOutcome outcome;
        for (const LoudnessFigures& f : c.outputs) {
            addLoudness(outcome, f);
        }
        EXPECT_EQ(loudnessSummary(outcome).toStdString(), c.summary);
    }
}

}  // namespace
