#include "utility/HVUtility.h"

#include "user/User.h"
#include "platform/AtomicFile.h"
#include "platform/OwnFileReader.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/LogFile.h"
#include "settingskeys/Program.h"
#include "settingskeys/RootOwnedFile.h"
#include "registries/FileRegistry.h"
#include "registries/SVSupportFileManager.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> gTabViewPlanType{0};

QString appFile(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QString settingsPath(const char *key)
{
    return Paths::standardize(HVLocalizedString(QString::fromLatin1(key)));
}

// The login details that carry the account's server ports: the signed-in
// account's in the application, the last login's in the daemon and monitor.
QVariantMap portDetails()
{
    if (Program::isApplication())
        return PropertyList::readDictionary(appFile(AppFileCode::LoginDetailsFilePath));
    return PropertyList::readDictionary(settingsPath("LastUserLoginDetailsFilePath"));
}

QString readText(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? QString::fromUtf8(f.readAll()) : QString();
}

bool wifiListHolds(const QString &listPath, const QString &drivePathFile)
{
    // The list and the drive file are the user's own: the daemon, which
    // asks as root, follows no link to them and hands a rewritten list back
    // to its owner with its mode.
    struct stat listStat {};
    struct stat driveStat {};
    if (::lstat(QFile::encodeName(listPath).constData(), &listStat) != 0 || !S_ISREG(listStat.st_mode)
        || ::lstat(QFile::encodeName(drivePathFile).constData(), &driveStat) != 0 || !S_ISREG(driveStat.st_mode))
        return false;
    const QVariant list = PropertyList::readFile(listPath);
    if (list.typeId() != QMetaType::QVariantMap)
        return false;
    bool ok = false;
    const QString drive = readText(drivePathFile, &ok).trimmed();
    const QVariant entry = list.toMap().value(QStringLiteral("WifrAruzo"));
    if (entry.typeId() == QMetaType::QString) {
        const QString name = entry.toString();
        AtomicFile::Options keep;
        keep.mode = listStat.st_mode & 0777;
        if (::geteuid() == 0) {
            keep.owner = listStat.st_uid;
            keep.group = listStat.st_gid;
        }
        // An old single-name entry becomes a one-element list.
        updatePropertyList(
            listPath,
            [&](QVariant &v) {
                QVariantMap m = v.toMap();
                m.insert(QStringLiteral("WifrAruzo"), QVariantList{name});
                v = m;
                return true;
            },
            PropertyList::Format::Xml, keep);
    }
    return HVUtility::wifiListNamesVolume(list, drive);
}

} // namespace

void HVUtility::setUserTypeWithDedupState(bool dedup) { Program::setDedupAccount(dedup); }

bool HVUtility::isDedupServer() { return Program::accountKind() == 2; }

int HVUtility::isDedupUser() { return Program::accountKind(); }

bool HVUtility::shouldRetainLogs() { return LogFile::shouldRetainLogs(); }

bool HVUtility::checkDedupStatusFromPlist()
{
    const QVariantMap status = PropertyList::readDictionary(appFile(AppFileCode::UserStatusForDedup));
    return status.value(QStringLiteral("EnumerationStatus")).toString() != QLatin1String("0");
}

void HVUtility::setTabViewPlanType(TabViewPlanType planType) { gTabViewPlanType.store(int(planType)); }

TabViewPlanType HVUtility::getTabViewPlanType() { return TabViewPlanType(gTabViewPlanType.load()); }

bool HVUtility::isThinClient()
{
    // The same check as the application's: only root may switch the
    // computer into thin-client mode.
    const std::optional<QByteArray> data = RootOwnedFile::read(appFile(AppFileCode::ThinClientFilePath));
    return data && PropertyList::fromData(*data).toMap().value(QStringLiteral("IsThinClient")).toBool();
}

bool HVUtility::isPrivateCloud()
{
    return PropertyList::readDictionary(appFile(AppFileCode::LoginDetailsFilePath))
        .contains(QStringLiteral("vornsrvrport"));
}

QString HVUtility::getVornSrvPort()
{
    const QVariant port = portDetails().value(QStringLiteral("vornsrvrport"));
    return port.isValid() ? port.toString() : QStringLiteral("443");
}

QString HVUtility::getVornWebSrvPort()
{
    const QVariant port = PropertyList::readDictionary(appFile(AppFileCode::LoginDetailsFilePath))
                              .value(QStringLiteral("vornwebsrvrport"));
    return port.isValid() ? port.toString() : QString();
}

QString HVUtility::getWebSvrIP(const QString &key)
{
    const QVariant v = PropertyList::readDictionary(appFile(AppFileCode::LoginDetailsFilePath)).value(key);
    return v.isValid() ? v.toString() : key;
}

