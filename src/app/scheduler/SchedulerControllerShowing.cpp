// The Scheduler tab's controller: showing the schedules in the pane (days,
// locks, cut-off, restore tab, backup type, the next run).
#include "scheduler/SchedulerController.h"
#include "scheduler/SchedulerControllerSupport.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/MonitorRequest.h"
#include "user/User.h"

#include <QFile>

using namespace schedulercontroller;

// ---- Showing ------------------------------------------------------------------------------

void SchedulerController::resetSchedulerUI()
{
    // Clears the options and the day boxes but leaves run now, the notify choice, the time and the
    // cut-off alone; callers set those themselves where needed.
    mControls.emailOn = false;
    mControls.emailIds.clear();
    mControls.emailFieldEnabled = false;
    mControls.desktop = false;
    mControls.missed = false;
    mControls.daily = false;
    mControls.days.fill(false);
}

void SchedulerController::resetAllDays(bool on)
{
    mControls.days.fill(on);
}

void SchedulerController::enableTimeUnlessLocked()
{
    // The call does more than test: when a lock file is read it sets the time control and the
    // other enabled states from it. Only when there is none does this method open the time field.
    if (!lockSchedulerDetails())
        mControls.timeEnabled = true;
}

void SchedulerController::setDailyJobTitle(int count)
{
    // One to six days read as "Week-Day(s)" and seven as "Daily schedule", both with daily on: a
    // count of 3 gives the first. A count outside 0 to 7 changes nothing.
    if (count >= 1 && count <= 6) {
        mControls.daily = true;
        mControls.dailyTitle = QStringLiteral("Week-Day(s)");
    } else if (count == 7) {
        mControls.daily = true;
        mControls.dailyTitle = QStringLiteral("Daily schedule");
    } else if (count == 0) {
        mControls.dailyTitle = QStringLiteral("Daily schedule");
        mControls.daily = false;
        // A count of 0 also removes the account's schedules, so calling this method can do more
        // than change a title.
        removeSchduleJobsForUser(accountName());
    }
}

void SchedulerController::setDaysUI(const SolvaneScheduleItem &record)
{
    const ScheduleFrequency f = record.frequency();
    // Hourly and monthly schedules are shown like daily ones, with all seven days ticked, as the
    // pane has no controls of its own for them here.
    if (f == ScheduleFrequency::Hourly || f == ScheduleFrequency::Daily || f == ScheduleFrequency::Monthly) {
        resetAllDays(true);
        mControls.daily = true;
        mControls.dailyTitle = QStringLiteral("Daily schedule");
        mControls.runNow = false;
    } else if (f != ScheduleFrequency::Immediate) {
        mControls.runNow = false;
        enableTimeUnlessLocked();
        const QList<int> days = record.selectedDaysForSchedule();
        // Sets the daily box and title from the number of days; the boxes are then cleared and
        // ticked one by one. Days 1, 3 and 5 give a count of 3, "Week-Day(s)" and those three
        // boxes. The range check keeps a stray day number from indexing outside the array.
        setDailyJobTitle(int(days.size()));
        resetAllDays(false);
        for (int d : days)
            if (d >= 0 && d <= 6)
                mControls.days[size_t(d)] = true;
    } else {
        mControls.runNow = true;
        // Compares two yes-or-no values: it is true for a restore schedule on the restore tab and
        // for any other on the backup tab. Only then does an immediate schedule close the time
        // field.
        const bool ofMode = (record.scheduleType() == ScheduleType::Restore) == mControls.isRestoreTab;
        if (ofMode && !lockSchedulerDetails())
            mControls.timeEnabled = false;
    }
}

