// What a batch did, gathered job by job, and the texts both front ends show of it: the window's
// completion box and quillon-convert's summary list the same failure and warning lines.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "convert/core/Loudness.h"

namespace quillon::session {

struct BatchOutcome {
    int converted = 0;
    int skipped = 0;
    QStringList failures;  // "source: reason", in the order the jobs ended
    QStringList warnings;  // "source: warning", of jobs that converted
    QStringList created;   // outputs this batch wrote under names that were free before it
    QStringList replaced;  // outputs this batch wrote over files that existed before it
    bool cancelled = false;
    bool newFilesDeleted = false;  // Cancel removed the `created` outputs again
    // The loudness of the outputs that were measured: the quietest and loudest integrated
    // loudness and the highest true peak.
    int measured = 0;
    double quietestLufs = 0.0;
    double loudestLufs = 0.0;
    double highestPeakDbtp = 0.0;
    // The loudness the batch brought its outputs to, and the true-peak limit it held them under.
    std::optional<double> normalizedLufs;
    std::optional<double> peakLimitDbtp;
};

// Adds a converted job's figures to the outcome's loudness.
void addLoudness(BatchOutcome& outcome, const convert::LoudnessFigures& figures);

// The completion box's line under its message: "Loudness: -14.2 LUFS, peak -0.8 dBTP" for one
// output, "Loudness: -18.3 to -12.1 LUFS, highest peak -0.4 dBTP" for several, followed by
// "; normalised to -16 LUFS, peak limit -1 dBTP" (or "; peak limit -1 dBTP") when the batch did
// so; empty when no output was measured.
QString loudnessSummary(const BatchOutcome& outcome);

// The completion box: the plain message when every job succeeded without a warning, else the
// message followed by each failed file with its reason, then each file converted with a
// warning, then how many were skipped because their outputs existed.
QString completionText(const BatchOutcome& outcome);

// The box after Cancel removed the batch's new files, when outputs that replaced older files
// were kept (they are whole, and the older files are gone); empty when there is nothing to say.
QString cancelledText(const BatchOutcome& outcome);

// quillon-convert's closing lines: "N converted, M skipped, K failed" (", interrupted"), then
// one line per failure and per warning.
QString summaryText(const BatchOutcome& outcome, bool interrupted);

}  // namespace quillon::session
