// The session's long-poll work: registration, the alive time, the saved
// backup status, enable and disable, and the console browsers with their
// channel operations.
#include "remote/ConnectedChannels.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "model/HVXMLParserController.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "remote/ChannelParams.h"
#include "remote/ConsoleChannels.h"
#include "remote/DashboardRecords.h"
#include "remote/SessionWait.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/urlEncode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

QString errorLine(const char *what, const HttpError &error, const QString &user, const QString &profile)
{
    return QStringLiteral("Error code : %1  while %2 User: %3 Profile: %4 ")
        .arg(error.code)
        .arg(QLatin1String(what), user, profile);
}

} // namespace

// ---- Start of the long-poll flow -----------------------------------------------

void ConnectedChannels::startRemoteAccess()
{
    mIsRemoteAccessStarted = true;
    RemoteTrace::line(QStringLiteral("Connected Channels for remote web access start. \t\t\tUser: %1 Profile: %2")
                          .arg(mUserName, mProfileName));
    if (mStartThreads) {
        QMutexLocker lock(&mThreadLock);
        if (mMonitorStarted)
            return;
        mMonitorStarted = true;
    }
    if (mStartThreads)
        runThread([this] { monitorLoop(); });
    // A status that could not be delivered goes before the registration:
    // the console shows the last backup's outcome as soon as it sees the
    // Mac. This start runs off the daemon's thread, so the push's pause
    // holds nobody's frames.
    updateLastBackupStatusToServer();
    if (!disableState()) {
        registerMac();
        initializePersistence();
    }
    pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
}

// ---- Registration --------------------------------------------------------------

QString ConnectedChannels::machineName() const
{
    QMutexLocker lock(&mNameLock);
    return mMachineName;
}

LongPoll::Fields ConnectedChannels::registrationFields() const
{
    const QString user = lowerUser();
    QMutexLocker lock(&mNameLock);
    return {{QStringLiteral("cname"), user},
            {QStringLiteral("aname"), user},
            {QStringLiteral("pname"), mProfileName},
            {QStringLiteral("mid"), mMacID},
            {QStringLiteral("ver"), QStringLiteral("vorn004")},
            {QStringLiteral("hname"), mMachineName},
            {QStringLiteral("nname"), mMpc},
            {QStringLiteral("type"), QStringLiteral("mac")},
            {QStringLiteral("st"), serverTime()},
            {QStringLiteral("ct"), QStringLiteral("0")}};
}

void ConnectedChannels::registerMac()
{
    const QString name = HVUtility::machineName();
    {
        QMutexLocker lock(&mNameLock);
        mMachineName = name;
    }
    RemoteTrace::line(QStringLiteral("Registering MacID: %1 User: %2 Profile: %3 machinename %4")
                          .arg(mMacID, mUserName, mProfileName, name));
    // With the network known away the registration waits for its return,
    // as the channels' requests do.
    if (!mIsNetworkReachability.load()) {
        mRegistrationHeld = true;
        return;
    }
    mRegistrationHeld = false;
    HttpError error;
    httpsCall(QStringLiteral("cdpush"), registrationFields(), &error);
    if (!error.isNull())
        RemoteTrace::line(QStringLiteral("Error (https)code : %1  while registering User: %2 Profile: %3 ")
                              .arg(error.code)
                              .arg(mUserName, mProfileName));
    HVDaemonUtility::removeMachineDeleteEntryForUser(mUserName, mProfileName);
}

QString ConnectedChannels::mpcName() const
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("MultiplePCStateFilePath")), mProfileName);
    const QString nick = ProfileFileReads::readDictionaryAt(path)
                             .value(mUserName)
                             .toMap()
                             .value(QStringLiteral("MultipleMacFolderName"))
                             .toString();
    return nick.isEmpty() ? HVUtility::machineName() : nick;
}

void ConnectedChannels::settingsChanged()
{
    if (disableState())
        return;
    const QString nick = mpcName();
    {
        QMutexLocker lock(&mNameLock);
        if (nick == mMpc)
            return;
        mMpc = nick;
    }
    if (mShouldFollowPollingFlow)
        registerMac();
    else
        registerMacUsingWebSocketConnectionWithDictionary({});
    emit mContext.users->logOperationStatus(OperationStatusNotice::lastActivity(mUserName, mProfileName));
}

