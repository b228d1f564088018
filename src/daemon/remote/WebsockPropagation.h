#pragma once
// Propagated changes of the WebSocket flow: a policy message (or the
// propagation records read from the server store) whose "content" holds up
// to four lists, "settings", "scheduler", "backupset" and "config", each
// entry the JSON text {"time", "value"}. The profile's time ledger
// (settings key "WebsockPropagationDetails", the profile user's own file,
// 0600) keeps the last applied time per account user and key, so an entry
// applies only when it is newer than the last one of its key.
//
// The first message for an account that is not a sub-account records
// every time and applies nothing but the configuration's locks,
// notification switch and software updates: the machine takes the server's
// state as its starting point. Until the ledger holds the account the
// installation is a clean one, on which a software update is only recorded.
//
// A backup-set entry installs its checked paths as the whole set (nothing
// checked: an empty set), only those the profile's user may back up; an
// entry whose checked paths are all refused leaves the set as it is.
#include "remote/AccountPropagation.h"
#include "remote/PropagationRecord.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace WebsockPropagation {

// The ledger key of an entry: "lock" is kept as "lockinfo"; an entry of a
// named set gets "LB" (the local set, "LocalBackupSet" or
// "LocalBackupSet_<profile>") or "DB" (any other set) after its name.
QString ledgerKey(const QString &name, const QString &backupSet, const QString &profile);

class TimeLedger {
public:
    explicit TimeLedger(const QString &profile);
    QString path() const { return mLedger.path(); }
    bool hasUser(const QString &user) const { return mLedger.hasUser(user); }
    // No earlier message of the user: the ledger is missing, or reads and
    // holds no entry for the user (a ledger that does not read is not).
    bool isFirstFor(const QString &user) const { return mLedger.isFirstFor(user); }
    // Records the time when it is newer than the one stored for the key;
    // true when it was.
    bool accept(const QString &user, const QString &name, const QString &backupSet, qint64 time);

private:
    QString mProfile;
    PropagationIdLedger mLedger;
};

struct Appliers {
    // The appliers the account flow uses (settings, partial exclusions,
    // schedules, notification switch, periodic cleanup, locks, messages).
    AccountPropagation::Appliers shared;
    // Installs the whole set of a kind ("OnlineBackupSet", "LocalBackupSet").
    std::function<void(const QString &profile, const QString &user, const QString &kind, const QStringList &paths)>
        installSet;
    // Stores propagated locks (the lock text, one digit per position) for
    // the account user (the caller tells the user's applications).
    std::function<void(const QString &profile, const QString &user, const QString &positions)> writeLocks;
    // A software update of the account's configuration ("value",
    // "machines", "install"): installed when it names this machine.
    std::function<void(const QString &profile, const QString &user, const QVariantMap &record)> install;

    // The daemon's own, over context's registry and trace.
    static Appliers daemon(const RemoteContext &context);
};

// The paths of a backup-set entry's value (a list of {"path", "chk"}) for
// the kind's set of the profile: checked ones only, resolved against the
// profile's home, and only those the profile's user may back up.
QStringList backupSetPaths(const QVariant &value, const QString &kind, const QString &profile);
// One console path of a backup-set entry as a local path of the kind's
// set: a default folder and a macro path ("C:/...") resolved against the
// profile's home, any other path made absolute; none when it is empty or,
// for the online set, on a network drive.
std::optional<QString> localPath(QString path, const QString &kind, const QString &profile);

// Applies a message's lists for the account user in the profile.
void apply(const QVariantMap &message, const QString &user, const QString &profile, bool subAccount,
           const Appliers &appliers = Appliers::daemon(RemoteContext::process()));

} // namespace WebsockPropagation
