#include "core/LocalDestinationRefresh.h"
#include "registries/FileRegistry.h"

#include "foundation/ProfileFileReads.h"
#include "catalogue/DataBaseWrapper.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace LocalDestinationRefresh {

namespace {

QString formatted(const char *key, const QStringList &values)
{
    return Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(QString::fromLatin1(key)), values));
}

QString catalogueFolder(const QString &destination, const QString &user)
{
    return formatted("LDBLocalFolder", {destination, user});
}

QString readText(const QString &path)
{
    return ProfileFileReads::readTextAt(path).trimmed();
}

// Closed or running pieces below the folder (no link followed).
QStringList piecesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(QLatin1String(".wifi_")))
            out << QDir::cleanPath(path);
    }
    return out;
}

bool isClosedPiece(const QString &path) { return !path.endsWith(QLatin1String(".progress")); }

} // namespace

int releaseWifiPieces(const QString &folder, bool localJobRunning)
{
    const QString listPath = folder + QStringLiteral("/wifiZov");
    if (!QFileInfo(listPath).isFile() || QFileInfo(listPath).isSymLink())
        return 0;
    const QStringList pieces = piecesBelow(folder);
    QStringList waiting = ProfileFileReads::readPropertyListAt(listPath).toStringList();
    int released = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
        const QString entry = QDir::cleanPath(*it);
        const QString closed = entry.endsWith(QLatin1String(".progress")) ? entry.chopped(9) : entry;
        if (pieces.contains(closed) && isClosedPiece(closed)) {
            // "<name>.hvt.wifi_<n>" -> "<name>.hvt"
            const QString target = closed.left(closed.lastIndexOf(QLatin1String(".wifi_")));
            if (!QFileInfo::exists(target) && QFile::rename(closed, target)) {
                ++released;
                it = waiting.erase(it);
                continue;
            }
        } else if (!QFileInfo::exists(entry) && !QFileInfo::exists(closed)) {
            it = waiting.erase(it);
            continue;
        }
        ++it;
    }
    if (!waiting.isEmpty()) {
        PropertyList::writeFile(listPath, waiting);
        return released;
    }
    if (!localJobRunning)
        for (const QString &piece : piecesBelow(folder))
            if (isClosedPiece(piece))
                QFile::remove(piece);
    QFile::remove(listPath);
    return released;
}

bool mergeDestination(const QString &destination, const QString &user, bool dedup)
{
    if (destination.isEmpty() || dedup || !HVUtility::isVolume(destination))
        return false;
    const QString folder = catalogueFolder(destination, user);
    if (!QFileInfo::exists(folder + u'/' + user + QStringLiteral(".hvenc")))
        return false;
    DataBaseWrapper merger;
    return merger.updateMasterDataBase(folder + u'/', user);
}

void refresh(UserDS &users, const Accounts &a)
{
    auto isDedup = [&users](const QString &user) {
        const UserAccountType type = users.typeOfUser(user, QString());
        return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings;
    };
    if (a.home.isEmpty() || !Paths::isSafeName(a.lastUser))
        return;
    auto destinationOf = [&](const char *key, const QString &user) {
        const QString file = SizeListFiles::userFilePath(key, a.home, user);
        return QFileInfo(file).isFile() && !QFileInfo(file).isSymLink() ? readText(file) : QString();
    };
    if (HVUtility::isWifiDiskForUser(a.lastUser)) {
        if (const QString drive = destinationOf("DestinationDrivePath", a.lastUser); !drive.isEmpty())
            releaseWifiPieces(catalogueFolder(drive, a.lastUser), a.localJobRunning);
    }
    for (const char *key : {"LocalRestoreDestinationDrivePath", "DestinationDrivePath"})
        mergeDestination(destinationOf(key, a.lastUser), a.lastUser, isDedup(a.lastUser));
    if (Paths::isSafeName(a.currentUser) && a.currentUser != a.lastUser && !HVUtility::isWifiDiskForUser(a.currentUser))
        mergeDestination(destinationOf("DestinationDrivePath", a.currentUser), a.currentUser, isDedup(a.currentUser));
}

Worker::~Worker() { wait(); }

bool Worker::start(std::function<void()> pass)
{
    bool idle = false;
    if (!mBusy.compare_exchange_strong(idle, true))
        return false;
    std::lock_guard lock(mLock);
    if (mThread.joinable())
        mThread.join();
    mThread = std::thread([this, pass = std::move(pass)] {
        pass();
        mBusy = false;
    });
    return true;
}

void Worker::wait()
{
    std::lock_guard lock(mLock);
    if (mThread.joinable())
        mThread.join();
}

} // namespace LocalDestinationRefresh
