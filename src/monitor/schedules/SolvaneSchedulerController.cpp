#include "monitor/schedules/SolvaneSchedulerController.h"

#include "monitor/MonitorFileRegistry.h"
#include "registries/FileRegistry.h"
#include "model/ScheduleNextRun.h"
#include "protocol/RemoteManageMessage.h"
#include "user/User.h"
#include "platform/NotificationBus.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"

#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QVariantList>

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

QString monitorProfileName()
{
    return HVUtility::ownUserName();
}

namespace {
bool sameRecord(const SolvaneScheduleItem &a, const SolvaneScheduleItem &b) { return a.toMap() == b.toMap(); }
QString accountPart(const QString &username)
{
    const qsizetype i = username.indexOf(QLatin1String(": "));
    return i < 0 ? username : username.left(i);
}
} // namespace

SolvaneSchedulerController::SolvaneSchedulerController(MonitorSchedulerHost *host, AlertAsker *asker, QObject *parent)
    : QObject(parent), mHost(host), mAsker(asker), mRefreshTimer(new Timing::Timer(this))
{
    // While the window shows, the list follows what other programs write.
    connect(mRefreshTimer, &Timing::Timer::timeout, this, [this] { ReloadSchedules(); });
}

namespace {

using FileRegistry::Entry;
using FileRegistry::Fill;
using FileRegistry::S;
using FileRegistry::V;
constexpr Entry kNoFile = FileRegistry::NONE();

// Index = code. Code 18 is a template whose one placeholder is put back
// for the caller to fill with the account user.
constexpr Entry kSchedulerFiles[] = {
    V("UserDetailsPath"),                      // 0
    kNoFile, kNoFile, kNoFile,                 // 1-3
    S("LastUserLoginDetailsFilePath"),         // 4
    S("SessionLogsFolderPath"),                // 5
    kNoFile,                                   // 6
    V("SchedulerState"),                       // 7
    V("ApplicationStatusPath"),                // 8
    V("ApplicationExecName"),                  // 9
    V("ApplicationExecPath"),                  // 10
    V("DeduplicationTraceFilePath"),           // 11
    V("ApplicationRootFolderPath"),            // 12
    kNoFile,                                   // 13
    V("DeamonPreferencePath"),                 // 14
    kNoFile, kNoFile,                          // 15, 16
    S("ApplicationPreferenceFile"),            // 17
    {"BackupsetPath", {Fill::LiteralAt, Fill::User}, 1, true}, // 18
    V("MultiplePCStateFilePath"),              // 19
    V("InteractiveTraceFilePath"),             // 20
    V("OperationTraceFilePath"),               // 21
    V("AppInterfaceTraceFilePath"),            // 22
    V("MonitorTraceFilePath"),                 // 23
    V("DaemonTraceFilePath"),                  // 24
    V("ScheduleTraceFilePath"),                // 25
    S("RemoteTraceFile"),                      // 26
    V("InteractiveSessionLog"),                // 27
    V("ScheduledBackupLog"),                   // 28
    V("LogsFolderPath"),                       // 29
    kNoFile, kNoFile, kNoFile, kNoFile, kNoFile, kNoFile, kNoFile, // 30-36
    V("SchedulerSettingsFile"),                // 37
    kNoFile, kNoFile,                          // 38, 39
    V("ApplicationPreferenceFile"),            // 40
    V("SchedulerPreferencesFilePath"),         // 41
    V("WebManagementLogFilePath"),             // 42
    kNoFile,                                   // 43
    V("SyncDaemonTraceLogFilePath"),           // 44
};

} // namespace

QString SolvaneSchedulerController::pathForApplicationFile(int code)
{
    const Entry *entry = FileRegistry::entryFor(kSchedulerFiles, code);
    if (!entry || !entry->key)
        return QString(QLatin1String(""));
    const QString home = FileRegistry::runningUserHome();
    return FileRegistry::formPath(*entry, QString(), home, QString(), QString(), QString(), home);
}

QString SolvaneSchedulerController::applicationName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

QString SolvaneSchedulerController::archivePath() const
{
    return pathForApplicationFile(SchedulerFileCode::SchedulerSettingsFile);
}

QList<SolvaneScheduleItem> SolvaneSchedulerController::solvaneSchedulerDetailsForAllUsers() const
{
    return readScheduleArchive(archivePath(), ::getuid(), monitorProfileName()).items;
}

