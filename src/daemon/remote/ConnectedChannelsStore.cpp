// The session's store queue and the log list it sends to the console.
#include "remote/ConnectedChannels.h"

#include "user/urlEncode.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "remote/AccountDetails.h"
#include "remote/BackupSetRecord.h"
#include "remote/LogRecord.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/RemoteAccess.h"
#include "remote/SchedulerRecord.h"
#include "remote/ServerStoreClient.h"
#include "remote/SettingsRecord.h"

#include "remote/RemoteOperations.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The console's name of an update kind and its table's kind.
QString tableTypeFor(const QString &type)
{
    return type.compare(QLatin1String("archivecleanup"), Qt::CaseInsensitive) == 0 ? QStringLiteral("ArchiveCleanup")
                                                                                   : type;
}

bool isEmptyRecord(const QVariant &data)
{
    if (!data.isValid() || data.isNull())
        return true;
    if (data.typeId() == QMetaType::QString)
        return data.toString().isEmpty();
    if (data.typeId() == QMetaType::QVariantList)
        return data.toList().isEmpty();
    if (data.typeId() == QMetaType::QVariantMap)
        return data.toMap().isEmpty();
    return false;
}

} // namespace

QString ConnectedChannels::channelForUpdateType(const QString &type) const
{
    static const QHash<QString, QString> suffixes{
        {QStringLiteral("Settings"), QStringLiteral("_setting")},
        {QStringLiteral("Scheduler"), QStringLiteral("_sch")},
        {QStringLiteral("ArchiveCleanup"), QStringLiteral("_archivecleanup")},
        {QStringLiteral("BackupStatus"), QStringLiteral("_bkpstatus")},
        {QStringLiteral("AccountStatus"), QStringLiteral("_accstatus")},
    };
    if (suffixes.contains(type))
        return channelName(suffixes.value(type));
    if (type == QLatin1String("OnlineBackupSet"))
        return channelName(QStringLiteral("Default BackupSet_") + mProfileName);
    if (type == QLatin1String("LocalBackupSet"))
        return channelName(QStringLiteral("LocalBackupSet_") + mProfileName);
    if (type == QLatin1String("Log"))
        return lowerUser() + mMacID + QStringLiteral("_log");
    return QString();
}

QVariant ConnectedChannels::storeRecord(const QString &type) const
{
    const bool polling = mShouldFollowPollingFlow;
    auto encoded = [](const QString &text) { return QVariant(urlEncode::encodePerRequirement(text)); };
    if (type == QLatin1String("Settings"))
        return polling ? encoded(SettingsRecord::text(mContext, mProfileName, mUserName))
                       : QVariant(SettingsRecord::dictionary(mContext, mProfileName, mUserName));
    if (type == QLatin1String("Scheduler")) {
        if (!polling)
            return SchedulerRecord::dictionaries(mProfileName, mUserName, QStringLiteral("online"));
        const QString text = SchedulerRecord::text(mProfileName, mUserName, QStringLiteral("online"));
        return text.isEmpty() ? QVariant() : encoded(text);
    }
    if (type == QLatin1String("ArchiveCleanup"))
        return polling ? encoded(PeriodicCleanupRecord::text(mProfileName, mUserName))
                       : QVariant(PeriodicCleanupRecord::dictionary(mProfileName, mUserName));
    if (type == QLatin1String("OnlineBackupSet") || type == QLatin1String("LocalBackupSet"))
        return encoded(BackupSetRecord::text(type, mProfileName, mUserName));
    if (!polling && type.endsWith(QLatin1String("BackupSetSizeDetails")))
        return AccountDetails::backupSetSizeReport(mContext, type.chopped(int(qstrlen("SizeDetails"))), mProfileName,
                                                   mUserName);
    return QVariant();
}

