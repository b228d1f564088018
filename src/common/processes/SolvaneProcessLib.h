#pragma once
// SolvaneProcessLib runs one invocation of the storage-service utility for
// an engine. The caller builds the whole argument list (element 0 is the
// utility's path) including "--o=<file>" and "--e=<file>", which make the
// utility write its output and error output to files. The runner tails
// those two files once a second, hands complete output lines to its
// controller, sorts the error output, retries after name-lookup and network
// failures (not in the windowed application), and reports the end of the
// run.
//
// A run: startProcess() launches the utility; when it has exited, and 1.0 s
// later (at once for a cancelled run), the cleanup reads what is left,
// closes and deletes the output, error and argument files, and either
// starts a retry or sends processFinishedOfEngine 1.0 s later (at once for
// a cancelled run).
//
// Error output is sorted read by read: a text holding "svvorn: getaddrinfo"
// (with both a server name and address set) or one of the network texts
// (UtilityRetry.h) marks the run for a retry and is held back; when no
// retry follows (none possible, or the retries are used up) it goes to
// getError before the finish callback. Any other text goes to getError at
// once. At most 3 retries are made over the
// runner's lifetime, on port 4437 and, after a failed lookup, with the
// server's address in place of its name. A cancelled run is never retried.
//
// Output is decoded as UTF-8; a character cut between two reads is
// completed by the next one, and output that is not UTF-8 is read as Mac
// OS Roman (OutputDecoder.h). A last output line without a line end is
// delivered as it is when the run ends, so no output is lost.
//
// Threads: create the runner, start its runs and stop them on one thread
// whose event loop runs (the owner thread); its timer, the child's exit
// notice, the cleanup and every controller call happen there, in order.
// The child's standard input is the null device; its standard output and
// error are this program's own (the utility writes to its files).
//
// Forms (the program kind when the runner is made): in the windowed
// application there is no command-file mode, no server name or address, no
// cancelled flag and no retry; every non-empty error text goes to getError,
// and the 1.0 s waits always apply.
#include "processes/EngineByteCounters.h"
#include "settingskeys/Program.h"
#include "processes/TailedOutput.h"
#include "processes/UtilityRunnerBase.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace Timing {
class Timer;
}

class SolvaneProcessLib;

class SolvaneProcessLibController : public UtilityRunnerController<SolvaneProcessLib> {
public:
    // Sent by stopProcess when no process has been launched yet.
    virtual void cleanUpSection() {}
};

class SolvaneProcessLib : public UtilityRunnerObject<SolvaneProcessLib, SolvaneProcessLibController> {
    Q_OBJECT
public:
    // Made as UtilityRunnerObject is (the caller-supplied pipes of the older
    // form are not taken: the utility always writes to the files named in
    // its arguments), with seTask.
    using UtilityRunnerObject::UtilityRunnerObject;
    // A child still running is killed; no callback follows.
    ~SolvaneProcessLib() override;

    // Arguments (UtilityRunSettings): in command-file mode the last element
    // is the path of the command file.
    // The output, error and command file paths ("" until set).
    void setOutDataText(const QString &path) { mOutDataText = path; }
    void setErrorDataText(const QString &path) { mErrorDataText = path; }
    void setArgDataText(const QString &path) { mArgDataText = path; }
    QString outDataText() const { return mOutDataText; }
    QString errorDataText() const { return mErrorDataText; }
    QString argDataText() const { return mArgDataText; }
    // The storage server's name as the target carries it, and its numeric
    // address; a null text leaves the value unchanged.
    void setServerName(const QString &name);
    void setServerIP(const QString &address);
    QString serverName() const { return mServerName; }
    QString serverIP() const { return mServerIP; }
    // Command-file mode: the utility gets the one argument
    // "--utf8-cmd=<last element>" and reads the others from that file.
    void setIsUtf8Commnd(bool on) { mIsUtf8Command = on; }
    bool isUtf8Commnd() const { return mIsUtf8Command; }
    void setIsCancelled(bool cancelled) { mIsCancelled = cancelled; }
    bool isCancelled() const { return mIsCancelled; }

    // The byte counters of the engine's progress arithmetic come from
    // EngineByteCounters; the session size is set to 0 at each start.

    // Starts a run (on the owner thread). Ignored while a run is going on.
    void startProcess();
    // YES while the child runs or a run has not been cleaned up yet
    // (terminationStatus, waitUntilExit: UtilityRunSettings).
    bool isRunning() const;
    int retryCount() const { return mRetryCount; }

    // Kills this runner's child (SIGKILL) when one was launched and has not
    // exited; the run then ends as any other, with its finish callback.
    // When no child was ever launched, the controller gets cleanUpSection.
    void stopProcess();
    void stopProcessForRestore() { stopProcess(); }
    // The same without cleanUpSection.
    void stopProcessForDedup();
    // These have no effect.
    void pause(bool paused) {}
    void taskStopped(QProcess *task) {}
    void haltforamoment() {}

    // The 1-second read timer (null when none was started).
    Timing::Timer *mDataReadTimer() const { return mReadTimer; }
    // Stops the current read timer; a timer given here is used from now on
    // (it stays its owner's).
    void setMDataReadTimer(Timing::Timer *timer);

private:
    bool isApplicationForm() const { return mForm == ProgramKind::Application; }
    bool commandFileMode() const { return mIsUtf8Command && !isApplicationForm(); }
    void ensureReadTimer();
    void readStep(TailedOutput::Reach reach = TailedOutput::Reach::Tick);
    void handleErrorText(const QString &text);
    void onExited(int serial);
    void cleanup(int serial);
    void failRun(const QString &text);
    void sendFinished();
    void scheduleFinished(bool atOnce);
    void retry();
    void deliverHeldErrors();

    // The program kind when the runner is made.
    ProgramKind mForm = Program::kind();
    QString mOutDataText = QStringLiteral("");
    QString mErrorDataText = QStringLiteral("");
    QString mArgDataText = QStringLiteral("");
    QString mServerName = QStringLiteral("");
    QString mServerIP = QStringLiteral("");
    bool mIsUtf8Command = false;
    bool mLookupError = false;
    bool mNetworkError = false;
    QString mHeldErrorText;
    int mRetryCount = 0;
    bool mIsCancelled = false;

    Timing::Timer *mReadTimer = nullptr;
    bool mOwnsReadTimer = false;
    // Output is cut into lines; error text is sorted as it comes.
    TailedOutput mOutFile;
    TailedOutput mErrFile;
    bool mExitHandled = false;
};
