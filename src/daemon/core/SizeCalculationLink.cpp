#include "core/SizeCalculationLink.h"

#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "utility/HVBackupProgressLogger.h"

namespace {

// The account signed in at the console, as its last login left it.
QString consoleAccount(SolvaneDaemonController *controller)
{
    if (const auto details = controller->getActiveUserDetails()) {
        const QString account = details->value(QStringLiteral("SolvaneUsername")).toString();
        if (!account.isEmpty())
            return account;
    }
    return controller->gSolvaneUserName();
}

// The calculators' scheduler, once made (it lives as long as the controller).
SizeCalculationScheduler *gScheduler = nullptr;

void registerChannelActions(ChannelDispatcher &dispatcher, SizeCalculationScheduler *scheduler,
                            SolvaneDaemonController *controller)
{
    dispatcher.setAction(ChannelMessageType::CalculateSize, [scheduler, controller](const ChannelFrame &frame) {
        // The sizes are calculated in the console user's home: a request of
        // another user (whose sign-in may name the same account) would
        // rewrite the console user's size flags.
        if (!frame.peer.isRoot() && frame.ownProfile() != controller->getConsoleUserName()) {
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                QStringLiteral("CalculateSize from profile \"%1\" ignored: sizes are calculated for the console user's profile only")
                    .arg(frame.ownProfile()),
                true);
            return;
        }
        scheduler->requestCalculateSize(frame.dataMap().value(QStringLiteral("solvaneUserName")).toString());
    });
    dispatcher.setAction(ChannelMessageType::StopSizeCalculation,
                         [scheduler](const ChannelFrame &) { scheduler->requestStopSizeCalculationOfUIDisplay(); });
    dispatcher.appendAction(ChannelMessageType::BackupSetChanged, [scheduler](const ChannelFrame &frame) {
        scheduler->requestBackupSetChanged(frame.dataMap().value(QStringLiteral("ChangeType")).toString());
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
    auto *scheduler = new SizeCalculationScheduler([controller] {
        return SizeCalculationScheduler::Context{controller->getConsoleUserName(), consoleAccount(controller)};
    });
    for (bool local : {false, true})
        scheduler->delegate(local).setDetailsPusher(
            [controller](int backupType, const QString &user, const QString &profile, const QVariantMap &details, bool last) {
                controller->updateBackupSetSizeDetailsForBackupType(backupType == 1, user, profile, details, last);
            });
    scheduler->start();
    // It asks the controller for the console user: it ends first.
    QObject::connect(controller, &QObject::destroyed, [scheduler] {
        if (gScheduler == scheduler)
            gScheduler = nullptr;
        delete scheduler;
    });
    gScheduler = scheduler;
}

void installSizeCalculationChannelActions(ChannelDispatcher &dispatcher, SolvaneDaemonController *controller)
{
    if (gScheduler)
        registerChannelActions(dispatcher, gScheduler, controller);
}
