#include "platform/OwnProcesses.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <unistd.h>

namespace OwnProcesses {

namespace {

QMutex &lock()
{
    static QMutex m;
    return m;
}

QHash<qint64, QString> &children()
{
    static QHash<qint64, QString> map;
    return map;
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
    children().insert(pid, path);
}

void remove(qint64 pid)
{
    QMutexLocker locker(&lock());
    children().remove(pid);
}

bool isOwn(qint64 pid)
{
    if (pid <= 0)
        return false;
    static const qint64 self = ::getpid();
    static const QString selfExe = exeOf(self);
    if (pid == self)
        return true;
    QString expected;
    {
        QMutexLocker locker(&lock());
        const auto it = children().constFind(pid);
        if (it == children().constEnd())
            return false;
        expected = it.value();
    }
    const QString exe = exeOf(pid);
    if (exe.isEmpty())
        return true;
    if (exe == selfExe)
        return true;
    return expected.contains(u'/') ? exe == expected : QFileInfo(exe).fileName() == expected;
}

} // namespace OwnProcesses
