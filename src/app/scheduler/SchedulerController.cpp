/*
 * Keeps the scheduler's controls and the archive of schedules in step. A change isn't made in the
 * archive at once: it is queued as a function over the list of entries, and allEntries reads the
 * file and replays the queue over it, so the getters show changes that aren't saved yet. An edit
 * can therefore run many times, each time over a freshly read list, and has to carry its own
 * copies of the controls and names it needs. Records are tied to their owner by a username made of
 * account and console user. Questions are answered through callbacks, and a refusal fills the
 * controls again from the schedules.
 */
#include "scheduler/SchedulerController.h"
#include "scheduler/SchedulerControllerSupport.h"

#include "channel/ScheduledJobRequest.h"

#include "model/ScheduleNextRun.h"
#include "user/User.h"
#include "platform/AtomicFile.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

namespace schedulercontroller {
// Joins account and console user in a record's username, as in "acct: desk". The same string
// builds and splits the names, so changing it would cut off the records already in the archive.
const QString kSeparator = QStringLiteral(": ");
}

using namespace schedulercontroller;

namespace {

QString accountPart(const QString &username)
{
    // The first separator splits the name: "acct: desk" gives "acct", and a bare "acct" is
    // returned whole.
    const qsizetype i = username.indexOf(kSeparator);
    return i < 0 ? username : username.left(i);
}

// The console-user part, or no value for a bare account name.
std::optional<QString> consolePart(const QString &username)
{
    const qsizetype i = username.indexOf(kSeparator);
    if (i < 0)
        return std::nullopt;
    // A name that ends with the separator gives an empty string, which is a value and so differs
    // from a bare account name.
    return username.mid(i + kSeparator.size());
}

} // namespace