bool SchedulerController::lockSchedulerDetails()
{
    // The result tells whether a lock file could be read, not whether an option in it is locked.
    // On true the enabled states have been set here, and callers must leave them; on false nothing
    // was changed, and callers choose the time field's state themselves.
    const QString path = appFile(AppFileCode::lockDetailsPath);
    const std::optional<QVariantMap> locks = SchedulerSettings::read(path);
    if (!locks)
        return false;
    const ScheduleBackupType tag = mControls.backupTypeTag;
    // The key is the option name plus a suffix: "freq" becomes "freqLB" for local backup and
    // "freqDB" for online. Network drive would get "DB" too, but the lambda below treats it as
    // unlocked before any lookup.
    const QString suffix = tag == ScheduleBackupType::Local ? QStringLiteral("LB") : QStringLiteral("DB");
    const auto locked = [&](const char *option) {
        return tag != ScheduleBackupType::NetworkDrive && locks->value(QLatin1String(option) + suffix).toBool();
    };
    const bool time = locked("nxttrftime");
    const bool frequency = locked("freq");
    const bool cutoff = locked("cutoff");
    const bool email = locked("email");
    const bool desktop = locked("desknoti");
    const bool missed = locked("misssch");
    mControls.timeEnabled = !time;
    mControls.frequencyEnabled = !frequency;
    mControls.cutoffEnabled = !cutoff;
    // The picker needs both an unlocked cut-off and a ticked box, so this method has to run again
    // after cutoffOn is loaded.
    mControls.cutoffPickerEnabled = !cutoff && mControls.cutoffOn;
    mControls.emailCheckEnabled = !email;
    // A lock closes the address field even while e-mail is on. Without a lock the field is opened
    // if e-mail is on and otherwise left as it was.
    if (email)
        mControls.emailFieldEnabled = false;
    else if (mControls.emailOn)
        mControls.emailFieldEnabled = true;
    mControls.desktopEnabled = !desktop;
    mControls.missedEnabled = !missed;
    mControls.locks = {time, frequency, cutoff, email, desktop, missed};
    return true;
}

void SchedulerController::setSchedulerUI(const QList<SolvaneScheduleItem> &schedulesIn)
{
    // Rebuilds the whole backup pane. The order matters: options are reset, loaded from the
    // settings, then the schedules set time and days, and the cut-off and locks come last because
    // they depend on the loaded values.
    mControls.runNow = false;
    if (!lockSchedulerDetails())
        mControls.timeEnabled = true;
    mControls.heading = QStringLiteral("Schedule backup");
    QList<SolvaneScheduleItem> schedules;
    const bool vorn = User::sharedUser()->isVornUser();
    // For a vorn user only schedules of the backup type on show are used; for other users the
    // whole list passes.
    for (const SolvaneScheduleItem &r : schedulesIn)
        if (!vorn || r.backupType() == mControls.backupTypeTag)
            schedules.append(r);
    resetSchedulerUI();

    const std::optional<QVariantMap> settings =
        SchedulerSettings::read(SchedulerSettings::notificationSettingsPath(User::sharedUser()->UserName()));
    const bool olderSettings = hasOlderSettingsPending();
    if (!settings || olderSettings) {
        // A legacy account whose settings of an older version were not yet
        // taken over: its own schedule holds them; they move into the
        // notification settings now.
        const QString account = User::sharedUser()->UserName();
        // Points into the local list, which is not changed after this, so the pointer stays valid
        // while it is used.
        const SolvaneScheduleItem *source = nullptr;
        if (olderSettings)
            for (const SolvaneScheduleItem &r : schedules)
                if (r.solvaneUserName() == account) {
                    source = &r;
                    break;
                }
        if (source) {
            mControls.emailOn = source->sendEmailNotification();
            mControls.emailIds = source->emailids();
            mControls.emailFieldEnabled = mControls.emailOn;
            mControls.desktop = source->displayDesktopNotification();
            mControls.notifyTag = source->notifyOnFailure() ? 1 : 0;
            mControls.missed = source->shouldStartMissedScheduleBackup();
            // Only notification values are filled in here; the cut-off is taken over separately by
            // setCutOffUI.
            SchedulerSettings::Options options;
            options.emailOn = mControls.emailOn;
            options.emailIds = mControls.emailIds;
            options.notifyTag = mControls.notifyTag;
            options.desktopNotification = mControls.desktop;
            options.startMissed = mControls.missed;
            SchedulerSettings::writeNotificationDetailsForRsyncUser(account, options);
        } else {
            mControls.emailOn = false;
            mControls.emailIds.clear();
            mControls.emailFieldEnabled = false;
            mControls.desktop = false;
            mControls.missed = false;
        }
    } else {
        const SchedulerSettings::Kind kind = mControls.backupTypeTag == ScheduleBackupType::Local ? SchedulerSettings::Kind::Local
                                             : mControls.backupTypeTag == ScheduleBackupType::NetworkDrive ? SchedulerSettings::Kind::NetworkDrive
                                                                            : SchedulerSettings::Kind::Online;
        // The e-mail and notify keys differ by backup type, while the desktop and missed-job keys
        // read below are shared by the three types.
        const SchedulerSettings::EmailKeys keys = SchedulerSettings::emailKeys(kind);
        mControls.emailOn = settings->value(keys.enable).toInt() != 0;
        mControls.emailIds = settings->value(keys.ids).toString();
        mControls.emailFieldEnabled = mControls.emailOn;
        mControls.desktop = settings->value(QStringLiteral("desktopNotfnState")).toInt() != 0;
        mControls.missed = settings->value(QStringLiteral("startMissedJobState")).toInt() == 1;
        mControls.notifyTag = settings->value(keys.notify, 0).toInt();
        const QString user = User::sharedUser()->UserName();
        // For online backup with no stored addresses, a user name that is itself an e-mail address
        // is offered as the recipient. It is put into the pane only and is not written here.
        if (kind == SchedulerSettings::Kind::Online && HVUtility::isEmailID(user) && mControls.emailIds.isEmpty())
            mControls.emailIds = user;
    }
    // With several schedules the time field ends up with the time of the last one in the list.
    for (const SolvaneScheduleItem &r : schedules) {
        mControls.timeField = r.scheduleTime();
        setDaysUI(r);
    }
    if (schedules.isEmpty() && !mIsDirtyWindow) {
        mControls.runNow = false;
        // The field would keep the time of the account shown before (the
        // tab outlives a change of account), and a Save would give it to
        // this one: an account without a schedule starts from now.
        mControls.timeField = Timing::now();
    }
    setCutOffUI();
    setNotifyMeToolTit();
    // Called a second time because the first call ran before the e-mail and cut-off choices were
    // loaded, and the state of the address field and the picker depends on them.
    lockSchedulerDetails();
    notify();
}

