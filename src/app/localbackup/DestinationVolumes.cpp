/*
 * Keeps the list of volumes a local backup can go to, together with the chosen one, and records
 * that choice in the signed-in account's files. build() fills mRecords from the current mounts,
 * and after follow() the watcher's signals keep it up to date. restoreRecorded() belongs after
 * build(), because choose() accepts only a listed mount point. choose() writes its files before it
 * emits, and the two confirm methods then add the drive's catalogue entry. A chosen drive that is
 * ejected stays listed, with its path in mLastUnmounted, until it returns or is removed from the
 * menu.
 */
#include "DestinationVolumes.h"

#include "WifiDriveList.h"

#include "catalogue/DbPathsFile.h"
#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "logging/HVLogger.h"
#include "platform/AtomicFile.h"
#include "platform/MountWatcher.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The last path component, so "/media/usb/Disk" gives "Disk". Names serve for display and as keys
// in the files, while records are looked up by their full mount point.
QString nameOf(const QString &mountPoint)
{
    return QFileInfo(mountPoint).fileName();
}

} // namespace

DestinationVolumes::Files DestinationVolumes::Files::forSignedInUser()
{
    Files files;
    // Only a resolver is stored, no path: each call works the paths out for whoever is signed in
    // at that moment.
    files.resolve = [] {
        const SVSupportFileManager *m = SVSupportFileManager::svFileManager();
        Files f;
        // The empty paths are the signal to the methods below, which test for them and skip their
        // reading or writing.
        if (m->solvaneUserName().isEmpty())
            return f;   // nobody signed in: nothing recorded
        f.drivePermissions = m->pathForApplicationFile(AppFileCode::DrivePermissions);
        f.permissionCheck = m->pathForApplicationFile(AppFileCode::DestinationDrivePermissionCheck);
        f.destinationDrive = m->pathForApplicationFile(AppFileCode::DestinationDrivePath);
        f.computerSettings = m->pathForApplicationFile(AppFileCode::MultiplePCStateFilePath);
        f.accountName = User::sharedUser()->UserName();
        f.deviceInfo = m->pathForApplicationFile(AppFileCode::DeviceInfoPath);
        f.wifiDrives = m->pathForApplicationFile(AppFileCode::WifrAruzoPath);
        // The catalogue folder depends on the drive, so the drive is set on the shared manager
        // before the path is asked for. It stays set there afterwards.
        f.catalogueFolderOn = [](const QString &drive) {
            SVSupportFileManager *files = SVSupportFileManager::svFileManager();
            files->setDestinationDrive(drive);
            return files->pathForApplicationFile(AppFileCode::LDBLocalFolder);
        };
        return f;
    };
    return files;
}

DestinationVolumes::DestinationVolumes(Files files, QObject *parent)
    : QObject(parent)
    , mFiles(std::move(files))
{
}

void DestinationVolumes::build()
{
    mRecords.clear();
    // Collected from nothing and written whole, so volumes no longer mounted drop out of the
    // permissions file.
    QVariantMap permissions;
    for (const QString &mountPoint : HVUtility::listMountedVolumesPaths()) {
        if (mountPoint == QLatin1String("/") || !HVUtility::isDirectory(mountPoint))
            continue;
        const QString name = nameOf(mountPoint);
        permissions.insert(name, HVUtility::isWritableFileAtPath(mountPoint) ? QStringLiteral("1") : QStringLiteral("0"));
        mRecords << Record{name, mountPoint};
    }
    // The Wi-Fi drive's volumes come last.
    if (const QString list = mFiles.now().wifiDrives; !list.isEmpty()) {
        const QStringList wifi = WifiDriveList([list] { return WifiDriveList::Files{list, QString()}; }).volumes();
        // The stable partition keeps the order within both groups: volumes A, W, B with W on the
        // Wi-Fi drive become A, B, W.
        std::stable_partition(mRecords.begin(), mRecords.end(), [&](const Record &r) { return !wifi.contains(r.name); });
    }
    if (!mFiles.now().drivePermissions.isEmpty())
        PropertyList::writeFile(mFiles.now().drivePermissions, permissions);
    emit changed();
}

void DestinationVolumes::follow(MountWatcher *watcher)
{
    connect(watcher, &MountWatcher::volumeMounted, this, &DestinationVolumes::volumeMounted);
    connect(watcher, &MountWatcher::volumeUnmounted, this, &DestinationVolumes::volumeUnmounted);
}

QStringList DestinationVolumes::names() const
{
    QStringList out;
    for (const Record &r : mRecords)
        out << r.name;
    return out;
}

QString DestinationVolumes::chosenName() const
{
    return mChosen.isEmpty() ? QString() : nameOf(mChosen);
}

