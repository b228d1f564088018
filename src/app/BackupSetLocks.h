#pragma once
// The administrator's locks of the backup sets, as the daemon keeps them
// in the account's lock-details file: "Default BackupSet" locks the online
// set, "LocalBackupSet" the local one. No file, no key or NO: unlocked.
#include "platform/PropertyList.h"

#include <QString>

struct BackupSetLocks {
    bool online = false;
    bool local = false;

    static BackupSetLocks read(const QString &path)
    {
        BackupSetLocks locks;
        if (path.isEmpty())
            return locks;
        const QVariantMap file = PropertyList::readDictionary(path);
        locks.online = file.value(QStringLiteral("Default BackupSet")).toBool();
        locks.local = file.value(QStringLiteral("LocalBackupSet")).toBool();
        return locks;
    }
};