void SchedulerController::setNotifyMeToolTit()
{
    const std::optional<QVariantMap> defaults = SchedulerSettings::read(appFile(AppFileCode::AppDefaultSettings));
    const QVariantMap account = defaults ? defaults->value(User::sharedUser()->UserName()).toMap() : QVariantMap();
    // The key's spelling is part of the stored data, so the two uses must stay identical. With a
    // stored value of 5 the text ends in "more than  5% of the total files backed up": only %2 is
    // replaced, and the percent sign after it stays.
    if (account.contains(QStringLiteral("NotifyFaiulreValue")) && mControls.emailOn) {
        mControls.notifyToolTip =
            QStringLiteral("On selecting this option, %1 will notify your backup as \u2018Failure\u2019 if the number of "
                           "files failed for backup is more than  %2% of the total files backed up.")
                .arg(HVLocalizedString(QStringLiteral("ApplicationName")))
                .arg(account.value(QStringLiteral("NotifyFaiulreValue")).toLongLong());
    } else {
        mControls.notifyToolTip.clear();
    }
}

void SchedulerController::setSchedulerUIOnSelectionChange()
{
    // The restore tab has its own loader; the backup tab goes through setSchedulerUI.
    if (mControls.isRestoreTab) {
        setRestoreScheduleerUI();
        return;
    }
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
}

void SchedulerController::showBackupButton()
{
    mControls.backButtonShown = true;
    setSchedulerUIOnSelectionChange();
    notify();
}

void SchedulerController::hideBackButton()
{
    mControls.backButtonShown = false;
    if (mControls.isRestoreTab) {
        notify();
        return;
    }
    // Goes straight to showBackupType, so leaving the local view asks nothing about unsaved edits,
    // unlike backupSetSelection.
    showBackupType(ScheduleBackupType::Online, QStringLiteral("Online Backup"));
}

