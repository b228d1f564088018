#include "operations/SVServerDatabaseDownloader.h"

#include "enumeration/EnumerationRequests.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/UserDS.h"
#include "model/HavrelExtension.h"
#include "net/ProxySettings.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "utility/FileRegistry.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/SVCommandExcecuter.h"
#include "utility/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const char *const kDeviceErrors[] = {"svvorn error:", "invalid device id", "failed to get the device information",
                                     "encryption verification failed", "device is deleted/removed."};
const char kMaxConnections[] = "max connections dedup search (50) reached";

QString accountFile(const char *key, const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const FileRegistry::Entry entry{key, {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// One result line's fields, by attribute name.
class DedupSearchData : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override
    {
        static const QStringList fields{"fname", "checksum", "version", "repo_number", "soft_link", "ref_id", "fullpath_seekid"};
        if (fields.contains(key))
            values.insert(key, value);
    }
    void ClearData() override { values.clear(); }
    QMap<QString, QString> values;
};

} // namespace

SVServerDatabaseDownloader::SVServerDatabaseDownloader(const QString &userName, const QString &profileName,
                                                       std::shared_ptr<SVServerDatabaseController> account)
    : mUserName(userName), mProfileName(profileName), mAccount(std::move(account))
{
    const QString stored = readText(rowIdPath(userName, profileName)).trimmed();
    if (!stored.isEmpty())
        mAccountDBRowID = stored;
}

QString SVServerDatabaseDownloader::markerPath(const QString &user, const QString &profile)
{
    return accountFile("AccountDBTempTextFile", user, profile);
}

QString SVServerDatabaseDownloader::rowIdPath(const QString &user, const QString &profile)
{
    return accountFile("AccountDBLastRowIDDetails", user, profile);
}

QString SVServerDatabaseDownloader::errorTimePath(const QString &user, const QString &profile)
{
    return accountFile("AccountDBDownloadErrorTimeDetails", user, profile);
}

QString SVServerDatabaseDownloader::lastDownloadPath()
{
    return FileRegistry::formPath(FileRegistry::S("ServerDatabaseLastDownloadDetails"), QString(), QString(), QString(),
                                  QString(), QString(), QString());
}

bool SVServerDatabaseDownloader::isAccountDBDownloadedForUser(const QString &user, const QString &profile)
{
    const QString db = SVServerDatabaseController::accountDatabasePath(user, profile);
    return !db.isEmpty() && QFileInfo::exists(db) && !QFileInfo::exists(markerPath(user, profile));
}

std::optional<SVServerDatabaseDownloader::Result> SVServerDatabaseDownloader::downloadWhenNeeded(const QString &user,
                                                                                                const QString &profile)
{
    static QMutex locksLock;
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    std::shared_ptr<QMutex> lock;
    {
        QMutexLocker guard(&locksLock);
        std::shared_ptr<QMutex> &slot = locks[user];
        if (!slot)
            slot = std::make_shared<QMutex>();
        lock = slot;
    }
    QMutexLocker running(lock.get());
    if (isAccountDBDownloadedForUser(user, profile))
        return std::nullopt;
    std::shared_ptr<SVServerDatabaseController> account = SVServerDatabaseController::controllerForUser(user, profile);
    if (!account)
        return Result::Failed;
    return SVServerDatabaseDownloader(user, profile, std::move(account)).main();
}

bool SVServerDatabaseDownloader::mayStartScheduledDownload(const QDateTime &now)
{
    const QDateTime last =
        PropertyList::readDictionary(lastDownloadPath()).value(QStringLiteral("lastServerDownloadTime")).toDateTime();
    return !last.isValid() || last.secsTo(now) > kMaxConnectionsWaitSeconds || last.secsTo(now) < 0;
}

void SVServerDatabaseDownloader::trace(const QString &line) const
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(line + u' ', true);
}

QString SVServerDatabaseDownloader::deviceIdArgument() const
{
    const QString path = EnumerationRequests::userFilePath(mUserName, mProfileName, QStringLiteral("DeviceInfoPath"));
    if (!path.isEmpty() && QFileInfo::exists(path))
        return PropertyList::readDictionary(path).value(QStringLiteral("device_id")).toString();
    const QString root = FileRegistry::formPath(FileRegistry::S("RootDeviceInfoPath"), QString(), QString(), QString(),
                                                QString(), QString(), QString());
    return PropertyList::readDictionary(root).value(mUserName).toMap().value(QStringLiteral("device_id")).toString();
}

