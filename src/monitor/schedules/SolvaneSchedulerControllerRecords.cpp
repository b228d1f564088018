// The scheduler window's records: a record built from the pane, stored in
// the user's settings, and a running job restarted when its timing changed.
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "monitor/schedules/SolvaneSchedulerControllerPrivate.h"

#include "monitor/MonitorFileRegistry.h"
#include "model/ScheduleNextRun.h"
#include "platform/Timing.h"

#include <QFileInfo>

#include <unistd.h>

namespace monitor {

using namespace SchedulerSettings;
using namespace SchedulerControllerPrivate;

// Copies the record field by field instead of assigning it whole, so a field not listed here, the
// status among them, starts at the item's default and is not carried over. Nothing is read from
// the pane: the timing and the repeat are those of the record passed in. restart() uses the result
// as the replacement for a running job.
SolvaneScheduleItem SolvaneSchedulerController::createNewScheduleFromUIBeforeDelete(const SolvaneScheduleItem &old) const
{
    SolvaneScheduleItem r;
    r.setScheduleType(old.scheduleType());
    r.setSolvaneUserName(old.solvaneUserName());
    r.setUsername(old.username());
    r.setProfileName(old.profileName());
    r.setPassword(old.password());
    r.setUserAtServer(old.userAtServer());
    r.setServerName(old.serverName());
    r.setNotifyMe(old.notifyMe());
    r.setBackupType(old.backupType());
    r.setSendEmailNotification(old.sendEmailNotification());
    r.setEmailids(old.emailids());
    r.setNotifyOnFailure(old.notifyOnFailure());
    r.setShouldStartMissedScheduleBackup(old.shouldStartMissedScheduleBackup());
    r.setSelectedDaysForSchedule(old.selectedDaysForSchedule());
    r.setFrequency(old.frequency());
    r.setQuotaServerName(old.quotaServername());
    r.setDestination(old.destination());
    // Desktop notification and SSL get fixed values here, whatever the old record held.
    r.setDisplayDesktopNotification(true);
    r.setSSL(QStringLiteral("YES"));
    // The path is looked up by account alone: a user name of "ann: Office" gives "ann", and a name
    // without ": " is used whole.
    r.setProcessReferenceFile(files::path(QStringLiteral("BackupsetPath"), {accountPartOf(old.username())}));
    // The new record has no time of its own yet, so the next run is worked out from the old one,
    // counted from now.
    r.setScheduleTime(ScheduleNextRun::nextTransferDate(old, Timing::now()));
    return r;
}

// Appends a record only when two lookups both come back empty: one for the selected record's
// account, one for the name built from the login details. Either hit loads the found schedules
// into the pane and ends the call with nothing stored.
void SolvaneSchedulerController::createNewScheduleFromUI()
{
    // The selected record's account already has schedules here: the pane
    // shows them rather than adding another.
    const QList<SolvaneScheduleItem> existing = solvaneSchedulerDetailsForCurrentUser();
    if (!existing.isEmpty()) {
        setSchedulerUI(existing);
        paneEdited();
        return;
    }
    const QVariantMap login = loginDetails();
    const QString profile = monitorProfileName();
    const QString vornDetails =
        files::path(QStringLiteral("VornUserDetails"), {login.value(QStringLiteral("Username")).toString()});
    // Which login name identifies the account depends on whether the details file exists on disk;
    // an empty path counts as no file.
    const QString accountUser = !vornDetails.isEmpty() && QFileInfo::exists(vornDetails)
                                    ? login.value(QStringLiteral("SolvaneUsername")).toString()
                                    : login.value(QStringLiteral("HavrelUserName")).toString();
    // The same "account: profile" form that accountPartOf() cuts apart again at the first ": ".
    const QString username = accountUser + QStringLiteral(": ") + profile;
    // Nothing selected (an empty table that another program has since
    // filled): an account keeps one schedule of a kind, so its existing
    // ones are shown rather than doubled.
    if (const QList<SolvaneScheduleItem> own = solvaneSchedulerDetailsForUser(username); !own.isEmpty()) {
        setSchedulerUI(own);
        paneEdited();
        return;
    }
    SolvaneScheduleItem r;
    r.setScheduleType(ScheduleType::Backup);
    r.setBackupType(ScheduleBackupType::Online);
    r.setDisplayDesktopNotification(true);
    r.setSolvaneUserName(login.value(QStringLiteral("SolvaneUsername")).toString());
    r.setUsername(username);
    r.setProfileName(profile);
    r.setPassword(login.value(QStringLiteral("EPassword")).toString());
    r.setUserAtServer(login.value(QStringLiteral("UserAtServer")).toString());
    r.setServerName(login.value(QStringLiteral("serverName")).toString());
    r.setNotifyMe(mPane.notifyMe);
    r.setProcessReferenceFile(files::path(QStringLiteral("BackupsetPath"), {accountUser}));
    r.setSSL(QStringLiteral("YES"));
    // Only a starting point, with the present moment standing in for an invalid time; the next run
    // computed below replaces it.
    r.setScheduleTime(mPane.scheduleTime.isValid() ? mPane.scheduleTime : Timing::now());
    r.setSendEmailNotification(mPane.email);
    r.setEmailids(mPane.emailText);
    r.setNotifyOnFailure(mPane.desktop);
    r.setShouldStartMissedScheduleBackup(mPane.missed);
    r.setSelectedDaysForSchedule(getDaysFromUI());
    // Daily with all seven days ticked is stored as Daily, with fewer as SelectedDays: Monday,
    // Wednesday and Friday give a count of 3 and so SelectedDays. Daily is tested first and wins
    // over an immediate start; with neither set, the record falls back to Daily.
    if (mPane.daily)
        r.setFrequency(mPane.dayCount() == 7 ? ScheduleFrequency::Daily : ScheduleFrequency::SelectedDays);
    else if (mPane.startImmediate)
        r.setFrequency(ScheduleFrequency::Immediate);
    else
        r.setFrequency(ScheduleFrequency::Daily);
    r.setQuotaServerName(login.value(QStringLiteral("quotaServername")).toString());
    // Has to follow the time, days and frequency set above, since the next run is worked out from
    // the record as filled in so far.
    r.setScheduleTime(ScheduleNextRun::nextTransferDate(r, Timing::now()));
    if (!change([&](QList<SolvaneScheduleItem> &list) { list.append(r); }))
        say(kNotStored);
}

// Works on the record passed in, else on the selected one. With neither, a bare record carries
// just the user name and profile: enough to find the account's schedules and move them to the
// front, but no schedule is then edited.
bool SolvaneSchedulerController::updateSchedulerDetails(const std::optional<SolvaneScheduleItem> &target)
{
    std::optional<SolvaneScheduleItem> b = target ? target : selectedSchedule();
    const bool selected = b.has_value();
    if (!b) {
        b = SolvaneScheduleItem();
        b->setUsername(loginDetails().value(QStringLiteral("Username")).toString() + QStringLiteral(": ")
                       + monitorProfileName());
        b->setProfileName(monitorProfileName());
    }
    const SchedulerPaneState pane = mPane;
    // An empty list alone does not lead to a new record: the pane must ask for a repeat and the
    // archive must read as usable. Otherwise control goes on to change() below.
    if ((pane.daily || pane.startImmediate) && solvaneSchedulerDetailsForUser(b->username()).isEmpty()
        && readScheduleArchive(archivePath(), ::getuid(), monitorProfileName()).isUsable()) {
        createNewScheduleFromUI();
        return true;
    }
    const QList<int> days = getDaysFromUI();
    const QDateTime now = Timing::now();
    const bool ok = change([&](QList<SolvaneScheduleItem> &list) {
        // The account's schedules move to the front, the changed one first.
        QList<SolvaneScheduleItem> mine;
        // Taking an entry out shifts the rest down, so the index advances only past entries that
        // stay. With A1, B1, A2 stored and A2 of account A being changed, the list ends up as A2,
        // A1, B1.
        for (qsizetype i = 0; i < list.size();) {
            if (list.at(i).username() == b->username())
                mine.append(list.takeAt(i));
            else
                ++i;
        }
        if (selected) {
            for (qsizetype i = 0; i < mine.size(); ++i) {
                if (!isSameSchedule(mine.at(i), *b))
                    continue;
                // The fresh record: a status the daemon wrote since the
                // window last read the archive is kept.
                SolvaneScheduleItem v = mine.takeAt(i);
                v.setScheduleTime(pane.scheduleTime.isValid() ? pane.scheduleTime : now);
                v.setSendEmailNotification(pane.email);
                v.setEmailids(pane.emailText);
                v.setNotifyMe(pane.notifyMe);
                v.setNotifyOnFailure(pane.desktop);
                v.setShouldStartMissedScheduleBackup(pane.missed);
                // Days and frequency are rewritten only if the record does not keep its repeat;
                // the time and the notice settings above are taken from the pane in both cases.
                if (!keepsItsRepeat(v, days, pane.startImmediate)) {
                    v.setSelectedDaysForSchedule(days);
                    // An immediate start wins over the ticked days; then seven days mean Daily and
                    // any other count SelectedDays.
                    v.setFrequency(pane.startImmediate ? ScheduleFrequency::Immediate
                                   : days.size() == 7  ? ScheduleFrequency::Daily
                                                       : ScheduleFrequency::SelectedDays);
                }
                // Comes last because it turns the pane's time into the next run using the repeat
                // just settled.
                v.setScheduleTime(ScheduleNextRun::nextTransferDate(v, now));
                mine.prepend(v);
                break;
            }
        }
        list = mine + list;
    });
    if (!ok)
        say(kNotStored);
    return ok;
}

// Swaps the stored record for its fresh copy first and asks the running job to stop only once that
// is stored. In the other order, a failed store would leave the job stopped with no replacement.
void SolvaneSchedulerController::restart(const SolvaneScheduleItem &changed, bool reload)
{
    const SolvaneScheduleItem fresh = createNewScheduleFromUIBeforeDelete(changed);
    const bool ok = change([&](QList<SolvaneScheduleItem> &list) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (isSameSchedule(list.at(i), changed)) {
                // Only the first match goes. If the record has vanished from the archive
                // meanwhile, the fresh copy is still appended.
                list.removeAt(i);
                break;
            }
        list.append(fresh);
    });
    if (!ok) {
        // Nothing changed, so the job is left running.
        say(kNotStored);
        return;
    }
    if (reload)
        ReloadSchedules();
    // The stop names the old record, which is the one the running job belongs to, not the fresh
    // copy.
    requestStop(changed);
}

} // namespace monitor
