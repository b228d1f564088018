#pragma once
// OlderWifiSmallFiles: the small files of an older-path backup to a Wi-Fi
// drive. The utility writes each of them into a local temporary folder
// ("<temp>/<folder id>/<encoded name>", its "_.chk" checksum file beside
// it); each file it reports finished joins the open zip batch. A batch of
// 1,000 files (or the last one, when the utility is done) is closed as
// "zipFile_<n>.zip" with its list "wifiOutput_<n>" (local path -> name),
// copied onto the drive's share and unpacked there, batch after batch in
// number order, through the unarchive queue.
//
// The utility writes as the profile's user, so the temporary folder is
// that user's, who may swap any entry in it for a link or a hard link to a
// file only root may read. Each file and its checksum file are opened for
// the zip beneath the temporary folder without following a link, and only
// when they are the user's own; one that is not fails with the reason. The
// zips and their lists lie in a folder of root's alone ("wifi-XXXXXX"
// below Setup::workBase), never in the user's.
//
// A file counts as backed up only once its batch put it on the drive: its
// progress record is passed on then (delivered), never when the utility
// wrote it locally. A file whose entry was refused, whose batch could not be
// made, copied or unpacked, or that the unpacking never reached, fails
// (fileFailed) and is not claimed.
//
// The drive's catalogue: the rows of a batch wait in their own piece
// beside the catalogue ("<date>.hvt.wifi_<n>", ".progress" behind it while
// it is written) from the batch's closing. Once that batch was unpacked the
// rows of its failed files are taken out again and the piece is released
// (renamed "<date>.hvt") and merged by the index; a batch whose copy failed
// drops its piece. At the end of a run that went well every complete piece
// is released, one an interrupted run left behind too (at any depth below
// the catalogue folder), and the list "<catalogue folder>/wifiZov" names
// the pieces still being written (an array with one empty string when
// none), for the catalogue refresh.
//
// The dedicated storage device (Setup::webDav): no zip batches. Each file
// the utility reports finished goes to the device's WebDAV service, its
// checksum file first, through the device's WebDAV uploads (one request
// at a time, at most 501 a session); it counts, and its catalogue row is
// written, only on the device's 2xx answer. No catalogue piece waits then.
//
// The object lives on the daemon's main thread; the queue's and the
// transfers' reports are brought there before anything is counted.
#include "filestate/LocalDBQueueWrapper.h"
#include "older/OlderOperationsLink.h"
#include "platform/SafeFs.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <sys/types.h>

class LocalSolvaneDBManager;

class OlderWifiSmallFiles : public QObject, private OlderArchiveReports {
    Q_OBJECT
public:
    // Files of at most this many bytes take the small-file way.
    static constexpr qint64 kSmallFileLimit = 3145727;
    static constexpr int kBatchSize = 1000;

    struct Setup {
        QString tempBase;    // root's folder the temporary folder lies below
        QString tempFolder;  // the utility's destination
        QString drive;       // mount point of the share; nothing is written outside it
        QString destination; // "<drive>/.../<computer folder>" (the temp folder's name last)
        std::optional<uid_t> owner;
        LocalSolvaneDBManager *index = nullptr;
        // Set for the dedicated device: the uploads' settings.
        struct WebDav {
            QString userName;    // account user name, the device folder's
            QString urlTemplate; // "SolvaneWifiWebdavURL" when empty
            QString deviceUser, devicePassword;
            int timeoutMs = 60000;
        };
        std::optional<WebDav> webDav;
        // Root's folder (passable by others, 0711) in which the zips' own
        // folder is made; not needed for the dedicated device.
        QString workBase;
    };
    // Uploads a session serves on the way to the dedicated device.
    static constexpr int kTransfersPerSession = 501;

    explicit OlderWifiSmallFiles(const Setup &setup, QObject *parent = nullptr);
    ~OlderWifiSmallFiles() override;

    // Makes the temporary folder afresh (0700); false with a reason.
    bool prepare(QString *error);

