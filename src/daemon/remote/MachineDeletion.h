#pragma once
// The clean-ups after this computer was deleted from an account, and the
// list of deletions.
//
// A profile's clean-up removes the account's sign-in and selection files
// from the profile's home (the last-user and account login details, the
// backup-set references, the deduplicating set order, the network set and
// the lock details), resets the selection tree's drive state, forgets the
// account in the propagation time ledger and the device trust, ends the
// profile's session and tells the profile's application and monitor
// "logoutOnMachineDelete". The account's work in the profile stops: the
// console's deletion stops all of it, the application's its enumeration,
// continuous protection and schedules; both take the profile out of the
// account's administrator registrations and stop its propagation and
// administrator channels unless the account still has a session in
// another profile. The deletion is recorded in the profile's
// deleted-machine list (settings key "RemoteManageInfoPath"), each record
// once.
//
// The console's deletion of one profile reaches here only for a record
// that names this channel's account ("cname"), profile ("pname"), machine
// id ("mid") and machine name ("hname"); the bootstrap's, when the
// account's status says the computer was deleted. A record lacking one of
// the four names stops none of the account's running work, but the
// profile is cleaned, its session ended and its programs logged out all
// the same. The record goes only into the list of the profile it names.
//
// Files in a home are removed and written without following a link below
// the home; the deleted-machine list is the profile user's own file.
//
// Blocking: the console's deletion waits up to ten seconds for the
// account's operations in the profile to end; call it on a worker.
#include "protocol/SessionStopMessages.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

struct RemoteContext;

namespace MachineDeletion {

// What the clean-ups reach beyond this folder. Unset members fall back to
// the daemon's own: the session's stop flag and its removal from UserDS,
// the frames to the profile's application and monitor.
struct Hooks {
    // Ends the profile's remote-management session: its socket closes.
    std::function<void(const QString &user, const QString &profile)> endSession;
    // The sign-out notice to the profile's application and its monitor.
    std::function<void(const QString &profile, const QString &user, const LogoutOnMachineDeleteMessage &notice)>
        sendToClients;
    // How long, in 1-second slices, the console's deletion waits for the
    // account's operations in the profile to end.
    int operationWaits = 10;
    qint64 waitSliceMs = 1000;
};
void setHooks(const Hooks &hooks);
Hooks hooks();

// Each works with context's registry, trace and bootstrap.

// The deletion of this computer for one profile, by the console or found
// on the dashboard; true when the record was complete and the account's
// work at the profile was stopped too. The clean-up also forgets the remote-login times, so that a sign-in
// right after it need not wait out their rate rule.
bool deleteForProfile(const RemoteContext &context, const QString &user, const QString &profile, const QVariantMap &data);

// The application's "MachineDelete" for the account at the given profiles
// (those where the account is signed in): each is cleaned and recorded
// with this machine's id and name; the logout frame only when asked.
// When sessions of the account run at profiles among allowed (the
// profiles the sender may speak for), those profiles are the ones cleaned,
// their sessions ended first; the given profiles only when there are none.
// An application's deletion never reaches another user's profile.
void deleteForProfiles(const RemoteContext &context, const QString &user, const QStringList &profiles,
                       const QStringList &allowed, bool sendLogout);

// The profile's deleted-machine list.
QVariantList deletedMachines(const QString &profile);
// Appends the record (with "pname") unless an equal one is listed.
bool recordDeletion(const QVariantMap &record);
// Whether the list of the profile holds the account with this machine's
// id and name.
bool isMachineDeletedForUser(const QString &user, const QString &profile);

// 1 for a single-sign-on login, 2 for a Google login, 0 otherwise.
int loginType(const QString &user, const QString &profile);

} // namespace MachineDeletion
