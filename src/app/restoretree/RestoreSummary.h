#pragma once
// The texts of a finished restore: the summary of the daemon's completion
// frame (and of the older job records), and the re-apply of saved extended
// attributes to restored Time Machine folders.
#include "protocol/OperationProgressMessage.h"
#include "xattr/RestoreXattrs.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class RestoreSummary {
public:
    // From the completion frame's "statsData": start and end time, files
    // considered, already present, restored now with their size, failures
    // when there are any, then the error text.
    static QString fromStatistics(const QJsonObject &stats);
    // The outcome of a completion frame in one sentence: a plain success,
    // a success in which some files failed (how many of how many), or a
    // failure (with the count when files failed).
    static QString outcome(OperationCompletionStatus completionStatus, const QJsonObject &stats);
    // From an older job record ("StartTime", "incSuccessFileCount",
    // "succesFileCount", "restoreSize", "failureFileCount"), the count of
    // files considered, the end time and an extra text.
    static QString fromRecord(const QVariantMap &record, qint64 totalFileCount, const QString &endTime,
                              const QString &extra);
};
