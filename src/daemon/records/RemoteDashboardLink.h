#pragma once
// What the operation logs tell the web console while an operation runs:
// its preparation, its progress and its end go to the console browsers
// that watch the machine, and a backup's start and end to the dashboard.
// Remote management installs the link at start-up; without it the logs
// tell nobody.
#include "foundation/InstalledInterface.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/OperationProgressMessage.h"

#include <QString>

#include <memory>

// The console side of one operation's logs.
class RemoteOperationLogs {
public:
    virtual ~RemoteOperationLogs() = default;
    // The operation started: preparing records until the first progress,
    // and the dashboard hears that a backup runs.
    virtual void operationStarted() = 0;
    // enumCompleted: every file of the operation is listed, so its
    // percentage means something to the console.
    virtual void operationProgress(const OperationProgressDetails &progress, bool enumCompleted) = 0;
    // A file's arrival on a drive: as operationProgress, but what the
    // console has queued and not read yet is kept (only the preparing
    // records give way), so that every delivery it was sent reaches it.
    virtual void deliveryProgress(const OperationProgressDetails &progress) { operationProgress(progress, true); }
    // A pause: what the console has not read yet is dropped, and no more
    // preparing records follow; the run's progress tells it again after
    // the resume.
    virtual void operationPaused() = 0;
    // The end: the final stop record, and (when updateDashboard) the
    // dashboard status with the logs' status code.
    virtual void operationCompleted(int statusCode, bool updateDashboard) = 0;
    // A backup the account's storage refused: the dashboard hears at once
    // that it no longer runs, before the run's own end is recorded.
    virtual void storageFullStatus() = 0;
    // After operationCompleted, for the paths that post no notice of their
    // own: the account's dashboard registrations hear how the run ended, a
    // backup's status ("BackupStatus", with errorDescription as its alert
    // when it did not succeed) or a sub-account's restore as its last
    // activity ("LastActivity").
    virtual void announceEnd(int statusCode, const QString &errorDescription) = 0;
};

struct RemoteOperationFacts {
    QString userName;
    QString profileName;
    CoreOperationType operationType = CoreOperationType::OnlineBackup;
    CoreOperationStartType startType = CoreOperationStartType::InteractiveStartType;
    // A scheduled run whose job was skipped for an interactive one: the
    // dashboard is not told it is in progress.
    bool skippedForInteractiveJob = false;
    // An operation of the older job path: its progress records end after
    // "prgtype" (no counts of the deduplicating form, no set name).
    bool olderPath = false;
    // The records' "prgtype" when it is not the operation type's own.
    QString progressType;
    // The stop record's "prgtype" when not the one above: a scheduled run
    // of the job runner ends as a scheduled backup ("2") or restore ("4").
    QString stopProgressType;
    // The file progress records' "prgtype" when not the records' own: a
    // job runner's backup reports as a scheduled one ("2").
    QString dataProgressType;
    // The account is a business account's sub-account: its console hears
    // of each restore it ran.
    bool isSubAccount = false;
    // The operation's name in the interactive trace ("" for none).
    QString traceName;
};

class RemoteDashboardLink : public InstalledInterface<RemoteDashboardLink> {
public:
    virtual ~RemoteDashboardLink() { uninstall(this); }
    virtual std::unique_ptr<RemoteOperationLogs> logsForOperation(const RemoteOperationFacts &facts) = 0;
};
