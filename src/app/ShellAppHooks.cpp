#include "ShellAppHooks.h"
#include "VolumeBackupSets.h"

#include "utility/AlertAsker.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/MonitorRequest.h"
#include "user/User.h"
#include "shared/ShareLinkRequest.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}
} // namespace

ShellAppHooks::ShellAppHooks(Receivers receivers)
    : mReceivers(std::move(receivers))
{
}

ShellAppHooks::~ShellAppHooks() = default;

ShareLinkRequest *ShellAppHooks::upgradeRequest()
{
    if (!mUpgrade)
        mUpgrade = std::make_unique<ShareLinkRequest>();
    return mUpgrade.get();
}

void ShellAppHooks::showEncryptionVerificationFailed()
{
    if (mReceivers.encryptionAlert)
        mReceivers.encryptionAlert();
    else
        ShellHooks::showEncryptionVerificationFailed();
}

const QString ShellAppHooks::kBackupUnderwayText = QStringLiteral("Backup is about to restart.Try later.");
const QString ShellAppHooks::kCleanupDBRecreatedText = QStringLiteral("Archive cleanup DB Recreation complete.");
const QString ShellAppHooks::kCleanupDBRecreationFailedText =
    QStringLiteral("Error occurred during Archive cleanup DB Recreation");

void ShellAppHooks::setTrashTreeViewRestoreProgress(bool on)
{
    if (mReceivers.trashTreeRestoreProgress)
        mReceivers.trashTreeRestoreProgress(on);
    else
        ShellHooks::setTrashTreeViewRestoreProgress(on);
}

void ShellAppHooks::showBackupUnderway()
{
    trace(QStringLiteral("Interactive backup will restart due to Change backupSet/Verify Now/Exclude\n"));
    AlertAsker *asker = AlertAsker::installed();
    if (!asker) {
        ShellHooks::showBackupUnderway();
        return;
    }
    auto hide = mReceivers.hideBackupMini;
    asker->ask(kBackupUnderwayText, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"), QString(),
               QString(), [hide](int) {
                   if (hide)
                       hide();
               });
}

QString ShellAppHooks::daemonRefusalText(const QString &type, const QString &reason)
{
    return QStringLiteral("The Solvane service did not take a request of this window (%1): %2. "
                          "Quit Solvane and open it again; if this message returns, send an error report.")
        .arg(type, reason);
}

void ShellAppHooks::showDaemonRefusal(const QString &type, const QString &reason)
{
    trace(QStringLiteral("Error: the daemon refused %1: %2").arg(type, reason));
    AlertAsker *asker = AlertAsker::installed();
    if (!asker) {
        ShellHooks::showDaemonRefusal(type, reason);
        return;
    }
    if (mRefusalShown)
        return;
    mRefusalShown = true;
    asker->ask(daemonRefusalText(type, reason), HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"),
               QString(), QString(), [this](int) { mRefusalShown = false; });
}

void ShellAppHooks::archiveCleanupDBRecreationComplete(bool success)
{
    trace(QStringLiteral("Archive cleanup DB recreation ended: %1").arg(success ? QStringLiteral("success") : QStringLiteral("failure")));
    AlertAsker *asker = AlertAsker::installed();
    if (!asker) {
        ShellHooks::archiveCleanupDBRecreationComplete(success);
        return;
    }
    asker->ask(success ? kCleanupDBRecreatedText : kCleanupDBRecreationFailedText,
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"), QString(), QString(),
               [](int) {});
}

void ShellAppHooks::checkDaemonFullDiskAccess(const QVariantList &message)
{
    trace(QStringLiteral("Daemon FullDiskAccess :: %1")
              .arg(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(message.value(1).toMap()))
                                         .toJson(QJsonDocument::Compact))));
}

void ShellAppHooks::setSyncStatusOff()
{
    if (mReceivers.syncOff) {
        trace(QStringLiteral("Sync turned off"));
        mReceivers.syncOff();
    } else {
        ShellHooks::setSyncStatusOff();
    }
}

void ShellAppHooks::upgrade()
{
    const bool sent = upgradeRequest()->upgrade(User::sharedUser()->isVornUser());
    trace(sent ? QStringLiteral("Upgrade: asking for the account's token")
               : QStringLiteral("Upgrade: the token request could not be sent"));
}

void ShellAppHooks::launchMonitor()
{
    const QString user = mReceivers.ownUser ? mReceivers.ownUser() : QString();
    if (user.isEmpty() || !mReceivers.startMonitor) {
        trace(QStringLiteral("Monitor not started: this program's user has no name"));
        return;
    }
    if (mReceivers.startMonitor(user)) {
        ++mStarted;
        trace(QStringLiteral("Monitor started for %1").arg(user));
    } else {
        trace(QStringLiteral("Monitor not started for %1: it runs already or is not installed").arg(user));
    }
}

void ShellAppHooks::applyBackupSetLocks()
{
    trace(QStringLiteral("Applying the backup-set locks"));
    if (mReceivers.applyLocks)
        mReceivers.applyLocks();
}