namespace schedulercontroller {

// The accounts have to be equal; then a bare record belongs to the account under any console user,
// and a full one only under the console given. With console "desk", "acct" and "acct: desk" belong
// to "acct", but "acct: lab" doesn't. A console part inside ownerOrAccount is ignored.
bool belongsTo(const SolvaneScheduleItem &record, const QString &ownerOrAccount, const QString &console)
{
    if (accountPart(record.username()) != accountPart(ownerOrAccount))
        return false;
    const std::optional<QString> part = consolePart(record.username());
    return !part || *part == console;
}

bool isRunning(const SolvaneScheduleItem &record)
{
    // The status is the one read with the record, so a caller that needs the present state has to
    // read the archive again.
    return record.status() == ScheduleStatus::InProgress;
}

QString appFile(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

void trace(const QString &text)
{
    HVLogger::logAppInterfaceTrace(text);
}

QString title()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

const QString kP1 = QStringLiteral(
    "Scheduled job is in progress. Modifying the Scheduler parameters will interrupt the job and it will restart "
    "only at the modified time.\n\nWould you like to proceed?");
const QString kP2 = QStringLiteral("Scheduled job is in progress. Would you like to stop it and delete the job?");
const QString kP3 =
    QStringLiteral("Scheduled job is in progress. Would you like to stop it and start an immediate backup?");
const QString kP4 = QStringLiteral(
    "A scheduled job is already in progress, hence the immediate backup can not be processed.");
const QString kP5 = QStringLiteral("Do you want to save the changes?");

QList<int> selectedDays(const SchedulerControls &c)
{
    // The place in the array is the stored day number, in rising order: the first and third boxes
    // on give {0, 2}.
    QList<int> days;
    for (int d = 0; d < 7; ++d)
        if (c.days[size_t(d)])
            days.append(d);
    return days;
}

} // namespace schedulercontroller

// frequencyFrom takes a count of 7 as a daily schedule and a lower one as selected days.
int SchedulerControls::dayCount() const
{
    int n = 0;
    for (bool on : days)
        n += on ? 1 : 0;
    return n;
}

// What an edit needs of the moment it was made: the controls and the
// account, so that it can be applied again at the save.
struct SchedulerController::Snapshot {
    // A copy, not a reference: the controls may change between the edit and its replay.
    SchedulerControls controls;
    QString account;
    // Account and console user joined by kSeparator, the form in which new records keep their
    // username.
    QString owner;
    QString console;
    bool vorn = false;
    QString serverIP;
    QString webServerIP;
    QString referenceFile;
};

// A null host is replaced by mNoHost, so mHost can be used without a test throughout the class.
SchedulerController::SchedulerController(SchedulerHost *host, QObject *parent)
    : QObject(parent), mHost(host ? host : &mNoHost), mDisplayTimer(new Timing::Timer(this)),
      mSavedBoxTimer(new Timing::Timer(this))
{
    // This timer repeats, and it is only set up here: it runs from startSchduleJobDisplayTimer on.
    mDisplayTimer->setInterval(kDisplayIntervalMs);
    connect(mDisplayTimer, &Timing::Timer::timeout, this, &SchedulerController::displayNextSchedule);
    mSavedBoxTimer->setInterval(kSavedBoxMs);
    mSavedBoxTimer->setSingleShot(true);
    // The controls are changed before notify and the signal, so whoever reacts to them reads the
    // state after the note.
    connect(mSavedBoxTimer, &Timing::Timer::timeout, this, [this] {
        mControls.saveEnabled = true;
        mControls.savedBoxShown = false;
        notify();
        emit savedNoteEnded();
    });
    mGuideTimer = new Timing::Timer(this);
    mGuideTimer->setInterval(kGuideMs);
    mGuideTimer->setSingleShot(true);
    connect(mGuideTimer, &Timing::Timer::timeout, this, &SchedulerController::hideSchedulerGuide);
    mControls.timeField = Timing::now();
    mControls.cutoffTime = HVUtility::getDefault5AMDateValue();
    mControls.runNowTitle = QStringLiteral("Start the backup immediately");
}

SchedulerController::~SchedulerController() = default;

// ---- Who and where -------------------------------------------------------------

QString SchedulerController::archivePath()
{
    return appFile(AppFileCode::SchedulerSettingsFile);
}

// Gives the monitor its first preferences as a copy of the application's. A file that is already
// there is left as it is, and a failure is only traced.
void SchedulerController::seedMonitorPreferences()
{
    const QString from = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationPreferenceFile")));
    const QString to = Paths::standardize(HVLocalizedString(QStringLiteral("MonitorPreferenceFile")));
    const QFileInfo target(to);
    // A dangling link counts as a file there: nothing is written through it.
    if (from.isEmpty() || to.isEmpty() || target.exists() || target.isSymLink())
        return;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return;
    AtomicFile::Options options;
    // Readable and writable by the owner alone, whatever mode the source file has.
    options.mode = 0600;
    QString why;
    if (!AtomicFile::write(to, source.readAll(), options, &why))
        trace(QStringLiteral("Monitor preferences not written: %1").arg(why));
}

// Record usernames are built from this name and compared with it, so an account has to give the
// same one each time or its schedules are no longer found.
QString SchedulerController::accountName() const
{
    User *user = User::sharedUser();
    return user->isVornUser() ? user->UserName() : user->LoggedUserName();
}

QString SchedulerController::ownUser()
{
    return HVUtility::ownUserName();
}

QString SchedulerController::ownerString() const
{
    return accountName() + kSeparator + ownUser();
}

// The restore tab is tested first, so the backup type's title doesn't count there. A title that
// matches neither text falls to Online.
SchedulerSettings::Kind SchedulerController::settingsKind() const
{
    if (mControls.isRestoreTab)
        return SchedulerSettings::Kind::Restore;
    if (mControls.backupTypeTitle == QLatin1String("Local Backup"))
        return SchedulerSettings::Kind::Local;
    if (mControls.backupTypeTitle == QLatin1String("NetworkAndExternal Drive Backup"))
        return SchedulerSettings::Kind::NetworkDrive;
    return SchedulerSettings::Kind::Online;
}

// Takes everything an edit needs in one go, so that a replay after a change of tab or account
// still applies what was shown when the edit was made.
SchedulerController::Snapshot SchedulerController::snapshot() const
{
    Snapshot s;
    s.controls = mControls;
    s.account = accountName();
    s.console = ownUser();
    s.owner = s.account + kSeparator + s.console;
    User *user = User::sharedUser();
    s.vorn = user->isVornUser();
    s.serverIP = user->VornServerIP();
    s.webServerIP = user->WebServerIP();
    // The plain backup set is the default; the local and network-drive sets are chosen only for a
    // Vorn account, whatever backup type the controls show.
    AppFileCode reference = AppFileCode::BackupsetPath;
    if (mControls.isRestoreTab)
        reference = AppFileCode::RestoreSetSizePath;
    else if (s.vorn && mControls.backupTypeTag == ScheduleBackupType::Local)
        reference = AppFileCode::LocalBackupsetPath;
    else if (s.vorn && mControls.backupTypeTag == ScheduleBackupType::NetworkDrive)
        reference = AppFileCode::networkDriveBackupSetPath;
    s.referenceFile = appFile(reference);
    return s;
}

// ---- Reading --------------------------------------------------------------------

QList<ScheduleArchiveEntry> SchedulerController::allEntries() const
{
    // The archive is read anew on every call, so changes other programs made are seen and no copy
    // has to be kept current.
    ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(archivePath(), ::getuid());
    // An archive that can't be used gives an empty list without replaying the queue. To the
    // callers this looks like no schedules at all; only the trace tells the two apart.
    if (!read.isUsable()) {
        trace(QStringLiteral("Schedules archive not read: %1").arg(read.reason));
        return {};
    }
    // Edits run in the order they were queued, each on the result of the one before. Only this
    // list changes: the queue stays as it is for the next read.
    for (const Edit &edit : mPending)
        edit(read.entries);
    return read.entries;
}

QList<SolvaneScheduleItem> SchedulerController::solvaneSchedulerDetailsForAllUsers() const
{
    // Entries without a record are left out here, while the edits get the whole list and keep such
    // entries in it.
    QList<SolvaneScheduleItem> out;
    for (const ScheduleArchiveEntry &entry : allEntries())
        if (entry.record)
            out.append(*entry.record);
    return out;
}

QList<SolvaneScheduleItem> SchedulerController::solvaneSchedulerDetailsForUser(const QString &ownerOrAccount) const
{
    // belongsTo compares with this console user, so a full name passed in counts only for its
    // account part.
    const QString console = ownUser();
    QList<SolvaneScheduleItem> out;
    for (const SolvaneScheduleItem &record : solvaneSchedulerDetailsForAllUsers())
        if (belongsTo(record, ownerOrAccount, console))
            out.append(record);
    return out;
}

QList<SolvaneScheduleItem> SchedulerController::solvaneSchedulerDetailsForCurrentUser() const
{
    return solvaneSchedulerDetailsForUser(ownerString());
}

// Looks through the schedules of every account and console user in the archive and gives the first
// running one; getRunningScheduleOfCurrentUser limits the search to the signed-in owner.
std::optional<SolvaneScheduleItem> SchedulerController::getRunningSchedule() const
{
    for (const SolvaneScheduleItem &record : solvaneSchedulerDetailsForAllUsers())
        if (isRunning(record))
            return record;
    return std::nullopt;
}

std::optional<SolvaneScheduleItem> SchedulerController::getRunningScheduleOfCurrentUser() const
{
    for (const SolvaneScheduleItem &record : solvaneSchedulerDetailsForCurrentUser())
        if (isRunning(record))
            return record;
    return std::nullopt;
}

bool SchedulerController::isScheduleBackupInProgress() const
{
    return getRunningSchedule().has_value();
}

std::optional<SolvaneScheduleItem> SchedulerController::getNextScheduleForUser(const QString &ownerOrAccount) const
{
    // Whole usernames are compared here, unlike in belongsTo. The bare "acct" finds "acct: desk"
    // and "acct" when the console user is "desk"; the full "acct: desk" finds only records with
    // that same name.
    const QString owner =
        ownerOrAccount.contains(kSeparator) ? ownerOrAccount : ownerOrAccount + kSeparator + ownUser();
    std::optional<SolvaneScheduleItem> best;
    for (const SolvaneScheduleItem &record : solvaneSchedulerDetailsForAllUsers()) {
        if (record.username() != owner && record.username() != ownerOrAccount)
            continue;
        // Among equal times the later record wins.
        if (!best || !(best->scheduleTime() < record.scheduleTime()))
            best = record;
    }
    return best;
}

// ---- Changes of the list ------------------------------------------------------------

void SchedulerController::change(const Edit &edit)
{
    // Only queues the edit; the next allEntries shows its effect. Since it may run long after this
    // call, it must not hold references to the caller's locals.
    mPending.append(edit);
}

namespace {

// The notification choices a new and an edited schedule take from the
// controls.
void applyOptions(SolvaneScheduleItem &r, const SchedulerControls &c)
{
    // One checkbox of the controls, desktop, decides this; the other choices come from fields of
    // their own.
    r.setNotifyOnFailure(c.desktop);
    r.setSendEmailNotification(c.emailOn);
    r.setNotifyMe(c.notifyTag);
    r.setEmailids(c.emailIds);
    r.setShouldStartMissedScheduleBackup(c.missed);
}

// A schedule of the edited kind from the controls (without its time).
SolvaneScheduleItem recordFromControls(const SchedulerControls &c, const QString &account, const QString &owner,
                                       const QString &console, bool vorn, const QString &serverIP,
                                       const QString &webServerIP, const QString &referenceFile)
{
    // Fills everything except frequency, days and time, which the callers add because they depend
    // on the moment and on whether the schedule is new.
    SolvaneScheduleItem r;
    r.setScheduleType(c.isRestoreTab ? ScheduleType::Restore : ScheduleType::Backup);
    // A restore has no backup type, and scheduleStopFrame later relies on that. For an account
    // that isn't a Vorn one the type is Online whatever the controls hold.
    if (c.isRestoreTab)
        r.setBackupType(ScheduleBackupType::None);
    else
        r.setBackupType(vorn ? c.backupTypeTag : ScheduleBackupType::Online);
    // Account and console user are stored apart and also joined in the username; belongsTo reads
    // only the joined form.
    r.setSolvaneUserName(account);
    r.setProfileName(console);
    r.setUsername(owner);
    // The daemon signs in with the account's own stored details; the record
    // carries no password.
    r.setPassword(QString());
    r.setUserAtServer(QStringLiteral("%1@%2").arg(account, serverIP));
    r.setServerName(serverIP);
    r.setProcessReferenceFile(referenceFile);
    r.setSSL(QStringLiteral("YES"));
    r.setDisplayDesktopNotification(c.desktop);
    applyOptions(r, c);
    if (!webServerIP.isEmpty())
        r.setQuotaServerName(webServerIP);
    return r;
}

// The frequency the controls give, or none when neither checkbox is on.
std::optional<ScheduleFrequency> frequencyFrom(const SchedulerControls &c)
{
    // The days win over "run now" when both are on. Seven days give Daily; fewer give
    // SelectedDays, with the days themselves stored by the caller.
    if (c.daily)
        return c.dayCount() == 7 ? ScheduleFrequency::Daily : ScheduleFrequency::SelectedDays;
    if (c.runNow)
        return ScheduleFrequency::Immediate;
    return std::nullopt;
}

// Takes the time of day from the field and the date from now, and drops the milliseconds: a field
// from last week reading 22:15:30.400 gives today at 22:15:30. The result may already be past, so
// the callers pass the record on to nextTransferDate.
QDateTime todayAtField(const QDateTime &field, const QDateTime &now)
{
    const QTime t = field.isValid() ? field.toLocalTime().time() : now.time();
    return QDateTime(now.toLocalTime().date(), QTime(t.hour(), t.minute(), t.second()));
}

} // namespace

// A new schedule of the edited kind. A backup schedule replaces the
// schedules of its kind of this console user, of any account.
static void createNewScheduleFromUI(QList<ScheduleArchiveEntry> &entries, const SolvaneScheduleItem &recordIn,
                                    const SchedulerControls &c, const QString &account, const QString &owner,
                                    const QString &console)
{
    // A copy, because the same captured record is handed in again at each replay.
    SolvaneScheduleItem record = recordIn;
    record.setSelectedDaysForSchedule(selectedDays(c));
    // updateSchedulerDetails comes here only with one of the two boxes on, so the fallback isn't
    // reached from there.
    record.setFrequency(frequencyFrom(c).value_or(ScheduleFrequency::Daily));
    if (!c.isRestoreTab) {
        // Only entries of the edited backup type can go. For "acct" on "desk", the names "acct",
        // "acct: desk" and "other: desk" are removed, while "acct: lab" and a bare "other" stay.
        // Entries without a record stay too.
        entries.removeIf([&](const ScheduleArchiveEntry &e) {
            if (!e.record || e.record->backupType() != c.backupTypeTag)
                return false;
            const QString name = e.record->username();
            return name == account || name == owner || consolePart(name).value_or(name) == console;
        });
    }
    const QDateTime now = Timing::now();
    // Set in two steps because nextTransferDate works from the record: it has to hold the days,
    // the frequency and today's time before the next run can be worked out.
    record.setScheduleTime(todayAtField(c.timeField, now));
    record.setScheduleTime(ScheduleNextRun::nextTransferDate(record, now));
    entries.append(ScheduleArchiveEntry{record, QVariant()});
}

// Queues one edit that changes the owner's schedule of the edited kind, or makes one when there is
// none. Controls and names are fixed now, but the clock is read when the edit runs, so each replay
// works out the next run from its own moment.
void SchedulerController::updateSchedulerDetails()
{
    const Snapshot s = snapshot();
    const SolvaneScheduleItem fresh = recordFromControls(s.controls, s.account, s.owner, s.console, s.vorn,
                                                         s.serverIP, s.webServerIP, s.referenceFile);
    change([s, fresh](QList<ScheduleArchiveEntry> &entries) {
        const SchedulerControls &c = s.controls;
        // Other owners' schedules and entries without a record go to rest and aren't touched. The
        // owner's records are added behind them at the end, so the order of the list can change.
        QList<ScheduleArchiveEntry> rest;
        QList<SolvaneScheduleItem> owners;
        for (const ScheduleArchiveEntry &e : entries) {
            if (e.record && belongsTo(*e.record, s.owner, s.console))
                owners.append(*e.record);
            else
                rest.append(e);
        }
        // A restore is known by its schedule type alone and a backup of an account that isn't a
        // Vorn one too; a Vorn account keeps a schedule for each backup type, so there the type
        // has to match as well.
        const auto ofKind = [&](const SolvaneScheduleItem &r) {
            if (c.isRestoreTab)
                return r.scheduleType() == ScheduleType::Restore;
            if (!s.vorn)
                return r.scheduleType() == ScheduleType::Backup;
            return r.scheduleType() == ScheduleType::Backup && r.backupType() == c.backupTypeTag;
        };
        bool hasKind = false;
        for (const SolvaneScheduleItem &r : owners) {
            if (c.isRestoreTab ? r.scheduleType() == ScheduleType::Restore
                               : (!s.vorn ? r.backupType() == ScheduleBackupType::Online
                                          : r.backupType() == c.backupTypeTag))
                hasKind = true;
        }
        // With nothing to edit, a new schedule is made in the original list and the two partial
        // lists are dropped. With neither box on, the list stays as it was.
        if (!hasKind) {
            if (c.daily || c.runNow)
                createNewScheduleFromUI(entries, fresh, c, s.account, s.owner, s.console);
            return;
        }
        for (qsizetype i = 0; i < owners.size(); ++i) {
            if (!ofKind(owners.at(i)))
                continue;
            // Taking the record out moves the next one into its place, so the index goes back by
            // one. In [R, B1, B2] with i at 1, B1 is taken, i falls to 0 and the next pass looks
            // at B2.
            SolvaneScheduleItem record = owners.takeAt(i);
            --i;
            record.setScheduleType(c.isRestoreTab ? ScheduleType::Restore : ScheduleType::Backup);
            if (s.vorn && !c.isRestoreTab)
                record.setBackupType(c.backupTypeTag);
            applyOptions(record, c);
            record.setSelectedDaysForSchedule(selectedDays(c));
            // Neither box on means the schedule is to go. The walk then takes out further records
            // of the kind as well, since only a record with a frequency ends it.
            const std::optional<ScheduleFrequency> frequency = frequencyFrom(c);
            if (!frequency)
                continue;   // stays removed; the walk goes on
            record.setFrequency(*frequency);
            const QDateTime now = Timing::now();
            record.setScheduleTime(todayAtField(c.timeField, now));
            record.setScheduleTime(ScheduleNextRun::nextTransferDate(record, now));
            owners.append(record);
            // Without this the walk would reach the record just appended, take it out and append
            // it again without end.
            break;
        }
        for (const SolvaneScheduleItem &r : owners)
            rest.append(ScheduleArchiveEntry{r, QVariant()});
        entries = rest;
    });
}

void SchedulerController::removeSchduleJobsForUserOfType(const QString &owner, ScheduleType type)
{
    const QString console = ownUser();
    // Read now, not at the replay, so a later change of the backup type in the controls can't turn
    // the removal on another schedule.
    const ScheduleBackupType tag = mControls.backupTypeTag;
    change([owner, console, type, tag](QList<ScheduleArchiveEntry> &entries) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::optional<SolvaneScheduleItem> &r = entries.at(i).record;
            if (!r || !belongsTo(*r, owner, console))
                continue;
            // A restore matches by schedule type alone; a backup needs the captured backup type as
            // well.
            const bool match = type == ScheduleType::Restore
                                   ? r->scheduleType() == ScheduleType::Restore
                                   : type == ScheduleType::Backup && r->scheduleType() == ScheduleType::Backup
                                         && r->backupType() == tag;
            if (match) {
                // r refers into the list and is no longer valid after this, so the edit returns at
                // once. That also limits a removal to the first match.
                entries.removeAt(i);
                return;
            }
        }
    });
}

