#pragma once
// Who the utility of an older-path backup runs as: the profile's local user
// (uid, gid and groups), so that it reads only what that user may read and
// a folder of the set swapped for a link after the daemon looked at it
// leads nowhere the user could not go anyway. Root's own profile backs up
// as root; a profile that is no local user cannot back up. It is the one
// identity restores and core-path runs take too, reached from here through
// OlderOperationsLink::identityForProfile.
#include "platform/Processes.h"
#include "records/EngineArgumentTable.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace OlderRunAs {

// The identity a backup of profile runs with: the profile's user, or none
// for root's own profile. False, with *why set to the text shown to the
// user, when the profile is no local user.
bool identityForBackup(const QString &profile, std::optional<Processes::Identity> *identity, QString *why);

// One secret for a utility that runs as identity: a file that user can
// read and nobody else can (root's own writer without an identity).
EngineSecretFile secretFile(const std::optional<Processes::Identity> &identity, const QByteArray &secret);

} // namespace OlderRunAs
