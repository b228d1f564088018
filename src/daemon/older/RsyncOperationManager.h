#pragma once
// RsyncOperationManager: a classic (rsync-protocol) account's runs of the
// older engine driver. The driver keeps its lists, engines, retries, pause
// and one outcome; this class gives it what differs for the rsync-protocol
// utility:
//   - the command lines (the module "havrel" on the server, directly or
//     through a local TLS tunnel), the bandwidth limit from the throttle
//     file at each start;
//   - the account password in the child's environment (RSYNC_PASSWORD),
//     never on a command line or in the daemon's own environment;
//   - the error phrases of rsync and what they mean for retries, failed
//     files and the session log;
//   - the size check of a backup list against the account's free quota:
//     files that do not fit are left out and counted as failed, never
//     dropped unreported; without a known quota nothing is left out;
//   - the TLS tunnel of the run: its own configuration (0600, removed once
//     read), PID file and log in a root-owned folder of the run, on a free
//     local port, stopped by its own PID at the end of the run. A run
//     that logs in first gives each login try a tunnel of its own, ended
//     with the try, and starts the engines' once a try passed. After an
//     engine's third retry through the tunnel (a job runner run's first)
//     the run goes direct, the other engine stopped to be tried again, for
//     this run only (the account's choice of the tunnel is kept), and
//     says so in the session log.
// A restart while paused is held by the driver until the resume, so a
// paused limit never reaches the utility.
#include "older/OlderOperationsLink.h"
#include "older/OlderEngineDriver.h"
#include "platform/Processes.h"
#include "model/SolvaneUserData.h"
#include "rsync/ClassicRsyncRules.h"
#include "rsync/StunnelLauncher.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

class RsyncOperationManager : public OlderEngineUtility {
public:
    // rsync's exit status for a protocol error.
    static constexpr int kProtocolErrorExit = 4;
    enum class Kind { Backup, Restore };

    struct Setup {
        Kind kind = Kind::Backup;
        QString executable;
        QString user, server;
        QString password;         // into the child's environment only
        QString destination;      // backups: the folder in the module ("/<machine>")
        QString restoreTarget;    // restores: the local folder
        bool ssl = true;          // the account goes through the tunnel
        bool business = false;    // business accounts have no size check
        std::optional<double> availableQuotaMB; // backups: the free quota; none: unknown
        QString directPort;       // the server's rsync port
        QString tunnelBase;       // root-owned folder where the run's tunnel folder is made
        // Backups: a dry run of the utility against the module must show a
        // clean exit before anything is sent (up to kLoginAttempts tries;
        // after kLoginAttemptsBeforeDirect failed ones a run through the
        // tunnel tries directly, for this run only: a peer that blocks the
        // tunnel's port does not change the account's choice of it). A run
        // whose login never passes fails with loginFailedText(), and no
        // engine starts.
        bool loginCheck = false;
        // A run of the job runner: its tunnel's start is traced in the
        // daemon trace.
        bool jobRunner = false;
        // The account and profile of the run (the login check's server
        // names are theirs).
        QString account, profile;
        // The user the run's engines run as (the driver's runAs, which
        // makeRsyncOperationDriver copies here): the size check's dry run
        // reads the same files and runs as that user too. The login and
        // server-folder runs touch no local file of the user's and stay
        // the daemon's.
        std::optional<Processes::Identity> runAs;
    };

    // One command line's pieces (byName, restores: chosen files, each
    // landing by its name).
    struct Line : ClassicRsync::TransferLine {
        Kind kind = Kind::Backup;
        QString parent;        // restores: the list's folder on the server
        // A run of the job runner: a backup's own line, one form at every
        // start ("--relative" first, "-z" beside "--compress"); a
        // restore's error copy named "--errlog-from=".
        bool runnerLine = false;
    };

    static constexpr int kTunnelRetriesBeforeDirect = 3;
    static constexpr int kRunnerTunnelRetriesBeforeDirect = 1;
    static constexpr int kLoginAttempts = 6;
    static constexpr int kLoginAttemptsBeforeDirect = 3;
    // Bandwidth factor: a throttle percentage to the rate rsync takes.
    static constexpr double kBandwidthFactor = ClassicRsync::kBandwidthFactor;

    // A classic account's pieces: the configured utility, its login and
    // server, the tunnel choice, the free quota of its quota record.
    // runner: a job runner's run, whose free quota is counted as
    // runnerFreeQuotaMB() gives it.
    static Setup forAccount(const SolvaneUserData &account, Kind kind, const QString &profile, const QString &user,
                            bool runner = false);
    // The free quota of a job runner's backup, in whole megabytes: the total
    // less the used figure (a negative used figure counting as 0), rounded
    // half away from zero and never below 0 (0 without a total).
    static double runnerFreeQuotaMB(const QVariantMap &quota);

    explicit RsyncOperationManager(const Setup &setup);
    ~RsyncOperationManager() override;