// Removes one schedule of the kind the controls show but, unlike removeSchduleJobsForUserOfType,
// leaves a running one alone. The status is read at each replay, so a job that has started since
// the edit was queued is spared too.
void SchedulerController::removeSchduleJobsForUser(const QString &owner)
{
    const QString console = ownUser();
    const ScheduleBackupType tag = mControls.backupTypeTag;
    const bool restoreTab = mControls.isRestoreTab;
    change([owner, console, tag, restoreTab](QList<ScheduleArchiveEntry> &entries) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::optional<SolvaneScheduleItem> &r = entries.at(i).record;
            if (!r || !belongsTo(*r, owner, console))
                continue;
            if (restoreTab) {
                if (r->scheduleType() != ScheduleType::Restore)
                    continue;
                // The owner's first restore schedule settles it: when it is running it stays, and
                // no later one is looked at.
                if (!isRunning(*r))
                    entries.removeAt(i);
                return;
            }
            if (r->scheduleType() != ScheduleType::Backup)
                continue;
            // A running backup met before the match ends the edit, whatever its own backup type
            // is.
            if (isRunning(*r))
                return;
            if (r->backupType() == tag) {
                entries.removeAt(i);
                return;
            }
        }
    });
}

QJsonObject scheduleStopFrame(ScheduleBackupType type, const QString &account)
{
    using namespace ScheduledJobRequest;
    // Restore records carry the backup type None, so the last branch is the one for a restore.
    const int operation = type == ScheduleBackupType::Local ? LocalBackup
                          : type == ScheduleBackupType::Online || type == ScheduleBackupType::NetworkDrive ? OnlineBackup
                                                                                                          : Restore;
    const User *user = User::sharedUser();
    // Whether the account deduplicates is asked only for a Vorn account; the others are settled by
    // the first test.
    const int server = !user->isVornUser() ? 3 : HVUtility::isDedupUser() ? 1 : 0;
    trace(QStringLiteral("Sending Schedule Stop For operation type %1 For User %2").arg(operation).arg(account));
    return frame(SchedulerController::ownUser(), account, operation, Stop, server);
}

