#pragma once
// AutoSyncLog: the logs of one automatic-sync run (or of the legacy
// account cleanup, its older twin) that found something to delete.
//
// - "Both logs": each line goes to the daemon's scheduled-backup session
//   log and to the run's own session log, "<SessionLogsNewFolderPath>/
//   Archive Cleanup/ MM-dd-yyyy-HH-mm-ss" (the name begins with a blank, as
//   the log viewer takes the ten characters after the first for the day);
//   the folder 0700 and the file 0600, the profile's own.
// - One record in the day log "<SessionLogsNewFolderPath>/LOGXML/<day>.xml"
//   in the automatic sync's own form (LogNode::setAutoSyncForm): operation
//   code 10 (18 for the legacy cleanup), the count of paths the run meant
//   to delete, the session log, its day and the run's duration.
// - The same record in its upload form ("<DateTime>", the operation type
//   "Automatic Sync" or "Delete") with the upload messages to the account's
//   log folder "/backup_restore_logs_do_not_delete/<computer>". Nothing
//   else goes beside it: the last backup's time and counts in the staging
//   folder stay the backup's.
//
// Each run has its own uploader: runs of different accounts share nothing.
#include "foundation/UserDS.h"
#include "logs/LogNode.h"
#include "model/SolvaneUserData.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/types.h>

class OlderOnlineSessionLog;

class AutoSyncLog {
public:
    enum class Kind { AutomaticSync, LegacyCleanup };
    struct Setup {
        Kind kind = Kind::AutomaticSync;
        QString profile, user;
        // The computer's folder on the server ("_MAC" at its end is not
        // part of the log folder's name).
        QString computer;
        std::optional<SolvaneUserData> account;
        UserAccountType type = UserAccountType::Storage;
    };

    explicit AutoSyncLog(Setup setup);
    ~AutoSyncLog();
    AutoSyncLog(const AutoSyncLog &) = delete;
    AutoSyncLog &operator=(const AutoSyncLog &) = delete;

    // Names the session log and stamps the run's start; false when the
    // profile has no session-log folder.
    bool open();
    QString sessionPath() const { return mPath; }
    QString startTime() const { return mStartTime; }

    // The scheduled-backup session log (the cleanup's own lines for the
    // legacy cleanup).
    void toSession(const QString &text, bool flush = false);
    // The run's session log file; written out at a flush and at the end.
    void toFile(const QString &text, bool flush = false);
    void toBoth(const QString &text, bool flush = false)
    {
        toSession(text, flush);
        toFile(text, flush);
    }
    void flushBoth();
    // A line of the session file the upload carries.
    void addUploadMessage(const QString &text);
    // What the storage utility's delete reported, flushed at once: the
    // daemon's interactive session log (the cleanup's own lines for the
    // legacy cleanup), the delete's own session file beside the run's
    // session log ("<run's log>-deletes"; none for the legacy cleanup) and,
    // when not empty, the upload's lines.
    void toDeleteLogs(const QString &text);
    QString deleteSessionPath() const { return mPath.isEmpty() ? QString() : mPath + QStringLiteral("-deletes"); }

    void setFailed() { mFailed = true; }
    bool failed() const { return mFailed; }
    QString status() const;

    // The end of the run: the closing lines, the day-log record and the
    // upload (waited for: the run is part of the mirror update's cycle).
    // files: the paths the run meant to delete.
    void finish(qint64 files);

    // The upload record and the day-log record of a run.
    struct Facts {
        Kind kind = Kind::AutomaticSync;
        QString user, status, startTime, sessionLog, dayFileName, uploadSessionFile;
        qint64 files = 0;
        qint64 inSync = 0;
        QDateTime now;
        QString endTime; // the session-log time of the end
    };
    static QString content(const Facts &facts);
    static QString uploadRecord(const Facts &facts);
    static LogNode dayRecord(const Facts &facts);

private:
    void writeFile() const;

    Setup mSetup;
    std::optional<uid_t> mOwner;
    QString mHome, mRoot, mPath, mStartTime;
    QString mText;
    QString mDeleteText;
    bool mFailed = false;
    std::unique_ptr<OlderOnlineSessionLog> mUpload;
};
