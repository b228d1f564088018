// An engine's start: the command line of its run on a list, the files it
// is handed, its process (as the run's user), the traces of its start, and
// the signals that reach it and what it started.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "older/OlderRunAs.h"
#include "platform/ProcessStarts.h"
#include "platform/Timing.h"
#include "utility/ProxySettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QPointer>
#include <QProcess>

#include <csignal>
#include <utility>
#include <sys/types.h>
#include <unistd.h>

using namespace OlderEngineDriverPrivate;

namespace {

// Every process below root (its children, theirs...), from /proc.
QList<pid_t> descendantsOf(pid_t root)
{
    QMultiHash<pid_t, pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold anything.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(pid_t(fields.at(1).toInt()), pid);
    }
    QList<pid_t> out;
    QList<pid_t> next{root};
    while (!next.isEmpty())
        for (const pid_t child : children.values(next.takeFirst())) {
            out << child;
            next << child;
        }
    return out;
}
constexpr int kIdentityFailedExit = 126;

} // namespace

void OlderEngineDriver::launch(int e, bool restart)
{
    Engine &engine = mEngines[e];
    engine.atSmallFilesStage = false;
    if (!mSetup.utility) {
        startProcess(e, restart);
        return;
    }
    // A restart while paused waits for the resume: the utility would take
    // the paused throttle for a rate.
    if (mRun.paused) {
        trace(QStringLiteral("Engine %1 waits for the resume to start").arg(e + 1));
        engine.heldRestart = true;
        return;
    }
    engine.launching = true;
    QPointer<OlderEngineDriver> self(this);
    mSetup.utility->beforeLaunch(mRun, e, path(inputListName(e)), [self, e, restart] {
        if (!self)
            return;
        self->mEngines[e].launching = false;
        if (self->mEnded)
            return;
        // A utility that found the run cannot go on (its login failed)
        // ends it before the engine starts.
        if (self->mRun.cancelling || !self->mRun.criticalText.isEmpty()) {
            self->mRun.startFailed[e] = false;
            self->processFinished(e);
            return;
        }
        if (std::exchange(self->mRun.startFailed[e], false)) {
            self->mRun.retryFlag[e] = true;
            self->processFinished(e);
            return;
        }
        self->startProcess(e, restart);
    });
}

void OlderEngineDriver::firstLaunch(int e)
{
    if (mSetup.utility) {
        launch(e, false);
        return;
    }
    // The next first start comes a moment after this one, in a timer's
    // slot: the daemon's thread serves other clients meanwhile. The held
    // engine counts as starting, so that the run does not end around it.
    if (mFirstStartPausing) {
        mHeldFirstStarts.append(e);
        mEngines[e].launching = true;
        return;
    }
    launch(e, false);
    // A storage engine's start is followed by a second's pause before the
    // next one; the job runner keeps its own short one.
    holdFirstStarts(storageTraces() ? kStorageStartGapMs : kFirstStartPauseMs);
}

void OlderEngineDriver::holdFirstStarts(qint64 ms)
{
    mFirstStartPausing = true;
    Timing::singleShot(ms, this, [this] {
        mFirstStartPausing = false;
        // The engines held start one pause apart, in the order they came.
        if (mHeldFirstStarts.isEmpty())
            return;
        const int held = mHeldFirstStarts.takeFirst();
        mEngines[held].launching = false;
        if (mEnded)
            return;
        // A run that is ending meanwhile starts no engine: this one ends
        // as one that never ran, by the run's own end path.
        const bool ending = mRetriesExhausted || mRun.cancelling || mRun.underMaintenance || mRun.quotaExceeded
                            || mRun.noSpace || mRun.accountBlocked || mRun.unauthorised || !mRun.criticalText.isEmpty();
        if (ending) {
            const QList<int> others = std::exchange(mHeldFirstStarts, {});
            for (const int other : others)
                mEngines[other].launching = false;
            processFinished(held);
            for (const int other : others)
                if (!mEnded)
                    processFinished(other);
            return;
        }
        firstLaunch(held);
    });
}

