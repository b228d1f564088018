#include "monitor/schedules/ScheduleEditSheet.h"

#include "model/ScheduleNextRun.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/schedules/SchedulerSettingsFiles.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"

#include <QTimeZone>

namespace monitor {

using namespace SchedulerSettings;
using Row = ScheduleSheetState::Row;
constexpr int DailyOrDays = ScheduleSheetState::DailyOrDays, Hourly = ScheduleSheetState::Hourly,
              Immediate = ScheduleSheetState::Immediate, Monthly = ScheduleSheetState::Monthly;

namespace {

const QString kDaily = QStringLiteral("Daily Schedule");
const QString kWeekDays = QStringLiteral("Week-Day(s)");
const QString kSelectFirst = QStringLiteral("Select the scheduled job that you wish to edit.");
const QString kRunning = QStringLiteral("You cannot edit a scheduled job which is currently in progress.");
const QString kNoAddress = QStringLiteral("Enter an email address to receive the email notification");
const QString kBadAddress = QStringLiteral("Provide a valid email address");
const QString kNotStored = QStringLiteral("The change to your scheduled jobs could not be stored.");
// The top-level keys of the account's notification file (the first with
// its trailing blank, as the other programs read it).
const QString kDesktopKey = QStringLiteral("DesktopNotificationKey ");
const QString kMissedKey = QStringLiteral("StartMissedScheduleBackupKey");

bool isRunning(const SolvaneScheduleItem &item) { return item.status() == ScheduleStatus::InProgress; }
bool sameRecord(const SolvaneScheduleItem &a, const SolvaneScheduleItem &b) { return a.toMap() == b.toMap(); }
QDateTime fiveInTheMorning() { return ScheduleNextRun::getDefault5AMDateValue(Timing::now()); }

QVariantList asVariants(const QList<int> &days)
{
    QVariantList out;
    for (int d : days)
        out << d;
    return out;
}

} // namespace

ScheduleEditSheet::ScheduleEditSheet(SolvaneSchedulerController *controller, AlertAsker *summaryAsker,
                                     AlertAsker *sheetAsker, QObject *parent)
    : QObject(parent), mController(controller), mSummaryAsker(summaryAsker), mSheetAsker(sheetAsker)
{
}

void ScheduleEditSheet::say(AlertAsker *asker, const QString &message)
{
    if (asker)
        asker->ask(message, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

// ---- Opening ------------------------------------------------------------------------------

void ScheduleEditSheet::editSchedule()
{
    if (mOpen)
        return;
    mShouldEditOnceJob = false;
    const std::optional<SolvaneScheduleItem> p = mController->selectedSchedule();
    if (!p) {
        if (mController->rowCount() > 0)
            say(mSummaryAsker, kSelectFirst);
        return;
    }
    if (isRunning(*p)) {
        say(mSummaryAsker, kRunning);
        return;
    }
    mController->stopRefreshTimer();
    mSelectedAtStart = *p;
    if (p->frequency() == ScheduleFrequency::Immediate) {
        int same = 0;
        for (const SolvaneScheduleItem &i : mController->configuredSchedules())
            same += i.solvaneUserName() == p->solvaneUserName();
        mShouldEditOnceJob = same > 1;
    }
    setScheduledJobFields();
}

void ScheduleEditSheet::setScheduledJobFields()
{
    mRecord = mSelectedAtStart;
    mState = ScheduleSheetState();
    mSelectedDays.clear();
    mScheduleHourlyBackup = false;
    mDailyFlag = mRecord.frequency() == ScheduleFrequency::Daily;
    ScheduleSheetState &s = mState;
    const QDateTime now = Timing::now();

    s.email = mRecord.sendEmailNotification();
    s.emailText = mRecord.emailids();
    s.logExtract = mRecord.sendLogExtract();
    s.notifyOnFailure = mRecord.notifyOnFailure();
    s.notifyAlways = s.email && !s.notifyOnFailure;
    s.emailOptionsEnabled = s.email;

    switch (mRecord.frequency()) {
    case ScheduleFrequency::Daily:
        s.rows = {true, false, false, false};
        s.row0Title = kDaily;
        s.days.setDayState(0);
        break;
    case ScheduleFrequency::SelectedDays:
        s.rows = {true, false, false, false};
        s.row0Title = kWeekDays;
        if (mRecord.selectedDaysForSchedule().isEmpty())
            mRecord.setSelectedDaysForSchedule({1, 2, 3, 4, 5});
        s.days.setSelectedDays(asVariants(mRecord.selectedDaysForSchedule()));
        break;
    case ScheduleFrequency::Weekdays:
        s.rows = {true, false, false, false};
        s.row0Title = kWeekDays;
        if (mRecord.selectedDaysForSchedule().isEmpty())
            mRecord.setSelectedDaysForSchedule({ScheduleNextRun::weekDay(mRecord.scheduleTime())});
        s.days.setSelectedDays(asVariants(mRecord.selectedDaysForSchedule()));
        break;
    case ScheduleFrequency::Hourly: s.rows = {false, true, false, false}; break;
    case ScheduleFrequency::Immediate:
        s.rows = {false, false, true, false};
        s.scheduleTimeEnabled = false;
        break;
    case ScheduleFrequency::Monthly:
        s.rows = {false, false, false, true};
        s.monthDayEnabled = true;
        s.monthDay = mRecord.scheduleTime().date().day();
        break;
    }
    s.scheduleTime = mRecord.scheduleTime().isValid() ? mRecord.scheduleTime() : now;

    // Cut-off, desktop and missed-job choices from the account's file.
    const QString account = accountNameOf(mRecord);
    const QVariantMap settings = readNotificationFile(account);
    const std::optional<CutoffKeys> keys = cutoffKeys(mRecord.backupType());
    s.cutoffVisible = mRecord.scheduleType() != ScheduleType::Restore && keys.has_value();
    s.cutoff = s.cutoffVisible && settings.value(keys ? keys->enabled : QString()).toBool();
    const QDateTime at = keys ? settings.value(keys->time).toDateTime() : QDateTime();
    s.cutoffTime = s.cutoff && at.isValid() ? at.toLocalTime() : fiveInTheMorning();
    s.cutoffTimeEnabled = s.cutoff;
    s.desktop = settings.contains(kDesktopKey) ? settings.value(kDesktopKey).toBool()
                                               : mRecord.displayDesktopNotification();
    s.missed = settings.contains(kMissedKey) ? settings.value(kMissedKey).toBool()
                                             : mRecord.shouldStartMissedScheduleBackup();
    if (!s.rows[Monthly])
        s.monthDay = now.date().day();

    applyLocks();
    mOpen = true;
    emit opened();
    emit stateChanged();
}

void ScheduleEditSheet::applyLocks()
{
    const Locks locks = readLocks(accountNameOf(mRecord), mRecord.backupType());
    mLocked = locks.exists;
    if (!mLocked)
        return;
    ScheduleSheetState &s = mState;
    if (locks.time)
        s.scheduleTimeEnabled = false;
    if (locks.frequency)
        s.rowsEnabled = s.daysEnabled = s.monthDayEnabled = false;
    if (locks.cutoff)
        s.cutoffEnabled = s.cutoffTimeEnabled = false;
    if (locks.email)
        s.emailEnabled = s.emailFieldEnabled = s.emailOptionsEnabled = false;
    if (locks.desktop)
        s.desktopEnabled = false;
    if (locks.missed)
        s.missedEnabled = false;
}

// ---- The controls' rules --------------------------------------------------------------------

void ScheduleEditSheet::updateScheduleTimeSettings(int row, bool on)
{
    if (!mOpen || row < 0 || row > 3 || !mState.rowsEnabled)
        return;
    ScheduleSheetState &s = mState;
    const QDateTime now = Timing::now();
    s.rows = {false, false, false, false};
    s.rows[size_t(row)] = on;
    switch (row) {
    case DailyOrDays:
        if (s.row0Title == kDaily) {
            // Clicking "Daily Schedule" again switches the day picker
            // between every day and no day; the row itself stays chosen (a
            // second click on the button reports it unchecked), so Update
            // still stores a daily schedule rather than deleting it.
            s.rows[0] = true;
            mDailyFlag = !mDailyFlag;
            mRecord.setScheduleTime(now);
            mRecord.setFrequency(ScheduleFrequency::Daily);
        } else {
            s.row0Title = kDaily;
            mDailyFlag = on;
        }
        s.days.setDayState(mDailyFlag ? 0 : 1);
        break;
    case Hourly:
        mRecord.setScheduleTime(now);
        mRecord.setFrequency(ScheduleFrequency::Hourly);
        s.days.setDayState(1);
        mDailyFlag = false;
        break;
    case Immediate:
        mRecord.setScheduleTime(now);
        mRecord.setFrequency(ScheduleFrequency::Immediate);
        s.days.setDayState(1);
        mDailyFlag = false;
        break;
    case Monthly:
        mRecord.setFrequency(ScheduleFrequency::Monthly);
        s.days.setDayState(1);
        mDailyFlag = false;
        break;
    }
    if (row != Monthly)
        s.scheduleTime = mRecord.scheduleTime();
    mRecord.setScheduleTimeSettings(row);
    enableByRows();
    emit stateChanged();
}

void ScheduleEditSheet::enableByRows()
{
    ScheduleSheetState &s = mState;
    if (s.anyRowOn()) {
        if (!mLocked) {
            s.scheduleTimeEnabled = !s.rows[Immediate];
            s.desktopEnabled = s.emailFieldEnabled = s.cutoffEnabled = s.emailEnabled = true;
            s.emailOptionsEnabled = s.email;
            s.cutoffTimeEnabled = s.cutoff;
            s.monthDayEnabled = s.rows[Monthly];
        }
    } else {
        if (!mLocked) {
            s.scheduleTimeEnabled = s.desktopEnabled = s.emailFieldEnabled = s.cutoffEnabled = s.emailEnabled = false;
            s.emailOptionsEnabled = false;
        }
        s.monthDayEnabled = false;
    }
}

void ScheduleEditSheet::daysChosen(const QList<int> &days)
{
    if (!mOpen || !mState.daysEnabled)
        return;
    ScheduleSheetState &s = mState;
    s.days.setDayState(1);
    s.days.setSelectedDays(asVariants(days));
    mSelectedDays = s.days.selectedDays();
    const int count = int(mSelectedDays.size());
    // The picked days are row 0's choice: every day reads as daily.
    s.row0Title = count == 7 ? kDaily : kWeekDays;
    s.rows = {count > 0, false, false, false};
    mDailyFlag = count == 7;
    if (count > 0)
        mRecord.setScheduleTimeSettings(DailyOrDays);
    enableByRows();
    emit stateChanged();
}

void ScheduleEditSheet::setEmail(bool on)
{
    mState.email = on;
    if (!mLocked)
        mState.emailOptionsEnabled = on;
    if (on && !mState.notifyOnFailure)
        mState.notifyAlways = true;
    emit stateChanged();
}

void ScheduleEditSheet::setNotifyOnFailure(bool on)
{
    mState.notifyOnFailure = on;
    if (on)
        mState.notifyAlways = false;
    emit stateChanged();
}

void ScheduleEditSheet::setNotifyAlways(bool on)
{
    mState.notifyAlways = on;
    if (on)
        mState.notifyOnFailure = false;
    emit stateChanged();
}

void ScheduleEditSheet::setCutoff(bool on)
{
    mState.cutoff = on;
    if (!mLocked)
        mState.cutoffTimeEnabled = on;
    if (on && !mState.cutoffTime.isValid())
        mState.cutoffTime = fiveInTheMorning();
    emit stateChanged();
}

// ---- Times ------------------------------------------------------------------------------------

QDateTime ScheduleEditSheet::nextWeekDayRun(const QTime &at, const QList<int> &days, const QDateTime &now)
{
    QDateTime candidate(now.date(), at, now.timeZone());
    for (int step = 0; step < 7; ++step) {
        // Today stays until one minute after its time has passed.
        if (days.contains(ScheduleNextRun::weekDay(candidate)) && candidate.addSecs(60) >= now)
            return candidate;
        candidate = QDateTime(candidate.date().addDays(1), at, now.timeZone());
    }
    return candidate;
}

QDateTime ScheduleEditSheet::nextDailyRun(const QTime &at, const QDateTime &now)
{
    const QDateTime today(now.date(), at, now.timeZone());
    return now >= today.addSecs(60) ? QDateTime(now.date().addDays(1), at, now.timeZone()) : today;
}

QDateTime ScheduleEditSheet::nextMonthlyRun(int day, const QTime &at, const QDateTime &now)
{
    const QDateTime base = now.addSecs(45);
    const QDate first(base.date().year(), base.date().month(), 1);
    const QDate date(first.year(), first.month(), qBound(1, day, first.daysInMonth()));
    QDateTime when(date, at, now.timeZone());
    if (when < now) {
        const QDate next = first.addMonths(1);
        when = QDateTime(QDate(next.year(), next.month(), qBound(1, day, next.daysInMonth())), at, now.timeZone());
    }
    return when;
}

// ---- Storing ---------------------------------------------------------------------------------

bool ScheduleEditSheet::updateSchedulerEditWindow()
{
    if (!mOpen)
        return false;
    HVLogger::logMonitorTrace(QStringLiteral("Start of updateSchedulerEditWindow In SchedulerController"));
    const ScheduleSheetState s = mState;
    const QDateTime now = Timing::now();

    if (!s.anyRowOn()) {
        // No frequency: the schedule is deleted (unless it started since).
        for (const SolvaneScheduleItem &a : mController->solvaneSchedulerDetailsForAllUsers()) {
            if (a.frequencyString() != mSelectedAtStart.frequencyString()
                || a.username() != mSelectedAtStart.username())
                continue;
            if (isRunning(a))
                say(mSheetAsker, kRunning);
            else if (!mController->solvaneDeleteSchedulerDeatils(a))
                say(mSheetAsker, kNotStored);
            break;
        }
        mController->ReloadSchedules();
        close();
        HVLogger::logMonitorTrace(QStringLiteral("Exit of updateSchedulerEditWindow In SchedulerController"));
        return true;
    }

    SolvaneScheduleItem r = mRecord;
    r.setScheduleTime(s.scheduleTime.isValid() ? s.scheduleTime : now);
    r.setSendEmailNotification(s.email);
    r.setEmailids(normaliseAddresses(s.emailText));

    // Destination from the account's multiple-computer setting.
    const QVariantMap multiple = files::readDictionary(files::path(QStringLiteral("MultiplePCStateFilePath")));
    if (multiple.contains(r.solvaneUserName())) {
        const QVariantMap entry = multiple.value(r.solvaneUserName()).toMap();
        if (entry.contains(QStringLiteral("EnableMultipleMacBackupKey"))) {
            const QString folder = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
            r.setDestination(entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1")
                                     && !folder.isEmpty()
                                 ? folder
                                 : QStringLiteral("MySolvane"));
        }
    }
    // Quota server from the last-login details.
    if (r.quotaServername().isEmpty()) {
        const QVariantMap login = files::readDictionary(
            SolvaneSchedulerController::pathForApplicationFile(SchedulerFileCode::LastUserLoginDetailsFilePath));
        if (login.contains(QStringLiteral("quotaServername")))
            r.setQuotaServerName(login.value(QStringLiteral("quotaServername")).toString());
        else
            r.setQuotaServerName(login.value(login.value(QStringLiteral("HavrelUserName")).toString()).toString());
    }

    const QTime clock = r.scheduleTime().time();
    if (s.rows[DailyOrDays] && s.row0Title == kDaily) {
        r.setSelectedDaysForSchedule({});
        r.setFrequency(ScheduleFrequency::Daily);
        r.setScheduleTime(nextDailyRun(clock, now));
    } else if (s.rows[DailyOrDays]) {
        r.setFrequency(ScheduleFrequency::SelectedDays);
        if (!mSelectedDays.isEmpty())
            r.setSelectedDaysForSchedule(mSelectedDays);
        r.setScheduleTime(nextWeekDayRun(clock, r.selectedDaysForSchedule(), now));
    } else if (s.rows[Hourly]) {
        r.setFrequency(ScheduleFrequency::Hourly);
        r.setSelectedDaysForSchedule({ScheduleNextRun::weekDay(now.addSecs(45))});
        mScheduleHourlyBackup = r.scheduleTime().addSecs(60) > now;
    } else if (s.rows[Immediate]) {
        const QDateTime t = now.addSecs(30);
        r.setFrequency(ScheduleFrequency::Immediate);
        r.setSelectedDaysForSchedule({ScheduleNextRun::weekDay(t)});
        r.setScheduleTime(t);
    } else if (s.rows[Monthly]) {
        r.setFrequency(ScheduleFrequency::Monthly);
        r.setSelectedDaysForSchedule({ScheduleNextRun::weekDay(now.addSecs(45))});
        r.setScheduleTime(nextMonthlyRun(s.monthDay, clock, now));
    }

    r.setSendLogExtract(s.email && s.logExtract);
    r.setNotifyOnFailure(s.email && s.notifyOnFailure);
    r.setNotifyMe(s.notifyOnFailure ? 1 : 0);
    r.setDisplayDesktopNotification(s.desktop);
    r.setShouldStartMissedScheduleBackup(s.missed);

    if (r.sendEmailNotification()) {
        if (r.emailids().isEmpty()) {
            say(mSheetAsker, kNoAddress);
            return false;
        }
        if (!allAddressesValid(r.emailids())) {
            say(mSheetAsker, kBadAddress);
            return false;
        }
    }

    if (mShouldEditOnceJob && !s.rows[Immediate])
        deleteExistingJobOnEditingOnce(r.solvaneUserName());
    mShouldEditOnceJob = false;

    HVLogger::logMonitorTrace(QStringLiteral("Updating Existing Schedule"));
    if (!storeRecord(r)) {
        say(mSheetAsker, kNotStored);
        return false;
    }
    writeNotificationFile(r);
    if (r.frequency() == ScheduleFrequency::Immediate) {
        const QString state = SolvaneSchedulerController::pathForApplicationFile(SchedulerFileCode::SchedulerState);
        if (files::readText(state).trimmed() == QLatin1String("0"))
            files::writeText(state, QStringLiteral("2"));
        checkExistanceOfOnceForSameUser(r);
    }
    mController->ReloadSchedules();
    close();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of updateSchedulerEditWindow In SchedulerController"));
    return true;
}

bool ScheduleEditSheet::storeRecord(const SolvaneScheduleItem &r)
{
    bool replaced = false;
    const SolvaneScheduleItem selected = mSelectedAtStart;
    const bool ok = mController->change([&](QList<SolvaneScheduleItem> &list) {
        // The record as the sheet found it; else the same schedule, as long
        // as the daemon has not started it meanwhile.
        for (SolvaneScheduleItem &i : list)
            if (sameRecord(i, selected)) {
                i = r;
                replaced = true;
                return;
            }
        for (SolvaneScheduleItem &i : list)
            if (isSameSchedule(i, selected) && !isRunning(i) && i.frequency() == selected.frequency()) {
                i = r;
                replaced = true;
                return;
            }
    });
    return ok && replaced;
}

void ScheduleEditSheet::writeNotificationFile(const SolvaneScheduleItem &r)
{
    const QString account = accountNameOf(r);
    if (account.isEmpty())
        return;
    const ScheduleSheetState s = mState;
    const std::optional<CutoffKeys> cutoff =
        r.scheduleType() == ScheduleType::Restore ? std::nullopt : cutoffKeys(r.backupType());
    const EmailKeys email = emailKeysForWriting(r);
    updateNotificationFile(account, [&](QVariantMap &settings) {
        if (cutoff) {
            settings.insert(cutoff->enabled, s.cutoff);
            settings.insert(cutoff->time, s.cutoffTime.isValid() ? s.cutoffTime : fiveInTheMorning());
        }
        settings.insert(email.enabled, int(r.sendEmailNotification()));
        settings.insert(email.addresses, r.emailids());
        settings.insert(email.notify, int(r.notifyMe()));
        settings.insert(kDesktopKey, s.desktop);
        settings.insert(kMissedKey, s.missed);
    });
}

void ScheduleEditSheet::deleteExistingJobOnEditingOnce(const QString &account)
{
    mController->change([&](QList<SolvaneScheduleItem> &list) {
        for (qsizetype i = 0; i < list.size();) {
            const SolvaneScheduleItem &x = list.at(i);
            // A job that runs is never removed behind the user's back.
            if (x.frequency() != ScheduleFrequency::Immediate && x.solvaneUserName() == account && !isRunning(x))
                list.removeAt(i);
            else
                ++i;
        }
    });
}

void ScheduleEditSheet::checkExistanceOfOnceForSameUser(const SolvaneScheduleItem &r)
{
    mController->change([&](QList<SolvaneScheduleItem> &list) {
        QList<qsizetype> mine;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const SolvaneScheduleItem &x = list.at(i);
            if (x.solvaneUserName() != r.solvaneUserName() || x.frequency() != ScheduleFrequency::Immediate)
                continue;
            if (isRunning(x))
                return;
            mine << i;
        }
        if (mine.isEmpty())
            return;
        // One pending immediate job per account, at the latest time, last
        // in the archive.
        SolvaneScheduleItem kept = list.at(mine.first());
        for (qsizetype i : mine)
            if (list.at(i).scheduleTime() > kept.scheduleTime())
                kept.setScheduleTime(list.at(i).scheduleTime());
        for (qsizetype k = mine.size() - 1; k >= 0; --k)
            list.removeAt(mine.at(k));
        list.append(kept);
    },
    // The store just before this one has told the other programs and the
    // daemon; this tidy-up is not announced again.
    false);
}

// ---- Closing -----------------------------------------------------------------------------------

void ScheduleEditSheet::close()
{
    mOpen = false;
    mController->startRefreshTimer();
    emit closed();
}

void ScheduleEditSheet::cancelSchedulerEditWindow()
{
    if (!mOpen)
        return;
    HVLogger::logMonitorTrace(QStringLiteral("Start of cancelSchedulerEditWindow"));
    mController->ReloadSchedules();
    close();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of cancelSchedulerEditWindow"));
}

bool ScheduleEditSheet::canCloseAllWindows()
{
    if (!mOpen)
        return true;
    say(mSummaryAsker, HVLocalizedString(kRunning));
    cancelSchedulerEditWindow();
    return true;
}

} // namespace monitor
