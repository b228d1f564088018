/*
 * Turns a schedule or an account name into the per-account notification file, the dictionary keys
 * used inside it and the administrator's locks, and checks the address text kept there. The
 * functions hold no state between calls: readers go back to disk each time, and
 * updateNotificationFile wraps the caller's change in one read-modify-write. The key functions
 * pick names from the schedule's kind, so one account file holds separate settings for online,
 * local, network drive and restore jobs. Address text goes through normaliseAddresses before
 * allAddressesValid, which splits on commas alone.
 */
#include "monitor/schedules/SchedulerSettingsFiles.h"

#include "monitor/MonitorFileRegistry.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "user/User.h"
#include "platform/FileLock.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace monitor::SchedulerSettings {

QString accountNameOf(const SolvaneScheduleItem &item)
{
    if (!User::sharedUser()->isVornUser())
        return item.solvaneUserName();
    const QString name = item.username();
    const qsizetype i = name.indexOf(QLatin1String(": "));
    // "anna: laptop" gives "anna"; a name without ": " is returned whole.
    return i < 0 ? name : name.left(i);
}

QString signedInAccount()
{
    const QVariantMap login =
        files::readDictionary(SolvaneSchedulerController::pathForApplicationFile(SchedulerFileCode::LastUserLoginDetailsFilePath));
    if (login.isEmpty())
        return QString();
    return login.value(User::sharedUser()->isVornUser() ? QStringLiteral("Username") : QStringLiteral("SolvaneUsername"))
        .toString();
}

QString notificationFilePath(const QString &account)
{
    // An empty account gives an empty path, which updateNotificationFile takes as a refusal before
    // it touches the disk.
    if (account.isEmpty())
        return QString();
    return files::path(QStringLiteral("NotificationDetailsFilePath"), {account});
}

QVariantMap readNotificationFile(const QString &account) { return files::readDictionary(notificationFilePath(account)); }

bool updateNotificationFile(const QString &account, const std::function<void(QVariantMap &)> &change)
{
    const QString path = notificationFilePath(account);
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    // Mode 0700 is set just on a folder created here; the mode of an existing folder is left as it
    // is.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // The change works on a copy of the dictionary, so the map has to be put back into value.
    // Content that is not a dictionary becomes an empty map, and the change then starts from
    // nothing.
    return updatePropertyList(path, [&](QVariant &value) {
        QVariantMap map = value.toMap();
        change(map);
        value = map;
        return true;
    });
}

EmailKeys onlineEmailKeys()
{
    return {QStringLiteral("emailEnableState"), QStringLiteral("emailIDs"), QStringLiteral("notifyMe")};
}

namespace {
// "OfLocal" gives emailEnableStateOfLocal, emailIDsOfLocal and notifyMeOfLocal.
EmailKeys suffixed(const QString &suffix)
{
    return {QStringLiteral("emailEnableState") + suffix, QStringLiteral("emailIDs") + suffix,
            QStringLiteral("notifyMe") + suffix};
}
} // namespace

std::optional<EmailKeys> emailKeysForShowing(const SolvaneScheduleItem &item)
{
    if (item.scheduleType() == ScheduleType::Restore)
        return suffixed(QStringLiteral("OfRestore"));
    if (item.scheduleType() != ScheduleType::Backup)
        return std::nullopt;
    switch (item.backupType()) {
    case ScheduleBackupType::Online: return onlineEmailKeys();
    case ScheduleBackupType::Local: return suffixed(QStringLiteral("OfLocal"));
    case ScheduleBackupType::NetworkDrive: return suffixed(QStringLiteral("OfNetworkDrive"));
    default: return std::nullopt;
    }
}

// Unlike emailKeysForShowing this has a key set for any schedule, so a writer has no empty case to
// handle.
EmailKeys emailKeysForWriting(const SolvaneScheduleItem &item)
{
    if (item.scheduleType() == ScheduleType::Restore)
        return suffixed(QStringLiteral("OfRestore"));
    switch (item.backupType()) {
    case ScheduleBackupType::NetworkDrive: return suffixed(QStringLiteral("OfNetworkDrive"));
    case ScheduleBackupType::Online: return onlineEmailKeys();
    default: return suffixed(QStringLiteral("OfLocal"));
    }
}

std::optional<CutoffKeys> cutoffKeys(ScheduleBackupType type)
{
    switch (type) {
    case ScheduleBackupType::Online: return CutoffKeys{QStringLiteral("EnableCutoffTimeKey"), QStringLiteral("CutoffTimeKey")};
    case ScheduleBackupType::Local:
        return CutoffKeys{QStringLiteral("LocalEnableCutoffTimeKey"), QStringLiteral("LocalCutoffTimeKey")};
    case ScheduleBackupType::NetworkDrive:
        return CutoffKeys{QStringLiteral("NetworkDriveEnableCutoffTimeKey"), QStringLiteral("NetworkDriveCutoffTimeKey")};
    default: return std::nullopt;
    }
}

QString normaliseAddresses(const QString &text)
{
    // "x; y," splits into "x", " y" and "", and comes back as "x,y,". The trailing comma survives
    // because a comma follows each part but the last.
    const QStringList parts = QString(text).replace(QLatin1Char(';'), QLatin1Char(',')).split(QLatin1Char(','));
    QString out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        out += parts.at(i).trimmed();
        if (i + 1 < parts.size())
            out += QLatin1Char(',');
    }
    return out;
}

bool isValidEmail(const QString &address)
{
    // The anchors make the whole text one address. A comma matches none of the character sets, so
    // a list has to be split first.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z0-9]{2,64}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(address).hasMatch();
}

bool allAddressesValid(const QString &normalised)
{
    for (const QString &part : normalised.split(QLatin1Char(',')))
        if (!isValidEmail(part.trimmed()))
            return false;
    return true;
}

Locks readLocks(const QString &account, ScheduleBackupType type)
{
    Locks locks;
    const QString path = account.isEmpty() ? QString() : files::path(QStringLiteral("lockDetailsPath"), {account});
    if (path.isEmpty() || !QFileInfo::exists(path))
        return locks;
    locks.exists = true;
    const QVariantMap keys = files::readDictionary(path);
    // Types other than Online share the "LB" keys: the time lock is read from "nxttrftimeDB" for
    // online and "nxttrftimeLB" for the rest. A missing key reads as false, meaning unlocked.
    const QString suffix = type == ScheduleBackupType::Online ? QStringLiteral("DB") : QStringLiteral("LB");
    auto on = [&](const char *key) { return keys.value(QLatin1String(key) + suffix).toBool(); };
    locks.time = on("nxttrftime");
    locks.frequency = on("freq");
    locks.cutoff = on("cutoff");
    locks.email = on("email");
    locks.desktop = on("desknoti");
    locks.missed = on("misssch");
    return locks;
}

} // namespace monitor::SchedulerSettings
