#pragma once
// OlderLocalBackupController: one backup of a profile's local backup set to
// a mounted drive, started by a "BackupRestore" "IntLocalBackup" request.
// It feeds the set's files to an OlderEngineDriver (lists of 1,500 files,
// two engines, the local argument lists), records every stored file in the
// drive's index and reports to the account's applications with "Progress"
// frames of "IntLocalBackup": "Start", "BandwidthChanged" [key, value],
// "InProgress" (at most every 0.25 s), "Resume", and exactly one final
// frame of a success, a failure or a cancel (never over a quota).
//
// The destination is "<drive>/SolvaneLocal/<account>/<computer>", the
// folder local restores read. "DriveName" is a plain name of a volume
// mounted under a volume root, or the canonical path of a mounted volume;
// anything else, unreadable login details and an empty set fail before any
// utility runs.
//
// A Wi-Fi drive ("isWifiDevice"): files larger than the small-file limit go
// to the drive as for any drive; the small ones follow in a second utility
// run into a local temporary folder and reach the drive in zip batches
// (OlderWifiSmallFiles). A small file counts as backed up, and its progress
// goes out, only once its batch was unpacked on the drive; the run ends
// after the last batch ended. When the profile's Wi-Fi drive is the
// dedicated storage device (HVUtility::isSolvaneWifiDiskForProfile), the
// small files go to it one by one by WebDAV instead, and count on its 2xx
// answer.
//
// A deduplicating account stores under its server root instead of the
// computer name ("<drive>/SolvaneLocal/<account>/<server root>") and
// records itself in the drive's catalogue path list beside that folder; it
// cannot start without a server root or with a device id too short to hold
// its inner id.
//
// Before every utility start this run's key checksums are written and
// compared with the stored ones; the default-key argument is given only
// when they match, as for the core path's local runs.
//
// The web console hears of the run as of any backup: the dashboard status
// at the start and the end, preparing and progress records meanwhile.
//
// Pause and resume go to the driver (the utility holds on its throttle
// file); stop cancels the driver's run. The drive is checked every tick: a drive that goes away ends
// the run like a stop for an ejected disk, and it ends as a failure with
// the ejected-disk text.
//
// A successful run also saves the attributes of any Time Machine store in
// the set beside its stored folder (TimeMachineAttributes; none on Linux).
//
// The set's walk and the writing of its lists run on a thread of their
// own (a large set would hold every client's frames); everything else runs
// on the daemon's main thread. A stop during the walk ends the run as a
// cancel once the walk has stopped.
#include "runner/RunnerRootListing.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderProgressController.h"
#include "older/OlderEngineRun.h"
#include "model/SolvaneUserData.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <sys/types.h>

class QTimer;
namespace Daemon {
class DaemonSupportFileManager;
}
class LocalSolvaneDBManager;
class RemoteOperationLogs;
class OlderWifiSmallFiles;
struct OlderSetFeed;
struct EngineSecretFile;
struct OlderRunOutcome;

class OlderLocalBackupController : public OlderPausableController {
public:
    static constexpr int kListSize = 1500;

    // Whether the profile's drive-permission list forbids the drive (it
    // lists the name with 0).
    static bool driveForbidden(const QString &profile, const QString &user, const QString &driveName);

    // finished is called once, after the final frame; context: the
    // registry, trace and job runner's run the job works with.
    OlderLocalBackupController(const OlderContext &context, const BackupRestoreMessage &request,
                               std::function<void()> finished);
    ~OlderLocalBackupController() override;

    void begin() override;
    void stopProcess(const BackupRestoreMessage &request) override;
    void pauseProcess() override;
    void resumeProcess() override;
    bool isRetry() const override;
    void volumeUnmounted(const QString &mountPoint) override;

