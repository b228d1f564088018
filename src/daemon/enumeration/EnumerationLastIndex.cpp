// The account's last file index, fetched through the storage-service
// utility before a deduplicating account's enumeration (at start-up and when
// a profile signs in to another account).
#include "enumeration/EnumerationRequests.h"
#include "foundation/ProfileFileReads.h"
#include "enumeration/DedupFileEnumeration.h"

#include "foundation/DaemonControllerLink.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "model/HVXMLParserController.h"
#include "utility/ProxySettings.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SecretFiles.h"
#include "processes/SVCommandExcecuter.h"

#include <QFile>
#include <QMutex>
#include <QFileInfo>

#include <unistd.h>

namespace EnumerationRequests {

namespace {

// Guards gRebuildHandler, which is set, tested and copied from functions that may run on different
// threads. Hold it just long enough to read or assign the handler, never while calling it.
QMutex gRebuildLock;
AccountDatabaseRebuildHandler gRebuildHandler;

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

QString readText(const QString &path)
{
    return ProfileFileReads::readTextAt(path);
}

} // namespace

QString userFilePath(const QString &user, const QString &profile, const QString &key)
{
    // A temporary enumerator is built for its path rules alone, so the files read here resolve the
    // same way as those of a walk. The callers check the paths they depend on for being empty.
    return DedupFileEnumeration(user, profile, QStringLiteral("Online")).sideListPath(key);
}

AtomicFile::Options userFileOptions(const QString &profile)
{
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = Paths::homeFolder(profile);
    // Root writes into a user's home here, so the file is handed to that user. A process without
    // root rights cannot give files away and leaves the owner unset.
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(profile);
    return options;
}

QStringList lastIndexArguments(const LastIndexRequest &r)
{
    QStringList arguments{QStringLiteral("--xml-output"), QStringLiteral("--fileindex-last"),
                          QStringLiteral("--device-id=") + r.deviceId};
    arguments += r.proxyArguments;
    // User "Ann" on server "srv" gives the last argument "ann@srv::home/". Both values go into one
    // arg() call, so a "%2" inside the user name is not replaced in turn.
    arguments << QStringLiteral("--encode") << QStringLiteral("--password-file=") + r.passwordFile
              << QStringLiteral("--pvt-key=") + r.privateKeyFile << QStringLiteral("--port=") + r.port
              << QStringLiteral("%1@%2::home/").arg(r.userName.toLower(), r.serverName);
    return arguments;
}

QVariantMap lastIndexReplyItem(const QString &output)
{
    // The first line that is neither blank nor the connection notice decides the result, and later
    // lines are not looked at. An empty map means no usable item; the callers look for their keys
    // in it and then change nothing.
    for (const QString &line : output.split(u'\n')) {
        if (line.trimmed().isEmpty() || line.trimmed() == QLatin1String("connection established"))
            continue;
        HVXMLParserController parser(line.toUtf8());
        parser.parseXML();
        const QList<QVariantMap> items = parser.iTemArray();
        return items.isEmpty() ? QVariantMap() : items.first();
    }
    return QVariantMap();
}

// Returns nullopt when there is no device file, but an empty text when the file lacks "device_id";
// getLastIndexAndUpdate stops on both. As a side effect the server root and the id go to the
// installed controller link, if there is one.
std::optional<QString> fetchDeviceIdAndServerRoot(const QString &user, const QString &profile)
{
    const QString path = userFilePath(user, profile, QStringLiteral("DeviceInfoPath"));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    const QVariantMap info = ProfileFileReads::readDictionaryAt(path);
    const QString deviceId = info.value(QStringLiteral("device_id")).toString();
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed()) {
        daemon->setUserServerRoot(info.value(QStringLiteral("server_root")).toString());
        daemon->setUserDeviceId(deviceId);
    }
    return deviceId;
}

void checkForLastCreateTimeWithDetails(const QVariantMap &item, const QString &user, const QString &profile)
{
    logger()->logDaemonTrace(QStringLiteral(" checkForLastCreateTimeWithDetails method called "), false);
    const QString folder = userFilePath(user, profile, QStringLiteral("UserFolder"));
    // An empty folder must stop here, or the path below would become "/LastCreateTime.txt" at the
    // file system's root.
    if (folder.isEmpty() || !item.contains(QStringLiteral("last_recreate_time")))
        return;
    const QString path = folder + QStringLiteral("/LastCreateTime.txt");
    // With no recorded time there is nothing to compare with: no file is created and no rebuild is
    // signalled.
    if (!QFileInfo::exists(path))
        return;
    const QString reported = item.value(QStringLiteral("last_recreate_time")).toString();
    if (HVDaemonUtility::compareDates(readText(path).trimmed(), reported))
        return;
    QString error;
    // A failed write is logged and does not stop the handler call below.
    if (!AtomicFile::write(path, reported.toUtf8(), userFileOptions(profile), &error))
        logger()->logDaemonTrace(QStringLiteral("LastCreateTime.txt of %1 not written: %2").arg(user, error), true);
    // What the account database holds was listed before the rebuild.
    AccountDatabaseRebuildHandler handler;
    {
        // The handler is copied under the lock and called after it is released. The mutex is not
        // recursive, so a handler that sets or queries the handler would otherwise deadlock.
        QMutexLocker lock(&gRebuildLock);
        handler = gRebuildHandler;
    }
    if (handler)
        handler(user, profile);
}

