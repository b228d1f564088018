#include "scheduler/SchedulerController.h"

#include "channel/ScheduledJobRequest.h"

#include "model/ScheduleNextRun.h"
#include "utility/User.h"
#include "platform/AtomicFile.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "utility/FileRegistry.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/MonitorRequest.h"
#include "utility/SVSupportFileManager.h"
#include "utility/ShellTask.h"

#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSeparator = QStringLiteral(": ");

QString accountPart(const QString &username)
{
    const qsizetype i = username.indexOf(kSeparator);
    return i < 0 ? username : username.left(i);
}

// The console-user part, or no value for a bare account name.
std::optional<QString> consolePart(const QString &username)
{
    const qsizetype i = username.indexOf(kSeparator);
    if (i < 0)
        return std::nullopt;
    return username.mid(i + kSeparator.size());
}

bool belongsTo(const SolvaneScheduleItem &record, const QString &ownerOrAccount, const QString &console)
{
    if (accountPart(record.username()) != accountPart(ownerOrAccount))
        return false;
    const std::optional<QString> part = consolePart(record.username());
    return !part || *part == console;
}

bool isRunning(const SolvaneScheduleItem &record)
{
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

} // namespace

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
    SchedulerControls controls;
    QString account;
    QString owner;
    QString console;
    bool vorn = false;
    QString serverIP;
    QString webServerIP;
    QString referenceFile;
};

