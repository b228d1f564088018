#pragma once
// SVRProcessLib runs one invocation of a command-line utility (the
// rsync-protocol utility of legacy accounts, or the storage-service
// utility's listings) with its standard output and error connected through
// pipes, and hands the output to its controller as it arrives: complete
// output lines through updateProgress, error output as it comes through
// getError. When the child has exited and its pipes are drained, the
// runner waits 20 ms, cleans up, and 1.0 s later sends
// processFinishedOfEngine.
//
// Output is decoded as UTF-8, each stream on its own: a character cut
// between two reads is completed by the next one, and bytes that are not
// UTF-8 are read as Mac OS Roman (OutputDecoder.h). At the end of the run a
// last output line without a line end, and any bytes still held back, are
// delivered as well, so no output is lost.
//
// The environment given with setEnvironment() is the child's whole
// environment (the rsync engine puts the account password there as
// RSYNC_PASSWORD); nothing is set in this process's own environment.
//
// Threads: create the runner, start and stop its runs on one thread whose
// event loop runs; reads, the exit notice, the cleanup and every
// controller call happen there, in order.
#include "processes/EngineByteCounters.h"
#include "processes/OutputDecoder.h"
#include "processes/UtilityRunnerBase.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class SVRProcessLib;

class SVRProcessLibController : public UtilityRunnerController<SVRProcessLib> {};

class SVRProcessLib : public UtilityRunnerObject<SVRProcessLib, SVRProcessLibController> {
    Q_OBJECT
public:
    // Made as UtilityRunnerObject is (every caller of the older form left
    // the three pipes unset; the runner always makes its own), with seTask.
    using UtilityRunnerObject::UtilityRunnerObject;
    // A child still running is killed; no callback follows.
    ~SVRProcessLib() override;

    // The byte counters of the engine's progress arithmetic come from
    // EngineByteCounters; the session size is set to 0 at each start.

    // Starts a run (on the owner thread). Ignored while a run is going on.
    void startProcess();
    // YES while the child runs (terminationStatus, waitUntilExit:
    // UtilityRunSettings).
    bool isRunning() const;

    // Kills this runner's child (SIGKILL) when it has not exited; the run
    // then ends as any other, with its finish callback.
    void stopProcess();
    void stopProcessForRestore() { stopProcess(); }

private:
    void onOutput(QProcess::ProcessChannel channel);
    void deliver(QProcess::ProcessChannel channel, const QString &text);
    void taskStopped(int serial);
    void cleanup(int serial);

    OutputDecoder mOutDecoder;
    OutputDecoder mErrDecoder;
    LineCarry mCarry;
    bool mTerminated = false;
};
