#pragma once
// The cleanup of legacy unlimited accounts: an account of the older
// product line on an unlimited read-write plan has the files that are gone
// from this computer deleted from the account and from its listing mirror.
// The run itself is automatic sync's (AutoSync.h, Purpose
// LegacyUnlimitedCleanup), with its safeguards: a file whose state cannot
// be told stays, and above the share limit nothing is deleted.
//
// The daemon sweeps the profiles once its start-up is done: for each, the
// account last signed in there, when its plan is "Unlimited" with
// "ReadWrite" access and it has a mirror. One run at a time in the
// process; a start while one runs does nothing.
#include "autosync/AutoSync.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class SolvaneDaemonController;
struct DaemonCoreContext;

namespace LegacyUnlimitedCleanup {

// Whether a sweep and a run are under way: the process has one (the
// context's legacyCleanup), asked from the sweep's thread.
struct Runs {
    std::atomic<bool> cleanup{false};
    std::atomic<bool> sweep{false};
};

// The account last signed in at profile ("HavrelUserName" of its last-login
// details) when its account information says plan "Unlimited" and access
// "ReadWrite"; empty otherwise.
QString accountToClean(const QString &profile);

// One run for the account; none (nullopt) while another run is under way.
// The backup set and the computer folder are the account's own.
std::optional<AutoSync::Outcome> perform(Runs &runs, const QString &profile, const QString &user);

// The sweep: each profile's account to clean, one after the other, on a
// thread of its own, traced to the context's logger. False when a sweep is
// already under way.
bool sweep(const DaemonCoreContext &context, const QStringList &profiles);

} // namespace LegacyUnlimitedCleanup

// The daemon's account upkeep at start-up: the account kind the lower
// libraries ask for, and the sweep once the start-up has finished.
void linkAccountUpkeep(SolvaneDaemonController *controller);