SchedulerController::SchedulerController(SchedulerHost *host, QObject *parent)
    : QObject(parent), mHost(host ? host : &mNoHost), mDisplayTimer(new Timing::Timer(this)),
      mSavedBoxTimer(new Timing::Timer(this))
{
    mDisplayTimer->setInterval(kDisplayIntervalMs);
    connect(mDisplayTimer, &Timing::Timer::timeout, this, &SchedulerController::displayNextSchedule);
    mSavedBoxTimer->setInterval(kSavedBoxMs);
    mSavedBoxTimer->setSingleShot(true);
    connect(mSavedBoxTimer, &Timing::Timer::timeout, this, [this] {
        mControls.saveEnabled = true;
        mControls.savedBoxShown = false;
        notify();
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

QString SchedulerController::accountName() const
{
    User *user = User::sharedUser();
    return user->isVornUser() ? user->UserName() : user->LoggedUserName();
}

QString SchedulerController::consoleUser()
{
    return HVUtility::currentConsoleUserName();
}

QString SchedulerController::ownerString() const
{
    return accountName() + kSeparator + consoleUser();
}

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

SchedulerController::Snapshot SchedulerController::snapshot() const
{
    Snapshot s;
    s.controls = mControls;
    s.account = accountName();
    s.console = consoleUser();
    s.owner = s.account + kSeparator + s.console;
    User *user = User::sharedUser();
    s.vorn = user->isVornUser();
    s.serverIP = user->VornServerIP();
    s.webServerIP = user->WebServerIP();
    AppFileCode reference = AppFileCode::BackupsetPath;
    if (mControls.isRestoreTab)
        reference = AppFileCode::RestoreSetSizePath;
    else if (s.vorn && mControls.backupTypeTag == 1)
        reference = AppFileCode::LocalBackupsetPath;
    else if (s.vorn && mControls.backupTypeTag == 2)
        reference = AppFileCode::networkDriveBackupSetPath;
    s.referenceFile = appFile(reference);
    return s;
}

// ---- Reading --------------------------------------------------------------------

QList<ScheduleArchiveEntry> SchedulerController::allEntries() const
{
    ScheduleArchiveEntriesResult read = readScheduleArchiveEntries(archivePath(), ::getuid());
    if (!read.isUsable()) {
        trace(QStringLiteral("Schedules archive not read: %1").arg(read.reason));
        return {};
    }
    for (const Edit &edit : mPending)
        edit(read.entries);
    return read.entries;
}

QList<SolvaneScheduleItem> SchedulerController::solvaneSchedulerDetailsForAllUsers() const
{
    QList<SolvaneScheduleItem> out;
    for (const ScheduleArchiveEntry &entry : allEntries())
        if (entry.record)
            out.append(*entry.record);
    return out;
}

QList<SolvaneScheduleItem> SchedulerController::solvaneSchedulerDetailsForUser(const QString &ownerOrAccount) const
{
    const QString console = consoleUser();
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
    const QString owner =
        ownerOrAccount.contains(kSeparator) ? ownerOrAccount : ownerOrAccount + kSeparator + consoleUser();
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
    mPending.append(edit);
}

namespace {

// The notification choices a new and an edited schedule take from the
// controls.
void applyOptions(SolvaneScheduleItem &r, const SchedulerControls &c)
{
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
    SolvaneScheduleItem r;
    r.setScheduleType(c.isRestoreTab ? ScheduleType::Restore : ScheduleType::Backup);
    if (c.isRestoreTab)
        r.setBackupType(ScheduleBackupType::None);
    else
        r.setBackupType(vorn ? ScheduleBackupType(c.backupTypeTag) : ScheduleBackupType::Online);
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

QList<int> selectedDays(const SchedulerControls &c)
{
    QList<int> days;
    for (int d = 0; d < 7; ++d)
        if (c.days[size_t(d)])
            days.append(d);
    return days;
}

// The frequency the controls give, or none when neither checkbox is on.
std::optional<ScheduleFrequency> frequencyFrom(const SchedulerControls &c)
{
    if (c.daily)
        return c.dayCount() == 7 ? ScheduleFrequency::Daily : ScheduleFrequency::SelectedDays;
    if (c.runNow)
        return ScheduleFrequency::Immediate;
    return std::nullopt;
}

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
    SolvaneScheduleItem record = recordIn;
    record.setSelectedDaysForSchedule(selectedDays(c));
    record.setFrequency(frequencyFrom(c).value_or(ScheduleFrequency::Daily));
    if (!c.isRestoreTab) {
        entries.removeIf([&](const ScheduleArchiveEntry &e) {
            if (!e.record || int(e.record->backupType()) != c.backupTypeTag)
                return false;
            const QString name = e.record->username();
            return name == account || name == owner || consolePart(name).value_or(name) == console;
        });
    }
    const QDateTime now = Timing::now();
    record.setScheduleTime(todayAtField(c.timeField, now));
    record.setScheduleTime(ScheduleNextRun::nextTransferDate(record, now));
    entries.append(ScheduleArchiveEntry{record, QVariant()});
}

void SchedulerController::updateSchedulerDetails()
{
    const Snapshot s = snapshot();
    const SolvaneScheduleItem fresh = recordFromControls(s.controls, s.account, s.owner, s.console, s.vorn,
                                                         s.serverIP, s.webServerIP, s.referenceFile);
    change([s, fresh](QList<ScheduleArchiveEntry> &entries) {
        const SchedulerControls &c = s.controls;
        QList<ScheduleArchiveEntry> rest;
        QList<SolvaneScheduleItem> owners;
        for (const ScheduleArchiveEntry &e : entries) {
            if (e.record && belongsTo(*e.record, s.owner, s.console))
                owners.append(*e.record);
            else
                rest.append(e);
        }
        const auto ofKind = [&](const SolvaneScheduleItem &r) {
            if (c.isRestoreTab)
                return r.scheduleType() == ScheduleType::Restore;
            if (!s.vorn)
                return r.scheduleType() == ScheduleType::Backup;
            return r.scheduleType() == ScheduleType::Backup && int(r.backupType()) == c.backupTypeTag;
        };
        bool hasKind = false;
        for (const SolvaneScheduleItem &r : owners) {
            if (c.isRestoreTab ? r.scheduleType() == ScheduleType::Restore
                               : (!s.vorn ? r.backupType() == ScheduleBackupType::Online
                                          : int(r.backupType()) == c.backupTypeTag))
                hasKind = true;
        }
        if (!hasKind) {
            if (c.daily || c.runNow)
                createNewScheduleFromUI(entries, fresh, c, s.account, s.owner, s.console);
            return;
        }
        for (qsizetype i = 0; i < owners.size(); ++i) {
            if (!ofKind(owners.at(i)))
                continue;
            SolvaneScheduleItem record = owners.takeAt(i);
            --i;
            record.setScheduleType(c.isRestoreTab ? ScheduleType::Restore : ScheduleType::Backup);
            if (s.vorn && !c.isRestoreTab)
                record.setBackupType(ScheduleBackupType(c.backupTypeTag));
            applyOptions(record, c);
            record.setSelectedDaysForSchedule(selectedDays(c));
            const std::optional<ScheduleFrequency> frequency = frequencyFrom(c);
            if (!frequency)
                continue;   // stays removed; the walk goes on
            record.setFrequency(*frequency);
            const QDateTime now = Timing::now();
            record.setScheduleTime(todayAtField(c.timeField, now));
            record.setScheduleTime(ScheduleNextRun::nextTransferDate(record, now));
            owners.append(record);
            break;
        }
        for (const SolvaneScheduleItem &r : owners)
            rest.append(ScheduleArchiveEntry{r, QVariant()});
        entries = rest;
    });
}

void SchedulerController::removeSchduleJobsForUserOfType(const QString &owner, ScheduleType type)
{
    const QString console = consoleUser();
    const int tag = mControls.backupTypeTag;
    change([owner, console, type, tag](QList<ScheduleArchiveEntry> &entries) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::optional<SolvaneScheduleItem> &r = entries.at(i).record;
            if (!r || !belongsTo(*r, owner, console))
                continue;
            const bool match = type == ScheduleType::Restore
                                   ? r->scheduleType() == ScheduleType::Restore
                                   : type == ScheduleType::Backup && r->scheduleType() == ScheduleType::Backup
                                         && int(r->backupType()) == tag;
            if (match) {
                entries.removeAt(i);
                return;
            }
        }
    });
}

void SchedulerController::removeSchduleJobsForUser(const QString &owner)
{
    const QString console = consoleUser();
    const int tag = mControls.backupTypeTag;
    const bool restoreTab = mControls.isRestoreTab;
    change([owner, console, tag, restoreTab](QList<ScheduleArchiveEntry> &entries) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const std::optional<SolvaneScheduleItem> &r = entries.at(i).record;
            if (!r || !belongsTo(*r, owner, console))
                continue;
            if (restoreTab) {
                if (r->scheduleType() != ScheduleType::Restore)
                    continue;
                if (!isRunning(*r))
                    entries.removeAt(i);
                return;
            }
            if (r->scheduleType() != ScheduleType::Backup)
                continue;
            if (isRunning(*r))
                return;
            if (int(r->backupType()) == tag) {
                entries.removeAt(i);
                return;
            }
        }
    });
}

