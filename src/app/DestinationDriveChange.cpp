#include "DestinationDriveChange.h"

#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

} // namespace

DestinationDriveChange::DestinationDriveChange(Hooks hooks, QObject *parent)
    : QObject(parent)
    , mHooks(std::move(hooks))
{
}

QString DestinationDriveChange::labelFor(const QString &drive)
{
    if (drive.isEmpty())
        return QString();
    return QStringLiteral("%1/%2Local").arg(QDir::cleanPath(drive), HVLocalizedString(QStringLiteral("ApplicationName")));
}

void DestinationDriveChange::adoptRecorded(const QString &destinationDriveFile)
{
    QFile f(destinationDriveFile);
    if (destinationDriveFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    const QString drive = QString::fromUtf8(f.read(4096)).trimmed();
    if (drive.isEmpty())
        return;
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    files->setDestinationDrive(QDir::cleanPath(drive));
    files->setLocalRestoreDestinationDrive(QDir::cleanPath(drive), nullptr);
}

void DestinationDriveChange::destinationSelected(const QVariantMap &info)
{
    const QString drive = mHooks.chosenMountPoint ? QDir::cleanPath(mHooks.chosenMountPoint()) : QString();
    if (drive.isEmpty() || drive == QLatin1String("."))
        return;
    // A mount point's folder may stay behind when its drive is pulled.
    if (!HVUtility::isVolume(drive)) {
        chosenEjected(drive);
        return;
    }
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const bool otherDriveEjected = !info.value(QStringLiteral("UnmountedVolumnPath")).toString().isEmpty();
    if (!otherDriveEjected && mHooks.removeLastSelectedFromMenu)
        mHooks.removeLastSelectedFromMenu();
    bool changed = false;
    files->setDestinationDrive(drive, &changed);
    // A drive mounted again over the network is a new start on it too.
    if (!changed && !otherDriveEjected)
        changed = info.value(QStringLiteral("WifiVolumeMounted")).toBool();
    if (changed && !otherDriveEjected && !files->solvaneUserName().isEmpty()) {
        // The local restore set named files of the drive left behind.
        for (AppFileCode code : {AppFileCode::LocalRestoresetPath, AppFileCode::LocalRestoreSetSizePath}) {
            const QString path = files->pathForApplicationFile(code);
            if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
                trace(QStringLiteral("The local restore set file %1 could not be removed").arg(path));
        }
        bool restoreChanged = false;
        files->setLocalRestoreDestinationDrive(drive, &restoreChanged);
        trace(QStringLiteral("Local backup destination changed to %1").arg(drive));
        emit destinationChanged(drive);
    }
    if (mHooks.setPathLabel)
        mHooks.setPathLabel(labelFor(drive));
}

void DestinationDriveChange::chosenEjected(const QString &mountPoint)
{
    if (!mHooks.localBackupRunning || !mHooks.localBackupRunning())
        return;
    trace(QStringLiteral("Local backup destination %1 was ejected during the backup: stopping it").arg(mountPoint));
    if (mHooks.stopLocalBackup)
        mHooks.stopLocalBackup();
}

void DestinationDriveChange::signedOut()
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    // The registry ignores a null text: an empty one clears the field.
    files->setDestinationDrive(QStringLiteral(""));
    files->setLocalRestoreDestinationDrive(QStringLiteral(""), nullptr);
    if (mHooks.setPathLabel)
        mHooks.setPathLabel(QString());
}
