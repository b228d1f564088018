#pragma once
// The rows of the console's backup-set view: {"path", "count", "size"}
// per path, with the counts and sizes of the set's size report (the
// count of files under "count", their size under "size").
#include <QString>
#include <QStringList>
#include <QVariantList>

struct RemoteContext;

namespace BackupSetReportRows {

// One row per path of the set's size report: the path standardized (no
// "/" after a folder), its "count" and "size" as the report gives them
// (missing paths marked so), and "chk" "1". kind: "OnlineBackupSet", else
// the local set.
QVariantList existing(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user);

// The rows for a set after a change: the existing rows whose path the set
// still holds, in their order, then a row for every other path of the set
// with "size" "Scanning..." and an empty "count".
QVariantList afterChange(const QStringList &paths, const QVariantList &existingRows);

} // namespace BackupSetReportRows
