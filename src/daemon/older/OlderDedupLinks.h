#pragma once
// OlderDedupLinks: the deduplicating side of an online backup on the older
// job path. Before anything is listed:
//   - an account database never downloaded is fetched first, then the
//     index sync check asks the service what other devices changed since
//     the last check; what they changed no longer counts as held (a rebuilt
//     index, or a check that keeps failing, trusts nothing held);
//   - each file of the set is sorted: its path already holds this content
//     in the account (nothing to do, already present); the account
//     database names a copy of the content elsewhere (a link to it); or the
//     content is unknown here, and the service is asked about it with its
//     dedup check, in lists of at most 1,000 contents. A content the
//     service holds at the file's path is already present, one it holds
//     elsewhere is linked at once; any other goes up. Further copies of a
//     content become links to its first file.
// So each distinct content is sent once. The account database (checksum
// per stored path, in the service's names: "/<computer><local path>") is
// kept current after each run.
//
// The links are made by the utility's link command in lists of at most
// 1,000, one run at a time (each a process of its own, its lists in the
// root-only run folder): the lists wait in one queue whatever made them,
// and the next starts only once the running one has ended. Copies of
// contents the account holds already join that queue a thousand at a time
// while the set is still sorted; the rest (copies of this run's uploads,
// the remainder) after the uploads, the last list taking the remainder.
// Each run is bounded (linkRunLimitMs); a stop or a run past its bound
// kills the running one and starts no other. A copy the service answers
// "FAILURE" for (it no longer holds the content) goes up itself after the
// links (Outcome::uploads). A run that fails, times out or leaves a line
// unanswered fails the backup with a reason: a link not made would
// otherwise be a file silently missing from the account. After a failed
// upload run no link is tried, and every copy held back counts as failed.
//
// prepareAccount() and sort() block on the utility and on hashing: they
// run on a worker thread, touch only this object's sort state and end
// early after cancel(). The rest runs on the owner's thread.
#include "older/OlderContext.h"
#include "platform/Processes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QProcess;
class SVCommandExcecuter;
class DataBaseController;
class SVServerDatabaseController;
namespace Timing {
class Timer;
}