void SchedulerController::stopScheduleOperation(const SolvaneScheduleItem &record)
{
    // The backup type and the account come from the record, not from the controls, so the stop
    // names the job that is running even when another tab is shown.
    mHost->sendScheduleStopForUser(record.backupType(), record.solvaneUserName());
    mHost->launchMonitor();
    const QString name = HVLocalizedString(QStringLiteral("ScheduleProgress"));
    if (!name.isEmpty())
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name,
                              QVariantMap{{QStringLiteral("State"), QStringLiteral("stop")}});
}

// The removal goes by the backup type in the controls, not the one in the record, so for a backup
// both have to agree; runningMatches tests just that.
void SchedulerController::interrupt(const SolvaneScheduleItem &running, bool refillsList)
{
    // An edit that rewrites the schedule finds the running one in the
    // archive again and edits it; any other interruption drops it.
    if (!refillsList)
        removeSchduleJobsForUserOfType(running.username(), running.scheduleType());
    const QString statePath = appFile(AppFileCode::SchedulerState);
    if (!statePath.isEmpty()) {
        AtomicFile::Options options;
        options.mode = 0600;
        QString why;
        // A state that can't be written is only traced, and the stop below is sent all the same.
        if (!AtomicFile::write(statePath, QByteArrayLiteral("3"), options, &why))
            trace(QStringLiteral("Scheduler state not written: %1").arg(why));
    }
    stopScheduleOperation(running);
}

