#include "ShellAppHooks.h"
#include "VolumeBackupSets.h"

#include "utility/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/MonitorRequest.h"
#include "utility/User.h"
#include "shared/ShareLinkRequest.h"

#include <QJsonDocument>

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

void ShellAppHooks::upgrade()
{
    const bool sent = upgradeRequest()->upgrade(User::sharedUser()->isVornUser());
    trace(sent ? QStringLiteral("Upgrade: asking for the account's token")
               : QStringLiteral("Upgrade: the token request could not be sent"));
}

void ShellAppHooks::launchMonitor()
{
    const QString user = mReceivers.consoleUser ? mReceivers.consoleUser() : QString();
    if (user.isEmpty() || !mReceivers.startMonitor) {
        trace(QStringLiteral("Monitor not started: no console user"));
        return;
    }
    if (mReceivers.startMonitor(user)) {
        ++mStarted;
        trace(QStringLiteral("Monitor started for the console user %1").arg(user));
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

void ShellAppHooks::consoleChange(const QString &channelType, const QVariantMap &data)
{
    // The settings view rereads its panes from the stored settings once it
    // exists; until then the change is only recorded.
    trace(QStringLiteral("Console change for the settings view: %1 %2")
              .arg(channelType, QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact))));
}

void ShellAppHooks::openLogViewer()
{
    // The monitor's viewer shows the logs: a running monitor of the console
    // user hears "ViewLogs"; otherwise the marker waits for the monitor
    // started here.
    const QString user = mReceivers.consoleUser ? mReceivers.consoleUser() : QString();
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