QString HVUtility::portParam()
{
    bool ok = false;
    QString port = readText(settingsPath("PortFilePath"), &ok);
    if (!ok) {
        const QVariant stored = PropertyList::readDictionary(appFile(AppFileCode::LoginDetailsFilePath))
                                    .value(QStringLiteral("vornsrvrport"));
        port = stored.isValid() ? stored.toString() : QStringLiteral("443");
    }
    return QStringLiteral("--port=") + port;
}

void HVUtility::writePort(const QString &port)
{
    // A per-user file: the owner's alone.
    AtomicFile::write(settingsPath("PortFilePath"), port.toUtf8(), AtomicFile::Options{});
}

bool HVUtility::isSyncActivatedForUser()
{
    return PropertyList::readDictionary(appFile(AppFileCode::SyncEnableStateFilePath))
        .contains(User::sharedUser()->UserName().toLower());
}

QVariantMap HVUtility::GetUserDefaultsForRsyncUser(const QString &userName, bool *found)
{
    if (found)
        *found = false;
    if (userName.isEmpty())
        return {};
    const QVariantMap prefs = PropertyList::readDictionary(settingsPath("ApplicationPreferenceFile"));
    const QVariant entry = prefs.value(userName);
    if (!entry.isValid() || entry.toMap().contains(QStringLiteral("RsyncSettingsRetrieved")))
        return {};
    if (found)
        *found = true;
    return prefs;
}

bool HVUtility::markRsyncSettingsRetrieved(const QString &userName)
{
    if (userName.isEmpty())
        return false;
    return updatePropertyList(settingsPath("ApplicationPreferenceFile"), [&](QVariant &v) {
        QVariantMap all = v.toMap();
        const QVariant entry = all.value(userName);
        if (entry.typeId() != QMetaType::QVariantMap)
            return false;
        QVariantMap mine = entry.toMap();
        mine.insert(QStringLiteral("RsyncSettingsRetrieved"), true);
        all.insert(userName, mine);
        v = all;
        return true;
    });
}

// The key really ends in one blank: files written before keep it that way.
static const QString kShowSnapshotsKey = QStringLiteral("ShowSnapshotsKey ");

void HVUtility::SetSnapShotStatusTo(bool show, const QString &userName)
{
    updatePropertyList(settingsPath("snapShotStatusDetails"), [&](QVariant &v) {
        QVariantMap all = v.toMap();
        all.insert(userName, QVariantMap{{kShowSnapshotsKey, show}});
        v = all;
        return true;
    });
}

bool HVUtility::FetchSnapshotStatusForUser(const QString &userName)
{
    return PropertyList::readDictionary(settingsPath("snapShotStatusDetails"))
        .value(userName).toMap().value(kShowSnapshotsKey).toBool();
}

bool HVUtility::shouldRunRUZCommand()
{
    return PropertyList::readDictionary(settingsPath("RunRUZCommand"))
               .value(QStringLiteral("shouldRunRUZCommand")).toLongLong() != 0;
}

bool HVUtility::wifiListNamesVolume(const QVariant &list, const QString &drive)
{
    const QString volume = QFileInfo(drive.trimmed()).fileName();
    const QVariant entry = list.toMap().value(QStringLiteral("WifrAruzo"));
    if (volume.isEmpty())
        return false;
    if (entry.typeId() == QMetaType::QString)
        return entry.toString() == volume;
    if (entry.typeId() == QMetaType::QVariantList || entry.typeId() == QMetaType::QStringList)
        return entry.toStringList().contains(volume);
    return false;
}

bool HVUtility::isWifiDisk()
{
    return wifiListHolds(appFile(AppFileCode::WifrAruzoPath), appFile(AppFileCode::DestinationDrivePath));
}

bool HVUtility::isWifiDiskForUser(const QString &name)
{
    // Formed by hand for the console user, whose files these are even when
    // the asking process runs as someone else.
    const QString console = currentConsoleUserName();
    if (!Paths::isSafeName(console) || !Paths::isSafeName(name))
        return false;
    const QString home = Paths::homeFolder(console);
    auto forConsoleUser = [&](const char *key, const QStringList &values) {
        QString t = HVLocalizedString(QString::fromLatin1(key));
        for (const QString &v : values) {
            const qsizetype at = t.indexOf(QLatin1String("%@"));
            if (at < 0)
                break;
            t.replace(at, 2, v);
        }
        if (t.startsWith(QLatin1String("~/")))
            t = home + t.mid(1);
        return Paths::standardize(t);
    };
    // The daemon's drive file names the home and then the account; the
    // application's begins at "~" and names the account alone.
    const bool namesHome = HVLocalizedString(QStringLiteral("DestinationDrivePath")).count(QLatin1String("%@")) >= 2;
    return wifiListHolds(forConsoleUser("WifrAruzoPath", {home}),
                         forConsoleUser("DestinationDrivePath", namesHome ? QStringList{home, name} : QStringList{name}));
}

