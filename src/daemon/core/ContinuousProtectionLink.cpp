#include "core/ContinuousProtectionLink.h"

#include "foundation/ProfileFileReads.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/DaemonCoreContext.h"
#include "protocol/BackupSetMessages.h"
#include "core/SolvaneDaemonController.h"
#include "filestate/OneWideQueue.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

namespace {

OneWideQueue &controlQueue()
{
    static OneWideQueue *queue = new OneWideQueue(QStringLiteral("cdpControlQueue"));
    return *queue;
}

void inControlQueue(SolvaneVornCDPBackupController *controller, std::function<void(SolvaneVornCDPBackupController &)> work)
{
    controlQueue().addOperation([controller, work = std::move(work)](bool run) {
        if (run)
            work(*controller);
    });
}

// The account the profile last signed in with, when it is a storage-service one.
QString signedInAccount(const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return {};
    QString path = HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath"));
    if (path.startsWith(u'~'))
        path = home + path.mid(1);
    const QVariantMap details = ProfileFileReads::readDictionaryAt(path);
    if (!details.value(QStringLiteral("isVorn")).toBool())
        return {};
    return details.value(QStringLiteral("Username")).toString();
}

void registerChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    SolvaneVornCDPBackupController *protection = context.protection;
    dispatcher.setAction(ChannelMessageType::CDPTimer, [protection](const ChannelFrame &frame) {
        inControlQueue(protection, [message = frame.as<CDPTimerMessage>()](SolvaneVornCDPBackupController &c) {
            c.receivedCDPUpdateMessageWithDetails(message);
        });
    });
    // Only the watch of the sender's own (profile, account): another user
    // whose sign-in names the same account reaches none of it. Root may
    // leave the profile out.
    dispatcher.appendAction(ChannelMessageType::ExcludeChanged, [protection](const ChannelFrame &frame) {
        inControlQueue(protection, [user = frame.as<ExcludeChangedMessage>().UserName.value_or(QString()), profile = frame.ownProfile(),
                        anyProfile = frame.peer.isRoot() && frame.ownProfile().isEmpty()](SolvaneVornCDPBackupController &c) {
            if (c.cdpController() && c.userName() == user && (anyProfile || c.profileName() == profile) && c.isCDPRunning())
                c.excludeChanged();
        });
    });
    auto reload = [protection](const ChannelFrame &) {
        inControlQueue(protection, [](SolvaneVornCDPBackupController &c) {
            if (c.cdpController())
                c.changeBackupSetArray();
        });
    };
    // Whether the index's cache copy still serves the next walk is decided
    // against the set as it was watched until now; then the watch takes
    // the new set.
    auto setChanged = [protection](UserDS *users, bool deduplicatingOnly) {
        inControlQueue(protection, [users, deduplicatingOnly](SolvaneVornCDPBackupController &c) {
            if (!c.cdpController())
                return;
            if (deduplicatingOnly) {
                const UserAccountType type = users->typeOfUser(c.userName(), c.profileName());
                if (type != UserAccountType::DedupBySettings && type != UserAccountType::Dedup)
                    return;
            }
            ServerDatabaseDownloadScheduler::updateCacheDBSkip(*users, c.userName(), c.profileName(),
                                                               c.backupSetArray());
            c.changeBackupSetArray();
        });
    };
    // Only an enumeration asked for because the set or its exclusions
    // changed touches the watch of a deduplicating account.
    dispatcher.appendAction(ChannelMessageType::Enumeration, [setChanged, users = context.users](const ChannelFrame &frame) {
        const EnumerationMessage &request = frame.as<EnumerationMessage>();
        if (request.type.value_or(QString()) == QLatin1String("EnumerationNow")
            && (request.changeBackupSet || request.ExcludeSettings))
            setChanged(users, true);
    });
    // A set stored from remote management names no kind: only a
    // deduplicating account's online set touches the watch then, through
    // the enumeration request that follows it.
    dispatcher.appendAction(ChannelMessageType::BackupSetChanged, [setChanged, users = context.users](const ChannelFrame &frame) {
        if (frame.as<BackupSetChangedMessage>().changeType)
            setChanged(users, false);
    });
    // Paths deleted from the set are watched no more.
    dispatcher.appendAction(ChannelMessageType::DeleteOperation, reload);
    if (ClientRegistration *registration = dispatcher.registration()) {
        registration->services().timerCallForInitilazeCDP = [protection](const QVariantMap &details) {
            inControlQueue(protection, [details](SolvaneVornCDPBackupController &c) { c.timerCallForInitilazeCDP(details); });
        };
        registration->services().stopCDPControllerIfServingOther = [protection](const QString &user) {
            inControlQueue(protection, [user](SolvaneVornCDPBackupController &c) {
                if (c.cdpController() && c.userName() != user)
                    c.stopCDPController();
            });
        };
    }
}

} // namespace

void linkContinuousProtection(SolvaneDaemonController *controller)
{
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller,
                     [protection = controller->context().protection] {
        // The console user's signed-in account, read in the control queue
        // (below that user's home: never on the main thread).
        const QString profile = HVDaemonUtility::getConsoleUserName();
        if (profile.isEmpty())
            return;
        inControlQueue(protection, [profile](SolvaneVornCDPBackupController &c) {
            if (const QString user = signedInAccount(profile); !user.isEmpty())
                c.initializeCDPControllerForUser(user, profile);
        });
    });
}

void installContinuousProtectionChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    registerChannelActions(dispatcher, context);
}

void reloadContinuousProtectionForAccount(SolvaneVornCDPBackupController &protection, const QString &user,
                                          const QStringList &profiles)
{
    if (user.isEmpty())
        return;
    inControlQueue(&protection, [user, profiles](SolvaneVornCDPBackupController &c) {
        // The profile the watch serves is reloaded even when the daemon's
        // list of homes does not hold it (a console user the list leaves
        // out): otherwise the watch would keep the account's old kind.
        QStringList candidates = profiles;
        if (c.userName() == user && !c.profileName().isEmpty() && !candidates.contains(c.profileName()))
            candidates << c.profileName();
        // Read here, below the profile's home: never on the caller's thread.
        for (const QString &profile : std::as_const(candidates))
            if (signedInAccount(profile) == user)
                c.receivedCDPUpdateMessageWithDetails(CDPTimerMessage{profile, user, {}});
    });
}

void stopContinuousProtectionServing(SolvaneVornCDPBackupController &protection, const QString &user, const QString &profile)
{
    inControlQueue(&protection, [user, profile](SolvaneVornCDPBackupController &c) {
        if (c.cdpController() && c.userName() == user && c.profileName() == profile)
            c.stopCDPController();
    });
}
