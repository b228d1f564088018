#pragma once
// VornBackupManager: the windowed application's own driver for one backup or
// one restore of a storage-service account, run as the signed-in user. It
// runs the transfer utility as two load-sharing engines (SolvaneProcessLib),
// feeds them numbered lists and reports to a delegate exactly once at the
// end.
//
// Operation folder: <root>/Operation/<Backup|Restore>/ (0700), holding
//   File_<n>            list n as dealt
//   SourceA, SourceB    the list engine one or two is running
//   OutData_<n>.txt, ErrorData_<n>.txt  the utility's output and error files
//                       (n: a first start's list number, then 2, 3, ... for
//                       each restart)
//   intCancel           "1" while running, "3" to stop
//   HVThrottle          the bandwidth percentage
// The account's password and private key go into 0600 files of their own
// (SecretFiles), named by "--password-file=" and "--pvt-key=" and removed
// when the run ends; they are never on a command line or in a trace.
//
// Backups deal each batch of 2 x listSize files by bytes: a file goes to
// engine two only when engine two's list holds strictly fewer bytes (ties to
// engine one). Restores deal alternately, a list written whenever it reaches
// listSize entries. The list size belongs to the driver: 950, or 5,000 for
// local runs.
//
// Local runs (a local disk or a Wi-Fi storage device, the destination path
// its folder) use engine one only and carry "--portable" with
// "--portable-dest=<destination>/"; their "--def-local=" goes only while
// the account key's checksum files match (HVUtility::validateCheckSums,
// after createTempCheckSums before each start).
//
// Lists, retries, pause, cancel and the report are the shared driver's
// (VornTransferDriver).
#include "processes/SolvaneProcessLib.h"
#include "utility/OlderEngineFilter.h"
#include "vorn/VornTransferDriver.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class SecretFiles;
class VornSearchController;
class BackupSetWalk;
struct RestoreSetGathering;
struct LocalRestoreGathering;

class VornBackupRestoreHandler {
public:
    virtual ~VornBackupRestoreHandler() = default;
    virtual void operationDidStart() {}
    virtual void operationDidReceiveData(const QVariantMap &record) { Q_UNUSED(record); }
    virtual void operationDidReceiveErrors(const QString &text, const QString &path) = 0;
    virtual void operationDidFinishFileListGeneration(qint64 bytes) { Q_UNUSED(bytes); }
    virtual void operationDidFinishSuccessfully() {}
    virtual void operationDidFailWithError(const QString &text) = 0;
    virtual void operationDidFailWithOverQuota(const QString &text) = 0;
    virtual void operationDidCancel() = 0;
    virtual void operationStartedRetrying() = 0;
    // Every second of a run: the elapsed time as the panel shows it.
    virtual void operationElapsedTimeString(const QString &text) { Q_UNUSED(text); }
};

// A handler made of functions (an unset one does nothing).
struct VornBackupRestoreCallbacks : VornBackupRestoreHandler {
    std::function<void()> started, finished, cancelled, retrying;
    std::function<void(const QVariantMap &)> data;
    std::function<void(qint64)> listDone;
    std::function<void(const QString &)> failed, overQuota;
    // A file's failure (text, path; the path empty for the run's own).
    std::function<void(const QString &, const QString &)> errors;
    std::function<void(const QString &)> elapsed;
    void operationDidStart() override { call(started); }
    void operationDidReceiveErrors(const QString &text, const QString &path) override { call(errors, text, path); }
    void operationDidReceiveData(const QVariantMap &record) override { call(data, record); }
    void operationDidFinishFileListGeneration(qint64 bytes) override { call(listDone, bytes); }
    void operationDidFinishSuccessfully() override { call(finished); }
    void operationDidFailWithError(const QString &text) override { call(failed, text); }
    void operationDidFailWithOverQuota(const QString &text) override { call(overQuota, text); }
    void operationDidCancel() override { call(cancelled); }
    void operationStartedRetrying() override { call(retrying); }
    void operationElapsedTimeString(const QString &text) override { call(elapsed, text); }

private:
    template <class F, class... A>
    static void call(const F &f, A &&...a)
    {
        if (f)
            f(std::forward<A>(a)...);
    }
};