void SchedulerController::backToLocalBackupTab()
{
    mControls.backButtonShown = false;
    notify();
    if (mHost)
        mHost->displayBackupView();
}

void SchedulerController::setIsRestoreTab(bool on)
{
    mControls.isRestoreTab = on;
    mControls.cutoffVisible = !on;
    mControls.heading = on ? QStringLiteral("Schedule restore") : QStringLiteral("Schedule backup");
    mControls.startTimeLabel = on ? QStringLiteral("Restore Start Time") : QStringLiteral("Backup Start Time");
    mControls.runNowTitle = on ? QStringLiteral("Start the Restore immediately")
                               : QStringLiteral("Start the backup immediately");
    // Must come after isRestoreTab is set, since the reload chooses its loader by that flag.
    setSchedulerUIOnSelectionChange();
}

void SchedulerController::setRestoreScheduleerUI()
{
    // Starts from cleared options, so without a settings file e-mail, desktop and missed-job
    // notices show as off, while the notify choice keeps its former value.
    resetSchedulerUI();
    mControls.cutoffVisible = false;
    mControls.heading = QStringLiteral("Schedule restore");
    mControls.startTimeLabel = QStringLiteral("Restore Start Time");
    mControls.runNowTitle = QStringLiteral("Start the Restore immediately");
    mControls.runNow = false;
    const std::optional<QVariantMap> settings =
        SchedulerSettings::read(SchedulerSettings::notificationSettingsPath(User::sharedUser()->UserName()));
    if (settings) {
        mControls.emailOn = settings->value(QStringLiteral("emailEnableStateOfRestore")).toInt() != 0;
        mControls.emailIds = settings->value(QStringLiteral("emailIDsOfRestore")).toString();
        mControls.emailFieldEnabled = mControls.emailOn;
        // A settings file with exactly four or five entries shows the desktop notice as on without
        // looking at the key. With any other size the stored value decides, and a missing key
        // counts as off.
        mControls.desktop = settings->size() == 4 || settings->size() == 5
                                ? true
                                : settings->value(QStringLiteral("desktopNotfnStateOfRestore")).toInt() != 0;
        mControls.missed = settings->value(QStringLiteral("restoreStartMissedJobState")).toInt() != 0;
        mControls.notifyTag = settings->value(QStringLiteral("notifyMeOfRestore"), 0).toInt();
    }
    for (const SolvaneScheduleItem &r : solvaneSchedulerDetailsForCurrentUser()) {
        // The list holds backup schedules too; they are passed over so that they do not set the
        // restore tab's time and days.
        if (r.scheduleType() == ScheduleType::Backup)
            continue;
        mControls.timeField = r.scheduleTime();
        setDaysUI(r);
    }
    notify();
}

bool SchedulerController::hasOlderSettingsPending() const
{
    if (User::sharedUser()->isVornUser())
        return false;
    bool pending = false;
    // The answer comes back through the pointer; the returned preferences are not needed here. A
    // vorn user has been answered with false before this read.
    HVUtility::GetUserDefaultsForRsyncUser(User::sharedUser()->UserName(), &pending);
    return pending;
}

