#include "remote/ChannelReadWriteOperation.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "model/HVXMLParserController.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"
#include "remote/SessionWait.h"
#include "settingskeys/HVLocalizedString.h"
#include "foundation/SchedulerFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The live channels and the last network state heard; one lock, so a
// channel is either made before a change (and hears it) or after (and
// starts from it).
struct LiveChannels {
    QMutex lock;
    QSet<ChannelReadWriteOperation *> channels;
    bool reachable = true;
};

LiveChannels &liveChannels()
{
    static LiveChannels live;
    return live;
}

} // namespace

ChannelReadWriteOperation::ChannelReadWriteOperation(const ChannelParams &p)
    : mContext(p.context ? *p.context : RemoteContext::process()), mUserName(p.userName), mPassword(p.password),
      mProfileName(p.profileName), mPortNo(p.portNo), mServerIP(p.serverIP), mBrowserId(p.browserID),
      mMachineName(p.machineName), mMacId(p.machineID), mParentName(p.parentName),
      mHttpsServerDomainName(p.serverDomainName)
{
    LiveChannels &live = liveChannels();
    QMutexLocker lock(&live.lock);
    mReachable = live.reachable;
    live.channels.insert(this);
}

void ChannelReadWriteOperation::networkReachabilityForAll(bool reachable)
{
    LiveChannels &live = liveChannels();
    QMutexLocker lock(&live.lock);
    live.reachable = reachable;
    for (ChannelReadWriteOperation *channel : std::as_const(live.channels))
        channel->networkReachability(reachable);
}

bool ChannelReadWriteOperation::lastNetworkReachability()
{
    LiveChannels &live = liveChannels();
    QMutexLocker lock(&live.lock);
    return live.reachable;
}

ChannelReadWriteOperation::~ChannelReadWriteOperation()
{
    {
        LiveChannels &live = liveChannels();
        QMutexLocker lock(&live.lock);
        live.channels.remove(this);
    }
    mStop = true;
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            mThread.join();
    }
}

void ChannelReadWriteOperation::start()
{
    if (!mThread.joinable())
        mThread = std::thread([this] { main(); });
}