void ConnectedChannels::enableRemoteManage(bool enable)
{
    QMutexLocker pass(&mBrowserPassLock);
    if (enable == !disableState())
        return;
    ++mSwitchGeneration;
    // The WebSocket flow tells the store the new state with the
    // registration, and opens or closes the notification socket.
    const QVariantMap registration{{QStringLiteral("dk"), enable ? QStringLiteral("0") : QStringLiteral("1")}};
    if (enable) {
        mDisableState = false;
        if (mShouldFollowPollingFlow) {
            registerMac();
        } else if (mIsNetworkReachability.load()) {
            registerMacUsingWebSocketConnectionWithDictionary(registration);
            startWebsocketChannel();
        }
        initializePersistence();
        return;
    }
    mDisableState = true;
    if (!mShouldFollowPollingFlow) {
        registerMacUsingWebSocketConnectionWithDictionary(registration);
        stopWebsocketChannel();
        return;
    }
    stoptMachineChannels();
    removeAllBrowsers();
}

// ---- Alive time ------------------------------------------------------------------

void ConnectedChannels::startMachineChannels()
{
    if (mTimeMacActive.exchange(true))
        return;
    const quint64 epoch = ++mAliveEpoch;
    if (mStartThreads)
        runThread([this, epoch] { aliveLoop(epoch); });
}

void ConnectedChannels::stoptMachineChannels()
{
    mTimeMacActive = false;
}

void ConnectedChannels::writeActiveTimeOnce()
{
    HttpError error;
    httpsCall(QStringLiteral("push"),
              {{QStringLiteral("cname"), channelName(QStringLiteral("_sysalive"))},
               {QStringLiteral("content"), urlEncode::encodePerRequirement(DashboardRecords::aliveTimeRecord(decodedServerTime()))},
               {QStringLiteral("st"), serverTime()}},
              &error);
    if (!error.isNull())
        RemoteTrace::line(QStringLiteral("Error (https)code : %1  while writing server Time User: %2 Profile: %3 ")
                              .arg(error.code)
                              .arg(mUserName, mProfileName));
}

void ConnectedChannels::aliveLoop(quint64 epoch)
{
    while (mTimeMacActive.load() && mAliveEpoch.load() == epoch && !mStop.load()) {
        writeActiveTimeOnce();
        SessionWait::waitUnlessStopped(mStop, kAliveIntervalMs);
    }
}

// ---- Saved backup status ---------------------------------------------------------

QString ConnectedChannels::lastBackupStatusPath(const QString &user)
{
    if (!Paths::isSafeName(user))
        return QString();
    QString templ = HVLocalizedString(QStringLiteral("LastBackupStatus"));
    templ.replace(QStringLiteral("%@"), user);
    return Paths::standardize(templ);
}

bool ConnectedChannels::saveLastBackupStatus(const QString &user, const QString &record)
{
    const QString path = lastBackupStatusPath(user);
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                     | QFileDevice::ExeOwner))
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    return AtomicFile::write(path, record.toUtf8(), options);
}

void ConnectedChannels::pushLastStatusLater()
{
    // A session without threads of its own (tests) pushes at once.
    if (!mStartThreads) {
        updateLastBackupStatusToServer();
        return;
    }
    runThread([this] { updateLastBackupStatusToServer(); });
}

bool ConnectedChannels::updateLastBackupStatusToServer()
{
    if (!mShouldFollowPollingFlow || serverTime().isEmpty())
        return false;
    if (mStartThreads && SessionWait::waitUnlessStopped(mStop, 1000))
        return false;
    const QString path = lastBackupStatusPath(mUserName);
    const std::optional<QByteArray> bytes = ProfileFileReads::readBytesAt(path);
    if (!bytes)
        return false;
    const QString record = QString::fromUtf8(*bytes);
    RemoteTrace::line(QStringLiteral("Updating last backup status after network connection for user : %1").arg(mUserName));
    HttpError error;
    const std::optional<QJsonValue> reply =
        httpsCall(QStringLiteral("push"),
                  {{QStringLiteral("cname"), channelName(QStringLiteral("_bkpstatus"))},
                   {QStringLiteral("content"), urlEncode::encodePerRequirement(record)},
                   {QStringLiteral("st"), serverTime()},
                   {QStringLiteral("ps"), QStringLiteral("1")}},
                  &error);
    if (!error.isNull() || !reply) {
        RemoteTrace::line(QStringLiteral("error while updating last backup status after network connection for user : %1")
                              .arg(mUserName));
        return false;
    }
    QFile::remove(path);
    RemoteTrace::line(QStringLiteral("SuccessFully updated last backup status after network connection for user : %1")
                          .arg(mUserName));
    return true;
}