void SchedulerController::setCutOffUI()
{
    const QString account = User::sharedUser()->UserName();
    const QString path = SchedulerSettings::cutoffSettingsPath(account);
    // A legacy account with older settings pending takes its cut-off
    // settings from its entry of the older preferences; they become the
    // account's own below.
    std::optional<QVariantMap> older;
    // An account missing from the older preferences still gives a map, though an empty one, so the
    // code goes on and shows the cut-off as off with the default time.
    if (hasOlderSettingsPending())
        older = HVUtility::GetUserDefaultsForRsyncUser(account).value(account).toMap();
    // With neither older nor current settings the cut-off controls keep their state and no file is
    // created.
    if (!older && !SchedulerSettings::read(path))
        return;
    // Refreshes cutoffEnabled, which decides below whether the picker may be opened.
    lockSchedulerDetails();
    const ScheduleBackupType tag = mControls.backupTypeTag;
    const QString enableKey = tag == ScheduleBackupType::Local ? QStringLiteral("LocalEnableCutoffTimeKey")
                              : tag == ScheduleBackupType::NetworkDrive ? QStringLiteral("NetworkDriveEnableCutoffTimeKey")
                                         : QStringLiteral("EnableCutoffTimeKey");
    const QString timeKey = tag == ScheduleBackupType::Local ? QStringLiteral("LocalCutoffTimeKey")
                            : tag == ScheduleBackupType::NetworkDrive ? QStringLiteral("NetworkDriveCutoffTimeKey")
                                       : QStringLiteral("CutoffTimeKey");
    SchedulerSettings::update(path, [&](QVariantMap &file, bool) {
        // Works on a copy, either of the older entry or of the file itself, and merges it back at
        // the end. Keys that only the file has survive, while keys found in both take the source's
        // value.
        QVariantMap source = older ? *older : file;
        QVariantMap &map = source;
        const int enabled = map.value(enableKey).toInt();
        mControls.cutoffOn = enabled == 1;
        // A stored time is used only if the cut-off is on and the time is valid. Otherwise the
        // default takes its place both in the pane and in the map: a stored 22:00 with the cut-off
        // off is replaced by the default.
        if (enabled == 1 && map.value(timeKey).toDateTime().isValid()) {
            mControls.cutoffTime = map.value(timeKey).toDateTime().toLocalTime();
        } else {
            mControls.cutoffTime = HVUtility::getDefault5AMDateValue();
            map.insert(timeKey, mControls.cutoffTime);
        }
        mControls.cutoffPickerEnabled = enabled == 1 && mControls.cutoffEnabled;
        // The file also holds the notification settings: the source's
        // entries go in beside them.
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            file.insert(it.key(), it.value());
    });
}

void SchedulerController::backupSetSelection(ScheduleBackupType tag, const QString &titleText)
{
    if (mIsDirtyWindow) {
        // The kind changes once the unsaved edits are saved or dropped.
        const int serial = ++mQuestionSerial;
        ask(kP5, QStringLiteral("Yes"), QStringLiteral("No"), [this, serial, tag, titleText](int answer) {
            if (serial != mQuestionSerial)
                return;
            // Saving comes before the change of type, because the save picks its settings keys and
            // matching schedules by the type still on show.
            if (answer == 1)
                saveChanges();
            else
                mStartImmediateJobButtonchanged = false;
            // Cleared before the new type is shown: setSchedulerUI resets the time field of an
            // account without schedules only when the window is not dirty.
            mIsDirtyWindow = false;
            showBackupType(tag, titleText);
        });
        return;
    }
    showBackupType(tag, titleText);
}

void SchedulerController::showBackupType(ScheduleBackupType tag, const QString &titleText)
{
    // Edits still waiting to be written belong to the type shown before and are dropped, so a
    // later save cannot carry them along.
    mPending.clear();
    // Set before the reload, which reads the settings keys, locks and cut-off by this tag.
    mControls.backupTypeTag = tag;
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    // Puts the title in line with the loaded days: 3 gives "Week-Day(s)", while 0 and 7 both give
    // "Daily schedule".
    const int n = mControls.dayCount();
    mControls.dailyTitle = n == 0 || n == 7 ? QStringLiteral("Daily schedule") : QStringLiteral("Week-Day(s)");
    mControls.backupTypeTitle = titleText;
    notify();
}

