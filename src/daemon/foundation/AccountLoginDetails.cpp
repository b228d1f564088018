#include "foundation/AccountLoginDetails.h"
#include "registries/FileRegistry.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>

namespace AccountLoginDetails {

namespace {

PrivateKeyLookup &privateKeyLookup()
{
    static PrivateKeyLookup lookup;
    return lookup;
}

} // namespace

void setPrivateKeyLookup(PrivateKeyLookup lookup) { privateKeyLookup() = std::move(lookup); }

bool hasPrivateKeyLookup() { return bool(privateKeyLookup()); }

QString storedPrivateKey(const QString &user, const QString &profile)
{
    if (!privateKeyLookup())
        return QString();
    return privateKeyLookup()(user, profile).value_or(QString());
}

QString fill(QString templ, const QStringList &values) { return FileRegistry::fillPlaceholders(templ, values); }

// A template naming the profile's home: a leading "~" or a first "%@".
QString homePath(const QString &key, const QString &home, const QStringList &rest)
{
    QString templ = HVLocalizedString(key);
    if (home.isEmpty())
        return QString();
    if (templ.startsWith(u'~'))
        templ = home + templ.mid(1);
    else
        templ = fill(templ, {home});
    return Paths::standardize(fill(templ, rest));
}

QString serverFolder(const QString &profile, const QString &userName)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(userName);
    return serverFolderOf(ProfileFileReads::readDictionary(profile, files.pathForApplicationFile(DaemonFileCode::MultiplePCStateFilePath))
                              .value(userName)
                              .toMap());
}

QString serverFolderOf(const QVariantMap &entry)
{
    // A folder name stays recorded when the computer's own folder is
    // turned off; the choice, not the name, decides.
    if (entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("2"))
        return QString();
    const QString folderName = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
    return folderName.isEmpty() ? HVUtility::machineName() : folderName;
}

namespace {

// The keys the account record takes its name, secrets, key kind and
// servers from: text only. (The plan entries, only compared, pass as the
// service sent them.)
constexpr const char *kTextKeys[] = {"Username", "SolvaneUsername", "Password",   "SolvanePassword", "EPassword",
                                     "encpvtkey", "pvtkey",         "EncType",    "serverName",      "serverIP"};

} // namespace

bool isWellFormed(const QVariantMap &details)
{
    for (const char *key : kTextKeys) {
        const auto it = details.constFind(QLatin1String(key));
        if (it != details.constEnd() && it->typeId() != QMetaType::QString)
            return false;
    }
    const auto vorn = details.constFind(QStringLiteral("isVorn"));
    return vorn == details.constEnd() || vorn->typeId() == QMetaType::Bool;
}

QString namedAccount(const QVariantMap &details)
{
    const bool storageService =
        !details.contains(QStringLiteral("isVorn")) || details.value(QStringLiteral("isVorn")).toBool();
    return details.value(storageService ? QStringLiteral("Username") : QStringLiteral("SolvaneUsername")).toString();
}

QString unreadableText(const QString &userName, const QString &why)
{
    const QString text = QStringLiteral("Could not read the login details of %1").arg(userName);
    // A reason quoted from a user's file is cut, as every quoted value is.
    return why.isEmpty() ? text : text + QStringLiteral(" (") + why.left(400) + u')';
}

bool isDefaultKeySetForUser(const QString &user, const QString &profile)
{
    if (!Paths::isSafeName(user))
        return false;
    const QString path = homePath(QStringLiteral("DefaultKeyPath"), Paths::homeFolder(profile), {user});
    return !path.isEmpty() && ProfileFileReads::readDictionary(profile, path).value(user).toString() == QLatin1String("DEFAULT");
}

std::optional<QString> storageServicePassword(const QVariantMap &details)
{
    // Taken as stored, the scramble would be sent for the password and
    // every server call refused.
    if (details.contains(QStringLiteral("SolvanePassword")))
        return HavrelExtension::decryptedString(details.value(QStringLiteral("SolvanePassword")).toString());
    if (details.contains(QStringLiteral("Password")))
        return details.value(QStringLiteral("Password")).toString();
    return std::nullopt;
}

