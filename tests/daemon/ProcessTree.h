#pragma once
// The process tree below a process, read from /proc: tests that look at
// what a daemon started must not count other tests' processes.
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/types.h>

// The processes started by pid, at any depth.
inline QList<pid_t> descendantsOf(pid_t pid)
{
    QList<pid_t> out;
    QList<pid_t> todo{pid};
    while (!todo.isEmpty()) {
        const pid_t parent = todo.takeFirst();
        const QString tasks = QStringLiteral("/proc/%1/task").arg(parent);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks + u'/' + task + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &child : children.readAll().split(' ')) {
                bool ok = false;
                const pid_t id = pid_t(child.trimmed().toLongLong(&ok));
                if (ok && id > 0 && !out.contains(id)) {
                    out << id;
                    todo << id;
                }
            }
        }
    }
    return out;
}
