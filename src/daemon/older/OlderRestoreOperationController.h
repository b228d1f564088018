#pragma once
// OlderRestoreOperationController: one restore of folders and files from a
// storage-service account, started by a "BackupRestore" request of the
// job type "IntRestore". It reports to the account's applications with
// "Progress" frames of "IntRestore": "Start", "SizeCalculated",
// "InProgress" (at most every 0.25 s), "Retry", and exactly one final
// frame of a success, a failure, a cancel or the account over its quota.
//
// What is restored: the request's "dragDrop" {"restoreLocation",
// "restoreFiles", "restoreFilesSize"} or, without it, the profile's saved
// restore location and restore-set files. Entries are {"FileName",
// "FileType", "fileSize"}; folders are expanded into their files by the
// account's search and come back under their own names, files come back
// by their names, all into the one destination.
//
// The destination is the client's and is judged before anything is
// written, as every restore's is (through the operations link): its canonical
// path must lie in the profile's home or on a volume mounted below one of
// the profile's volume roots, so a link out of them is refused. The
// utility runs as the profile's user (the link's identity): what it writes is
// that user's, with the modes the files were stored with. Nothing is
// opened up to other users.
//
// Restores from a local backup drive ("LocalIntRestore", also spelled
// "IntLocalRestore") read the drive named by "destDrive" (a mounted
// volume, as local backups name it) from "<drive>/<application>Local/
// <account>", where local backups write, and find the stored files in the
// drive's catalogue kept in the profile's home (OlderLocalRestoreSearch).
// The set is the request's or the profile's saved local restore set. No
// account secret is written for them: nothing goes to the account.
//
// A restore from the Wi-Fi storage device ("isWifiRestore", the profile's
// Wi-Fi disk being the device itself) fetches the files of at most
// 3,145,727 bytes from the device's WebDAV service first
// (the link's device restore copy), into "<user folder>/TempWifiRestoreLocation/
// <account>", the profile's own; the utility restores them from there in a
// run of their own after the larger ones, which it reads from the drive. A
// file the device does not hand over fails. The folder goes at the end.
//
// A restore that succeeds or fails (not one cancelled or over quota)
// queues its session log for the account's log folder on the server, as
// a backup does, off the main thread. A sub-account's restore ends with
// the in-process "LastActivity" notice for the console.
//
// A drive that goes away during a restore from it (the daemon's unmount
// notice, or a failing or retrying utility with the drive gone) stops the
// run: it ends "Cancel", its summary says the source disk was ejected and
// its day's record is a failure.
//
// "Pause" and "Resume" change nothing; "Stop" cancels the search or the
// utility. Everything runs on the daemon's main thread.
#include "model/SolvaneUserData.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderProgressController.h"
#include "platform/Processes.h"
#include "records/EngineArgumentTable.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace OlderRestoreFeed {
struct SearchRefusal;
}

class OlderEngineDriver;
class OlderOnlineSessionLog;
class RemoteOperationLogs;
class OlderSearchController;
class OlderLocalRestoreSearch;
struct OlderRunOutcome;

class OlderRestoreOperationController : public OlderProgressController {
public:
    // finished is called once, after the final frame.
    OlderRestoreOperationController(const BackupRestoreMessage &request, std::function<void()> finished);
    ~OlderRestoreOperationController() override;

    void begin() override;
    void stopProcess(const BackupRestoreMessage &request) override;
    // The daemon's unmount notice: a restore from that drive stops as
    // ejected.
    void volumeUnmounted(const QString &mountPoint) override;
    void pauseProcess() override {}
    void resumeProcess() override {}
    bool isPaused() const override { return false; }
    bool isRetry() const override { return mRetry && !mEnded; }

    // The restore set of a request: its own, or the profile's saved one.
    struct RestoreSet {
        QString location;
        QVariantList entries;
    };
    static RestoreSet restoreSetOf(const BackupRestoreMessage &request, const QString &profile, const QString &user);

protected:
    // What the restore fetches: mDestination (confined) and mFiles and
    // mFolders (account paths). False with *why when it cannot start.
    virtual bool collectItems(QString *why);
    // Hands the items to the driver (searching folders first), then
    // startEngines().
    virtual void feed();
    // Called once the first frame ("Start") and the last have gone.
    virtual void announceStart() {}
    virtual void announceEnd(const QString &) {}
    // A reason to fail a run the driver reports as a success; every kind
    // of restore answers it.
    virtual QString failureOfSuccessfulRun() const = 0;
    // What a kind of restore adds to each progress report before it goes
    // to the applications (the console's copy keeps the driver's figures).
    virtual void shapeProgress(QVariantMap &) const {}

