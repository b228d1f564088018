#pragma once
// LocalSolvaneDBManager: collects the files the engines report stored on a
// local backup drive and writes them into the drive's index
// (LocalDBQueueWrapper.h) in batches: a batch starts on a worker thread
// when more than 1,000 files wait (the 1,001st), for every account, and
// the backup's completion
// writes the rest (flush), waiting for the running batch first. One batch
// runs at a time: files reported meanwhile wait, and the worker takes them
// as its next batch once enough have gathered, so small batches never pile
// up threads behind the index's lock. A batch that could not
// be written (the index busy, the drive gone) keeps its rows, and the
// flush writes them again, so no stored file is silently left out of the
// index while the drive is there.
//
// Stored paths: "/<computer folder>/<source path>" (the form restores and
// the catalogue's browse read); deduplicating accounts "/<disk id>/<path>".
//
// Threads: addBackedUpFile runs on the engines' threads; the queue, the
// failed rows and the running batches are guarded by one lock, and the
// flush holds it while it takes the queue, so a report that arrives while
// the flush runs goes into the next batch and is never lost.
#include "filestate/LocalDBQueueWrapper.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <memory>
#include <optional>

class LocalSolvaneDBManager {
public:
    // A batch starts when this many files wait: about a thousand files a
    // transaction keeps the index's lock short beside the engines.
    static constexpr int kBatchSize = 1001;

    // One stored file as the engines report it.
    struct BackedUpFile {
        QString filename;   // source path on this computer
        qint64 version = 1;
        qint64 reportedSize = -1; // used for ".idxlist" files, which may be gone
        QString checkSum;
        QString folderID;
        QString mpcName;
        QString encFilename;
    };

    // The index of indexFolder on drive (LocalDBQueueWrapper), for the
    // account's user and computer folder.
    LocalSolvaneDBManager(const QString &indexFolder, const QString &drive, const QString &userName,
                          const QString &mpcName, bool dedup);
    ~LocalSolvaneDBManager();
    LocalSolvaneDBManager(const LocalSolvaneDBManager &) = delete;
    LocalSolvaneDBManager &operator=(const LocalSolvaneDBManager &) = delete;

    void addBackedUpFile(const BackedUpFile &file);
    // Writes everything waiting and every failed batch again, after the
    // running batches ended; true when nothing is left unwritten.
    bool addFilesToDB();
    int waitingCount() const;
    int unwrittenCount() const;
    int batchesWritten() const;
    // The stored files the index refused (source path -> why): they are on
    // the drive but a restore from it cannot find them.
    QMap<QString, QString> refusedFiles() const;
    // The bytes a refused file was counted with, to take out with its count.
    qint64 refusedFileSize(const QString &file) const;
    // The run's reason for such a file, given the index's why.
    static QString refusalReason(const QString &why);
    int batchSize() const { return kBatchSize; }

    // The stored form of a source path (forBackup NO: the path unchanged;
    // a null path: the computer name as "\<name>" with "'" doubled).
    QString ldbWindowsPathWithString(const QString &path, bool forBackup) const;
    // The index row of one file; nullopt when the file is gone (or not a
    // regular file) and it is no ".idxlist" file.
    std::optional<LocalIndexRow> rowForFile(const BackedUpFile &file) const;
    LocalDBQueueWrapper &index() { return mIndex; }

private:
    void startBatch(QList<BackedUpFile> batch);
    // paced: written while the backup runs (see the pause in the loop).
    bool writeBatch(const QList<BackedUpFile> &batch, bool paced = false);

    LocalDBQueueWrapper mIndex;
    QString mMpcName;
    bool mDedup = false;

    mutable QMutex mLock;
    QWaitCondition mBatchEnded;
    // Keyed by source path: a file reported twice is written once, last wins.
    QMap<QString, BackedUpFile> mWaiting;
    QList<BackedUpFile> mUnwritten;
    QMap<QString, QString> mRefused;
    QMap<QString, qint64> mRefusedSizes;
    int mRunningBatches = 0;
    int mBatchesWritten = 0;
};
