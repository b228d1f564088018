#pragma once
// SolvaneCoreOperationProcessLib runs the storage-service utility once per
// startProcess() for one engine of a core operation's pool, and feeds the
// engine with what the utility writes. The utility is told through its own
// arguments ("--o=" and "--e=") to write its records to one file and its
// error text to another; no pipes are used. While it runs, a 1.0 s timer
// reads what was appended to both files since the last read; after the
// exit both files are read a last time, deleted (unless the keep-files
// setting is on) and the engine is told that the run is over.
//
// Delivery:
//   - output: decoded as UTF-8 (a character cut between two reads is held
//     until it is whole; text that is not UTF-8 is read as Mac OS Roman),
//     handed over as complete lines, each ending in "\n";
//   - error text: decoded the same way and buffered to whole lines too, so
//     that a message cut between two reads is classified once and whole;
//   - at the exit, an unfinished last line of either file is delivered with
//     a "\n" added: nothing the utility wrote is dropped.
//
// Bounds: both files lie where the utility's user can write, so each is
// read a bounded share a tick and, after the exit, as far as it reached
// then (TailedOutput.h); a line longer than LineCarry::kMaxLineLength in
// either stops the utility, ends the reading of both, and the engine hears
// why (taskDidRefuseOutput) before the run ends as any other.
//
// A run: startProcess() removes what an earlier run left in both files (the
// utility appends to them), launches the utility and runs this thread's events
// until the run is complete (the read timer and the exit notice are handled
// on this thread meanwhile). After the exit it pauses 1.0 s, reads, pauses
// 1.0 s again and sends taskDidFinishedForEngine; the pauses are skipped
// when the engine says it was stopped. A utility that cannot be started at
// all ends its run the same way, with nothing read, so the engine's retry
// or completion path still runs.
//
// Stop (stopProcess, any thread): SIGTERM to the running utility, and
// SIGKILL when it is still alive after kStopGraceMs; the run then ends as
// any other. With no utility running a stop does nothing.
//
// Identity: with a child identity set, the utility runs as that user. The
// child takes on the user's groups, group and user before it executes the
// utility; when that fails it exits with kIdentityFailedExit and runs
// nothing, never as root. Without one the utility runs as the daemon.
//
// Threads: create the runner on the engine's thread and call startProcess()
// there; every callback comes on that thread. Waits go through the timing
// layer (src/platform/Timing.h).
#include "platform/Processes.h"
#include "processes/TailedOutput.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class HVBackupProgressLogger;
class QEventLoop;
class QProcess;

namespace Timing {
class Timer;
}

class SolvaneCoreOperationProcessLib;

// The engine's side of a run; every message comes on the runner's thread.
class SolvaneCoreOperationProcessLibProtocol {
public:
    virtual ~SolvaneCoreOperationProcessLibProtocol() = default;
    // Complete output lines, each ending in "\n".
    virtual void taskDidReceiveData(const QString &lines, SolvaneCoreOperationProcessLib *runner) = 0;
    // Complete error lines, each ending in "\n" (several lines in one call).
    virtual void taskDidReceiveError(const QString &text, SolvaneCoreOperationProcessLib *runner) = 0;
    // The utility's files held a line past the cap: the utility is being
    // stopped and nothing more of this run is read. Sent once a run.
    virtual void taskDidRefuseOutput(const QString &reason, SolvaneCoreOperationProcessLib *runner) = 0;
    // The run is complete; sent last, just before startProcess() returns.
    virtual void taskDidFinishedForEngine(SolvaneCoreOperationProcessLib *runner) = 0;
    // YES skips the 1.0 s pauses after the exit (a stopped engine).
    virtual bool taskCancelledDuringExecution() = 0;
};

class SolvaneCoreOperationProcessLib : public QObject {
    Q_OBJECT
public:
    // The read interval and the two pauses after the exit.
    static constexpr qint64 kReadIntervalMs = 1000;
    static constexpr qint64 kPauseAfterExitMs = 1000;
    // Between SIGTERM and SIGKILL when a stop is asked for.
    static constexpr qint64 kStopGraceMs = 5000;
    // The exit status of a child that could not take on its identity.
    static constexpr int kIdentityFailedExit = 125;

    // logger: where the runs are traced (the engine's own).
    explicit SolvaneCoreOperationProcessLib(HVBackupProgressLogger &logger, QObject *parent = nullptr);
    // A utility still running is killed and reaped; no callback follows.
    ~SolvaneCoreOperationProcessLib() override;