class VornBackupManager : public VornTransferDriver, public SolvaneProcessLibController {
    Q_OBJECT
public:
    static constexpr int kLocalListSize = 5000;

    // The account and the run; set before start.
    struct Account {
        QString userName;   // lower-cased on the command line
        QString server;
        QString port;       // the whole "--port=..." argument
        QByteArray encodedPassword, encodedPrivateKey;
        bool defaultKey = true;
        // "--proxy=..." or empty; a password in it goes to the utility in a
        // 0600 file ("--proxy-password-file="), never on the command line.
        QString proxyArgument;
    };

    explicit VornBackupManager(QObject *parent = nullptr);
    ~VornBackupManager() override;

    void setAccount(const Account &account) { mAccount = account; }
    void setMIsLocalBackup(bool on) { mIsLocalBackup = on; }
    void setMIsLocalRestore(bool on) { mIsLocalRestore = on; }
    void setMIsRelativeBackup(bool on) { mIsRelativeBackup = on; }
    // With a local flag: the destination is a Wi-Fi storage device (its
    // backups keep no versions, its restores no masked names).
    void setMIsWifiDevice(bool on) { mIsWifiDevice = on; }
    void setIsFatFS(bool on) { mIsFat = on; }

    int listSize() const { return mListSize; }

    // Walks and filters the selection on a thread of its own (the owner's
    // thread, a window's, stays free), a slice at a time; each slice comes
    // back to the owner's thread, which deals it and starts the engines on
    // the first lists while the walk goes on.
    void startBackup();
    // Restores a restore set's size list (entries {"FileName" without the
    // leading "/", "FileType" "File" or "Folder", "fileSize"}) as the
    // Restore tab asks: a file lands by its name, a folder below its name
    // with what it holds, its files gathered first by a search of the
    // account below it. A failed search fails the restore.
    // trash: the set is of the account's trash, its folders searched there.
    void startRestoreOfSet(const QVariantList &sizeList, bool trash = false);
    // Restores a snapshot's set as the snapshot ending at endDate
    // ("MM-dd-yyyy HH:mm:ss") of the device holds it: a file as the
    // version its entry names ("fileVersion"), a folder with what the
    // snapshot's listings of it and its folders hold, each file as its
    // version then. A failed listing fails the restore.
    void startSnapshotRestoreOfSet(const QVariantList &sizeList, const QString &endDate, const QString &deviceId);
    // Restores a folder (its account path) as it was version versions ago
    // (0 the most recent): below the folder's name, each file found whose
    // "VersionInfo" is 1 to 29 above version as that earlier version
    // (versionSuffix), any other as it is. Finding no file fails the run.
    void startFolderVersionRestore(const QString &folder, qint64 version);
    // The list line of a found file in a folder version restore of
    // version: with d = versionInfo - version from 1 to 29 (and version
    // above 0) the name and "_HVVER00<d>" below 10, "_HVVER0<d>" from 10;
    // else the name.
    static QString folderVersionLine(const QString &name, qint64 versionInfo, qint64 version);
    // The list line of a file as a snapshot holds it.
    static QString snapshotLine(const QString &name, const QString &version);
    // The same for a local restore (setMIsLocalRestore; the destination
    // the drive's "<ApplicationName>Local/<account>" folder): the files of
    // each folder and each file are looked up in the drive's catalogue
    // (LocalCatalogueSearch, the destination drive's), which names the
    // stored files ("<computer>/<folder id>/<stored name>"). A folder
    // without files is reported; a set that finds none fails.
    void startLocalRestoreOfSet(const QVariantList &sizeList);
    // Restores one stored version of a file (its account path, "/" first)
    // into the target under the file's own name; from the account's trash
    // when trash is set.
    void startVersionRestore(const QString &filePath, qint64 version, bool trash);
    // The list line that asks the utility for a stored version of a file:
    // the name with "_HVVER" and the version in at least three digits.
    static QString versionLine(const QString &name, qint64 version);

