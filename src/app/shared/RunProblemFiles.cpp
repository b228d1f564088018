/*
 * Turns a run's failed and skipped counts and its list of problem files into one block of text.
 */
#include "RunProblemFiles.h"

namespace RunProblemFiles {

QString text(const RunOutcome &outcome)
{
    const RunSummary &s = outcome.summary;
    // A run that gives no failed count is treated as having none.
    const qint64 failed = outcome.counts.failed.value_or(0);
    const qint64 skipped = s.skipped;
    if (failed <= 0 && skipped <= 0)
        return QString();
    const auto files = [](qint64 n) { return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n); };
    QString t;
    // With 3 failed and 1 skipped: "3 files could not be backed up and 1 was skipped."
    if (failed > 0 && skipped > 0)
        t = QStringLiteral("%1 could not be backed up and %2 skipped.")
                .arg(files(failed), skipped == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(skipped));
    else if (failed > 0)
        t = QStringLiteral("%1 could not be backed up.").arg(files(failed));
    else
        t = QStringLiteral("%1 %2 skipped.").arg(files(skipped), skipped == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    for (const QString &line : s.problemFiles)
        t += u'\n' + line;
    // A count of 12 with 10 lines listed ends in "... and 2 more".
    if (s.problemFileCount > s.problemFiles.size())
        t += QStringLiteral("\n... and %1 more (View Log names them all)").arg(s.problemFileCount - s.problemFiles.size());
    return t;
}

} // namespace RunProblemFiles
