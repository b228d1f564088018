#include "core/LoginIndexCheck.h"

#include "core/DaemonCoreContext.h"
#include "accountkeys/DaemonAccountKeys.h"
#include "enumeration/EnumerationRequests.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <unistd.h>

namespace LoginIndexCheck {

namespace {

constexpr qsizetype kLineMinimum = 31;


void runAside(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}

QVariantMap lastLoginDetailsOfProfile(const QString &profile)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const QString path = files.pathForApplicationFile(DaemonFileCode::LastUserLoginDetailsFilePath);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QVariantMap();
    return ProfileFileReads::readDictionary(profile, path);
}

// Holds the account's place among the running checks.
class RunningCheck {
public:
    RunningCheck(RunningChecks &checks, const QString &account)
        : mChecks(checks)
        , mAccount(account)
        , mHeld(checks.take(account))
    {
    }
    ~RunningCheck()
    {
        if (mHeld)
            mChecks.release(mAccount);
    }
    bool held() const { return mHeld; }

private:
    RunningChecks &mChecks;
    QString mAccount;
    bool mHeld = false;
};

std::optional<QString> readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

} // namespace

bool RunningChecks::take(const QString &account)
{
    QMutexLocker l(&mLock);
    if (mRunning.contains(account))
        return false;
    mRunning.insert(account);
    return true;
}

void RunningChecks::release(const QString &account)
{
    QMutexLocker l(&mLock);
    mRunning.remove(account);
}

QString lastCreateTimePath(const QString &user, const QString &profile)
{
    const QString folder = EnumerationRequests::userFilePath(user, profile, QStringLiteral("UserFolder"));
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/LastCreateTime.txt");
}

QStringList searchArguments(const SearchArguments &a)
{
    QStringList arguments{QStringLiteral("--encode"),
                          QStringLiteral("--xml-output"),
                          QStringLiteral("--search"),
                          QStringLiteral("--app-index64"),
                          QStringLiteral("--file-index64=") + a.fileIndex,
                          QStringLiteral("--device-id=") + a.deviceId};
    arguments += a.proxy.isEmpty() ? QStringList{QStringLiteral("--proxy=")} : a.proxy;
    arguments << QStringLiteral("--o=") + a.output << QStringLiteral("--e=") + a.error
              << QStringLiteral("--password-file=") + a.passwordFile << QStringLiteral("--pvt-key=") + a.keyFile
              << QStringLiteral("--port=") + a.port
              << QStringLiteral("%1@%2::home/").arg(a.userName.toLower(), a.serverName);
    return arguments;
}

std::optional<QString> recreateTimeOfReply(const QString &reply)
{
    const QStringList lines = reply.split(u'\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString &line = lines.at(i);
        if (line.size() < kLineMinimum)
            continue;
        DedupFileIndexData item;
        if (HVSYNCParser::ParseLineStr(line, item, 0) != 0)
            continue;
        if (!item.last_recreate_time().isEmpty())
            return item.last_recreate_time();
    }
    return std::nullopt;
}

