#pragma once
// The one place the daemon's jobs ask what kind of account they serve
// (storage service, deduplicating, classic). A job knows the profile it
// runs for and the account; a catalogue merge knows only the account and
// passes no profile. Every answer comes from the account's own files, as
// the session registry reads them (UserDS::typeOfUser).
#include "foundation/UserDS.h"
#include "model/AccountServerType.h"

#include <QString>

namespace AccountKind {

UserAccountType of(const QString &profile, const QString &user);
// Kinds 1 and 2.
bool isDedup(const QString &profile, const QString &user);
bool isDedup(UserAccountType type);
// The server kind a request names for an account of this kind: both
// deduplicating kinds are sent as the one Dedup number.
AccountServerType serverTypeOf(UserAccountType type);

// Installs the account kind where the lower libraries ask for it (the
// catalogue merges); the daemon calls it once at start-up.
void install();

} // namespace AccountKind
