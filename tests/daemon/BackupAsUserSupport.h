#pragma once
// Backups whose utility runs as the profile's user (a real local uid): the
// stand-in's account folder and run log handed to that user as the user's
// own sign-in would leave them, a root-only file to plant in a set, and the
// uids the daemon's utility children run with.
#include "ProcessTree.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The account's folder in the stand-in's store (every entry below it), the
// store's run log and the store's own folder, the owner's: a run as that
// user stores its files there, logs its command line and takes up the
// faults a test planted there (rewriting their file beside the log).
inline bool handStoreAccountToOwner(const QString &accountFolder, const QString &runsLog, uid_t owner)
{
    for (QDirIterator it(accountFolder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        if (::lchown(QFile::encodeName(it.next()).constData(), owner, owner) != 0)
            return false;
    if (::chown(QFile::encodeName(accountFolder).constData(), owner, owner) != 0)
        return false;
    QFile log(runsLog);
    if (!log.open(QIODevice::Append))
        return false;
    log.close();
    return ::chown(QFile::encodeName(runsLog).constData(), owner, owner) == 0
           && ::chmod(QFile::encodeName(runsLog).constData(), 0600) == 0
           && ::chown(QFile::encodeName(QFileInfo(runsLog).path()).constData(), owner, owner) == 0;
}

// A file only root may read (root:root 0600) holding bytes.
inline bool writeRootOnlyFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::chown(QFile::encodeName(path).constData(), 0, 0) == 0 && ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

// Whether any file below folder holds bytes.
inline bool anyFileHolds(const QString &folder, const QByteArray &bytes)
{
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes))
            return true;
    }
    return false;
}

// The effective uids of the processes below daemon whose command line
// starts with program (and holds marker, when given).
inline QSet<uid_t> uidsOfChildren(pid_t daemon, const QString &program, const QByteArray &marker = QByteArray())
{
    QSet<uid_t> uids;
    for (const pid_t child : descendantsOf(daemon)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (!line.startsWith(QFile::encodeName(program) + '\0') || (!marker.isEmpty() && !line.contains(marker)))
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(child));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &row : status.readAll().split('\n'))
            if (row.startsWith("Uid:")) {
                const QList<QByteArray> ids = row.mid(4).simplified().split(' ');
                if (ids.size() > 1)
                    uids.insert(uid_t(ids.at(1).toUInt()));
            }
    }
    return uids;
}