QJsonObject scheduleStopFrame(ScheduleBackupType type, const QString &account)
{
    using namespace ScheduledJobRequest;
    const int operation = type == ScheduleBackupType::Local ? LocalBackup
                          : type == ScheduleBackupType::Online || type == ScheduleBackupType::NetworkDrive ? OnlineBackup
                                                                                                          : Restore;
    const User *user = User::sharedUser();
    const int server = !user->isVornUser() ? 3 : HVUtility::isDedupUser() ? 1 : 0;
    trace(QStringLiteral("Sending Schedule Stop For operation type %1 For User %2").arg(operation).arg(account));
    return frame(SchedulerController::consoleUser(), account, operation, Stop, server);
}

void SchedulerController::stopScheduleOperation(const SolvaneScheduleItem &record)
{
    mHost->sendScheduleStopForUser(record.backupType(), record.solvaneUserName());
    mHost->launchMonitor();
    const QString name = HVLocalizedString(QStringLiteral("ScheduleProgress"));
    if (!name.isEmpty())
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name);
}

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
        if (!AtomicFile::write(statePath, QByteArrayLiteral("3"), options, &why))
            trace(QStringLiteral("Scheduler state not written: %1").arg(why));
    }
    stopScheduleOperation(running);
}

bool SchedulerController::runningMatches(const std::optional<SolvaneScheduleItem> &running) const
{
    if (!running || !isRunning(*running) || running->modified() != 0)
        return false;
    const ScheduleType mode = mControls.isRestoreTab ? ScheduleType::Restore : ScheduleType::Backup;
    if (running->scheduleType() != mode)
        return false;
    return int(running->backupType()) == mControls.backupTypeTag
           || (mControls.isRestoreTab && running->scheduleType() == ScheduleType::Restore);
}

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
        if (serial != mQuestionSerial)
            return;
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
        answered(AlertAsker::NoAnswer);
        return;
    }
    QPointer<SchedulerController> self(this);
    asker->ask(text, title(), first, second, QString(), [self, answered = std::move(answered)](int answer) {
        if (self)
            answered(answer);
    });
}

// ---- Life cycle ------------------------------------------------------------------------

void SchedulerController::onLoginSuccessForUser()
{
    if (!mBusListener) {
        auto *listener = new NotificationBus::Listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")), this);
        connect(listener, &NotificationBus::Listener::notificationReceived, this, [this](const QString &name, uint uid) {
            if ((uid == ::getuid() || uid == 0) && name == HVLocalizedString(QStringLiteral("updateSchedularUI")))
                UpdateSchedulerTab();
        });
        mBusListener = listener;
    }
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
    if (!solvaneSchedulerDetailsForCurrentUser().isEmpty()) {
        setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
        return;
    }
    const Snapshot s = snapshot();
    SolvaneScheduleItem record = recordFromControls(s.controls, s.account, s.owner, s.console, s.vorn, s.serverIP,
                                                    s.webServerIP, appFile(AppFileCode::BackupsetPath));
    record.setScheduleType(ScheduleType::Backup);
    record.setBackupType(ScheduleBackupType::Online);
    record.setDisplayDesktopNotification(true);
    record.setShouldStartMissedScheduleBackup(true);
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
    change([record, owner, console](QList<ScheduleArchiveEntry> &entries) {
        // Applied again at the save: another program may have given the
        // owner a schedule in between.
        for (const ScheduleArchiveEntry &e : entries)
            if (e.record && belongsTo(*e.record, owner, console))
                return;
        entries.append(ScheduleArchiveEntry{record, QVariant()});
    });
    mControls.desktop = true;
    mControls.missed = true;
    mControls.cutoffOn = false;
    mControls.cutoffTime = HVUtility::getDefault5AMDateValue();
    saveSchedulerDetails();
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    displayNextSchedule();
}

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

// ---- Showing ------------------------------------------------------------------------------

void SchedulerController::resetSchedulerUI()
{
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
    if (!lockSchedulerDetails())
        mControls.timeEnabled = true;
}

void SchedulerController::setDailyJobTitle(int count)
{
    if (count >= 1 && count <= 6) {
        mControls.daily = true;
        mControls.dailyTitle = QStringLiteral("Week-Day(s)");
    } else if (count == 7) {
        mControls.daily = true;
        mControls.dailyTitle = QStringLiteral("Daily schedule");
    } else if (count == 0) {
        mControls.dailyTitle = QStringLiteral("Daily schedule");
        mControls.daily = false;
        removeSchduleJobsForUser(accountName());
    }
}

