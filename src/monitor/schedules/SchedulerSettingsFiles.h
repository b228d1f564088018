#pragma once
// The per-account files behind the scheduler window's settings pane: the
// notification and cut-off settings (one file per account in the user's
// folder, which the daemon's scheduler reads too), the administrator's
// locks, and the e-mail address rules.
#include "model/SolvaneScheduleItem.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace monitor::SchedulerSettings {

// The account a schedule belongs to: for Vorn accounts the username up to
// the first ": ", otherwise the record's account user.
QString accountNameOf(const SolvaneScheduleItem &item);
// The signed-in account from the last-login details ("Username" for Vorn
// accounts, else "SolvaneUsername"); "" without them.
QString signedInAccount();

// The notification and cut-off file of an account ("" for an unsafe name).
QString notificationFilePath(const QString &account);
QVariantMap readNotificationFile(const QString &account);
// Read-modify-write under the file's lock, mode 0600; false when nothing
// was written.
bool updateNotificationFile(const QString &account, const std::function<void(QVariantMap &)> &change);

struct EmailKeys {
    QString enabled, addresses, notify;
};
// The keys a schedule's e-mail settings are shown from: restore, or the
// backup types 0, 1 and 2; none for any other kind.
std::optional<EmailKeys> emailKeysForShowing(const SolvaneScheduleItem &item);
// The keys they are written under: restore; network drive for 2; online
// for 0; local for any other backup type.
EmailKeys emailKeysForWriting(const SolvaneScheduleItem &item);
EmailKeys onlineEmailKeys();

struct CutoffKeys {
    QString enabled, time;
};
// Online (0), local (1), network drive (2); none for other backup types.
std::optional<CutoffKeys> cutoffKeys(ScheduleBackupType type);

// The address field as stored: ";" read as ",", each part trimmed of
// blanks and tabs; an empty part stays (as two commas in a row) so that
// the check below refuses it.
QString normaliseAddresses(const QString &text);
bool isValidEmail(const QString &address);
// Every part of normalised text is a valid address (an empty text is one
// empty part and fails).
bool allAddressesValid(const QString &normalised);

// The administrator's locks of one kind of schedule. exists is true
// whenever the account has a lock file, whatever its keys say.
struct Locks {
    bool exists = false;
    bool time = false, frequency = false, cutoff = false, email = false, desktop = false, missed = false;
};
Locks readLocks(const QString &account, ScheduleBackupType type);

} // namespace monitor::SchedulerSettings
