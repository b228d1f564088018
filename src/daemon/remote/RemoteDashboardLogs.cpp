#include "remote/RemoteDashboardLogs.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "foundation/UserDSStatusNotice.h"
#include "logging/HVBackupProgressLogger.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsoleChannels.h"
#include "remote/DashboardRecords.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteOperations.h"
#include "remote/SessionWait.h"
#include "user/urlEncode.h"

#include <QDateTime>
#include <QFile>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace {

// The dashboard's status pushes leave in the order they were made, on one
// thread of their own, so that no operation waits for them.
class DashboardPushQueue {
public:
    static DashboardPushQueue &shared()
    {
        static DashboardPushQueue *queue = new DashboardPushQueue();
        return *queue;
    }
    void post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mWork.push_back(std::move(work));
        if (!mThread.joinable())
            mThread = std::thread([this] { run(); });
        mWake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mWake.wait(lock, [this] { return !mWork.empty(); });
                work = std::move(mWork.front());
                mWork.pop_front();
            }
            work();
        }
    }
    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mWork;
    std::thread mThread;
};

class Link : public RemoteDashboardLink {
public:
    explicit Link(const RemoteContext &context)
        : mContext(context)
    {
    }

    std::unique_ptr<RemoteOperationLogs> logsForOperation(const RemoteOperationFacts &facts) override
    {
        return std::make_unique<RemoteDashboardLogs>(mContext, facts);
    }

private:
    const RemoteContext mContext;
};

DashboardRecords::OperationFacts recordFacts(const RemoteOperationFacts &f)
{
    return {f.operationType, f.userName, f.profileName, f.olderPath, f.progressType, f.stopProgressType, f.dataProgressType};
}

void pushProgress(ConnectedChannels &channels, const QVariantMap &record)
{
    if (!channels.pushToWebSocket(QStringLiteral("progress"), record))
        RemoteTrace::line(QStringLiteral("Push data failed as connected chanel's websockchanel not found"));
}

void pushProgress(ConnectedChannels &channels, const QString &record)
{
    pushProgress(channels, DashboardRecords::webSocketForm(record));
}

} // namespace

void RemoteDashboardLogs::install(const RemoteContext &context)
{
    static Link link(context);
    RemoteDashboardLink::install(&link);
}

RemoteDashboardLogs::RemoteDashboardLogs(const RemoteContext &context, const RemoteOperationFacts &facts)
    : mContext(context), mFacts(facts)
{
}

RemoteDashboardLogs::RemoteDashboardLogs(const RemoteOperationFacts &facts)
    : RemoteDashboardLogs(RemoteContext::process(), facts)
{
}

RemoteDashboardLogs::~RemoteDashboardLogs()
{
    mStopPreparing = true;
    if (mPreparing.joinable())
        mPreparing.join();
}

std::shared_ptr<ConnectedChannels> RemoteDashboardLogs::session() const
{
    return std::dynamic_pointer_cast<ConnectedChannels>(mContext.users->connChannelForProfile(mFacts.profileName));
}

void RemoteDashboardLogs::operationStarted()
{
    {
        QMutexLocker lock(&mLock);
        mLastUpdateMs = Timing::monotonicMs();
        mLastPercentage = 0;
    }
    if (!mPreparing.joinable())
        mPreparing = std::thread([this] {
            do
                sendRemotePreparingFileList();
            while (!SessionWait::waitUnlessStopped(mStopPreparing,
                                                   mFacts.olderPath ? kOlderPreparingIntervalMs : kPreparingIntervalMs));
        });
    if (!mFacts.skippedForInteractiveJob)
        updateDashboardLogsWithProgress(1, 0);
}

void RemoteDashboardLogs::sendRemotePreparingFileList()
{
    if (mStopPreparing.load())
        return;
    const auto channels = session();
    if (!channels) {
        RemoteTrace::line(QStringLiteral("Pushing progress data Connected chanel not found"));
        return;
    }
    const QString record = DashboardRecords::preparingRecord(recordFacts(mFacts));
    if (!channels->shouldFollowPollingFlow()) {
        pushProgress(*channels, record);
        return;
    }
    for (const auto &progress : channels->progressChannels())
        progress->appendRecord(record);
}

void RemoteDashboardLogs::operationProgress(const OperationProgressDetails &progress, bool enumCompleted)
{
    pushRunProgress(progress, enumCompleted, false);
}

void RemoteDashboardLogs::deliveryProgress(const OperationProgressDetails &progress)
{
    pushRunProgress(progress, true, true);
}

