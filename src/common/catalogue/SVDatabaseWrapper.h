#pragma once
// SVDatabaseWrapper: the older catalogue of an account's online backup, a
// plain (unkeyed) SQLite file <folder>/<name>.hv with one table FILE_TABLE
// of paths in the stored backslash form, written through temporary
// databases (<date>.hvt.progress -> .hvt, table FILE_TABLE_TEMP) that a
// merge applies in one transaction. Also the archive-cleanup scan, which
// lists the catalogued paths that no longer exist on disk.
//
// Stored form: "\" + the path (machine folder first) with every "/" as "\"
// and, on storage-service accounts, every "\" of the original path first
// written as "!%"; every apostrophe is stored doubled (the form the
// server's own listings use, so that listed rows and backed-up rows match).
//
// A path counts as deleted only when its volume is mounted, of a kind
// known to be local, and lstat says ENOENT: a missing drive, a share, a
// permission error or any other failure never sends a file to server
// deletion.
//
// Files are created 0600 in 0700 folders.
#include "platform/Mounts.h"

#include <optional>
#include "db/Database.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class SVDatabaseWrapper {
public:
    // Rows of one page of the archive-cleanup scan; list batch size.
    static constexpr int kPageRows = 15000;
    static constexpr int kListBatch = 5000;

    SVDatabaseWrapper();
    ~SVDatabaseWrapper();
    SVDatabaseWrapper(const SVDatabaseWrapper &) = delete;
    SVDatabaseWrapper &operator=(const SVDatabaseWrapper &) = delete;

    // catalogue YES: open or create <folder>/<name>.hv; NO: a new temporary
    // database in the folder. With error given, NO and the message when the
    // open or the table creation fails (an existing table is not a failure).
    bool initializeDatabaseAtPath(const QString &folder, const QString &name, bool catalogue, QString *error = nullptr);
    bool openDatabaseAtPath(const QString &folder, const QString &fileName, QString *error = nullptr);
    void unInitializeDatabase();
    void closeDatabase();
    bool isGoodConnection() const;
    Database *dataBaseHandle() const { return mDatabase.get(); }
    QString tempFilePath() const { return mTempFilePath; }
    void beginTransaction();
    void commitTransaction();

    // 8 values into FILE_TABLE, 9 (OPERATION_TYPE seventh) into another table.
    bool insertValues(const QVariantList &values, const QString &table, QString *error = nullptr);
    // 8 values; catalogue YES -> FILE_TABLE, NO -> "INSERT" row.
    bool insertRecord(const QVariantList &values, bool catalogue, QString *error = nullptr);
    bool updateRecord(const QVariantList &values, bool catalogue, QString *error = nullptr);
    bool renameRecord(const QVariantList &values, bool catalogue, QString *error = nullptr);
    bool deleteRecord(const QString &path, QString *error = nullptr);

    // Sums (folder ends with "/").
    double getFolderSize(const QString &folder, const QString &storedPrefix, qint64 *filesCount, const QString &name,
                         QString *error = nullptr);
    double usedQuotaForUser(const QString &folder, const QString &name, QString *error = nullptr);

    // Merges (folder ends with "/").
    bool updateMasterDatabase(const QString &folder, const QString &name, QString *error = nullptr);
    bool mergeDatabase(const QString &tempPath, const QString &folder, const QString &name, QString *error = nullptr);
    bool cleanupDatabaseAtPath(const QString &folder, const QString &name, QString *error = nullptr);

    // Path lists of <folder>/<user>.hv (platform paths).
    QStringList SelectAllFiles(const QString &folder, const QString &user);
    QStringList SelectAllFiles(const QString &folder, const QString &user, const QString &storedPrefix);
    QStringList SelectAllFilesForRsync(const QString &folder, const QString &user, const QString &storedPrefix);

    // The archive-cleanup scan of an old catalogue: the considered and the
    // deleted paths and the thumbnail companions of deleted images and
    // videos are appended to the three list files of the account.
    void SelectAllFilesWithPathLike(const QString &folder, const QString &user, const QString &storedPrefix);
    int fetchFilesFromOldDb(const QString &storedPrefix, bool isUserVorn, qint64 offset);
    // The path when it is gone (its companions go to the thumbnail list);
    // the empty text otherwise.
    QString getFileToDelete(const QString &path);
    void setMpcName(const QString &name) { mpcName = name; }
    QString getMpcName() const { return mpcName; }
    // The list files (set from the account by the scan; tests may set them).
    void setListFiles(const QString &deleted, const QString &considered, const QString &thumbnails);

    // The stored form and back.
    static QString ldbWindowsPathWithString(const QString &path, bool isUserVorn);
    static QString ldbMacPathForString(const QString &stored, bool isUserVorn);
    // Whether the account is a storage-service one (its details file).
    static bool isUserVorn();
    // A reversible shift of the path's code units (apostrophe, "/" and "\"
    // stay as they are).
    static QString encryptPath(const QString &path);
    static QString decryptPath(const QString &path);

private:
    std::unique_ptr<Database> openPlain(const QString &path, QString *error);
    QStringList pathList(const QString &folder, const QString &user, const QString &storedPrefix, bool withPrefix);
    void appendLines(const QString &path, const QStringList &lines);

    std::unique_ptr<Database> mDatabase;
    QString mTempFilePath;
    QString mpcName;
    QString oldDbCleanupFilePath;
    QString oldDbConsideredFilePath;
    QString thumbNailFilePath;
    QStringList mDeleted;
    QStringList mConsidered;
    // The mount table of one pass, read at its first question.
    std::optional<QList<Mounts::Mount>> mMounts;
};
