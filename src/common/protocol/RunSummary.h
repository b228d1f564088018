#pragma once
// RunSummary: what a window's summary of a finished run shows beside the
// run's counts (RunOutcome::counts), read once from the final frame by the
// outcome's own decoders. Each figure names the key it comes from in each
// frame kind; a figure a kind does not carry stays at its empty value.
//   core completion: "statsData" of "operationData", and the operation
//                    data's "shouldShowDisplaySummary" and "IsBackupSetChange"
//   older final "Progress" frame: its "data"
#include "protocol/OperationProgressMessage.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <optional>

struct RunSummary {
    QString startTime;              // "startTime" / "StartTime", as the run wrote it
    QString endTime;                // "endTime" (an older job sends none)
    // Core: "shouldShowDisplaySummary" is "1" or "true".
    bool summaryWanted = false;
    // Core: "IsBackupSetChange" is true, "1" or "true"; older: the data is a
    // dictionary with "IsBackupSetChange" (present counts, whatever its value).
    bool backupSetChange = false;
    bool remoteStart = false;       // "isRemoteStart", true unless false, 0, "", "0" or "false"
    bool timerRun = false;          // "isTimerBackup" present
    // Files already in the account: "fileCountSyncForEngine" /
    // "incSuccessFileCount"; none when the frame did not say.
    std::optional<qint64> alreadyPresent;
    qint64 backedUpBytes = 0;       // "totalBackedUpFileSizeForEngine" / "TotalBackedupSize"
    qint64 skipped = 0;             // "fileCountSkippedForEngine"
    qint64 notAttempted = 0;        // "fileCountNotAttempted"
    bool failureCountMismatch = false; // "DidFailureCountMismatchOccur" is true, "1" or "true"
    QStringList problemFiles;       // "problemFiles": a line for each file named
    qint64 problemFileCount = 0;    // "problemFileCount": every file with a problem

    static RunSummary fromCompletion(const OperationProgressMessage &message);
    static RunSummary fromOlderData(const QVariant &data);
    bool operator==(const RunSummary &) const = default;
};
