#include "platform/OwnProcesses.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <chrono>
#include <unistd.h>

namespace OwnProcesses {

namespace {

QMutex &lock()
{
    static QMutex m;
    return m;
}

struct Child {
    QString program;
    qint64 endedAtMs = -1;  // when it ended; -1 while it runs
};

QHash<qint64, Child> &children()
{
    static QHash<qint64, Child> map;
    return map;
}

// The kernel's events trail the changes that caused them: a child's last
// writes may be read after it ended, so it stays known a while longer.
constexpr qint64 kGraceMs = 10000;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

QString exeOf(qint64 pid)
{
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    return exe;
}

} // namespace

void add(qint64 pid, const QString &program)
{
    if (pid <= 0)
        return;
    const QString path = program.contains(u'/') ? canonical(program) : program;
    QMutexLocker locker(&lock());
    const qint64 now = nowMs();
    for (auto it = children().begin(); it != children().end();)
        it = it->endedAtMs >= 0 && now - it->endedAtMs > kGraceMs ? children().erase(it) : std::next(it);
    children().insert(pid, Child{path, -1});
}

void remove(qint64 pid)
{
    QMutexLocker locker(&lock());
    if (auto it = children().find(pid); it != children().end())
        it->endedAtMs = nowMs();
}

bool isOwn(qint64 pid)
{
    if (pid <= 0)
        return false;
    static const qint64 self = ::getpid();
    static const QString selfExe = exeOf(self);
    if (pid == self)
        return true;
    Child child;
    {
        QMutexLocker locker(&lock());
        const auto it = children().constFind(pid);
        if (it == children().constEnd())
            return false;
        child = it.value();
    }
    const bool ended = child.endedAtMs >= 0;
    if (ended && nowMs() - child.endedAtMs > kGraceMs)
        return false;
    const QString exe = exeOf(pid);
    // Running but unreadable: ended and not yet reaped. Gone: ended, and its
    // id not given to anyone since.
    if (exe.isEmpty())
        return true;
    // Between its fork and its exec a child still runs this program; once
    // ended, an id running this program is someone else's.
    if (exe == selfExe)
        return !ended;
    return child.program.contains(u'/') ? exe == child.program : QFileInfo(exe).fileName() == child.program;
}

} // namespace OwnProcesses
