/*
 * Looks a batch up in the account database, then hands any matched paths to the file-state
 * database's cleanup table, both under "Online".
 */
#include "enumeration/SolvaneSyncCheckDedup.h"

#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"

#include <QStringList>

SolvaneSyncCheckDedup::SolvaneSyncCheckDedup(const QString &userName, const QString &profileName)
    : mProfileName(profileName), mUserName(userName)
{
}

QStringList SolvaneSyncCheckDedup::syncCheckIfAccountDBPresentAndUpdateSyncBackupStatus(QVariantMap &batch, QString *failure)
{
    const std::shared_ptr<SVServerDatabaseController> account =
        SVServerDatabaseController::controllerForUser(mUserName, mProfileName);
    // Failure stays untouched here, so callers cannot tell a missing account database from no
    // matches.
    if (!account)
        return {};
    const QStringList matched = account->fetchMatchedFilesFromDBWith(mProfileName, batch, QStringLiteral("Online"), failure);
    if (matched.isEmpty())
        return matched;
    // A database set beforehand wins over the registry's; with neither, the matches are still
    // returned but the cleanup update is skipped.
    if (const std::shared_ptr<DataBaseController> db = mDb ? mDb : DataBaseController::controllerForUser(mUserName, mProfileName))
        db->updateCleanupTableForSyncFilePaths(matched, mProfileName, QStringLiteral("Online"));
    return matched;
}
