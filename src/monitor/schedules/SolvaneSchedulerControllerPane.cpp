// The scheduler window's working list, selection and settings pane: what
// the pane shows for a schedule, the administrator's locks, and the
// notification and cut-off settings behind it.
#include "monitor/schedules/SolvaneSchedulerController.h"

#include "monitor/MonitorFileRegistry.h"
#include "model/ScheduleNextRun.h"
#include "user/User.h"
#include "platform/Timing.h"
#include "logging/HVLogger.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <algorithm>

#include <unistd.h>

namespace monitor {

using namespace SchedulerSettings;

namespace {
QDateTime fiveInTheMorning() { return ScheduleNextRun::getDefault5AMDateValue(Timing::now()); }
} // namespace

// ---- Working list and selection -----------------------------------------------------

void SolvaneSchedulerController::ReloadSchedules()
{
    const std::optional<SolvaneScheduleItem> was = selectedSchedule();
    const ScheduleArchiveReadResult read = readScheduleArchive(archivePath(), ::getuid(), monitorProfileName());
    mArchiveUsable = read.isUsable();
    mConfigured = mArchiveUsable ? read.items : QList<SolvaneScheduleItem>();
    if (mSelected >= rowCount())
        mSelected = -1;
    emit schedulesReloaded();
    // The selection stays on the schedule it showed, wherever a save moved it.
    if (was) {
        for (int row = 0; row < rowCount(); ++row)
            if (isSameSchedule(*scheduleAtDisplayRow(row), *was)) {
                mSelected = row;
                mShownRow = row;
                break;
            }
    }
    if (mSelected >= 0)
        emit selectRowRequested(mSelected);
    if (mWindowVisible)
        updateUIForSelectedItem();
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::scheduleAtDisplayRow(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    const int source = sourceRowOfDisplayRow ? sourceRowOfDisplayRow(row) : row;
    if (source < 0 || source >= rowCount())
        return std::nullopt;
    return mConfigured.at(source);
}

void SolvaneSchedulerController::tableViewSelectionChanged(int row)
{
    mSelected = row >= 0 && row < rowCount() ? row : -1;
    updateUIForSelectedItem();
}

void SolvaneSchedulerController::offerToSave(std::function<void()> then)
{
    const auto settle = [this, then = std::move(then)] {
        mIsScheduleChanged = false;
        mIsEmailChanged = false;
        if (then)
            then();
    };
    if (!mIsScheduleChanged) {
        settle();
        return;
    }
    ask(QStringLiteral("Do you want to save the changes?"), QStringLiteral("Yes"), QStringLiteral("No"),
        [this, settle](int answer) {
            if (answer == 1)
                saveChanges();
            settle();
        });
}

void SolvaneSchedulerController::tableViewShouldSelectRow(int, std::function<void()> then)
{
    offerToSave(std::move(then));
}

void SolvaneSchedulerController::userSelectedRow(int row)
{
    const std::optional<SolvaneScheduleItem> chosen = scheduleAtDisplayRow(row);
    tableViewShouldSelectRow(row, [this, row, chosen] {
        // A save of the row left behind may have moved the rows.
        int now = row;
        if (chosen) {
            for (int r = 0; r < rowCount(); ++r)
                if (isSameSchedule(*scheduleAtDisplayRow(r), *chosen)) {
                    now = r;
                    break;
                }
        }
        tableViewSelectionChanged(now);
    });
}

// ---- Filling the pane -------------------------------------------------------------------

void SolvaneSchedulerController::updateUIForSelectedItem()
{
    if (mSelected < 0 && mShownRow >= 0 && mShownRow < rowCount()) {
        mSelected = mShownRow;
        emit selectRowRequested(mSelected);
    }
    const std::optional<SolvaneScheduleItem> item = selectedSchedule();
    if (!item) {
        if (mIsScheduleChanged || mIsEmailChanged)
            return;
        resetSchedulerUI();
        getEmailDetailsFromFile();
        getCutOffStateFromFile();
        mPane.noteText.clear();
        if (!lockSchedulerDetails()) {
            mPane.cutoffVisible = true;
            mPane.cutoffTimeEnabled = true;
            mPane.cutoffEnabled = true;
            mPane.startImmediateEnabled = true;
            mPane.startImmediateTitle = QStringLiteral("Start the Backup immediately");
            mPane.startImmediate = false;
            mPane.startTimeLabel = QStringLiteral("Backup start time:");
        }
        paneEdited();
        return;
    }
    if (mIsScheduleChanged || mIsEmailChanged || mIsCutoffChanged)
        return;
    setUIForSelectedItem(*item);
    mShownRow = mSelected;
    paneEdited();
}

void SolvaneSchedulerController::setUIForSelectedItem(const SolvaneScheduleItem &item)
{
    setDaysUI(item);
    mPane.scheduleTime = item.scheduleTime();
    mPane.desktop = item.notifyOnFailure();
    mPane.missed = item.shouldStartMissedScheduleBackup();
    if (item.scheduleType() == ScheduleType::Restore) {
        mPane.cutoffVisible = false;
        mPane.startImmediateTitle = QStringLiteral("Start the restore immediately");
        mPane.startTimeLabel = QStringLiteral("Restore start time:");
        mPane.startTimeToolTip = QStringLiteral("Set the time at which your scheduled restore should start.");
        mPane.dailyToolTip = QStringLiteral("To run your restore jobs daily, select this option.");
        mPane.daysToolTip = QStringLiteral("Select the days of the week on which you wish to run your restore jobs.");
    } else {
        mPane.cutoffVisible = true;
        mPane.startImmediateTitle = QStringLiteral("Start the backup immediately");
        mPane.startTimeLabel = QStringLiteral("Backup start time:");
        getCutOffDetailsOfItemFromFile(item);
        mPane.startTimeToolTip = QStringLiteral("Set the time at which your scheduled backup should start.");
        mPane.dailyToolTip = QStringLiteral("To run your backup jobs daily, select this option.");
        mPane.daysToolTip = QStringLiteral("Select the days of the week on which you wish to run your backup jobs.");
    }
    getEmailDetailsOfItemFromFile(item);
    mPane.startImmediate = item.frequency() == ScheduleFrequency::Immediate;
    if (item.status() != ScheduleStatus::InProgress) {
        if (!isLocked())
            mPane.startImmediateEnabled = true;
        enableAllItems(true);
    }
    if (!item.username().contains(monitorProfileName()))
        disableEmailSectionForOtherUsers();
    // A schedule that runs once, now, has no start time to choose.
    if (!isLocked())
        mPane.scheduleTimeEnabled = item.frequency() != ScheduleFrequency::Immediate;
}

void SolvaneSchedulerController::resetSchedulerUI()
{
    const SchedulerPaneState fresh;
    mPane.scheduleTime = QDateTime();
    mPane.cutoffTime = QDateTime();
    mPane.email = mPane.cutoff = mPane.startImmediate = mPane.desktop = mPane.missed = mPane.daily = false;
    mPane.emailText.clear();
    mPane.emailFieldEnabled = false;
    mPane.notifyMeEnabled = false;
    mPane.notifyToolTipEnabled = false;
    mPane.days.fill(false);
    mPane.dailyEnabled = mPane.daysEnabled = mPane.scheduleTimeEnabled = mPane.emailEnabled = true;
    mPane.timeLockVisible = mPane.frequencyLockVisible = mPane.cutoffLockVisible = mPane.emailLockVisible = false;
    mPane.startTimeToolTip = fresh.startTimeToolTip;
    mPane.dailyToolTip = fresh.dailyToolTip;
    mPane.daysToolTip = fresh.daysToolTip;
}

void SolvaneSchedulerController::setSchedulerUI(const QList<SolvaneScheduleItem> &records)
{
    resetSchedulerUI();
    for (const SolvaneScheduleItem &r : records) {
        mPane.scheduleTime = r.scheduleTime();
        mPane.cutoffTime = QDateTime();
        mPane.email = r.sendEmailNotification();
        mPane.emailText = r.emailids();
        mPane.emailFieldEnabled = mPane.notifyMeEnabled = mPane.notifyToolTipEnabled = r.sendEmailNotification();
        mPane.notifyMe = int(r.notifyMe());
        mPane.desktop = r.notifyOnFailure();
        mPane.missed = r.shouldStartMissedScheduleBackup();
        setDaysUI(r);
        setNotifyMeToolTit();
        if (r.status() != ScheduleStatus::InProgress)
            enableAllItems(true);
        if (!r.username().contains(monitorProfileName()))
            disableEmailSectionForOtherUsers();
    }
}

QList<int> SolvaneSchedulerController::paneDaysOf(const SolvaneScheduleItem &item)
{
    if (item.frequency() == ScheduleFrequency::Daily || item.frequency() == ScheduleFrequency::Hourly)
        return {0, 1, 2, 3, 4, 5, 6};
    QList<int> days;
    for (int d : item.selectedDaysForSchedule())
        if (d >= 0 && d < 7 && !days.contains(d))
            days << d;
    std::sort(days.begin(), days.end());
    // A weekly or monthly record that names no day runs on its start's
    // week day; showing no day would read as "no schedule" and the next
    // save of the pane would delete it.
    if (days.isEmpty() && item.scheduleTime().isValid()
        && (item.frequency() == ScheduleFrequency::Weekdays || item.frequency() == ScheduleFrequency::Monthly))
        days << ScheduleNextRun::weekDay(item.scheduleTime());
    return days;
}

void SolvaneSchedulerController::setDaysUI(const SolvaneScheduleItem &item)
{
    if (item.frequency() == ScheduleFrequency::Daily || item.frequency() == ScheduleFrequency::Hourly) {
        mPane.days.fill(true);
        mPane.daily = true;
        mPane.dailyTitle = QStringLiteral("Daily schedule");
        return;
    }
    // Every other frequency shows the days it stores.
    const QList<int> days = paneDaysOf(item);
    setDailyJobTitle(int(days.size()));
    mPane.days.fill(false);
    for (int d : days)
        mPane.days[size_t(d)] = true;
}

void SolvaneSchedulerController::setDailyJobTitle(int count)
{
    if (count >= 1 && count <= 6) {
        mPane.daily = true;
        mPane.dailyTitle = QStringLiteral("Week-Day(s)");
    } else if (count == 7) {
        mPane.daily = true;
        mPane.dailyTitle = QStringLiteral("Daily schedule");
    } else if (count == 0) {
        mPane.dailyTitle = QStringLiteral("Daily schedule");
        mPane.daily = false;
        if (!isLocked())
            mPane.scheduleTimeEnabled = false;
    }
}

void SolvaneSchedulerController::resetAllDays(bool on) { mPane.days.fill(on); }

QList<int> SolvaneSchedulerController::getDaysFromUI() const
{
    QList<int> out;
    for (int d = 0; d < 7; ++d)
        if (mPane.days[size_t(d)])
            out << d;
    return out;
}

void SolvaneSchedulerController::enableAllItems(bool on)
{
    if (isLocked())
        return;
    mPane.dailyEnabled = mPane.scheduleTimeEnabled = mPane.emailEnabled = mPane.cutoffTimeEnabled = mPane.cutoffEnabled =
        mPane.desktopEnabled = mPane.missedEnabled = mPane.daysEnabled = on;
}

void SolvaneSchedulerController::disableEmailSectionForOtherUsers()
{
    mPane.emailEnabled = mPane.notifyMeEnabled = mPane.notifyToolTipEnabled = mPane.emailFieldEnabled = false;
    mPane.emailText.clear();
    mPane.email = false;
}

bool SolvaneSchedulerController::lockSchedulerDetails()
{
    const std::optional<SolvaneScheduleItem> item = selectedSchedule();
    if (!item)
        return false;
    const Locks locks = readLocks(accountNameOf(*item), item->backupType());
    if (!locks.exists) {
        mPane.timeLockVisible = mPane.frequencyLockVisible = mPane.cutoffLockVisible = mPane.emailLockVisible = false;
        return false;
    }
    mPane.scheduleTimeEnabled = !locks.time;
    mPane.dailyEnabled = mPane.daysEnabled = mPane.startImmediateEnabled = !locks.frequency;
    mPane.cutoffEnabled = mPane.cutoffTimeEnabled = !locks.cutoff;
    if (locks.email) {
        mPane.emailEnabled = mPane.notifyMeEnabled = mPane.emailFieldEnabled = mPane.notifyToolTipEnabled = false;
    } else {
        mPane.emailEnabled = true;
        if (mPane.email) {
            mPane.notifyMeEnabled = mPane.emailFieldEnabled = mPane.notifyToolTipEnabled = true;
            setNotifyMeToolTit();
        }
    }
    mPane.desktopEnabled = !locks.desktop;
    mPane.missedEnabled = !locks.missed;
    mPane.timeLockVisible = locks.time;
    mPane.frequencyLockVisible = locks.frequency;
    mPane.cutoffLockVisible = locks.cutoff;
    mPane.emailLockVisible = locks.email;
    return true;
}

bool SolvaneSchedulerController::validateMenuItem(bool isStopItem) const
{
    const std::optional<SolvaneScheduleItem> item = selectedSchedule();
    if (!item)
        return false;
    if (isStopItem)
        return item->status() == ScheduleStatus::InProgress;
    return mPane.daysEnabled;
}

// ---- Notification and cut-off settings ------------------------------------------------

void SolvaneSchedulerController::setNotifyMeToolTit()
{
    const QVariantMap settings = files::readDictionary(files::path(QStringLiteral("AppDefaultSettings")));
    const QVariantMap login = loginDetails();
    const QString account =
        login.value(User::sharedUser()->isVornUser() ? QStringLiteral("Username") : QStringLiteral("SolvaneUsername"))
            .toString();
    const QVariantMap mine = settings.value(account).toMap();
    if (mine.contains(QStringLiteral("NotifyFaiulreValue")) && mPane.email)
        mPane.notifyToolTip = QStringLiteral("On selecting this option, Solvane will notify your backup as 'Failure' if the "
                                             "number of files failed for backup is more than  %1% of the total files "
                                             "backed up.")
                                  .arg(mine.value(QStringLiteral("NotifyFaiulreValue")).toLongLong());
    else
        mPane.notifyToolTip.clear();
}

void SolvaneSchedulerController::getEmailDetailsFromFile()
{
    const QString account = signedInAccount();
    if (account.isEmpty())
        return;
    const QVariantMap settings = readNotificationFile(account);
    if (!settings.isEmpty()) {
        const EmailKeys keys = onlineEmailKeys();
        mPane.email = settings.value(keys.enabled).toBool();
        if (settings.contains(keys.addresses))
            mPane.emailText = settings.value(keys.addresses).toString();
        mPane.emailFieldEnabled = mPane.notifyMeEnabled = mPane.notifyToolTipEnabled = mPane.email;
        mPane.notifyMe = settings.value(keys.notify).toInt();
    }
    setNotifyMeToolTit();
}

void SolvaneSchedulerController::getCutOffStateFromFile()
{
    const QString account = signedInAccount();
    if (account.isEmpty())
        return;
    const QString path = notificationFilePath(account);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QVariantMap settings = readNotificationFile(account);
    const CutoffKeys keys = *cutoffKeys(ScheduleBackupType::Online);
    mPane.cutoff = settings.value(keys.enabled).toBool();
    const QDateTime at = settings.value(keys.time).toDateTime();
    mPane.cutoffTime = mPane.cutoff && at.isValid() ? at.toLocalTime() : fiveInTheMorning();
}

void SolvaneSchedulerController::getEmailDetailsOfItemFromFile(const SolvaneScheduleItem &item)
{
    if (!item.username().contains(monitorProfileName()))
        return;
    const QString path = notificationFilePath(accountNameOf(item));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QVariantMap settings = files::readDictionary(path);
    if (!settings.isEmpty()) {
        if (const std::optional<EmailKeys> keys = emailKeysForShowing(item)) {
            mPane.email = settings.value(keys->enabled).toBool();
            if (settings.contains(keys->addresses))
                mPane.emailText = settings.value(keys->addresses).toString();
            mPane.notifyMe = settings.value(keys->notify).toInt();
            mPane.emailFieldEnabled = mPane.notifyMeEnabled = mPane.notifyToolTipEnabled = mPane.email;
        }
    }
    setNotifyMeToolTit();
}

void SolvaneSchedulerController::getCutOffDetailsOfItemFromFile(const SolvaneScheduleItem &item)
{
    const QString path = notificationFilePath(accountNameOf(item));
    const std::optional<CutoffKeys> keys = cutoffKeys(item.backupType());
    if (!keys)
        return;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        mPane.cutoff = false;
        mPane.cutoffTime = fiveInTheMorning();
        return;
    }
    const QVariantMap settings = files::readDictionary(path);
    mPane.cutoff = settings.value(keys->enabled).toBool();
    const QDateTime at = settings.value(keys->time).toDateTime();
    mPane.cutoffTime = mPane.cutoff && at.isValid() ? at.toLocalTime() : fiveInTheMorning();
}

bool SolvaneSchedulerController::shouldValidEmail()
{
    mPane.emailText = normaliseAddresses(mPane.emailText);
    if (!mPane.email || allAddressesValid(mPane.emailText))
        return true;
    paneEdited();
    askInWindow(QStringLiteral("Please enter valid email address"), HVLocalizedString(QStringLiteral("Solvane")),
                QStringLiteral("OK"), QString());
    return false;
}

void SolvaneSchedulerController::writeNotificationDetails()
{
    const std::optional<SolvaneScheduleItem> item = selectedSchedule();
    QString account;
    EmailKeys keys;
    if (!item) {
        account = signedInAccount();
        keys = onlineEmailKeys();
    } else {
        account = accountNameOf(*item);
        keys = emailKeysForWriting(*item);
    }
    if (account.isEmpty())
        return;
    const SchedulerPaneState pane = mPane;
    updateNotificationFile(account, [&](QVariantMap &settings) {
        settings.insert(keys.enabled, int(pane.email));
        settings.insert(keys.addresses, pane.emailText);
        settings.insert(keys.notify, pane.notifyMe);
    });
}

void SolvaneSchedulerController::saveCutOffDetails(std::function<void()> then)
{
    if (mPane.cutoff && mIsCutoffChanged && !isLocked()) {
        mPane.cutoffTimeEnabled = true;
        const QTime at = mPane.cutoffTime.isValid() ? mPane.cutoffTime.time() : QTime(5, 0);
        const QString shown = HVUtility::is24HourTimeFormatEnabled()
                                  ? QLocale(QStringLiteral("en_US")).toString(at, QStringLiteral("HH:mm:ss"))
                                  : QLocale::c().toString(at, QStringLiteral("hh:mm:ss AP"));
        ask(QStringLiteral("You have set '%1' as the cut-off time for the scheduled backup operation. "
                           "This may terminate the scheduled job before it completes.\n\n")
                .arg(shown),
            QStringLiteral("OK"), QStringLiteral("Cancel"), [this, then = std::move(then)](int answer) {
                if (answer != 1) {
                    mPane.cutoff = false;
                    mPane.cutoffTime = fiveInTheMorning();
                }
                storeCutOffDetails();
                if (then)
                    then();
            });
        return;
    }
    storeCutOffDetails();
    if (then)
        then();
}

void SolvaneSchedulerController::storeCutOffDetails()
{
    const std::optional<SolvaneScheduleItem> item = selectedSchedule();
    // A restore has no cut-off: its hidden controls must not change the
    // backup's setting of the same account.
    if (item && item->scheduleType() == ScheduleType::Restore)
        return;
    const QString account = item ? accountNameOf(*item) : signedInAccount();
    const std::optional<CutoffKeys> keys = cutoffKeys(item ? item->backupType() : ScheduleBackupType::Online);
    if (account.isEmpty() || !keys)
        return;
    const bool on = mPane.cutoff;
    const QDateTime time = mPane.cutoffTime.isValid() ? mPane.cutoffTime : fiveInTheMorning();
    updateNotificationFile(account, [&](QVariantMap &settings) {
        settings.insert(keys->enabled, on);
        settings.insert(keys->time, time);
    });
}

// ---- Window life ------------------------------------------------------------------------

void SolvaneSchedulerController::solvaneInitializeSchedulerSettings()
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of solvaneInitializeSchedulerSettings In SchedulerController"));
    ReloadSchedules();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of solvaneInitializeSchedulerSettings In SchedulerController"));
}

void SolvaneSchedulerController::showSchedulerMainWindow(bool wasVisible)
{
    if (!wasVisible) {
        mIsScheduleChanged = mIsEmailChanged = mIsCutoffChanged = false;
        if (!mPane.scheduleTime.isValid())
            mPane.scheduleTime = Timing::now();
        if (!mPane.cutoffTime.isValid())
            mPane.cutoffTime = fiveInTheMorning();
    }
    mWindowVisible = true;
    solvaneInitializeSchedulerSettings();
    lockSchedulerDetails();
    paneEdited();
    startRefreshTimer();
}

void SolvaneSchedulerController::windowWillClose(std::function<void()> closed)
{
    offerToSave([this, closed = std::move(closed)] {
        stopRefreshTimer();
        mWindowVisible = false;
        if (closed)
            closed();
    });
}

void SolvaneSchedulerController::startRefreshTimer()
{
    if (!mWindowVisible || isRefreshTimerActive())
        return;
    mRefreshTimer->start(5000);
}

void SolvaneSchedulerController::stopRefreshTimer() { mRefreshTimer->stop(); }

bool SolvaneSchedulerController::isRefreshTimerActive() const { return mRefreshTimer->isActive(); }

} // namespace monitor
