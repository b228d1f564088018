#include "core/SizeCalculationLink.h"

#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "foundation/AccountLoginDetails.h"
#include "platform/Paths.h"

#include <QMutex>

#include <memory>

// Whose sets the sizes are calculated for: the profile whose own program
// last asked (its sign-in's "CalculateSize", a change of its set), else the
// console user's. A desktop session logind does not record has no console
// user, and the user's program still shows its set's sizes. The flags and
// lists read and written are that profile's own, in its home: one user's
// request never touches another's.
struct SizeCalculationOwner {
    QMutex lock;
    QString profile;
    QString account;
};

namespace {

// The account signed in at the console, as its last login left it: a
// storage-service account by its "Username", a classic one by its
// "SolvaneUsername" (the name its lists and flag files are kept under).
QString consoleAccount(SolvaneDaemonController *controller)
{
    if (const auto details = controller->getActiveUserDetails()) {
        const QString account = AccountLoginDetails::namedAccount(*details);
        if (!account.isEmpty())
            return account;
    }
    return controller->gSolvaneUserName();
}

void takeOwner(SizeCalculationOwner &owner, const ChannelFrame &frame, const QString &account)
{
    // Root names the console user's sizes, as before; a user's program its
    // own.
    if (frame.peer.isRoot() || frame.ownProfile().isEmpty() || !Paths::isSafeName(account))
        return;
    QMutexLocker lock(&owner.lock);
    owner.profile = frame.ownProfile();
    owner.account = account;
}

void registerChannelActions(ChannelDispatcher &dispatcher, SizeCalculationScheduler *scheduler,
                            const std::shared_ptr<SizeCalculationOwner> &owner)
{
    dispatcher.setAction(ChannelMessageType::CalculateSize, [scheduler, owner](const ChannelFrame &frame) {
        const QString account = frame.as<CalculateSizeMessage>().solvaneUserName;
        takeOwner(*owner, frame, account);
        scheduler->requestCalculateSize(account);
    });
    dispatcher.setAction(ChannelMessageType::StopSizeCalculation,
                         [scheduler](const ChannelFrame &) { scheduler->requestStopSizeCalculationOfUIDisplay(); });
    dispatcher.appendAction(ChannelMessageType::BackupSetChanged, [scheduler, owner](const ChannelFrame &frame) {
        const BackupSetChangedMessage &change = frame.as<BackupSetChangedMessage>();
        takeOwner(*owner, frame, change.userName);
        scheduler->requestBackupSetChanged(change.changeType.value_or(QString()));
    });
    if (ClientRegistration *registration = dispatcher.registration())
        registration->services().StopSizeCalculationOfUIDisplay = [scheduler] {
            scheduler->requestStopSizeCalculationOfUIDisplay();
        };
}

} // namespace

void linkSizeCalculation(SolvaneDaemonController *controller)
{
    // Lives for the whole process on a thread of its own.
    auto owner = std::make_shared<SizeCalculationOwner>();
    auto *scheduler = new SizeCalculationScheduler([controller, owner] {
        {
            QMutexLocker lock(&owner->lock);
            if (!owner->profile.isEmpty())
                return SizeCalculationScheduler::Context{owner->profile, owner->account};
        }
        return SizeCalculationScheduler::Context{controller->getConsoleUserName(), consoleAccount(controller)};
    });
    for (bool local : {false, true})
        scheduler->delegate(local).setDetailsPusher(
            [controller](SizeSetKind backupType, const QString &user, const QString &profile, const QVariantMap &details,
                         bool last) {
                controller->updateBackupSetSizeDetailsForBackupType(backupType == SizeSetKind::Online, user, profile,
                                                                    details, last);
            });
    scheduler->start();
    // It asks the controller for the console user: it ends first.
    SizeCalculationLinkState *link = controller->context().sizeCalculation;
    QObject::connect(controller, &QObject::destroyed, [link, scheduler] {
        if (link->scheduler == scheduler)
            link->scheduler = nullptr;
        delete scheduler;
    });
    link->scheduler = scheduler;
    link->owner = owner;
}

void installSizeCalculationChannelActions(ChannelDispatcher &dispatcher, SolvaneDaemonController *controller)
{
    const SizeCalculationLinkState &link = *controller->context().sizeCalculation;
    if (link.scheduler && link.owner)
        registerChannelActions(dispatcher, link.scheduler, link.owner);
}
