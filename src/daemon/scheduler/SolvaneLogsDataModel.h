#pragma once
// SolvaneLogsDataModel: the texts of one operation's logs, filled by its
// SolvaneOperationLogsController while the operation runs and at its end,
// and read by the schedule logs controller for the notices.
#include <QString>

struct SolvaneLogsDataModel {
    // Kinds of scheduler log entry: a run, a scheduled job skipped because
    // an interactive one held its slot, a failure-day notice or another skip.
    enum class UpdateType : int { None = 0, SkippedForInteractiveJob = 1, FailureDayNotice = 4, OtherSkip = 5 };

    QString profile;
    // "Inprogress" while running, then "Success", "Success*", "Failure" or
    // "Cancelled".
    QString status;
    // 0 success, 1 failure, 2 cancelled.
    int statusCode = 0;
    // "MM-dd-yyyy HH:mm:ss".
    QString startTime;
    QString endTime;
    QString pathForDetailsLogFile;
    // "Backup", "Network and External drive backup", "Local backup",
    // "Restore", "Local restore".
    QString operationDetailName;
    // "Backup", "Restore" or empty.
    QString operationTypeName;
    QString opLocation;
    // The backup or restore set, one path a line.
    QString dataSetcontent;
    // "Interactive backup", "Scheduled backup", ...
    QString isIntOrSchForBackupStr;
    QString fileCountInfoStr;
    QString finalStatusStr;
    QString errorStr;
    // Notes for the summary and the notices.
    QString opExtraData;
    // The files the run could not back up or restore, or skipped, as the
    // user reads them: a sentence with the counts, then the first few
    // "path (reason)" lines and how many more (empty when none).
    QString problemFilesText;
    // What happened to the scheduled job's e-mail.
    QString scheduleEmailLogString;
    // The day log's operation code.
    int opCode = 0;
    bool isPowerOffAfterScheduleJobCompletion = false;
    UpdateType LogsUpdateType = UpdateType::None;
};