void RemoteDashboardLogs::pushRunProgress(const OperationProgressDetails &progress, bool enumCompleted, bool keepQueued)
{
    const double percentage = progress.RemotePercentage.toDouble();
    const auto channels = session();
    const bool webSocketFlow = channels && !channels->shouldFollowPollingFlow();
    {
        QMutexLocker lock(&mLock);
        const qint64 now = Timing::monotonicMs();
        if (now - mLastUpdateMs <= kProgressThrottleMs)
            return;
        if (percentage < mLastPercentage) {
            RemoteTrace::line(QStringLiteral("Push try 2 failed "));
            return;
        }
        mLastUpdateMs = now;
        // The socket's records show 0 until every file is listed, so a
        // percentage of the partial list must not hold back the real one.
        mLastPercentage = webSocketFlow && !enumCompleted ? 0 : percentage;
    }
    if (!channels) {
        RemoteTrace::line(QStringLiteral("Push data failed as connected chanel not found"));
        return;
    }
    if (webSocketFlow) {
        mStopPreparing = true;
        pushProgress(*channels, DashboardRecords::webSocketDataRecord(recordFacts(mFacts), progress, enumCompleted));
        return;
    }
    const QString record = DashboardRecords::dataRecord(recordFacts(mFacts), progress);
    for (const auto &channel : channels->progressChannels()) {
        // The first real progress ends the preparing records and drops what
        // the channel it meets first still queues; an older-path run's
        // console otherwise keeps only its newest progress, except for
        // deliveries, each of which it is to see.
        if (!mStopPreparing.exchange(true) || (mFacts.olderPath && !keepQueued))
            channel->clearQueue();
        channel->appendRecord(record);
    }
}

void RemoteDashboardLogs::operationPaused()
{
    mStopPreparing = true;
    if (const auto channels = session())
        for (const auto &channel : channels->progressChannels())
            channel->clearQueue();
}

bool RemoteDashboardLogs::shouldUpdateAccountDashboardLogs() const
{
    if (!mFacts.skippedForInteractiveJob)
        return true;
    RemoteOperations *operations = RemoteOperations::installed();
    if (!operations || !operations->isOnlineBackupRunning(mFacts.userName, mFacts.profileName))
        return true;
    mContext.logger->logInteractiveTrace(
        QStringLiteral("[Schedule Backup Skip] Skipping sending dashboard status for skipped schedule backup as ongoing "
                       "backup of same profile"),
        true);
    return false;
}

void RemoteDashboardLogs::operationCompleted(int statusCode, bool updateDashboard)
{
    mStopPreparing = true;
    if (const auto channels = session()) {
        const QString record = DashboardRecords::stopRecord(recordFacts(mFacts));
        if (!channels->shouldFollowPollingFlow()) {
            pushProgress(*channels, record);
            RemoteTrace::line(QStringLiteral("PushProgress:complete updating progressChannel"));
        }
        for (const auto &channel : channels->progressChannels()) {
            channel->clearQueue();
            channel->appendRecord(record);
        }
        // An older-path backup tells the profile's session the run is over:
        // "1" when it failed or was cancelled.
        if (mFacts.olderPath && !CoreOperationRequest::isRestoreType(mFacts.operationType)) {
            const QVariantMap info{{QStringLiteral("Status"), statusCode == 0 ? QStringLiteral("0") : QStringLiteral("1")},
                                   {QStringLiteral("Type"), QStringLiteral("BackupStatus")},
                                   {QStringLiteral("Profile"), mFacts.profileName}};
            RemoteTrace::line(QStringLiteral("profileBlocked posted for %1: Status %2")
                                  .arg(mFacts.profileName, info.value(QStringLiteral("Status")).toString()));
            emit mContext.users->profileBlocked(info);
        }
    } else {
        RemoteTrace::line(QStringLiteral("Push Conchannel not found "));
    }
    if (updateDashboard && shouldUpdateAccountDashboardLogs())
        updateDashboardLogsWithProgress(0, statusCode);
}