void ChannelReadWriteOperation::join()
{
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

QString ChannelReadWriteOperation::browserChannelName(const QString &suffix) const
{
    return HVDaemonUtility::modifyHavrelUserName(mUserName) + mMacId + mProfileName + mBrowserId + suffix;
}

bool ChannelReadWriteOperation::shouldFollowPollingFlow() const
{
    return !mSession || mSession->shouldFollowPollingFlow();
}

bool ChannelReadWriteOperation::waitUnlessStopped(qint64 ms) const
{
    return SessionWait::waitUnlessStopped(mStop, ms);
}

void ChannelReadWriteOperation::trace(const QString &text) const
{
    RemoteTrace::line(text);
}

QString ChannelReadWriteOperation::traceTail() const
{
    return QStringLiteral(" \t\t\tbrowser: %1 User: %2 Profile: %3").arg(mBrowserId, mUserName, mProfileName);
}

namespace {

// The attributes of the first element of a polling command.
std::optional<QVariantMap> firstElement(const QString &text)
{
    HVXMLParserController parser(text.toUtf8());
    parser.parseXML();
    const QList<QVariantMap> items = parser.iTemArray();
    if (items.isEmpty())
        return std::nullopt;
    return items.first();
}

QString text(const QVariantMap &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

// A command as the trace shows it: it carries the account's settings, so
// only its channel and the length of its text (a dictionary or list in its
// JSON form).
QString described(const QVariant &data, const QString &channel)
{
    const bool structured = data.typeId() == QMetaType::QVariantMap || data.typeId() == QMetaType::QVariantList;
    const QString text = structured ? QString::fromUtf8(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact))
                                    : data.toString();
    return RemoteTrace::outline(channel, text.size());
}

} // namespace

std::optional<QVariantMap> ChannelReadWriteOperation::commandRecord(const QVariant &data, const QString &channel) const
{
    if (shouldFollowPollingFlow()) {
        const QString command = data.toString();
        if (command.isEmpty())
            return std::nullopt;
        return firstElement(command);
    }
    QVariantMap record;
    const bool list = data.typeId() == QMetaType::QVariantList && !data.toList().isEmpty();
    const QVariant first = list ? data.toList().first() : QVariant();
    if (channel == QLatin1String("scheduler") && list) {
        record = first.toMap();
    } else if (data.typeId() == QMetaType::QVariantMap) {
        record = data.toMap();
    } else if (first.typeId() == QMetaType::QVariantMap && first.toMap().contains(QStringLiteral("install"))) {
        // A software update for a list of machines ("<machine id>_<name>",
        // comma-separated).
        const QVariantMap install = first.toMap().value(QStringLiteral("install")).toMap();
        const QStringList machines = install.value(QStringLiteral("machines")).toString().split(u',');
        if (machines.isEmpty() || machines.first().isEmpty()) {
            trace(QStringLiteral("machine list: %1").arg(machines.join(u',')));
            trace(QStringLiteral("First Machine: %1").arg(machines.value(0)));
            return std::nullopt;
        }
        record = install;
        record.insert(QStringLiteral("typeofinstall"), QStringLiteral("SoftwareUpdate"));
    } else {
        return std::nullopt;
    }
    if (!channel.isEmpty())
        record.insert(QStringLiteral("channel"), channel);
    return record;
}

void ChannelReadWriteOperation::parseData(const QVariant &data, const QString &channel)
{
    if (!data.isValid() || data.isNull())
        return;
    if (shouldFollowPollingFlow()) {
        if (data.toString().isEmpty())
            return;
        const std::optional<QVariantMap> item = firstElement(data.toString());
        trace(QStringLiteral("Request channel:  string received: %1")
                  .arg(described(data, item ? text(*item, "channel") : QString())));
    } else {
        trace(QStringLiteral("Websock %1 channel:  string received: %2").arg(channel, described(data, channel)));
    }
    const std::optional<QVariantMap> found = commandRecord(data, channel);
    if (!found)
        return;
    const QVariantMap record = *found;
    const QString kind = text(record, "channel");
    if (kind == QLatin1String("backupset"))
        backupsetParseData(text(record, "name"));
    else if (kind == QLatin1String("settings"))
        settingsParseData(data);
    else if (kind == QLatin1String("scheduler"))
        schedulerParseData(data);
    else if (kind == QLatin1String("startstop") && text(record, "typeofinstall") == QLatin1String("SoftwareUpdate"))
        processMachineInfoForInstall(record);
    else if (kind == QLatin1String("startstop"))
        StartStopParseData(data);
    else if (kind == QLatin1String("archivecleanup"))
        updatePeriodicCleanupDetails(record);
}

QVariant ChannelReadWriteOperation::parseWebSockData(const QVariant &data, const QString &channel)
{
    trace(QStringLiteral("Websock channel: string received: %1").arg(described(data, channel)));
    if (!data.isValid() || data.isNull())
        return {};
    const bool polling = shouldFollowPollingFlow();
    QVariant command = data;
    if (polling) {
        QString t = data.toString();
        if (t.isEmpty())
            return {};
        // A folder name in a tree-view request comes unescaped: it is
        // escaped in place before the parse.
        if (t.contains(QLatin1String("channel=\"treeview\"")) && !t.contains(QLatin1String("type="))) {
            const qsizetype from = t.indexOf(QLatin1String("name")) + 6;
            const qsizetype to = t.size() - 3;
            if (from >= 6 && to > from)
                t = t.left(from) + t.mid(from, to - from).toHtmlEscaped() + t.mid(to);
        }
        command = t;
    } else if (data.typeId() == QMetaType::QVariantList) {
        return {};
    } else if (data.typeId() == QMetaType::QVariantMap && data.toMap().isEmpty()) {
        // A record without keys asks for nothing, whatever the channel.
        return {};
    }
    const std::optional<QVariantMap> found = commandRecord(command, channel);
    if (!found || found->isEmpty())
        return {};
    const QVariantMap record = *found;
    const QString kind = text(record, "channel");
    const QString cmd = text(record, "cmd");
    if (kind == QLatin1String("restore")) {
        if (cmd == QLatin1String("getpath"))
            return getRemoteDestinationPath();
        if (cmd == QLatin1String("setpath"))
            setRestoreLocation(text(record, "path"));
        else if (cmd == QLatin1String("restore"))
            startOnlineRestoreWithInfo(record, data);
        else if (cmd == QLatin1String("lrestore"))
            startLocalRestoreWithInfo(record, data);
        else if (cmd == QLatin1String("stop"))
            stopOperationForProgressType(record.value(QStringLiteral("prgtype")));
        return {};
    }
    if (kind == QLatin1String("info") || kind == QLatin1String("log")) {
        if (record.contains(QStringLiteral("setting")))
            return sendSettingForUser();
        if (cmd == QLatin1String("logdelete")) {
            deleteLog(text(record, "filename"), text(record, "optype"));
            if (polling)
                return QStringLiteral("<item cmd=\"ok\"/>");
            return QVariantMap{{QStringLiteral("cmd"), QStringLiteral("ok")}};
        }
        if (cmd == QLatin1String("getlsize"))
            return getLBDriveUsage();
        if (cmd == QLatin1String("getsystime"))
            return QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral("MMM dd, yyyy hh:mm:ss AP"));
        if (cmd == QLatin1String("senderr")) {
            sendErrorReportClient(record);
            return {};
        }
        if (cmd == QLatin1String("setdrive")) {
            setLocalBackupDrive(text(record, "drive"));
            return {};
        }
        if (!cmd.isEmpty())
            return {};
        if (record.contains(QStringLiteral("filename")))
            return sendLogDetailsOfFile(text(record, "filename"), text(record, "operation"));
        if (record.contains(QStringLiteral("noofdays")))
            return fetchLogsAndSend(record.value(QStringLiteral("noofdays")).toString().toInt());
        return {};
    }
    if (kind == QLatin1String("treeview")) {
        const QString type = text(record, "type");
        if (!record.contains(QStringLiteral("type")))
            return text(record, "name") == QLatin1String("lroot") ? driveListing() : treeViewRequested(record);
        if (type == QLatin1String("restore"))
            return localRestoreListing(record);
    }
    return {};
}