class OlderDedupLinks : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kLinkRunLimitMs = 30 * 60 * 1000;
    static constexpr qsizetype kBatchLines = 1000;
    // The link runs of a backup share one run number series and one
    // exchange folder: never more than one is under way.
    static constexpr int kLinkRunsAtOnce = 1;

    struct Setup {
        QString executable;
        QString operationBase; // a root-owned folder; the run's folder is made in it
        QString passwordFile, privateKeyFile; // paths of 0600 secret files
        QString port;                          // the number
        QString deviceId;
        QString user, server;
        // The computer's folder as the service names it: the utility makes
        // the seek ids of the listed files below it.
        QString serverRoot;
        // The folder the uploads went to ("/" and the computer's name): the
        // link run names its files below it as the uploads did.
        QString destination;
        qint64 linkRunLimitMs = kLinkRunLimitMs;
        // For the sync check: the profile, the account's encoded secrets
        // (the check writes its own files), the service's own address, the
        // proxy's utility argument and where the check exchanges its files.
        QString profile;
        // Whose files the set holds: each is hashed from a descriptor opened
        // as that user (none: the daemon's own, root's profile). A file the
        // user cannot read gets no checksum and goes up, where its upload
        // fails with the reason.
        std::optional<Processes::Identity> reader;
        QString encodedPassword, encodedKey;
        QString serverIP;
        QString proxyArgument;
        // Off for tests of the sort alone.
        bool syncCheck = true;
        // A job runner's run: its traces and exchange file names are those
        // of a scheduled backup rather than an interactive one, and each
        // answered check's error file is looked through in the daemon's
        // trace.
        bool scheduled = false;
        // A dedup check that fails (error, time-out) stops the sort: the
        // files of its list and their copies count as failed and the run
        // fails with checkFailure(), instead of sending them up unchecked.
        bool failedCheckEndsRun = false;
        // Empty files go up as they are, neither hashed nor asked about:
        // there is nothing to share in them, and a link costs more than
        // their upload. Once stored they count as held.
        bool emptyFilesGoUp = false;
        // Which index-check errors end the run, with its message (unset:
        // the error model decides).
        std::function<std::optional<QString>(const QString &errorText)> criticalCheck;
        // The wait between failed index runs.
        qint64 indexRetryWaitMs = 0;
        // An account of the first kind gives the service kCheckPaceMs after
        // each answered check list.
        bool paceChecks = false;
        // The profile's file index: the sync check marks what changed on
        // the server there, the sort writes each file's checksum and
        // whether the account holds it at its path (BACKUP_STATUS 0) or not
        // (1), and the set's counts are read back from it. None (tests of
        // the sort alone): the counts are the sort's own.
        std::shared_ptr<DataBaseController> fileIndex;
        // The wait between two looks at a checksum pass a backup started.
        qint64 checksumPassWaitMs = 2000;
        // The registry and trace the links work with: their maker's (the
        // process's when the maker hands none).
        OlderContext context = OlderContext::process();
    };

    struct File {
        QString path;
        qint64 size = 0;
        // Of a file the sort sends: its content's checksum (empty when it
        // was not hashed).
        QString checksum;
        // Its upload list line, made where the file was read: the dedup
        // line when its checksum is known, else empty (the bare path).
        QString line;
        // Of a file the sort read: its modification time as that read
        // found it (seconds since 1970; -1 when it was not read).
        qint64 modified = -1;
    };

    struct Outcome {
        bool ok = true;
        bool cancelled = false;
        QString reason; // why the links were not made
        // Copies whose content the service no longer holds: they go up as
        // files of their own, then relistedUploadsEnded().
        QList<File> uploads;
        // Each copy a link run did not link, with why ("<path> (<why>)").
        QStringList notLinked;
    };

    OlderDedupLinks(Setup setup, std::shared_ptr<SVServerDatabaseController> account, QObject *parent = nullptr);
    ~OlderDedupLinks() override;

    // Fetches an account database never downloaded, runs the sync check and
    // reads what the account holds. False with *failure set when the check
    // met a critical error (the backup fails with it); false with no
    // failure when the database cannot be opened (every file then goes up
    // as it is) or the run was cancelled.
    bool prepareAccount(QString *failure);
    // Reads what the account holds, without the check.
    bool load();
    // Sorts the files; returns those that go up.
    QList<File> sort(const QList<File> &files);
    // A file's content checksum, read as the set's user; empty when it
    // cannot be read.
    QString checksumOf(const QString &path) const;

    // Copies sorted as links (those whose target failed included).
    qint64 linkCount() const { return mLinkLines.size() + mTargetFailed + mHeldWaiting.size() + mEarlyQueued.load(); }
    qint64 inSyncCount() const { return mInSync; }
    // The files found held since the last call: at their own path, or
    // linked by the dedup check to a content the service holds.
    QList<File> takeInSync() { return std::exchange(mInSyncFiles, {}); }
    // After the sort: the set's files and bytes, and (unless every file was
    // held already) those not in sync, into the dedup trace, as the file
    // index counts them once the sync check's marks are in (so a check
    // that reset every file counts every file pending). False when every
    // file was held: nothing of the set is to be considered. trace false:
    // only the answer (a run that told its counts already).
    bool traceSetCounts(bool trace = true) const;
    // Files the service linked during the dedup check.
    qint64 checkedCount() const { return mChecked.size(); }
    qint64 linkedCount() const { return mLinked; }
    // Copies held back whose link was not made (none before run() or
    // abandon()).
    qint64 failedCount() const { return mLinkFailed + mTargetFailed; }
    // The lines of the copies still to link (those waiting included).
    QStringList linkLines() const;
    // Local paths of the copies that are on the server as links: those the
    // dedup check linked and those the link runs made so far.
    QStringList linkedPaths() const;
    // The copies the link runs made, after finished().
    QList<File> madeLinks() const;
    int checkRuns() const { return mCheckRuns; }
    // Why the sort stopped on a failed dedup check (empty when it did not),
    // and how many files that check's list stood for.
    QString checkFailure() const { return mCheckFailure; }
    // The code of a sync-check error that ends the backup (0: the check is
    // tried again). Some rows compare exactly: the service words those
    // errors in one form only.
    static int syncCheckErrorCode(const QString &text);
    // The code of the sync-check error that ended this run (0: none). Once
    // set, no check runs again and the preparation ends.
    int errorCode() const { return mErrorCode; }
    // Seconds since 1970 of a local "MM-dd-yyyy HH:mm:ss" text as the
    // service's dedup lines carry them: a signed 32-bit number, a time
    // beyond that range as its smallest value, "0" for a text of another
    // form, null for null.
    static QString unixSeconds(const QString &text);
    qint64 checkFailedCount() const { return mCheckFailed; }
    bool isRunning() const { return !mLinkRuns.empty(); }

    // Files the upload engines reported failed (before run()): they do not
    // enter the account database as held, so the next run sorts them
    // again, and copies that were to link to one of them are not linked
    // (they count as failed: their content is not on the server).
    void setFailedUploads(const QSet<QString> &paths);
    // After the uploads succeeded: they enter the account database, then
    // the links are made; finished() comes once (at once when there is no
    // link to make).
    void run();
    // After the uploads were stopped: nothing is linked and the copies
    // held back count as failed. No finished().
    void abandon();
    // After the uploads failed: the copies of this run's uploads count as
    // failed (their contents are not taken as on the server), those of
    // contents the account held already are linked; finished() as run().
    void runAfterFailedUploads();
    // After the copies of Outcome::uploads went up (failed: those the
    // engines reported failed, or all of them when the run did not end
    // well): the others enter the account database as stored contents.
    void relistedUploadsEnded(const QSet<QString> &failed);
    // Any thread.
    void cancel();
    // Any thread. While paused, the sort asks the service nothing more: it
    // waits in steps of kPauseStepMs until resumed or cancelled.
    void setPaused(bool paused) { mPaused = paused; }
    static constexpr qint64 kPauseStepMs = 2000;
    // After each dedup check the sort gives the service this long before
    // its next list.
    static constexpr qint64 kCheckPaceMs = 2000;

