#pragma once
// How mounted volumes are attached: the mount table (Mounts.h) joined with
// the kernel's block-device tree in sysfs. For a mounted block device the
// device's place in sysfs tells its bus ("USB", "FireWire", "Secure
// Digital", "PCI-Express", "SATA", "SAS"), and the disk's "removable"
// attribute whether it is internal; network file systems are known by
// their type and have no bus.
//
// Both sources are files: the mount table of this process and the sysfs
// root. Tests point them at fixture trees with setSources(); empty fields
// mean the kernel's own. Until setSources() is called, a program running
// under SOLVANE_ROOT reads the mount table named by SOLVANE_MOUNTINFO when
// that is set (how a daemon under test is shown fixture volumes).
#include "platform/Mounts.h"

#include <QList>
#include <QString>

#include <optional>

namespace Volumes {

struct Sources {
    QString mountInfoPath;   // "" = /proc/self/mountinfo
    QString sysfsRoot;       // "" = /sys
};
// Process-wide; for tests.
void setSources(const Sources &sources);
Sources sources();

struct Volume {
    QString mountPoint;
    QString fsType;
    QString source;
    QString protocol;        // "" when the bus is unknown (and for network shares)
    bool isNetwork = false;
    bool isRemovable = false;   // the disk's media can be taken out
    bool isEjectable = false;   // removable media, or a disk on a hot-plug bus
    bool isInternal = false;
    bool isFat = false;
};

// The mount table from the sources in force (empty, *ok false, when it
// cannot be read).
QList<Mounts::Mount> mountTable(bool *ok = nullptr);

// The description of one mounted file system.
Volume describe(const Mounts::Mount &mount);

// The volume holding an absolute path (the deepest mount holding it);
// nullopt when the mount table cannot be read.
std::optional<Volume> volumeForPath(const QString &path);

// The volume mounted exactly at mountPoint, if any.
std::optional<Volume> volumeAt(const QString &mountPoint);

// Every mounted file system, described.
QList<Volume> allVolumes();

// vfat, msdos, exfat and the older fat names.
bool isFatType(const QString &fsType);

// An external drive: a USB, FireWire or card-reader bus, or a SAS,
// PCI-Express or SATA disk that is not internal.
bool isExternalDrive(const Volume &volume);

} // namespace Volumes
