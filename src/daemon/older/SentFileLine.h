#pragma once
// The line a run's session log gives each file it sent. A job runner run
// names the file as the runner's logs always have ("[Full Backup] [time]
// Backed up file: <path> File Size: <size>", "Restored file" for a
// restore), and its session upload says "Success: …" before it; the
// older path's own runs keep their form (" [Full Backup] [time] File:
// <path> File size: <size>") in both.
#include <QString>

namespace SentFileLine {

struct File {
    QString mode; // the transfer label, e.g. "[Full Backup]"
    QString path;
    QString size; // as shown, e.g. "12 bytes"
    bool restore = false;
};

QString sessionLine(bool jobRunner, const File &file);
// A job runner's line for a small file its Wi-Fi batch delivered: the
// batch has no time of its own for it ("[Full Backup] Backed up file:
// <path> File Size: <size>").
QString batchSessionLine(const File &file);
QString uploadLine(bool jobRunner, const File &file);
// A job runner's line also goes to the daemon's session log.
void logToDaemonSession(bool jobRunner, const QString &line);

} // namespace SentFileLine
