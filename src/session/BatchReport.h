// What a batch did, gathered job by job, and the texts both front ends show of it: the window's
// completion box and quillon-convert's summary list the same failure and warning lines.
#pragma once

#include <QString>
#include <QStringList>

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
};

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
