#pragma once
// AppTransferSessionLog: the session log of a backup or restore that the
// application runs itself, at the path the tab named for the run
// ("SessionLogsNew/<Backup|Restore>/<start>"), with the failed files also
// in "<log>_info". The log viewer and the summary's log link read these
// files as they read the daemon's. Lines are appended as the run goes, so
// a run that never ends still leaves what it did; the files are the user's
// only (0600). An empty path writes nothing; a file that cannot be written
// is traced and never fails the run.
#include <QString>
#include <QStringList>

class AppTransferSessionLog {
public:
    AppTransferSessionLog() = default;
    explicit AppTransferSessionLog(const QString &path) : mPath(path) {}

    // A new log of that kind ("Delete", ...) in the user's session-log
    // folder, named by the time now ("_2", ... when a log of that second is
    // there already); the kind's folder is made (0700). With claim the file
    // is made (empty, 0600), so that no other run takes the name. Empty
    // when there is no session-log folder.
    static QString newPath(const QString &kind, bool claim = true);

    QString path() const { return mPath; }
    QString errorsPath() const { return mPath.isEmpty() ? QString() : mPath + QStringLiteral("_info"); }

    // The head: the program and version, the account, the start and where
    // the files go or come from (no line when empty), then the items of the
    // run.
    void begin(const QString &operation, const QString &user, const QString &startTime, const QString &location,
               const QStringList &items);
    // A file (or, with no path, the run) that failed, in both files.
    void failed(const QString &text, const QString &path);
    // The end: the outcome and the figures, as the summary shows them.
    void end(const QString &outcome, const QStringList &figures);
    void line(const QString &text) { append(mPath, text); }

    // "[Failed] File: <path> Description: <text>", or the text alone (no
    // path, or a text that begins "Info: <path> " or "Error: <path> ").
    static QString failureLine(const QString &text, const QString &path);

private:
    static void append(const QString &file, const QString &text);
    QString mPath;
};