int DestinationVolumes::indexOf(const QString &mountPoint) const
{
    for (int i = 0; i < mRecords.size(); ++i) {
        if (mRecords.at(i).mountPoint == mountPoint)
            return i;
    }
    return -1;
}

bool DestinationVolumes::isUnderVolumeRoot(const QString &mountPoint) const
{
    // Only an exact match counts: a folder deeper inside a volume yields that volume's mount
    // point, not itself, and is turned away.
    return HavrelExtension::volumeMountPoint(mountPoint, HavrelExtension::volumeRoots()) == mountPoint;
}

bool DestinationVolumes::choose(const QString &mountPoint)
{
    return choose(mountPoint, {});
}

bool DestinationVolumes::choose(const QString &mountPoint, const QVariantMap &info)
{
    // Cleaned so that "/media/usb/Disk/" finds the record "/media/usb/Disk".
    const QString point = QDir::cleanPath(mountPoint);
    // Tested before anything is changed, so a refused mount point leaves the former choice and its
    // files as they were. restoreRecorded relies on the false to treat the drive as ejected.
    if (indexOf(point) < 0)
        return false;
    mChosen = point;
    if (!mFiles.now().destinationDrive.isEmpty())
        AtomicFile::write(mFiles.now().destinationDrive, point.toUtf8(), AtomicFile::Options{});
    recordInComputerSettings(point);
    writePermissionCheck();
    emit changed();
    // The info map is passed on untouched, so listeners can tell how the choice came about; a
    // plain choose sends it empty.
    emit destinationDriveSelected(info);
    return true;
}

bool DestinationVolumes::confirm(const QString &mountPoint)
{
    if (!choose(mountPoint))
        return false;
    // mChosen holds the cleaned path that choose() matched, which the raw argument may not be.
    recordCatalogue(mChosen);
    return true;
}

bool DestinationVolumes::confirmWifiVolume(const QString &mountPoint)
{
    // The same steps as confirm, but the selection signal carries a mark that a Wi-Fi volume was
    // mounted.
    if (!choose(mountPoint, {{QStringLiteral("WifiVolumeMounted"), true}}))
        return false;
    recordCatalogue(mChosen);
    return true;
}

void DestinationVolumes::recordInComputerSettings(const QString &mountPoint)
{
    const Files files = mFiles.now();
    if (files.computerSettings.isEmpty() || files.accountName.isEmpty())
        return;
    // The whole table is read and written back, so the entries of other accounts on this computer
    // survive.
    QVariantMap all = PropertyList::readDictionary(files.computerSettings);
    QVariantMap entry = all.value(files.accountName).toMap();
    // An entry without a folder name is replaced as a whole; one that has a name keeps its other
    // keys and only gets the new LocalBackupPath.
    if (entry.value(QStringLiteral("MultipleMacFolderName")).toString().isEmpty()) {
        // A first destination names the computer's folder too.
        const QString machine = HVUtility::machineName();
        const QString folder = HVUtility::getRemoteFolderName(machine);
        // When no remote folder name comes back, the machine's own name stands in, so the entry
        // does not lose its folder name over that.
        entry = QVariantMap{{QStringLiteral("EnableMultipleMacBackupKey"), QStringLiteral("1")},
                            {QStringLiteral("MultipleMacFolderName"), folder.isEmpty() ? machine : folder}};
    }
    // Only the volume's name is stored here; the full mount point goes to the destination drive
    // file.
    entry.insert(QStringLiteral("LocalBackupPath"), nameOf(mountPoint));
    all.insert(files.accountName, entry);
    PropertyList::writeFile(files.computerSettings, all);
}

void DestinationVolumes::recordCatalogue(const QString &mountPoint)
{
    const Files files = mFiles.now();
    if (files.deviceInfo.isEmpty() || !files.catalogueFolderOn || !QFileInfo::exists(files.deviceInfo))
        return;
    const QVariantMap device = PropertyList::readDictionary(files.deviceInfo);
    const QString folder = files.catalogueFolderOn(mountPoint);
    if (folder.isEmpty())
        return;
    // Read back from the settings that choose() has just updated, so the computer's folder name is
    // there even for a first destination.
    const QVariantMap entry = PropertyList::readDictionary(files.computerSettings).value(files.accountName).toMap();
    const QString computer = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
    const QString list = DbPathsFile::pathForCatalogueFolder(folder);
    HVLogger::logInteractiveTrace(QStringLiteral("start create dbpaths.xml"));
    // The entries kept from the drive's list, before this account's own.
    const QString serverRoot = device.value(QStringLiteral("server_root")).toString();
    // This list serves the trace line only; the file itself is changed by recordAccount below.
    QList<DbPathsFile::Entry> kept;
    for (const DbPathsFile::Entry &e : DbPathsFile::read(list))
        if (e.serverRoot != serverRoot)
            kept << e;
    HVLogger::logInteractiveTrace(QStringLiteral("======databasePathInfo 2 ") + DbPathsFile::keptEntriesText(kept));
    QString error;
    // A failure is only logged: confirm still answers true, because the drive has been chosen by
    // then.
    if (!DbPathsFile::recordAccount(list, serverRoot,
                                    device.value(QStringLiteral("device_id")).toString(), files.accountName, computer,
                                    &error))
        qWarning("The drive's catalogue list was not written: %s", qPrintable(error));
}

