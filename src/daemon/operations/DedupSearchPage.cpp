#include "operations/DedupSearchPage.h"

#include "operations/CoreRunFolder.h"

#include "foundation/ProfileFileReads.h"
#include "enumeration/EnumerationRequests.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "processes/SVCommandExcecuter.h"
#include "processes/UtilityRetry.h"
#include "platform/Timing.h"
#include "registries/SecretFiles.h"
#include "utility/RootDeviceInfo.h"
#include "utility/HVUtility.h"
#include "user/urlEncode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace DedupSearchPage {

namespace {

const char *const kDeviceErrors[] = {"svvorn error:", "invalid device id", "failed to get the device information",
                                     "encryption verification failed", "device is deleted/removed."};

// A page file the utility wrote in the run folder; a missing one is an
// empty page (the utility writes nothing there when it has nothing to say),
// any other failure is the page's.
QString readPageFile(const QString &path, QString *readError)
{
    if (!QFileInfo::exists(path))
        return QString();
    QString why;
    const std::optional<QByteArray> bytes = ProfileFileReads::readRunFile(path, &why);
    if (!bytes) {
        if (readError->isEmpty())
            *readError = why;
        return QString();
    }
    return QString::fromUtf8(*bytes);
}

} // namespace

QString accountFile(const char *key, const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const FileRegistry::Entry entry{key, {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
    return FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
}

QVariantMap loginDetails(const QString &user, const QString &profile)
{
    return ProfileFileReads::readDictionaryAt(EnumerationRequests::userFilePath(user, profile, QStringLiteral("LoginDetailsFilePath")));
}

QString deviceId(const QString &user, const QString &profile)
{
    const QString path = EnumerationRequests::userFilePath(user, profile, QStringLiteral("DeviceInfoPath"));
    if (!path.isEmpty() && QFileInfo::exists(path))
        return ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("device_id")).toString();
    const QString root = FileRegistry::formPath(FileRegistry::S("RootDeviceInfoPath"), QString(), QString(), QString(),
                                                QString(), QString(), QString());
    return RootDeviceInfo::entry(ProfileFileReads::readDictionaryAt(root), profile, user).value(QStringLiteral("device_id")).toString();
}

QString proxyArgument(const QString &user, const QString &profile)
{
    const QStringList proxy = ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(EnumerationRequests::userFilePath(user, profile, QStringLiteral("ProxySetting")))),
        [](const QByteArray &) { return QString(); });
    return proxy.isEmpty() ? QStringLiteral("--proxy=") : proxy.first();
}

QStringList arguments(UserDS &users, const QVariantMap &login, const QString &user, const QString &profile,
                      const QStringList &searchFlags, const QString &outputPath, const QString &errorPath,
                      const QString &passwordFile, const QString &keyFile, const QStringList &paging)
{
    const QString port = users.getVornSrvPort(profile);
    QStringList a{QStringLiteral("--encode"), QStringLiteral("--xml-output")};
    a << searchFlags << QStringLiteral("--device-id=") + deviceId(user, profile) << QStringLiteral("--file")
      << QStringLiteral("--o=") + outputPath << QStringLiteral("--e=") + errorPath << proxyArgument(user, profile)
      << QStringLiteral("--password-file=") + passwordFile << QStringLiteral("--pvt-key=") + keyFile << paging
      << QStringLiteral("--port=") + (port.isEmpty() ? QStringLiteral("443") : port)
      << QStringLiteral("%1@%2::home/").arg(login.value(QStringLiteral("Username")).toString().toLower(),
                                            login.value(QStringLiteral("serverName")).toString());
    return a;
}

QString tracedArguments(QStringList arguments)
{
    for (QString &a : arguments)
        if (a.startsWith(QLatin1String("--password-file=")))
            a = QStringLiteral("--password-file=");
        else if (a.startsWith(QLatin1String("--pvt-key=")))
            a = QStringLiteral("--pvt-key=");
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
}

QString privateKey(const QVariantMap &login, const QString &profile)
{
    const QString stored =
        HVUtility::privateKeyEncodedStringForUser(login.value(QStringLiteral("Username")).toString(), profile).value_or(QString());
    return stored.isEmpty() ? HavrelExtension::decryptedString(login.value(QStringLiteral("encpvtkey")).toString()) : stored;
}