QList<SolvaneScheduleItem> SolvaneSchedulerController::solvaneSchedulerDetailsForUser(const QString &username) const
{
    QList<SolvaneScheduleItem> out;
    for (const SolvaneScheduleItem &i : solvaneSchedulerDetailsForAllUsers())
        if (i.username() == username)
            out << i;
    return out;
}

QList<SolvaneScheduleItem> SolvaneSchedulerController::solvaneSchedulerDetailsForCurrentUser() const
{
    const std::optional<SolvaneScheduleItem> selected = selectedSchedule();
    if (!selected || selected->username().isEmpty())
        return {};
    return solvaneSchedulerDetailsForUser(accountPart(selected->username()) + QStringLiteral(": ") + monitorProfileName());
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::getRunningSchedule() const
{
    for (const SolvaneScheduleItem &i : solvaneSchedulerDetailsForAllUsers())
        if (i.status() == ScheduleStatus::InProgress)
            return i;
    return std::nullopt;
}

bool SolvaneSchedulerController::scheduleOperationType() const
{
    const auto running = getRunningSchedule();
    return running && running->scheduleType() != ScheduleType::Backup;
}

bool SolvaneSchedulerController::isScheduleBackupInProgress()
{
    const QList<SolvaneScheduleItem> all = solvaneSchedulerDetailsForAllUsers();
    if (all.isEmpty()) {
        mCurrentScheduleUser.clear();
        return false;
    }
    for (const SolvaneScheduleItem &i : all) {
        if (i.status() != ScheduleStatus::InProgress)
            continue;
        mCurrentScheduleUser = User::sharedUser()->isVornUser() ? accountPart(i.username()) : i.solvaneUserName();
        mCurrentScheduleType = i.scheduleType();
        return true;
    }
    return false;
}

bool SolvaneSchedulerController::isScheduleBackupInProgressForUser(const QString &username) const
{
    for (const SolvaneScheduleItem &i : solvaneSchedulerDetailsForUser(username))
        if (i.status() == ScheduleStatus::InProgress)
            return true;
    return false;
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::getNextScheduleForUser(const QString &accountUser) const
{
    std::optional<SolvaneScheduleItem> pick;
    for (const SolvaneScheduleItem &i :
         solvaneSchedulerDetailsForUser(accountUser + QStringLiteral(": ") + monitorProfileName())) {
        if (!pick || !(pick->scheduleTime() < i.scheduleTime()))
            pick = i;
    }
    return pick;
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::nextRunForUser(const QString &accountUser,
                                                                             const QDateTime &now) const
{
    std::optional<SolvaneScheduleItem> pick;
    for (SolvaneScheduleItem i :
         solvaneSchedulerDetailsForUser(accountUser + QStringLiteral(": ") + monitorProfileName())) {
        if (i.status() != ScheduleStatus::Waiting || !i.scheduleTime().isValid())
            continue;
        if (i.scheduleTime() < now) {
            if (i.frequency() == ScheduleFrequency::Immediate || int(i.frequency()) == 6)
                continue;
            i.setScheduleTime(ScheduleNextRun::nextTransferDate(i, now));
            if (i.scheduleTime() < now)
                continue;
        }
        if (!pick || i.scheduleTime() < pick->scheduleTime())
            pick = i;
    }
    return pick;
}

bool SolvaneSchedulerController::isItemCompleted(const SolvaneScheduleItem &item) const
{
    for (const SolvaneScheduleItem &i : solvaneSchedulerDetailsForAllUsers())
        if (sameRecord(i, item))
            return i.status() == ScheduleStatus::Completed;
    // Once the daemon has run it, the record has changed or gone.
    return true;
}

bool SolvaneSchedulerController::change(const std::function<void(QList<SolvaneScheduleItem> &)> &edit, bool announce)
{
    const QString path = archivePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QString error;
    const bool ok = updateScheduleArchive(path, ::getuid(), monitorProfileName(), edit, &error);
    if (!ok)
        HVLogger::logMonitorTrace(QStringLiteral("Schedules archive not updated: %1").arg(error));
    if (announce)
        updateScheduler();
    return ok;
}

bool SolvaneSchedulerController::solvaneaddSchedulerDetails(const SolvaneScheduleItem &item)
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of solvaneaddSchedulerDetails In SchedulerController"));
    const bool ok = change([&](QList<SolvaneScheduleItem> &list) { list.append(item); });
    HVLogger::logMonitorTrace(QStringLiteral("Exit of solvaneaddSchedulerDetails In SchedulerController"));
    return ok;
}

bool SolvaneSchedulerController::solvaneDeleteSchedulerDeatils(const SolvaneScheduleItem &item)
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of solvaneDeleteSchedulerDeatils In SchedulerController"));
    const bool ok = change([&](QList<SolvaneScheduleItem> &list) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (sameRecord(list.at(i), item)) {
                list.removeAt(i);
                return;
            }
    });
    HVLogger::logMonitorTrace(QStringLiteral("Exit of solvaneDeleteSchedulerDeatils In SchedulerController"));
    return ok;
}