void ConnectedChannels::initializePersistence()
{
    RemoteTrace::line(QStringLiteral("Initialize persistence. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
    auto queue = [this](const QString &type) {
        const QVariant record = storeRecord(type);
        if (!isEmptyRecord(record))
            mRequestQueue.add({type, record});
    };
    queue(QStringLiteral("ArchiveCleanup"));
    if (mShouldFollowPollingFlow) {
        queue(QStringLiteral("OnlineBackupSet"));
        queue(QStringLiteral("LocalBackupSet"));
    } else {
        addBackupSetDetailsToPersistentQueue(QString());
    }
    queue(QStringLiteral("Scheduler"));
    queue(QStringLiteral("Settings"));
    addLogChangesToPersistentQueue();
    updatePersistentStorage(false);
}

void ConnectedChannels::addBackupSetDetailsToPersistentQueue(const QString &kind)
{
    QStringList types;
    if (kind.isEmpty() || kind == QLatin1String("online"))
        types << QStringLiteral("OnlineBackupSetSizeDetails");
    if (kind.isEmpty() || kind == QLatin1String("local"))
        types << QStringLiteral("LocalBackupSetSizeDetails");
    for (const QString &type : types)
        if (const QVariant record = storeRecord(type); !isEmptyRecord(record))
            mRequestQueue.add({type, record});
}

void ConnectedChannels::pushDataToDBForChannelType(const QString &kind)
{
    static const QStringList known{QStringLiteral("OnlineBackupSet"), QStringLiteral("LocalBackupSet"),
                                   QStringLiteral("Settings"), QStringLiteral("Scheduler"),
                                   QStringLiteral("ArchiveCleanup")};
    QString type = tableTypeFor(kind);
    if (known.contains(type)) {
        if (!mShouldFollowPollingFlow && type.endsWith(QLatin1String("BackupSet")))
            type += QStringLiteral("SizeDetails");
        const QVariant record = storeRecord(type);
        if (!isEmptyRecord(record))
            mRequestQueue.add({type, record});
    }
    updatePersistentStorage(false);
}

void ConnectedChannels::updatePersistentStorage(bool checkStatus)
{
    QMutexLocker drain(&mRequestQueue.drainLock());
    if (!mShouldFollowPollingFlow) {
        updatePersistentStorageForWebSocketFlow();
        if (checkStatus)
            getAccountStatusUsingWebSocketConnection();
        return;
    }
    while (std::optional<StoreUpdate> update = mRequestQueue.take()) {
        const QString channel = channelForUpdateType(update->type);
        if (channel.isEmpty())
            continue;
        const QString text = update->data.toString();
        // The account status alone is encoded when it leaves; the other
        // records were encoded when they were queued.
        const QString content =
            update->type == QLatin1String("AccountStatus") ? urlEncode::encodePerRequirement(text) : text;
        if (!ServerStoreClient::forSession(*this).pushToChannel(channel, content)) {
            // Kept for the next drain rather than lost: the console would
            // otherwise show old settings until something changes again.
            RemoteTrace::line(QStringLiteral("Store push failed, kept for later. channel: %1 User: %2 Profile: %3")
                                  .arg(channel, mUserName, mProfileName));
            mRequestQueue.putBack(std::move(*update));
            break;
        }
    }
    if (checkStatus)
        checkAccStatus();
}

bool ConnectedChannels::checkAccStatus()
{
    RemoteTrace::line(QStringLiteral("Check accstatus. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
    HttpError error;
    const bool enabled = mContext.remote->checkAccStatus(serverTime(), mUserName, mProfileName, mMacID, mServerIP, &error);
    if (!error.isNull())
        RemoteTrace::line(QStringLiteral("Error code : %1  while checking account User: %2 Profile: %3 ")
                              .arg(error.code)
                              .arg(mUserName, mProfileName));
    return enabled;
}

QVariantList ConnectedChannels::fetchLogsForProfile() const
{
    RemoteOperations *operations = RemoteOperations::installed();
    if (!operations)
        return {};
    const QList<QVariantMap> records =
        LogRecord::recordsOfLastDays(operations->dayLogRecords(mProfileName, mUserName), mUserName, Timing::now());
    const QString mpc = mpcName();
    QVariantList out;
    for (const QVariantMap &record : records) {
        if (mShouldFollowPollingFlow)
            out << LogRecord::text(record, mProfileName, mpc);
        else
            out << LogRecord::dictionary(record, mProfileName, mpc);
    }
    return out;
}

namespace {

QVariant asFlowResult(const QVariantList &records, bool polling)
{
    if (polling)
        return LogRecord::joined(records);
    return records;
}

} // namespace

QVariant ConnectedChannels::fetchLogsAndSendForProfile() const
{
    const QVariantList records = fetchLogsForProfile();
    if (records.isEmpty())
        return asFlowResult({}, mShouldFollowPollingFlow);
    return asFlowResult(LogRecord::adjustLogs({{mProfileName, records}}), mShouldFollowPollingFlow);
}

QVariant ConnectedChannels::fetchLogsAndSendForUser() const
{
    // This session stands for its own profile, registered or not yet; the
    // other profiles of the same user come from their sessions.
    QList<LogRecord::ProfileLogs> profiles;
    const QVariantList own = fetchLogsForProfile();
    if (!own.isEmpty())
        profiles << LogRecord::ProfileLogs{mProfileName, own};
    const auto sessions = mContext.users->allConnectedChannels();
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        const auto *session = dynamic_cast<const ConnectedChannels *>(it.value().get());
        if (!session || session == this || it.key() == mProfileName || session->userName() != mUserName)
            continue;
        const QVariantList records = session->fetchLogsForProfile();
        if (!records.isEmpty())
            profiles << LogRecord::ProfileLogs{it.key(), records};
    }
    if (profiles.isEmpty())
        return asFlowResult({}, mShouldFollowPollingFlow);
    return asFlowResult(LogRecord::adjustLogs(profiles), mShouldFollowPollingFlow);
}

void ConnectedChannels::addLogChangesToPersistentQueue()
{
    const QVariant list = fetchLogsAndSendForUser();
    QVariant data = list;
    if (mShouldFollowPollingFlow) {
        const QString text = list.toString();
        data = text.isEmpty() ? urlEncode::encodePerRequirement(QStringLiteral("\r\n"))
                              : urlEncode::encodePerRequirement(HVDaemonUtility::getCompressedStringFromString(text));
    }
    mRequestQueue.add({QStringLiteral("Log"), data});
}

void ConnectedChannels::watchForLogChangesInPastHour(bool all)
{
    (void)all;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfileName);
    files.setSolvaneUserName(mUserName);
    const QString logs = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    const QString home = Paths::homeHolding(mProfileName, logs);
    if (logs.isEmpty() || home.isEmpty())
        return;
    const SafeFs::Fd folder = SafeFs::openFolder(home, logs + QStringLiteral("/LOGXML"));
    // A profile without day logs yet has no list to show, and the console
    // is told so (the empty list) as for an empty folder; a folder that
    // cannot be opened safely is left alone.
    if (!folder && errno == ENOENT) {
        addLogChangesToPersistentQueue();
        return;
    }
    QByteArrayList names;
    if (!folder || !SafeFs::entryNames(folder.get(), &names))
        return;
    if (names.isEmpty()) {
        addLogChangesToPersistentQueue();
        return;
    }
    // File times come from the real clock, whatever clock the daemon runs on.
    const QDateTime now = QDateTime::currentDateTime();
    for (const QByteArray &name : names) {
        struct stat st {};
        if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QDateTime changed = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                                                 st.st_mtim.tv_nsec / 1000000);
        if (LogRecord::isWithinLast10Secs(changed, now)) {
            addLogChangesToPersistentQueue();
            return;
        }
    }
}
