// SVCommandExcecuter: set-up, argument and failure helpers, retries and
// stopping. The runs themselves are in SVCommandExcecuterRuns.cpp
// (synchronous) and SVCommandExcecuterAsync.cpp (asynchronous).
#include "processes/SVCommandExcecuter.h"

#include "platform/ProcessStarts.h"
#include "platform/Timing.h"
#include "user/User.h"

#include <QFileInfo>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// ChildHandle

void SVCommandExcecuter::ChildHandle::attach(qint64 pid)
{
    const int fd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid_t(pid), 0)) : -1;
    int pending = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pidfd >= 0)
            ::close(pidfd);
        pidfd = fd;
        pending = fd >= 0 ? pendingStop : 0;
        pendingStop = 0;
    }
    // The child can run (and be waited on) before it is attached: a stop in
    // that moment would otherwise find nothing to stop and be lost.
    if (pending == SIGKILL)
        signal(SIGKILL);
    else if (pending == SIGTERM)
        terminate();
}

void SVCommandExcecuter::ChildHandle::detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pidfd >= 0)
        ::close(pidfd);
    pidfd = -1;
    pendingStop = 0;
}

bool SVCommandExcecuter::ChildHandle::isAttached()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pidfd >= 0;
}

bool SVCommandExcecuter::ChildHandle::signal(int signalNumber)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (signalNumber == SIGKILL)
        stopRequested = true;
    if (pidfd < 0) {
        if (signalNumber == SIGKILL)
            pendingStop = SIGKILL;
        return false;
    }
    return ::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0) == 0;
}

bool SVCommandExcecuter::ChildHandle::wasStopped()
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopRequested;
}

void SVCommandExcecuter::ChildHandle::clearStop()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = false;
    pendingStop = 0;
}

// ---------------------------------------------------------------------------

SVCommandExcecuter::SVCommandExcecuter(QObject *parent)
    : QObject(parent), mForm(Program::kind()), mChild(std::make_shared<ChildHandle>())
{
}

SVCommandExcecuter::~SVCommandExcecuter()
{
    if (!mTask)
        return;
    QProcess *task = mTask;
    mTask = nullptr;
    disconnect(task, nullptr, this, nullptr);
    if (task->state() == QProcess::NotRunning) {
        delete task;
    } else if (isDaemonForm()) {
        task->kill();
        task->waitForFinished(-1);
        delete task;
    } else {
        // The applications leave the utility to finish its work; the task
        // object goes when the child has ended.
        connect(task, &QProcess::finished, task, &QObject::deleteLater);
    }
}

void SVCommandExcecuter::setListingPath(const QString &path)
{
    if (!path.isNull())
        mListingFolderPath = path;
}

void SVCommandExcecuter::setTask(QProcess *task)
{
    if (task == mTask)
        return;
    replaceTask(task);
}

void SVCommandExcecuter::replaceTask(QProcess *task)
{
    if (mTask) {
        disconnect(mTask, nullptr, this, nullptr);
        if (mTask->state() != QProcess::NotRunning) {
            mTask->kill();
            mTask->waitForFinished(-1);
        }
        delete mTask;
    }
    mTask = task;
    if (mTask)
        mTask->setParent(nullptr);
}

bool SVCommandExcecuter::isRunning() const
{
    return (mTask && mTask->state() != QProcess::NotRunning) || mChild->isAttached();
}

// ---------------------------------------------------------------------------
// Identity

void SVCommandExcecuter::applyChildIdentity(QProcess &process, const std::optional<Processes::Identity> &identity)
{
    if (!identity)
        return;
    // Copied into the modifier: the child reads it after fork(), where
    // nothing may be allocated.
    const Processes::Identity copy = *identity;
    // The user's program gets the environment a user's program needs,
    // none of this process's own.
    process.setProcessEnvironment(Processes::userEnvironment(copy));
    process.setChildProcessModifier([copy] {
        if (!Processes::takeOnIdentityInChild(copy))
            ::_exit(kIdentityFailedExit);
    });
}

