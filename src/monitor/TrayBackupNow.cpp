// SolvaneMonitorController: the tray's Backup Now. The daemon starts the
// account's online backup at once, as it does for the window's Backup Now;
// the schedules archive is not touched, so the user's schedules stay as
// they were made and nothing waits for a minute to come.
#include "monitor/SolvaneMonitorController.h"

#include "channel/DaemonChannel.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/account/SharedAccount.h"
#include "protocol/CoreOperationRequest.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "platform/Timing.h"
#include "protocol/ChannelRecords.h"
#include "user/User.h"
#include "utility/AlertAsker.h"
#include "utility/HVUtility.h"

#include <QFileInfo>

namespace monitor {

namespace {
QString appFullName() { return HVLocalizedString(QStringLiteral("ApplicationFullName")); }
} // namespace

// Refusals come first and leave the request state as it was: a busy account, then a missing login
// or backup set, then a request still pending. The account is remembered and the menu item turned
// off only once sendData has succeeded. What happens next comes in through the other tray methods
// here, or through the timer at the end.
void SolvaneMonitorController::backupNow()
{
    const QString title = appFullName();
    const QString ok = HVLocalizedString(QStringLiteral("OK"));
    const QVariantMap login =
        files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath));
    const QString account = requestAccount(login);
    const QVariant interactive = files::readDictionary(
        MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::ApplicationStatusPath)).value(QStringLiteral("Interactive"));
    // Interactive may hold a list of accounts or a single value, and both become a list. A missing
    // entry gives a list with one empty string, which an empty account would match, so the test
    // below rules out an empty account first.
    const QStringList running = interactive.typeId() == QMetaType::QVariantList ? interactive.toStringList()
                                                                                : QStringList{interactive.toString()};
    if (!account.isEmpty() && (running.contains(account) || isAnyOperationRunningForUser(account))) {
        if (mAsker)
            mAsker->ask(QStringLiteral("Backup is in progress. Wait till it is complete to begin the backup on this machine."),
                        title, ok);
        return;
    }
    // With no account the path stays empty, so that case ends at the login message below.
    const QString set = account.isEmpty() ? QString() : files::path(QStringLiteral("BackupsetPath"), {account});
    if (login.isEmpty() || set.isEmpty() || !QFileInfo::exists(set)) {
        if (mAsker)
            mAsker->ask(QStringLiteral("Please login to the %1 and configure a backup set").arg(title), title, ok);
        return;
    }
    // The account stays set from a sent request until its run ends, is refused or goes unanswered.
    // This stops a second click in the gap before the checks above see a running job.
    if (!mTrayBackupAccount.isEmpty()) {
        if (mAsker)
            mAsker->ask(QStringLiteral("The backup has already been asked for. Please try after it completes."), title, ok);
        return;
    }
    loadSharedAccount(login);
    CoreOperationRequest request;
    request.fillEveryKey();
    request.profileName = monitorProfileName();
    request.userName = account;
    request.operationStartType = CoreOperationStartType::InteractiveStartType;
    request.operationType = CoreOperationType::OnlineBackup;
    request.operationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    request.actionType = CoreOperationActionType::EStartAction;
    // A user who is not a Vorn user gets 3 without the dedup question being asked; a Vorn user
    // gets 1 with dedup and 0 without.
    request.serverType = !User::sharedUser()->isVornUser() ? 3 : HVUtility::isDedupUser() ? 1 : 0;
    HVLogger::logMonitorTrace(QStringLiteral("Backup Now from the tray for %1").arg(account));
    // No request state has been set yet, so a failed send has nothing to undo and the user can
    // click again.
    if (!sendData(request.toFrame())) {
        if (mAsker)
            mAsker->ask(QStringLiteral("The backup could not be started: the %1 service cannot be reached right now. "
                                       "Please try again in a moment.")
                            .arg(title),
                        title, ok);
        return;
    }
    // From here the account means "asked for" and the flag means "seen running"; the handlers
    // below tell their cases apart by this pair.
    mTrayBackupAccount = account;
    mTrayBackupRunning = false;
    mMenu.setEnabled(MenuTag::BackupNow, false);
    mMenu.setToolTip(QStringLiteral("Starting the backup of %1…").arg(account));
    // A start the daemon never reports (it refused it where this monitor
    // does not hear, or it went down) does not leave Backup Now off.
    const quint64 asked = ++mTrayBackupRequest;
    // The timer is not cancelled, so it must recognise its own request. If request 1 ended and
    // request 2 is pending, the timer of 1 finds 1 != 2 and leaves the newer one alone.
    Timing::singleShot(kTrayBackupAnswerMs, this, [this, asked] {
        if (asked != mTrayBackupRequest || mTrayBackupAccount.isEmpty() || mTrayBackupRunning)
            return;
        // Copied before the member is cleared, because the check and the message below still need
        // the name.
        const QString account = mTrayBackupAccount;
        mTrayBackupAccount.clear();
        mMenu.setEnabled(MenuTag::BackupNow, true);
        refreshStatusToolTip();
        // The request is given up either way, but the message is held back when some operation
        // does run for the account, as "did not start" could then be untrue.
        if (!isAnyOperationRunningForUser(account) && mAsker)
            mAsker->ask(QStringLiteral("The backup of %1 did not start. The reason is in the backup's log.").arg(account),
                        appFullName(), HVLocalizedString(QStringLiteral("OK")));
    });
}