bool SolvaneSchedulerController::solvaneDeleteSchedulerDeatilsAtIndices(const QList<int> &displayRows)
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of solvaneDeleteSchedulerDeatilsAtIndices In SchedulerController"));
    // The records at all the given rows go at once, so that no removal
    // shifts another's row. They are taken out of the archive as it is
    // now: writing the table's copies back would undo what the daemon
    // changed since the table was read (a run's status, say).
    QList<SolvaneScheduleItem> doomed;
    for (int row : displayRows)
        if (const std::optional<SolvaneScheduleItem> item = scheduleAtDisplayRow(row))
            doomed << *item;
    bool ok = !doomed.isEmpty();
    if (ok)
        ok = change([&](QList<SolvaneScheduleItem> &list) {
            // Each row's record as the table shows it, else (the daemon has
            // since changed its status or time) the same account's schedule
            // of that kind.
            QList<qsizetype> gone;
            for (const SolvaneScheduleItem &d : doomed) {
                qsizetype at = -1;
                for (qsizetype i = 0; i < list.size() && at < 0; ++i)
                    if (!gone.contains(i) && sameRecord(list.at(i), d))
                        at = i;
                for (qsizetype i = 0; i < list.size() && at < 0; ++i)
                    if (!gone.contains(i) && isSameSchedule(list.at(i), d))
                        at = i;
                if (at >= 0)
                    gone << at;
            }
            std::sort(gone.begin(), gone.end(), std::greater<qsizetype>());
            for (qsizetype i : gone)
                list.removeAt(i);
        });
    HVLogger::logMonitorTrace(QStringLiteral("Exit of solvaneDeleteSchedulerDeatilsAtIndices In SchedulerController"));
    return ok;
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::nextScheduledItem(const QDateTime &now) const
{
    // Whole minutes from now to the record's time, negative when past: the
    // smallest wins, so a record whose time has passed comes before any
    // future one. Immediate records are not measured but may match.
    const QList<SolvaneScheduleItem> all = solvaneSchedulerDetailsForAllUsers();
    auto minutes = [&](const SolvaneScheduleItem &i) { return now.secsTo(i.scheduleTime()) / 60; };
    std::optional<qint64> smallest;
    for (const SolvaneScheduleItem &i : all) {
        if (i.frequency() == ScheduleFrequency::Immediate || !i.scheduleTime().isValid())
            continue;
        const qint64 m = minutes(i);
        if (!smallest || m < *smallest)
            smallest = m;
    }
    if (!smallest)
        return std::nullopt;
    for (const SolvaneScheduleItem &i : all)
        if (i.scheduleTime().isValid() && minutes(i) == *smallest)
            return i;
    return std::nullopt;
}

bool SolvaneSchedulerController::solvaneUpdateSchedule(const SolvaneScheduleItem &edited, const SolvaneScheduleItem &selected)
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of solvaneUpdateSchedule In SchedulerController"));
    const bool ok = change([&](QList<SolvaneScheduleItem> &list) {
        for (SolvaneScheduleItem &i : list)
            if (sameRecord(i, selected)) {
                i = edited;
                return;
            }
    });
    HVLogger::logMonitorTrace(QStringLiteral("Exit of solvaneUpdateSchedule In SchedulerController"));
    return ok;
}

bool SolvaneSchedulerController::removeSchduleJobsForUser(const QString &username, ScheduleType type, ScheduleBackupType backupType)
{
    return change([&](QList<SolvaneScheduleItem> &list) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const SolvaneScheduleItem &r = list.at(i);
            if (r.username() != username)
                continue;
            if (r.scheduleType() == type && (type == ScheduleType::Restore || r.backupType() == backupType)) {
                list.removeAt(i);
                return;
            }
        }
    });
}

void SolvaneSchedulerController::postScheduleUiNotice()
{
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                          HVLocalizedString(QStringLiteral("updateSchedularUI")));
}