    // The command line (executable first) of a start or restart.
    static QStringList commandLine(const Line &line);
    // The size check of a backup list (engine 0 or 1: "-j" or "-J").
    static QStringList precheckCommandLine(const Line &line, int engine);
    // The login dry run's command line (executable first).
    static QStringList loginCommandLine(const Line &line);
    // Whether the dry run's verbose output shows a clean exit: its first
    // "_exit_cleanup(code=N," line (after the role rsync may put first)
    // says code 0.
    static bool loginSucceeded(const QByteArray &output);
    static QString loginFailedText();
    // The rate of a throttle file's text ("100" -> 32765; 0 for no text).
    static qint64 bandwidthLimit(const QString &throttleText) { return ClassicRsync::bandwidthLimit(throttleText); }
    // The user's text for an error line (the line itself when none fits).
    static QString description(const QString &text);
    // Error text of engine (0 or 1): retries, failed files, account states;
    // a protocol error (code 4) stops the run with the server's words, unretried.
    static OlderEngineErrors::Finding classify(OlderEngineRun &run, const QString &text, int engine, int exitStatus);

    // The size check (shared with the application's classic driver).
    using Fit = ClassicRsync::Fit;
    static Fit fitToQuota(const QStringList &incList, const QStringList &newList, double availableMB,
                          const std::function<qint64(const QString &)> &sizeOf)
    {
        return ClassicRsync::fitToQuota(incList, newList, availableMB, sizeOf);
    }
    static QString resultFile(const QString &folder, const char *what, int engine)
    {
        return ClassicRsync::resultFile(folder, what, engine);
    }

    // Where the run connects now.
    bool usesTunnel() const override { return mTunnel; }
    quint16 tunnelPort() const { return mRunTunnel->port(); }
    qint64 tunnelPid() const;
    std::optional<double> availableQuotaMB() const { return mQuota; }

    // OlderEngineUtility
    QStringList arguments(const OlderEngineCommandLine::Pieces &files, int engine) override;
    void adjustEnvironment(QProcessEnvironment &environment) const override;
    OlderEngineErrors::Finding readErrors(OlderEngineRun &run, const QString &text, int engine, int exitStatus) override;
    void beforeLaunch(OlderEngineRun &run, int engine, const QString &inputList, std::function<void()> go) override;
    void runStarts() override;
    void runEnded() override;
    void wordOutcome(OlderRunOutcome &outcome, const OlderRunOutcome::Run &facts) const override;
    QString retrying(int engine, int count) override;
    QString restoreInput(const QString &root, bool rootMarker, const QString &lines) const override;

    // A session-log line of the size check (files left out).
    std::function<void(const QString &)> sessionLine;

    // The login dry run alone, before a job starts: the same tries, tunnel
    // and server look-ups as a run's own check; done is told (on this
    // thread, after the tunnel stopped) whether a try passed. The output
    // stays as the daemon's login output for the caller to read.
    void checkLoginAlone(std::function<void(bool passed)> done);

private:
    Line lineFor(const OlderEngineCommandLine::Pieces &files, int engine) const;
    // False, traced, when the tunnel did not start (its port is then 0).
    bool startTunnel();
    bool tunnelReady();
    void failStart(OlderEngineRun &run, int engine, std::function<void()> go);
    void loginTryFailed();
    void stopTunnel();
    void applyFit(OlderEngineRun &run, int engine, const QString &inputList);
    void sizeCheck(OlderEngineRun &run, int engine, const QString &inputList, std::function<void()> go);
    // A run of the utility beside the engines (the login, the machine's
    // folder, a size check): the account's password in its environment,
    // its output into output (nowhere when empty).
    QProcess *helperProcess(const QString &output = QString(), bool asUser = false) const;
    void makeServerFolder();
    void checkLogin();
    void killRuns();

    // Engines that wait for the machine's folder on the server: engines
    // starting together would race to make it, and rsync fails the one
    // that loses ("mkdir ... failed: File exists").
    struct Waiting {
        OlderEngineRun *run;
        int engine;
        QString inputList;
        std::function<void()> go;
    };
    QList<Waiting> mWaiting;
    QProcess *mFolderRun = nullptr;
    bool mFolderMade = false;
    // The next login try's server (its tunnel goes there).
    void useServer(const QString &server);
    // Lives as long as the manager: answers for it are dropped after.
    std::unique_ptr<QObject> mContext = std::make_unique<QObject>();
    QProcess *mLoginRun = nullptr;
    std::function<void(bool)> mLoginAlone;
    void loginAloneEnded(bool passed);
    int mLoginAttempts = 0;
    bool mLoggedIn = false;

    Setup mSetup;
    bool mTunnel = false;
    const std::unique_ptr<OlderRunTunnel> mRunTunnel;
    std::optional<double> mQuota;
    std::array<QProcess *, 2> mPrechecks{};
};

// The classic driver of an older-path run: an older engine driver whose
// utility is the rsync-protocol one.
OlderEngineDriver *makeRsyncOperationDriver(OlderEngineDriver::Setup setup, const RsyncOperationManager::Setup &classic,
                                            QObject *parent);