void OlderEngineDriver::signalEngine(int e, int signal)
{
    // Utility runs lead their own process group: a signal reaches them and
    // every process they started, and nothing else.
    // The utility may put what it starts into groups of their own: those
    // are reached one by one.
    QProcess *process = mEngines[e].process;
    if (!mSetup.utility || !process || process->processId() <= 0)
        return;
    const pid_t pid = pid_t(process->processId());
    ::kill(-pid, signal);
    for (const pid_t child : descendantsOf(pid))
        ::kill(child, signal);
}

void OlderEngineDriver::startProcess(int e, bool restart)
{
    Engine &engine = mEngines[e];
    // An engine whose list is gone starts nothing: the utility would fail on
    // it at every retry, and the run would end blaming the connection. The
    // engine goes on as one that ended, and the run as one that lost a list.
    if (!QFileInfo::exists(path(inputListName(e)))) {
        HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
        const QString engineNo = QString::number(e + 1);
        const QString missing = restart ? QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(engineNo)
                                        : QStringLiteral("fireBackupProcessForEnginge%1WithFile: %1 source file not exist").arg(engineNo);
        if (mSetup.jobRunner && mSetup.utility && !restart) {
            log->logDaemonTrace(missing, false);
            log->logDaemonTrace(QStringLiteral("Exit of fireBackupProcessForEnginge%1WithFile  ").arg(engineNo), true);
        } else if (mSetup.jobRunner) {
            runnerStepTrace(restart ? missing : QStringLiteral("fireBackupProcessForEnginge1WithFile: 1 source file not exist"));
        } else {
            trace(missing);
        }
        mListLost = true;
        mRun.retryFlag[e] = false;
        mRun.retryInProgress[e] = false;
        processFinished(e);
        return;
    }
    OlderEngineCommandLine::Pieces p = mSetup.pieces;
    p.restart = restart;
    p.relaunchAsLaunch = mSetup.jobRunner;
    if (mRun.isRestore()) {
        p.restoreRootMarker = engine.restoreRootMarker;
        p.restoreFolder = engine.restoreFolder;
    }
    // The classic utility of a set-up run writes its records on its output
    // and its errors to one file per engine, made afresh at each start and
    // removed once read; the others keep a pair of files per list, and a
    // later stage's lists leave the engine on the number it had.
    const bool engineErrorFile = classicEngineFiles();
    int number = mStageOutputNumbers[e] >= 0 ? mStageOutputNumbers[e] : engine.list;
    // In the small files' stage an engine's next lists leave it on the
    // number of its first one there, as when the stage follows large files.
    if (mSetup.smallFilesStage && !mRun.isRestore()) {
        if (engine.outputNumber < 0)
            engine.outputNumber = number;
        number = engine.outputNumber;
    }
    p.outFile = engineErrorFile ? QString() : path(QStringLiteral("OutData_%1.txt").arg(number));
    p.errorFile = engineErrorFile ? path(e == 0 ? QStringLiteral("ErrorA") : QStringLiteral("ErrorB"))
                                  : path(QStringLiteral("ErrorData_%1.txt").arg(number));
    p.bandwidthFile = path(throttleFileOf(e, mSetup.jobRunner));
    p.cancelFile = path(kCancelFile);
    p.tempFolder = path(kTempFolder);
    p.inputList = path(inputListName(e));
    const bool errorLog = p.run == OlderEngineCommandLine::Run::VersionRestore;
    if (errorLog)
        p.errorLogFile = path(e == 0 ? QStringLiteral("ErrorA") : QStringLiteral("ErrorB"));
    if (mSetup.checksumsValid)
        p.checksumsValid = mSetup.checksumsValid(mFolder);
    // The utility appends to its files: a run on a list starts them afresh.
    // A utility run as a user cannot make a file in the run folder, so
    // both are made for it, empty and its own.
    QStringList exchange{p.errorFile};
    if (!p.outFile.isEmpty())
        exchange.prepend(p.outFile);
    if (errorLog)
        exchange << p.errorLogFile;
    for (const QString &file : std::as_const(exchange))
        QFile::remove(file);
    if (mSetup.runAs) {
        for (const QString &file : std::as_const(exchange))
            writeExchangeFile(QFileInfo(file).fileName(), QByteArray());
    }
    engine.outFile = mSetup.utility ? QString() : p.outFile;
    engine.errorFile = p.errorFile;
    engine.outRead = engine.errorRead = 0;
    engine.outPartial.clear();
    engine.outputRefused = false;
    engine.errorPartial.clear();
    engine.errorsOfRun.clear();
    engine.heldErrors.clear();
    mRun.previousRuns[e] = mRun.transferred[e];

    QStringList arguments = mSetup.utility ? mSetup.utility->arguments(p, e) : OlderEngineCommandLine::arguments(p);
    passProxyPasswordByFile(arguments);
    traceEngineStart(e, restart, number, arguments);
    ++mStarts;
    runEngineProcess(e, arguments);
}