signals:
    void finished(const OlderDedupLinks::Outcome &outcome);

private:
    // Lines of the daemon's interactive trace and of its dedup trace.
    void trace(const QString &text) const;
    void dedupTrace(const QString &text, bool flush = false) const;
    struct Upload {
        QString path;
        QString checksum;
        qint64 size = 0;
        // What the read that hashed the file found (seconds since 1970;
        // -1 when not known), and the service's seek ids of its path
        // ("NA" until the utility has given them).
        qint64 modified = -1;
        QString fileSeek = QStringLiteral("NA"), folderSeek = QStringLiteral("NA"), fullSeek = QStringLiteral("NA");
    };
    // The seek ids of the files' paths, from one utility run (as the set's
    // user) per kSeekRunPaths paths; a file the run gave none keeps "NA".
    void giveSeekIds(QList<Upload *> files);
    static constexpr qsizetype kSeekRunPaths = 4000;
    // The content's checksum and its modification time, both from one
    // descriptor opened as the set's user (*modified -1 when unread).
    QString readContent(const QString &path, qint64 *modified) const;
    void end(const Outcome &outcome);
    // One list of at most kBatchLines copies to link, waiting for a run.
    struct LinkBatch {
        QList<Upload> files;
        QStringList lines;
    };
    // One link run: its list, its process, its bound and its retries so
    // far.
    struct LinkRun {
        QList<Upload> files;
        qsizetype batch = 0;
        QStringList arguments;
        int retries = 0;
        QProcess *process = nullptr;
        Timing::Timer *limit = nullptr;
    };
    // Starts the next list's link run when none runs; once none runs and
    // none is left after run(), the links end.
    void fillLinkQueue();
    // Any thread: the list joins the queue; with start, the queue is filled
    // on the owner's thread.
    void queueBatch(LinkBatch batch, bool start);
    void startBatch(LinkBatch batch);
    // Starts the run's utility with its arguments.
    void launchBatch(LinkRun *run);
    void killLinkRuns();
    void processEnded(LinkRun *run, int exitCode, bool crashed);
    // After the last link run: what was made enters the account, finished().
    void linksEnded();
    void recordInAccount(const QList<Upload> &files, bool links);
    // The end of the account run: what the updater holds is written.
    void closeAccountRun();
    bool makeRunFolder(QString *error);
    // Where the checks and link runs read their lists and write their
    // replies: the run's folder, or for a scheduled run its working folder
    // "SchCheckSumLink" there (the index check's too).
    QString exchangeFolder() const;
    void addLink(const Upload &file, const QString &target);
    QString dedupLine(const Upload &file) const;
    // One dedup check of the contents' first files; the answer per path
    // ("SUCCESS", "FAILURE"), empty when the run failed.
    // *failure says why a check that did not answer failed.
    QHash<QString, QString> checkContents(const QList<Upload> &firsts, int index, QString *failure);
    // While 1,000 or more copies of contents the service holds wait, a
    // thousand of them join the link queue at once.
    void linkHeldCopies();
    // The copies still waiting join the link lists made after the uploads.
    void flushHeldWaiting();
    bool syncCheck(QString *failure);
    // Until the checksum pass a backup started on the profile's
    // enumeration has ended (or the run is cancelled).
    void waitForBackupChecksumPass();
    // The files of one sorted slice into the file index: those held at
    // their path in sync, the others pending.
    void markInIndex(const QList<File> &held, const QList<File> &pending);
    QString serverName(const QString &localPath) const;
    QString localPath(const QString &serverName) const;
    QStringList arguments(const QString &command, const QString &list, const QString &out, const QString &err) const;
    // After a failed check or link run: the arguments of its retry (the
    // server by its address after a failed lookup, the retry port after a
    // network failure), or none when it is not tried again (at most 3
    // retries of a run, counted in *retries).
    std::optional<QStringList> retryArguments(const QStringList &runArguments, const QString &errorText, int *retries) const;
    static QString errorFileText(const QString &path);
    // A scheduled run's traces of a link reply it reads, and of an
    // answered check's error file.
    void traceLinkReply(const QString &output) const;
    void lookThroughErrorFile(const QString &path) const;
    // Why a run failed, as the utility said it: its error stream, else its
    // error file (it may name a failure only there), cut to a trace line.
    static QString failureReason(const QString &errorStream, const QString &errorFile);

    Setup mSetup;
    std::shared_ptr<SVServerDatabaseController> mAccount;
    // Writes the records of the files stored and linked.
    std::shared_ptr<class SVServerDatabaseUpdater> mUpdater;
    QHash<QString, QString> mHeldAt;    // local path -> checksum of its stored content
    QHash<QString, QString> mContentAt; // checksum -> a stored (or uploading) local path
    QList<Upload> mUploads;
    QList<Upload> mChecked; // linked by the check
    QList<Upload> mFound;   // found at their paths by the check
    QList<Upload> mLinkFiles;
    QStringList mLinkLines;
    QStringList mLinkTargets; // local path each link line names
    qint64 mTargetFailed = 0; // copies not linked: their target failed
    qint64 mInSync = 0;
    QList<File> mInSyncFiles;
    qint64 mSetFiles = 0, mSetBytes = 0, mInSyncBytes = 0;
    qint64 mLinked = 0;
    qint64 mLinkFailed = 0;
    int mCheckRuns = 0;
    QString mCheckFailure;
    qint64 mCheckFailed = 0;
    // Link runs: the lists waiting (filled from the sort's thread too) and
    // every copy ever queued, those running, what they made, the first
    // reason. mLinksRunning: run() has queued the lists after the uploads,
    // so the links end once none is left.
    std::mutex mQueueLock;
    std::deque<LinkBatch> mQueued;
    QList<Upload> mQueuedFiles;
    std::atomic<qint64> mEarlyQueued{0};
    bool mLinksRunning = false;
    int mLinkRunNumber = 0;
    std::vector<std::unique_ptr<LinkRun>> mLinkRuns;
    // Why no more link runs start (a list that cannot be written).
    QString mAbortReason;
    QList<Upload> mMade;
    QList<Upload> mRelisted; // answered "FAILURE": they go up
    bool mRelistPending = false;
    bool mAfterFailedUploads = false;
    // Copies of contents the service holds (with the file each links to),
    // waiting for a thousand of them; the contents this run sends, whose
    // copies wait for the upload.
    QList<std::pair<Upload, QString>> mHeldWaiting;
    QSet<QString> mUploadingContents;
    QStringList mNotMade;
    QString mRunFault, mRunOutput;
    QString mFolder;
    // Root's copies of the secrets in mFolder, for root's own runs.
    QString mPasswordFile, mKeyFile;
    // The seek-id run going on the sort's thread, stopped by cancel().
    std::mutex mSeekRunLock;
    SVCommandExcecuter *mSeekRun = nullptr;
    int mSeekRuns = 0;
    bool mEnded = false;
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mPaused{false};
    // Waits ms (on the sort's thread), ending early on a cancel.
    void waitUnlessCancelled(qint64 ms) const;
    std::atomic<int> mErrorCode{0};
    bool mTimedOut = false;
};
