/*
 * Runs rsync as a child and passes its output and error lines to the caller's handlers while it
 * works. Between the two stands a guard process that leads a process group holding rsync, so one
 * signal reaches both and rsync does not outlive a caller that dies. A third pipe reports a failed
 * start. The call blocks until both output pipes are closed and the guard is reaped.
 */
#include "RsyncChild.h"

#include "ClassicRecords.h"

#include "platform/Timing.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace Svvorn {

namespace {

// The guard's exit status when rsync itself could not be started; the
// reason travels on the status pipe.
constexpr int kNotStarted = 127;

// Runs in the forked child and never returns. It keeps to plain system calls, since after a fork
// in a threaded process the heap may be locked.
[[noreturn]] void guard(const QByteArray &program, std::vector<char *> &argv, int out, int err, int status, pid_t parent)
{
    ::setpgid(0, 0);
    struct sigaction endGroup {};
    endGroup.sa_handler = [](int) { ::kill(0, SIGKILL); };
    ::sigaction(SIGTERM, &endGroup, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The caller may have died before prctl took effect, in which case no death signal would come.
    if (::getppid() != parent)
        ::kill(0, SIGKILL);
    // The death signal is not inherited across fork, which is why the guard stays behind to wait
    // instead of becoming rsync.
    const pid_t rsync = ::fork();
    if (rsync == 0) {
        ::signal(SIGTERM, SIG_DFL);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(program.constData(), argv.data(), environ);
        // Saved first, because write may change errno.
        const int why = errno;
        [[maybe_unused]] const ssize_t put = ::write(status, &why, sizeof why);
        ::_exit(kNotStarted);
    }
    ::close(out);
    ::close(err);
    ::close(status);
    if (rsync < 0)
        ::_exit(kNotStarted);
    int result = 0;
    while (::waitpid(rsync, &result, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result));
}

} // namespace

RsyncChildResult runRsyncChild(const QByteArray &program, const QStringList &arguments, const RsyncChildHandlers &handlers,
                               QString *error)
{
    RsyncChildResult result;
    int out[2];
    int err[2];
    int status[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        *error = QStringLiteral("cannot make pipes for rsync");
        return result;
    }
    QList<QByteArray> storage{program};
    for (const QString &argument : arguments)
        storage << QFile::encodeName(argument);
    std::vector<char *> argv;
    // argv points into storage, which must stay unchanged until the fork.
    for (QByteArray &bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        guard(program, argv, out[1], err[1], status[1], parent);
    // Done on both sides of the fork, so the group exists before either goes on.
    if (pid > 0)
        ::setpgid(pid, pid);
    ::close(out[1]);
    ::close(err[1]);
    ::close(status[1]);
    int why = 0;
    // Blocks until exec settles it: a successful exec closes the last write end and read gives 0,
    // a failed one delivers the whole errno.
    const bool execFailed = pid > 0 && ::read(status[0], &why, sizeof why) == ssize_t(sizeof why);
    ::close(status[0]);
    if (pid < 0 || execFailed) {
        ::close(out[0]);
        ::close(err[0]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        *error = QStringLiteral("cannot start %1: %2")
                     .arg(QString::fromLocal8Bit(program), QString::fromLocal8Bit(std::strerror(pid < 0 ? errno : why)));
        return result;
    }
    result.started = true;

    QByteArray outBuffer;
    QByteArray errBuffer;
    bool outOpen = true;
    bool errOpen = true;
    qint64 killAt = 0;
    while (outOpen || errOpen) {
        // poll skips a negative descriptor, so a closed pipe no longer wakes it.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        ::poll(fds, 2, 250);
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[65536];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            (i == 0 ? outBuffer : errBuffer).append(chunk, got);
        }
        // A last line without its line end still counts.
        if (!outOpen && !outBuffer.isEmpty())
            outBuffer.append('\n');
        if (!errOpen && !errBuffer.isEmpty())
            errBuffer.append('\n');
        for (const QByteArray &line : takeLines(outBuffer))
            handlers.outLine(line);
        for (const QByteArray &line : takeLines(errBuffer))
            handlers.errLine(line);
        if (!result.stopped && handlers.shouldStop && handlers.shouldStop()) {
            result.stopped = true;
            ::kill(-pid, SIGTERM);
            // The guard answers SIGTERM by killing the group; SIGKILL follows if the pipes are
            // still open after 2000 ms.
            killAt = Timing::monotonicMs() + 2000;
        } else if (killAt && Timing::monotonicMs() >= killAt) {
            ::kill(-pid, SIGKILL);
            killAt = 0;
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    // Waiting only after the pipes are drained keeps rsync from blocking on a full one.
    int code = 0;
    while (::waitpid(pid, &code, 0) < 0 && errno == EINTR) {
    }
    if (result.stopped)
        ::kill(-pid, SIGKILL);
    // A guard killed by SIGKILL gives 128 + 9 = 137.
    result.status = WIFEXITED(code) ? WEXITSTATUS(code) : 128 + WTERMSIG(code);
    return result;
}

} // namespace Svvorn
