#pragma once
// The texts of a finished restore: the summary of the daemon's completion
// frame (and of the older job records), and the re-apply of saved extended
// attributes to restored Time Machine folders.
#include "protocol/OperationProgressMessage.h"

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

// Finds the restored Time Machine folders below the destination and has
// their saved attributes re-applied. Names come from restored data: only
// safe single components are joined into paths, links are never followed,
// and the search goes down as deep as the restored folders go.
class RestoreXattrs {
public:
    enum class Kind { OnlineVorn, LocalVorn, Classic };

    explicit RestoreXattrs(const QString &destination);

    // The folders searched for restore-set paths (see the Kind rules).
    QStringList foldersFor(const QStringList &paths, Kind kind) const;
    void searchXattributesIn(const QStringList &paths, Kind kind);
    void restoreXattributes(const QString &folder);

    // Re-applies one folder's saved attributes; defaults to the shared
    // attribute manager.
    std::function<void(const QString &)> reapply;

private:
    QString mDestination;
};
