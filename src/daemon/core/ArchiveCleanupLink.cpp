#include "core/ArchiveCleanupLink.h"

#include "cleanup/ArchiveCleanupController.h"
#include "cleanup/ArchiveCleanupDBRecreateController.h"
#include "notices/ChannelMessages.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/DaemonCoreContext.h"
#include "core/SolvaneDaemonController.h"
#include "filestate/OneWideQueue.h"
#include "foundation/UserDS.h"
#include "operations/LocalCatalogueDelete.h"
#include "logging/HVBackupProgressLogger.h"

#include <QThreadPool>

namespace {

OneWideQueue &cleanupRequestQueue()
{
    static OneWideQueue *queue = new OneWideQueue(QStringLiteral("archiveCleanupQueue"));
    return *queue;
}

void registerChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    dispatcher.setAction(ChannelMessageType::ArchiveCleanup, [](const ChannelFrame &frame) {
        cleanupRequestQueue().addOperation([message = frame.as<ArchiveCleanupMessage>()](bool run) {
            if (run)
                ArchiveCleanupController::handleArchiveCleanupMessage(message);
        });
    });
    dispatcher.appendAction(ChannelMessageType::DeleteFilesFromDB, [operations = context.operations(),
                                                                    logger = context.logger](const ChannelFrame &frame) {
        // Written at once: a deletion request is rare, and its arrival is
        // what a reader of the trace looks for when records did not go.
        logger->logDaemonTrace(QStringLiteral("DeleteFilesFromDB Received"), true);
        const DeleteFilesFromDBMessage &request = frame.as<DeleteFilesFromDBMessage>();
        if (request.Location == QLatin1String("Local")) {
            // Off the channel's thread: the catalogue may be busy a while.
            QThreadPool::globalInstance()->start([operations, request] {
                LocalCatalogueDelete::deleteRecordInLocalDB(operations, request);
            });
            return;
        }
        ArchiveCleanupController::removeEntriesFromHvfile_cleanupAfterRestoreDeleteForUser(
            request.UserName.value_or(QString()), request.Profile.value_or(QString()));
    });
    dispatcher.setAction(ChannelMessageType::RecreateArchiveCleanupDB, [users = context.users](const ChannelFrame &frame) {
        ArchiveCleanupDBRecreate::Details details =
            ArchiveCleanupDBRecreate::Details::fromMessage(frame.as<RecreateArchiveCleanupDBMessage>());
        // A user's request is for its own profile, named or not, and only
        // that profile's application hears the outcome.
        if (!frame.peer.isRoot())
            details.profileName = frame.peer.userName.isNull() ? QStringLiteral("") : frame.peer.userName;
        ArchiveCleanupDBRecreate::start(details, [users, details](bool success) {
            users->sendData(ChannelMessages::archiveCleanupDBRecreationComplete(success), 0, details.profileName,
                            details.userName);
        });
    });
}

} // namespace

void installArchiveCleanupChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    registerChannelActions(dispatcher, context);
}
