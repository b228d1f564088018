// The Scheduler tab's controller: saving the edits to the schedules archive,
// the guide and help, removing an account's schedules, and the alerts
// registration sent with a save.
#include "scheduler/SchedulerController.h"
#include "scheduler/SchedulerControllerSupport.h"

#include "platform/Paths.h"
#include "protocol/AccountRequestMessages.h"
#include "protocol/RemoteManageMessage.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/User.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace schedulercontroller;

// ---- Saving ------------------------------------------------------------------------------------

SchedulerSettings::Options SchedulerController::options() const
{
    // Takes a snapshot of the pane for the settings writers. Notification and cut-off values
    // travel together, and both writers called by saveSchedulerDetails get the same set, so a new
    // saved option has to be copied here too.
    SchedulerSettings::Options o;
    o.emailOn = mControls.emailOn;
    o.emailIds = mControls.emailIds;
    o.notifyTag = mControls.notifyTag;
    o.desktopNotification = mControls.desktop;
    o.startMissed = mControls.missed;
    o.cutoffOn = mControls.cutoffOn;
    o.cutoffTime = mControls.cutoffTime;
    return o;
}

void SchedulerController::updateEmailOfExistingSchedule()
{
    // The pane's values are copied into locals that the edit captures by value. It therefore
    // writes what the pane held at this call, even if the controls change before it runs.
    const ScheduleBackupType tag = mControls.backupTypeTag;
    const QString owner = ownerString();
    const QString userOwner = User::sharedUser()->UserName() + kSeparator + ownUser();
    const bool emailOn = mControls.emailOn;
    const int notifyTag = mControls.notifyTag;
    const QString ids = mControls.emailIds;
    change([=](QList<ScheduleArchiveEntry> &entries) {
        for (ScheduleArchiveEntry &e : entries) {
            if (!e.record || e.record->sendEmailNotification() == emailOn)
                continue;
            const ScheduleBackupType type = e.record->backupType();
            // Local and network drive schedules are matched by the signed-in account joined to
            // ownUser() with the separator, online ones by ownerString(). The type must agree too,
            // so an edit in the Local pane leaves an online entry alone.
            const bool match = ((tag == ScheduleBackupType::Local || tag == ScheduleBackupType::NetworkDrive) && type == tag && e.record->username() == userOwner)
                               || (tag == ScheduleBackupType::Online && type == ScheduleBackupType::Online && e.record->username() == owner);
            if (!match)
                continue;
            e.record->setSendEmailNotification(emailOn);
            e.record->setNotifyMe(notifyTag);
            e.record->setEmailids(ids);
            // Ends the edit at the first entry changed; later matches stay as they are.
            return;
        }
    });
}

bool SchedulerController::writeArchive()
{
    const QString path = archivePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        // A newly made folder is open to its owner alone (0700). An existing folder keeps its
        // permissions.
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // The edits are applied to the archive as it is now, under its lock.
    const QList<Edit> edits = mPending;
    QString error;
    const bool ok = updateScheduleArchiveEntries(
        path, ::getuid(),
        [&](QList<ScheduleArchiveEntry> &entries) {
            // The edits run in the order they were made, each seeing the result of the one before.
            // Since the list is the archive's current one, an edit has to find its entries by
            // content and not by a remembered position.
            for (const Edit &edit : edits)
                edit(entries);
        },
        &error);
    // The queue is emptied only after a successful write, so a failed one can be repeated with the
    // same edits.
    if (ok)
        mPending.clear();
    else
        trace(QStringLiteral("Schedules archive not written: %1").arg(error));
    return ok;
}

QUrl SchedulerController::onlineHelpUrl()
{
    // setPath replaces any path in the configured address, while its scheme and host stay.
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    url.setPath(QStringLiteral("/help/Mac/scheduler.htm"));
    return url;
}

void SchedulerController::displaySchedulerGuide(bool show)
{
    // The guide opens once in the life of this controller. A later request to show it hides it
    // instead, just as show = false does.
    if (mSchedulerGuideCalledOnce || !show) {
        hideSchedulerGuide();
        return;
    }
    // The restore tab shows the first two guides and the backup tab the first three; the fourth
    // stays off in both.
    mControls.guides = mControls.isRestoreTab ? std::array<bool, 4>{true, true, false, false}
                                              : std::array<bool, 4>{true, true, true, false};
    mSchedulerGuideCalledOnce = true;
    mGuideTimer->start();
    notify();
}

void SchedulerController::hideSchedulerGuide()
{
    mGuideTimer->stop();
    // The empty braces set all four flags to false.
    mControls.guides = {};
    notify();
}