void DestinationVolumes::writePermissionCheck()
{
    if (mFiles.now().permissionCheck.isEmpty() || mChosen.isEmpty())
        return;
    // The daemon refuses a run without it: only a drive that is mounted and
    // writable now gets it, and a stale one from another drive goes.
    // An empty file, as the daemon writes it for a console's choice.
    if (HVUtility::isVolume(mChosen) && HVUtility::isWritableFileAtPath(mChosen)) {
        QFile check(mFiles.now().permissionCheck);
        if (!check.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qWarning("The destination's permission check was not written: %s", qPrintable(check.errorString()));
    } else
        QFile::remove(mFiles.now().permissionCheck);
}

void DestinationVolumes::restoreRecorded()
{
    const QString path = mFiles.now().destinationDrive;
    QFile f(path);
    // The empty path is tested first, so nothing is opened when nobody is signed in. A file that
    // cannot be opened means no recorded choice.
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    const QString drive = QString::fromUtf8(f.readAll()).trimmed();
    // A recorded drive that is not listed now is still shown as the chosen one, marked as ejected,
    // instead of being forgotten.
    if (!drive.isEmpty() && !choose(drive))
        addLastSelectedIfEjected(drive);
}

void DestinationVolumes::addLastSelectedIfEjected(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    const QString point = QDir::cleanPath(mountPoint);
    // Chosen in memory only: no file is written and destinationDriveSelected is not emitted, so
    // the recorded choice stays as it is until the drive returns.
    mChosen = point;
    if (indexOf(point) < 0) {
        mLastUnmounted = point;
        mRecords << Record{nameOf(point), point};
    }
    emit changed();
}

void DestinationVolumes::removeLastSelectedFromMenu()
{
    if (mLastUnmounted.isEmpty())
        return;
    // Only the row goes. mChosen is kept, so chosenName() still names the drive.
    mRecords.removeIf([&](const Record &r) { return r.mountPoint == mLastUnmounted; });
    mLastUnmounted.clear();
    emit changed();
}

void DestinationVolumes::recordPermission(const QString &mountPoint)
{
    // Updates an existing table only; build() is what creates it.
    if (mFiles.now().drivePermissions.isEmpty() || !QFileInfo::exists(mFiles.now().drivePermissions))
        return;
    QVariantMap permissions = PropertyList::readDictionary(mFiles.now().drivePermissions);
    permissions.insert(nameOf(mountPoint), HVUtility::isWritableFileAtPath(mountPoint));
    PropertyList::writeFile(mFiles.now().drivePermissions, permissions);
}

void DestinationVolumes::volumeMounted(const QString &mountPoint)
{
    const QString point = QDir::cleanPath(mountPoint);
    if (!isUnderVolumeRoot(point))
        return;
    recordPermission(point);
    mLatestDrive = nameOf(point);
    // A drive coming back after an ejection still has its record, so it must not be added a second
    // time.
    if (indexOf(point) < 0)
        mRecords << Record{nameOf(point), point};
    // The ejected drive is back. Its permission check is written anew, as the drive may have
    // become writable or read-only meanwhile, but only if the user has not chosen another one.
    if (mLastUnmounted == point) {
        mLastUnmounted.clear();
        if (mChosen == point)
            writePermissionCheck();
    }
    emit changed();
}

void DestinationVolumes::volumeUnmounted(const QString &mountPoint)
{
    const QString point = QDir::cleanPath(mountPoint);
    if (indexOf(point) < 0)
        return;
    // The return below keeps the record, so a later mount at the same path finds it again and
    // clears mLastUnmounted.
    if (point == mChosen) {
        // Kept listed and chosen: the user sees which drive went away.
        mLastUnmounted = point;
        emit changed();
        emit chosenEjected(point);
        return;
    }
    // The test at the top has shown that the record exists, so the index is valid here.
    mRecords.removeAt(indexOf(point));
    emit changed();
    // The choice itself has not changed; the key in the map tells listeners that this signal
    // reports an unmounted volume.
    emit destinationDriveSelected({{QStringLiteral("UnmountedVolumnPath"), point}});
}