// The proxy password among the arguments goes to a file of the run's user.
void OlderEngineDriver::passProxyPasswordByFile(QStringList &arguments)
{
    // A proxy password never goes on the command line, where every local
    // user could read it: the utility reads it from a file only its user
    // can read.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1String("--proxy=")))
            continue;
        const QStringList parts = ProxySettings::utilityArguments(arguments.at(i), [this](const QByteArray &password) {
            EngineSecretFile file = OlderRunAs::secretFile(mSetup.runAs, password);
            mProxySecrets.push_back(file);
            return file.path;
        });
        arguments.removeAt(i);
        for (qsizetype k = 0; k < parts.size(); ++k)
            arguments.insert(i + k, parts.at(k));
        break;
    }
}

// Which engine starts on which list, with its command line.
void OlderEngineDriver::traceEngineStart(int e, bool restart, int number, const QStringList &arguments) const
{
    const Engine &engine = mEngines[e];
    if (storageTraces()) {
        // The storage engines' starts: which list, then the command line
        // on its own line, on disk at once.
        // The small files after a large-file stage are that engine's next
        // lists: it goes on under the number it had. A first start names
        // the list file it takes.
        const bool stageGoesOn = mStageOutputNumbers[e] >= 0 && !restart;
        if (stageGoesOn)
            trace(QStringLiteral("VornProcessLoadsharing %1 : LessThan3MB")
                      .arg(mRun.isRestore() ? QStringLiteral("Restore") : QStringLiteral("Backup")));
        if (restart || stageGoesOn)
            trace(QStringLiteral("ProcessLoadsharing Engine %1 ForFileCount : %2 ").arg(e + 1).arg(number));
        else
            trace(QStringLiteral("Start Engine %1 ----FireBackupProcessForEngine %2ForFileCount : %3 ")
                      .arg(e + 1)
                      .arg(e == 0 ? QString() : QStringLiteral(" "))
                      .arg(listName(engine.list)));
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(OlderEngineCommandLine::traced(arguments), true);
    } else {
        trace(QStringLiteral("Start engine %1 on list %2%3: %4")
                  .arg(e + 1)
                  .arg(engine.list)
                  .arg(restart ? QStringLiteral(" (restart)") : QString())
                  .arg(OlderEngineCommandLine::traced(arguments)));
    }
    if (mSetup.jobRunner)
        traceRunnerStart(e, restart, arguments);
}

