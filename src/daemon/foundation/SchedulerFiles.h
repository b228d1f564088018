#pragma once
// Small file helpers of the logs and notices: per-user paths from settings
// keys, and writes of per-user files (0600, folders 0700, handed to the
// profile's user when the daemon runs as root).
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace SchedulerFiles {

// The value of a settings key with a leading "~" meaning the home folder
// and the "%@" placeholders filled in order; empty when a home is needed
// and unknown, or when a filled-in user name is not a safe path component.
QString pathForKey(const QString &key, const QString &home, const QStringList &values);

// Root's record of the sessions at log-out; empty when the settings name
// none (the missing key is traced once by the lookup): no file is read or
// written then, rather than one named after the key wherever the daemon
// runs.
QString logoutStatePath();
// Whether users' logout states are kept (that record is there): a client
// coming back from a session switch may then have missed a run's start.
bool logoutStateKept();

// The uid to hand the profile's files to (none when not root or unknown).
std::optional<uid_t> ownerForProfile(const QString &profile);
AtomicFile::Options userFileOptions(const std::optional<uid_t> &owner);
// Makes the folder (and missing parents) 0700, owned by owner.
bool makeUserFolder(const QString &path, const std::optional<uid_t> &owner);
// Hands the levels folders above path, inside the owner's home, to the
// owner with access for the owner only (each reached without following a
// link); false when one could not be, or path is not in the owner's home.
bool ownFoldersAbove(const QString &path, int levels, const std::optional<uid_t> &owner);
bool writeUserFile(const QString &path, const QByteArray &bytes, const std::optional<uid_t> &owner);
// A property list under its lock: change edits the value, true writes it.
bool updateUserPropertyList(const QString &path, const std::optional<uid_t> &owner,
                            const std::function<bool(QVariantMap &)> &change);

// Withdraws this machine's device trust for the account: the record in the
// profile's own folder ("macInfoPath" below home, the profile's home when
// none is given) becomes the older form saying 0, written as the profile's
// file. The daemon's own home is never the place: the profile's
// application reads the record from its home.
bool resetDeviceTrust(const QString &user, const QString &profile, const QString &home = QString());

} // namespace SchedulerFiles
