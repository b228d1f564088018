#include "platform/Volumes.h"

#include "platform/FileSystemKinds.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace Volumes {

namespace {

QMutex gLock;
Sources gSources;
bool gSourcesSet = false;

// A program started under a private root (tests, the demo) may be given a
// fixture mount table in SOLVANE_MOUNTINFO; everywhere else the kernel's
// own table is read.
Sources environmentSources()
{
    Sources s;
    if (!Paths::root().isEmpty())
        s.mountInfoPath = qEnvironmentVariable("SOLVANE_MOUNTINFO");
    return s;
}

QString sysfsRoot()
{
    const Sources s = sources();
    return s.sysfsRoot.isEmpty() ? QStringLiteral("/sys") : s.sysfsRoot;
}

QString readAttribute(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

// The bus of a block device, read from its place in the device tree.
QString protocolOf(const QString &devicePath)
{
    const QStringList parts = devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    auto has = [&](const char *prefix) {
        for (const QString &p : parts) {
            if (p.startsWith(QLatin1String(prefix)))
                return true;
        }
        return false;
    };
    // The outermost bridge decides: a SATA disk in a USB case is "USB".
    if (has("usb"))
        return QStringLiteral("USB");
    if (has("fw") || has("firewire"))
        return QStringLiteral("FireWire");
    if (has("mmc"))
        return QStringLiteral("Secure Digital");
    if (has("nvme"))
        return QStringLiteral("PCI-Express");
    if (has("ata"))
        return QStringLiteral("SATA");
    if (has("sas") || has("port-"))
        return QStringLiteral("SAS");
    return QString();
}

} // namespace

void setSources(const Sources &sources)
{
    QMutexLocker lock(&gLock);
    gSources = sources;
    gSourcesSet = true;
}

Sources sources()
{
    QMutexLocker lock(&gLock);
    return gSourcesSet ? gSources : environmentSources();
}

QList<Mounts::Mount> mountTable(bool *ok)
{
    return Mounts::mounted(sources().mountInfoPath, ok);
}

bool isFatType(const QString &fsType)
{
    const QString t = fsType.toLower();
    return t == QLatin1String("vfat") || t == QLatin1String("msdos") || t == QLatin1String("exfat")
           || t == QLatin1String("fat") || t == QLatin1String("umsdos");
}

Volume describe(const Mounts::Mount &mount)
{
    Volume v;
    v.mountPoint = mount.mountPoint;
    v.fsType = mount.fsType;
    v.source = mount.source;
    v.isNetwork = FileSystemKinds::isNetworkFileSystemType(mount.fsType);
    v.isFat = isFatType(mount.fsType);
    if (v.isNetwork || mount.major == 0)
        return v;   // no block device behind it
    const QString link = sysfsRoot() + QStringLiteral("/dev/block/%1:%2").arg(mount.major).arg(mount.minor);
    const QString device = QFileInfo(link).canonicalFilePath();
    if (device.isEmpty())
        return v;
    v.protocol = protocolOf(device);
    // A partition's "removable" flag lives on its disk, one folder up.
    QString removable = readAttribute(device + QStringLiteral("/removable"));
    if (removable.isEmpty())
        removable = readAttribute(QFileInfo(device).path() + QStringLiteral("/removable"));
    v.isRemovable = removable == QLatin1String("1");
    // A card reader's slot is not removable media to the kernel, yet its
    // card is taken out like a stick's.
    v.isEjectable = v.isRemovable || v.protocol == QLatin1String("USB") || v.protocol == QLatin1String("FireWire")
                    || v.protocol == QLatin1String("Secure Digital");
    v.isInternal = !v.isEjectable;
    return v;
}

std::optional<Volume> volumeForPath(const QString &path)
{
    bool ok = false;
    const QList<Mounts::Mount> table = mountTable(&ok);
    if (!ok)
        return std::nullopt;
    const std::optional<Mounts::Mount> m = Mounts::mountForPath(QDir::cleanPath(path), table);
    if (!m)
        return std::nullopt;
    return describe(*m);
}

std::optional<Volume> volumeAt(const QString &mountPoint)
{
    const QString clean = QDir::cleanPath(mountPoint);
    std::optional<Volume> found;
    for (const Mounts::Mount &m : mountTable()) {
        if (m.mountPoint == clean)
            found = describe(m);   // the last one stacked there is visible
    }
    return found;
}

QList<Volume> allVolumes()
{
    QList<Volume> out;
    for (const Mounts::Mount &m : mountTable())
        out << describe(m);
    return out;
}

bool isExternalDrive(const Volume &v)
{
    if (v.protocol == QLatin1String("USB") || v.protocol == QLatin1String("FireWire")
        || v.protocol == QLatin1String("Secure Digital"))
        return true;
    if (v.protocol == QLatin1String("SAS") || v.protocol == QLatin1String("PCI-Express")
        || v.protocol == QLatin1String("SATA"))
        return !v.isInternal;
    return false;
}

} // namespace Volumes