// ---- Console browsers ------------------------------------------------------------

void ConnectedChannels::monitorLoop()
{
    RemoteTrace::line(QStringLiteral("Monitoring for Browsers. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
    int authFailures = 0;
    while (!mStop.load()) {
        if (disableState()) {
            if (SessionWait::waitUnlessStopped(mStop, kBrowserSleepMs))
                break;
            continue;
        }
        monitorPass(&authFailures);
        reapRetired();
        if (SessionWait::waitUnlessStopped(mStop, kBrowserSleepMs))
            break;
    }
    mTimeMacActive = false;
    removeAllBrowsers();
    reapRetired();
}

void ConnectedChannels::monitorPass(int *authFailures)
{
    const quint64 generation = mSwitchGeneration.load();
    if (disableState())
        return;
    HttpError error;
    const std::optional<QJsonValue> value = httpsCall(QStringLiteral("sub"),
                                                      {{QStringLiteral("cname"), browserChannel()},
                                                       {QStringLiteral("seq"), QStringLiteral("1")},
                                                       {QStringLiteral("ps"), QStringLiteral("1")},
                                                       {QStringLiteral("st"), serverTime()}},
                                                      &error);
    if (!error.isNull())
        RemoteTrace::line(errorLine("monitoring browsers", error, mUserName, mProfileName));
    if (!value)
        return;
    if (value->isObject()) {
        const QJsonObject object = value->toObject();
        if (ChannelPollReply::kindOf(object) == ChannelPollReply::Kind::AuthFailure) {
            RemoteTrace::line(QStringLiteral("Retrying Remote script call for user :%1 due to user authentication failed "
                                             "with retry count %2 while moniotring browsers : %3")
                                  .arg(mUserName)
                                  .arg(*authFailures + 1)
                                  .arg(mProfileName));
            // At once the first time; later ones wait, so that a server
            // that keeps refusing is not asked for a new time every pass.
            if (*authFailures > 0 && SessionWait::waitUnlessStopped(mStop, kAuthRetryMs))
                return;
            ++*authFailures;
            resetServerTime();
            return;
        }
        QMutexLocker pass(&mBrowserPassLock);
        if (!passIsCurrent(generation))
            return;
        const std::optional<ChannelPollReply> reply = ChannelPollReply::from(*value);
        const QJsonObject content = QJsonDocument::fromJson(reply->decodedContent().toUtf8()).object();
        const QJsonArray browsers = content.value(QStringLiteral("browser")).toArray();
        if (!browsers.isEmpty())
            setMachineListWithJSONData(browsers, decodedServerTime());
        const QJsonArray devices = content.value(QStringLiteral("device")).toArray();
        if (!devices.isEmpty())
            queueDeviceList(devices);
        return;
    }
    QMutexLocker pass(&mBrowserPassLock);
    if (!passIsCurrent(generation))
        return;
    if (value->isArray() && !value->toArray().isEmpty())
        setMachineListWithJSONDataForHavrel(value->toArray().first().toObject(), decodedServerTime());
}

bool ConnectedChannels::passIsCurrent(quint64 generation)
{
    if (!disableState() && generation == mSwitchGeneration.load())
        return true;
    RemoteTrace::line(QStringLiteral("Browser list from before a remote management switch dropped User: %1 Profile: %2")
                          .arg(mUserName, mProfileName));
    return false;
}

QList<QJsonObject> ConnectedChannels::applyBrowserEntries(const QJsonArray &entries, const QString &decodedTime)
{
    const qint64 serverSeconds = decodedTime.left(10).toLongLong();
    QList<QJsonObject> stale;
    const QString ownStage = mMacID + mProfileName;
    for (const QJsonValue &item : entries) {
        const QJsonObject entry = item.toObject();
        if (entry.isEmpty())
            continue;
        const qint64 time = LongPoll::integerOf(entry.value(QStringLiteral("time")));
        if (time == 0 || serverSeconds == 0)
            continue;
        const QString bid = LongPoll::textOf(entry.value(QStringLiteral("bid")));
        if (serverSeconds - time >= kStaleBrowserSeconds) {
            RemoteTrace::line(QStringLiteral("Difference between browser server time and self server time more than 5 mins %1")
                                  .arg(QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact))));
            QMutexLocker lock(&mBrowserLock);
            if (mConnectedBrowsers.removeAll(bid) > 0)
                stale << entry;
            continue;
        }
        if (LongPoll::textOf(entry.value(QStringLiteral("stage"))) == ownStage) {
            bool added = false;
            {
                QMutexLocker lock(&mBrowserLock);
                if (!mConnectedBrowsers.contains(bid)) {
                    mConnectedBrowsers << bid;
                    added = true;
                }
            }
            if (added) {
                initializePersistence();
                startMachineChannels();
                if (mShouldFollowPollingFlow)
                    startOperatonChannels(bid);
            }
            startPropagationChannel(bid);
        } else {
            startPropagationChannel(bid);
            startMachineChannels();
        }
        watchForLogChangesInPastHour(false);
        updatePersistentStorage(false);
    }
    return stale;
}

