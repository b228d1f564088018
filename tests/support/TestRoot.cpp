#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The test program's end of a watcher that removes its roots should it be
// killed before it removes them itself (a killed test's roots would fill
// the run's TMPDIR). The watcher is started through setsid --fork, so it is
// no child of this program: a time-out that kills the whole tree leaves it
// to act. A socket rather than a pipe: a write to a watcher that is gone
// must not end the test with SIGPIPE. -1 when no watcher could start.
int rootWatch()
{
    static int fd = -1;
    static std::once_flag started;
    std::call_once(started, [] {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        QByteArray script = (sourceDir() + QStringLiteral("/tests/support/end-with-test.sh")).toLocal8Bit();
        char setsid[] = "setsid", fork[] = "--fork", shell[] = "/bin/sh", noSession[] = "0", noMounts[] = "";
        char *argv[] = {setsid, fork, shell, script.data(), noSession, noMounts, nullptr};
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, "setsid", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            return;
        }
        ::waitpid(pid, nullptr, 0);
        fd = ends[0];
    });
    return fd;
}

void removeIfKilled(const QString &folder)
{
    const int fd = rootWatch();
    if (fd < 0 || folder.isEmpty() || folder.contains(u'\n'))
        return;
    const QByteArray line = "remove " + QDir(folder).absolutePath().toLocal8Bit() + '\n';
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace

TestRoot::TestRoot()
{
    removeIfKilled(mDir.path());
    mHadPrevious = qEnvironmentVariableIsSet("SOLVANE_ROOT");
    mPrevious = qgetenv("SOLVANE_ROOT");
    qputenv("SOLVANE_ROOT", mDir.path().toLocal8Bit());
}

TestRoot::~TestRoot()
{
    if (mHadPrevious)
        qputenv("SOLVANE_ROOT", mPrevious);
    else
        qunsetenv("SOLVANE_ROOT");
}

QString TestRoot::file(const QString &absolute) const
{
    return mDir.path() + absolute;
}

QString TestRoot::makeDir(const QString &absolute) const
{
    const QString p = file(absolute);
    QDir().mkpath(p);
    return p;
}

QString TestRoot::writeFile(const QString &absolute, const QByteArray &content) const
{
    const QString p = file(absolute);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return p;
}

QString sourceDir()
{
    const QString s = qEnvironmentVariable("SOLVANE_SOURCE_DIR");
    return s.isEmpty() ? QStringLiteral(SOLVANE_SOURCE_DIR_FALLBACK) : s;
}
