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

// The scheduler is the controller's child: both go when the controller
// does, and a request that arrives after that finds no scheduler.
QPointer<ServerDatabaseDownloadScheduler> gScheduler;
QPointer<SolvaneDaemonController> gController;

void onMainThread(std::function<void(ServerDatabaseDownloadScheduler &)> fn)
{
    ServerDatabaseDownloadScheduler *scheduler = gScheduler.data();
    if (!scheduler)
        return;
    QMetaObject::invokeMethod(
        scheduler,
        [fn = std::move(fn)] {
            if (gScheduler)
                fn(*gScheduler);
        },
        Qt::QueuedConnection);
}

} // namespace

void accountDeduplicationStateChanged(const DeduplicationStateMessage &change)
{
    onMainThread([change](ServerDatabaseDownloadScheduler &scheduler) {
        scheduler.deduplicationStateChanged(change);
        if (gController) {
            gController->setIsDedupStateChanged(scheduler.isDedupStateChanged());
            if (scheduler.shouldUpdateUserType())
                gController->setShouldUpdateUserType(true);
        }
    });
}

void installAccountDatabaseScheduler(SolvaneDaemonController *controller)
{
    if (gScheduler)
        return;
    gController = controller;
    // The operations' registry and logger, as the coordinator has them.
    SolvaneCoreOperationsCoordinator *coordinator = controller->context().coordinator;
    gScheduler = new ServerDatabaseDownloadScheduler(coordinator->context(), controller);
    ServerDatabaseDownloadScheduler::Hooks hooks;
    hooks.isOnlineBackupRunning = [coordinator](const QString &user, const QString &profile) {
        return coordinator->doesOperationExistForUser(user, 0, profile);
    };
    hooks.enumerationNow = [](const QString &user, const QString &profile) {
        EnumerationRequests::inRequestQueue([user, profile] { EnumerationRequests::enumerationNowFromSetting(user, profile); });
    };
    hooks.startRepositoryDownload = [context = coordinator->context()](
                                        const QString &user, const QString &profile) {
        RepositoryDownloads::start(context, user, profile);
    };
    gScheduler->setHooks(std::move(hooks));
    ServerDatabaseDownloadScheduler::install(gScheduler);
}

void addAccountDatabaseCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &completion)
{
    // A backup that made links leaves its marker; the coordinator hands the
    // profile on when the backup ends.
    completion.recreateRepositoryDatabase = [](const QString &profile) {
        onMainThread([profile](ServerDatabaseDownloadScheduler &scheduler) {
            scheduler.recreateRepoDBPostBackupCompletionWithProfile(profile);
        });
    };
}

void removeFromAccountDatabase(UserDS &users, const QString &user, const QString &profile, const QStringList &paths)
{
    const UserAccountType type = users.typeOfUser(user, profile);
    if ((type != UserAccountType::Dedup && type != UserAccountType::DedupBySettings)
        || !SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile))
        return;
    if (const std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile))
        account->removeDeletedFilesFromAccountDBHvfile_cleanup(paths, profile, QStringLiteral("Online"));
}

void downloadRebuiltAccountDatabase(const QString &user, const QString &profile)
{
    onMainThread([user, profile](ServerDatabaseDownloadScheduler &scheduler) {
        scheduler.accountDBDowloadForLastCreateTimeOnDaemonRestartWithUser(user, profile);
    });
}

void linkAccountDatabases(SolvaneDaemonController *controller)
{
    // Linked once for each scheduler (a new controller makes a new one).
    static QPointer<ServerDatabaseDownloadScheduler> linked;
    if (!gScheduler || linked == gScheduler)
        return;
    linked = gScheduler;
    DaemonComposition::installAccountDatabaseHooks(controller->context());
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, gScheduler, [controller] {
        gScheduler->startAsyncServerDBDownload(controller->homeDirProfile());
        gScheduler->startAccountDBDownloadTimer();
    });
}

void installAccountDatabaseChannelActions(ChannelDispatcher &dispatcher)
{
    dispatcher.setAction(ChannelMessageType::DeduplicationState,
                         [](const ChannelFrame &frame) { accountDeduplicationStateChanged(frame.as<DeduplicationStateMessage>()); });
}
