#pragma once
// Start-up link of the account databases of deduplicating accounts: the
// download scheduler made on the main thread, the start-up downloads with
// the 1,800-second restart timer, the "DeduplicationState" channel message,
// the scheduler's account call, the rebuilt-index download and the
// repository downloads (one at a time, on a queue of their own).
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "protocol/SettingsChangeMessages.h"

#include <QPointer>
#include <QStringList>

class ServerDatabaseDownloadScheduler;
class SolvaneDaemonController;
class UserDS;
struct DaemonCoreContext;

// What the link keeps (the process has one, the context's accountDatabases).
// The scheduler is the controller's child: both go when the controller
// does, and a request that arrives after that finds no scheduler.
struct AccountDatabaseLinkState {
    QPointer<ServerDatabaseDownloadScheduler> scheduler;
    QPointer<SolvaneDaemonController> controller;
    // The scheduler whose start-up step was linked (once for each).
    QPointer<ServerDatabaseDownloadScheduler> linked;
};

// The download scheduler, the controller's child, installed for the lower
// folders (made once for each controller); the daemon's composition calls
// it before the first start-up step.
void installAccountDatabaseScheduler(SolvaneDaemonController *controller);
// The rebuild of a profile's repository database after a backup that met
// symbolic links (to the coordinator's completion hooks).
void addAccountDatabaseCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &completion,
                                       const DaemonCoreContext &context);
// The account databases' start-up step: the daemon's composition installs
// their hooks below (once for each download scheduler), and the downloads
// start once start-up has finished.
void linkAccountDatabases(SolvaneDaemonController *controller);
// What the server no longer holds leaves a deduplicating account's
// database too (once downloaded): its lookups would take the files for
// stored.
void removeFromAccountDatabase(UserDS &users, const QString &user, const QString &profile, const QStringList &paths,
                               const QString &mpcName = QString());
// The server's index was rebuilt: the account database is downloaded anew
// (on the main thread, by the download scheduler).
void downloadRebuiltAccountDatabase(const DaemonCoreContext &context, const QString &user, const QString &profile);
// The "DeduplicationState" action; the daemon's composition installs it
// once the channel is open.
class ChannelDispatcher;
void installAccountDatabaseChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context);
// The deduplication state of an account changed (the channel message or the
// scheduler's account call); runs on the main thread.
void accountDeduplicationStateChanged(const DaemonCoreContext &context, const DeduplicationStateMessage &change);
