#pragma once
// TrashOpRecorder: the trail a put back or a delete leaves, the same for
// the trash browser, the search results and the restore browser.
//
// - Its own session-log file, "<session logs>/PutBack/<MM-dd-yyyy-HH-mm-ss>"
//   (or ".../Delete/..."): the version line, the operation, the user, the
//   start time and the list of ticked paths, then a line per item and the
//   end lines; every line ends with a blank and a newline.
// - A record in the day log ("<session logs>/LOGXML/<MM-dd-yyyy>.xml"),
//   appended under the day file's lock with the shared writer.
// - A log report to the daemon ({"operationType", "operationStatus"})
//   through the sender the shell installs.
// - With the program's online log installed (OnlineLogController), the
//   same lines in the online session log (the trash views: only their
//   summaries), and at the end its upload to the account: "Delete" (none
//   for a delete of nothing unless it empties the trash, none from a local
//   drive), "Rename", and "Move to Original" for a put back that went
//   through.
// - For a put back, "logNotification" on the notification bus with the
//   object "PutbackOperationDidFail" and its own "opType" "PutBack", when it starts and when it ends, both with the
//   number of items ticked (the deduplicating trash's notices carry no
//   counts: its listeners read the set from the trash itself).
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class OnlineLogController;

class TrashOpRecorder {
public:
    enum class Kind { PutBack, Delete, Rename };
    enum class Outcome { Success, Failure, Cancelled };
    struct Files {
        QString sessionLogs;   // the session-log folder (day logs in its LOGXML)
        QString userName;
        QString notificationFolder;
        static Files forSignedInUser();
    };

    explicit TrashOpRecorder(std::function<Files()> files = &Files::forSignedInUser);

    // Sends {"operationType", "operationStatus"} to the daemon.
    void setLogReportSender(std::function<void(const QVariantMap &)> send) { mSendReport = std::move(send); }

    // A new operation: its file with the first five lines. False when the
    // file could not be made (the operation still runs; nothing is lost).
    bool start(Kind kind, const QStringList &paths) { return start(kind, paths, pathList(paths)); }
    // The same with the list of paths in a form of the caller's (none
    // written when empty).
    bool start(Kind kind, const QStringList &paths, const QString &content);
    // The next start is a delete on a local backup drive (its mount
    // point): the title reads "Local Delete Operation" and "Delete From:"
    // names the drive after the user's line.
    void setLocalDrive(const QString &mountPoint) { mLocalDrive = mountPoint; }
    // One more line of the session file.
    void write(const QString &text);
    // A line for one item that went: the session file's, and the shared
    // sync-session log's, where the user reads every item-level change.
    void writeItem(const QString &text, bool flush = true);
    // A summary for the online session log alone (the session file has
    // its own lines for it).
    void appendOnline(const QString &text);
    // The end: the end lines, the day-log record (count items; a failure
    // of a put back records 0), the log report, and for a put back the
    // ending notice.
    void finish(bool success, qint64 count, const QStringList &endLines)
    {
        finish(success ? Outcome::Success : Outcome::Failure, count, endLines);
    }
    // A cancelled operation is recorded as "Cancelled", neither a success
    // nor a failure.
    void finish(Outcome outcome, qint64 count, const QStringList &endLines);

    // The day-log record shows "-" for its counts (an emptied trash has no
    // count of its own).
    void setDashCounts(bool on) { mDashCounts = on; }
    // The put-back notices leave out "TotalFileCount" and "SyncFileCount".
    void setNoticeCounts(bool on) { mNoticeCounts = on; }
    // The trash views' online session log holds their summaries alone
    // (appendOnline), not the session file's lines.
    void setMirrorsOnline(bool on) { mMirrorsOnline = on; }
    // An emptied trash is uploaded as a "Delete" though it counts nothing.
    void setUploadsUncounted(bool on) { mUploadsUncounted = on; }

    QString sessionFile() const { return mFile; }
    QString startTime() const { return mStartTime; }
    qint64 totalFileCount() const { return mTotal; }

    // The paths as the session file lists them: "(", one quoted path a
    // line indented by four blanks, commas between, ")".
    static QString pathList(const QStringList &paths);
    static QString optype(Kind kind)
    {
        return kind == Kind::PutBack ? QStringLiteral("9") : kind == Kind::Rename ? QStringLiteral("6") : QStringLiteral("5");
    }
    static QString operationName(Kind kind)
    {
        return kind == Kind::PutBack ? QStringLiteral("PutBack") : kind == Kind::Rename ? QStringLiteral("Rename") : QStringLiteral("Delete");
    }

    // The upload's operation name for that end ("" for none).
    QString uploadOperation(Outcome outcome, qint64 count) const;

private:
    OnlineLogController *onlineLog() const;
    void notify(const QString &status, const QString &endTime) const;

    std::function<Files()> mFilesOf;
    Files mFiles;
    std::function<void(const QVariantMap &)> mSendReport;
    Kind mKind = Kind::PutBack;
    QString mFile;
    QString mStartTime;
    QString mLocalDrive;
    qint64 mTotal = 0;
    bool mLocal = false;
    bool mDashCounts = false;
    bool mNoticeCounts = true;
    bool mMirrorsOnline = true;
    bool mUploadsUncounted = false;
};
