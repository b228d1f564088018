#include "monitor/logview/SessionLogList.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {
// The daemon's day records, read by the log viewer, not session logs.
const QString kDayRecordsFolder = QStringLiteral("LOGXML");

QFileInfoList visibleEntries(const QString &folder, QDir::Filters filters)
{
    // Links are not followed: only the user's own files are listed.
    return QDir(folder).entryInfoList(filters | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}
} // namespace

QDateTime SessionLogList::startTimeOf(const QString &text)
{
    const QString stamp = text.trimmed();
    for (const char *format : {"MM-dd-yyyy-HH-mm-ss", "MM-dd-yyyy-HH-mm"}) {
        const QDateTime t = QLocale::c().toDateTime(stamp, QLatin1String(format));
        if (t.isValid())
            return t;
    }
    return QDateTime();
}

SessionLogEntry SessionLogList::entryFor(const QString &filePath, const QString &kind)
{
    SessionLogEntry e;
    e.filePath = filePath;
    const QString name = QFileInfo(filePath).fileName();
    const int blank = name.indexOf(QLatin1Char(' '));
    if (!kind.isEmpty() && blank <= 0) {
        // The operation's folder names it; the name is its start.
        e.description = kind;
        e.startTime = startTimeOf(name);
        return e;
    }
    // "<description> <start>": a name without a blank has no start.
    e.description = blank < 0 ? name : name.left(blank);
    if (blank >= 0)
        e.startTime = startTimeOf(name.mid(blank + 1).section(QLatin1Char(' '), 0, 0));
    return e;
}

QList<SessionLogEntry> SessionLogList::read(const QString &folder)
{
    QList<SessionLogEntry> entries;
    if (folder.isEmpty())
        return entries;
    for (const QFileInfo &f : visibleEntries(folder, QDir::Files))
        entries << entryFor(f.filePath(), QString());
    for (const QFileInfo &kind : visibleEntries(folder, QDir::Dirs)) {
        if (kind.fileName() == kDayRecordsFolder)
            continue;
        for (const QFileInfo &f : visibleEntries(kind.filePath(), QDir::Files))
            entries << entryFor(f.filePath(), kind.fileName());
    }
    return entries;
}