bool HVUtility::isSolvaneWifiDiskForProfile(const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return false;
    QString path = HVLocalizedString(QStringLiteral("WifiDeviceAddress"));
    if (!path.startsWith(QLatin1String("~/")))
        return false; // only a file in the profile's own home is asked
    path = Paths::standardize(home + path.mid(1));
    const QFileInfo info(path);
    QString error;
    SafeFs::Fd folder = SafeFs::openFolder(home, info.path(), &error);
    if (!folder)
        return false;
    SafeFs::Fd file = SafeFs::openFileAt(folder.get(), info.fileName(), O_RDONLY, 0, &error);
    if (!file)
        return false;
    QFile text;
    if (!text.open(file.get(), QIODevice::ReadOnly))
        return false;
    const QString address = QString::fromUtf8(text.read(256)).trimmed();
    const QString device = HVLocalizedString(QStringLiteral("WifiDeviceDefaultAddress"));
    return !device.isEmpty() && address == device;
}

// The removed-account list of a profile, kept in that profile's home.
static QVariantList removedAccounts(const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return {};
    const QString path = HVLocalizedString(QStringLiteral("RemoteManageInfoPath")).replace(QLatin1String("%@"), home);
    return PropertyList::readFile(Paths::standardize(path)).toList();
}

QVariantMap HVUtility::isAnyUserDeletedForProfile(const QString &profile)
{
    const QVariantList list = removedAccounts(profile);
    return list.isEmpty() ? QVariantMap() : list.last().toMap();
}

bool HVUtility::isMachineDeletedForUser(const QString &user, const QString &profile)
{
    const QString mid = machineIDForRemoteMange();
    for (const QVariant &v : removedAccounts(profile)) {
        const QVariantMap e = v.toMap();
        if (e.value(QStringLiteral("cname")).toString() == user && e.value(QStringLiteral("pname")).toString() == profile
            && e.value(QStringLiteral("mid")).toString() == mid)
            return true;
    }
    return false;
}

QString HVUtility::machineIDForRemoteMange()
{
    const QVariantMap info = PropertyList::readDictionary(HVLocalizedString(QStringLiteral("RootMachineInfoPath")));
    const QString stored = info.value(QStringLiteral("machineId")).toString();
    if (!stored.isEmpty())
        return stored;
    return hardwareSerialNumber().remove(QLatin1Char('/'));
}

QString HVUtility::getServername1(const QString &webServerHost)
{
    if (webServerHost.isEmpty())
        return QString();
    for (const QString &pair : HVLocalizedString(QStringLiteral("ClassicWebStorageHosts")).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype at = pair.indexOf(u'=');
        if (at > 0 && pair.left(at).trimmed().compare(webServerHost, Qt::CaseInsensitive) == 0)
            return pair.mid(at + 1).trimmed();
    }
    return QString();
}

QString HVUtility::storedPrivateKeyPath(const QString &user, bool encoded)
{
    if (!Paths::isSafeName(user))
        return QString();
    const QString folder = Paths::rooted(Paths::standardize(HVLocalizedString(QStringLiteral("ApplicationRootFolderPath"))));
    const QString templ = HVLocalizedString(QStringLiteral("StoredPrivateKeyPath"));
    if (folder.isEmpty() || templ.isEmpty())
        return QString();
    const QString path = QDir::cleanPath(FileRegistry::fillPlaceholders(templ, {folder, user}));
    return encoded ? path + QStringLiteral("ENCL") : path;
}

std::optional<QString> HVUtility::privateKeyEncodedStringForUser(const QString &user, const QString &profile, bool *encoded)
{
    if (encoded)
        *encoded = false;
    const QString home = Paths::homeFolder(profile);
    if (!Paths::isSafeName(user) || home.isEmpty())
        return std::nullopt;
    // The marker is the account's file in the profile's home: "~" (or a
    // first "%@") is the home, the next "%@" the account. Only whether it
    // exists counts; nothing of it is read.
    QString templ = HVLocalizedString(QStringLiteral("EncKeyPath"));
    templ = templ.startsWith(u'~') ? home + templ.mid(1) : FileRegistry::fillPlaceholders(templ, {home});
    const QString marker = Paths::standardize(FileRegistry::fillPlaceholders(templ, {user}));
    const bool isEncoded = !marker.isEmpty() && QFileInfo::exists(marker + QStringLiteral("ENCL"));
    if (encoded)
        *encoded = isEncoded;
    // The key itself is root's, in root's folder: believed only when root
    // owns it and nobody else may write it, never through a link, so that
    // no user can hand another text to a run as that user's key.
    const QString path = storedPrivateKeyPath(user, isEncoded);
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> stored = RootOwnedFile::read(path, nullptr, 1 << 20);
    if (!stored || stored->isEmpty())
        return std::nullopt;
    return HavrelExtension::decryptedString(QString::fromUtf8(*stored));
}
