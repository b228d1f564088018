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
#include <memory>

class QMutex;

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

    // The folder of an account's index on a drive, from the drive's index
    // folder of the account ("LDBLocalFolder"): that folder itself, or for
    // a deduplicating account "LDBNEW/<disk id>" beside it (the drive's
    // dbpaths.xml, in the same parent, names it so). The disk id is the
    // account's server root, the folder the utility stores its files in.
    // An index a deduplicating account left in the single layout (written
    // before the index had its own folder) is moved there, with its journal
    // files, by the next backup (Write), so that the files it lists stay
    // restorable; until then readers (Read) find it where it is. A reader
    // never moves an index: it may be asked before the account's kind is
    // known. Empty, for a writer, when the disk id is no plain folder name.
    enum class IndexUse { Write, Read };
    static QString accountIndexFolder(const QString &indexFolder, const QString &userName, bool dedup,
                                      const QString &diskId, const QString &drive, IndexUse use);

    QString indexPath() const;
    // The process-wide lock of one index file (its full path): a reader
    // that opens the file itself takes it to see no batch half written.
    static std::shared_ptr<QMutex> lockOfIndexFile(const QString &indexFile);
    QString indexFolder() const { return mFolder; }
    bool isDedupUser() const { return mDedup; }
    // The drive is a mounted volume and the index folder lies on it.
    bool driveIsMounted() const;

    // Creates the index (folder, tables, root row) when it is not there;
    // false, creating nothing, when the drive is not mounted.
    bool open(QString *error = nullptr);
    // One insert batch in one transaction. An existing file is updated (a
    // version of 1 keeps the stored version). False when nothing could be
    // committed; the rows are then still to be written. A row the index
    // refuses is passed over and the others go in; refused gets its stored
    // path and why.
    bool updateLocalDatabase(const QList<LocalIndexRow> &rows, QString *error = nullptr,
                             QMap<QString, QString> *refused = nullptr);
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
    // beside the index, unmerged, until the drive holds the files. A piece
    // is "<date>.hvt.wifi_<n>.progress" while it is written and
    // "<date>.hvt.wifi_<n>" once complete; released, it becomes
    // "<date>.hvt", the name the index merges (and then removes). writePiece
    // answers the complete piece's path; n is a batch number.
    bool writePiece(const QList<LocalIndexRow> &rows, const QString &piece, QString *piecePath, QString *error = nullptr);
    // Takes the rows of the given stored paths out of a complete piece
    // again (their files never reached the drive).
    bool takeOutOfPiece(const QString &piecePath, const QStringList &storedPaths, QString *error = nullptr);
    // Releases the complete pieces numbered exactly piece (piece "1" never
    // takes "10"; a null piece takes every number) found at any depth below
    // the index folder, links not followed: each is renamed to its name
    // without the number, unless a released piece of that name still waits.
    // Pieces still being written are kept in progressPieces(). Then every
    // released piece below the folder is merged into the index and
    // removed, so one left by an interrupted run goes in now, once. How many
    // were released.
    int releasePieces(const QString &piece, QString *error = nullptr);
    // Removes one complete piece unmerged (its files never arrived).
    void dropPiece(const QString &piecePath);
    // Every complete piece still waiting for its release, full paths, sorted.
    QStringList waitingPieces() const;
    // The pieces the releases found still being written, full paths, sorted.
    QStringList progressPieces() const { return mProgressPieces; }

private:
    // The index file is not a symbolic link (or is not there yet).
    bool indexIsNoLink() const;
    // Runs a direct change of the index under the file's lock, once the
    // drive is checked again.
    bool changeIndex(const std::function<bool(LocalSVDatabaseWrapper &, QString *)> &change, QString *error);
    static bool insertRows(LocalSVDatabaseWrapper &batch, const QList<LocalIndexRow> &rows);
    // The pieces below the index folder whose number is piece (any when
    // null); running: those still being written.
    QStringList piecesNamed(const QString &piece, bool running) const;
    bool mergeReleasedPieces(QString *error);

    QString mFolder;
    QString mUserName;
    bool mDedup = false;
    QString mDrive;
    QStringList mProgressPieces;
};