bool SchedulerController::runningMatches(const std::optional<SolvaneScheduleItem> &running) const
{
    // A record whose modified value isn't 0 doesn't count as a match, even while it is running.
    if (!running || !isRunning(*running) || running->modified() != 0)
        return false;
    const ScheduleType mode = mControls.isRestoreTab ? ScheduleType::Restore : ScheduleType::Backup;
    if (running->scheduleType() != mode)
        return false;
    // On the restore tab the backup type isn't compared with the controls, since a restore record
    // carries None.
    return running->backupType() == mControls.backupTypeTag
           || (mControls.isRestoreTab && running->scheduleType() == ScheduleType::Restore);
}

// The schedules are read with the queued edits applied, so going back undoes only what the
// controls show now and keeps earlier changes that aren't saved yet.
void SchedulerController::revert()
{
    if (mControls.isRestoreTab)
        setRestoreScheduleerUI();
    else
        setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
}

void SchedulerController::confirmOrRevert(const QString &prompt, std::function<void()> confirmed)
{
    // A newer edit's question makes this one's answer moot.
    const int serial = ++mQuestionSerial;
    ask(prompt, QStringLiteral("Yes"), QStringLiteral("No"), [this, serial, confirmed = std::move(confirmed)](int answer) {
        // With a second question asked while the first is open, mQuestionSerial is 2 and the first
        // answer still holds 1. It is dropped without confirming or reverting, so it can't
        // overwrite the newer edit.
        if (serial != mQuestionSerial)
            return;
        // Only 1, the first button, confirms; any other answer puts the controls back.
        if (answer == 1)
            confirmed();
        else
            revert();
    });
}

