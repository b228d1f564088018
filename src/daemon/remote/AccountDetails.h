#pragma once
// Small services of the console records: an account's credentials as the
// older folder-watch backup takes them, the size report of a backup set
// that the console shows, and the hand-over of a console's error-report
// request to the profile's monitor. Each reads the account's port or type
// in, or sends through, context's registry.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

struct RemoteContext;

namespace AccountDetails {

// The credentials of an account user at a profile, from its login
// details: "Username"; for a storage-service account "Password" (as
// stored), "EPassword" (clear, only when stored), "encpvtkey" (clear: the
// stored "encpvtkey", else the account's stored private key through the
// lookup the account record uses (AccountLoginDetails), left out when neither is there) and "port" (the
// storage port of the profile's last sign-in); for any other account "SolvanePassword" (as stored)
// and "port" "--port=65368"; then "VornServerIP" and "pvtkey" (when
// stored). None without login details. Holds secrets: never log it.
std::optional<QVariantMap> buildUserObject(const RemoteContext &context, const QString &user, const QString &profile);

// One row per path of the set's size file, {"path", "size", "count"}:
// the path with "/" after a folder. For the online set of a deduplicating
// account the entries' "fileSize"/"fileCount" ("scanning" while not known;
// "Folder is missing"/"File is missing" for a path that is gone); for
// every other set the size text ("" while "--", "File/Folder is missing"
// for a path that is gone) and an empty count. Paths are looked at with
// the profile user's rights. kind: "OnlineBackupSet", else the local set.
QVariantList backupSetSizeReport(const RemoteContext &context, const QString &kind, const QString &profile,
                                 const QString &user);

// Asks the profile's monitor to send an error report: a "RemoteManage"
// message {"profile", "ChannelType": "SendErrorReport",
// "SendErrorReportData": data}, to that profile's monitor only.
void sendErrorReportRequestToMonitor(const RemoteContext &context, const QString &profile, const QVariantMap &data);

} // namespace AccountDetails