void ConnectedChannels::setMachineListWithJSONData(const QJsonArray &entries, const QString &decodedTime)
{
    const QList<QJsonObject> stale = applyBrowserEntries(entries, decodedTime);
    if (!stale.isEmpty())
        removeInactiveBrowsers(stale);
}

void ConnectedChannels::setMachineListWithJSONDataForHavrel(const QJsonObject &element, const QString &decodedTime)
{
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(QJsonValue(element));
    if (!reply || !reply->hasContent)
        return;
    QJsonArray entries;
    for (const QString &part : reply->content.split(QStringLiteral("###"), Qt::SkipEmptyParts)) {
        HVXMLParserController parser(urlEncode::decodePerRequirement(part).toUtf8());
        parser.parseXML();
        const QList<QVariantMap> items = parser.iTemArray();
        if (items.isEmpty())
            continue;
        const QVariantMap first = items.first();
        entries.append(QJsonObject{{QStringLiteral("bid"), first.value(QStringLiteral("browserid")).toString()},
                                   {QStringLiteral("time"), first.value(QStringLiteral("time")).toString()},
                                   {QStringLiteral("stage"), first.value(QStringLiteral("stage")).toString()}});
    }
    QStringList staleIds;
    for (const QJsonObject &e : applyBrowserEntries(entries, decodedTime))
        staleIds << LongPoll::textOf(e.value(QStringLiteral("bid")));
    if (!staleIds.isEmpty())
        removeInactiveBrowsersForHavrel(staleIds);
}

void ConnectedChannels::retireOperationsOf(const QStringList &browserIds)
{
    QList<std::shared_ptr<ChannelReadWriteOperation>> gone;
    {
        QMutexLocker lock(&mBrowserLock);
        for (auto it = mOperations.begin(); it != mOperations.end();) {
            if (browserIds.contains((*it)->browserId())) {
                gone << *it;
                it = mOperations.erase(it);
            } else {
                ++it;
            }
        }
    }
    retire(gone);
}