void SchedulerController::ask(const QString &text, const QString &first, const QString &second,
                              std::function<void(int)> answered)
{
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker) {
        // With no asker the callback runs before ask returns, so callers have to be ready for an
        // answer at once as well as for a late one.
        answered(AlertAsker::NoAnswer);
        return;
    }
    // The answer may come after the controller is gone; the pointer is then null and the callback,
    // which uses the controller, isn't run.
    QPointer<SchedulerController> self(this);
    asker->ask(text, title(), first, second, QString(), [self, answered = std::move(answered)](int answer) {
        if (self)
            answered(answer);
    });
}

// ---- Life cycle ------------------------------------------------------------------------

void SchedulerController::onLoginSuccessForUser()
{
    // The listener is made at the first login and kept, so later logins don't add a second one
    // that would refresh the tab twice for each notice.
    if (!mBusListener) {
        auto *listener = new NotificationBus::Listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")), this);
        // Notices count only when they come from this user's own processes or from root.
        connect(listener, &NotificationBus::Listener::notificationReceived, this, [this](const QString &name, uint uid) {
            if ((uid == ::getuid() || uid == 0) && name == HVLocalizedString(QStringLiteral("updateSchedularUI")))
                UpdateSchedulerTab();
        });
        mBusListener = listener;
    }
    // Queued edits hold the names and controls of the time they were made. They are dropped before
    // the controls are filled, or they would be replayed over what the new login reads.
    mPending.clear();
    mNotifyMeChanged = false;
    mStartMissedJobChanged = false;
    setSchedulerUIOnSelectionChange();
    startSchduleJobDisplayTimer();
    displayNextSchedule();
}