void SolvaneMonitorController::trayBackupLogNotice(const InProgressLogMessage &notice)
{
    // The daemon's log notices reach this profile's monitor: the first one
    // of a backup after the request is the run the tray asked for.
    if (mTrayBackupAccount.isEmpty() || notice.opType.value_or(QString()) != QLatin1String("Backup"))
        return;
    // A notice without a user name is accepted; only one that names another user is dropped.
    if (const QString user = notice.username.value_or(QString()); !user.isEmpty() && user != mTrayBackupAccount)
        return;
    if (notice.Status.value_or(QString()) == QLatin1String("Inprogress")) {
        if (!mTrayBackupRunning)
            trayBackupStarted();
        return;
    }
    // Any status other than Inprogress ends the run, a missing one too, but only after a start was
    // seen. An end notice that comes before that does not cancel the pending request.
    if (mTrayBackupRunning)
        trayBackupEnded();
}

// Callers test mTrayBackupRunning first, so the user gets one notification per run although
// progress arrives many times. Setting the flag also makes the pending timer do nothing.
void SolvaneMonitorController::trayBackupStarted()
{
    mTrayBackupRunning = true;
    mMenu.setToolTip(QStringLiteral("Backup is in progress."));
    if (mNotifier)
        mNotifier->notify(QStringLiteral("Backup started"),
                          QStringLiteral("The backup of %1 has started.").arg(mTrayBackupAccount), {}, mNextNotification++);
}

// Clearing the account lets backupNow accept a new request and makes the handlers ignore late
// messages of this run.
void SolvaneMonitorController::trayBackupEnded()
{
    mTrayBackupAccount.clear();
    mTrayBackupRunning = false;
    mMenu.setEnabled(MenuTag::BackupNow, true);
    refreshStatusToolTip();
}

// Returns true when the message belongs to the run the tray asked for, and false when it does not.
// Unlike the log notice, it needs an exact user name as well as an interactive online backup.
bool SolvaneMonitorController::trayBackupProgress(const OperationProgressMessage &m)
{
    if (mTrayBackupAccount.isEmpty() || m.userName != mTrayBackupAccount
        || m.operationStartType != CoreOperationStartType::InteractiveStartType
        || m.operationType != CoreOperationType::OnlineBackup)
        return false;
    const QString title = appFullName();
    switch (m.progressType) {
    case OperationProgressType::Started:
        if (!mTrayBackupRunning)
            trayBackupStarted();
        return true;
    case OperationProgressType::Completed: {
        // Read before trayBackupEnded resets the flag; afterwards a refused start and a finished
        // run would look the same.
        const bool started = mTrayBackupRunning;
        trayBackupEnded();
        // A start the daemon refused ends before it began: the user hears
        // why, here where the backup was asked for.
        if (!started && m.completionStatus == OperationCompletionStatus::Failure && mAsker) {
            const QString why = m.statsData.value_or(QVariantMap()).value(QStringLiteral("errorString")).toString();
            mAsker->ask(why.isEmpty() ? QStringLiteral("The backup could not be started.") : why, title,
                        HVLocalizedString(QStringLiteral("OK")));
        }
        return true;
    }
    // Any other progress also proves that the backup runs, so a missed Started message is made up
    // for here.
    default:
        if (!mTrayBackupRunning)
            trayBackupStarted();
        return true;
    }
}

// Counts only while a request waits for its start; once the backup is running, a refusal is
// ignored.
void SolvaneMonitorController::trayBackupRefused(const QString &reason)
{
    if (mTrayBackupAccount.isEmpty() || mTrayBackupRunning)
        return;
    mTrayBackupAccount.clear();
    mMenu.setEnabled(MenuTag::BackupNow, true);
    refreshStatusToolTip();
    if (mAsker)
        mAsker->ask(QStringLiteral("The backup could not be started: %1").arg(reason), appFullName(),
                    HVLocalizedString(QStringLiteral("OK")));
}

} // namespace monitor