    // A progress record the utility reported finished ("Done") for a file
    // written into the temporary folder.
    void take(const QVariantMap &progress);
    // The utility is done: the open batch closes; done() follows once every
    // batch has ended.
    void finishTaking();
    // Stops: the open batch is not made, the queue stops; done() follows.
    // A cancel drops what did not reach the drive (nothing failed: the user
    // stopped it); any other stop fails it.
    enum class Stop { Cancel, Fail };
    void stop(Stop kind = Stop::Fail);
    bool isDone() const { return mDone; }
    bool isCancelled() const { return mCancelled; }

    qint64 deliveredCount() const { return mDelivered; }
    qint64 failedCount() const { return mFailed; }
    qint64 droppedCount() const { return mDropped; }
    int batchesMade() const { return mNextBatch; }

    // The end of a run that went well: releases every complete piece and
    // writes the list of pieces still being written (see above).
    void writeWaitingList();
    // Removes the temporary folder with everything in it.
    void removeTempFolder();

signals:
    void delivered(const QVariantMap &progress);
    void fileFailed(const QString &name, const QString &why);
    void done();

private:
    struct File {
        QString key;  // "<folder id>/<encoded name>"
        QString path; // in the temporary folder
        QVariantMap progress;
        std::optional<LocalIndexRow> row;
        enum class State { Waiting, Delivered, Failed, Dropped } state = State::Waiting;
    };
    struct Batch {
        int number = 0;
        QList<File> files;
        QHash<QString, int> byKey;
        QString localZip, copiedZip;
        bool pieceWritten = false;
        QString piecePath;
    };

    // A file of the batch opened for the zip, with its checksum file when
    // there is one.
    struct Opened {
        const File *file = nullptr;
        SafeFs::Fd data, checksum;
    };
    void closeBatch();
    std::vector<Opened> openForZip(Batch &batch);
    bool makeZip(const std::vector<Opened> &opened, const QString &zipPath, QString *error) const;
    bool makeWorkFolder(QString *error);
    void batchFailed(Batch &batch, const QString &why);
    void settleBatch(Batch &batch, const QString &why);
    void failFile(File &file, const QString &why);
    // A file a stop left off the drive: failed, or dropped after a cancel.
    void endUnsent(File &file, const QString &why);
    void operationEnded();
    void checkDone();
    Batch *batchForIndex(const QString &index);
    void onMain(std::function<void()> call);

    // The dedicated device's uploads.
    bool prepareWebDav(QString *error);
    void takeForDevice(File file);
    void deviceDelivered(const QString &name);
    void deviceRefused(const QString &name, const QString &why);
    void deviceTransfersEnded();
    QHash<QString, File> mDeviceFiles; // by source name, until answered
    std::unique_ptr<OlderDeviceUploads> mTransfer;

    // Reports of the unarchive queue (its worker thread).
    void zipCopied(const QString &location) override;
    void zipCopyFailed(const QString &location, const QString &error) override;
    void unpackingStarted(qint64 index) override;
    void entryUnpacked(const QString &shortPath) override;
    void zipUnpacked(const QString &zipIndex) override;
    void zipUnpackFailed(const QString &zipIndex) override;
    void entryRefused(const QString &entryName, const QString &why) override;

    Setup mSetup;
    QString mComputer; // the temporary folder's (and the destination's) name
    QString mWorkFolder; // root's alone: the zips and their lists
    Batch mOpen;
    QSet<QString> mTaken;
    QHash<int, std::shared_ptr<Batch>> mBatches; // closed, not yet ended
    int mNextBatch = 0;
    int mUnpacking = -1;
    int mOutstanding = 0; // queued copies and unpackings
    bool mTakingFinished = false;
    bool mStopped = false;
    bool mCancelled = false;
    bool mDone = false;
    bool mStarted = false;
    qint64 mDelivered = 0, mFailed = 0, mDropped = 0;
    std::unique_ptr<OlderArchiveQueue> mQueue; // last: its worker ends first
};
