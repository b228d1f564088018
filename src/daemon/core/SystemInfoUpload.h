#pragma once
// The account's system information: a one-line XML summary of this
// computer's last backup (its size, time and file counts), written into the
// account's session-upload folder for the computer and uploaded into the
// account's log folder on the server ("/backup_restore_logs_do_not_delete/
// <computer>/<computer>.xml"). The mirror update writes it at the end of
// each cycle of an account that keeps a mirror here.
//
// Inputs, in "<RootUserFolder>/SessionUpload/<computer>/" (the operation
// logs write them at the end of each online job): "BackupTime.txt" (without
// it nothing is written or sent) and "FileCountInfo.plist" ("totalSize",
// "FileCount", "SuccessCount", "FailureCount", "AlreadyPresent"). Without a
// "totalSize" the size is that of the mirror's rows below the computer's
// folder (the whole mirror for an account without one). A "_MAC" at the
// end of the computer's name is not part of the folder names.
//
// Nothing is uploaded while the support marker ("MagicFile") exists; the
// file is still written.
//
// Every value is escaped; the inputs are read without following a link;
// the files written stay the profile user's, and the utility uploads them
// as that user.
#include "operations/CoreOperationsContext.h"

#include <QString>
#include <QVariantMap>

namespace SystemInfoUpload {

// The file's text: the declaration, then "<machinedetails>" with
// QuotaSize, LastBackup and the counts present in counts, in a fixed order.
QString systemInfoXml(const QString &quotaSize, const QString &lastBackup, const QVariantMap &counts);

struct Result {
    QString file;       // the XML written ("" when nothing was)
    bool uploaded = false;
};
// Writes and uploads the system information of the account at profile
// (on the calling thread; the utility's run is waited for), with the
// account kind of context's registry, tracing to its logger.
Result update(const CoreOperationsContext &context, const QString &profile, const QString &user);

} // namespace SystemInfoUpload
