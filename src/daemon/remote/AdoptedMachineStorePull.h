#pragma once
// The WebSocket flow's copy of an adopted machine's configuration: the
// server store's record set of that machine (table "all", operation
// "custom", under the adopted profile and machine id) applied to this
// session's profile, each kind through the console's own appliers:
//   backupset  each record {"bkpsetname", "bkpcontent"}: the online set
//              ("Default BackupSet_...") or the local one
//              ("LocalBackupSet_..."), its changes merged into this set;
//   settings   the first record, without the adopted machine's nickname,
//              its exclusion lists merged with this machine's;
//   scheduler  each record for this profile's set of the same kind,
//              without the adopted machine's notification switches;
//   config     each record as the periodic cleanup.
class ConnectedChannels;

#include <QString>
#include <QVariantMap>

namespace AdoptedMachineStorePull {
// Blocking: one store read of up to three attempts; never on the main
// thread (the store socket refuses it there). False when nothing was
// applied (no reply, or no records for that machine).
bool pull(ConnectedChannels &session, const QString &adoptedProfile, const QString &machineId);
// Applies the "content" of such a reply for the session's user and profile.
void apply(ConnectedChannels &session, const QVariantMap &content);
} // namespace AdoptedMachineStorePull
