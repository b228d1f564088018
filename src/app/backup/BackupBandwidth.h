#pragma once
// The bandwidth throttle of the running online backup: which entry of the
// account's daemon preferences is in force (the idle or busy value when
// separate values are on, else the single one), its value (100 when none),
// and the request that changes it from the progress panel.
#include "protocol/BackupRestoreMessage.h"

#include <QString>
#include <QVariantMap>

namespace BackupBandwidth {

struct Files {
    QString preferences;   // the daemon's preference file
    QString idleMarker;    // exists while the computer is idle
    static Files standard();
};

QString currentKey(const Files &files, const QString &user);
QString currentValue(const Files &files, const QString &user);
// The "BackupRestore" request that hands value to the running job.
BackupRestoreMessage changeRequest(const QString &profile, const QString &mpcName, const QString &user, int value);

} // namespace BackupBandwidth