    // Counters the owner reads, during and after the run (the others are
    // the shared driver's).
    int succesFileCount() const { return std::max(0, mSuccessCount - mVerificationFailedCount); }
    quint64 totalBytes() const { return quint64(mTotalBytes); }
    // The command lines started so far (without the secret-file elements).
    const QList<QStringList> &startedCommandLines() const { return mTraced; }
    // The lists written so far, by number.
    int listsWritten() const { return mListsWritten; }

    // ---- Pure pieces, exposed for the tables ----
    struct Batch {
        QStringList a, b;
    };
    // Backups: the selection walked (links never followed) and filtered by
    // the user's exclusions (the Linux defaults when the user has no list),
    // never the program's own folders; with the number of files excluded.
    struct Gathered {
        QList<QPair<QString, qint64>> files;
        quint64 excluded = 0;
        QStringList skipped;   // what the exclusions and the checks left out, in order
    };
    static Gathered gatherBackupSet(const QStringList &selection, const QString &filterUser, const QString &profile,
                                    const QStringList &ownFolders);
    // What the walk needs, read on the owner's thread: the selection and
    // the rules of the user's entry (the Linux defaults without a list of
    // the user's own), with the program's own folders.
    struct WalkRules {
        QStringList selection;
        QString filterUser, profile;
        OlderEngineFilter::Rules rules;
    };
    static WalkRules walkRules(const QStringList &selection, const QString &filterUser, const QString &profile,
                               const QStringList &ownFolders);
    // The walk itself, on any thread: every sliceSize files found, the
    // ones the rules keep (with what they left out) go to slice; stops
    // early once stop is set. Answers the number of files excluded.
    static quint64 walkBackupSet(const WalkRules &rules, int sliceSize, const std::atomic<bool> &stop,
                                 const std::function<void(Gathered &&slice)> &slice);
    // Whether a text of the utility's error stream tells of a destination
    // without room, a refused or missing path, or a lack of memory: the
    // end of a file or a run that no retry mends.
    static bool isFinalError(const QString &text);
    static bool isDiskFull(const QString &text);
    // A restore set's size list as folders and files (account paths, "/"
    // first; the root left out).
    static QPair<QStringList, QStringList> splitRestoreSet(const QVariantList &sizeList);
    // Backups: by bytes, ties to list A.
    static Batch dealByBytes(const QList<QPair<QString, qint64>> &files);
    // What a restore's log says of one of the utility's error texts: the
    // first description whose cause the text names (in any case), else
    // "Reason: Internal Error".
    static QString errorDescription(const QString &text);

    // Engine callbacks (SolvaneProcessLibController).
    void updateProgress(const QString &lines, SolvaneProcessLib *engine) override;
    void getError(const QString &text, SolvaneProcessLib *engine) override;
    void processFinishedOfEngine(SolvaneProcessLib *engine) override;
    void cleanUpSection() override {}

private:
    int indexOf(SolvaneProcessLib *engine) const { return engine == mEngines[0] ? 0 : 1; }
    // VornTransferDriver: operation folder, secret files, cancel flag "1",
    // operationDidStart.
    bool beginRun() override;
    void writeList(const QStringList &lines, int engine) override;
    void listTaken(int engine, int n) override;
    void launch(int engine, bool restart) override;
    void finishFeeding() override;
    // Both engines are done and nothing more comes: the run ends.
    void endWhenDone();
    bool engineRunning(int engine) const override { return mEngines[engine]->isRunning(); }
    void stopEngine(int engine) override { mEngines[engine]->stopProcess(); }
    // The walk is the backup's helper.
    void stopHelpers() override;
    bool helpersRunning() const override;
    void releaseBeforeReport() override { stopHelpers(); }
    // The secrets go as soon as no utility can read them any more.
    void releaseAfterReport() override;
    void report() override;
    // A file the utility could not transfer, named to the delegate as an
    // error, then as information ("Error: <path> <reason>", "Info: ...").
    void nameFailedFile(const QString &path, const QString &reason);
    QStringList commandLine(int engine, bool restart) const;
    // The walk's slices and its end, on the owner's thread.
    void takeWalkedSlice(const Gathered &slice);
    void walkEnded(quint64 excluded);
    void dealBatch();
    // Started and its end not yet told (the utility may have exited a
    // moment before), or waiting out a retry.
    bool engineBusy(int engine) const { return mActive[engine] || mRetryWaiting[engine]; }
    QString takeVerificationFailures(int engine, const QString &text);
    bool readFileFailures(int engine, const QString &text, bool recorded);
    void settleByErrorText(int engine, const QString &text, bool recorded, SolvaneProcessLib *sender);
    // The files of the engine's list that it reported nothing of failed.
    void failUnreported(int engine);

