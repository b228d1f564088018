// The folders inside a profile's home that the daemon makes for a client and
// the user's own files it reads there, walked without following a link.
#include "core/ClientRegistration.h"
#include "core/ClientRegistrationPrivate.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "logging/HVBackupProgressLogger.h"

#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"

#include <QFile>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ClientRegistrationPrivate;

namespace {

struct ProfileAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;
};

const char *const kProfileAccountsProperty = "solvaneProfileAccounts";
// The folders already handed to a profile over one connection: an
// application that pings again on the same connection finds its folder as
// it was made, so it is walked to once.
const char *const kGrantedFoldersProperty = "solvaneGrantedFolders";

std::optional<ProfileAccount> lookUpAccountOfProfile(const QString &profile);

// The account of a profile as the user database tells it. With a
// connection, what was found is kept on that connection: a registration
// repeated on one connection searches the user database once. Only the
// ids and the home path are kept; everything below the home is looked at
// anew each time.
std::optional<ProfileAccount> accountOfProfile(const QString &profile, QObject *connection = nullptr)
{
    if (!connection)
        return lookUpAccountOfProfile(profile);
    QVariantMap kept = connection->property(kProfileAccountsProperty).toMap();
    const QVariantList found = kept.value(profile).toList();
    if (found.size() == 3) {
        ProfileAccount account;
        account.uid = uid_t(found.at(0).toLongLong());
        account.gid = gid_t(found.at(1).toLongLong());
        account.home = found.at(2).toString();
        return account;
    }
    const std::optional<ProfileAccount> account = lookUpAccountOfProfile(profile);
    if (account) {
        kept.insert(profile, QVariantList{qlonglong(account->uid), qlonglong(account->gid), account->home});
        connection->setProperty(kProfileAccountsProperty, kept);
    }
    return account;
}

std::optional<ProfileAccount> lookUpAccountOfProfile(const QString &profile)
{
    if (!Paths::isSafeName(profile))
        return std::nullopt;
    const QByteArray name = profile.toLocal8Bit();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry;
    passwd *result = nullptr;
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return std::nullopt;
    ProfileAccount account;
    account.uid = result->pw_uid;
    account.gid = result->pw_gid;
    // Under SOLVANE_ROOT the home lies in the private root.
    account.home = Paths::homeFolder(profile);
    if (account.home.isEmpty())
        return std::nullopt;
    return account;
}

// Opens the folder home/parts[0]/.../parts[count-1] without following any
// link below the home, through the walk every read below a home takes.
// Missing folders are created for the account (0700) when create is set.
int openBelowHome(const ProfileAccount &account, const QStringList &parts, qsizetype count, bool create, QString *why,
                  struct stat *last = nullptr)
{
    const OwnFileReader::Home home{account.home, account.uid};
    return OwnFileReader::openFolder(home, parts, count, why, create ? std::optional<gid_t>(account.gid) : std::nullopt,
                                     last);
}

} // namespace

// Deletes one file inside the profile's home without following links.
bool ClientRegistrationPrivate::removeFileBelowHome(const QString &path, const QString &profile, QString *why)
{
    const std::optional<ProfileAccount> account = accountOfProfile(profile);
    if (!account) {
        *why = QStringLiteral("profile %1 is unknown to the system").arg(profile);
        return false;
    }
    const std::optional<QStringList> parts = OwnFileReader::partsBelow(account->home, path);
    if (!parts) {
        *why = QStringLiteral("%1 is not inside the home folder of %2").arg(path, profile);
        return false;
    }
    SafeFs::Fd dir(openBelowHome(*account, *parts, parts->size() - 1, false, why));
    if (dir.get() < 0)
        return false;
    if (::unlinkat(dir.get(), QFile::encodeName(parts->last()).constData(), 0) != 0 && errno != ENOENT) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool ClientRegistration::grantFolderToProfile(HVBackupProgressLogger *logger, const QString &folder,
                                              const QString &profile, QTcpSocket *connection)
{
    auto refuse = [&](const QString &why) {
        logger->logDaemonTrace(QStringLiteral("Could not open folder %1 to profile %2: %3").arg(folder, profile, why),
                               false);
        return false;
    };
    const QString grantKey = profile + QLatin1Char('\n') + folder;
    if (connection && connection->property(kGrantedFoldersProperty).toStringList().contains(grantKey))
        return true;
    const std::optional<ProfileAccount> account = accountOfProfile(profile, connection);
    if (!account)
        return refuse(QStringLiteral("the profile is unknown to the system"));
    const std::optional<QStringList> parts = OwnFileReader::partsBelow(account->home, folder);
    if (!parts)
        return refuse(QStringLiteral("the folder is not inside the profile's home folder"));
    QString why;
    struct stat st {};
    SafeFs::Fd dir(openBelowHome(*account, *parts, parts->size(), true, &why, &st));
    if (dir.get() < 0)
        return refuse(why);
    if ((st.st_uid != account->uid || st.st_gid != account->gid)
        && ::fchown(dir.get(), account->uid, account->gid) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // The user reads and writes it; nobody else may write into it.
    const mode_t mode = ((st.st_mode & 07777) | S_IRWXU) & ~mode_t(S_IWGRP | S_IWOTH);
    if ((st.st_mode & 07777) != mode && ::fchmod(dir.get(), mode) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (connection)
        connection->setProperty(kGrantedFoldersProperty,
                                connection->property(kGrantedFoldersProperty).toStringList() << grantKey);
    return true;
}

bool ClientRegistration::loginDetailsHoldAccount(const QString &profile, uid_t owner, const QString &account,
                                                 QString *why, const QString &knownHome)
{
    QString reason;
    if (!why)
        why = &reason;
    if (!Paths::isSafeName(profile) || !Paths::isSafeName(account)) {
        *why = QStringLiteral("the profile or account name is not usable");
        return false;
    }
    OwnFileReader::Home home;
    home.uid = owner;
    home.path = knownHome.isEmpty() ? Paths::homeFolder(profile) : knownHome;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(account);
    // The registry keeps the account's own "%@" for the caller.
    QString path = files.pathForApplicationFile(DaemonFileCode::LoginDetailsFilePath);
    path = path.isEmpty() ? QString() : FileRegistry::fillPlaceholders(path, {account});
    if (home.path.isEmpty() || path.isEmpty()) {
        *why = QStringLiteral("profile %1 has no home folder").arg(profile);
        return false;
    }
    const QVariant root = OwnFileReader::readPropertyList(home, path, why);
    if (!root.isValid())
        return false;
    if (root.typeId() != QMetaType::QVariantMap) {
        *why = QStringLiteral("%1 is not a dictionary").arg(path);
        return false;
    }
    const QVariantMap details = root.toMap();
    const QString named = AccountLoginDetails::namedAccount(details);
    if (named.compare(account, Qt::CaseInsensitive) != 0) {
        *why = QStringLiteral("%1 names account \"%2\"").arg(path, named);
        return false;
    }
    return true;
}
