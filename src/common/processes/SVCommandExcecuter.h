#pragma once
// SVCommandExcecuter runs one command of the storage-service utility: a
// launch path and a list of arguments, started from the list (never
// through a shell). It collects the command's standard output and error as
// text and runs the command again, with a mended argument list
// (UtilityRetry.h), after a failed name lookup of the storage server or a
// network failure: at most 3 retries, 4 runs in all.
//
// Runs:
//   excecute(&error, &pid)          synchronous; returns the output text
//   excecuteForDelete(&error, &pid) the same, never in command-file mode
//   performAsynchronousExecutionFor(kind, folder)
//                                   asynchronous; the delegate gets
//                                   vornTaskFinished, and for kinds 1
//                                   (delete) and 2 (search) the output is
//                                   spooled into chunk files of folder
//   excecute()                      streaming, with the password
//   performAsynchronousExecution()  asynchronous, with the password
//   performSynchronousExecutionFor(kind, folder)
//                                   the utility writes to its "--o=" and
//                                   "--e=" files (arguments 9 and 10); they
//                                   are read when it has exited
//
// The password set with setPassword() reaches the child only through its
// environment, as RSYNC_PASSWORD, and only in the two runs that pass it
// (and the synchronous run, when setPasswordInSynchronousRuns is on, and
// the spooled runs of kinds 1 and 2, when setPasswordInSpooledRuns is on);
// it is never in an argument list, never in this process's environment
// and never logged.
//
// Command-file mode (setIsUtf8Commnd): the last argument is the path of a
// command file holding the other arguments one per line, and the child
// gets the two arguments <launch path> "--utf8-cmd=<file>". An argument
// with a line break cannot be carried by such a file: the run fails with
// an error text saying so. A retry rewrites the file (UtilityRetry.h).
//
// Identity (setChildIdentity): the child takes on a local user's ids
// (uid, gid, supplementary groups) before it executes the utility, so the
// utility reads and writes only what that user may. A child that cannot
// take them on runs nothing and exits with kIdentityFailedExit; the run
// then fails with an error text saying so, and is never retried. Without
// an identity the child runs as this process does.
//
// Output that is not UTF-8 is read as Mac OS Roman; a character cut between
// two reads arrives whole (OutputDecoder.h).
//
// Spooling (kinds 1 and 2): when the collected output reaches 51,200
// characters, its complete lines go to a new file of the chunk folder named
// after the local time, "yyyy-MM-dd HH-mm-ss-SSS" (with "-1", "-2", ... only
// when that name is taken), and the delegate gets readOutPut. The text after
// the last line end stays collected; when it ends with "/>" it gets a line
// end. Chunk files are 0600, a folder made for them 0700. An attempt that
// has spooled output to the delegate is not retried (its rows cannot be
// taken back, and a second attempt's would be added to them): its results
// stand. A retried attempt's output replaces the earlier one's.
//
// Threads: asynchronous runs are started, stopped and reported on the
// thread that owns the executor, whose event loop must run; the delegate's
// vornTaskFinished and readOutPut arrive there, in order. Synchronous runs
// block the calling thread (any thread, one run at a time) and report on it;
// stopProcess() may then be called from another thread and stops only this
// executor's own child.
//
// Forms (the program kind when the executor is made):
//   daemon       as above; stopProcess asks the child to terminate (TERM,
//                then KILL after a short grace) and no completion
//                follows; releasing the executor kills its child.
//   application  server name and address come from User::sharedUser();
//                retries follow isNetworkError (the lookup text counts) and
//                the application's mending rules; the synchronous run
//                reports output chunks through updateProgress when
//                shouldShowprogress is on; vornTaskFinished comes without
//                the 1 s delay; stopProcess kills a child whose
//                identifier was recorded (otherwise it asks it to
//                terminate, as above) and the run still completes; releasing the executor leaves the child
//                running.
//   monitor      as the application, but its synchronous run never
//                retries, its mending changes only the last two arguments,
//                and it has no command-file mode.
#include "processes/OutputDecoder.h"
#include "settingskeys/Program.h"
#include "processes/UtilityRetry.h"

#include "platform/Processes.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class SVCommandExcecuter;

class SVCommandDelegate {
public:
    virtual ~SVCommandDelegate() = default;
    // The streaming run's output and error chunks, and the end of its
    // output; delivered on the thread that called excecute().
    virtual void getOutput(const QString &text) = 0;
    virtual void getError(const QString &text) = 0;
    virtual void onTaskCompletion() = 0;
    // Output chunks of the application's synchronous run (shouldShowprogress).
    virtual void updateProgress(const QString &text, SVCommandExcecuter *executer) {}
    // An asynchronous run has ended; outStr() and errorStr() hold its texts.
    virtual void vornTaskFinished(SVCommandExcecuter *executer) {}
    // A chunk file was written into the chunk folder.
    virtual void readOutPut(SVCommandExcecuter *executer) {}
    virtual QString outFilePath() { return QString(); }
    // Asked while a large output file is read in parts.
    virtual bool isCanceled() { return false; }
};

