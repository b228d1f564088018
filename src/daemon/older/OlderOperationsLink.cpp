/*
 * Hands each call to the core operation manager, the coordinator, the tunnel or the account
 * database and returns what they answer. Nothing is kept here between calls, so they may come in
 * any order.
 */
#include "older/OlderOperationsLink.h"

#include "foundation/UserDS.h"
#include "operations/ClassicTunnel.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

namespace OlderOperationsLink {

QString emptyBackupSetText() { return SolvaneCoreOperationManager::emptyBackupSetText(); }

QString operationFolderFailedText(const QString &reason) { return SolvaneCoreOperationManager::operationFolderFailedText(reason); }

QString destinationEjectedText() { return SolvaneCoreOperationManager::destinationEjectedText(); }

QString bandwidthThrottleKeyFor(const QString &user) { return SolvaneCoreOperationManager::bandwidthThrottleKeyFor(user); }

QString bandwidthThrottleValueFor(const QString &user) { return SolvaneCoreOperationManager::bandwidthThrottleValueFor(user); }

std::shared_ptr<ThumbnailOperationManager> thumbnailQueueForBackup(const SolvaneUserData &account, const QString &profile)
{
    // The user data object is dereferenced here, so it has to exist before a backup asks for its
    // queue.
    return SolvaneCoreOperationManager::thumbnailQueueForBackup(*UserDS::userDsObject(), account, profile);
}

void onlineBackupEnded(const QString &user, const QString &profile, const QStringList &set)
{
    // The hook is copied first, so the function tested is the one called; with none installed the
    // end passes untold.
    if (const auto ended = SolvaneCoreOperationsCoordinator::sharedCoordinator()->completionHooks().onlineBackupEnded)
        ended(user, profile, set);
}

bool classicTunnelChosen(const std::function<void(const QString &)> &trace)
{
    return ClassicTunnel::shouldEnableSSL(ClassicTunnel::kToolkitVersion, trace);
}

QVariantMap quotaDetails(const QString &userDetailsPath) { return SolvaneDBManager::getQuotaDetails(userDetailsPath); }

} // namespace OlderOperationsLink
