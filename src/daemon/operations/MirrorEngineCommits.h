#pragma once
// MirrorEngineCommits: the files and folders an online backup of a classic
// or storage-service account reports as stored, written as rows of a
// progress catalogue beside the account's listing mirror, so that the next
// mirror update knows them without asking the server.
//
// The catalogue is made on the first file; every 1,000 waiting files are
// written in one transaction, and flush() writes the rest and closes it,
// which turns "<date>.hvt.progress" into "<date>.hvt" for the mirror
// update to merge. A flush with nothing reported makes no file.
//
// Rows: FILEPATH the mirror form of "/<computer>" + path, FILE_LMD the
// file's modification time ("yyyy-MM-dd HH:mm:ss +0000"), FILE_SIZE the
// reported size, FILE_OR_FOLDER 1 for a folder and 0 for a file, BKSET_LMD
// the backup's time stamp, "NA" in the rest. A path gone before its batch
// is written is left out.
//
// Used on one thread (the backup's).
#include <QSet>
#include <QString>

#include <memory>

class HVBackupProgressLogger;
class SVDatabaseWrapper;

class MirrorEngineCommits {
public:
    static constexpr int kBatch = 1000;

    // folder: the account's mirror folder; computer: the account's folder
    // on the server (empty: none); stamp: the backup's time stamp; logger:
    // where a catalogue that cannot be made is traced.
    MirrorEngineCommits(QString folder, QString computer, bool storageService, QString stamp,
                        HVBackupProgressLogger &logger);
    ~MirrorEngineCommits();

    void insertRecord(const QString &path, qint64 size);
    void flush();

    int written() const { return mWritten; }
    // The progress catalogue being written ("" before the first file).
    QString catalogueFile() const { return mFile; }

    // The backup time stamp's text ("yyyy-MM-dd HH:mm:ss +0000", UTC).
    static QString stampText();

private:
    struct Pending {
        QString path;
        qint64 size;
    };
    void commit();

    QString mFolder, mComputer, mStamp, mFile;
    bool mStorage;
    HVBackupProgressLogger &mLogger;
    std::unique_ptr<SVDatabaseWrapper> mWriter;
    QList<Pending> mPending;
    QSet<QString> mSeen; // each file once a run
    int mWritten = 0;
};
