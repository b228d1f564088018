#pragma once
// The user's session logs as the monitor's log window lists them: one
// entry per file in the session-log folder and in its folder of each kind
// of operation ("Backup", "Restore", ...), in the folders' listing order
// (by name, the folder's own files first). A name is either
// "<description> <start>" or, inside a kind's folder, the start alone;
// the start is "MM-dd-yyyy-HH-mm-ss" or "MM-dd-yyyy-HH-mm", and a name
// without one (in the folder itself: without a blank) lists without a
// start time. Hidden names and the folder of the day records are left
// out; a missing folder lists nothing.
#include <QDateTime>
#include <QList>
#include <QString>

struct SessionLogEntry {
    QString filePath;
    QString description;
    QDateTime startTime; // invalid when the name holds none
};

class SessionLogList {
public:
    static QList<SessionLogEntry> read(const QString &folder);
    // kind: the name of the operation's folder, empty for the top.
    static SessionLogEntry entryFor(const QString &filePath, const QString &kind);
    static QDateTime startTimeOf(const QString &text);
};
