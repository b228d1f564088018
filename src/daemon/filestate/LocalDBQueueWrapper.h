#pragma once
// LocalDBQueueWrapper: the daemon's access to the index a local backup
// drive keeps of everything stored on it (<index folder>/<user>.hvenc).
// The file is the destination catalogue (catalogue/LocalSVDatabaseWrapper.h)
// and is written and read only through it, so that the rows and stored
// name forms are exactly those the catalogue's readers expect: names with
// binary collation ("A" and "a" are two folders), prefix matches by
// folder boundary with LIKE wildcards escaped, the folder 0700 and the
// file 0600, keyed.
//
// A batch (insert or delete) is applied to the index directly in one
// exclusive transaction; a batch that fails is rolled back whole and
// answered false, so the caller keeps its rows and writes them again
// later. A deduplicating account's rows keep their checksums.
//
// The drive: nothing is created or opened unless the drive is a mounted
// volume and the index folder lies on it, so that a batch after the drive
// was pulled never lands on the system disk under the empty mount folder.
// The drive is the user's: its folders are made without following a link
// and an index file that is a link is refused.
//
// Threads: every statement on one index file runs under one lock per file
// (process-wide), so writers and the restore searches never meet inside
// the file; selects answer their delegate on the calling thread.
#include "catalogue/LocalSVDatabaseWrapper.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// One stored file as the index takes it.
struct LocalIndexRow {
    QString storedPath;       // "/<computer folder>/<source path>"
    QString checksum;         // deduplicating accounts; empty otherwise
    QString modificationDate; // "MM/dd/yyyy HH:mm:ss", local time
    qint64 size = 0;
    qint64 version = 1;
    // A row without these three is not written (restores need them).
    QString folderId;
    QString mpcName;
    QString encName;
};

class LocalDBQueueWrapper {
public:
    // The select kinds of selectQueryLocalDatabase ("operationType").
    enum QueryType {
        FolderVersionRestore = 2, // data {"RootPath", "folderVersionInfo"}
        GivenFiles = 3,           // data {folder: [file names]}
        Search = 4,               // data {"SearchKey", "PathRootForSearch"}
        FolderRestore = 5,        // data: the folder's stored path
    };

    // indexFolder: the folder that holds the index (it may not exist yet);
    // drive: the mount point the folder must lie on.
    LocalDBQueueWrapper(const QString &indexFolder, const QString &userName, bool dedup, const QString &drive);

    QString indexPath() const;
    QString indexFolder() const { return mFolder; }
    bool isDedupUser() const { return mDedup; }
    // The drive is a mounted volume and the index folder lies on it.
    bool driveIsMounted() const;

    // Creates the index (folder, tables, root row) when it is not there;
    // false, creating nothing, when the drive is not mounted.
    bool open(QString *error = nullptr);
    // One insert batch in one transaction. An existing file is updated (a
    // version of 1 keeps the stored version). False when nothing could be
    // committed; the rows are then still to be written.
    bool updateLocalDatabase(const QList<LocalIndexRow> &rows, QString *error = nullptr);
    // Stored paths; one ending in "/" removes the folder and everything
    // below it, by folder boundary.
    bool deleteFromLocalDatabase(const QStringList &storedPaths, QString *error = nullptr);
    // Runs the select of query["operationType"] with query["data"] and
    // answers the delegate on this thread. False, with no callback, when
    // the drive is not mounted or the index is missing, or for an unknown
    // type.
    bool selectQueryLocalDatabase(const QVariantMap &query, CatalogueQueryDelegate *delegate, bool *damaged = nullptr);

    // ---- Pieces of a Wi-Fi drive's small-file phase ----------------------------
    // The rows of files that are on their way to the drive wait in a piece
    // "<date>.hvt.wifi_<piece>" beside the index, unmerged, until the drive
    // holds the files. writePiece answers the piece's path.
    bool writePiece(const QList<LocalIndexRow> &rows, const QString &piece, QString *piecePath, QString *error = nullptr);
    // Merges into the index, and removes, the pieces whose name ends exactly
    // in ".hvt.wifi_<piece>" (piece "1" never takes "10"); how many.
    int releasePieces(const QString &piece, QString *error = nullptr);
    // Removes the pieces of one number unmerged (their files never arrived).
    void dropPieces(const QString &piece);
    // Every piece still waiting, full paths, sorted.
    QStringList waitingPieces() const;

private:
    // The index file is not a symbolic link (or is not there yet).
    bool indexIsNoLink() const;
    // Runs a direct change of the index under the file's lock, once the
    // drive is checked again.
    bool changeIndex(const std::function<bool(LocalSVDatabaseWrapper &, QString *)> &change, QString *error);
    static bool insertRows(LocalSVDatabaseWrapper &batch, const QList<LocalIndexRow> &rows);
    QStringList piecesNamed(const QString &piece) const;

    QString mFolder;
    QString mUserName;
    bool mDedup = false;
    QString mDrive;
};