void SchedulerController::displayNextSchedule()
{
    User *user = User::sharedUser();
    const QString owner = ownerString();
    const std::optional<SolvaneScheduleItem> running = getRunningSchedule();
    QFile statusFile(Paths::standardize(HVLocalizedString(QStringLiteral("SchedulerStatusFilePath"))));
    QString statusText;
    // If the file cannot be opened the text stays empty and matches neither "2" nor "0", so the
    // line follows the schedules alone.
    if (statusFile.open(QIODevice::ReadOnly))
        statusText = QString::fromUtf8(statusFile.readAll()).trimmed();

    std::optional<SolvaneScheduleItem> shown;
    if (running && running->statusString() == QLatin1String("In progress")) {
        const bool mine = running->username() == owner;
        // Status "2" shows the paused text for another account's job. For a non-interactive backup
        // run by the host the line is cleared instead; this check comes second, so it wins if both
        // apply. The pane is reloaded only for the tab's own job and without unsaved edits.
        if (statusText == QLatin1String("2")) {
            if (running->solvaneUserName() != user->UserName())
                mHost->setSchedulerLine(QStringLiteral("Backup status : Paused"), QString(), true);
            if (mHost->isNonInteractiveBackupRunning())
                mHost->setSchedulerLine(QString(), QString(), false);
            if (mine && !mIsDirtyWindow)
                setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
            return;
        }
        const bool restore = running->scheduleType() == ScheduleType::Restore;
        // Another account's job is always announced. The user's own is announced only if the host
        // is not already running a non-interactive backup or restore; otherwise the line is
        // cleared.
        if (running->solvaneUserName() != user->UserName())
            mHost->setSchedulerLine(restore ? QStringLiteral("Scheduled restore is in progress...")
                                            : QStringLiteral("Scheduled backup is in progress..."),
                                    QStringLiteral("Show progress details"), true);
        else if (mHost->isNonInteractiveBackupRunning() || mHost->isNonInteractiveRestoreRunning())
            mHost->setSchedulerLine(QString(), QString(), false);
        else
            mHost->setSchedulerLine(restore ? QStringLiteral("Scheduled restore is in progress...")
                                            : QStringLiteral("Scheduled backup is in progress..."),
                                    QStringLiteral("Show progress details"), true);
        // A job of another owner changes the status line but leaves the controls of this pane
        // alone.
        if (!mine)
            return;
        // Stored values may replace the controls only if neither the record nor the window holds
        // changes. The restore tab reloads in full; the backup tab takes over just the run-now
        // box, and only for a job of the type on show.
        if (running->modified() == 0 && !mIsDirtyWindow) {
            if (mControls.isRestoreTab && restore) {
                setRestoreScheduleerUI();
                return;
            }
            if (!mControls.isRestoreTab && !restore && running->backupType() == mControls.backupTypeTag) {
                mControls.runNow = running->frequencyString() == QLatin1String("Immediate");
                notify();
                return;
            }
        }
        if (!lockSchedulerDetails())
            mControls.timeEnabled = true;
        notify();
        return;
    }
    // A job found running but not "In progress" is used first; only without one is the account's
    // next schedule looked up.
    shown = running ? running : getNextScheduleForUser(accountName());
    QString heading = QStringLiteral("Next Scheduled Event");
    QString next;
    if (!shown) {
        next = QStringLiteral("No Event");
        // A run-now tick the user has just made, or any unsaved edit, is not overwritten by this
        // refresh.
        if (!mStartImmediateJobButtonchanged && !mIsDirtyWindow)
            mControls.runNow = false;
        if (!lockSchedulerDetails())
            mControls.timeEnabled = true;
    } else if (!isRunning(*shown)) {
        next = shown->scheduleTimeStringForNextSchedule();
        // The run-now box tells whether the next schedule is this tab's
        // immediate backup; another owner's schedule is not this tab's.
        if (!mStartImmediateJobButtonchanged && !mIsDirtyWindow) {
            if (shown->username() != owner)
                mControls.runNow = false;
            else if (!mControls.isRestoreTab)
                mControls.runNow = shown->scheduleType() != ScheduleType::Restore
                                   && shown->backupType() == mControls.backupTypeTag
                                   && shown->frequencyString() == QLatin1String("Immediate");
        }
    }
    // Status "0" replaces whatever text was worked out above, so a planned time is not shown while
    // backups are disabled.
    if (statusText == QLatin1String("0"))
        next = QStringLiteral("Backup status : Disabled");
    mHost->setSchedulerLine(heading, next, true);
    notify();
}

void SchedulerController::viewManageScheduleJobs()
{
    // Starting the monitor is passed as a callback, so launchMonitor runs only if MonitorRequest
    // calls it.
    MonitorRequest::ask(QStringLiteral("ManageScheduledJobsNotification"), QStringLiteral("ManageScheduleJobsMarkerPath"),
                        QByteArrayLiteral("viewManageScheduleJobs"), ownUser(), [this] { mHost->launchMonitor(); });
}