// The engine's process: its environment, its ends, its user and group.
void OlderEngineDriver::runEngineProcess(int e, QStringList &arguments)
{
    Engine &engine = mEngines[e];
    auto *process = new QProcess(this);
    engine.process = process;
    // An engine run as the user gets only what a user's program needs.
    QProcessEnvironment env = Processes::childEnvironment(mSetup.runAs);
    env.remove(QStringLiteral("VORN_PASSWORD"));
    // The storage utility of the second engine runs its helpers through
    // the plain shell, whatever shell the user has; a job runner run's
    // engines both do. (The password goes by its root-only file, never in
    // an environment every helper of the utility inherits.)
    if ((e == 1 || mSetup.jobRunner) && !mSetup.utility)
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    if (mSetup.utility)
        mSetup.utility->adjustEnvironment(env);
    process->setProcessEnvironment(env);
    // Another utility's records come on its standard output, read as they
    // arrive (never into a file a user could have put a link at).
    if (!mSetup.utility)
        process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, e, process] {
        if (mEngines[e].process == process)
            engineEnded(e);
    });
    connect(process, &QProcess::errorOccurred, this, [this, e, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && mEngines[e].process == process)
            engineEnded(e);
    });
    const std::optional<Processes::Identity> identity = mSetup.runAs;
    const bool ownGroup = bool(mSetup.utility);
    if (identity || ownGroup) {
        process->setChildProcessModifier([identity, ownGroup] {
            if (ownGroup)
                ::setpgid(0, 0);
            if (identity && !Processes::takeOnIdentityInChild(*identity))
                ::_exit(kIdentityFailedExit);
        });
    }
    const QString program = arguments.takeFirst();
    process->setProgram(program);
    process->setArguments(arguments);
    // A refused start ends the engine as one that did not start.
    ProcessStarts::start(QStringLiteral("older engine"), *process, identity.has_value(), nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void OlderEngineDriver::traceRunnerStart(int e, bool relaunch, const QStringList &arguments) const
{
    // The job runner's starts are read in the schedule trace (the classic
    // utility's launches in the daemon trace): the engine, the list it
    // takes and its command line without the secret files. A relaunch runs
    // the engine again on the list it holds.
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    const QString line = OlderEngineCommandLine::traced(arguments);
    const bool classic = bool(mSetup.utility);
    if (relaunch) {
        log->logScheduleTrace(classic ? QStringLiteral("Start of processLoadSharingForEngine:  ")
                                      : QStringLiteral("Start of processLoadSharingForEngine:"),
                              false);
        // A classic restore's relaunch names where the list's files go.
        if (classic && mRun.isRestore() && !arguments.isEmpty())
            log->logScheduleTrace(QStringLiteral("Destination path is %1").arg(arguments.last()), false);
        log->logScheduleTrace(line, false);
        log->logScheduleTrace(QStringLiteral("Exit of processLoadSharingForEngine:"), true);
        return;
    }
    if (!classic) {
        log->logScheduleTrace(QStringLiteral("FireBackupProcessForEngine : %1 backupFilePath : %2")
                                  .arg(e + 1)
                                  .arg(listName(mEngines[e].list)),
                              false);
        log->logScheduleTrace(line, true);
        return;
    }
    const QString engine = QString::number(e + 1);
    log->logDaemonTrace(QStringLiteral("Start of fireBackupProcessForEnginge%1WithFile  ").arg(engine), false);
    if (e == 0)
        log->logDaemonSession(QStringLiteral("fireBackupProcessForEnginge1WithFile  --- string is (%1)").arg(line), false);
    log->logDaemonTrace(QStringLiteral("PC Flag is (%1)").arg(mSetup.utility->usesTunnel() ? 1 : 0), false);
    log->logDaemonTrace(line, e == 0);
    if (e == 1)
        log->logDaemonTrace(QStringLiteral("Exit of fireBackupProcessForEnginge2WithFile  "), true);
    // The schedule trace keeps the run's command lines as before.
    log->logScheduleTrace(QStringLiteral("FireBackupProcessForEngine : %1 backupFilePath : %2").arg(e + 1).arg(listName(mEngines[e].list)),
                          false);
    log->logScheduleTrace(line, true);
}

bool OlderEngineDriver::engineRunning(int e) const
{
    return mEngines[e].launching || mEngines[e].endWaits
           || (mEngines[e].process && mEngines[e].process->state() != QProcess::NotRunning);
}
