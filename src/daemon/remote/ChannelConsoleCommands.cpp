// The console commands of a channel operation that answer from this
// machine: the folder and drive trees, the restore destination, the
// machine summary and the local backup drive.
#include "remote/ChannelReadWriteOperation.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/ProfileScope.h"
#include "foundation/UserDS.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

QString restorePathFile(const QString &user, const QString &profile)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString folder = files.pathForApplicationFile(DaemonFileCode::UserFolder);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/RestorePath");
}

// A file of the registry: read without following links when it lies in the
// profile's home, as any daemon file otherwise.
QString registryText(const QString &user, const QString &profile, DaemonFileCode code)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString path = files.pathForApplicationFile(code);
    if (path.isEmpty())
        return QString();
    if (!Paths::homeHolding(profile, path).isEmpty())
        return ConsoleUserFiles::readText(profile, path);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(1 << 20)) : QString();
}

// The time of the profile's next scheduled job, "No Event" without one.
QString nextScheduleText(const QString &profile)
{
    const auto owner = Processes::uidForUserName(profile);
    if (!owner)
        return QStringLiteral("No Event");
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const ScheduleArchiveReadResult archive =
        readScheduleArchive(files.pathForApplicationFile(DaemonFileCode::SchedulerSettingsFile), *owner, profile);
    const QDateTime now = Timing::now();
    std::optional<QDateTime> best;
    for (const SolvaneScheduleItem &item : archive.items) {
        if (item.frequency() == ScheduleFrequency::Immediate || !item.scheduleTime().isValid())
            continue;
        if (item.scheduleTime() < now)
            continue;
        if (!best || item.scheduleTime() < *best)
            best = item.scheduleTime();
    }
    if (!best)
        return QStringLiteral("No Event");
    return QLocale::c().toString(best->toLocalTime(), QStringLiteral("MM/dd/yyyy HH-mm-ss"));
}

} // namespace

QVariant ChannelReadWriteOperation::treeViewRequested(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("name")).toString();
    trace(QStringLiteral("Treeview channel. request: %1%2").arg(name, traceTail()));
    return ConsoleTreeView(mProfileName, mUserName, shouldFollowPollingFlow()).tree(name);
}

QVariant ChannelReadWriteOperation::localRestoreListing(const QVariantMap &record)
{
    const QString name = record.value(QStringLiteral("name")).toString();
    const QString drive = registryText(mUserName, mProfileName, DaemonFileCode::DestinationDrivePath).trimmed();
    trace(QStringLiteral("Treeview channel. LocalRestore. request: %1%2").arg(name, traceTail()));
    // Root reads the drive's catalogue: the drive file is the user's own,
    // so only a volume mounted for this profile is listed, never a path the
    // file was made to name.
    QString result = QStringLiteral("###");
    if (!ConsoleTreeView(mProfileName, mUserName, true).mountedVolumes(true).contains(drive))
        trace(QStringLiteral("Treeview channel. LocalRestore. the destination drive is no mounted volume of the profile: %1%2")
                  .arg(drive, traceTail()));
    else if (RemoteOperations *operations = RemoteOperations::installed())
        result = operations->localRestoreListing(mProfileName, mUserName, drive, name, shouldFollowPollingFlow());
    return result == QLatin1String("###") ? QStringLiteral("ERROR") : result;
}

QVariant ChannelReadWriteOperation::driveListing()
{
    trace(QStringLiteral("Treeview channel. LocalBackup drives requested.%1").arg(traceTail()));
    return ConsoleTreeView(mProfileName, mUserName, shouldFollowPollingFlow()).drives();
}

QString ChannelReadWriteOperation::storedRestorePath() const
{
    const QString file = restorePathFile(mUserName, mProfileName);
    if (file.isEmpty())
        return QString();
    return Paths::expandTilde(ConsoleUserFiles::readText(mProfileName, file).trimmed(), mProfileName);
}

QVariant ChannelReadWriteOperation::getRemoteDestinationPath()
{
    trace(QStringLiteral("Restore channel. getRemoteDestinationPath.%1").arg(traceTail()));
    const QString path = storedRestorePath();
    if (shouldFollowPollingFlow())
        return QStringLiteral("<item cmd=\"setpath\" path=\"%1\"/>").arg(ConsoleTreeView::xmlEscape(path));
    return QVariantMap{{QStringLiteral("path"), path}};
}

bool ChannelReadWriteOperation::storeRestoreDestination(const QString &requested)
{
    QString path = requested;
    path.remove(QLatin1Char('\\'));
    trace(QStringLiteral("Restore channel. setRestoreDestinationPath: %1%2").arg(path, traceTail()));
    // Root restores there later: only a folder of the profile's own part
    // of the machine is kept.
    if (!ConsoleTreeView::isPlainAbsolute(path) || !ProfileScope(mProfileName).admitsPath(path)) {
        trace(QStringLiteral("Restore channel. refused restore destination outside the profile: %1%2").arg(path, traceTail()));
        return false;
    }
    const QString file = restorePathFile(mUserName, mProfileName);
    QString error;
    if (file.isEmpty() || !ConsoleUserFiles::write(mProfileName, file, path.toUtf8(), &error)) {
        trace(QStringLiteral("Restore channel. restore destination not stored: %1%2").arg(error, traceTail()));
        return false;
    }
    return true;
}

void ChannelReadWriteOperation::setRestoreLocation(const QString &requested)
{
    if (!storeRestoreDestination(requested))
        return;
    mContext.users->sendData(
        RemoteManageNotices::frameOf(RemoteManageNotices::changed(mProfileName, mUserName, QStringLiteral("RestoreChannel"))), 100,
        mProfileName, mUserName);
}