std::optional<SolvaneUserData> accountRecord(const QString &profile, const QString &userName, QString *why)
{
    auto refused = [why](const QString &text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!Paths::isSafeName(userName))
        return refused(QStringLiteral("the account name cannot name a folder"));
    const QString home = Paths::homeFolder(profile);
    const QString path = homePath(QStringLiteral("LoginDetailsFilePath"), home, {userName});
    if (path.isEmpty())
        return refused(QStringLiteral("%1 has no home folder").arg(profile));
    // The user's own file, read without following a link, opening a FIFO
    // or a device, or taking more than the reader's cap.
    QString readWhy;
    const QVariant root = ProfileFileReads::readPropertyList(profile, path, &readWhy);
    if (root.typeId() != QMetaType::QVariantMap)
        return refused(readWhy.isEmpty() ? QStringLiteral("%1 holds no dictionary").arg(path)
                                         : readWhy.contains(path) ? readWhy
                                                                  : QStringLiteral("%1: %2").arg(path, readWhy));
    const QVariantMap d = root.toMap();
    // The file is the user's to write: a value of another type than the
    // sign-in writes, or a name other than the folder's account, makes the
    // whole record unreadable rather than something to work with.
    if (!isWellFormed(d))
        return refused(QStringLiteral("%1 holds a value of the wrong type").arg(path));
    if (namedAccount(d).compare(userName, Qt::CaseInsensitive) != 0)
        return refused(QStringLiteral("%1 names another account").arg(path));
    auto text = [&](const char *key) { return d.value(QString::fromLatin1(key)).toString(); };
    auto has = [&](const char *key) { return d.contains(QString::fromLatin1(key)); };
    const bool hasVorn = has("isVorn");
    // The storage-service status file the sign-in leaves beside the login
    // details settles the kind: an account that has it is a storage one,
    // whatever an older "isVorn" in the details says.
    const QString statusName = text("SolvaneUsername");
    bool statusFile = false;
    if (!statusName.isEmpty() && Paths::isSafeName(statusName)) {
        Daemon::DaemonSupportFileManager statusFiles;
        statusFiles.setProfileName(profile);
        statusFiles.setSolvaneUserName(statusName);
        statusFiles.setUserName(statusName);
        statusFile = ProfileFileReads::existsAt(statusFiles.pathForApplicationFile(DaemonFileCode::VornUserDetails));
    }
    const bool isVorn = statusFile || !hasVorn || d.value(QStringLiteral("isVorn")).toBool();
    SolvaneUserData record;
    SolvaneUserData &u = record;
    u.setIsVornUser(statusFile || (hasVorn && isVorn));
    if (isVorn) {
        u.setUserName(text("Username"));
        u.setPassword(storageServicePassword(d).value_or(QString()));
    } else {
        // A classic account signs in to its server with the password the
        // sign-in keeps for it; "Password" only for details without one.
        const QString classic = HavrelExtension::decryptedString(text(has("SolvanePassword") ? "SolvanePassword" : "Password"));
        u.setUserName(text("SolvaneUsername"));
        u.setPassword(classic);
        u.setLoggedUserName(text("Username"));
        u.setLoggedPassword(classic);
    }
    if (has("EPassword"))
        u.setEncodedPwd(HavrelExtension::decryptedString(text("EPassword")));
    else if (has("SolvanePassword"))
        u.setEncodedPwd(HavrelExtension::decryptedString(text("Password")));
    if (has("encpvtkey"))
        u.setEncodedPrivKey(HavrelExtension::decryptedString(text("encpvtkey")));
    else if (isVorn)
        // Without a key in the login details, a storage account's runs use
        // the private key it keeps apart.
        u.setEncodedPrivKey(storedPrivateKey(userName, profile));
    u.setPort(QStringLiteral("--port=%1").arg(UserDS::userDsObject()->getVornSrvPort(profile)));
    u.setIsDefaultKeyAccount(text("EncType") == QLatin1String("DEFAULT"));
    u.setServerType(isVorn ? AccountServerType::Storage : AccountServerType::Rsync);
    if (has("pvtkey"))
        u.setPrivateKey(text("pvtkey"));
    u.setVornServerIP(text("serverName"));
    u.setServerIP(text("serverIP"));
    u.setIsSubAccount(has("ParentAccount")
                      || (text("Plan") == QLatin1String("Unpaid") && !text("planspecial").isEmpty()));

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(userName);
    u.setMpcName(serverFolder(profile, userName));
    const QString devicePath = files.pathForApplicationFile(DaemonFileCode::DeviceInfoPath);
    if (!devicePath.isEmpty() && ProfileFileReads::existsAt(devicePath)) {
        const QVariantMap device = ProfileFileReads::readDictionary(profile, devicePath);
        u.setServerRoot(device.value(QStringLiteral("server_root")).toString());
        u.setDeviceID(device.value(QStringLiteral("device_id")).toString());
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("server_root is: %1 | device_id is: %2 ").arg(u.serverRoot(), u.deviceID()), true);
    }
    return record;
}

} // namespace AccountLoginDetails
