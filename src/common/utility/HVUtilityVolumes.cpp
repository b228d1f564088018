// Volumes, drives and devices: the mount table and sysfs instead of a disk
// service and disk-usage output.
#include "utility/HVUtility.h"

#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <linux/magic.h>
#include <mutex>
#include <sys/statfs.h>

using HavrelExtension::volumeMountPoint;
using HavrelExtension::volumeRoots;

namespace {

QMutex gNetworkLock;
QStringList gNetworkDevices;   // insertion order, no duplicates
std::once_flag gDiagnosticOnce;

const char *const kTimeMachineFolder = "Backups.backupdb";

void addNetworkDevice(const QString &path)
{
    if (path.isEmpty())
        return;
    QMutexLocker lock(&gNetworkLock);
    if (!gNetworkDevices.contains(path))
        gNetworkDevices << path;
}

// The volumes mounted directly under a volume root.
QList<Volumes::Volume> rootVolumes()
{
    const QStringList roots = volumeRoots();
    QList<Volumes::Volume> out;
    QSet<QString> seen;
    for (const Volumes::Volume &v : Volumes::allVolumes()) {
        if (volumeMountPoint(v.mountPoint, roots) != v.mountPoint)
            continue;
        if (seen.contains(v.mountPoint)) {
            // A later mount stacked on the same point hides the earlier one.
            for (Volumes::Volume &o : out) {
                if (o.mountPoint == v.mountPoint)
                    o = v;
            }
            continue;
        }
        seen.insert(v.mountPoint);
        out << v;
    }
    return out;
}

// The start-up volume, then the volumes under the volume roots: the mounted
// volumes a user sees.
QList<Volumes::Volume> mountedVolumes()
{
    QList<Volumes::Volume> out;
    if (std::optional<Volumes::Volume> startUp = Volumes::volumeAt(QStringLiteral("/")))
        out << *startUp;
    return out + rootVolumes();
}

bool isBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

QStringList HVUtility::listMountedVolumesPaths()
{
    QStringList out{QStringLiteral("/")};
    for (const Volumes::Volume &v : rootVolumes())
        out << v.mountPoint;
    return out;
}

QStringList HVUtility::getListOfVolume()
{
    QStringList out;
    for (const Volumes::Volume &v : rootVolumes()) {
        if (!v.isNetwork)
            out << v.mountPoint;
    }
    return out;
}

// The local file systems mounted as volumes: what the disk-usage tool's
// local list holds under the volume roots, taken from the mount table.
QStringList HVUtility::getLocalDrive() { return getListOfVolume(); }

bool HVUtility::isVolume(const QString &path)
{
    return Volumes::volumeAt(path).has_value();
}

bool HVUtility::isNetworkVolume(const QString &path)
{
    const auto v = Volumes::volumeAt(path);
    return v && v->isNetwork;
}

bool HVUtility::isConnectedViaUSB(const QString &path)
{
    const auto v = Volumes::volumeForPath(path);
    return v && v->protocol == QLatin1String("USB");
}

bool HVUtility::isConnectedViaNetworkOrUSB(const QString &path)
{
    const auto v = Volumes::volumeForPath(path);
    if (!v)
        return false;
    if (v->isNetwork || v->protocol.isEmpty())
        return true;
    // An internal disk is internal whatever its bus (NVMe disks are
    // PCI-Express on every laptop); a hot-plug bay's SATA disk is not.
    return !v->isInternal;
}

bool HVUtility::isParentVolumeExistsForPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString mountPoint = volumeMountPoint(clean, volumeRoots());
    if (mountPoint.isNull())
        return true;
    bool ok = false;
    const QList<Mounts::Mount> table = Volumes::mountTable(&ok);
    if (!ok)
        return false;   // cannot tell: never take the volume for present
    for (const Mounts::Mount &m : table) {
        if (m.mountPoint == mountPoint)
            return true;
    }
    return false;
}