QString SVCommandExcecuter::identityFailureText(const std::optional<Processes::Identity> &identity,
                                                QProcess::ExitStatus status, int exitCode)
{
    if (!identity || status != QProcess::NormalExit || exitCode != kIdentityFailedExit)
        return QString();
    return QStringLiteral("The utility could not run as %1 (uid %2) and ran nothing.").arg(identity->name).arg(identity->uid);
}

QString SVCommandExcecuter::identityFailure(const QProcess &process) const
{
    return identityFailureText(mChildIdentity, process.exitStatus(), process.exitCode());
}

// ---------------------------------------------------------------------------
// Arguments and failures

QString SVCommandExcecuter::serverNameForRetry() const
{
    return isDaemonForm() ? mVornServerIP : User::sharedUser()->VornServerIP();
}

QString SVCommandExcecuter::serverAddressForRetry() const
{
    return isDaemonForm() ? mServerIP : User::sharedUser()->serverIP();
}

QString SVCommandExcecuter::defaultUserAtServerValue() const
{
    return serverNameForRetry();
}

int SVCommandExcecuter::getIndexOfUserAtServer() const
{
    return UtilityRetry::indexOfFirstContaining(mCommandArguments, serverNameForRetry());
}

int SVCommandExcecuter::getIndexOfPortArgument() const
{
    return UtilityRetry::indexOfFirstContaining(mCommandArguments, User::sharedUser()->Port());
}

int SVCommandExcecuter::getIndexOfArgVal(bool portArgument) const
{
    return portArgument ? getIndexOfPortArgument() : getIndexOfUserAtServer();
}

bool SVCommandExcecuter::handleNetworkErrors(const QString &text) const
{
    return UtilityRetry::isNetworkFailure(text);
}

bool SVCommandExcecuter::isNetworkError(const QString &text) const
{
    return UtilityRetry::isNetworkFailure(text) || UtilityRetry::isLookupFailure(text);
}

SVCommandExcecuter::Launch SVCommandExcecuter::launchFor(bool allowCommandFile) const
{
    Launch launch;
    launch.program = mCommandString;
    if (mCommandString.isEmpty())
        launch.problem = QStringLiteral("No utility to run: the launch path is empty.");
    if (allowCommandFile && commandFileMode()) {
        if (mCommandArguments.isEmpty()) {
            launch.problem = QStringLiteral("No command file: the argument list names none.");
            return launch;
        }
        const int bad = UtilityRetry::indexOfUnwritableArgument(mCommandArguments.mid(0, mCommandArguments.size() - 1));
        if (bad >= 0)
            launch.problem =
                QStringLiteral("Argument %1 holds a line break, which a command file cannot carry.").arg(bad + 1);
        launch.arguments = {mCommandString, QStringLiteral("--utf8-cmd=%1").arg(mCommandArguments.last())};
    } else {
        launch.arguments = mCommandArguments;
    }
    // A run as root is refused when anything it names lies where a user
    // can change it (the command file's arguments included).
    QString refused;
    if (launch.problem.isNull()
        && !ProcessStarts::admit(QStringLiteral("storage utility command"), launch.program,
                                 launch.arguments + mCommandArguments, QString(), mChildIdentity.has_value(), &refused))
        launch.problem = refused;
    return launch;
}

void SVCommandExcecuter::prepare(QProcess &process, const Launch &launch, bool withPassword) const
{
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    applyChildIdentity(process, mChildIdentity);
    if (withPassword && !mPasswordStr.isEmpty()) {
        // The child's copy of the environment only.
        QProcessEnvironment environment = Processes::childEnvironment(mChildIdentity);
        environment.insert(QStringLiteral("RSYNC_PASSWORD"), mPasswordStr);
        process.setProcessEnvironment(environment);
    }
}