    // The mount point of a "DriveName", or empty when it names no mounted
    // volume (a name with a "/", "." or "..", a path that is not canonical).
    static QString resolveDrive(const QString &driveName);

private:
    // Lines of the daemon's trace: the interactive one, and the daemon's own
    // (flushed).
    void trace(const QString &text) const;
    void daemonTrace(const QString &text) const;
    void send(const QString &state, const QVariant &data = QVariant()) override;
    void consolePaused() override;
    void fail(const QString &text);
    // The end, once: the drive's catalogue, the final frame, the logs.
    void finish(RunOutcome end);
    bool prepare(QString *why);
    // The start's steps, in the order prepare takes them
    // (OlderLocalBackupControllerPrepare.cpp). readAccount: whether the
    // account is signed in (loginWhy: why not).
    bool readAccount(QString *loginWhy);
    bool findDrive(QString *why);
    bool readSet(const Daemon::DaemonSupportFileManager &files, QString *why);
    bool chooseDestination(const Daemon::DaemonSupportFileManager &files, QString *why);
    OlderEngineDriver::Setup driverSetup(const Daemon::DaemonSupportFileManager &files);
    void fillCommandLine(OlderEngineCommandLine::Pieces &pieces, const Daemon::DaemonSupportFileManager &files) const;
    bool makeDriver(const OlderEngineDriver::Setup &setup, QString *why);
    bool makeDestination(const Daemon::DaemonSupportFileManager &files, QString *why);
    void openIndex(const Daemon::DaemonSupportFileManager &files);
    // The rest of the start, once the listing details are written.
    void beginRun();
    void walkInBackground();
    // On the daemon's thread once the walk has ended.
    void walkEnded(const OlderSetFeed &feed);
    // The trace of a job runner's walk that a stop or the run's end met
    // inside a folder of the set.
    void traceWalkStoppedInFolder() const;
    // A streamed walk's slice, on the daemon's thread: fed to the driver,
    // whose engines start once its first list is written.
    void feedSlice(const QList<QPair<QString, qint64>> &files);
    void startEngines();
    // What the walk found, taken in: false (and why) when the run cannot go on.
    bool walked(const OlderSetFeed &feed, QString *why);
    void tick();
    void takeProgress(const QVariantMap &data, bool smallFileDelivered = false);
    QVariantMap measuredAtDelivery(QVariantMap data);
    void runEnded(const OlderRunOutcome &outcome);
    void concludeRun(const OlderRunOutcome &outcome, bool ejected);
    void sendHeldProgress();
    bool driveGone() const;
    QVariantMap endRecord(const RunOutcome &end) const;
    void writeLogs(const QString &state, const QString &errorText);
    // The session log's end and the summary as the run ended, added to log
    // and summary; gives the run's status for its day record.
    QString composeEnd(const QString &state, const QString &errorText, const QString &end, QString &log,
                       QString &summary) const;
    // The day's record of the run for the log viewers.
    void writeDayRecord(const QString &state, const QString &errorText, const QString &session, const QString &status,
                        const QString &end, std::optional<uid_t> owner);
    void startSessionLog();
    QVariantMap throttlePreferences() const;
    QString sessionLogHeader(const QVariantMap &prefs) const;
    // A run the job runner started for a schedule keeps the runner's
    // records of a scheduled local backup instead of the day record and
    // notices of one the application asked for.
    bool runnerScheduled() const;
    // Why a run whose drive went away failed, as the run's kind says it.
    QString ejectedText() const;
    // sessionText and summaryText: the session log and summary as written;
    // bandwidth: the user's bandwidth settings.
    void endRunnerRecord(const QString &state, const QString &errorText, const QString &session, const QString &sessionText,
                         const QString &summaryText, const QVariantMap &bandwidth);
    QString sessionLogPath() const;
    // "InProgressLog" to the monitors of every profile the account is
    // signed in at.
    void postLogNotification(const QString &status, const QString &endTime);
    // The console's logs of the run (none without remote management).
    void startRemoteLogs();
    bool prepareDedupDestination(const SolvaneUserData &account, const QString &listPath, QString *why);
    void wireDriver(OlderEngineDriver *driver);
    void runStarted();
    // The run's start lines, once: a dedup run without its server root
    // ends right after them.
    void traceExecuteStart();
    bool mExecuteStartTraced = false;

