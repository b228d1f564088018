#pragma once
// SVRBackupManager: the windowed application's own driver for one backup or
// one restore of a classic (rsync-protocol) account, run as the signed-in
// user. It runs the rsync-protocol utility as two load-sharing engines
// (SVRProcessLib), through the local TLS tunnel when the account uses it,
// feeds them numbered lists and reports to a delegate exactly once at the
// end.
//
// Operation folder: <root>/Operation/<Backup|Restore>/ (0700), holding
//   File_<n>            list n as dealt
//   SourceA, SourceB    the list engine one or two is running
//   ErrorA, ErrorB      the utility's error copy ("--errlog-from=")
//   intCancel           "0" after set-up, "1" while running, "3" to stop
//   HVThrottle          the bandwidth percentage, "-1" while paused
//
// The account password reaches the utility only as RSYNC_PASSWORD in the
// engine's own environment: never on a command line, in a trace or in this
// program's environment.
//
// The tunnel (StunnelLauncher, the application's own PID file) listens on
// "STunnelAcceptPort"; without it the utility talks to the server on
// "RsyncDirectPort". It is stopped by its PID file when the run ends. When
// an engine's fourth retry falls due through the tunnel, the run goes
// direct for itself only: the account's choice of the tunnel is kept, so
// the next run tunnels again.
//
// Backups walk and filter the selection on a thread of their own
// (BackupSetWalk), handing over 1,900 files at a time, and deal them
// alternately (the first file to engine two), a list written whenever a
// batch reaches 950 entries: the engines start on the first lists while the
// walk goes on, and a free engine takes the next list written. Before each
// engine start of a backup of a non-business account whose free quota is
// known, a dry run of the utility ("-j"/"-J") sizes the list; a list that
// does not fit is cut to the changed files and the new files that fit, and
// the files left out count as failed. Without a known quota nothing is cut.
//
// Restores take account paths (such as "/machine/home/u/a.txt"); a first
// element equal to VornBackupManager::restoreMarker() restores them by
// their names ("--no-relative"). A restore set (the Restore tab's rows)
// restores a file by its name and a folder below its name with what it
// holds ("/./" in a list's path marks where the target's path begins), a
// folder's files found first by a recursive listing through the run's own
// connection.
//
// Retries (connection errors): after 60 s, the tenth and eleventh after
// 10 s only while the other engine is itself retrying; on the timing layer.
// An engine with no retry left fails the run as a lost connection, the
// files not sent counted failed. rsync's vanished files (status 24) are no
// connection error: they are named and left out, without a retry.
// Lists, retries, pause, cancel and the report are the shared driver's
// (VornTransferDriver); the command lines and the size check are shared
// with the daemon's classic driver (rsync/ClassicRsyncRules.h).
#include "processes/SVRProcessLib.h"
#include "rsync/ClassicRsyncRules.h"
#include "rsync/StunnelLauncher.h"
#include "vorn/VornBackupManager.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

class SVRBackupManager : public VornTransferDriver, public SVRProcessLibController {
    Q_OBJECT
public:
    static constexpr int kTunnelRetriesBeforeDirect = 3;
    // How long the run waits after dropping the tunnel before it stops the
    // other engine to retry direct.
    static constexpr qint64 kDirectAfterTunnelMs = 3000;
    // A backup's walk hands its files over in lists of this many.
    static constexpr int kWalkFlush = 1900;

    struct Account {
        QString userName;
        QString server;
        QString password;                       // into the engines' environment only
        bool business = false;                  // business accounts have no size check
        std::optional<double> availableQuotaMB; // none: unknown, nothing is cut
    };

    // One command line's pieces (the error copy by "--errlog-from=").
    using Line = ClassicRsync::TransferLine;
    // The engine's command line (executable first).
    static QStringList commandLine(const Line &line);
    // The size check's dry run (engine 0: "-j", 1: "-J").
    static QStringList sizeCheckCommandLine(const Line &line, int engine);
    // The account's tunnel choice as stored in the plist at path: "SKeyL"
    // absent means the tunnel.
    static bool shouldEnableSSL(const QString &plistPath);
    // Backups: alternately, the first entry to engine two; a list whenever a
    // batch reaches size entries, then the rest (engine one's first). Each
    // list with its engine (1 or 2).
    static QList<QPair<int, QStringList>> deal(const QStringList &paths, int size) { return dealAlternately(paths, size, 2); }

    explicit SVRBackupManager(QObject *parent = nullptr);
    ~SVRBackupManager() override;

