#pragma once
// A volume was mounted: when a path of the account's online backup set (the
// network-drive set for deduplicating accounts) or of its local backup set
// lies on it, the daemon is asked to size that set again through its flag
// file (the account's name, the user's 0600 file). At most one flag of each
// kind per mount.
#include <QString>
#include <QStringList>

namespace VolumeBackupSets {

// The first path of the set on the volume: the volume itself or a path
// below it ("/media/usb" does not hold "/media/usb2/x"). Empty when none.
QString firstPathOnVolume(const QString &volume, const QStringList &set);

struct Flags {
    QString online; // the online set's path found, when a flag was written
    QString local;
};
// Reads the sets of the signed-in account and writes the flags.
Flags checkForBackupSetInVolume(const QString &volume, const QString &userName, bool dedup);

} // namespace VolumeBackupSets
