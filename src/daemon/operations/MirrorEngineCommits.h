#pragma once
// MirrorEngineCommits: the files and folders an online backup of a classic
// or storage-service account reports as stored, written as rows of a
// progress catalogue beside the account's listing mirror, so that the next
// mirror update knows them without asking the server.
//
// The catalogue is made on the first file, in a folder only root can
// reach; every 1,000 waiting files are written in one transaction, and
// flush() writes the rest, closes it and hands it to the account's mirror
// folder as "<date>.hvt" (the profile user's, 0600) for the mirror update
// to merge. The mirror folder lies in the user's home: it is reached
// without following a link, and the file is made there new, never through
// one. A flush with nothing reported makes no file.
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

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class HVBackupProgressLogger;
class QTemporaryDir;
class SVDatabaseWrapper;

class MirrorEngineCommits {
public:
    static constexpr int kBatch = 1000;

    // home: the trusted folder above the mirror folder (the profile's
    // home); folder: the account's mirror folder; owner: who the handed
    // over catalogue belongs to (none: root); computer: the account's
    // folder on the server (empty: none); stamp: the backup's time stamp;
    // logger: where a catalogue that cannot be made or handed over is
    // traced.
    MirrorEngineCommits(QString home, QString folder, std::optional<uid_t> owner, QString computer, bool storageService,
                        QString stamp, HVBackupProgressLogger &logger);
    ~MirrorEngineCommits();

    void insertRecord(const QString &path, qint64 size);
    // Writes the rest and hands the catalogue over. False, with *why (and
    // traced), when one was made and is not in the mirror folder: it could
    // not be written there, or wanted() said no by the time it was to take
    // its name (its caller stopped waiting). Nothing reported is true.
    bool flush(QString *why = nullptr, const std::function<bool()> &wanted = {});
    // Closes the catalogue and hands nothing over: the rows reported stay
    // out of the mirror, and nothing below the home is touched.
    void drop();

    int written() const { return mWritten; }
    // The catalogue handed to the mirror folder by the last flush ("" when
    // none was).
    QString catalogueFile() const { return mFile; }

    // The backup time stamp's text ("yyyy-MM-dd HH:mm:ss +0000", UTC).
    static QString stampText();

private:
    struct Pending {
        QString path;
        qint64 size;
    };
    void commit();
    bool handOver(const QString &made, const std::function<bool()> &wanted, QString *why);

    QString mHome, mFolder, mComputer, mStamp, mFile;
    std::optional<uid_t> mOwner;
    bool mStorage;
    HVBackupProgressLogger &mLogger;
    std::unique_ptr<QTemporaryDir> mWork;
    std::unique_ptr<SVDatabaseWrapper> mWriter;
    QList<Pending> mPending;
    QSet<QString> mSeen; // each file once a run
    int mWritten = 0;
};
