#include "RunProblemFiles.h"

#include <QJsonArray>
#include <QJsonValue>

namespace RunProblemFiles {

namespace {

QString problemText(qint64 failed, qint64 skipped, const QStringList &named, qint64 all)
{
    if (failed <= 0 && skipped <= 0)
        return QString();
    const auto files = [](qint64 n) { return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n); };
    QString t;
    if (failed > 0 && skipped > 0)
        t = QStringLiteral("%1 could not be backed up and %2 skipped.")
                .arg(files(failed), skipped == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(skipped));
    else if (failed > 0)
        t = QStringLiteral("%1 could not be backed up.").arg(files(failed));
    else
        t = QStringLiteral("%1 %2 skipped.").arg(files(skipped), skipped == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    for (const QString &line : named)
        t += u'\n' + line;
    if (all > named.size())
        t += QStringLiteral("\n... and %1 more (View Log names them all)").arg(all - named.size());
    return t;
}

} // namespace

QString text(const RunOutcome &outcome)
{
    const RunSummary &s = outcome.summary;
    return problemText(outcome.counts.failed.value_or(0), s.skipped, s.problemFiles, s.problemFileCount);
}

QString text(const QJsonObject &s)
{
    const auto count = [&](const char *key) { return s.value(QLatin1String(key)).toVariant().toLongLong(); };
    QStringList named;
    for (const QJsonValue &line : s.value(QStringLiteral("problemFiles")).toArray())
        named.append(line.toString());
    return problemText(count("fileCountFailureForEngine"), count("fileCountSkippedForEngine"), named, count("problemFileCount"));
}

} // namespace RunProblemFiles