void SchedulerController::setDaysUI(const SolvaneScheduleItem &record)
{
    const ScheduleFrequency f = record.frequency();
    if (f == ScheduleFrequency::Hourly || f == ScheduleFrequency::Daily || f == ScheduleFrequency::Monthly) {
        resetAllDays(true);
        mControls.daily = true;
        mControls.dailyTitle = QStringLiteral("Daily schedule");
        mControls.runNow = false;
    } else if (f != ScheduleFrequency::Immediate) {
        mControls.runNow = false;
        enableTimeUnlessLocked();
        const QList<int> days = record.selectedDaysForSchedule();
        setDailyJobTitle(int(days.size()));
        resetAllDays(false);
        for (int d : days)
            if (d >= 0 && d <= 6)
                mControls.days[size_t(d)] = true;
    } else {
        mControls.runNow = true;
        const bool ofMode = (record.scheduleType() == ScheduleType::Restore) == mControls.isRestoreTab;
        if (ofMode && !lockSchedulerDetails())
            mControls.timeEnabled = false;
    }
}

bool SchedulerController::lockSchedulerDetails()
{
    const QString path = appFile(AppFileCode::lockDetailsPath);
    const std::optional<QVariantMap> locks = SchedulerSettings::read(path);
    if (!locks)
        return false;
    const int tag = mControls.backupTypeTag;
    const QString suffix = tag == 1 ? QStringLiteral("LB") : QStringLiteral("DB");
    const auto locked = [&](const char *option) {
        return tag != 2 && locks->value(QLatin1String(option) + suffix).toBool();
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
    mControls.cutoffPickerEnabled = !cutoff && mControls.cutoffOn;
    mControls.emailCheckEnabled = !email;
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
    mControls.runNow = false;
    if (!lockSchedulerDetails())
        mControls.timeEnabled = true;
    mControls.heading = QStringLiteral("Schedule backup");
    QList<SolvaneScheduleItem> schedules;
    const bool vorn = User::sharedUser()->isVornUser();
    for (const SolvaneScheduleItem &r : schedulesIn)
        if (!vorn || int(r.backupType()) == mControls.backupTypeTag)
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
        const SchedulerSettings::Kind kind = mControls.backupTypeTag == 1   ? SchedulerSettings::Kind::Local
                                             : mControls.backupTypeTag == 2 ? SchedulerSettings::Kind::NetworkDrive
                                                                            : SchedulerSettings::Kind::Online;
        const SchedulerSettings::EmailKeys keys = SchedulerSettings::emailKeys(kind);
        mControls.emailOn = settings->value(keys.enable).toInt() != 0;
        mControls.emailIds = settings->value(keys.ids).toString();
        mControls.emailFieldEnabled = mControls.emailOn;
        mControls.desktop = settings->value(QStringLiteral("desktopNotfnState")).toInt() != 0;
        mControls.missed = settings->value(QStringLiteral("startMissedJobState")).toInt() == 1;
        mControls.notifyTag = settings->value(keys.notify, 0).toInt();
        const QString user = User::sharedUser()->UserName();
        if (kind == SchedulerSettings::Kind::Online && HVUtility::isEmailID(user) && mControls.emailIds.isEmpty())
            mControls.emailIds = user;
    }
    for (const SolvaneScheduleItem &r : schedules) {
        mControls.timeField = r.scheduleTime();
        setDaysUI(r);
    }
    if (schedules.isEmpty() && !mIsDirtyWindow)
        mControls.runNow = false;
    setCutOffUI();
    setNotifyMeToolTit();
    lockSchedulerDetails();
    notify();
}

void SchedulerController::setNotifyMeToolTit()
{
    const std::optional<QVariantMap> defaults = SchedulerSettings::read(appFile(AppFileCode::AppDefaultSettings));
    const QVariantMap account = defaults ? defaults->value(User::sharedUser()->UserName()).toMap() : QVariantMap();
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
    if (mControls.isRestoreTab) {
        setRestoreScheduleerUI();
        return;
    }
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
}

void SchedulerController::setIsRestoreTab(bool on)
{
    mControls.isRestoreTab = on;
    mControls.cutoffVisible = !on;
    mControls.heading = on ? QStringLiteral("Schedule restore") : QStringLiteral("Schedule backup");
    mControls.startTimeLabel = on ? QStringLiteral("Restore Start Time") : QStringLiteral("Backup Start Time");
    mControls.runNowTitle = on ? QStringLiteral("Start the Restore immediately")
                               : QStringLiteral("Start the backup immediately");
    setSchedulerUIOnSelectionChange();
}

