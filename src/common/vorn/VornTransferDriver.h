#pragma once
// VornTransferDriver: what the application's two transfer drivers
// (VornBackupManager for storage-service accounts, SVRBackupManager for
// classic accounts) share of one run: the operation folder, two engines fed
// numbered lists, the retry timing, pause and cancel through the utility's
// files, the network's return, the counters the owner reads and the one
// report to the delegate at the end.
//
// A driver gives it its engines (engineRunning, stopEngine), what its run
// holds beside them (stopHelpers, releaseBeforeReport, releaseAfterReport)
// and how it starts and feeds them (beginRun, writeList, finishFeeding).
//
// Retries (connection-type errors): after 60 s, and the tenth and eleventh
// after 10 s only while the other engine is itself retrying (count 1..9);
// on the timing layer. The network's return starts an engine waiting out
// its retry at once.
#include "vorn/BackupOperationFolder.h"
#include "vorn/ElapsedTimeTick.h"
#include "platform/Timing.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <deque>
#include <functional>
#include <optional>

// The delegate of a run (declared beside VornBackupManager).
class VornBackupRestoreHandler;

class VornTransferDriver : public QObject, public BackupOperationFolder {
    Q_OBJECT
public:
    static const QString &restoreMarker();
    static QString noFilesToRestoreText()
    {
        return QStringLiteral("Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected for restore.\n2. "
                              "Intermittent internet connection.");
    }
    static QString connectionFailedText()
    {
        return QStringLiteral("Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try later");
    }
    static constexpr int kListSize = 950;
    static constexpr qint64 kRetryMs = 60000;
    static constexpr qint64 kLateRetryMs = 10000;

    explicit VornTransferDriver(QObject *parent = nullptr);
    ~VornTransferDriver() override;

    void setDelegate(VornBackupRestoreHandler *delegate) { mDelegate = delegate; }
    void setExecutorPath(const QString &path) { mExecutor = path; }
    void setDestinationPath(const QString &path) { mDestination = path.isEmpty() ? QStringLiteral("/") : path; }
    // Restores: the local target folder.
    void setBackupSourceFolder(const QString &path) { mBackupSourceFolder = path; }
    // The exclusion filter's settings entry: whose rules apply.
    void setFilterUser(const QString &user, const QString &profile)
    {
        mFilterUser = user;
        mFilterProfile = profile;
    }
    // Backups: the selection (files and folders), walked and filtered.
    void setFileFolderSetForOperation(const QStringList &paths) { mSelection = paths; }
    // Where a backup reads its throttle again, each second and (classic
    // accounts) after each batch of progress lines: the user's setting may
    // change during the run.
    void setBandwidthSource(std::function<int()> source) { mBandwidthSource = std::move(source); }
    // Folders of the program's own that a backup never sends.
    void setOwnFolders(const QStringList &folders) { mOwnFolders = folders; }

    // Restores the given remote paths (account paths such as "/docs/a.txt");
    // a first element equal to the marker restores them without their
    // folders ("--no-relative").
    void startRestore(const QStringList &remotePaths);
    void cancel();
    // The network is back: an engine waiting out its retry starts again at
    // once (a cancelled, over-quota or maintenance run ends instead).
    void networkRechable();
    // Pause writes "-1" to the throttle file; resume writes back what it held.
    void pause(bool on);
    bool isPaused() const { return mPaused; }
    // Whole seconds the run has spent paused, the pause under way included.
    qint64 pausedSeconds() const;

    // Counters the owner reads, during and after the run.
    int incSuccessFileCount() const { return std::max(0, mIncSuccessCount); }
    int failureFileCount() const { return mFailureCount; }
    int syncFileCount() const { return mSyncCount; }
    int errorCode() const { return mErrorCode; }
    qint64 filesConsideredForBackup() const { return mFilesConsidered; }
    quint64 excludedFilesCount() const { return mExcludedCount; }
    // The paths the backup's exclusions left out, in order.
    const QStringList &excludedFiles() const { return mExcludedFiles; }
    quint64 totalTransferedBytes() const { return mTransferred[0] + mTransferred[1]; }
    bool hasEnded() const { return mCleanupCalledOnce; }
    bool isRunning() const { return mRunning; }
    int retryCount(int engine) const { return mRetryCount[engine]; }