    void setOperationDelegate(SolvaneCoreOperationProcessLibProtocol *delegate) { mOperationDelegate = delegate; }
    SolvaneCoreOperationProcessLibProtocol *operationDelegate() const { return mOperationDelegate; }
    // Element 0 is the utility's path, the rest its arguments. Cleared when
    // a run completes: set it before each start.
    void setArguments(const QStringList &arguments) { mArguments = arguments; }
    QStringList arguments() const { return mArguments; }
    // The utility's whole environment; unset, it inherits the daemon's.
    void setEnvironment(const std::optional<QProcessEnvironment> &environment) { mEnvironment = environment; }
    std::optional<QProcessEnvironment> environment() const { return mEnvironment; }
    // Null: the daemon's working directory. Cleared when a run completes.
    void setWorkingDirectory(const QString &path) { mWorkingDirectory = path; }
    QString workingDirectory() const { return mWorkingDirectory; }
    // The user the utility runs as; none: as the daemon (see above).
    void setChildIdentity(const std::optional<Processes::Identity> &identity) { mChildIdentity = identity; }
    const std::optional<Processes::Identity> &childIdentity() const { return mChildIdentity; }
    // The home the output files lie in: a file below it is removed from
    // there down, never through a link; otherwise its own folder is trusted.
    void setTrustedBase(const QString &path) { mTrustedBase = path; }
    void setOutDataFilePath(const QString &path) { mOutDataFilePath = path; }
    QString outDataFilePath() const { return mOutDataFilePath; }
    void setErrorDataFilePath(const QString &path) { mErrorDataFilePath = path; }
    QString errorDataFilePath() const { return mErrorDataFilePath; }

    // Starts a run and returns when it is complete (see above). Ignored
    // while a run is going on.
    void startProcess();
    // Any thread: SIGTERM now, SIGKILL after the grace period.
    void stopProcess();
    // The utility runs, or a run has not been completed yet.
    bool isRunning() const;
    bool isOperationRunning() const { return mIsOperationRunning.load(); }
    // 0 while the utility runs or when there is no process object;
    // otherwise its exit status (-1 when it could not be started or was
    // killed by a signal). Non-zero only during the reads after a failed
    // exit: the error parser reads it while classifying.
    int terminationStatus() const;
    // The exit status of the last run (-1 when the utility could not be
    // started or was killed by a signal); kept after the run is complete.
    int exitStatus() const { return mExitStatus; }
    // The running utility's process identifier; 0 when none runs.
    qint64 processId() const { return mProcessId.load(); }

    // YES when the daemon's retain-details file asks to keep the engines'
    // input, output, error and argument files after a run.
    static bool shouldRetainCoreOperationFiles();

private:
    HVBackupProgressLogger &mLogger;

    void runAsChildIdentity(QProcess *task, int serial);
    void readData(TailedOutput::Reach reach = TailedOutput::Reach::Tick);
    void refuseLongLine();
    void startOnEmptyFile(const QString &path) const;
    void deliverOutput(const QString &lines);
    void deliverError(const QString &lines);
    void onExited(int serial, int status);
    void cleanUp(int serial);
    void completeTask(int serial);
    void finishCompletion(int serial);
    void stopNow();
    bool delegateCancelled() const;
    void trace(const QString &message) const;

    SolvaneCoreOperationProcessLibProtocol *mOperationDelegate = nullptr;
    QStringList mArguments;
    std::optional<QProcessEnvironment> mEnvironment;
    QString mWorkingDirectory;
    std::optional<Processes::Identity> mChildIdentity;
    QString mTrustedBase;
    QString mOutDataFilePath;
    QString mErrorDataFilePath;

    QProcess *mTask = nullptr;
    Timing::Timer *mDataReadTimer = nullptr;
    QEventLoop *mRunLoop = nullptr;
    // Both files are cut into lines. The utility creates them in the
    // operation folder; a link put in their place is not followed.
    TailedOutput mFileHandle{TailedFile::Links::Refuse};
    TailedOutput mFileErrorHandle{TailedFile::Links::Refuse};
    std::atomic<qint64> mProcessId{0};
    std::atomic<bool> mIsOperationRunning{false};
    bool mOutputRefused = false;
    bool mTaskDidTerminate = false;
    bool mDidCompleteTask = true;
    int mExitStatus = 0;
    int mRunSerial = 0;
};
