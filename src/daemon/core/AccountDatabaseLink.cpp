/*
 * Ties one server-database scheduler to the daemon's controller, the operations coordinator and
 * the message channel, through a link state shared by way of the daemon context. The scheduler
 * must be installed before it is linked: until then calls meant for it are dropped and linking
 * returns without effect. Work arriving from the channel, from a finished backup or from a rebuilt
 * database is queued to the scheduler's own thread, while the scheduler reaches back through
 * hooks. Removing paths from an account's downloaded database goes straight to that database's
 * controller and needs no scheduler.
 */
#include "core/AccountDatabaseLink.h"

#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/DaemonComposition.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/EnumerationRequests.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "operations/RepositoryDownloads.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/UserDS.h"

#include <QMetaObject>
#include <QPointer>

namespace {

// Queues fn on the thread the scheduler lives in and returns before it has run, so callers get no
// result and must capture their arguments by value. Without a scheduler fn is discarded, not kept
// for later. The link is captured as a bare pointer and has to outlive the queued call.
void onMainThread(AccountDatabaseLinkState *link, std::function<void(ServerDatabaseDownloadScheduler &)> fn)
{
    ServerDatabaseDownloadScheduler *scheduler = link->scheduler.data();
    if (!scheduler)
        return;
    QMetaObject::invokeMethod(
        scheduler,
        [link, fn = std::move(fn)] {
            // Looked up again because the call runs later, when the link may have changed.
            if (link->scheduler)
                fn(*link->scheduler);
        },
        Qt::QueuedConnection);
}

} // namespace

void accountDeduplicationStateChanged(const DaemonCoreContext &context, const DeduplicationStateMessage &change)
{
    AccountDatabaseLinkState *link = context.accountDatabases;
    // The scheduler's hooks hand its flags to the controller as it sets them.
    onMainThread(link, [change](ServerDatabaseDownloadScheduler &scheduler) { scheduler.deduplicationStateChanged(change); });
}

// Creates the scheduler once per link; a repeat call while one exists changes nothing. The
// controller is its parent, so Qt deletes the scheduler along with it.
void installAccountDatabaseScheduler(SolvaneDaemonController *controller)
{
    AccountDatabaseLinkState &link = *controller->context().accountDatabases;
    if (link.scheduler)
        return;
    link.controller = controller;
    // The operations' registry and logger, as the coordinator has them.
    SolvaneCoreOperationsCoordinator *coordinator = controller->context().coordinator;
    auto *scheduler = new ServerDatabaseDownloadScheduler(coordinator->context(), controller);
    link.scheduler = scheduler;
    ServerDatabaseDownloadScheduler::Hooks hooks;
    // Set before the enumeration the message asks for is queued: it picks
    // its restart type from them.
    QPointer<SolvaneDaemonController> owner = controller;
    // The guarded pointer turns this hook into a no-op once the controller is gone.
    hooks.dedupStateChanged = [owner] {
        if (owner)
            owner->setIsDedupStateChanged(true);
    };
    hooks.userTypeToBeUpdated = [owner] {
        if (owner)
            owner->setShouldUpdateUserType(true);
    };
    hooks.isOnlineBackupRunning = [coordinator](const QString &user, const QString &profile) {
        return coordinator->doesOperationExistForUser(user, 0, profile);
    };
    // Only queues the enumeration; user and profile are copied because the request runs after the
    // hook has returned.
    hooks.enumerationNow = [](const QString &user, const QString &profile) {
        EnumerationRequests::inRequestQueue([user, profile] { EnumerationRequests::enumerationNowFromSetting(user, profile); });
    };
    hooks.startRepositoryDownload = [context = coordinator->context()](
                                        const QString &user, const QString &profile) {
        RepositoryDownloads::start(context, user, profile);
    };
    scheduler->setHooks(std::move(hooks));
    ServerDatabaseDownloadScheduler::install(scheduler);
}

void addAccountDatabaseCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &completion,
                                       const DaemonCoreContext &context)
{
    // A backup that made links leaves its marker; the coordinator hands the
    // profile on when the backup ends.
    completion.recreateRepositoryDatabase = [link = context.accountDatabases](const QString &profile) {
        onMainThread(link, [profile](ServerDatabaseDownloadScheduler &scheduler) {
            scheduler.recreateRepoDBPostBackupCompletionWithProfile(profile);
        });
    };
}

// Which database is changed depends on mpcName. With a name, the account type is not looked at and
// the production variant gets the name as well; with an empty one, only the two deduplicated types
// go on. Either way, an account without a downloaded database, or one for which no controller is
// returned, is left as it is.
void removeFromAccountDatabase(UserDS &users, const QString &user, const QString &profile, const QStringList &paths,
                               const QString &mpcName)
{
    // One computer's folders of a multiple-computer account: only where
    // the account keeps a downloaded database.
    if (!mpcName.isEmpty()) {
        if (!SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile))
            return;
        if (const std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile))
            account->removeDeletedFilesFromProductionAccountDBHvfile_cleanup(paths, profile, QStringLiteral("Online"), mpcName);
        return;
    }
    const UserAccountType type = users.typeOfUser(user, profile);
    if ((type != UserAccountType::Dedup && type != UserAccountType::DedupBySettings)
        || !SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile))
        return;
    if (const std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile))
        account->removeDeletedFilesFromAccountDBHvfile_cleanup(paths, profile, QStringLiteral("Online"));
}

void downloadRebuiltAccountDatabase(const DaemonCoreContext &context, const QString &user, const QString &profile)
{
    onMainThread(context.accountDatabases, [user, profile](ServerDatabaseDownloadScheduler &scheduler) {
        scheduler.accountDBDowloadForLastCreateTimeOnDaemonRestartWithUser(user, profile);
    });
}

void linkAccountDatabases(SolvaneDaemonController *controller)
{
    // Linked once for each scheduler (a new controller makes a new one).
    AccountDatabaseLinkState &link = *controller->context().accountDatabases;
    ServerDatabaseDownloadScheduler *scheduler = link.scheduler.data();
    // A second call for the same scheduler stops here; otherwise startupFinished would be
    // connected twice and each start would begin the downloads twice.
    if (!scheduler || link.linked == scheduler)
        return;
    link.linked = scheduler;
    DaemonComposition::installAccountDatabaseHooks(controller->context());
    // With the scheduler as context object, Qt drops the connection when the scheduler is
    // destroyed, so the bare pointer is not used after that.
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, scheduler, [controller, scheduler] {
        scheduler->startAsyncServerDBDownload(controller->homeDirProfile());
        scheduler->startAccountDBDownloadTimer();
    });
}

void installAccountDatabaseChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    // The context is captured by value, since the action is called long after this function's
    // reference parameter has gone.
    dispatcher.setAction(ChannelMessageType::DeduplicationState, [context](const ChannelFrame &frame) {
        accountDeduplicationStateChanged(context, frame.as<DeduplicationStateMessage>());
    });
}
