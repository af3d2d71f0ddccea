/*
 * Turns the tally of a batch into the texts shown when it ends. While jobs end, addLoudness folds
 * each job's figures into the shared BatchOutcome; the other functions only read that outcome and
 * build a string, so they can be called in any order once the tally is complete. An empty string
 * from cancelledText or loudnessSummary means there is nothing to show.
 */
#include "session/BatchReport.h"

#include <algorithm>
#include <cmath>

namespace quillon::session {

namespace {

const char* const kCompleted = "Completed Running Audio File Convert";

// A level as it was set: "-16", "-14.5", "0", with the minus the other figures use.
QString settingText(double value) {
    // The magnitude is formatted alone and the sign put back as U+2212. With 'g' and four
    // significant digits, trailing zeros vanish: -16.0 gives "16" and then "−16", while -14.5
    // keeps its half.
    const QString digits = QString::number(std::abs(value), 'g', 4);
    return value < 0 && digits != QStringLiteral("0") ? QStringLiteral("\u2212") + digits : digits;
}

}  // namespace

QString completionText(const BatchOutcome& outcome) {
    const QStringList& failures = outcome.failures;
    const QStringList& warnings = outcome.warnings;
    QString text = QString::fromLatin1(kCompleted);
    // Each section opens with its own blank line, so any of them can be absent without leaving a
    // gap or joining two lists.
    if (!failures.isEmpty()) {
        text +=
            failures.size() == 1
                ? QStringLiteral("\n\nThis file could not be converted:")
                : QStringLiteral("\n\nThese %1 files could not be converted:").arg(failures.size());
        for (const QString& failure : failures) {
            // Appended after arg() has run on the heading, so a file name that contains "%1" stays
            // as it is.
            text += QStringLiteral("\n") + failure;
        }
    }
    if (!warnings.isEmpty()) {
        // Under the failures' list when there is one, so that it scrolls with it.
        text += QStringLiteral("\n\n");
        text += warnings.size() == 1
                    ? QStringLiteral("This file was converted with a warning:")
                    : QStringLiteral("These %1 files were converted with a warning:")
                          .arg(warnings.size());
        for (const QString& warning : warnings) {
            text += QStringLiteral("\n") + warning;
        }
    }
    if (outcome.skipped > 0) {
        // Skipped only when the output existed and the user said so.
        text += outcome.skipped == 1 ? QStringLiteral("\n\n1 file skipped: its output existed")
                                     : QStringLiteral("\n\n%1 files skipped: their outputs existed")
                                           .arg(outcome.skipped);
    }
    return text;
}

QString cancelledText(const BatchOutcome& outcome) {
    // Both conditions are needed: replaced outputs are worth a word only when the new files beside
    // them were deleted.
    if (!outcome.newFilesDeleted || outcome.replaced.isEmpty()) {
        return {};
    }
    QString text = QStringLiteral("The conversion was cancelled and its new files deleted.\n\n");
    text +=
        outcome.replaced.size() == 1
            ? QStringLiteral("This file replaced an older one of the same name and was kept:")
            : QStringLiteral("These %1 files replaced older ones of the same name and were kept:")
                  .arg(outcome.replaced.size());
    for (const QString& path : outcome.replaced) {
        text += QStringLiteral("\n") + path;
    }
    return text;
}

QString summaryText(const BatchOutcome& outcome, bool interrupted) {
    QString summary = QStringLiteral("%1 converted, %2 skipped, %3 failed")
                          .arg(outcome.converted)
                          .arg(outcome.skipped)
                          .arg(outcome.failures.size());
    if (interrupted) {
        summary += QStringLiteral(", interrupted");
    }
    summary += QLatin1Char('\n');
    // Failures come before warnings, each on an indented line of its own. The text ends in a line
    // break in every case, even with both lists empty.
    for (const QString& failure : outcome.failures) {
        summary += QStringLiteral("  failed: ") + failure + QLatin1Char('\n');
    }
    for (const QString& warning : outcome.warnings) {
        summary += QStringLiteral("  warning: ") + warning + QLatin1Char('\n');
    }
    return summary;
}

void addLoudness(BatchOutcome& outcome, const convert::LoudnessFigures& figures) {
    // An unmeasured job must not count, or its figures would enter the range.
    if (!figures.measured) {
        return;
    }
    // The first measured job sets all three figures. Compared with the initial 0.0 instead, a
    // loudness of -14.2 would lose to 0.0 as the loudest. If -18.3 follows -14.2, the range
    // becomes -18.3 to -14.2.
    if (outcome.measured == 0) {
        outcome.quietestLufs = outcome.loudestLufs = figures.integratedLufs;
        outcome.highestPeakDbtp = figures.truePeakDbtp;
    } else {
        outcome.quietestLufs = std::min(outcome.quietestLufs, figures.integratedLufs);
        outcome.loudestLufs = std::max(outcome.loudestLufs, figures.integratedLufs);
        outcome.highestPeakDbtp = std::max(outcome.highestPeakDbtp, figures.truePeakDbtp);
    }
    // Counted last, because the test for the first job above reads this number.
    ++outcome.measured;
}

QString loudnessSummary(const BatchOutcome& outcome) {
    using convert::levelText;
    if (outcome.measured == 0) {
        return {};
    }
    // With one output the quietest and loudest figures are equal, so one of them is enough.
    QString text = outcome.measured == 1
                       ? QStringLiteral("Loudness: %1 LUFS, peak %2 dBTP")
                             .arg(levelText(outcome.loudestLufs, false),
                                  levelText(outcome.highestPeakDbtp, true))
                       : QStringLiteral("Loudness: %1 to %2 LUFS, highest peak %3 dBTP")
                             .arg(levelText(outcome.quietestLufs, false),
                                  levelText(outcome.loudestLufs, false),
                                  levelText(outcome.highestPeakDbtp, true));
    if (outcome.normalizedLufs) {
        text += QStringLiteral("; normalised to %1 LUFS").arg(settingText(*outcome.normalizedLufs));
    }
    if (outcome.peakLimitDbtp) {
        // The limit continues the normalisation's clause with a comma, or opens its own with a
        // semicolon when there was no normalisation.
        text += (outcome.normalizedLufs ? QStringLiteral(", ") : QStringLiteral("; ")) +
                QStringLiteral("peak limit %1 dBTP").arg(settingText(*outcome.peakLimitDbtp));
    }
    return text;
}

}  // namespace quillon::session