class SVCommandExcecuter : public QObject {
    Q_OBJECT
public:
    // Collected output beyond which kinds 1 and 2 spool (characters).
    static constexpr qsizetype kSpoolThreshold = 51200;

    // The exit status of a child that could not take on its identity.
    static constexpr int kIdentityFailedExit = 124;

    explicit SVCommandExcecuter(QObject *parent = nullptr);
    ~SVCommandExcecuter() override;

    // The user the utility runs as; none: as this process.
    void setChildIdentity(const std::optional<Processes::Identity> &identity) { mChildIdentity = identity; }
    const std::optional<Processes::Identity> &childIdentity() const { return mChildIdentity; }

    void setCommandString(const QString &path) { mCommandString = path; }
    QString commandString() const { return mCommandString; }
    void setCommandArguments(const QStringList &arguments) { mCommandArguments = arguments; }
    QStringList commandArguments() const { return mCommandArguments; }
    void setPassword(const QString &password) { mPasswordStr = password; }
    QString password() const { return mPasswordStr; }
    void setPasswordInSynchronousRuns(bool on) { mPasswordInSynchronousRuns = on; }
    void setPasswordInSpooledRuns(bool on) { mPasswordInSpooledRuns = on; }
    void setDelegate(SVCommandDelegate *delegate) { mDelegate = delegate; }
    SVCommandDelegate *delegate() const { return mDelegate; }
    // The storage server's name as the arguments carry it, and its numeric
    // address for retries after a failed lookup (daemon form).
    void setVornServerIP(const QString &name) { mVornServerIP = name; }
    QString VornServerIP() const { return mVornServerIP; }
    void setServerIP(const QString &address) { mServerIP = address; }
    QString serverIP() const { return mServerIP; }
    void setIsUtf8Commnd(bool on) { mIsUtf8CommandArg = on; }
    void shouldShowprogress(bool show) { mShowProgress = show; }
    // The chunk folder; a null path keeps the previous one.
    void setListingPath(const QString &path);
    QString listingFolderPath() const { return mListingFolderPath; }

    QString outStr() const { return mOutStr; }
    QString errorStr() const { return mErrorStr; }
    // The asynchronous run's child process (owned by the executor).
    QProcess *task() const { return mTask; }
    // Replaces the idle asynchronous task object (taken over).
    void setTask(QProcess *task);
    qint32 processId() const { return mProcessId.load(); }
    int executerType() const { return mExecuterType; }
    int retryCount() const { return mRetryCount; }
    bool taskDidTerminate() const { return mTaskDidTerminate; }
    // The exit status of the asynchronous run's last attempt when its child
    // ran and exited by itself; none when it never started or was killed.
    std::optional<int> exitCode() const { return mExitCode; }

    // YES while a child of this executor runs.
    bool isRunning() const;

    // ---- Synchronous runs (SVCommandExcecuterRuns.cpp) ---------------------
    // Runs the command and waits for it; returns its standard output. The
    // process identifier is reported as soon as the child has started. The
    // error text is what the last attempt wrote to its standard error, or a
    // null text when it wrote nothing. isRetry keeps the retry count.
    QString excecute(QString *error, qint32 *processId, bool isRetry = false);
    QString excecuteForDelete(QString *error, qint32 *processId, bool isRetry = false);
    // The streaming run with the password: output chunks to getOutput,
    // error chunks to getError, then onTaskCompletion; returns when the
    // child has ended.
    void excecute();

    // ---- Asynchronous runs (SVCommandExcecuterAsync.cpp) -------------------
    void performAsynchronousExecutionFor(int kind, const QString &folder, bool isRetry = false);
    // With the password; keeps the retry count, never spools.
    void performAsynchronousExecution();
    // Starts the child on a thread of its own; when it has exited, its
    // output and error files (arguments 9 and 10 without their first four
    // characters) are read into outStr and errorStr (large output in parts,
    // spooled), deleted, and the delegate gets vornTaskFinished.
    void performSynchronousExecutionFor(int kind, const QString &folder);
    // Moves the complete lines of the collected output into a chunk file.
    void wrireOutStrIntoFile();

    // ---- Stopping -----------------------------------------------------------
    void stopProcess();
    // Asks the child to terminate (killed after a short grace); the run
    // still completes.
    void stopProcessForRestore();
    // Suspends (YES) or resumes (NO) the running child.
    void pause(bool paused);