QStringList SVServerDatabaseDownloader::argumentsForAccountDedupSearch(const QString &outputPath, const QString &errorPath,
                                                                       const QString &passwordFile,
                                                                       const QString &keyFile) const
{
    const QVariantMap login =
        PropertyList::readDictionary(EnumerationRequests::userFilePath(mUserName, mProfileName, QStringLiteral("LoginDetailsFilePath")));
    const QString port = UserDS::userDsObject()->getVornSrvPort(mProfileName);
    QStringList proxy = ProxySettings::utilityArguments(
        ProxySettings::utilityArgumentFromFile(EnumerationRequests::userFilePath(mUserName, mProfileName, QStringLiteral("ProxySetting"))),
        [](const QByteArray &) { return QString(); });
    if (proxy.isEmpty())
        proxy << QStringLiteral("--proxy=");
    QStringList arguments{QStringLiteral("--encode"),  QStringLiteral("--xml-output"), QStringLiteral("--search"),
                          QStringLiteral("--dedup-search"), QStringLiteral("--device-id=") + deviceIdArgument(),
                          QStringLiteral("--file"),    QStringLiteral("--o=") + outputPath, QStringLiteral("--e=") + errorPath};
    arguments << proxy.first() << QStringLiteral("--password-file=") + passwordFile << QStringLiteral("--pvt-key=") + keyFile
              << QStringLiteral("--rowid=") + mAccountDBRowID << QStringLiteral("--limit=%1").arg(kPageLimit)
              << QStringLiteral("--port=") + (port.isEmpty() ? QStringLiteral("443") : port)
              << QStringLiteral("%1@%2::home/").arg(login.value(QStringLiteral("Username")).toString().toLower(),
                                                    login.value(QStringLiteral("serverName")).toString());
    if (!mIsArgumentsWritten) {
        // Logged once, without the secrets' files.
        QStringList logged = arguments;
        logged[9] = QStringLiteral("--password-file=");
        logged[10] = QStringLiteral("--pvt-key=");
        trace(QStringLiteral("SVServerDatabaseDownloader: RUZ arguments : %1")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(logged)).toJson(QJsonDocument::Compact))));
        mIsArgumentsWritten = true;
    }
    return arguments;
}

QVariantList SVServerDatabaseDownloader::parseDedupSearchData(const QString &block)
{
    static const QMap<QString, QString> keys{{"fname", "FILE_PATH"},        {"checksum", "CHECKSUM"},
                                             {"version", "VERSION"},        {"repo_number", "REPO_NUMBER"},
                                             {"soft_link", "SOFT_LINK"},    {"ref_id", "REF_ID"},
                                             {"fullpath_seekid", "FULLPATH_SEEKID"}};
    QVariantList records;
    for (const QString &line : block.split(u'\n')) {
        if (line.size() < kLineMinimum)
            continue;
        DedupSearchData data;
        if (HVSYNCParser::ParseLineStr(line, data, 0) != 0)
            continue;
        if (data.values.value("fname").isEmpty() || data.values.value("checksum").isEmpty())
            continue;
        QVariantMap record;
        for (auto it = data.values.constBegin(); it != data.values.constEnd(); ++it)
            if (!it.value().isEmpty())
                record.insert(keys.value(it.key()), it.value());
        records << record;
    }
    return records;
}