Page run(const QVariantMap &login, const QString &profile, const QString &outputPath, const QString &errorPath,
         const std::function<QStringList(const QString &, const QString &)> &arguments, Retries retries,
         const std::function<bool()> &stopped)
{
    SecretFiles secrets;
    const QString password = HavrelExtension::decryptedString(login.value(QStringLiteral("EPassword")).toString());
    const QString key = privateKey(login, profile);
    const QString passwordFile = password.isEmpty() ? QString() : secrets.write(QStringLiteral("password"), password.toUtf8());
    const QString keyFile = key.isEmpty() ? QString() : secrets.write(QStringLiteral("key"), key.toUtf8());
    const QString serverName = login.value(QStringLiteral("serverName")).toString();
    const QString serverIP = login.value(QStringLiteral("serverIP")).toString();
    QStringList commandArguments = arguments(passwordFile, keyFile);
    int retriesMade = 0;
    Page page;
    for (;;) {
        QFile::remove(outputPath);
        QFile::remove(errorPath);
        SVCommandExcecuter runner;
        runner.setCommandString(HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")));
        runner.setCommandArguments(commandArguments);
        runner.setVornServerIP(serverName);
        runner.setServerIP(serverIP);
        QString taskError;
        qint32 pid = 0;
        runner.excecute(&taskError, &pid);
        retriesMade += runner.retryCount();
        page = Page{};
        page.output = readPageFile(outputPath, &page.readError);
        page.errors = readPageFile(errorPath, &page.readError) + taskError;
        // A page that could not be read whole is a failed one: no retry
        // reads it better.
        if (retries == Retries::None || !page.readError.isEmpty())
            break;
        // The utility reports a failed lookup of the server or a network
        // failure in its error file: such a page is run again (after the
        // utility's grace time), on the other port and, after a failed
        // lookup, at the server's address, as often as the runner retries
        // any command. What a failed attempt wrote is dropped: the next
        // one asks for the same page again.
        UtilityRetry::Failure failure = UtilityRetry::classify(page.errors);
        if (failure == UtilityRetry::Failure::Lookup && (serverName.isEmpty() || serverIP.isEmpty()))
            failure = UtilityRetry::isNetworkFailure(page.errors) ? UtilityRetry::Failure::Network : UtilityRetry::Failure::None;
        if (failure == UtilityRetry::Failure::None || !UtilityRetry::mayRetry(retriesMade) || (stopped && stopped()))
            break;
        UtilityRetry::Request request;
        request.arguments = runner.commandArguments();
        request.lookupFailure = failure == UtilityRetry::Failure::Lookup;
        request.networkFailure = failure == UtilityRetry::Failure::Network;
        request.serverName = serverName;
        request.serverIP = serverIP;
        const UtilityRetry::Outcome outcome = UtilityRetry::patch(UtilityRetry::Rules::Daemon, request);
        if (outcome.kind != UtilityRetry::Outcome::Patched)
            break;
        ++retriesMade;
        commandArguments = outcome.arguments;
        Timing::sleepMs(kRetryPauseMs);
    }
    secrets.remove();
    return page;
}

std::shared_ptr<QMutex> downloadLock(const QString &kind, const QString &user)
{
    static QMutex locksLock;
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    QMutexLocker guard(&locksLock);
    std::shared_ptr<QMutex> &slot = locks[kind + u'/' + user];
    if (!slot)
        slot = std::make_shared<QMutex>();
    return slot;
}

QString pageFolder(const QString &user, const QString &profile, const QString &name, QString *why)
{
    return CoreRunFolder::makeRootRun(profile, user, name, why);
}

bool removePageFolder(const QString &folder, QString *why)
{
    return CoreRunFolder::removeRootRun(folder, why);
}

void recordRefusal(const QString &lastDownloadPath)
{
    QDir().mkpath(QFileInfo(lastDownloadPath).path());
    PropertyList::writeFile(lastDownloadPath,
                            QVariantMap{{QStringLiteral("lastServerDownloadTime"), QDateTime::currentDateTimeUtc()}});
}

bool isDeviceError(const QString &lower)
{
    for (const char *text : kDeviceErrors)
        if (lower.contains(QLatin1String(text)))
            return true;
    return false;
}

bool isMaxConnections(const QString &lower)
{
    return lower.contains(QLatin1String("max connections dedup search (50) reached"));
}

bool isEndOfList(const QString &lower)
{
    return lower.contains(QLatin1String("item items_found=\"0\""));
}

} // namespace DedupSearchPage

