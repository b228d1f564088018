#include "Journal.h"

#include "DedupLines.h"
#include "RunLock.h"

#include "platform/FileLock.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace Svvorn {

namespace {

JournalEntry fromJson(const QJsonObject &o)
{
    JournalEntry e;
    e.seq = o.value(QStringLiteral("seq")).toInteger();
    e.device = o.value(QStringLiteral("device")).toString();
    e.op = o.value(QStringLiteral("op")).toString();
    e.restype = o.value(QStringLiteral("restype")).toString();
    e.fname = o.value(QStringLiteral("fname")).toString();
    e.seekid = o.value(QStringLiteral("seekid")).toString();
    e.checksum = o.value(QStringLiteral("checksum")).toString();
    return e;
}

QByteArray toJsonLine(const JournalEntry &e)
{
    const QJsonObject o{{QStringLiteral("seq"), e.seq},         {QStringLiteral("device"), e.device},
                        {QStringLiteral("op"), e.op},           {QStringLiteral("restype"), e.restype},
                        {QStringLiteral("fname"), e.fname},     {QStringLiteral("seekid"), e.seekid},
                        {QStringLiteral("checksum"), e.checksum}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QList<JournalEntry> readEntries(const QString &path)
{
    QList<JournalEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << fromJson(QJsonDocument::fromJson(line).object());
    return out;
}

// The sequence number of the journal's last entry: entries are numbered
// from 1 in the order they were appended, so it is also their count. Only
// the last line is read (a backup appends an entry a file, and reading the
// whole journal each time made the store's cost grow with its history);
// a last line that does not parse has the lines counted instead.
qint64 lastSeq(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qint64 size = f.size();
    QByteArray tail;
    for (qint64 chunk = 4096; size > 0; chunk *= 4) {
        const qint64 from = std::max<qint64>(0, size - chunk);
        if (!f.seek(from))
            break;
        tail = f.read(size - from);
        // The last line is whole once a line feed stands before it (or the
        // file's start is read).
        const qsizetype end = tail.endsWith('\n') ? tail.size() - 1 : tail.size();
        if (end <= 0)
            break;
        const qsizetype start = tail.lastIndexOf('\n', end - 1);
        if (start >= 0 || from == 0) {
            const QJsonObject o = QJsonDocument::fromJson(tail.mid(start + 1, end - start - 1)).object();
            const qint64 seq = o.value(QStringLiteral("seq")).toInteger(-1);
            if (seq >= 0)
                return seq;
            break;
        }
    }
    if (!f.seek(0))
        return 0;
    return f.readAll().count('\n');
}

void appendLocked(const QString &path, QList<JournalEntry> &entries)
{
    qint64 seq = lastSeq(path);
    QByteArray bytes;
    for (JournalEntry &e : entries) {
        e.seq = ++seq;
        bytes += toJsonLine(e);
    }
    QFile f(path);
    if (f.open(QIODevice::Append))
        f.write(bytes);
}

} // namespace

QString Journal::path() const
{
    return mAccount.folder() + QStringLiteral("/journal.jsonl");
}

void Journal::append(QList<JournalEntry> entries) const
{
    if (entries.isEmpty())
        return;
    // Once a file stored: the run keeps the lock file open (RunLock.h).
    RunLock lock(path());
    appendLocked(path(), entries);
}

QList<JournalEntry> Journal::entries() const
{
    FileLock lock(path());
    return readEntries(path());
}

QList<JournalEntry> Journal::currentFiles() const
{
    FileLock lock(path());
    QHash<QString, JournalEntry> latest;
    for (const JournalEntry &e : readEntries(path())) {
        if (e.op == QLatin1String("delete"))
            latest.remove(e.fname);
        else if (e.restype == QLatin1String("F"))
            latest.insert(e.fname, e);
    }
    const QString top = mAccount.filePath(Area::Live, QString());
    QStringList onDisk;
    QDirIterator it(top, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        onDisk << it.next().mid(top.size()).section(u'/', 0, -1, QString::SectionSkipEmpty);
    onDisk.sort();
    QList<JournalEntry> found;
    QList<JournalEntry> out;
    for (const QString &file : onDisk) {
        auto at = latest.constFind(file);
        if (at != latest.constEnd()) {
            JournalEntry e = *at;
            if (e.checksum.isEmpty())
                e.checksum = contentChecksum(mAccount.filePath(Area::Live, file));
            out << e;
            continue;
        }
        JournalEntry e;
        e.op = QStringLiteral("found");
        e.restype = QStringLiteral("F");
        e.fname = file;
        e.seekid = stableIdForPath(file);
        e.checksum = contentChecksum(mAccount.filePath(Area::Live, file));
        found << e;
    }
    if (!found.isEmpty()) {
        appendLocked(path(), found);
        out += found;
    }
    std::sort(out.begin(), out.end(), [](const JournalEntry &a, const JournalEntry &b) { return a.seq < b.seq; });
    return out;
}

} // namespace Svvorn