void SchedulerController::setRestoreScheduleerUI()
{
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
        mControls.desktop = settings->size() == 4 || settings->size() == 5
                                ? true
                                : settings->value(QStringLiteral("desktopNotfnStateOfRestore")).toInt() != 0;
        mControls.missed = settings->value(QStringLiteral("restoreStartMissedJobState")).toInt() != 0;
        mControls.notifyTag = settings->value(QStringLiteral("notifyMeOfRestore"), 0).toInt();
    }
    for (const SolvaneScheduleItem &r : solvaneSchedulerDetailsForCurrentUser()) {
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
    if (hasOlderSettingsPending())
        older = HVUtility::GetUserDefaultsForRsyncUser(account).value(account).toMap();
    if (!older && !SchedulerSettings::read(path))
        return;
    lockSchedulerDetails();
    const int tag = mControls.backupTypeTag;
    const QString enableKey = tag == 1   ? QStringLiteral("LocalEnableCutoffTimeKey")
                              : tag == 2 ? QStringLiteral("NetworkDriveEnableCutoffTimeKey")
                                         : QStringLiteral("EnableCutoffTimeKey");
    const QString timeKey = tag == 1   ? QStringLiteral("LocalCutoffTimeKey")
                            : tag == 2 ? QStringLiteral("NetworkDriveCutoffTimeKey")
                                       : QStringLiteral("CutoffTimeKey");
    SchedulerSettings::update(path, [&](QVariantMap &file, bool) {
        QVariantMap source = older ? *older : file;
        QVariantMap &map = source;
        const int enabled = map.value(enableKey).toInt();
        mControls.cutoffOn = enabled == 1;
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

void SchedulerController::backupSetSelection(int tag, const QString &titleText)
{
    if (mIsDirtyWindow) {
        // The kind changes once the unsaved edits are saved or dropped.
        const int serial = ++mQuestionSerial;
        ask(kP5, QStringLiteral("Yes"), QStringLiteral("No"), [this, serial, tag, titleText](int answer) {
            if (serial != mQuestionSerial)
                return;
            if (answer == 1)
                saveChanges();
            else
                mStartImmediateJobButtonchanged = false;
            mIsDirtyWindow = false;
            showBackupType(tag, titleText);
        });
        return;
    }
    showBackupType(tag, titleText);
}

void SchedulerController::showBackupType(int tag, const QString &titleText)
{
    mPending.clear();
    mControls.backupTypeTag = tag;
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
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
    if (statusFile.open(QIODevice::ReadOnly))
        statusText = QString::fromUtf8(statusFile.readAll()).trimmed();

    std::optional<SolvaneScheduleItem> shown;
    if (running && running->statusString() == QLatin1String("In progress")) {
        const bool mine = running->username() == owner;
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
        if (!mine)
            return;
        if (running->modified() == 0 && !mIsDirtyWindow) {
            if (mControls.isRestoreTab && restore) {
                setRestoreScheduleerUI();
                return;
            }
            if (!mControls.isRestoreTab && !restore && int(running->backupType()) == mControls.backupTypeTag) {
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
    shown = running ? running : getNextScheduleForUser(accountName());
    QString heading = QStringLiteral("Next Scheduled Event");
    QString next;
    if (!shown) {
        next = QStringLiteral("No Event");
        if (!mStartImmediateJobButtonchanged && !mIsDirtyWindow)
            mControls.runNow = false;
    } else if (!isRunning(*shown)) {
        next = shown->scheduleTimeStringForNextSchedule();
    }
    if (statusText == QLatin1String("0"))
        next = QStringLiteral("Backup status : Disabled");
    mHost->setSchedulerLine(heading, next, true);
    notify();
}

void SchedulerController::viewManageScheduleJobs()
{
    MonitorRequest::ask(QStringLiteral("ManageScheduledJobsNotification"), QStringLiteral("ManageScheduleJobsMarkerPath"),
                        QByteArrayLiteral("viewManageScheduleJobs"), consoleUser(), [this] { mHost->launchMonitor(); });
}

// ---- Edits ----------------------------------------------------------------------------------

void SchedulerController::getSelectedDays(int day, bool on)
{
    if (day < 0 || day > 6)
        return;
    mIsDirtyWindow = true;
    mControls.days[size_t(day)] = on;
    const int n = mControls.dayCount();
    const std::optional<SolvaneScheduleItem> running = getRunningScheduleOfCurrentUser();
    const auto common = [&] {
        setDailyJobTitle(n);
        if (mControls.daily)
            mControls.runNow = false;
        enableTimeUnlessLocked();
    };
    if (runningMatches(running)
        && (running->frequency() == ScheduleFrequency::Immediate || running->frequency() == ScheduleFrequency::Daily
            || running->frequency() == ScheduleFrequency::SelectedDays)) {
        confirmOrRevert(kP1, [this, n, running] {
            // With no day left, the day-count rule above has dropped it already.
            setDailyJobTitle(n);
            if (mControls.daily)
                mControls.runNow = false;
            enableTimeUnlessLocked();
            if (n != 0)
                updateSchedulerDetails();
            interrupt(*running, n != 0);
            displayNextSchedule();
            notify();
        });
        return;
    }
    // The day-count rule removes the edited kind's schedule when no day is
    // left; otherwise the schedule takes the days.
    common();
    if (n != 0)
        updateSchedulerDetails();
    notify();
}

void SchedulerController::setDailyJob(bool on)
{
    mIsDirtyWindow = true;
    mControls.daily = on;
    const std::optional<SolvaneScheduleItem> running = getRunningScheduleOfCurrentUser();
    if (on && runningMatches(running)) {
        confirmOrRevert(kP1, [this, running] {
            mControls.dailyTitle = QStringLiteral("Daily schedule");
            resetAllDays(true);
            enableTimeUnlessLocked();
            mControls.runNow = false;
            updateSchedulerDetails();
            interrupt(*running, true);
            displayNextSchedule();
            notify();
        });
        return;
    }
    if (!on && runningMatches(running)) {
        confirmOrRevert(kP2, [this, running] {
            mControls.dailyTitle = QStringLiteral("Daily schedule");
            resetAllDays(false);
            enableTimeUnlessLocked();
            if (!mControls.runNow) {
                interrupt(*running, false);
                notify();
                return;
            }
            applyDailyJob(false, running);
        });
        return;
    }
    applyDailyJob(on, running);
}

void SchedulerController::applyDailyJob(bool on, const std::optional<SolvaneScheduleItem> &running)
{
    mControls.dailyTitle = QStringLiteral("Daily schedule");
    resetAllDays(on);
    enableTimeUnlessLocked();
    if (on)
        mControls.runNow = false;
    if (mControls.runNow || mControls.daily) {
        updateSchedulerDetails();
    } else if (running) {
        removeSchduleJobsForUserOfType(running->username(), running->scheduleType());
    } else {
        removeSchduleJobsForUser(ownerString());
    }
    notify();
}

void SchedulerController::immidiatelyRunSchedule(bool on)
{
    mIsDirtyWindow = true;
    mStartImmediateJobButtonchanged = true;
    mControls.runNow = on;
    const std::optional<SolvaneScheduleItem> mine = getRunningScheduleOfCurrentUser();
    if (on && runningMatches(mine)) {
        confirmOrRevert(kP3, [this, mine, on] {
            interrupt(*mine, true);
            applyImmediateRun(on, true);
        });
        return;
    }
    if (!on && runningMatches(mine) && mine->frequency() == ScheduleFrequency::Immediate) {
        confirmOrRevert(kP2, [this, mine] {
            mControls.daily = false;
            resetAllDays(false);
            if (!lockSchedulerDetails()) {
                mControls.cutoffPickerEnabled = mControls.cutoffOn;
                mControls.timeEnabled = true;
            }
            interrupt(*mine, false);
            displayNextSchedule();
            mIsDirtyWindow = false;
            notify();
        });
        return;
    }
    if (on) {
        const std::optional<SolvaneScheduleItem> any = getRunningSchedule();
        if (any && any->username() == User::sharedUser()->UserName() + kSeparator + consoleUser()
            && int(any->backupType()) == mControls.backupTypeTag) {
            AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
            if (asker)
                asker->ask(kP4, title(), QStringLiteral("OK"));
            setSchedulerUIOnSelectionChange();
            return;
        }
    }
    applyImmediateRun(on, false);
}

void SchedulerController::applyImmediateRun(bool on, bool interrupted)
{
    mControls.daily = false;
    resetAllDays(false);
    const bool locked = lockSchedulerDetails();
    if (!locked) {
        mControls.cutoffPickerEnabled = mControls.cutoffOn;
        mControls.timeEnabled = isScheduleBackupInProgress();
    }
    if (!on) {
        if (!locked)
            mControls.timeEnabled = true;
        removeSchduleJobsForUser(ownerString());
    } else {
        // An immediate schedule is due now.
        mControls.timeField = Timing::now();
        if (!locked)
            mControls.timeEnabled = false;
        updateSchedulerDetails();
    }
    if (interrupted)
        displayNextSchedule();
    notify();
}

void SchedulerController::editSchedule(const QDateTime &time)
{
    mIsDirtyWindow = true;
    const std::optional<SolvaneScheduleItem> mine = getRunningScheduleOfCurrentUser();
    if (runningMatches(mine)
        && (mine->frequency() == ScheduleFrequency::Daily || mine->frequency() == ScheduleFrequency::SelectedDays)) {
        confirmOrRevert(kP1, [this, mine, time] {
            mControls.timeField = time;
            updateSchedulerDetails();
            interrupt(*mine, true);
            displayNextSchedule();
            notify();
        });
        return;
    }
    const std::optional<SolvaneScheduleItem> any = getRunningSchedule();
    if (any && int(any->backupType()) == mControls.backupTypeTag && any->frequency() == ScheduleFrequency::Immediate) {
        // The time of an immediate schedule cannot change while it runs.
        revert();
        return;
    }
    mControls.timeField = time;
    updateSchedulerDetails();
    notify();
}

void SchedulerController::enableCutoffTime(bool on)
{
    mIsDirtyWindow = true;
    mControls.cutoffOn = on;
    if (on) {
        mControls.cutoffPickerEnabled = true;
        const QString time = HVUtility::is24HourTimeFormatEnabled()
                                 ? QLocale::c().toString(mControls.cutoffTime.toLocalTime().time(), QStringLiteral("HH:mm:ss"))
                                 : QLocale::c().toString(mControls.cutoffTime.toLocalTime().time(), QStringLiteral("hh:mm:ss AP"));
        const int serial = ++mQuestionSerial;
        ask(QStringLiteral("You have set '%1' as the cut-off time for the scheduled backup "
                           "operation. This may terminate the scheduled job before it completes.\n\n")
                .arg(time),
            QStringLiteral("OK"), QStringLiteral("Cancel"), [this, serial](int answer) {
                if (serial != mQuestionSerial)
                    return;
                mControls.cutoffOn = answer == 1;
                mControls.cutoffPickerEnabled = answer == 1;
                notify();
            });
    } else {
        mControls.cutoffPickerEnabled = false;
    }
    notify();
}

void SchedulerController::editCutOffTime(const QDateTime &time)
{
    mControls.cutoffTime = time;
    if (mControls.cutoffOn)
        mIsDirtyWindow = true;
    notify();
}

void SchedulerController::sendEmailNotificationButtonStateToggle(bool on)
{
    mIsDirtyWindow = true;
    mControls.emailOn = on;
    mControls.emailFieldEnabled = on;
    setNotifyMeToolTit();
    notify();
}

void SchedulerController::emailTextDidBeginEditing()
{
    mUserEmailStr = mControls.emailIds;
}

void SchedulerController::emailTextDidChange(const QString &text)
{
    stopSchduleJobDisplayTimer();
    startSchduleJobDisplayTimer();
    mControls.emailIds = text;
    if (text != mUserEmailStr)
        mIsDirtyWindow = true;
}

void SchedulerController::notifyMe(int tag)
{
    mIsDirtyWindow = true;
    mControls.notifyTag = tag;
    notify();
}

void SchedulerController::editNotifyMeOnDesktop(bool on)
{
    mIsDirtyWindow = true;
    mNotifyMeChanged = true;
    mControls.desktop = on;
    notify();
}

void SchedulerController::editStartMissedScheduleJob(bool on)
{
    mIsDirtyWindow = true;
    mStartMissedJobChanged = true;
    mControls.missed = on;
    notify();
}

// ---- Saving ------------------------------------------------------------------------------------

SchedulerSettings::Options SchedulerController::options() const
{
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
    const int tag = mControls.backupTypeTag;
    const QString owner = ownerString();
    const QString userOwner = User::sharedUser()->UserName() + kSeparator + consoleUser();
    const bool emailOn = mControls.emailOn;
    const int notifyTag = mControls.notifyTag;
    const QString ids = mControls.emailIds;
    change([=](QList<ScheduleArchiveEntry> &entries) {
        for (ScheduleArchiveEntry &e : entries) {
            if (!e.record || e.record->sendEmailNotification() == emailOn)
                continue;
            const int type = int(e.record->backupType());
            const bool match = ((tag == 1 || tag == 2) && type == tag && e.record->username() == userOwner)
                               || (tag == 0 && type == 0 && e.record->username() == owner);
            if (!match)
                continue;
            e.record->setSendEmailNotification(emailOn);
            e.record->setNotifyMe(notifyTag);
            e.record->setEmailids(ids);
            return;
        }
    });
}

bool SchedulerController::writeArchive()
{
    const QString path = archivePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // The edits are applied to the archive as it is now, under its lock.
    const QList<Edit> edits = mPending;
    QString error;
    const bool ok = updateScheduleArchiveEntries(
        path, ::getuid(),
        [&](QList<ScheduleArchiveEntry> &entries) {
            for (const Edit &edit : edits)
                edit(entries);
        },
        &error);
    if (ok)
        mPending.clear();
    else
        trace(QStringLiteral("Schedules archive not written: %1").arg(error));
    return ok;
}

QUrl SchedulerController::onlineHelpUrl()
{
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    url.setPath(QStringLiteral("/help/Mac/scheduler.htm"));
    return url;
}

void SchedulerController::displaySchedulerGuide(bool show)
{
    if (mSchedulerGuideCalledOnce || !show) {
        hideSchedulerGuide();
        return;
    }
    mControls.guides = mControls.isRestoreTab ? std::array<bool, 4>{true, true, false, false}
                                              : std::array<bool, 4>{true, true, true, false};
    mSchedulerGuideCalledOnce = true;
    mGuideTimer->start();
    notify();
}

void SchedulerController::hideSchedulerGuide()
{
    mGuideTimer->stop();
    mControls.guides = {};
    notify();
}

bool SchedulerController::setNetworkDriveScheduleDuringOverInstallation()
{
    const QString owner = ownerString();
    const QString console = consoleUser();
    const QString networkSet = appFile(AppFileCode::networkDriveBackupSetPath);
    bool hasNetworkDrive = false;
    const QString path = archivePath();
    if (QFileInfo::exists(path)) {
        QString error;
        const bool ok = updateScheduleArchiveEntries(
            path, ::getuid(),
            [&](QList<ScheduleArchiveEntry> &entries) {
                for (const ScheduleArchiveEntry &e : entries)
                    if (e.record && belongsTo(*e.record, owner, console)
                        && e.record->backupType() == ScheduleBackupType::NetworkDrive) {
                        hasNetworkDrive = true;
                        return;
                    }
                const qsizetype count = entries.size();
                for (qsizetype i = 0; i < count; ++i) {
                    const std::optional<SolvaneScheduleItem> &r = entries.at(i).record;
                    if (!r || !belongsTo(*r, owner, console) || r->backupType() != ScheduleBackupType::Online)
                        continue;
                    SolvaneScheduleItem copy = *r;
                    copy.setBackupType(ScheduleBackupType::NetworkDrive);
                    copy.setProcessReferenceFile(networkSet);
                    entries.append(ScheduleArchiveEntry{copy, QVariant()});
                }
            },
            &error);
        if (!ok) {
            trace(QStringLiteral("Network drive schedules not written: %1").arg(error));
            return false;
        }
    }
    if (hasNetworkDrive)
        return true;
    const bool settings = SchedulerSettings::copyOnlineSettingsToNetworkDrive(accountName(), mControls.isRestoreTab);
    setSchedulerUIOnSelectionChange();
    return settings;
}

bool SchedulerController::removeAllScheduleJobsOfUser(const QString &account)
{
    const QString console = consoleUser();
    QList<SolvaneScheduleItem> running;
    for (const SolvaneScheduleItem &r : solvaneSchedulerDetailsForUser(account))
        if (isRunning(r))
            running.append(r);
    change([account, console](QList<ScheduleArchiveEntry> &entries) {
        entries.removeIf([&](const ScheduleArchiveEntry &e) {
            if (!e.record || !belongsTo(*e.record, account, console))
                return false;
            const QString name = e.record->username();
            return name == account + kSeparator + console || name == account || e.record->solvaneUserName() == account;
        });
    });
    for (const SolvaneScheduleItem &r : running)
        stopScheduleOperation(r);
    const bool ok = writeArchive();
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    return ok;
}

bool SchedulerController::removeAllSchJobFromAllProfileForAUserFromPlist(const QString &account)
{
    change([account](QList<ScheduleArchiveEntry> &entries) {
        entries.removeIf([&](const ScheduleArchiveEntry &e) { return e.record && e.record->solvaneUserName() == account; });
    });
    const bool ok = writeArchive();
    trace(QStringLiteral("Removed all scheduled jobs from drive for user:%1, beacuse this machine is adopted by other "
                         "machine.")
              .arg(account));
    setSchedulerUI(solvaneSchedulerDetailsForCurrentUser());
    return ok;
}

bool SchedulerController::saveSchedulerDetails()
{
    const QString account = User::sharedUser()->UserName();
    SchedulerSettings::writeNotificationDetails(account, settingsKind(), options());
    SchedulerSettings::saveCutoffDetails(account, settingsKind(), options());

    const bool ok = writeArchive();

    // The daemon tells the remote management the schedules changed.
    mHost->sendData(QJsonObject{{QStringLiteral("type"), QStringLiteral("RemoteManage")},
                                {QStringLiteral("data"),
                                 QJsonObject{{QStringLiteral("Profile"), consoleUser()},
                                             {QStringLiteral("UserName"), account},
                                             {QStringLiteral("ChannelType"), QStringLiteral("Scheduler")},
                                             {QStringLiteral("BackupType"), QStringLiteral("online")}}}});
    return ok;
}

std::optional<QJsonObject> SchedulerController::registerAlertsMessage() const
{
    User *user = User::sharedUser();
    if (!user->mIsSubAccount() && !mHost->isSuperAccount())
        return std::nullopt;
    QJsonArray alerts;
    const auto alert = [&](const QString &text, bool operation) {
        alerts.append(QJsonObject{{QStringLiteral("AlertString"), text}, {QStringLiteral("AlertOperation"), operation}});
    };
    if (mNotifyMeChanged && mControls.backupTypeTag == 0)
        alert(QStringLiteral("Show desktop notification option is not selected"), !mControls.desktop);
    if (mStartMissedJobChanged && mControls.backupTypeTag == 0)
        alert(QStringLiteral("Start the missed backup when computer is turned on option is not selected"),
              !mControls.missed);
    const bool hasSchedules = !solvaneSchedulerDetailsForCurrentUser().isEmpty();
    const QString statusPath = Paths::standardize(HVLocalizedString(QStringLiteral("lastOperationStatus")));
    const std::optional<QVariantMap> status = SchedulerSettings::read(statusPath);
    const QString noJobs = QStringLiteral("There are no scheduled jobs");
    if (status) {
        bool listed = false;
        for (const QVariant &code : status->value(QStringLiteral("AlertsArray")).toList())
            listed = listed || code.toInt() == 203;
        if (listed && hasSchedules)
            alert(noJobs, false);
        else if (!listed && !hasSchedules)
            alert(noJobs, true);
    } else if (!hasSchedules) {
        alert(noJobs, true);
    }
    if (alerts.isEmpty())
        return std::nullopt;
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("RegisterAlerts")},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("ProfileName"), consoleUser()},
                                                            {QStringLiteral("UserName"), user->UserName()},
                                                            {QStringLiteral("Data"), alerts}}}};
}

bool SchedulerController::saveChanges()
{
    mControls.saveEnabled = false;
    mIsDirtyWindow = false;
    mStartImmediateJobButtonchanged = false;
    mControls.emailIds = SchedulerSettings::normaliseAddressList(mControls.emailIds);
    if (!SchedulerSettings::addressListMayBeSaved(mControls.emailIds, mControls.emailOn)) {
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
    if (const std::optional<QJsonObject> alerts = registerAlertsMessage())
        mHost->sendData(*alerts);
    mControls.savedBoxShown = true;
    notify();
    mSavedBoxTimer->start();
    displayNextSchedule();
    return true;
}