bool SchedulerController::setNetworkDriveScheduleDuringOverInstallation()
{
    // Gives an account that has online schedules but no network drive ones a network drive copy of
    // each, then copies the online settings too. Without an archive file there is nothing to copy,
    // and only the settings step runs.
    const QString owner = ownerString();
    const QString console = ownUser();
    const QString networkSet = appFile(AppFileCode::networkDriveBackupSetPath);
    bool hasNetworkDrive = false;
    const QString path = archivePath();
    if (QFileInfo::exists(path)) {
        QString error;
        const bool ok = updateScheduleArchiveEntries(
            path, ::getuid(),
            [&](QList<ScheduleArchiveEntry> &entries) {
                // One network drive schedule of this owner is enough to leave the list untouched.
                // The method then returns true without copying the settings, so choices already
                // made for that type are not overwritten.
                for (const ScheduleArchiveEntry &e : entries)
                    if (e.record && belongsTo(*e.record, owner, console)
                        && e.record->backupType() == ScheduleBackupType::NetworkDrive) {
                        hasNetworkDrive = true;
                        return;
                    }
                // The count is fixed before the loop because the loop appends to the same list.
                // With three entries, two of them online, the list grows to five while i still
                // stops at 3.
                const qsizetype count = entries.size();
                for (qsizetype i = 0; i < count; ++i) {
                    const std::optional<SolvaneScheduleItem> &r = entries.at(i).record;
                    if (!r || !belongsTo(*r, owner, console) || r->backupType() != ScheduleBackupType::Online)
                        continue;
                    // The record is copied before the append: r refers into the list, and append
                    // may move its storage and leave r dangling.
                    SolvaneScheduleItem copy = *r;
                    copy.setBackupType(ScheduleBackupType::NetworkDrive);
                    copy.setProcessReferenceFile(networkSet);
                    entries.append(ScheduleArchiveEntry{copy, QVariant()});
                }
            },
            &error);
        if (!ok) {
            trace(QStringLiteral("Network drive schedules not written: %1").arg(error));
            // Stops before the settings are copied, so they do not get ahead of schedules that
            // were not written.
            return false;
        }
    }
    if (hasNetworkDrive)
        return true;
    // From here the result tells whether the settings were copied; a failed archive write has
    // returned already.
    const bool settings = SchedulerSettings::copyOnlineSettingsToNetworkDrive(accountName(), mControls.isRestoreTab);
    setSchedulerUIOnSelectionChange();
    return settings;
}

bool SchedulerController::removeAllScheduleJobsOfUser(const QString &account)
{
    const QString console = ownUser();
    // The running jobs are collected before the removal is queued, because they are needed
    // afterwards to stop them.
    QList<SolvaneScheduleItem> running;
    for (const SolvaneScheduleItem &r : solvaneSchedulerDetailsForUser(account))
        if (isRunning(r))
            running.append(r);
    change([account, console](QList<ScheduleArchiveEntry> &entries) {
        entries.removeIf([&](const ScheduleArchiveEntry &e) {
            if (!e.record || !belongsTo(*e.record, account, console))
                return false;
            // The owner can be recorded in three ways: account and console user joined by the
            // separator, the bare account name, or the account in solvaneUserName. A match on any
            // one removes the entry, provided belongsTo accepts it.
            const QString name = e.record->username();
            return name == account + kSeparator + console || name == account || e.record->solvaneUserName() == account;
        });
    });
    for (const SolvaneScheduleItem &r : running)
        stopScheduleOperation(r);
    // Writes at once instead of waiting for a Save. writeArchive applies the whole queue, so other
    // pending edits are written along with the removal.
    const bool ok = writeArchive();
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    return ok;
}

bool SchedulerController::removeAllSchJobFromAllProfileForAUserFromPlist(const QString &account)
{
    change([account](QList<ScheduleArchiveEntry> &entries) {
        // Matches the account alone, whatever the console user, so entries from other profiles go
        // as well. Entries without a record are kept.
        entries.removeIf([&](const ScheduleArchiveEntry &e) { return e.record && e.record->solvaneUserName() == account; });
    });
    const bool ok = writeArchive();
    trace(QStringLiteral("Removed all scheduled jobs from drive for user:%1, beacuse this machine is adopted by other "
                         "machine.")
              .arg(account));
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    return ok;
}

bool SchedulerController::writeNotificationDetails()
{
    const QString account = User::sharedUser()->UserName();
    // An empty account name stops the && before the write, so no settings are written and the
    // result is false.
    return !account.isEmpty() && SchedulerSettings::writeNotificationDetails(account, settingsKind(), options());
}