    void setAccount(const Account &account) { mAccount = account; }
    // The account's choice (shouldEnableSSL) and the tunnel's files.
    void setUseTunnel(bool on) { mUseTunnel = on; }
    void setTunnelFiles(const StunnelLauncher::Files &files) { mTunnelFiles = files; }
    void setDirectPort(const QString &port) { mDirectPort = port; }


    void startBackup();
    // Restores a restore set's size list (entries {"FileName" below the
    // module without the leading "/", "FileType" "File" or "Folder",
    // "fileSize"}). An empty folder is reported and the run goes on; when
    // nothing at all is found the run fails with the no-files text.
    void startRestoreOfSet(const QVariantList &sizeList);
    // The files of a recursive listing's output (the utility's listing
    // records): never a folder or the server's own bookkeeping files; with
    // a key, only the names that match it.
    static QList<QVariantMap> listedFiles(const QStringList &lines, const QString &key = QString());
    // The arguments (after the utility's path) of a recursive listing of
    // address ("user@host::module/folder/"), which transfers nothing.
    static QStringList listingArguments(const QString &port, const QString &address);
    // The process of such a listing: the password only in its environment,
    // no input; its output read at the end.
    static QProcess *listingProcess(const QString &password, QObject *parent);

    int succesFileCount() const { return std::max(0, mSuccessCount - mVerificationFailedCount); }
    // Where the run connects now, and the tunnel's PID (0 when none).
    bool usesTunnel() const { return mTunnel; }
    qint64 tunnelPid() const;
    std::optional<double> availableQuotaMB() const { return mAccount.availableQuotaMB; }
    // The command lines started so far (the size checks included).
    const QList<QStringList> &startedCommandLines() const { return mStarted; }
    // The files the size check left out.
    const QStringList &leftOut() const { return mLeftOut; }

    // SVRProcessLibController
    void updateProgress(const QString &lines, SVRProcessLib *engine) override;
    void getError(const QString &text, SVRProcessLib *engine) override;
    void processFinishedOfEngine(SVRProcessLib *engine) override;

private:
    int indexOf(SVRProcessLib *engine) const { return engine == mEngines[0] ? 0 : 1; }
    // VornTransferDriver
    bool beginRun() override;
    void writeList(const QStringList &lines, int engine) override;
    void launch(int engine, bool restart) override;
    void finishFeeding() override;
    bool engineRunning(int engine) const override { return mEngines[engine]->isRunning(); }
    void stopEngine(int engine) override { mEngines[engine]->stopProcess(); }
    void stopHelpers() override;
    bool helpersRunning() const override { return mListing != nullptr || (mWalk && mWalk->running()); }
    void releaseBeforeReport() override { stopTunnel(); }
    void releaseAfterReport() override {}
    void report() override;
    Line lineFor(int engine, bool restart) const;
    QProcess *helperProcess();
    void makeServerFolder();
    void sizeCheck(int engine, bool restart);
    void applyFit(int engine);
    void start(int engine, bool restart);
    void readErrorFile(int engine);
    void goDirect();
    // The engine's retry falls due (counted: its count was raised for it),
    // or, with none left, the run fails.
    void retryOrSpend(int engine, bool counted);
    void stopTunnel();
    // Before each run of the utility through the tunnel: the tunnel still
    // holds its port alone, or a fresh one does; otherwise the run fails
    // with the reason (false), as a tunnel that did not start at its start.
    bool tunnelHoldsItsPort();
    void writeRestoreList(const QString &root, const QStringList &names);
    void listNextFolder();
    void gatheringDone();
    bool engineIdle(int engine) const;
    void takeWalkedSlice(const VornBackupManager::Gathered &slice);
    void walkEnded(quint64 excluded);
    void dealBatch();

    Account mAccount;
    bool mUseTunnel = true;
    bool mTunnel = false;
    bool mTunnelStarted = false;
    // Why the run ended when its tunnel could not be had again mid-run.
    QString mTunnelFailure;
    StunnelLauncher::Files mTunnelFiles;
    QString mDirectPort;

    std::array<SVRProcessLib *, 2> mEngines{};
    std::array<QProcess *, 2> mChecks{};
    QProcess *mFolderRun = nullptr;
    bool mFolderMade = false;
    QList<QPair<int, bool>> mWaiting;
    // Restore sets: the folders still to list and the listing running.
    std::deque<QString> mFoldersToList;
    QProcess *mListing = nullptr;
    QString mListingError;
    std::array<bool, 2> mIdle{};
    QHash<QString, qint64> mCompleted;
    QStringList mLeftOut;
    QList<QStringList> mStarted;
    // A backup's walk, and what it found not yet dealt.
    std::unique_ptr<BackupSetWalk> mWalk;
    QStringList mBatch;
};