bool HVUtility::isFATFileSystem(const QString &path)
{
    if (const auto v = Volumes::volumeForPath(path))
        return v->isFat;
    struct statfs sf;
    return ::statfs(QFile::encodeName(path).constData(), &sf) == 0 && sf.f_type == MSDOS_SUPER_MAGIC;
}

void HVUtility::updateListOfNetworkDevices()
{
    {
        QMutexLocker lock(&gNetworkLock);
        gNetworkDevices.clear();
    }
    listOfNetworkDevices();
    getUsbDeviceList();
}

void HVUtility::listOfNetworkDevices()
{
    for (const Volumes::Volume &v : Volumes::allVolumes()) {
        if (v.isNetwork)
            addNetworkDevice(v.mountPoint);
    }
}

QString HVUtility::usbDeviceDescription(bool addExternalDrives)
{
    QString diagnostic;
    for (const Volumes::Volume &v : mountedVolumes()) {
        if (v.isNetwork)
            continue;
        const QString name = v.mountPoint == QLatin1String("/") ? v.mountPoint : QFileInfo(v.mountPoint).fileName();
        if (!v.protocol.isEmpty())
            diagnostic += QStringLiteral("Disk: %1\n- Protocol: %2\n- Removable: %3\n- Ejectable: %4\n- Internal: %5\n\n")
                              .arg(name, v.protocol)
                              .arg(v.isRemovable ? 1 : 0)
                              .arg(v.isEjectable ? 1 : 0)
                              .arg(v.isInternal ? 1 : 0);
        if (addExternalDrives && Volumes::isExternalDrive(v))
            addNetworkDevice(v.mountPoint);
    }
    return diagnostic;
}

void HVUtility::getUsbDeviceList()
{
    const QString diagnostic = usbDeviceDescription(true);
    std::call_once(gDiagnosticOnce, [&] {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(QStringLiteral(" %1").arg(diagnostic), true);
    });
}

bool HVUtility::AnyNetworkDevices()
{
    QMutexLocker lock(&gNetworkLock);
    return !gNetworkDevices.isEmpty();
}

QStringList HVUtility::networkDeviceList()
{
    QMutexLocker lock(&gNetworkLock);
    return gNetworkDevices;
}

bool HVUtility::IsNetworkDrive(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    for (const QString &member : networkDeviceList()) {
        if (!member.isEmpty() && isBelow(clean, member))
            return true;
    }
    return false;
}

QStringList HVUtility::timeMachineFolders()
{
    QStringList out;
    for (const QString &volume : listMountedVolumesPaths()) {
        const QString folder = (volume == QLatin1String("/") ? Paths::rooted(QStringLiteral("/")) : volume);
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kTimeMachineFolder));
        if (QFileInfo(candidate).isDir())
            out << candidate;
    }
    return out;
}

bool HVUtility::isTimeMachineFolderPresent()
{
    return !timeMachineFolders().isEmpty();
}

bool HVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet(const QStringList &backupSet)
{
    const QStringList present = timeMachineFolders();
    for (const QString &path : backupSet) {
        if (present.contains(path) || (!present.isEmpty() && path.contains(QLatin1String(kTimeMachineFolder))))
            return true;
    }
    return false;
}

QStringList HVUtility::diskPartitionMountPoints()
{
    QStringList out;
    for (const Volumes::Volume &v : Volumes::allVolumes()) {
        if (!v.isNetwork && v.source.startsWith(QLatin1String("/dev/")) && !out.contains(v.mountPoint))
            out << v.mountPoint;
    }
    return out;
}

bool HVUtility::writeAppleFileSystemPartionDetails()
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("systemDiskPartitionDetails")));
    QVariantList points;
    for (const QString &p : diskPartitionMountPoints())
        points << p;
    QDir().mkpath(QFileInfo(path).path());
    return PropertyList::writeFile(path, points);
}
