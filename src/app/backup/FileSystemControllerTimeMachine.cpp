// The selection tree's part in the account's list of backup stores: a
// "Backups.backupdb" folder ticked or unticked in the tree is picked or
// dropped there too, so that the advanced settings show what the tree shows;
// rows removed from a backup-set list drop their stores as well.
#include "FileSystemController.h"

#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/BackupSetSizeFiles.h"
#include "user/User.h"

#include <QFileInfo>

namespace {
const QString kStoreName = QStringLiteral("Backups.backupdb");
}

QString FileSystemController::timeMachineListPath(const QString &userName)
{
    if (!Paths::isSafeName(userName))
        return QString();
    return Paths::standardize(
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("TimeMachineBakcupFilePath")), {userName}));
}

void FileSystemController::aboutToToggle(TreeViewNode *node)
{
    // Only the online set's own tree: the local and network-drive windows
    // choose for other sets.
    if (!node || mSelectionOnly || mNetworkOnly || node->relativePath != kStoreName)
        return;
    const QString stored = mVolumes.toStored(node->fullPath());
    // A ticked store is about to be unticked; a mixed or unticked one is
    // about to be ticked.
    mStorePicks.append({stored, node->mCheckState != 1});
    if (!mDeferSaves)
        applyStorePicks();
}

void FileSystemController::applyStorePicks()
{
    if (mStorePicks.isEmpty())
        return;
    const QList<StorePick> picks = std::exchange(mStorePicks, {});
    const QString path = timeMachineListPath(mUserName.isEmpty() ? User::sharedUser()->UserName() : mUserName);
    if (path.isEmpty())
        return;
    const bool existed = QFileInfo::exists(path);
    QStringList list = existed ? PropertyList::readFile(path).toStringList() : QStringList();
    const QStringList before = list;
    for (const StorePick &pick : picks) {
        if (pick.add) {
            if (!list.contains(pick.storedPath))
                list.append(pick.storedPath);
        } else {
            // Only an existing list loses a store; an untick never makes one.
            list.removeOne(pick.storedPath);
        }
    }
    // The monitor hears of every store tick, also one that leaves the list
    // as it was: it rereads the list rather than trust a count of changes.
    if (list == before && (existed || list.isEmpty())) {
        postStoreListNotice();
        return;
    }
    writeStoreList(path, list);
}

void FileSystemController::postStoreListNotice()
{
    NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                          HVLocalizedString(QStringLiteral("MonitorTimeMachineFileBackup")));
}

void FileSystemController::dropRemovedStores(const QStringList &removedPaths, bool wholeSet)
{
    const QString path = timeMachineListPath(mUserName.isEmpty() ? User::sharedUser()->UserName() : mUserName);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const QStringList before = PropertyList::readFile(path).toStringList();
    QStringList list;
    if (!wholeSet) {
        // A store below a removed row left the set with it, so it leaves
        // the list too; only store folders are dropped.
        const auto removed = [&](const QString &entry) {
            for (const QString &given : removedPaths) {
                QString row = given;
                while (row.size() > 1 && row.endsWith(u'/'))
                    row.chop(1);
                if (entry == row || entry.startsWith(row == QStringLiteral("/") ? row : row + u'/'))
                    return true;
            }
            return false;
        };
        for (const QString &entry : before)
            if (QFileInfo(entry).fileName() != kStoreName || !removed(entry))
                list << entry;
    }
    if (list == before)
        return;
    writeStoreList(path, list);
}

void FileSystemController::writeStoreList(const QString &path, const QStringList &list)
{
    QVariantList out;
    for (const QString &p : std::as_const(list))
        out << p;
    if (!BackupSetSizeFiles::writeOwnPlist(path, out)) {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("Failed to store the backup stores list at %1").arg(path), true);
        showSaveFailure(path, QStringLiteral("The list of backup stores"));
        return;
    }
    postStoreListNotice();
}
