#pragma once
// What the older path takes from operations/, in one place: the only header
// of older/ that includes operations' own (scripts/daemon-layers checks it).
//
// The texts, settings and hooks older shares with the core operations are
// a few functions here (OlderOperationsLink.cpp reaches the operations'
// manager, coordinator and tunnel for them). The pieces of operations that
// older runs itself are named below, each for what older does with it.
#include "operations/ClassicLoginServers.h"             // a classic login's other servers
#include "operations/ClassicRunTunnel.h"                // a classic run's own TLS tunnel
#include "operations/DatabaseUploadLists.h"             // the file-state database's upload pages
#include "operations/MirrorEngineCommits.h"             // the listing mirror's commits of a run
#include "operations/RestoreAsUser.h"                   // a restore as the profile's user
#include "operations/RestoreDestination.h"              // a restore's target, confined
#include "operations/SVServerDatabaseDownloader.h"      // the deduplicating account's server index
#include "operations/ServerDatabaseDownloadScheduler.h" // its downloads, one at a time
#include "operations/SolvaneDBManager.h"                // an account's file-state database
#include "operations/SolvaneDedupIndexSyncCheck.h"      // whether the server index is current
#include "operations/SolvaneWifiWebDavTransferManager.h" // a Wi-Fi device's small files
#include "operations/TimeMachineAttributes.h"           // a drive backup's attribute lists
#include "operations/WifdEverizUnarchiverOperation.h"   // a Wi-Fi device's archives
#include "operations/WifiDeviceRestoreCopy.h"           // a Wi-Fi device's restore copy

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class SolvaneUserData;
class ThumbnailOperationManager;

namespace OlderOperationsLink {

// The core operations' texts of a refused start.
QString emptyBackupSetText();
QString operationFolderFailedText(const QString &reason);
QString destinationEjectedText();

// The user's bandwidth setting: its key and its value now.
QString bandwidthThrottleKeyFor(const QString &user);
QString bandwidthThrottleValueFor(const QString &user);

// The account's thumbnail queue for a new online backup; null when none.
std::shared_ptr<ThumbnailOperationManager> thumbnailQueueForBackup(const SolvaneUserData &account, const QString &profile);

// An online backup that ran ended: the completion hook installed for it
// hears of it (the listing mirror's update).
void onlineBackupEnded(const QString &user, const QString &profile, const QStringList &set);

// Whether a classic account's runs go through the TLS tunnel (the stored
// choice), traced by trace.
bool classicTunnelChosen(const std::function<void(const QString &)> &trace);

// An account's quota record as its user details file holds it.
QVariantMap quotaDetails(const QString &userDetailsPath);

} // namespace OlderOperationsLink