bool performSyncCheck(const DaemonCoreContext &services, const QVariantMap &details, const QString &profile)
{
    auto trace = [logger = services.logger](const QString &line) { logger->logDedupTrace(line, true); };
    trace(QStringLiteral("call performSyncCheck for creating LastCreateTime.txt"));
    const QString user = details.value(QStringLiteral("Username")).toString();
    if (!Paths::isSafeName(user) || !Paths::isSafeName(profile))
        return false;
    const RunningCheck running(*services.loginChecks, user);
    if (!running.held()) {
        trace(QStringLiteral("Index check for user : %1 is already running").arg(user));
        return false;
    }
    const QString stampPath = lastCreateTimePath(user, profile);
    if (stampPath.isEmpty() || QFileInfo::exists(stampPath))
        return false;
    trace(QStringLiteral("LastCreateTime not exist for user : %1 profile %2").arg(user, profile));

    const QString deviceInfo = EnumerationRequests::userFilePath(user, profile, QStringLiteral("DeviceInfoPath"));
    const QString deviceId = deviceInfo.isEmpty() || !QFileInfo::exists(deviceInfo)
                                 ? QString()
                                 : ProfileFileReads::readDictionary(profile, deviceInfo).value(QStringLiteral("device_id")).toString();
    if (deviceId.isEmpty())
        return false;

    // Everything the run reads or writes lies in one root-owned 0700 folder
    // that goes with this object.
    SecretFiles secrets;
    const QString folder = secrets.makeOwnFolder();
    if (folder.isEmpty()) {
        trace(QStringLiteral("Index check for user : %1 has no folder for its files").arg(user));
        return false;
    }
    SearchArguments a;
    a.fileIndex = HVDaemonUtility::getFileIndexForDedupUser(user);
    a.deviceId = deviceId;
    a.proxy = ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(EnumerationRequests::userFilePath(user, profile, QStringLiteral("ProxySetting")))),
        [&](const QByteArray &password) { return secrets.write(QStringLiteral("proxy"), password); });
    a.output = folder + QStringLiteral("/indexCheckDaemonStart_OutData.txt");
    a.error = folder + QStringLiteral("/indexCheckDaemonStart_ErrorData.txt");
    const QString password = HavrelExtension::decryptedString(details.value(QStringLiteral("EPassword")).toString());
    a.passwordFile = secrets.write(QStringLiteral("password"), password.toUtf8());
    if (details.contains(QStringLiteral("encpvtkey")))
        a.keyFile = secrets.write(QStringLiteral("key"),
                                  HavrelExtension::decryptedString(details.value(QStringLiteral("encpvtkey")).toString()).toUtf8());
    else
        a.keyFile = DaemonAccountKeys::pvtKeySessionFileForUser(secrets, user, profile);
    // The port belongs to this run: checks of other accounts run beside it.
    a.port = services.users->getVornSrvPort(profile);
    a.userName = user;
    a.serverName = details.value(QStringLiteral("serverName")).toString();

    SVCommandExcecuter runner;
    runner.setCommandString(HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")));
    runner.setCommandArguments(searchArguments(a));
    runner.setVornServerIP(a.serverName);
    runner.setServerIP(details.value(QStringLiteral("serverIP")).toString());
    QString taskError;
    qint32 pid = 0;
    runner.excecute(&taskError, &pid);

    // The error file exists once the utility ran; its text is not looked at.
    if (readText(a.error)) {
        const std::optional<QString> time = recreateTimeOfReply(readText(a.output).value_or(QString()));
        const std::optional<QString> stored = readText(stampPath);
        if (time && (!stored || stored->isEmpty())) {
            trace(QStringLiteral("parseIndexResponse creating LastCreateTime.txt"));
            QString why;
            if (!AtomicFile::write(stampPath, time->toUtf8(), EnumerationRequests::userFileOptions(profile), &why))
                trace(QStringLiteral("LastCreateTime.txt of %1 not written: %2").arg(user, why));
        }
    } else if (!taskError.isEmpty()) {
        trace(QStringLiteral("Index check for user : %1 did not run: %2").arg(user, taskError.trimmed()));
    }
    QFile::remove(a.output);
    QFile::remove(a.error);
    secrets.remove();
    return true;
}

void callForPerformSyncCheck(const DaemonCoreContext &services, const EnumerationRequest &request)
{
    QString user = request.solvaneUserName.value_or(QString());
    QString profile = request.profileName.value_or(QString());
    if (user.isEmpty())
        user = request.UserName.value_or(QString());
    if (profile.isEmpty())
        profile = request.Profile.value_or(QString());
    if (user.isEmpty() || !Paths::isSafeName(profile))
        return;
    runAside([services, user, profile] {
        const QVariantMap details = lastLoginDetailsOfProfile(profile);
        if (!details.isEmpty() && details.value(QStringLiteral("Username")).toString() == user)
            performSyncCheck(services, details, profile);
    });
}

void startupPass(const DaemonCoreContext &services, const QMap<QString, QString> &homeDirProfile)
{
    for (auto it = homeDirProfile.begin(); it != homeDirProfile.end(); ++it) {
        const QString profile = it.value();
        runAside([services, profile] {
            const QVariantMap details = lastLoginDetailsOfProfile(profile);
            const QString user = details.value(QStringLiteral("Username")).toString();
            if (!details.value(QStringLiteral("isVorn")).toBool() || user.isEmpty()
                || !services.users->isDedupServerForUserName(user, profile))
                return;
            performSyncCheck(services, details, profile);
        });
    }
}

} // namespace LoginIndexCheck