    // Alternately, the first entry to firstEngine (1 or 2), a list cut
    // whenever it reaches size entries; then the rest, engine one's first.
    // Each list with its engine.
    static QList<QPair<int, QStringList>> dealAlternately(const QStringList &paths, int size, int firstEngine = 1);
    // The critical error code a text carries (1001-1005), or 0.
    static int criticalCode(const QString &text);
    // The file a "[WARNING: |ERROR: ]<path> failed verification -- update
    // ..." line names (1002), or none.
    static std::optional<QString> verificationFailedFile(const QString &line);
    // The seconds left of a run that took elapsed seconds for done bytes,
    // remaining to go: 5 when nothing can be told yet, at most
    // kLongestEstimate (12 hours).
    static constexpr qint64 kLongestEstimate = 43200;
    static qint64 calculateEstimatedTime(qint64 elapsed, quint64 remaining, quint64 done);
    // The same bound for seconds already worked out (truncated, positive).
    static qint64 heldEstimate(double seconds);
    // The retry wait for an engine's count-th retry, or -1 when none.
    static qint64 retryDelay(int count, int otherCount);
    // A progress line's transfer kind and the panel's text of it.
    struct TransferMode {
        bool full = false, incremental = false;
        QString text;
    };
    static TransferMode transferMode(const QString &type, bool restore);
    // One of the utility's progress lines: its record, the file's name
    // ("fname", empty or "(null)" when it names none), size, whether it is
    // complete and how it went.
    struct ProgressLine {
        QVariantMap record;
        QString name;
        quint64 size = 0;
        bool complete = false;
        TransferMode mode;
        bool namesFile() const { return !name.isEmpty() && name != QLatin1String("(null)"); }
    };
    // None for a line that is not one.
    static std::optional<ProgressLine> progressLine(const QString &line, bool restore);

protected:
    // ---- What each driver gives ----
    virtual bool engineRunning(int engine) const = 0;
    virtual void stopEngine(int engine) = 0;
    // Runs beside the engines that a cancel ends; whether one still runs.
    virtual void stopHelpers() = 0;
    virtual bool helpersRunning() const = 0;
    // What the run holds, given up before and after its report.
    virtual void releaseBeforeReport() = 0;
    virtual void releaseAfterReport() = 0;
    // The operation folder, the run's connection and credentials, the
    // cancel flag, then startRunClock; false when the run cannot start.
    virtual bool beginRun() = 0;
    virtual void writeList(const QStringList &lines, int engine) = 0;
    virtual void finishFeeding() = 0;
    virtual void launch(int engine, bool restart) = 0;

    // ---- Shared steps ----
    // Makes the operation folder; a failure ends the run, reported.
    bool openRunFolder();
    // The run is on: its clock, each second's tick (then onTick), and
    // operationDidStart.
    void startRunClock(std::function<void()> onTick = {});
    // A changed throttle setting goes to the throttle file the utility
    // reads (never while paused).
    void applyBandwidth();
    // Stops every running engine (engine two first when secondFirst);
    // whether one ran.
    bool stopEngines(bool secondFirst);
    // A critical code (1001, 1003, 1005) of text stops the run's engines
    // (engine two first when secondFirst), the report to name it; whether
    // it was one.
    bool stopOnCritical(int code, const QString &text, bool secondFirst);
    // Ends a run before any engine started, failed with text.
    void failBeforeEngines(const QString &text);
    // Reads list n into the engine's source file, without the marker
    // (mByName then set); false when there is none.
    bool takeNextList(int engine);
    // An engine done without a retry starts again on the next list; false
    // when there is none.
    bool launchNextList(int engine);
    // A list taken: what the driver keeps of it.
    virtual void listTaken(int engine, int n) { Q_UNUSED(engine); Q_UNUSED(n); }
    // Waits out the engine's retry (its count already raised); false when
    // no retry is left.
    bool waitForRetry(int engine);
    // The engine spent its retries: the run fails as a lost connection,
    // every file that neither went (sent of them did) nor was found in sync
    // counted failed, the lists not taken up included. The other engine's
    // end ends the run when otherBusy, else it ends now.
    void retriesSpent(int engine, int sent, bool otherBusy);
    void retryNow(int engine);
    // ---- Pauses of a run, on the window's event loop ----
    // The feeding of the run (its lists, its end of feeding) stops for ms
    // more: what holdStep is given meanwhile runs, in order, when the pause
    // is over, while the engines' callbacks are answered as usual. A run
    // that ends or is cancelled during the pause drops what waits.
    void pauseRun(qint64 ms);
    // Keeps step for the end of the pause under way: true when it was kept,
    // false when there is none and the caller goes on at once.
    bool holdStep(std::function<void()> step);
    // Calls step once after ms, unless the run ended, was cancelled or gave
    // way to a new run meanwhile.
    void continueAfter(qint64 ms, std::function<void()> step);
    // The run ends after ms (at once for 0); an end already due or made is
    // not made again.
    void endRunAfter(qint64 ms);
    // Whether both engines spent their retries on a run nobody stopped:
    // such a run ends a second after its last engine.
    bool bothRetriesSpent() const { return !mCancelled && !mMaintenance && mRetryCount[0] > 9 && mRetryCount[1] > 9; }
    // The run's engines have stopped: it ends, a second later when they
    // both spent their retries.
    void endStoppedRun() { endRunAfter(mRetriesSpent && bothRetriesSpent() ? 1000 : 0); }
    // A progress record's first figure.
    QVariantMap progressHead() const
    {
        return QVariantMap{{QStringLiteral("totalFileCount"), QString::number(mFilesConsidered)}};
    }
    // A progress record goes to the delegate when a file completes, or every
    // third line.
    void sendProgress(const QVariantMap &record, bool complete);
    // The progress record's figures past the file's own.
    void addEstimate(QVariantMap &record, qint64 elapsed, quint64 remaining, quint64 shown, int successCount) const;
    // The file's own figures.
    static void addFile(QVariantMap &record, const QString &path, quint64 size, const QString &mode);
    // The share done of total ("percentage", the bytes shown and the total),
    // held at 99 below the whole when holdBelowWhole; the bytes shown (all
    // of it once whole, when no retry is marked any more).
    quint64 addShare(QVariantMap &record, quint64 total, quint64 shown, bool holdBelowWhole);
    // The average speed over the run and the share as "<shown> out of <all>".
    static void addSpeed(QVariantMap &record, double bytes, qint64 elapsed, quint64 shown, quint64 total);
    // What a share of an unknown total is taken of.
    static quint64 shareDivisor(quint64 total) { return total ? total : quint64(1053741824); }
    qint64 elapsedSeconds() const;
    void endRun();
    // The one report: failedText for a run with failed files, successTrace
    // traced before the success.
    void report(const QString &failedText, const QString &successTrace);
    virtual void report() = 0;

