// The registry's account facts: the account type of a user, decided from
// the account's property lists and cached, the storage-server port and the
// computer's folder name.
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true);
}

// A property list of the profile's that could be read as a dictionary
// (below the home, as root reads a user's file).
std::optional<QVariantMap> readList(const QString &path, const QString &profile)
{
    if (path.isEmpty())
        return std::nullopt;
    const QVariant value = ProfileFileReads::readPropertyList(profile, path);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

} // namespace

QString UserDS::accountFilesProfile(const QString &user) const
{
    // The account files live in the home of a local user at whose profile
    // the account signed in. The console user comes first, as it is where
    // the application usually runs; an account signed in only at another
    // profile is looked up there, so that users in the background are not
    // judged by someone else's files.
    const QString console = HVUtility::currentConsoleUserName();
    QMutexLocker lock(&mSessionLock);
    if (!console.isEmpty() && mProfileUser.value(console) == user)
        return console;
    QStringList profiles;
    for (auto it = mProfileUser.constBegin(); it != mProfileUser.constEnd(); ++it)
        if (it.value() == user)
            profiles << it.key();
    if (profiles.isEmpty())
        return console;
    std::sort(profiles.begin(), profiles.end());
    return profiles.first();
}

UserAccountType UserDS::typeOfUser(const QString &user, const QString &askedProfile)
{
    const QString profile = askedProfile.isNull() ? accountFilesProfile(user) : askedProfile;
    const QString owner = ownerKey(profile, user);
    {
        QMutexLocker lock(&mTypeLock);
        auto it = mUserNameType.constFind(owner);
        if (it != mUserNameType.constEnd())
            return *it;
    }

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    // An account name that cannot be a path component has no files.
    const bool safeUser = Paths::isSafeName(user);

    const QString userInfoPath = safeUser ? files.pathForApplicationFile(DaemonFileCode::UserInfoPath) : QString();
    QString dedupPath;
    if (safeUser && !files.homeDirectory().isEmpty()) {
        dedupPath = FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("DeduplicationSettingFilePath")),
                                                   {user});
        if (dedupPath == QLatin1String("~") || dedupPath.startsWith(QLatin1String("~/")))
            dedupPath = files.homeDirectory() + dedupPath.mid(1);
        dedupPath = dedupPath.startsWith(QLatin1Char('/')) ? Paths::standardize(dedupPath) : QString();
    }
    QString loginPath;
    if (safeUser) {
        // The registry keeps the account's own "%@" for the caller.
        loginPath = files.pathForApplicationFile(DaemonFileCode::LoginDetailsFilePath);
        loginPath = loginPath.isEmpty() ? QString() : FileRegistry::fillPlaceholders(loginPath, {user});
    }

    // Taken before the files are read: a change after this point makes the
    // next call read them again.
    const QList<QByteArray> stamps{ProfileFileReads::stampOf(userInfoPath), ProfileFileReads::stampOf(dedupPath),
                                   ProfileFileReads::stampOf(loginPath)};
    const bool stampsUsable = std::none_of(stamps.cbegin(), stamps.cend(), [](const QByteArray &s) { return s.isEmpty(); });
    // A tentative answer whose files are unchanged is the same decision:
    // it was traced when it was made and is not traced again. The type is
    // asked per file by the error parsers and on every ping, so lines on
    // each call would let one user's backup or pings rotate the daemon
    // trace at will and push every other user's lines out of it.
    if (stampsUsable) {
        QMutexLocker lock(&mTypeLock);
        auto it = mTentativeUserType.constFind(owner);
        if (it != mTentativeUserType.constEnd() && it->stamps == stamps)
            return it->type;
    }
    auto tentative = [&](UserAccountType type) {
        QMutexLocker lock(&mTypeLock);
        if (stampsUsable)
            mTentativeUserType.insert(owner, TentativeType{type, stamps});
        else
            mTentativeUserType.remove(owner);
        return type;
    };

    const std::optional<QVariantMap> userInfo = readList(userInfoPath, profile);
    trace(QStringLiteral("Checking File %1 for user type for user %2 ").arg(userInfoPath, user));

    if (userInfo) {
        const std::optional<QVariantMap> dedupSettings = readList(dedupPath, profile);
        if (dedupSettings && dedupSettings->value(QStringLiteral("deduplicationEnabled")).toBool()) {
            // The deduplication settings outrank any type cached before.
            storeUserType(UserAccountType::DedupBySettings, user, profile, true);
            return UserAccountType::DedupBySettings;
        }
    }

    std::optional<QVariantMap> accountList;
    if (ProfileFileReads::existsAt(userInfoPath)) {
        accountList = userInfo;
    } else {
        const std::optional<QVariantMap> login = readList(loginPath, profile);
        if (login && !login->contains(QStringLiteral("dedup"))
            && !login->value(QStringLiteral("isVorn")).toBool()) {
            setUserType(UserAccountType::Rsync, user, profile);
            trace(QStringLiteral("Setting user type for user : %1 %2").arg(user).arg(int(UserAccountType::Rsync)));
            return UserAccountType::Rsync;
        }
        trace(QStringLiteral("User info : %1 file does not exist  for user %2 \n Checking for login plist %3")
                  .arg(userInfoPath, user, loginPath));
        accountList = login;
    }

    if (!accountList) {
        trace(QStringLiteral("Returning user type EUserTypeNon--, not data available yet"));
        return tentative(UserAccountType::Dedup);
    }

    const QString dedup = accountList->value(QStringLiteral("dedup")).toString();
    UserAccountType type;
    if (dedup == QLatin1String("on")) {
        type = UserAccountType::Dedup;
    } else if (dedup == QLatin1String("off")) {
        type = UserAccountType::Storage;
    } else {
        trace(QStringLiteral("Returning user type EUserNone, old data available"));
        return tentative(UserAccountType::Storage);
    }
    setUserType(type, user, profile);
    trace(QStringLiteral("Setting user type for user : %1 %2").arg(user).arg(int(type)));
    return type;
}

void UserDS::setUserType(UserAccountType type, const QString &user, const QString &profile)
{
    storeUserType(type, user, profile.isNull() ? accountFilesProfile(user) : profile, mShouldUpdateDedupType);
}

void UserDS::storeUserType(UserAccountType type, const QString &user, const QString &profile, bool replace)
{
    const QString owner = ownerKey(profile, user);
    QMutexLocker lock(&mTypeLock);
    if (replace || !mUserNameType.contains(owner))
        mUserNameType.insert(owner, type);
    mTentativeUserType.remove(owner);
}

bool UserDS::isDedupServerForUserName(const QString &user, const QString &profile)
{
    const UserAccountType type = typeOfUser(user, profile);
    return type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
}

QString UserDS::getVornSrvPort(const QString &profile) const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    const QString path = files.pathForApplicationFile(DaemonFileCode::LastUserLoginDetailsFilePath);
    const std::optional<QVariantMap> details = readList(path, profile);
    if (details && details->contains(QStringLiteral("vornsrvrport")))
        return details->value(QStringLiteral("vornsrvrport")).toString();
    return QStringLiteral("443");
}

QString UserDS::currentMPCNameForUser(const QString &user) const
{
    Daemon::DaemonSupportFileManager files;
    const QString profile = accountFilesProfile(user);
    files.setProfileName(profile);
    const QString path = files.pathForApplicationFile(DaemonFileCode::MultiplePCStateFilePath);
    const std::optional<QVariantMap> states = readList(path, profile);
    return AccountLoginDetails::serverFolderOf(states ? states->value(user).toMap() : QVariantMap());
}
