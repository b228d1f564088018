#include "remote/BackupSetReportRows.h"

#include "remote/AccountDetails.h"

#include <QDir>
#include <QSet>
#include <QVariantMap>

namespace BackupSetReportRows {

namespace {

QString standardized(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

} // namespace

QVariantList existing(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user)
{
    QVariantList rows;
    for (const QVariant &entry : AccountDetails::backupSetSizeReport(context, kind, profile, user)) {
        const QVariantMap report = entry.toMap();
        // The console reads the entry's size under "count" and its file
        // count under "size".
        rows << QVariantMap{{QStringLiteral("path"), standardized(report.value(QStringLiteral("path")).toString())},
                            {QStringLiteral("count"), report.value(QStringLiteral("size"))},
                            {QStringLiteral("size"), report.value(QStringLiteral("count"))},
                            {QStringLiteral("chk"), QStringLiteral("1")}};
    }
    return rows;
}

QVariantList afterChange(const QStringList &paths, const QVariantList &existingRows)
{
    QSet<QString> wanted;
    for (const QString &path : paths)
        wanted.insert(standardized(path));
    QVariantList rows;
    QSet<QString> shown;
    for (const QVariant &row : existingRows) {
        const QString path = standardized(row.toMap().value(QStringLiteral("path")).toString());
        if (wanted.contains(path) && !shown.contains(path)) {
            rows << row;
            shown.insert(path);
        }
    }
    for (const QString &path : paths)
        if (!shown.contains(standardized(path))) {
            rows << QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("size"), QStringLiteral("Scanning...")},
                                {QStringLiteral("count"), QString()}};
            shown.insert(standardized(path));
        }
    return rows;
}

} // namespace BackupSetReportRows