void setAccountDatabaseRebuildHandler(AccountDatabaseRebuildHandler handler)
{
    // An empty handler clears the current one. A call already under way keeps its own copy and is
    // not interrupted.
    QMutexLocker lock(&gRebuildLock);
    gRebuildHandler = std::move(handler);
}

bool hasAccountDatabaseRebuildHandler()
{
    QMutexLocker lock(&gRebuildLock);
    return bool(gRebuildHandler);
}

void getLastIndexAndUpdate(const QString &user, const QString &profile)
{
    // Checked before the name is used to look up files or placed in the utility's arguments.
    if (user.isEmpty() || !Paths::isSafeName(user))
        return;
    const QString loginPath = userFilePath(user, profile, QStringLiteral("LoginDetailsFilePath"));
    if (loginPath.isEmpty() || !QFileInfo::exists(loginPath))
        return;
    const QVariantMap login = ProfileFileReads::readDictionaryAt(loginPath);
    if (login.isEmpty())
        return;
    const std::optional<QString> deviceId = fetchDeviceIdAndServerRoot(user, profile);
    if (!deviceId || deviceId->isEmpty())
        return;

    UserDS *ds = UserDS::userDsObject();
    const UserAccountType type = ds->typeOfUser(user, profile);
    // The secrets live in 0600 files for as long as the run lasts.
    SecretFiles secrets;
    // Returns what the secret store's write gives for the file argument, or an empty text, with no
    // file written, when the stored value decrypts to nothing.
    auto secretFile = [&](const QString &name, const QString &stored) {
        const QString value = HavrelExtension::decryptedString(stored);
        return value.isEmpty() ? QString() : secrets.write(name, value.toUtf8());
    };
    LastIndexRequest request;
    request.deviceId = *deviceId;
    request.proxyArguments = ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(userFilePath(user, profile, QStringLiteral("ProxySetting")))),
        [&](const QByteArray &password) { return secrets.write(QStringLiteral("proxy"), password); });
    request.passwordFile = secretFile(QStringLiteral("password"), login.value(QStringLiteral("EPassword")).toString());
    request.privateKeyFile = secretFile(QStringLiteral("key"), login.value(QStringLiteral("encpvtkey")).toString());
    request.port = ds->getVornSrvPort(profile);
    request.userName = login.value(QStringLiteral("Username")).toString();
    request.serverName = login.value(QStringLiteral("serverName")).toString();

    SVCommandExcecuter runner;
    // Both deduplicating kinds share one utility; the other account types use the second.
    runner.setCommandString(HVLocalizedString(type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings
                                                  ? QStringLiteral("ExecuterPathDedupVorn")
                                                  : QStringLiteral("ExecuterPathVorn")));
    runner.setCommandArguments(lastIndexArguments(request));
    runner.setVornServerIP(request.serverName);
    runner.setServerIP(login.value(QStringLiteral("serverIP")).toString());
    QString error;
    qint32 pid = 0;
    const QString output = runner.excecute(&error, &pid);
    // Output that comes with an error text is dropped as a whole, so a partial reply cannot
    // replace the stored index.
    if (output.isEmpty() || !error.isEmpty()) {
        logger()->logDedupTrace(QStringLiteral("Last file index of %1 not fetched: %2").arg(user, error.trimmed()), true);
        return;
    }
    const QVariantMap item = lastIndexReplyItem(output);
    // For this kind the reply serves just to detect a rebuild, and an "index" in it is ignored.
    // Other types store the index, and a reply without one leaves the stored value as it was.
    if (type == UserAccountType::DedupBySettings)
        checkForLastCreateTimeWithDetails(item, user, profile);
    else if (item.contains(QStringLiteral("index")))
        HVDaemonUtility::setFileIndexForDedupUser(user, item.value(QStringLiteral("index")).toString());
}

} // namespace EnumerationRequests