void RemoteDashboardLogs::updateDashboardLogsWithProgress(int inProgress, int status)
{
    if (CoreOperationRequest::isRestoreType(mFacts.operationType) || mFacts.startType == CoreOperationStartType::VornCDPStartType)
        return;
    const auto channels = session();
    if (channels && !channels->shouldFollowPollingFlow() && channels->webSocketChannel()) {
        if (inProgress != 1)
            QFile::remove(ConnectedChannels::lastBackupStatusPath(mFacts.userName));
        // "<seconds>_<status or 3 while it runs>[_0 online, _1 local]".
        QString code = inProgress == 1 ? QStringLiteral("3") : inProgress == 0 ? QString::number(status) : QString();
        if (CoreOperationRequest::isBackupType(mFacts.operationType))
            code += QStringLiteral("_%1").arg(int(mFacts.operationType));
        const QString text = channels->decodedServerTime() + u'_' + code;
        // On the session's dashboard thread, ahead of the outcome notice
        // this run posts next: the notice's write, made after it records
        // the run's alerts, is the one the console keeps.
        const bool posted = channels->postDashboardWork(
            [channels, text, inProgress] { channels->updateBackupStatusInDashboard(text, inProgress, false); });
        if (!posted && inProgress != 1)
            ConnectedChannels::saveLastBackupStatus(mFacts.userName, text);
        return;
    }
    if (!channels || !channels->shouldFollowPollingFlow() || channels->serverTime().isEmpty())
        return;
    const QString user = mFacts.userName;
    if (inProgress != 1)
        QFile::remove(ConnectedChannels::lastBackupStatusPath(user));
    const QString record = DashboardRecords::backupStatusRecord(inProgress, status, channels->decodedServerTime());
    const QUrl url = LongPoll::url(channels->serverIP(), channels->portNo(), QStringLiteral("push"));
    const QByteArray body = LongPoll::body({{QStringLiteral("cname"), channels->channelName(QStringLiteral("_bkpstatus"))},
                                            {QStringLiteral("content"), urlEncode::encodePerRequirement(record)},
                                            {QStringLiteral("con"), QStringLiteral("1")},
                                            {QStringLiteral("st"), channels->serverTime()},
                                            {QStringLiteral("ps"), QStringLiteral("1")}});
    const bool olderPath = mFacts.olderPath;
    const QString traceName = mFacts.traceName;
    DashboardPushQueue::shared().post([logger = mContext.logger, url, body, record, user, inProgress, olderPath, traceName] {
        HttpError error;
        const std::optional<QJsonValue> reply = LongPoll::httpsCall(url, body, &error);
        if (error.isNull() && reply)
            return;
        // A final status waits for the session's next reconnection.
        if (inProgress != 1)
            ConnectedChannels::saveLastBackupStatus(user, record);
        RemoteTrace::line(QStringLiteral("Could not update Interactive backup status for remote manage "));
        if (!olderPath)
            logger->logInteractiveTrace(
                traceName.isEmpty() ? QStringLiteral("Could not update Interactive backup status for remote manage ")
                                    : QStringLiteral("[%1] Could not update Interactive backup status for remote manage ")
                                          .arg(traceName),
                true);
        if (olderPath && inProgress != 1)
            logger->logInteractiveTrace(QStringLiteral("Could not update Interactive backupset status error"), true);
    });
}

void RemoteDashboardLogs::storageFullStatus()
{
    if (CoreOperationRequest::isRestoreType(mFacts.operationType))
        return;
    const auto channels = session();
    if (!channels || !channels->shouldFollowPollingFlow() || channels->serverTime().isEmpty())
        return;
    // Stamped with this machine's clock, not the server's: the refusal is
    // told as it happens, the run's end follows with the server's time.
    const QString record = QStringLiteral("<item inprogress=\"0\" status=\"0\" time=\"%1\"/>")
                               .arg(QString::asprintf("%f", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    const QUrl url = LongPoll::url(channels->serverIP(), channels->portNo(), QStringLiteral("push"));
    const QByteArray body = LongPoll::body({{QStringLiteral("cname"), channels->channelName(QStringLiteral("_bkpstatus"))},
                                            {QStringLiteral("content"), urlEncode::encodePerRequirement(record)},
                                            {QStringLiteral("st"), channels->serverTime()},
                                            {QStringLiteral("ps"), QStringLiteral("1")}});
    // Its reply says nothing the run needs; a lost one is not kept.
    DashboardPushQueue::shared().post([url, body] {
        HttpError error;
        (void)LongPoll::httpsCall(url, body, &error);
    });
}

void RemoteDashboardLogs::announceEnd(int statusCode, const QString &errorDescription)
{
    UserDS *registry = mContext.users;
    if (CoreOperationRequest::isRestoreType(mFacts.operationType)) {
        if (mFacts.isSubAccount)
            emit registry->logOperationStatus(OperationStatusNotice::lastActivity(mFacts.userName, mFacts.profileName));
        return;
    }
    if (mFacts.startType == CoreOperationStartType::VornCDPStartType)
        return;
    const QString line = QStringLiteral("Update last status in admin console logs");
    mContext.logger->logInteractiveTrace(
        mFacts.traceName.isEmpty() ? line : QStringLiteral("[%1] %2 ").arg(mFacts.traceName, line), true);
    // "<status>_0" for an online backup, "<status>_1" for a local one.
    const QString status = QStringLiteral("%1_%2").arg(statusCode).arg(int(mFacts.operationType));
    emit registry->logOperationStatus(OperationStatusNotice::backupStatus(
        mFacts.userName, mFacts.profileName, status, statusCode != 0 ? errorDescription : QString()));
    // Without a session the WebSocket flow's dashboard learns it when the
    // session comes: the saved status is what the session pushes first.
    if (!session() && !HVDaemonUtility::shouldFollowPollingFlowForUser(mFacts.userName, mFacts.profileName)) {
        RemoteTrace::line(QStringLiteral("Update backup status locally as connected channel not found"));
        ConnectedChannels::saveLastBackupStatus(mFacts.userName,
                                                HVDaemonUtility::getCurrentGMTTimeInSeconds() + u'_' + status);
    }
}
