// The online pane's summary of a finished run: the texts it shows, read
// from the run's end record (RunOutcome: its counts, its reason and the
// figures of its summary), for a core completion and for an older job's
// (or the application's own run's) end.
#include "BackupViewController.h"
#include "RunProblemFiles.h"

#include "utility/HVUtility.h"

#include <cmath>

namespace {

// The counts both summaries show, a line each: considered, already
// present (starred where the trash note follows), backed up with its size.
QString countLines(const RunOutcome &outcome, bool dedupOn)
{
    const qint64 present = outcome.summary.alreadyPresent.value_or(0);
    QString t = QStringLiteral("Files considered for backup: %1 \n").arg(outcome.counts.considered.value_or(0));
    t += (present != 0 && !dedupOn ? QStringLiteral("Files already present* in your account: %1 \n")
                                   : QStringLiteral("Files already present in your account: %1 \n"))
             .arg(present);
    t += QStringLiteral("Files backed up now: %1, Size: %2 \n")
             .arg(outcome.counts.succeeded.value_or(0))
             .arg(HVUtility::formatedFileSizeAsString(outcome.summary.backedUpBytes));
    return t;
}

} // namespace

int BackupViewController::calculateTotalLinesFromText(const QString &t)
{
    int lines = 0;
    for (const QString &piece : t.split(QLatin1Char('\n')))
        lines += piece.isEmpty() ? 1 : int(std::ceil(piece.size() / 70.0));
    return lines;
}

void BackupViewController::displaySummaryWithStatistics(const RunOutcome &outcome)
{
    if (isBackupSetChange) {
        isBackupSetChange = false;
        return;
    }
    const RunSummary &s = outcome.summary;
    const RunCounts &n = outcome.counts;
    if (s.alreadyPresent) {
        mHooks->setDisplayRefreshGuide(true);
        isBackupRunningChkForRefreshGuide = false;
    }
    const qint64 present = s.alreadyPresent.value_or(0);
    const bool dedupOn = mHooks->isDedupServer() && mHooks->isDedupMode();
    // A run that failed or skipped files says so first, with the files
    // and their reasons: the counts below would read as a plain success.
    const QString problems = RunProblemFiles::text(outcome);
    QString t = problems.isEmpty() ? QString() : problems + QStringLiteral("\n\n");
    t += QStringLiteral("Start Time: %1 \n").arg(s.startTime.toUpper());
    t += QStringLiteral("End  Time: %1 \n\n").arg(s.endTime);
    t += countLines(outcome, dedupOn);
    int lines = problems.isEmpty() ? 0 : calculateTotalLinesFromText(problems) + 1;
    bool extra = !problems.isEmpty();
    if (n.failed.value_or(0) != 0) {
        t += QStringLiteral("Files failed to backup: %1").arg(*n.failed);
        lines = 1;
        t += QStringLiteral("\n");
    }
    // A run that stopped early: the files it never reached, so that the
    // counts add up to the files considered.
    if (s.notAttempted != 0) {
        t += QStringLiteral("Files not attempted (the backup stopped before them): %1\n").arg(s.notAttempted);
        ++lines;
    }
    t += QStringLiteral("\n");
    if (!outcome.reason.isNull()) {
        const QString &e = outcome.reason;
        if (!e.startsWith(QLatin1Char('\n')))
            t += QStringLiteral("\n");
        t += e;
        lines += calculateTotalLinesFromText(e);
        extra = true;
    }
    if (s.failureCountMismatch) {
        t += QStringLiteral("\nSome files / folders could not be backed up due to an unexpected error.");
        lines += 2;
        extra = true;
    }
    int extraHeight = 0;
    if (mHooks->isDedupServer() || present < 1) {
        extraHeight = extra ? 8 : 0;
    } else {
        if (extra) {
            t += QStringLiteral("\n");
            lines += 1;
        }
        t += QStringLiteral("\n* If files are in Trash, they may be restored directly to the account if the files match "
                            "your backup set items during backup. These files will be included in the 'Files already "
                            "present' count.\n");
        lines += 3;
        extraHeight = 8;
    }
    showSummary(t, lines * 15 + extraHeight);
}

void BackupViewController::displayBackupSummary(const RunOutcome &outcome, const QString &reason)
{
    if (isBackupSetChange) {
        isBackupSetChange = false;
        return;
    }
    const RunSummary &s = outcome.summary;
    const RunCounts &n = outcome.counts;
    const qint64 present = s.alreadyPresent.value_or(0);
    const bool dedupOn = mHooks->isDedupServer() && mHooks->isDedupMode();
    QString t = QStringLiteral("Start Time: %1 \n").arg(s.startTime.toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(HVUtility::getSessionLogTime().toUpper());
    t += countLines(outcome, dedupOn);
    if (n.failed.value_or(0) != 0)
        t += QStringLiteral("Files failed to backup: %1").arg(*n.failed);
    if (!mHooks->isDedupServer() && present > 0)
        t += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match "
                            "your backup set items during backup. These files will be included in the 'Files already "
                            "present' count.\n");
    t += reason;
    showSummary(t, 0);
}

void BackupViewController::showSummary(const QString &t, int height)
{
    mSummaryText = t;
    mSummaryHeight = height;
    mSummaryVisible = true;
    emit changed();
    emit summaryShown();
}
