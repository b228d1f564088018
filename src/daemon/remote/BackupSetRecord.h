#pragma once
// A profile's online and local backup sets as the console sees them: the
// path list sent to the store, and the merge of a set pulled from the
// console into the set on this machine. A pulled set only adds: paths
// removed on the console stay here until the application removes them.
#include <QString>
#include <QStringList>

#include <functional>

struct RemoteContext;

namespace BackupSetRecord {

// "OnlineBackupSet" or "LocalBackupSet".
QString setFile(const QString &kind, const QString &profile, const QString &user);
QStringList paths(const QString &kind, const QString &profile, const QString &user);
// One "\r\n"-ended line per path, "/" after a folder.
QString text(const QString &kind, const QString &profile, const QString &user);

// The joined lists (existing first), each path below another path of the
// list replaced by that path; with "/" in the list only paths on mounted
// volumes (below one of volumeRoots) are examined besides "/". Duplicates
// collapse; the order is the first appearance.
QStringList filterBackupset(const QStringList &existing, const QStringList &added, const QStringList &volumeRoots);

// The paths of a backup-set text the console sent ("\r\n" lines, the
// machine's name before the first "/", backslashes dropped), each only
// when it is absolute and free of "." and "..".
QStringList pathsFromText(const QString &text);
// The paths root may back up for the profile: inside its home or on one
// of its mounted volumes, and readable by its user.
QStringList admittedPaths(const QString &profile, const QStringList &paths);

// Rewrites the size files of the kind's set (set is the new list): for
// the online set the order, size-entry and size files, for the local set
// its size files; then the flag that has the sizes recalculated. Each is
// the profile user's own file, 0600. False when one could not be written.
// With resetAll (a propagated selection), every size of the set becomes
// "--" again and the sizes are recalculated (not for a deduplicating
// account's online set, whose sizes come from its walk).
bool writeSizeFiles(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
                    const QStringList &set, bool resetAll = false);

// What follows works with context's registry (the account's kind, the
// application's notice).

// Merges added into the kind's set and stores it as the profile user's
// file, then tells the size calculation, the daemon and the application
// that the set changed, with its size files rewritten; false when it could not be written.
bool merge(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
           const QStringList &added, QString *error = nullptr);
// The same with the new set computed from the stored one; resetSizes as
// writeSizeFiles' resetAll.
bool store(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
           const std::function<QStringList(const QStringList &existing)> &change, QString *error = nullptr,
           bool resetSizes = false);

// Puts the list in place of the kind's set (the paths already admitted).
bool install(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
             const QStringList &paths, QString *error = nullptr);
// Puts the paths of sent the profile's user may back up in place of the
// kind's set. When sent named paths and none of them is admitted the set
// is left as it is (NothingAdmitted): a list of refused paths must not
// empty the user's backup.
enum class Replaced { Stored, NothingAdmitted, Failed };
Replaced replace(const RemoteContext &context, const QString &kind, const QString &profile, const QString &user,
                 const QStringList &sent, QString *error = nullptr);

} // namespace BackupSetRecord