bool SchedulerController::saveSchedulerDetails()
{
    // The settings are written before the archive, and the value returned is that of the archive
    // write.
    const QString account = User::sharedUser()->UserName();
    SchedulerSettings::writeNotificationDetails(account, settingsKind(), options());
    SchedulerSettings::saveCutoffDetails(account, settingsKind(), options());

    const bool ok = writeArchive();

    // The daemon tells the remote management the schedules changed.
    RemoteManageMessage notice = RemoteManageMessage::changeNotice(ownUser(), QStringLiteral("Scheduler"), account);
    notice.BackupType = QStringLiteral("online");
    mHost->sendData(notice.toFrame());
    return ok;
}

std::optional<QJsonObject> SchedulerController::registerAlertsMessage() const
{
    // Only a sub-account, or a host that reports a super account, yields a message; for others the
    // caller gets no value and sends nothing.
    User *user = User::sharedUser();
    if (!user->mIsSubAccount() && !mHost->isSuperAccount())
        return std::nullopt;
    QJsonArray alerts;
    // The operation flag tells whether the statement in the text holds now. Unticking the desktop
    // option gives true for "is not selected", and ticking it again gives false.
    const auto alert = [&](const QString &text, bool operation) {
        alerts.append(QJsonObject{{QStringLiteral("AlertString"), text}, {QStringLiteral("AlertOperation"), operation}});
    };
    if (mNotifyMeChanged && mControls.backupTypeTag == ScheduleBackupType::Online)
        alert(QStringLiteral("Show desktop notification option is not selected"), !mControls.desktop);
    if (mStartMissedJobChanged && mControls.backupTypeTag == ScheduleBackupType::Online)
        alert(QStringLiteral("Start the missed backup when computer is turned on option is not selected"),
              !mControls.missed);
    const bool hasSchedules = !solvaneSchedulerDetailsForCurrentUser().isEmpty();
    const QString statusPath = Paths::standardize(HVLocalizedString(QStringLiteral("lastOperationStatus")));
    const std::optional<QVariantMap> status = SchedulerSettings::read(statusPath);
    const QString noJobs = QStringLiteral("There are no scheduled jobs");
    if (status) {
        bool listed = false;
        // Looks for code 203 among the alerts of the last status. The no-jobs alert is sent only
        // where that disagrees with the schedules: listed although there are schedules sends
        // false, not listed although there are none sends true, and agreement sends nothing.
        for (const QVariant &code : status->value(QStringLiteral("AlertsArray")).toList())
            listed = listed || code.toInt() == 203;
        if (listed && hasSchedules)
            alert(noJobs, false);
        else if (!listed && !hasSchedules)
            alert(noJobs, true);
    } else if (!hasSchedules) {
        // Without a status file there is nothing to compare with, so having no schedules is
        // reported each time.
        alert(noJobs, true);
    }
    if (alerts.isEmpty())
        return std::nullopt;
    RegisterAlertsMessage message;
    message.ProfileName = ownUser();
    message.UserName = user->UserName();
    message.Data = alerts.toVariantList();
    return message.toFrame();
}

bool SchedulerController::saveChanges()
{
    mControls.saveEnabled = false;
    mIsDirtyWindow = false;
    mStartImmediateJobButtonchanged = false;
    // The list is normalised before it is checked, so the text that is judged, shown and saved is
    // the same.
    mControls.emailIds = SchedulerSettings::normaliseAddressList(mControls.emailIds);
    if (!SchedulerSettings::addressListMayBeSaved(mControls.emailIds, mControls.emailOn)) {
        // mAsker, when set, takes precedence over the installed asker. With neither, no alert
        // appears, but the save is still refused.
        AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
        if (asker)
            asker->ask(QStringLiteral("Please enter valid email address"),
                       HVLocalizedString(QStringLiteral("ApplicationName")), QStringLiteral("OK"));
        mControls.saveEnabled = true;
        notify();
        return false;
    }
    // The address list, as saved, is also in the schedule.
    updateEmailOfExistingSchedule();
    if (!saveSchedulerDetails()) {
        // Nothing reached the archive: the user hears so, and the edits
        // stay for the next save.
        AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
        if (asker)
            asker->ask(QStringLiteral("The schedule could not be saved. Please try again."), title(),
                       QStringLiteral("OK"));
        mIsDirtyWindow = true;
        mControls.saveEnabled = true;
        notify();
        return false;
    }
    // Reached only once the archive is written, so no alert describes schedules that failed to be
    // saved.
    if (const std::optional<QJsonObject> alerts = registerAlertsMessage())
        mHost->sendData(*alerts);
    mControls.savedBoxShown = true;
    notify();
    mSavedBoxTimer->start();
    emit saved();
    // Comes after the dirty and run-now flags were cleared, so the pane may follow the stored
    // schedules again.
    displayNextSchedule();
    return true;
}
