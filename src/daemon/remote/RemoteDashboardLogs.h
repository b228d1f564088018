#pragma once
// The console side of one operation's logs (long-poll flow): preparing
// records every 10 seconds (5 for the older job path) until the first real
// progress, progress records
// at most every 5 seconds and never with a lower percentage, the final stop
// record, all queued on every progress channel of the profile's session;
// and a backup's status on the dashboard ("_bkpstatus") at its start and
// its end. A final status that cannot be delivered is saved for the
// session to push later. At the end the daemon's "logOperationStatus"
// notice tells the registrations how it went.
#include "records/RemoteDashboardLink.h"
#include "remote/RemoteContext.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class ConnectedChannels;

class RemoteDashboardLogs : public RemoteOperationLogs {
public:
    static constexpr qint64 kPreparingIntervalMs = 10000;
    // The older job path's runner announces its list every 5 seconds.
    static constexpr qint64 kOlderPreparingIntervalMs = 5000;
    static constexpr qint64 kProgressThrottleMs = 5000;

    // The logs over context's registry and trace.
    RemoteDashboardLogs(const RemoteContext &context, const RemoteOperationFacts &facts);
    // The same over the process's bootstrap's.
    explicit RemoteDashboardLogs(const RemoteOperationFacts &facts);
    ~RemoteDashboardLogs() override;

    void operationStarted() override;
    void operationProgress(const OperationProgressDetails &progress, bool enumCompleted) override;
    void deliveryProgress(const OperationProgressDetails &progress) override;
    void operationCompleted(int statusCode, bool updateDashboard) override;
    void operationPaused() override;
    void storageFullStatus() override;
    void announceEnd(int statusCode, const QString &errorDescription) override;

    // One preparing push.
    void sendRemotePreparingFileList();
    // The dashboard status: in progress (1) or ended (0) with the status.
    void updateDashboardLogsWithProgress(int inProgress, int status);
    bool stopUpdatingRemoteWithPreparingFileList() const { return mStopPreparing.load(); }
    // Whether the end's dashboard status goes out: not for the log of a
    // scheduled backup skipped for an online backup of the same profile
    // that still runs (its status is that backup's to tell).
    bool shouldUpdateAccountDashboardLogs() const;

    // Installs the link that makes these for the operation logs (over
    // context's registry and trace).
    static void install(const RemoteContext &context);

private:
    std::shared_ptr<ConnectedChannels> session() const;
    // keepQueued: the channels' queues are emptied only of the preparing
    // records, while those still go out.
    void pushRunProgress(const OperationProgressDetails &progress, bool enumCompleted, bool keepQueued);

    const RemoteContext mContext;
    RemoteOperationFacts mFacts;
    std::atomic<bool> mStopPreparing{false};
    std::thread mPreparing;
    QMutex mLock;
    qint64 mLastUpdateMs = 0;
    double mLastPercentage = 0;
};