// ---- Start, stop, block, disable ------------------------------------------------

void ChannelReadWriteOperation::StartStopParseData(const QVariant &data)
{
    QVariantMap record;
    if (shouldFollowPollingFlow()) {
        const std::optional<QVariantMap> first = firstElement(data.toString());
        if (!first)
            return;
        record = *first;
    } else {
        record = data.toMap();
    }
    const bool blocked = text(record, "block") == QLatin1String("1") || text(record, "blc") == QLatin1String("1");
    const bool disabled = text(record, "disable") == QLatin1String("1") || text(record, "dk") == QLatin1String("1");
    if (blocked)
        SchedulerFiles::resetDeviceTrust(mUserName, mProfileName);
    const RemoteManageMessage startStop = RemoteManageNotices::startStop(mProfileName, disabled, blocked, blocked);
    const QVariantMap message = RemoteManageNotices::frameOf(startStop);
    UserDS *registry = mContext.users;
    if (blocked) {
        blockProfile();
        registry->blockForProfile(mProfileName, true, mUserName);
        registry->sendData(message, 1, mProfileName, mUserName);
    }
    // The console's command is the newest state a monitor that registers
    // later must hear, not the last account-status check before it.
    if (RemoteOperations *operations = RemoteOperations::installed())
        operations->rememberMonitorStatus(mProfileName, startStop);
    registry->sendData(message, 1, mProfileName);
    trace(QStringLiteral("StartStop channel. sending msg to client: %1%2")
              .arg(QString::fromUtf8(QJsonDocument::fromVariant(message).toJson(QJsonDocument::Compact)), traceTail()));
    if (disabled) {
        setStopOperation(true);
        if (mSession) {
            if (shouldFollowPollingFlow()) {
                mSession->enableRemoteManage(false);
                mSession->stopPropagationPollingOnly();
            } else if (!mSession->disableState()) {
                mSession->disableWebSocketFlow();
            }
        }
        emit registry->logOperationStatus(OperationStatusNotice::lastActivity(mUserName, mProfileName));
    }
    if (text(record, "cmd") == QLatin1String("install") || record.contains(QStringLiteral("install")))
        executeInstallOperation();
}

