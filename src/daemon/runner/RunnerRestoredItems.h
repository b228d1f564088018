#pragma once
// Hands restored items to the user they were restored for: each named
// item of the restore folder, and everything below it, gets the user as
// owner.
//
// Root does this in a folder the user can change, so it never acts through
// a link: an item that is a link, or a link anywhere below an item, keeps
// its owner and is not followed (its target may be any file of the
// system). Only the restore folder's own entries are taken: a name that is
// not one plain name ("", ".", "..", one holding "/" or NUL) is refused.
// The restore folder is opened from trustedBase down without following a
// link on the way. A file of more than one name (a hard link, possibly to
// a file outside the folder) is refused too. With writtenSince (seconds
// since the epoch) only what was written since then is handed over: what
// was in the folder before the restore keeps its owner.
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace RunnerRestoredItems {

struct Result {
    qint64 changed = 0;  // files and folders handed over
    qint64 kept = 0;     // items older than writtenSince, left as they were
    QStringList refused; // links, files of several names and bad names left alone,
                         // as paths below the folder
    QString error;       // the folder could not be opened
};

Result handOver(const QString &trustedBase, const QString &restoreFolder, const QStringList &names, uid_t owner,
                gid_t group, std::optional<qint64> writtenSince = std::nullopt);

} // namespace RunnerRestoredItems
