#include "protocol/RunSummary.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariantMap>

namespace {

// A flag as the core frames write it: a number, a boolean or a text "1"
// or "true".
bool truthy(const QVariant &value)
{
    const QJsonValue v = QJsonValue::fromVariant(value);
    if (v.isString())
        return v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return v.toBool() || v.toInt() != 0;
}

// A count as the frames carry it: a decimal text or a number; 0 when absent.
qint64 countOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toLongLong();
}

std::optional<qint64> presentCount(const QVariantMap &map, const char *key)
{
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd())
        return std::nullopt;
    return it->toLongLong();
}

} // namespace

RunSummary RunSummary::fromCompletion(const OperationProgressMessage &message)
{
    const QVariantMap stats = message.statsData.value_or(QVariantMap());
    RunSummary summary;
    summary.startTime = QJsonValue::fromVariant(stats.value(QStringLiteral("startTime"))).toString();
    summary.endTime = QJsonValue::fromVariant(stats.value(QStringLiteral("endTime"))).toString();
    summary.summaryWanted = truthy(message.shouldShowDisplaySummary);
    summary.backupSetChange = truthy(message.otherOperationData.value(QStringLiteral("IsBackupSetChange")));
    summary.alreadyPresent = presentCount(stats, "fileCountSyncForEngine");
    summary.backedUpBytes = countOf(stats, "totalBackedUpFileSizeForEngine");
    summary.skipped = countOf(stats, "fileCountSkippedForEngine");
    summary.notAttempted = countOf(stats, "fileCountNotAttempted");
    summary.failureCountMismatch = truthy(stats.value(QStringLiteral("DidFailureCountMismatchOccur")));
    for (const QJsonValue &line : QJsonValue::fromVariant(stats.value(QStringLiteral("problemFiles"))).toArray())
        summary.problemFiles.append(line.toString());
    summary.problemFileCount = countOf(stats, "problemFileCount");
    return summary;
}

RunSummary RunSummary::fromOlderData(const QVariant &data)
{
    const QVariantMap map = data.toMap();
    RunSummary summary;
    summary.startTime = map.value(QStringLiteral("StartTime")).toString();
    summary.remoteStart = map.value(QStringLiteral("isRemoteStart")).toBool();
    summary.timerRun = map.contains(QStringLiteral("isTimerBackup"));
    summary.backupSetChange =
        data.typeId() == QMetaType::QVariantMap && map.contains(QStringLiteral("IsBackupSetChange"));
    summary.alreadyPresent = presentCount(map, "incSuccessFileCount");
    summary.backedUpBytes = countOf(map, "TotalBackedupSize");
    return summary;
}