    // Judges and makes the client's destination (mDestination). Without
    // one, the default folder of the profile's home is made and used, and
    // saved as the profile's restore location when none is saved.
    bool confineDestination(const QString &requested, QString *why);
    QString defaultRestoreLocation() const;
    // A runner restore refused before it began: traced, told to the
    // daemon's session log (daemonLine, when its wording differs) and
    // kept for the run's session log.
    void refuseRunnerRestore(const QString &line, const QString &daemonLine = QString());
    void saveRestoreLocation(const QString &location) const;
    bool prepare(QString *why);
    void searchFolders();
    // A folder whose search failed: the restore ends, or only that folder
    // is lost and the other folders are still searched.
    void folderSearchFailed(const QString &error, const QString &folder);
    void startEngines();
    void send(const QString &state, const QVariantMap &data = {});
    // data as every frame of the restore carries it.
    QVariantMap framed(QVariantMap data) const;
    void takeProgress(const QVariantMap &data);
    // A file the utility names by its stored name on a drive, as the user
    // knows it (a restore from a drive); any other name as it is.
    QString shownName(const QString &name) const;
    // A reported name with each run of slashes made one.
    static QString withOneSlash(QString name);
    // Nothing more once the job ended.
    void sendPendingProgress();
    void runEnded(const OlderRunOutcome &outcome);
    void traceRunnerListsAtSearchEnd() const;
    void traceRunnerEmptyEnd() const;
    // The restore ends for its search: text is its failure.
    void endAtSearchFailure(const QString &text);
    // A runner restore whose search the account refused: the refusal's own
    // lines, then the end.
    void refusedBySearch(const OlderRestoreFeed::SearchRefusal &refusal, const QString &error);
    void fail(const QString &text);
    // extra: keys the final frame's record carries besides the end's.
    void finish(const RunOutcome &end, const QVariantMap &extra = {});
    // The end itself, once the profile's files are read.
    void recordEnd(const RunOutcome &end, const QVariantMap &extra);
    QVariantMap endRecord() const;
    // One stored version of one file: its log names the version, not each
    // transfer.
    bool isVersionRestore() const { return mRequest.jobType() == QLatin1String("VersionRestore"); }
    bool isDedupTrashRestore() const { return mRequest.extra.contains(QStringLiteral("isDedupTrashRestore")); }
    bool isDedup() const;
    QString executorPath() const;

    BackupRestoreMessage mRequest;
    QString mUser, mProfile, mOperation;
    std::function<void()> mFinished;
    std::optional<SolvaneUserData> mAccount;
    std::optional<Processes::Identity> mIdentity;
    EngineSecretFile mPasswordFile, mKeyFile;
    QString mDestination;
    QStringList mFiles, mFolders;
    qint64 mSetBytes = 0; // the chosen items' "fileSize" sum
    // A classic search's found lines of one folder not yet dealt.
    QString mGatheredFolder;
    // The first folder search that failed for a cause that does not end
    // the restore at once: the other folders are still restored, and the
    // run then ends as a failure with this text (a folder that did not come
    // back is no success).
    QString mSearchFailure;
    // What the session log of a runner restore refused before it began
    // says in place of the failure its reports give (empty: the failure).
    QString mRefusalLine;
    // The session log's and summary's line of a search the account refused.
    QString mSearchRefusalLine;
    QStringList mMissingFolders;
    QStringList mGathered;
    void dealChosenFiles();
    void dealGathered();
    void startBeforeLists();
    void writeSecretFiles();
    OlderSearchController *mSearch = nullptr;
    // Restores from a local drive: the drive and its catalogue search.
    bool mLocal = false;
    QString mDrive, mIndexFolder;
    OlderLocalRestoreSearch *mLocalSearch = nullptr;
    bool prepareLocal(OlderEngineDriver::Setup &setup, QString *why);
    void searchLocal();
    OlderEngineDriver *mDriver = nullptr;
    void wireDriver(OlderEngineDriver *driver);
    void driverEnded(const OlderRunOutcome &outcome);
    // Restores from the Wi-Fi storage device (OlderLocalRestoreWifi.cpp).
    bool prepareWifiRestore(const OlderEngineDriver::Setup &setup, const QString &userFolder, QString *why);
    void wifiCopiesDone();
    void addWifiRestoreCounts();
    // Why a run the utility finished failed all the same: files the Wi-Fi
    // storage device did not hand over (empty: none).
    QString wifiCopyFailure() const;
    void endWifiRestore();
    std::unique_ptr<OlderDeviceRestoreCopy> mDeviceCopy;
    OlderEngineDriver *mSmallDriver = nullptr; // the fetched files' run, after the first
    std::optional<OlderEngineRun> mFirstRun;
    QString mWifiTempBase, mWifiStaging;
    bool mRetry = false;
    bool mStopped = false;
    // The drive a local restore reads went away while it ran: it ends as a
    // cancel whose records say so (and the day's record as a failure).
    bool mEjected = false;
    bool mDaemonEnding = false; // stopped by the daemon's end, not by the user
    bool driveGone() const;
    // Stops the run when its drive is gone; true when it did.
    bool stopIfDriveGone();
    bool mEnded = false;
    // A classic restore's run started at its first list, during the search.
    bool mStartedBeforeLists = false;
    // What the run counted, for its end record, logs and notices.
    OlderRunCounts mCounts;
    QString mStartTime;
    QDateTime mStarted;
    // The session log's file name, fixed at the start.
    QString mSessionName;
    QStringList mSessionLines;
    // How much of the session log is on disk: lines written, and the
    // characters of the lines after them that wait for the next write.
    qsizetype mFlushedLines = 0;
    qsizetype mUnflushedChars = 0;
    // The session upload of a restore from the account (none for a local
    // drive or a single version).
    std::unique_ptr<OlderOnlineSessionLog> mUpload;
    void uploadMessage(const QString &text);
    void uploadSession(const RunOutcome &end);
    // A restore the job runner started for a schedule: its records are
    // the runner's (endRunnerRecord).
    bool runnerScheduled() const;
    void makeUpload();
    // written: the session log's and the summary's texts as written (none when no log was written).
    void endRunnerRecord(const QString &state, const QString &errorText, const QStringList &written);
    // The web console's progress of the restore (its preparation, a
    // progress item at most every 5 s, never a lower percentage than the
    // last, and its stop), when remote management is installed.
    std::unique_ptr<RemoteOperationLogs> mRemote;

    friend class OlderRestoreLog;
};

// A restore of folders and files: a run the driver reports as a success
// is one.
class OlderFilesRestoreController final : public OlderRestoreOperationController {
public:
    using OlderRestoreOperationController::OlderRestoreOperationController;
    QString failureOfSuccessfulRun() const override { return QString(); }
};