void SchedulerController::UpdateSchedulerTab()
{
    if (mControls.isRestoreTab)
        setRestoreScheduleerUI();
    else
        setSchedulerUIOnSelectionChange();
}

void SchedulerController::createDefaultSchedule()
{
    if (User::sharedUser()->mAccountPlanType() == QLatin1String("MobileOnly"))
        return;
    // Any schedule of the owner is enough to go without the default one, a restore included. The
    // controls are then filled from what is there.
    if (!solvaneSchedulerDetailsForCurrentUser().isEmpty()) {
        setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
        return;
    }
    const Snapshot s = snapshot();
    // The reference file is the plain backup set and not the snapshot's, which follows the tab
    // shown, because the default schedule is always an online backup.
    SolvaneScheduleItem record = recordFromControls(s.controls, s.account, s.owner, s.console, s.vorn, s.serverIP,
                                                    s.webServerIP, appFile(AppFileCode::BackupsetPath));
    // The record was filled from whatever the controls show, so the type and the choices of a
    // default schedule are set over it here.
    record.setScheduleType(ScheduleType::Backup);
    record.setBackupType(ScheduleBackupType::Online);
    record.setDisplayDesktopNotification(true);
    record.setShouldStartMissedScheduleBackup(true);
    // A new item lends its initial notification values, so nothing the user left in the controls
    // gets into the default schedule.
    const SolvaneScheduleItem initial;
    record.setNotifyOnFailure(initial.notifyOnFailure());
    record.setSendEmailNotification(initial.sendEmailNotification());
    record.setNotifyMe(initial.notifyMe());
    record.setEmailids(initial.emailids());
    record.setSelectedDaysForSchedule({});
    record.setFrequency(ScheduleFrequency::Daily);
    record.setScheduleTime(ScheduleNextRun::defaultScheduleStart(Timing::now()));
    const QString owner = s.owner;
    const QString console = s.console;
    // The test for an existing record also makes the edit harmless over an archive that already
    // holds the new schedule: a second run adds nothing.
    change([record, owner, console](QList<ScheduleArchiveEntry> &entries) {
        // Applied again at the save: another program may have given the
        // owner a schedule in between.
        for (const ScheduleArchiveEntry &e : entries)
            if (e.record && belongsTo(*e.record, owner, console))
                return;
        entries.append(ScheduleArchiveEntry{record, QVariant()});
    });
    // The controls are brought to the default's values before the save, and are then filled again
    // from the schedules as they read afterwards.
    mControls.desktop = true;
    mControls.missed = true;
    mControls.cutoffOn = false;
    mControls.cutoffTime = HVUtility::getDefault5AMDateValue();
    saveSchedulerDetails();
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    displayNextSchedule();
}

// Called at each login. A timer that is already running is left alone, since starting it again
// would put off its next tick.
void SchedulerController::startSchduleJobDisplayTimer()
{
    if (!mDisplayTimer->isActive())
        mDisplayTimer->start();
}

void SchedulerController::stopSchduleJobDisplayTimer()
{
    mDisplayTimer->stop();
}

bool SchedulerController::isDisplayTimerActive() const
{
    return mDisplayTimer->isActive();
}
