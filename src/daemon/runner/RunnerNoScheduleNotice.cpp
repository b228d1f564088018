#include "runner/RunnerNoScheduleNotice.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "platform/AtomicFile.h"
#include "platform/Timing.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "runner/RunnerSchedulePoll.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace RunnerNoScheduleNotice {

namespace {

constexpr int kMonitorMessage = 1;
constexpr CoreOperationStartType kScheduledStart = CoreOperationStartType::ScheduleStartType;

QMutex gLock;
QMap<QString, QStringList> gSignedIn; // profile -> accounts signed in there

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

} // namespace

bool hasBackupSchedule(const QString &home, const QString &profile, const QString &account)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner)
        return false;
    for (const SolvaneScheduleItem &item : readScheduleArchive(RunnerSchedule::archiveFor(home), *owner, profile).items)
        if (item.scheduleType() == ScheduleType::Backup && SolvaneSchedulerController::accountUserOf(item) == account)
            return true;
    return false;
}

ShowDesktopNotificationMessage data(const QString &home, const QString &account)
{
    SolvaneScheduleLogsController notices;
    SolvaneUserData user;
    user.setUserName(account);
    notices.setUserObject(user);
    ShowDesktopNotificationMessage d = notices.constructDetailsforDesktopNotificationWindowForUser(account);
    const QString cancelled = AccountLoginDetails::homePath(QStringLiteral("AccountCanceledFilePath"), home, {account});
    if (!cancelled.isEmpty() && QFileInfo::exists(cancelled)) {
        d.ErrorMessage = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(account);
        d.shouldDisplayUpgrade = 0;
    } else {
        d.ErrorMessage = QStringLiteral("\nUser: '%1'\n\nYou have not scheduled any backup jobs. To protect your data "
                                        "automatically, we recommend you to schedule your important files/folder for backup.")
                             .arg(account);
    }
    return d;
}

void signedIn(const QString &profile, const QString &account)
{
    if (profile.isEmpty() || !Paths::isSafeName(account))
        return;
    QMutexLocker lock(&gLock);
    QStringList &accounts = gSignedIn[profile];
    if (!accounts.contains(account))
        accounts << account;
}

QString markerPath(const QString &account)
{
    if (!Paths::isSafeName(account))
        return QString();
    const QString root = Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationRootFolderPath")));
    return root.isEmpty() ? QString() : root + u'/' + account + QStringLiteral("/NoScheduledJobs.txt");
}

namespace {

// The marker's time as written: "yyyy-MM-dd HH:mm:ss +hhmm".
QString markerText(const QDateTime &now)
{
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? u'-' : u'+')
           + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}

QDateTime markerTime(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes).trimmed();
    QDateTime at = QLocale::c().toDateTime(text, QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
    if (!at.isValid()) {
        // "+hhmm" as the zone: the offset taken by hand.
        at = QLocale::c().toDateTime(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        static const QRegularExpression zone(QStringLiteral("^([+-])(\\d\\d)(\\d\\d)$"));
        if (const QRegularExpressionMatch m = zone.match(text.mid(20)); at.isValid() && m.hasMatch()) {
            const int seconds = (m.captured(2).toInt() * 60 + m.captured(3).toInt()) * 60;
            at.setTimeZone(QTimeZone(m.captured(1) == u"-" ? -seconds : seconds));
        }
    }
    return at;
}

// The marker's folder: the account's own in the daemon's root folder,
// root's alone, made when missing.
bool makeMarkerFolder(const QString &marker, QString *error)
{
    const QString folder = QFileInfo(marker).path();
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022)) {
            *error = QStringLiteral("%1 is not a folder of the daemon's own").arg(folder);
            return false;
        }
        return true;
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1 not made: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace

bool warn(const QString &home, const QString &profile, const QString &account, const QDateTime &now)
{
    const QString marker = markerPath(account);
    if (marker.isEmpty() || home.isEmpty())
        return false;
    QFile file(marker);
    if (!file.exists()) {
        QString error;
        AtomicFile::Options options;
        options.mode = 0600;
        options.folderOwner = ::geteuid();
        if (!makeMarkerFolder(marker, &error) || !AtomicFile::write(marker, markerText(now).toUtf8(), options, &error))
            logger()->logDaemonTrace(QStringLiteral("No-scheduled-jobs marker of %1 not written: %2").arg(account, error), true);
        return false;
    }
    const QDateTime seen = file.open(QIODevice::ReadOnly) ? markerTime(file.read(256)) : QDateTime();
    file.close();
    const qint64 days = seen.isValid() ? seen.secsTo(now) / 86400 : 0;
    // The account's settings, read only once the marker is there.
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(account);
    const QVariantMap entry = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault))
                                  .value(account)
                                  .toMap();
    const int interval = entry.value(QStringLiteral("BackupFailTextFieldValue")).toInt();
    const int limit = interval == 0 ? 2 : interval;
    if (days < limit || !entry.value(QStringLiteral("ScheduleBackupFailAlert")).toBool())
        return false;
    QFile::remove(marker);
    const ShowDesktopNotificationMessage d = data(home, account);
    // A cancelled account is told so only where its administrator lets
    // desktop notices through.
    if (d.shouldDisplayUpgrade) {
        SolvaneScheduleLogsController notices;
        if (notices.rootNotificationDetailsForUser(account).value(QStringLiteral("adminNotificationEnableState")).toBool()) {
            logger()->logDaemonTrace(QStringLiteral("Desktop notification is blocked by Administrator for user %1").arg(account), true);
            return false;
        }
    }
    logger()->logDaemonTrace(
        QStringLiteral("No scheduled backup for %1 since %2: the monitor of %3 is told").arg(account, markerText(seen), profile), true);
    SolvaneScheduleLogsController::sendTCPMessageWithData(SolvaneScheduleLogsController::desktopNotificationFrame(d),
                                                          kMonitorMessage, kScheduledStart, profile, account);
    return true;
}

void checkForNoScheduledJobs(const QString &home, const QString &profile, const QList<SolvaneScheduleItem> &records)
{
    QStringList accounts;
    {
        QMutexLocker lock(&gLock);
        accounts = gSignedIn.value(profile);
    }
    for (const QString &account : std::as_const(accounts)) {
        const bool scheduled = std::any_of(records.begin(), records.end(), [&](const SolvaneScheduleItem &item) {
            return item.scheduleType() == ScheduleType::Backup && SolvaneSchedulerController::accountUserOf(item) == account;
        });
        if (!scheduled)
            warn(home, profile, account, Timing::now());
    }
}

void removeMarker(const QString &account)
{
    if (const QString marker = markerPath(account); !marker.isEmpty() && QFileInfo::exists(marker) && !QFile::remove(marker))
        logger()->logDaemonTrace(QStringLiteral("No-scheduled-jobs marker of %1 not removed").arg(account), true);
}

void resetForTests()
{
    QMutexLocker lock(&gLock);
    gSignedIn.clear();
}

} // namespace RunnerNoScheduleNotice