    Account mAccount;
    bool mIsLocalBackup = false, mIsLocalRestore = false, mIsRelativeBackup = false, mIsFat = false, mIsWifiDevice = false;

    std::array<SolvaneProcessLib *, 2> mEngines{};
    std::array<int, 2> mListOf{{-1, -1}};
    std::array<QHash<QString, qint64>, 2> mCompleted;
    QHash<QString, qint64> mSizes;
    QHash<QString, qint64> mInSync;
    std::unique_ptr<SecretFiles> mSecrets;
    QString mPasswordFile, mKeyFile;
    QStringList mProxyArguments;
    int mErrorFileCount = 0, mRestartFileCount = 1;
    // The walk of a backup.
    std::unique_ptr<BackupSetWalk> mWalk;
    QList<QPair<QString, qint64>> mBatch;
    // An engine done with its list while the walk still goes on: it takes
    // up the next list written.
    std::array<bool, 2> mWaitingForList{};
    std::array<bool, 2> mActive{};
    // Per engine start: whether the utility named any file, whether an
    // error text settled its end (no retry), and its error texts; per
    // list: its lines and the files reported of it.
    std::array<bool, 2> mReported{}, mSettled{};
    std::array<QString, 2> mLastError;
    std::array<int, 2> mListLines{}, mTextFailures{};
    std::array<QSet<QString>, 2> mListReported;
    // Files that no engine reported (failed), with the utility's last
    // words on them; an engine that spent its retries; a destination
    // without room.
    int mUnreported = 0;
    QString mUnreportedText;
    bool mDiskFull = false;
    QSet<QString> mSyncCounted;
    // A restore's failed files (path, reason), named at its end.
    QList<QPair<QString, QString>> mRestoreFailures;
    // The engine's end found nothing to do: its state, for the trace.
    void traceEngineState() const;
    quint64 mTotalSyncSize = 0;
    QList<QStringList> mTraced;
    std::unique_ptr<RestoreSetGathering> mGathering;
    struct SnapshotGathering;
    std::unique_ptr<SnapshotGathering> mSnapshot;
    void listNextSnapshotFolder();
    void gatherNextFolder();
    std::unique_ptr<LocalRestoreGathering> mLocalGathering;
    void nextLocalSearch();
    void localSearchEnded(bool ok, const QString &error);
    // Restores with a folder of the account as each list's root: lines
    // below it land below the target as they read.
    // Without their folders ("--no-relative") when noRelative is set.
    void startRestoreBelowRoots(const QList<QPair<QString, QString>> &rootAndLine, bool noRelative = false);
    bool mFromTrash = false;
    qint64 mFolderVersion = -1; // a folder version restore's version, else -1
    QHash<int, QString> mListRoot;
    std::array<QString, 2> mRestoreRoot;
};

// A backup's walk and filter on a thread of their own, so that the owner's
// thread (a window's) stays free: every slice of sliceSize files found
// comes back queued to the owner's thread, which deals it and starts
// engines while the walk goes on, then the end with the number of files
// excluded. What the walk needs is read on the owner's thread before.
class BackupSetWalk {
public:
    ~BackupSetWalk();
    void start(QObject *owner, VornBackupManager::WalkRules rules, int sliceSize,
               std::function<void(const VornBackupManager::Gathered &)> slice, std::function<void(quint64)> ended);
    // The walk stops at its next entry; its end still comes.
    void stop();
    // Whether it runs (its end not yet handed over).
    bool running() const { return mRunning; }

private:
    void join();
    std::thread mThread;
    std::shared_ptr<std::atomic<bool>> mStop;
    bool mRunning = false;
};
