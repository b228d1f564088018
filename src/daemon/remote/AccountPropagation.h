#pragma once
// The apply pass of propagated changes: every line of a propagation text
// is parsed, tested against the settings locks and the profile's id
// ledger, and the accepted records are handed, per kind, to the appliers
// of the profile's settings, schedules, backup sets, notification switch
// and periodic cleanup; the profile's applications are then told what
// changed.
//
// Each profile's pass starts from nothing: what one profile accepted is
// never applied to the next. A text may mix kinds; each accepted record
// is applied with its own kind. A change a lock refuses is not recorded
// in the ledger, so it is applied once the lock is lifted.
//
// The appliers are replaceable (tests record the calls); by default they
// are the daemon's record appliers.
#include "protocol/RemoteManageMessage.h"
#include "remote/RemoteContext.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace AccountPropagation {

struct Appliers {
    // A settings record of the accepted "set" keys.
    std::function<void(const QString &profile, const QString &user, const QVariantMap &record)> settings;
    // The propagated partial-exclusion text ("lst_partexclude").
    std::function<void(const QString &profile, const QString &user, const QString &text)> partialExclusions;
    // One schedule record (with "bksetname" "<set>_<profile>").
    std::function<void(const QString &profile, const QString &user, const QVariantMap &record)> schedule;
    // A selection text for "OnlineBackupSet" or "LocalBackupSet".
    std::function<void(const QString &profile, const QString &user, const QString &kind, const QString &text,
                       bool admin)>
        backupSet;
    std::function<void(const QString &profile, const QString &user, const QString &value)> notifications;
    std::function<void(const QString &profile, const QString &user, const QVariantMap &record)> periodicCleanup;
    // True when a lock keeps the key as it is (never asked in the
    // administrator flow).
    std::function<bool(const QString &profile, const QString &user, const QString &key, const QString &backupSet)> locked;
    // One "RemoteManage" message to the profile's applications; a null
    // profile reaches every application connection of the user.
    std::function<void(const QString &profile, const QString &user, const RemoteManageMessage &notice)> tell;
    // The profiles' whole configuration goes to the server store again.
    std::function<void(const QStringList &profiles)> repush;

    // The daemon's own, over context's registry and trace.
    static Appliers daemon(const RemoteContext &context);
};

// After the account user's locks changed: every application connection of
// the user refreshes all its tabs ("UpdateLockDetails" "AllTabs"); the
// notice names the console's user, else the profile.
void tellLockChanges(const Appliers &appliers, const QString &profile, const QString &user);

// The apply pass for each profile in turn. firstTime: a full pull (no
// re-push afterwards). alwaysKind ("set" or "arch_cleanup"): that kind's
// applier runs, and its applications are told, even when the text brings
// no new record of it (an administrator's full pull reasserts the
// settings and cleanup values as they stand).
void applyText(const QString &text, const QString &user, const QStringList &profiles, bool firstTime, bool admin,
               const Appliers &appliers = Appliers::daemon(RemoteContext::process()), const QString &alwaysKind = QString());

// A full pull for one profile: without a ledger entry for the user the
// current ids are adopted and nothing is applied; otherwise the settings,
// schedule and backup-set records are applied, in that order.
void applyFullPull(const QString &text, const QString &user, const QString &profile, bool admin,
                   const Appliers &appliers = Appliers::daemon(RemoteContext::process()));

// Records every id of the text in the profile's ledger, applying nothing.
void adoptIds(const QString &text, const QString &user, const QString &profile, bool admin);

// "OnlineBackupSet" for the online set's names, "LocalBackupSet", or "".
QString backupSetKind(const QString &name);

} // namespace AccountPropagation