DedupSearchDownloader::DedupSearchDownloader(const CoreOperationsContext &context, const QString &userName,
                                             const QString &profileName, QString name, const QString &rowIdPath,
                                             QStringList searchFlags)
    : mContext(context), mUserName(userName), mProfileName(profileName), mName(std::move(name)), mSearchFlags(std::move(searchFlags))
{
    const QString stored = ProfileFileReads::readTextAt(rowIdPath).trimmed();
    if (!stored.isEmpty())
        mRowID = stored;
}

void DedupSearchDownloader::trace(const QString &line) const
{
    mContext.logger->logDaemonTrace(line + u' ', true);
}

bool DedupSearchDownloader::isRetryableError(const QString &lower, bool outputReceived)
{
    // Each text is classified on its own: a type left from an earlier text
    // decides nothing.
    mErrorParser.setErrorModel(SolvaneOperationErrorDataModel());
    const bool retry = mErrorParser.parseErrorWithOutput(lower).FailureType() == OperationFailureType::Retry;
    return retry && !outputReceived && mContext.users->isDedupServerForUserName(mUserName, mProfileName);
}

QStringList DedupSearchDownloader::arguments(const QVariantMap &login, const QString &outputPath, const QString &errorPath,
                                             const QString &passwordFile, const QString &keyFile) const
{
    const QStringList arguments = DedupSearchPage::arguments(*mContext.users, login, mUserName, mProfileName, mSearchFlags,
                                                             outputPath, errorPath, passwordFile, keyFile, paging());
    if (!mIsArgumentsWritten) {
        // The program first, as it is started.
        trace(QStringLiteral("%1: RUZ arguments : %2")
                  .arg(mName, urlEncode::encodePerRequirement(DedupSearchPage::tracedArguments(
                                  QStringList{HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn"))} + arguments))));
        mIsArgumentsWritten = true;
    }
    return arguments;
}

bool DedupSearchDownloader::prepareRun(Run &run, const QString &markerPath, const QString &folderName) const
{
    run.home = Paths::homeFolder(mProfileName);
    run.options.mode = 0600;
    run.options.trustedBase = run.home;
    run.marker = markerPath;
    QString why;
    if (run.marker.isEmpty()
        || (!QFileInfo::exists(run.marker) && !AtomicFile::write(run.marker, QByteArray(), run.options, &why)))
        return false;
    run.login = DedupSearchPage::loginDetails(mUserName, mProfileName);
    if (run.login.isEmpty())
        return false;
    run.folder = DedupSearchPage::pageFolder(mUserName, mProfileName, folderName, &why);
    if (run.folder.isEmpty()) {
        trace(QStringLiteral("%1 :sever database download failed:%2").arg(mName, why));
        return false;
    }
    run.output = run.folder + QStringLiteral("/OutData.txt");
    run.error = run.folder + QStringLiteral("/ErrorData.txt");
    return true;
}

std::optional<DedupSearchPage::Page> DedupSearchDownloader::runPage(Run &run)
{
    // Every page reads the login details afresh (they may have changed or
    // gone since the last page): without them no page is run, as none is
    // without them at the start; a command line without the account would
    // only earn a usage error taken for the service's refusal.
    if (mPagesRun > 0) {
        run.login = DedupSearchPage::loginDetails(mUserName, mProfileName);
        if (run.login.isEmpty()) {
            trace(QStringLiteral("%1 :sever database download stopped: the login details could not be read").arg(mName));
            return std::nullopt;
        }
    }
    SafeFs::removeFile(run.folder, run.output);
    SafeFs::removeFile(run.folder, run.error);
    const DedupSearchPage::Page page = DedupSearchPage::run(
        run.login, mProfileName, run.output, run.error, [&](const QString &passwordFile, const QString &keyFile) {
            return arguments(run.login, run.output, run.error, passwordFile, keyFile);
        },
        DedupSearchPage::Retries::Passing, [this] { return isStopped(); });
    ++mPagesRun;
    return page;
}

bool DedupSearchDownloader::isUnread(const DedupSearchPage::Page &page) const
{
    if (page.readError.isEmpty())
        return false;
    trace(QStringLiteral("%1 :sever database download failed: the page after row %2 was not read: %3")
              .arg(mName, mRowID, page.readError));
    return true;
}