void ConnectedChannels::removeInactiveBrowsers(const QList<QJsonObject> &stale)
{
    QStringList ids;
    for (const QJsonObject &e : stale)
        ids << LongPoll::textOf(e.value(QStringLiteral("bid")));
    RemoteTrace::line(QStringLiteral("Removing inactive browsers: %1 User: %2 Profile: %3")
                          .arg(ids.join(QStringLiteral(", ")), mUserName, mProfileName));
    retireOperationsOf(ids);
    for (const QJsonObject &e : stale) {
        const QString bid = LongPoll::textOf(e.value(QStringLiteral("bid")));
        const QString stage = LongPoll::textOf(e.value(QStringLiteral("stage")));
        HttpError error;
        httpsCall(QStringLiteral("cbpush"),
                  {{QStringLiteral("cname"), browserChannel()},
                   {QStringLiteral("bid"), bid},
                   {QStringLiteral("pname"), mProfileName},
                   {QStringLiteral("stage"), stage},
                   {QStringLiteral("seq"), QStringLiteral("1")},
                   {QStringLiteral("ps"), QStringLiteral("1")},
                   {QStringLiteral("st"), serverTime()},
                   {QStringLiteral("rm"), QStringLiteral("1")}},
                  &error);
        if (!error.isNull())
            RemoteTrace::line(errorLine("removing browser", error, mUserName, mProfileName));
        RemoteTrace::line(QStringLiteral("Removed browser info  \t\t User: %1 Profile: %2 browserID: %3 stage %4")
                              .arg(mUserName, mProfileName, bid, stage));
    }
}

void ConnectedChannels::removeInactiveBrowsersForHavrel(const QStringList &stale)
{
    RemoteTrace::line(QStringLiteral("removing inactive browsers: %1 User: %2 Profile: %3")
                          .arg(stale.join(QStringLiteral(", ")), mUserName, mProfileName));
    retireOperationsOf(stale);
    HttpError error;
    httpsCall(QStringLiteral("clear"),
              {{QStringLiteral("cname"), lowerUser() + QStringLiteral("_browsers")},
               {QStringLiteral("seq"), QStringLiteral("1")},
               {QStringLiteral("st"), serverTime()}},
              &error);
    if (!error.isNull())
        RemoteTrace::line(errorLine("clearing inactive browsers", error, mUserName, mProfileName));
}

void ConnectedChannels::removeAllBrowsers()
{
    QList<std::shared_ptr<ChannelReadWriteOperation>> gone;
    {
        QMutexLocker lock(&mBrowserLock);
        mConnectedBrowsers.clear();
        gone.swap(mOperations);
    }
    retire(gone);
}

void ConnectedChannels::startOperatonChannels(const QString &browserId)
{
    const auto stopBoth = [&] {
        stopProgressWeb(QStringLiteral("Backup"), mUserName, QStringLiteral("1"), browserId);
        stopProgressWeb(QStringLiteral("Restore"), mUserName, QStringLiteral("3"), browserId);
    };
    stopBoth();
    RemoteTrace::line(QStringLiteral("Start operation channels for browser: %1 User: %2 Profile: %3")
                          .arg(browserId, mUserName, mProfileName));
    QList<std::shared_ptr<ChannelReadWriteOperation>> made;
    if (mFactory) {
        made = mFactory(*this, browserId);
    } else {
        ChannelParams params = ChannelParams::forBrowser(mUserName, mProfileName, mServerIP, mPortNo, mMacID,
                                                         machineName(), browserId, mHttpsServerDomainName);
        params.context = &mContext;
        made << std::make_shared<WebSockChannel>(params) << std::make_shared<RequestChannel>(params)
             << std::make_shared<ProgressChannel>(params);
    }
    for (const auto &op : made) {
        op->setConnectedChannelDelegates(this);
        // Made while the network is away (by the session's or the daemon's
        // last word), it waits for the network's return.
        op->setIsRemoteReachability(mIsNetworkReachability.load() && op->isRemoteReachability());
    }
    {
        QMutexLocker lock(&mBrowserLock);
        if (mStop.load())
            return;
        mOperations += made;
    }
    if (mStartThreads)
        for (const auto &op : made)
            op->start();
    stopBoth();
}

void ConnectedChannels::stopProgressWeb(const QString &operation, const QString &userName, const QString &progressType,
                                        const QString &browserId)
{
    HttpError error;
    httpsCall(QStringLiteral("push"),
              {{QStringLiteral("cname"), lowerUser() + mMacID + mProfileName + browserId + QStringLiteral("_progress")},
               {QStringLiteral("content"),
                urlEncode::encodePerRequirement(DashboardRecords::fullStopRecord(operation, userName, progressType))},
               {QStringLiteral("st"), serverTime()}},
              &error);
    if (!error.isNull())
        RemoteTrace::line(errorLine("stopping progress at remote", error, mUserName, mProfileName));
}