    // ---- Arguments and failures ---------------------------------------------
    // The server name the arguments carry.
    QString defaultUserAtServerValue() const;
    // The first argument holding the server name, or -1.
    int getIndexOfUserAtServer() const;
    // The first argument holding the account's port argument (User::Port), or -1.
    int getIndexOfPortArgument() const;
    // YES for the port argument (as getIndexOfPortArgument), NO for the
    // server name (as getIndexOfUserAtServer).
    int getIndexOfArgVal(bool portArgument) const;
    // One of the four network texts.
    bool handleNetworkErrors(const QString &text) const;
    // A network text or the lookup text (the applications' retry test).
    bool isNetworkError(const QString &text) const;

private:
    enum class AsyncMode { Kinds, WithPassword };
    struct Launch {
        QString program;
        QStringList arguments;
        QString problem; // why the command cannot run; null when it can
    };

    bool isDaemonForm() const { return mForm == ProgramKind::Daemon; }
    bool commandFileMode() const { return mIsUtf8CommandArg && mForm != ProgramKind::Monitor; }
    QString serverNameForRetry() const;
    QString serverAddressForRetry() const;
    Launch launchFor(bool allowCommandFile) const;
    void prepare(QProcess &process, const Launch &launch, bool withPassword) const;
    // The error text of a child that ended without taking on its identity;
    // null for any other end.
    QString identityFailure(const QProcess &process) const;
    static void applyChildIdentity(QProcess &process, const std::optional<Processes::Identity> &identity);
    static QString identityFailureText(const std::optional<Processes::Identity> &identity, QProcess::ExitStatus status,
                                       int exitCode);
    // Decides whether a failed attempt is run again and mends the argument
    // list (counting the retry); false when the attempt's results stand.
    bool prepareRetry(const QString &errorText, bool commandFile, bool synchronous, QString *problem);

    QString runSynchronously(QString *error, qint32 *processId, bool isRetry, bool forDelete);

    void startAsync(AsyncMode mode);
    void replaceTask(QProcess *task);
    void onChunk(int serial, QProcess::ProcessChannel channel);
    void onTaskEnded(int serial);
    void complete(int serial);
    void finishAsync();
    void readLaunchFiles(const QStringList &taskArguments, const QString &identityFailure);
    void notifyFinished(bool delayed);

    ProgramKind mForm;
    QString mCommandString = QStringLiteral("");
    QStringList mCommandArguments;
    bool mShowProgress = false;
    QString mPasswordStr = QStringLiteral("");
    bool mPasswordInSynchronousRuns = false;
    bool mPasswordInSpooledRuns = false;
    SVCommandDelegate *mDelegate = nullptr;
    bool mTaskDidTerminate = false;
    std::atomic<qint32> mProcessId{0};
    QString mOutStr = QStringLiteral("");
    QString mErrorStr = QStringLiteral("");
    int mOutputCount = 0;
    int mExecuterType = 0;
    QString mListingFolderPath;
    QString mVornServerIP = QStringLiteral("");
    QString mServerIP = QStringLiteral("");
    int mRetryCount = 0;
    bool mIsUtf8CommandArg = false;
    std::optional<Processes::Identity> mChildIdentity;

    // The asynchronous run.
    QProcess *mTask = nullptr;
    AsyncMode mAsyncMode = AsyncMode::Kinds;
    OutputDecoder mOutDecoder;
    OutputDecoder mErrDecoder;
    int mRunSerial = 0;
    // Asks the running task to terminate, and kills it after the grace.
    void terminateTask();
    bool mCompletionDue = false;
    // The current attempt spooled output to the delegate (readOutPut).
    bool mOutputHandedOn = false;
    bool mStopRequested = false;
    // The current attempt's child was started (a launch problem starts none).
    bool mTaskStarted = false;
    std::optional<int> mExitCode;

public:
    // The child of a synchronous run or of performSynchronousExecutionFor,
    // which runs on another thread: signalled through a process file
    // descriptor, so a signal can never reach a process that merely reuses
    // its identifier.
    struct ChildHandle {
        std::mutex mutex;
        int pidfd = -1;
        bool stopRequested = false;
        // A stop that came while the run was starting, before its child was
        // attached: carried out as soon as it is (0, SIGTERM or SIGKILL).
        int pendingStop = 0;
        void attach(qint64 pid);
        void detach();
        bool isAttached();
        // Sends a signal to the attached child; SIGKILL also marks the run
        // as stopped, so that it is not retried.
        bool signal(int signalNumber);
        // Asks the attached child to terminate (marking the run stopped)
        // and kills it when it has not ended after a short grace.
        bool terminate();
        bool wasStopped();
        void clearStop();
    };

private:
    std::shared_ptr<ChildHandle> mChild;
};