bool SVCommandExcecuter::prepareRetry(const QString &errorText, bool commandFile, bool synchronous, QString *problem)
{
    if (mStopRequested || mChild->wasStopped())
        return false;

    UtilityRetry::Rules rules = UtilityRetry::Rules::Daemon;
    UtilityRetry::Request request;
    request.arguments = mCommandArguments;
    request.commandFileLast = commandFile;
    request.serverName = serverNameForRetry();
    request.serverIP = serverAddressForRetry();
    request.accountPort = User::sharedUser()->Port();

    if (isDaemonForm()) {
        const UtilityRetry::Failure failure = UtilityRetry::classify(errorText);
        if (failure == UtilityRetry::Failure::None || !UtilityRetry::mayRetry(mRetryCount))
            return false;
        request.lookupFailure = failure == UtilityRetry::Failure::Lookup;
        request.networkFailure = failure == UtilityRetry::Failure::Network;
    } else {
        if (mForm == ProgramKind::Monitor && synchronous)
            return false;
        if (!isNetworkError(errorText) || !UtilityRetry::mayRetry(mRetryCount))
            return false;
        rules = mForm == ProgramKind::Monitor ? UtilityRetry::Rules::Monitor : UtilityRetry::Rules::Application;
        request.lookupFailure = UtilityRetry::isLookupFailure(errorText);
        request.networkFailure = UtilityRetry::isNetworkFailure(errorText);
    }

    ++mRetryCount;
    const UtilityRetry::Outcome outcome = UtilityRetry::patch(rules, request);
    if (outcome.kind == UtilityRetry::Outcome::GiveUp)
        return false;
    if (outcome.kind == UtilityRetry::Outcome::Patched) {
        mCommandArguments = outcome.arguments;
        if (commandFile && !mCommandArguments.isEmpty()) {
            QString why;
            if (!UtilityRetry::writeArgumentFile(mCommandArguments.last(),
                                                 mCommandArguments.mid(0, mCommandArguments.size() - 1), &why)) {
                if (problem)
                    *problem = QStringLiteral("The retry cannot start: %1.").arg(why);
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stopping

namespace {

// How long a stopped utility has to end after its terminate request before
// it is killed: Stop must end even a child that ignores TERM.
constexpr qint64 kStopGraceMs = 3000;

// Asks the process behind pidfd (owned from here on) to terminate, and
// kills it when it is still there after the grace. A process file
// descriptor names that one process, so the late kill can never reach
// another that reuses its identifier.
void terminateWithGrace(int pidfd)
{
    if (pidfd < 0)
        return;
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    std::thread([pidfd] {
        Timing::sleepMs(kStopGraceMs);
        // An ended child (ESRCH) is left alone.
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        ::close(pidfd);
    }).detach();
}

} // namespace

bool SVCommandExcecuter::ChildHandle::terminate()
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        if (pidfd < 0) {
            if (pendingStop != SIGKILL)
                pendingStop = SIGTERM;
            return false;
        }
        fd = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    }
    terminateWithGrace(fd);
    return fd >= 0;
}

void SVCommandExcecuter::terminateTask()
{
    // The task is running and its child not yet reaped (that happens on
    // this thread), so its identifier is still its own.
    const qint64 pid = mTask->processId();
    if (pid > 0)
        terminateWithGrace(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
}

void SVCommandExcecuter::stopProcess()
{
    // The applications kill at once a utility whose identifier they
    // recorded; everything else is asked to terminate first.
    const bool killAtOnce = !isDaemonForm() && mProcessId.load() > 0;

    // A synchronous run (or a launch of performSynchronousExecutionFor) on
    // another thread.
    if (killAtOnce)
        mChild->signal(SIGKILL);
    else
        mChild->terminate();

    if (!mTask || mTask->state() == QProcess::NotRunning)
        return;
    mStopRequested = true;
    if (isDaemonForm()) {
        // No completion follows: stop observing, and drop a completion that
        // is already on its way.
        mTaskDidTerminate = true;
        disconnect(mTask, nullptr, this, nullptr);
        ++mRunSerial;
    }
    if (killAtOnce)
        mTask->kill();
    else
        terminateTask();
}

void SVCommandExcecuter::stopProcessForRestore()
{
    mChild->terminate();
    if (mTask && mTask->state() != QProcess::NotRunning) {
        mStopRequested = true;
        terminateTask();
    }
}

void SVCommandExcecuter::pause(bool paused)
{
    const int signalNumber = paused ? SIGSTOP : SIGCONT;
    if (mChild->signal(signalNumber))
        return;
    // The identifier is still this child's: it has not been reaped while
    // the task object reports it running.
    if (mTask && mTask->state() != QProcess::NotRunning && mTask->processId() > 0)
        ::kill(pid_t(mTask->processId()), signalNumber);
}
