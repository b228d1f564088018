#pragma once
// The archive cleanup's check without windows: which server copies would
// be deleted because their files are gone here, and whether the share of
// the backup set they make up lets the cleanup go on.
//
// Classic accounts: the catalogue paths under the backup set (a prefix
// query, the prefix bound and its "%" and "_" escaped) are looked at on
// disk. A path is listed only when it is a dangling link, or when lstat
// says ENOENT and its volume is mounted: an unplugged drive, a folder that
// cannot be read, an I/O error or any other failure never sends a file's
// server copy to deletion.
//
// Storage-service accounts: the daemon's three lists and the older
// catalogue's three are merged in pairs (lines of the older list first,
// each distinct line once); the merged considered list is counted and
// removed, the merged list of paths to delete is what is shown.
//
// The guard, both kinds: nothing listed ends with "There are no items to
// delete."; more listed than considered (a stale list) or lines listed
// with nothing considered refuses; otherwise the share listed × 100 /
// considered, in 64-bit, must not be above the limit.
#include <QString>
#include <QStringList>

#include <functional>

namespace ArchiveCleanupCheck {

// A computer folder name ("/" alone, or "/" and one path component) that
// may prefix server deletes.
bool isComputerFolderName(const QString &mpcName);

// The classic existence test: the server paths (computer folder first) of
// the considered catalogue paths whose files are gone. cancelled is asked
// between paths; a cancelled test returns what it found so far.
QStringList getFilesToDeleteForSync(const QStringList &considered, const QString &mpcName,
                                    const std::function<bool()> &cancelled = {});
// Whether the file at a local path is known to be gone (see above).
bool isGoneHere(const QString &localPath);

// The backup-set path list of a check: folders (other than "/") with a
// trailing "/", each path once.
QStringList backupSetPaths(const QList<QPair<QString, bool>> &entries);

// Number of "\n" in the file (a last line without one is not counted); 0
// for a missing or unreadable file.
qint64 calculateCountOfLinesInFile(const QString &path);
// Merges two list files into a third: the older's lines, then the
// newer's, each distinct line once, in that order, each with "\n".
bool removeDuplicateRecords(const QString &older, const QString &newer, const QString &destination);

// The list files of one account (paths resolved for the user).
struct ListFiles {
    QString newConsidered, newDeleted, newThumbnails;  // written by the daemon
    QString oldConsidered, oldDeleted, oldThumbnails;  // the older catalogue's pass
    QString totalConsidered, cleanupList, totalThumbnails;
    static ListFiles forUser(const QString &user);
};
// Removes the merged and the older catalogue's lists of an earlier check.
void removeExistingFileList(const ListFiles &files);
// Merges the three pairs (sources removed); the number of considered
// paths. The merged considered list is removed once counted.
qint64 getConsideredFilesAndCompareDeletedFilesList(const ListFiles &files);

struct Verdict {
    enum Kind { NoItems, Proceed, Refused };
    Kind kind = NoItems;
    QString alert;    // the text to show when not Proceed
};
extern const QString kNoItemsAlert;
extern const QString kAbortedMessage;
Verdict guard(qint64 listed, qint64 considered, qint64 limitPercent);

} // namespace ArchiveCleanupCheck
