#pragma once
// The session log, summary, day-log record and log notifications of a
// restore of the older job path.
//
// The session log is <session logs>/Restore/<MM-dd-yyyy-HH-mm-ss> with
// "<same>.summary" beside it. The log is made with its heading at the
// start and grows during the run: each transferred file's line waits in a
// buffer, an error line goes out at once with what waits; at the end the
// whole log is written again, with the summary; the day's record goes to
// <session logs>/LOGXML/<MM-dd-yyyy>.xml under its lock. All of them are
// the profile's user's own files (folders 0700, files 0600), written
// without following a link in the home. "InProgressLog" reaches the
// monitors of every profile the account is signed in at.
#include <QString>
#include <QStringList>

class OlderRestoreOperationController;

class OlderRestoreLog {
public:
    static void started(OlderRestoreOperationController &c);
    // A line of the session log (transfers, errors).
    static void line(OlderRestoreOperationController &c, const QString &text, bool important = true);
    // A searched folder that holds nothing to restore.
    static void emptyFolder(OlderRestoreOperationController &c, const QString &folder);
    // Writes the log, its summary and the day's record, and tells the
    // monitors; state is the final "Progress" state.
    // A restore the job runner started for a schedule keeps the runner's
    // record instead (dayRecord false: only the log and its summary, whose
    // counts the runner's record adds in its own form); *written, when
    // given, gets the log's and the summary's texts.
    static void ended(OlderRestoreOperationController &c, const QString &state, const QString &errorText,
                      bool dayRecord = true, QStringList *written = nullptr);
    // The name the monitors' notices give the restore.
    static QString noticeName(const OlderRestoreOperationController &c);
    // A failed restore's reason as its logs give it (an unexpected error
    // reads as the general text).
    static QString failureReason(const QString &errorText);

    // The lines of the session log not written yet go to its file; the
    // first write makes it.
    static void flush(OlderRestoreOperationController &c);
    // Lines wait until they hold more than this many characters, or until
    // an important line comes.
    static constexpr qsizetype kBufferedChars = 51199;

    static QString sessionLogPath(const OlderRestoreOperationController &c);
    // The stop's line: the user's cancel, or the daemon's end.
    static QString cancelText(const OlderRestoreOperationController &c);
    static void postLogNotification(const OlderRestoreOperationController &c, const QString &status, const QString &endTime);
};
