#include "RunProblemFiles.h"

#include <QJsonArray>
#include <QJsonValue>

namespace RunProblemFiles {

QString text(const QJsonObject &s)
{
    const auto count = [&](const char *key) { return s.value(QLatin1String(key)).toVariant().toLongLong(); };
    const qint64 failed = count("fileCountFailureForEngine");
    const qint64 skipped = count("fileCountSkippedForEngine");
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
    const QJsonArray named = s.value(QStringLiteral("problemFiles")).toArray();
    for (const QJsonValue &line : named)
        t += u'\n' + line.toString();
    const qint64 all = count("problemFileCount");
    if (all > named.size())
        t += QStringLiteral("\n... and %1 more (View Log names them all)").arg(all - named.size());
    return t;
}

} // namespace RunProblemFiles