    // Wi-Fi drives (OlderLocalBackupWifi.cpp).
    bool prepareWifi(OlderEngineDriver::Setup &setup, const QString &tempBase, QString *why);
    bool prepareWifiDelivery(QString *why);
    void driverEnded(const OlderRunOutcome &outcome);
    bool stopWifi();
    void stopWifiFiles();
    // Counts the small-file stage in (failed: the run ended as a failure).
    void addWifiCounts(bool failed);
    // Small files listed that are neither on the drive nor counted failed,
    // and with the failed ones: the files the drive did not get.
    qint64 smallFilesUnsettled() const;
    qint64 smallFilesNotDelivered() const;
    // Files of both stages of a Wi-Fi drive's run.
    qint64 wifiSetFileCount() const;
    bool mWifi = false;
    // The profile's permission list forbids the drive: the run never started.
    bool mDriveForbidden = false;
    bool mInSmallPhase = false;
    QString mWifiTempBase, mWifiTemp;
    // Root's folder of the runs, where the zip batches get their own.
    QString mWifiWorkBase;
    QList<QPair<QString, qint64>> mSmallFiles;
    OlderEngineDriver *mSmallDriver = nullptr;
    OlderWifiSmallFiles *mWifiFiles = nullptr;
    std::optional<OlderEngineRun> mFirstRun;
    quint64 mWifiDeliveredBytes = 0; // small files on the drive so far
    // Which engine the deliveries count against: 2 once engine one has
    // stopped, 0 again while engine one runs alone, 4 passing back to 0.
    int mWifiSwapCount = 0;
    std::optional<OlderRunOutcome> mPendingOutcome;

    QString mMpc, mDrive, mDestination, mHome;
    QString mMarker; // tells the drive-usage report that a backup completed
    QString mUserFolder;
    std::shared_ptr<EngineSecretFile> mPasswordFile, mKeyFile;
    // The profile's user, whom the utility runs as (none: root's profile).
    std::optional<Processes::Identity> mRunAs;
    std::unique_ptr<LocalSolvaneDBManager> mIndex;
    // The account, its kind and the user's defaults as the start read them.
    std::optional<SolvaneUserData> mAccount;
    UserAccountType mUserType = UserAccountType::Storage;
    QVariantMap mUserDefaults;
    std::unique_ptr<RemoteOperationLogs> mRemote;
    bool mDedup = false;
    QTimer *mTimer = nullptr;
    QSet<QString> mIndexed;
    QSet<QString> mEjectedVolumes; // set items on drives that are not there
    bool mExcludedItems = false;
    QStringList mSet;
    QStringList mSessionLines, mErrorLines;
    // Where each finished file's sent line is in mSessionLines.
    QHash<QString, qsizetype> mSentLineAt;
    bool mStopped = false;
    // The set's walk: its thread, whether it still runs, and its stop.
    std::thread mWalker;
    bool mWalking = false;
    // The walk hands its files to the driver on the daemon's thread.
    bool mStreamed = false;
    // The driver was started (during a streamed walk, or at its end).
    bool mEnginesStarted = false;
    // Paths per engine list (the walk hands on two lists' worth at a time).
    int mListSize = OlderEngineLists::kLocalListSize;
    std::shared_ptr<std::atomic<bool>> mWalkStop = std::make_shared<std::atomic<bool>>(false);
    bool mSizeCalculatedSent = false;
    // The set's walk found nothing to send: the run ends without the engine.
    bool mNothingToSend = false;
    bool mEjected = false;
    bool mStoppedForOnline = false; // stopped for an online backup's start
    QString mStopReason;            // a stop that was not the user's: its text
    // What the run counted, for its end record, logs and notices.
    OlderRunCounts mCounts;
    QString mStartTime;
    QDateTime mStarted;
    // The session log's file name, fixed at the start.
    QString mSessionName;
    // The computer's own folder as the scheduled run began.
    RunnerRootListing::State mMultipleComputer;
};