void SolvaneSchedulerController::updateScheduler(LocalFrame local)
{
    postScheduleUiNotice();
    if (!mHost)
        return;
    const QString profile = monitorProfileName();
    for (const char *kind : {"online", "local"}) {
        RemoteManageMessage notice = RemoteManageMessage::changeNotice(profile, QStringLiteral("Scheduler"));
        notice.BackupType = QLatin1String(kind);
        if (local == LocalFrame::WithoutChannelType && qstrcmp(kind, "local") == 0)
            notice.ChannelType.reset();
        mHost->sendData(notice.toFrame());
    }
}

void SolvaneSchedulerController::stopSchedulerSubmenu()
{
    if (!mAsker)
        return;
    QPointer<SolvaneSchedulerController> self(this);
    mAsker->ask(QStringLiteral("Are you sure you wish to stop the scheduled job operation?"),
                HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
                QString(), [self](int answer) {
                    if (self && answer == 1)
                        self->stopRunningScheduleJob();
                });
}

void SolvaneSchedulerController::stopRunningScheduleJob()
{
    files::writeText(pathForApplicationFile(SchedulerFileCode::SchedulerState), QStringLiteral("3"));
    files::writeText(files::path(QStringLiteral("SchedulerStatusInfoPath")), QStringLiteral("1"));
    if (!mHost)
        return;
    mHost->sendDataToDaemonForCoreOperation(3);
    mHost->reSetSchedulerProgressWindow();
    mHost->resumeToPause();
}

std::optional<SolvaneScheduleItem> SolvaneSchedulerController::backupNow()
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of scheduleImmeadiateBackup In SchedulerController"));
    const QVariantMap login =
        files::readDictionary(pathForApplicationFile(SchedulerFileCode::LastUserLoginDetailsFilePath));
    if (login.isEmpty())
        return std::nullopt;
    SolvaneScheduleItem item;
    item.setFrequency(ScheduleFrequency::Immediate);
    item.setScheduleTime(Timing::now().addSecs(45));
    item.setScheduleType(ScheduleType::Backup);
    item.setStatus(ScheduleStatus::Waiting);
    item.setDisplayDesktopNotification(true);
    item.setUserAtServer(login.value(QStringLiteral("UserAtServer")).toString());
    // The record is this user's own, named as the application names its
    // records ("account: profile"): the login details carry no profile, and
    // a record without one is read by neither the daemon nor this monitor.
    const QString profile = monitorProfileName();
    const QString account = login.value(QStringLiteral("Username")).toString();
    item.setUsername(account.contains(QLatin1String(": ")) || account.isEmpty() ? account
                                                                                  : account + QStringLiteral(": ") + profile);
    item.setProfileName(profile);
    item.setServerName(login.value(QStringLiteral("serverName")).toString());
    item.setSolvaneUserName(login.value(QStringLiteral("SolvaneUsername")).toString());
    item.setPassword(login.value(QStringLiteral("EPassword")).toString());
    item.setSSL(login.value(QStringLiteral("SSL")).toString());

    const QVariantMap multipleMac = files::readDictionary(files::path(QStringLiteral("MultiplePCStateFilePath")));
    if (!multipleMac.isEmpty()) {
        const QVariantMap entry = multipleMac.value(item.solvaneUserName()).toMap();
        const QString state = entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString();
        const QString folder = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
        if (state == QLatin1String("1"))
            item.setDestination(folder.isEmpty() ? QStringLiteral("MySolvane") : folder);
        else if (state == QLatin1String("2"))
            item.setDestination(QStringLiteral("MySolvane"));
    }
    item.setQuotaServerName(login.contains(QStringLiteral("quotaServername"))
                                ? login.value(QStringLiteral("quotaServername")).toString()
                                : login.value(login.value(QStringLiteral("HavrelUserName")).toString()).toString());
    for (const SolvaneScheduleItem &other : solvaneSchedulerDetailsForAllUsers()) {
        if (other.solvaneUserName() != item.solvaneUserName())
            continue;
        item.setSendEmailNotification(other.sendEmailNotification());
        item.setEmailids(other.emailids());
        item.setNotifyOnFailure(other.notifyOnFailure());
        item.setSendLogExtract(other.sendLogExtract());
        break;
    }
    const QString backupSet = files::path(QStringLiteral("BackupsetPath"), {item.solvaneUserName()});
    const QVariant set = PropertyList::readFile(backupSet);
    if (backupSet.isEmpty() || set.typeId() != QMetaType::QVariantList || set.toList().isEmpty())
        return std::nullopt;
    item.setProcessReferenceFile(backupSet);
    if (!solvaneaddSchedulerDetails(item))
        return std::nullopt;
    emit noteShown(QStringLiteral("The immediate backup has been scheduled, it will commence in a few seconds"));
    return item;
}

} // namespace monitor