SVServerDatabaseDownloader::Result SVServerDatabaseDownloader::main()
{
    trace(QStringLiteral("SVServerDatabaseDownlaoder: main method START "));
    const QString home = Paths::homeFolder(mProfileName);
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    const QString marker = markerPath(mUserName, mProfileName);
    QString why;
    if (marker.isEmpty() || (!QFileInfo::exists(marker) && !AtomicFile::write(marker, QByteArray(), options, &why)))
        return Result::Failed;
    const QVariantMap login =
        PropertyList::readDictionary(EnumerationRequests::userFilePath(mUserName, mProfileName, QStringLiteral("LoginDetailsFilePath")));
    if (login.isEmpty() || !mAccount)
        return Result::Failed;
    const QString folder = EnumerationRequests::userFilePath(mUserName, mProfileName, QStringLiteral("UserFolder"))
                           + QStringLiteral("/Operation/AccountServerDBDownload");
    SafeFs::FolderOptions folderOptions;
    folderOptions.mode = 0700;
    if (!SafeFs::makeFolders(home, folder, folderOptions, &why)) {
        trace(QStringLiteral("SVServerDatabaseDownlaoder : sever database download failed:%1").arg(why));
        return Result::Failed;
    }
    const QString output = folder + QStringLiteral("/OutData.txt");
    const QString error = folder + QStringLiteral("/ErrorData.txt");

    bool outputReceived = false;
    bool retried = false;
    Result result = Result::Failed;
    for (;;) {
        SafeFs::removeFile(home, output);
        SafeFs::removeFile(home, error);
        SecretFiles secrets;
        const QString password = HavrelExtension::decryptedString(login.value(QStringLiteral("EPassword")).toString());
        const QString key = HavrelExtension::decryptedString(login.value(QStringLiteral("encpvtkey")).toString());
        const QString passwordFile = password.isEmpty() ? QString() : secrets.write(QStringLiteral("password"), password.toUtf8());
        const QString keyFile = key.isEmpty() ? QString() : secrets.write(QStringLiteral("key"), key.toUtf8());
        SVCommandExcecuter runner;
        runner.setCommandString(HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")));
        runner.setCommandArguments(argumentsForAccountDedupSearch(output, error, passwordFile, keyFile));
        runner.setVornServerIP(login.value(QStringLiteral("serverName")).toString());
        runner.setServerIP(login.value(QStringLiteral("serverIP")).toString());
        QString taskError;
        qint32 pid = 0;
        runner.excecute(&taskError, &pid);
        secrets.remove();
        ++mPagesRun;

        const QString block = readText(output);
        const QString errors = readText(error) + taskError;
        const QVariantList records = parseDedupSearchData(block);
        if (!records.isEmpty()) {
            mAccount->addFilesToServerDBWithFilePathDetails(records, mProfileName, QStringLiteral("Online"),
                                                            SVServerDatabaseController::AccountDatabase);
            const QString last = records.last().toMap().value(QStringLiteral("REF_ID")).toString();
            if (!last.isEmpty())
                mAccountDBRowID = last;
            outputReceived = true;
        }
        const QString lower = (block + u'\n' + errors).toLower();
        bool deviceError = false;
        for (const char *text : kDeviceErrors)
            deviceError = deviceError || lower.contains(QLatin1String(text));
        if (!errors.trimmed().isEmpty())
            trace(QStringLiteral("SVServerDatabaseDownlaoder : sever database download failed:%1").arg(errors.trimmed()));
        if (deviceError) {
            if (!outputReceived && !retried) {
                trace(QStringLiteral("SVServerDatabaseDownlaoder : Retry error received during server database download in "
                                     "error file :  %1")
                          .arg(lower.trimmed()));
                retried = true;
                continue;
            }
            PropertyList::writeFile(errorTimePath(mUserName, mProfileName),
                                    QVariantMap{{QStringLiteral("lastServerDownloadTime"), QDateTime::currentDateTimeUtc()}},
                                    PropertyList::Format::Xml, options);
            result = Result::Failed;
            break;
        }
        if (lower.contains(QLatin1String(kMaxConnections))) {
            QDir().mkpath(QFileInfo(lastDownloadPath()).path());
            PropertyList::writeFile(lastDownloadPath(),
                                    QVariantMap{{QStringLiteral("lastServerDownloadTime"), QDateTime::currentDateTimeUtc()}});
            result = Result::MaxConnections;
            break;
        }
        if (lower.contains(QLatin1String("item items_found=\"0\""))) {
            trace(QStringLiteral("SVServerDatabaseDownlaoder: Item found 0 "));
            result = Result::Completed;
            break;
        }
        if (records.isEmpty()) {
            // Neither rows nor the end: the next download starts here.
            result = Result::Stopped;
            break;
        }
    }
    if (!SafeFs::removeTree(home, folder, &why))
        trace(QStringLiteral("SVServerDatabaseDownlaoder: exchange folder not removed: %1").arg(why));
    if (result == Result::Completed) {
        trace(QStringLiteral(" SVServerDatabaseDownlaoder: Account DB download completed"));
        SafeFs::removeFile(home, marker);
        SafeFs::removeFile(home, rowIdPath(mUserName, mProfileName));
        SafeFs::removeFile(home, errorTimePath(mUserName, mProfileName));
    } else if (!AtomicFile::write(rowIdPath(mUserName, mProfileName), mAccountDBRowID.toUtf8(), options, &why)) {
        trace(QStringLiteral("SVServerDatabaseDownlaoder: row id not kept: %1").arg(why));
    }
    return result;
}