    static void trace(const QString &line, bool flush = false);
    static bool has(const QString &text, const char *what);
    static QString sizeText(quint64 bytes);

    VornBackupRestoreHandler *mDelegate = nullptr;
    QString mExecutor, mDestination = QStringLiteral("/");
    QString mBackupSourceFolder;
    QStringList mSelection, mOwnFolders;
    QString mFilterUser, mFilterProfile;
    std::function<int()> mBandwidthSource;
    int mListSize = kListSize;
    // The engine a restore's first path goes to (1 or 2).
    int mFirstRestoreEngine = 1;
    // Whether a retry's start clears the engine's retry mark, and whether a
    // cancel stops engine two first.
    bool mRetryClearsFlag = false;
    bool mStopSecondFirst = false;
    bool mFlushNetworkTrace = false;
    // A list that is there but cannot be read is not taken (else it is
    // taken as empty).
    bool mUnreadableListSkipped = true;

    std::array<bool, 2> mEngineStarted{};
    std::array<bool, 2> mRetryFlag{};
    std::array<int, 2> mRetryCount{};
    // An engine's retry is pending; the generation tells a pending retry
    // that the network's return has already run it.
    std::array<bool, 2> mRetryWaiting{};
    std::array<int, 2> mRetryGeneration{};
    std::array<bool, 2> mByName{};
    std::array<quint64, 2> mTransferred{};
    std::array<quint64, 2> mPreviousLists{};
    int mListsWritten = 0;
    int mOnTheFly = -1;
    bool mFeedingDone = false;
    bool mRunning = false;
    bool mCancelled = false;
    bool mPaused = false;
    QByteArray mThrottleBeforePause;
    qint64 mPauseStartedMs = 0, mPausedMs = 0;
    bool mQuotaExceeded = false;
    // An engine spent its retries: the run fails as a lost connection.
    bool mRetriesSpent = false;
    bool mMaintenance = false;
    bool mCriticalReported = false;
    bool mCleanupCalledOnce = false;
    int mSuccessCount = 0, mIncSuccessCount = 0, mFailureCount = 0, mSyncCount = 0, mErrorCode = 0;
    // Files that went but failed the utility's verification: failed, not
    // backed up.
    int mVerificationFailedCount = 0;
    qint64 mFilesConsidered = 0;
    quint64 mExcludedCount = 0;
    QStringList mExcludedFiles;
    qint64 mTotalBytes = 0;
    qint64 mStartMs = 0;
    ElapsedTimeTick mElapsed{this};
    int mBlockCount = 0;
    QString mEngineErrorStr;

private:
    void resumeRun();
    Timing::Timer mFeedPause{this};
    qint64 mPauseEndsMs = 0;
    std::deque<std::function<void()>> mHeldSteps;
    // While held steps run, where a step kept by one of them goes: before
    // the steps that were already waiting.
    bool mResuming = false;
    size_t mKeptAt = 0;
    // Tells a continuation its run from a later one.
    int mRunGeneration = 0;
    bool mEndDue = false;
};
