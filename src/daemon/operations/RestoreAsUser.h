#pragma once
// Who a backup's or a restore's utility runs as. A restore's utility writes into the user's own
// folders, so it runs as the profile's local user, never as root: a
// destination swapped for a link after the daemon checked it then leads
// only where that user may write anyway. The daemon (root) keeps only what
// the user cannot do: writing the engines' input lists, argument files
// and secret files, which it hands to that user (0600, nobody else can
// reach them), and the final hand-over of what it created itself
// (RestoreDestination.h).
//
// Root's own profile restores as root. A profile that is no local user
// cannot restore.
#include "records/EngineArgumentTable.h"

#include "platform/Processes.h"

#include <QByteArray>
#include <QString>

#include <optional>

class HVBackupProgressLogger;

namespace RestoreAsUser {

// What runs as the profile's user: the text of a refusal names it.
enum class Operation { Backup, Restore };

// The identity the profile's runs take, backups and restores on every job
// path alike: the profile's local user (uid, gid, groups), or none for
// root's own profile. False, with *error set to the text shown to the user
// (noLocalUserText), when the profile is no local user.
bool identityForProfile(const QString &profile, std::optional<Processes::Identity> *identity, QString *error,
                        Operation operation = Operation::Restore);

// "Unable to continue the backup operation. ..." for a profile that is no
// local user.
QString noLocalUserText(const QString &profile, Operation operation);

// Whether identity (root without one) may make entries in folder, as the
// kernel judges it for that user: modes, groups, access lists and a
// read-only mount all count. Asked in a short-lived child that takes on
// the user's ids, since root's own answer would always be yes.
bool mayWriteInto(const std::optional<Processes::Identity> &identity, const QString &folder);

// The secret-file writer of a restore that runs as identity: the secret's
// file and its own folder belong to that user (file 0600, folder 0700);
// the folder of all secret folders lets others pass but not list, so the
// user reaches the file and nobody else does. Without an identity: the
// usual root-only writer. A secret that cannot be handed over is traced to
// logger.
EngineSecretWriter secretWriterFor(const std::optional<Processes::Identity> &identity, HVBackupProgressLogger &logger);

} // namespace RestoreAsUser