bool ChannelReadWriteOperation::blockProfile()
{
    // The user's own login details, in a folder the user can change: read
    // and written back without following a link below the home, and kept
    // with the owner, group and mode 0600 the file has. A file with more
    // than one name may be someone else's file linked in: left alone.
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath")), mProfileName);
    const QString home = Paths::homeHolding(mProfileName, path);
    auto refuse = [&](const QString &why) {
        trace(QStringLiteral("Block: the login details %1 were not changed: %2%3").arg(path, why, traceTail()));
        return false;
    };
    if (home.isEmpty())
        return refuse(QStringLiteral("not inside the profile's home folder"));
    QString why;
    const SafeFs::Fd folder = SafeFs::openFolder(home, QFileInfo(path).path(), &why);
    const SafeFs::Fd file = folder ? SafeFs::openFileAt(folder.get(), QFileInfo(path).fileName(),
                                                        O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, &why)
                                   : SafeFs::Fd();
    if (!file)
        return errno == ENOENT ? true : refuse(why);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return refuse(QStringLiteral("not a plain file of its own"));
    QFile reader;
    if (!reader.open(file.get(), QIODevice::ReadOnly))
        return refuse(QStringLiteral("unreadable"));
    QVariantMap details = PropertyList::fromData(reader.read(1 << 20)).toMap();
    if (details.isEmpty())
        return true;
    details.insert(QStringLiteral("RememberDetails"), 0);
    AtomicFile::Options options;
    options.mode = 0600;
    options.owner = st.st_uid;
    options.group = st.st_gid;
    options.trustedBase = home;
    if (!AtomicFile::write(path, PropertyList::toData(details), options, &why))
        return refuse(why);
    return true;
}

CoreOperationRequest ChannelReadWriteOperation::consoleRequest(CoreOperationActionType action, CoreOperationType type,
                                                              CoreOperationDetailedType detailed,
                                                              CoreOperationStartType start) const
{
    CoreOperationRequest request;
    request.actionType = action;
    request.operationType = type;
    request.operationDetailedType = detailed;
    request.operationStartType = start;
    request.userName = mUserName;
    request.profileName = mProfileName;
    request.setServer(serverTypeFor(mContext.users->typeOfUser(mUserName, mProfileName)));
    request.dataToWrite().insert(QStringLiteral("isRemoteAction"), true);
    return request;
}

void ChannelReadWriteOperation::performAction(const CoreOperationRequest &request)
{
    if (RemoteOperations *operations = RemoteOperations::installed())
        operations->receivedCoreOperationMessageWithDetails(request);
}

std::optional<CoreOperationRequest> ChannelReadWriteOperation::stopRequestForProgressType(const QVariant &progressType) const
{
    using Type = CoreOperationType;
    using Start = CoreOperationStartType;
    bool number = false;
    const int n = progressType.toString().trimmed().toInt(&number);
    std::optional<std::pair<Type, Start>> stop;
    if (number) {
        switch (n) {
        case 1: stop = {Type::OnlineBackup, Start::InteractiveStartType}; break;
        case 2: stop = {Type::OnlineBackup, Start::ScheduleStartType}; break;
        case 3: stop = {Type::OnlineRestore, Start::InteractiveStartType}; break;
        case 4: stop = {Type::OnlineBackup, Start::ScheduleStartType}; break;
        default: break;
        }
    }
    if (!stop) {
        trace(QStringLiteral("Console stop refused: progress type \"%1\" is none of 1-4%2")
                  .arg(progressType.toString(), traceTail()));
        return std::nullopt;
    }
    return consoleRequest(CoreOperationActionType::EStopAction, stop->first, CoreOperationDetailedType::OnlineBackupOp,
                          stop->second);
}

std::optional<CoreOperationRequest> ChannelReadWriteOperation::backupStartRequestForSet(const QString &setName) const
{
    if (setName == QStringLiteral("Default BackupSet_") + mProfileName) {
        trace(QStringLiteral("Progress channel. Online Backup Start.") + traceTail());
        trace(QStringLiteral("Online Backup Started/ ") + traceTail());
        return consoleRequest(CoreOperationActionType::EStartAction, CoreOperationType::OnlineBackup,
                              CoreOperationDetailedType::OnlineBackupOp);
    }
    if (setName == QStringLiteral("LocalBackupSet_") + mProfileName) {
        trace(QStringLiteral("Progress channel. Local Backup Start.") + traceTail());
        trace(QStringLiteral("Local Backup Started/ ") + traceTail());
        return consoleRequest(CoreOperationActionType::EStartAction, CoreOperationType::LocalBackup,
                              CoreOperationDetailedType::LocalBackupOp);
    }
    trace(QStringLiteral("Console backup start refused: \"%1\" is none of this profile's backup sets%2")
              .arg(setName, traceTail()));
    return std::nullopt;
}

void ChannelReadWriteOperation::stopOperationForProgressType(const QVariant &progressType)
{
    if (const std::optional<CoreOperationRequest> request = stopRequestForProgressType(progressType))
        performAction(*request);
}

void ChannelReadWriteOperation::startBackupForSet(const QString &setName)
{
    if (const std::optional<CoreOperationRequest> request = backupStartRequestForSet(setName))
        performAction(*request);
}