QStringList ShellAppHooks::consoleReceivers(const QString &channelType, const QVariantMap &data)
{
    if (channelType == QLatin1String("Settings"))
        return {QStringLiteral("consoleDefaults"), QStringLiteral("settings")};
    if (channelType == QLatin1String("archivecleanup"))
        return {QStringLiteral("settings")};
    if (channelType == QLatin1String("LogChannel"))
        return {QStringLiteral("localDestination")};
    if (channelType == QLatin1String("RestoreChannel"))
        return {QStringLiteral("restoreDestination")};
    if (channelType == QLatin1String("RefreshRestoreTreeView"))
        return {QStringLiteral("restoreTree")};
    if (channelType != QLatin1String("UpdateLockDetails"))
        return {};
    // The settings panes carry the settings, exclusion and periodic-cleanup
    // locks; the backup panes and the scheduler their own.
    const QString tab = data.value(QStringLiteral("tabType")).toString();
    const bool all = tab == QLatin1String("AllTabs");
    QStringList out;
    if (all || tab == QLatin1String("bck"))
        out << QStringLiteral("locks");
    if (all || tab == QLatin1String("sch"))
        out << QStringLiteral("scheduler");
    if (all || tab == QLatin1String("set") || tab == QLatin1String("exc") || tab == QLatin1String("periodic_Cleanup"))
        out << QStringLiteral("settings");
    return out;
}

void ShellAppHooks::consoleChange(const QString &channelType, const QVariantMap &data)
{
    const QStringList receivers = consoleReceivers(channelType, data);
    const auto has = [&](const char *name) { return receivers.contains(QLatin1String(name)); };
    QStringList taken;
    if (has("locks") && mReceivers.applyLocks) {
        applyBackupSetLocks();
        taken << QStringLiteral("locks");
    }
    if (has("scheduler") && mReceivers.reloadScheduler) {
        mReceivers.reloadScheduler();
        taken << QStringLiteral("scheduler");
    }
    if (has("settings") && mReceivers.reloadSettings) {
        mReceivers.reloadSettings(has("consoleDefaults"));
        taken << QStringLiteral("settings");
    }
    if (has("localDestination") && mReceivers.reloadLocalDestination) {
        mReceivers.reloadLocalDestination();
        taken << QStringLiteral("local destination");
    }
    if (has("restoreDestination") && mReceivers.reloadRestoreDestination) {
        mReceivers.reloadRestoreDestination();
        taken << QStringLiteral("restore destination");
    }
    if (has("restoreTree") && mReceivers.refreshRestoreTree) {
        mReceivers.refreshRestoreTree(data.value(QStringLiteral("device_id")).toString());
        taken << QStringLiteral("restore tree");
    }
    trace(QStringLiteral("Console change %1 %2: %3")
              .arg(channelType, QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact)),
                   taken.isEmpty() ? QStringLiteral("no view takes it") : QStringLiteral("taken by ") + taken.join(QStringLiteral(", "))));
}

void ShellAppHooks::openLogViewer()
{
    // The monitor's viewer shows the logs: the running monitor of this
    // program's user hears "ViewLogs"; otherwise the marker waits for the
    // monitor started here.
    const QString user = mReceivers.ownUser ? mReceivers.ownUser() : QString();
    const MonitorRequest::Outcome outcome =
        MonitorRequest::ask(QStringLiteral("ViewLogs"), QStringLiteral("ViewLogsMarkerPath"), QByteArrayLiteral("ViewLogs"), user,
                            [this, user] {
                                if (mReceivers.startMonitor && mReceivers.startMonitor(user))
                                    ++mStarted;
                            });
    trace(QStringLiteral("Log viewer asked of the monitor: %1")
              .arg(outcome == MonitorRequest::Outcome::Notified   ? QStringLiteral("notified")
                   : outcome == MonitorRequest::Outcome::Launched ? QStringLiteral("started with the request")
                                                                  : QStringLiteral("failed")));
}

void ShellAppHooks::sessionDidBecomeActive()
{
    // The user's login is in front again: register again, so the daemon
    // sends this session's progress once more.
    if (!mReceivers.send || !mReceivers.greeting) {
        trace(QStringLiteral("Session active again: no channel"));
        return;
    }
    const QJsonObject greeting = mReceivers.greeting();
    const bool sent = mReceivers.send(greeting);
    trace(QStringLiteral("Session active again: %1").arg(sent ? QStringLiteral("registered again") : QStringLiteral("not registered, the daemon is not reachable")));
}

void ShellAppHooks::sessionDidResignActive()
{
    trace(QStringLiteral("Session left for another login"));
}

void ShellAppHooks::willPowerOff()
{
    trace(QStringLiteral("Power-off notice heard"));
    if (mReceivers.powerOff)
        mReceivers.powerOff();
}

void ShellAppHooks::volumeDidMount(const QString &mountPoint)
{
    trace(QStringLiteral("Volume mounted (Notification for backup set size calculation) = %1").arg(mountPoint));
    VolumeBackupSets::checkForBackupSetInVolume(mountPoint, User::sharedUser()->UserName(), HVUtility::isDedupServer());
}
