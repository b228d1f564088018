// The files a run failed or skipped, named with their reasons where the
// user looks: the summary file, the day log's record (the log viewer's
// details), the completion the window's summary reads and the notice. A
// count alone ("Files failed to backup: 1") leaves the user to search the
// details log for which file and why.
#include "scheduler/SolvaneOperationLogsController.h"

#include <QRegularExpression>

namespace {

QString withCapital(QString text)
{
    text = text.trimmed();
    while (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// The path of an error: its file name without the brackets or quotes the
// utility's lines put around it, else the first bracketed part of the
// description that is a path.
QString problemPath(const SolvaneOperationErrorDataModel &error)
{
    QString name = error.errorFileName().trimmed();
    if (name.size() >= 2 && ((name.startsWith(u'[') && name.endsWith(u']')) || (name.startsWith(u'"') && name.endsWith(u'"'))))
        name = name.mid(1, name.size() - 2);
    if (!name.isEmpty())
        return name;
    static const QRegularExpression bracketed(QStringLiteral("\\[(/[^\\]]*)\\]"));
    const QRegularExpressionMatch m = bracketed.match(error.errorDescription());
    return m.hasMatch() ? m.captured(1) : QString();
}

// The reason the description gives ("Reason: permission denied",
// "... Reason : File / Folder does not exist"), as a user reads it.
QString problemReason(const SolvaneOperationErrorDataModel &error)
{
    // The reason follows the path, and a path may hold a line break (or
    // start the text on a line of its own): the reason is read with the
    // path taken out, from the first line that is not empty.
    QString text = error.errorDescription();
    if (const QString path = problemPath(error); !path.isEmpty())
        text.replace(path, QString());
    text = text.trimmed();
    if (error.errorCode() == OperationErrorCode::OutsideProfileScope
        && text.contains(QLatin1String("outside your home folder"), Qt::CaseInsensitive))
        return QStringLiteral("Only your home folder and volumes mounted for you can be backed up");
    // A chosen folder a restore found nothing in.
    if (text.startsWith(QLatin1String("Empty Folder encountered")))
        return QStringLiteral("Nothing was found in the folder to restore");
    static const QRegularExpression reason(QStringLiteral("Reason\\s*:\\s*(.*)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = reason.match(text.section(u'\n', 0, 0));
    if (m.hasMatch() && !m.captured(1).trimmed().isEmpty())
        return withCapital(m.captured(1));
    for (const char *known : {"Permission denied", "Operation not permitted", "No such file or directory"})
        if (text.contains(QLatin1String(known), Qt::CaseInsensitive))
            return QString::fromLatin1(known);
    return QStringLiteral("Unexpected error");
}

} // namespace

QString SolvaneOperationLogsController::problemLine(const SolvaneOperationErrorDataModel &error)
{
    const QString path = problemPath(error);
    const QString reason = problemReason(error);
    return path.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(path, reason);
}

void SolvaneOperationLogsController::noteFileProblem(const SolvaneOperationErrorDataModel &error)
{
    // Retries and the run's own critical errors are no file's fault.
    if (error.FailureType() == OperationFailureType::Retry || error.FailureType() == OperationFailureType::Critical)
        return;
    QMutexLocker lock(&mLock);
    const QString line = problemLine(error);
    if (mProblemFiles.contains(line))
        return;
    ++mProblemFileCount;
    if (mProblemFiles.size() < kNamedProblemFiles)
        mProblemFiles << line;
}

QString SolvaneOperationLogsController::problemSentence() const
{
    const quint64 failed = mStats.fileCountFailureForEngine();
    const quint64 skipped = mStats.fileCountSkippedForEngine();
    if (failed == 0 && skipped == 0)
        return QString();
    const QString done = isRestore() ? QStringLiteral("restored") : QStringLiteral("backed up");
    const auto files = [](quint64 n) { return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n); };
    if (failed > 0 && skipped > 0)
        return QStringLiteral("%1 could not be %2 and %3 skipped.")
            .arg(files(failed), done, skipped == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(skipped));
    if (failed > 0)
        return QStringLiteral("%1 could not be %2.").arg(files(failed), done);
    return QStringLiteral("%1 %2 skipped.").arg(files(skipped), skipped == 1 ? QStringLiteral("was") : QStringLiteral("were"));
}

quint64 SolvaneOperationLogsController::notAttemptedCount() const
{
    const int state = mOpData ? mOpData->operationCurrentState() : SolvaneOperationDataModel::kCompleted;
    if (state != SolvaneOperationDataModel::kFailed && state != SolvaneOperationDataModel::kStopped)
        return 0;
    const quint64 reached = mStats.fileCountSyncForEngine() + mStats.fileCountSuccessForEngine() + mStats.fileCountFailureForEngine();
    const quint64 considered = mStats.fileCountConsideredForEngine();
    return considered > reached ? considered - reached : 0;
}
