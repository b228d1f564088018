#include "remote/ConnectedChannels.h"

#include "foundation/HVDaemonUtility.h"
#include "utility/HavrelExtension.h"
#include "net/DomainResponseHandler.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConsoleChannels.h"
#include "remote/RemoteAccess.h"
#include "remote/SessionWait.h"
#include "logging/HVBackupProgressLogger.h"
#include "user/urlEncode.h"
#include "platform/Timing.h"

ConnectedChannels::ConnectedChannels(const RemoteContext &context)
    : mContext(context)
{
}

ConnectedChannels::ConnectedChannels()
    : ConnectedChannels(RemoteContext::process())
{
}

ConnectedChannels::~ConnectedChannels()
{
    mStop = true;
    mTimeMacActive = false;
    mDashboardWorker.stop();
    mStoreWorker.stop();
    mDeviceWorker.stop();
    // The socket's worker reaches this session: it goes first.
    stopWebSocketFlowOnce();
    waitForWebSocketsGone();
    std::list<std::thread> threads;
    {
        QMutexLocker lock(&mThreadLock);
        threads.swap(mThreads);
    }
    for (std::thread &t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
    QList<std::shared_ptr<ChannelReadWriteOperation>> operations;
    {
        QMutexLocker lock(&mBrowserLock);
        operations = mOperations + mRetired;
        mOperations.clear();
        mRetired.clear();
    }
    for (const auto &op : operations)
        op->setStopOperation(true);
    for (const auto &op : operations)
        op->join();
    // After the threads: none of them starts the channel again.
    stopPropagationChannel();
}

void ConnectedChannels::runThread(std::function<void()> body)
{
    QMutexLocker lock(&mThreadLock);
    if (mStop.load())
        return;
    mThreads.emplace_back(std::move(body));
}

void ConnectedChannels::setStopOperation(bool stop)
{
    mStop = stop;
    if (stop) {
        mTimeMacActive = false;
        // The account's propagation channel ends with its last session.
        stopPropagationChannel();
        stopWebSocketFlowOnce();
    }
}

// ---- Set-up ----------------------------------------------------------------------

void ConnectedChannels::setParams(const QVariantMap &params, bool startThreads)
{
    mStartThreads = startThreads;
    mMacID = HVUtility::machineIDForRemoteMange();
    mMachineName = HVUtility::machineName();
    mUserName = params.value(QStringLiteral("userName")).toString();
    mProfileName = params.value(QStringLiteral("profileName")).toString();
    mChannelParams = params;
    mPortNo = LongPoll::port();
    mPasswd = params.value(QStringLiteral("passwd")).toString();
    mMpc = mpcName();
    mParentName = params.value(QStringLiteral("parentName")).toString();
    mIsRemoteAccessStarted = false;
    const QString https = params.value(QStringLiteral("remote_manage_server_https")).toString();
    if (params.contains(QStringLiteral("remote_manage_server_https")))
        mServerIP = https;
    else if (params.contains(QStringLiteral("remotemanageServer")))
        mServerIP = params.value(QStringLiteral("remotemanageServer")).toString();
    if (params.contains(QStringLiteral("remote_manage_server_https")))
        mHttpsServerDomainName = https;
    mShouldFollowPollingFlow = HVDaemonUtility::shouldFollowPollingFlowForUser(mUserName, mProfileName);
    mDisableState = params.value(QStringLiteral("disableState")).toBool();
    if (params.contains(QStringLiteral("remote_manage_server_https")))
        RemoteTrace::line(QStringLiteral("Connected Channel started with new HTTPS flow with https  %1 for user %2 profile %3")
                              .arg(mServerIP, mUserName, mProfileName));
    else
        RemoteTrace::line(QStringLiteral("Connected Channel(http fall back flow) started with old HTTP flow with http  %1 "
                                         "for user %2 profile %3")
                              .arg(mServerIP, mUserName, mProfileName));
    mIsNetworkReachability = true;
    mIsMachineAwake = true;
    RemoteTrace::line(QStringLiteral("Entered into setparams"));

    const QString token = params.value(QStringLiteral("RemoteServerTime")).toString();
    if (token.isEmpty()) {
        RemoteTrace::line(QStringLiteral("Remote access not started as ST not available. \t\t\tUser: %1 Profile: %2")
                              .arg(mUserName, mProfileName));
        return;
    }
    {
        QMutexLocker lock(&mTimeLock);
        const QString seconds = urlEncode::decrtyptServerTime(token);
        mServerTime = urlEncode::encryptServerTime(seconds);
        mIncrementTimer = seconds.toDouble();
    }
    if (mStartThreads)
        runThread([this] { tickerLoop(); });
    if (mShouldFollowPollingFlow)
        startRemoteAccess();
    else
        startWebSocketFlow();
}

// ---- Server time -------------------------------------------------------------------

QString ConnectedChannels::serverTime() const
{
    QMutexLocker lock(&mTimeLock);
    return mServerTime;
}

QString ConnectedChannels::decodedServerTime() const
{
    return urlEncode::decrtyptServerTime(serverTime());
}

void ConnectedChannels::tempServerTime()
{
    QMutexLocker lock(&mTimeLock);
    mIncrementTimer += 10;
    mServerTime = urlEncode::encryptServerTime(QString::number(mIncrementTimer, 'f', 6));
}

void ConnectedChannels::tickerLoop()
{
    while (!SessionWait::waitUnlessStopped(mStop, kTickMs))
        tempServerTime();
}

bool ConnectedChannels::resetServerTime()
{
    if (!mShouldFollowPollingFlow && !claimServerTimeReset())
        return false;
    if (!DomainResponseHandler::isValidResponse()) {
        mContext.trace(QStringLiteral("Proxy Failure:reset ST failed for Connected channel"));
        return false;
    }
    HttpError error;
    const std::optional<QJsonValue> reply =
        RemoteLogin::fetch(mUserName, HavrelExtension::decryptedString(mPasswd), &error);
    if (!error.isNull())
        RemoteTrace::line(QStringLiteral("Error occurred while trying to reset ST after auth failed error : %1 User: %2 Profile: %3")
                              .arg(error.description, mUserName, mProfileName));
    RemoteTrace::line(QStringLiteral("Reset Server time called due to user Auth failed. RemoteLogin User: %1 Profile: %2")
                          .arg(mUserName, mProfileName));
    const QString token = RemoteLogin::tokenOf(reply);
    if (reply)
        RemoteTrace::line(QStringLiteral("Reply received for reset server time User: %1 Profile: %2").arg(mUserName, mProfileName));
    if (token.isEmpty()) {
        RemoteTrace::line(QStringLiteral("Error occurred while trying to reset ST after auth failed ENCODE ERROR : %1 "
                                         "User: %2 Profile: %3")
                              .arg(QStringLiteral("no token"), mUserName, mProfileName));
        SessionWait::waitUnlessStopped(mStop, 2000);
        return false;
    }
    // The token takes effect at the next tick; a tick and a reset exclude
    // each other, so the reset is never overwritten by an older time.
    QMutexLocker lock(&mTimeLock);
    mIncrementTimer = urlEncode::decrtyptServerTime(token).toDouble();
    return true;
}

bool ConnectedChannels::claimServerTimeReset()
{
    const QString key = mUserName + u'_' + mProfileName;
    HVBackupProgressLogger *logger = mContext.logger;
    QMutexLocker lock(&mResetTimeLock);
    QStringList known;
    for (auto it = mResetTimerCallDetails.cbegin(); it != mResetTimerCallDetails.cend(); ++it)
        known << it.key() + QStringLiteral(" = ") + it.value().toString(Qt::ISODate);
    const QString called = QStringLiteral(" resetServerTime called : resetTimerDetailsKey = %1 ").arg(key);
    RemoteTrace::line(called + QStringLiteral("{") + known.join(QStringLiteral(", ")) + QStringLiteral("}"));
    logger->logDaemonTrace(called, true);
    const QDateTime now = Timing::now();
    const auto last = mResetTimerCallDetails.constFind(key);
    if (last != mResetTimerCallDetails.cend() && last->secsTo(now) <= kResetSpacingSeconds) {
        const QString refused = QStringLiteral("ResetServer timecalled in  less than 120 seconds found for user %1 profile %2\n")
                                    .arg(mUserName, mProfileName);
        RemoteTrace::line(refused);
        logger->logDaemonTrace(refused, true);
        return false;
    }
    RemoteTrace::line(QStringLiteral("ResetServer timecalled for more than 120 seconds"));
    logger->logDaemonTrace(QStringLiteral("ResetServer timecalled for more than 120 seconds"), true);
    mResetTimerCallDetails.insert(key, now);
    return true;
}

bool ConnectedChannels::renewServerTimeNow()
{
    if (!resetServerTime())
        return false;
    QMutexLocker lock(&mTimeLock);
    mServerTime = urlEncode::encryptServerTime(QString::number(mIncrementTimer, 'f', 6));
    return true;
}

// ---- Network and sleep -------------------------------------------------------------

void ConnectedChannels::networkReachability(bool reachable)
{
    for (const auto &op : channelOperations())
        op->networkReachability(reachable);
    if (!reachable) {
        mIsNetworkReachability = false;
        return;
    }
    cameBack(mIsNetworkReachability,
             QStringLiteral("Restarting remote acces on internet rechability. \t\t\tUser: %1 Profile: %2"));
}

void ConnectedChannels::recievedSleepMachineWakeNotification(bool willSleep)
{
    if (mShouldFollowPollingFlow)
        return;
    if (willSleep) {
        mIsMachineAwake = false;
        // The socket closes for the sleep without a drop event: the wake
        // must find the session's remote access ended, or nothing would
        // ever open a socket again.
        mIsRemoteAccessStarted = false;
        setStopOperation(true);
        return;
    }
    cameBack(mIsMachineAwake,
             QStringLiteral("Resetting server time after Machine wake notification rechability. \t\t\tUser: %1 Profile: %2"));
}

void ConnectedChannels::cameBack(std::atomic<bool> &state, const QString &restartTrace)
{
    if (state.load() && mIsRemoteAccessStarted.load())
        return;
    {
        QMutexLocker lock(&mStartAskLock);
        if (mStartAsking && &state == &mIsNetworkReachability) {
            // The start under way goes on with it.
            state = true;
            mBackDuringStartAsk = true;
            return;
        }
    }
    state = true;
    if (!mIsRemoteAccessStarted.load()) {
        mIsRemoteAccessStarted = true;
        RemoteTrace::line(restartTrace.arg(mUserName, mProfileName));
        restartRemoteManage();
        return;
    }
    // A final backup status saved while the server was out of reach goes
    // out now.
    if (mStop.load())
        return;
    if (mShouldFollowPollingFlow) {
        if (mRegistrationHeld.load())
            runThread([this] {
                if (mRegistrationHeld.load() && !disableState())
                    registerMac();
            });
        pushLastStatusLater();
    } else {
        updateLastBackupStatusInDashboard();
    }
}

void ConnectedChannels::restartRemoteManage() const
{
    if (mRestart) {
        mRestart();
        return;
    }
    std::thread([remote = mContext.remote, user = mUserName, profile = mProfileName] {
        remote->resetRemoteForUser(user, profile);
    }).detach();
}

// ---- Names -------------------------------------------------------------------------

QString ConnectedChannels::lowerUser() const
{
    return HVDaemonUtility::modifyHavrelUserName(mUserName);
}

QString ConnectedChannels::channelName(const QString &suffix) const
{
    return lowerUser() + mMacID + mProfileName + suffix;
}

std::optional<QJsonValue> ConnectedChannels::httpsCall(const QString &operation, const LongPoll::Fields &fields,
                                                       HttpError *error)
{
    return LongPoll::httpsCall(LongPoll::url(mServerIP, mPortNo, operation), LongPoll::body(fields), error);
}

QList<std::shared_ptr<ChannelReadWriteOperation>> ConnectedChannels::channelOperations() const
{
    QMutexLocker lock(&mBrowserLock);
    return mOperations;
}

QList<std::shared_ptr<ProgressChannel>> ConnectedChannels::progressChannels() const
{
    QList<std::shared_ptr<ProgressChannel>> out;
    for (const auto &op : channelOperations())
        if (auto progress = std::dynamic_pointer_cast<ProgressChannel>(op))
            out << progress;
    return out;
}

QStringList ConnectedChannels::connectedBrowsersList() const
{
    QMutexLocker lock(&mBrowserLock);
    return mConnectedBrowsers;
}

void ConnectedChannels::retire(const QList<std::shared_ptr<ChannelReadWriteOperation>> &operations)
{
    for (const auto &op : operations)
        op->setStopOperation(true);
    QMutexLocker lock(&mBrowserLock);
    mRetired += operations;
}

void ConnectedChannels::reapRetired()
{
    QList<std::shared_ptr<ChannelReadWriteOperation>> done;
    {
        QMutexLocker lock(&mBrowserLock);
        done.swap(mRetired);
    }
    for (const auto &op : done)
        op->join();
}