QVariant ChannelReadWriteOperation::sendSettingForUser()
{
    trace(QStringLiteral("Log channel. send settings.%1").arg(traceTail()));
    return machineSummary(false);
}

QVariant ChannelReadWriteOperation::getLBDriveUsage()
{
    trace(QStringLiteral("Log channel. getLBUsage.%1").arg(traceTail()));
    return machineSummary(true);
}

QVariantMap ChannelReadWriteOperation::machineSummaryFields(bool withUsage) const
{
    const QString drive = registryText(mUserName, mProfileName, DaemonFileCode::DestinationDrivePath).trimmed();
    QVariantMap fields{{QStringLiteral("ip"), HVDaemonUtility::getIPAddress()},
                       {QStringLiteral("version"), HVUtility::bundleVersion()},
                       {QStringLiteral("bkploc"), mSession ? mSession->mpcName() : QString()},
                       {QStringLiteral("drive"), drive.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty)},
                       {QStringLiteral("nxtsch"), nextScheduleText(mProfileName)}};
    if (withUsage) {
        const QString used = localDriveUsedSpaceText().trimmed();
        fields.insert(QStringLiteral("lsize"), used.isEmpty() ? QStringLiteral("0") : used);
    }
    return fields;
}

QString ChannelReadWriteOperation::localDriveUsedSpaceText() const
{
    return registryText(mUserName, mProfileName, DaemonFileCode::LocalDriveUsedSpace);
}

QVariant ChannelReadWriteOperation::machineSummary(bool withUsage) const
{
    QVariantMap fields = machineSummaryFields(withUsage);
    if (!shouldFollowPollingFlow()) {
        if (!withUsage)
            fields.insert(QStringLiteral("clienttype"), QStringLiteral("1"));
        return fields;
    }
    auto v = [&](const char *key) { return ConsoleTreeView::xmlEscape(fields.value(QLatin1String(key)).toString()); };
    QString text = QStringLiteral("<item ip=\"%1\" version=\"%2\" bkploc=\"%3\" drive=\"%4\" nxtsch=\"%5\"")
                       .arg(v("ip"), v("version"), v("bkploc"), v("drive"), v("nxtsch"));
    if (withUsage)
        text += QStringLiteral(" lsize=\"%1\"").arg(v("lsize"));
    return text + QStringLiteral("/>");
}

void ChannelReadWriteOperation::setLocalBackupDrive(const QString &drive)
{
    trace(QStringLiteral("Treeview channel. setLocalBackupDrive: %1%2").arg(drive, traceTail()));
    // The console names a drive by its name; it is the profile's mounted
    // volume of that name, or nothing is changed.
    QString mountPoint;
    if (Paths::isSafeName(drive))
        for (const QString &point : ConsoleTreeView(mProfileName, mUserName, true).mountedVolumes(true))
            if (point.section(QLatin1Char('/'), -1) == drive)
                mountPoint = point;
    if (mountPoint.isEmpty()) {
        trace(QStringLiteral("Treeview channel. no mounted volume of the profile is called %1%2").arg(drive, traceTail()));
        return;
    }
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfileName);
    files.setSolvaneUserName(mUserName);
    const QString destination = files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath);
    QString error;
    if (destination.isEmpty() || !ConsoleUserFiles::write(mProfileName, destination, mountPoint.toUtf8(), &error)) {
        trace(QStringLiteral("Treeview channel. the local backup drive was not stored: %1%2").arg(error, traceTail()));
        return;
    }
    const QString permissions = QFileInfo(QFileInfo(destination).path()).path() + QStringLiteral("/localDrivesPermissions.plist");
    const QVariantMap writable = PropertyList::fromData(ConsoleUserFiles::readText(mProfileName, permissions).toUtf8()).toMap();
    const QString check = files.pathForApplicationFile(DaemonFileCode::DestinationDrivePermissionCheck);
    if (writable.contains(drive) && !check.isEmpty()) {
        if (writable.value(drive).toInt() == 1)
            ConsoleUserFiles::write(mProfileName, check, QByteArray());
        else if (const QString home = Paths::homeHolding(mProfileName, check); !home.isEmpty())
            SafeFs::removeFile(home, check);
    }
    const QString state = files.pathForApplicationFile(DaemonFileCode::MultiplePCStateFilePath);
    if (!state.isEmpty() && !Paths::homeHolding(mProfileName, state).isEmpty()) {
        // The applications rewrite the same file.
        const FileLock lock(state);
        if (lock.isLocked()) {
            QVariantMap all = PropertyList::fromData(ConsoleUserFiles::readText(mProfileName, state).toUtf8()).toMap();
            QVariantMap mine = all.value(mUserName).toMap();
            mine.insert(QStringLiteral("EnableMultipleMacBackupKey"), QStringLiteral("1"));
            mine.insert(QStringLiteral("LocalBackupPath"), drive);
            all.insert(mUserName, mine);
            ConsoleUserFiles::write(mProfileName, state, PropertyList::toData(all));
        }
    }
    mContext.users->sendData(
        RemoteManageNotices::frameOf(RemoteManageNotices::changed(mProfileName, mUserName, QStringLiteral("LogChannel"))), 100,
        mProfileName, mUserName);
    if (RemoteOperations *remote = RemoteOperations::installed())
        remote->localBackupDriveSet(mUserName, mProfileName);
}
