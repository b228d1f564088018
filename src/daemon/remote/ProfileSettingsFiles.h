#pragma once
// The property-list files of a profile's settings as the console's records
// read and change them. A file in the profile's home is read without
// following a link there and written as the profile user's, 0600; a file
// of the daemon's own (outside every home) is root's and keeps its mode.
// Every change is a read-modify-write under the file's lock (FileLock), the
// lock the applications take for the same files.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

struct RemoteContext;

namespace ProfileSettingsFiles {

// The path of a settings key's template: "%@" is the account user, "~" the
// profile's home.
QString pathForKey(const QString &key, const QString &profile, const QString &user = QString());

// The dictionary in the file; empty when it is missing or unreadable.
QVariantMap read(const QString &profile, const QString &path);
// The same, telling a missing file (none, *present false) from one that is
// there but is no dictionary (none, *present true).
std::optional<QVariantMap> readDictionary(const QString &profile, const QString &path, bool *present);
bool exists(const QString &profile, const QString &path);

enum class Missing { Create, Skip };
// Changes the dictionary in the file under its lock. With Missing::Skip a
// missing file is left missing (false). edit returns false to write
// nothing.
bool edit(const QString &profile, const QString &path, Missing missing,
          const std::function<bool(QVariantMap &)> &edit);

// A stored number, boolean or text as an integer (true as 1, "YES" as 1).
qint64 integer(const QVariant &value);

// A folder, judged without following a link at its place.
bool isFolder(const QString &path);

// Tells the profile's application for the account that its settings of
// one kind ("Settings", "Scheduler", "archivecleanup", "OnlineBackupSet",
// "LocalBackupSet") changed, so that it reloads them (through context's
// registry, as the notice below).
void announceChange(const RemoteContext &context, const QString &profile, const QString &user, const QString &channelType);

// Tells the profile's applications that the account's periodic-cleanup
// values changed: the notice names the console user (else the profile)
// and goes to that profile's windows only.
void announceCleanupChange(const RemoteContext &context, const QString &profile, const QString &user);

} // namespace ProfileSettingsFiles
