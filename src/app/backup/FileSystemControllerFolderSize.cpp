// The tree menu's folder size and refresh, and the watch of expanded folders.
#include "FileSystemController.h"

#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QThreadPool>

void FileSystemController::getFolderSize(const QString &displayPath)
{
    TreeViewNode *node = mTree.nodeForPath(displayPath);
    if (!node)
        return;
    node->fileSize = QStringLiteral("Calculating...");
    reloadData();
    const QString stored = displayPath == TreeViewController::kVolumesRoot ? QStringLiteral("/") : mVolumes.toStored(displayPath);
    QPointer<FileSystemController> self(this);
    QThreadPool::globalInstance()->start([self, stored, displayPath] {
        const std::optional<quint64> size = HVUtility::getFolderSize(stored);
        // A volume's used space reads as the general size text, a walked
        // folder's total as the tree's size column.
        const QVariant bytes = QVariant::fromValue(size.value_or(0));
        const bool volume = stored == QLatin1String("/") || HVUtility::listMountedVolumesPaths().contains(QDir::cleanPath(stored));
        const QString text = volume ? HVUtility::formatedFileSizeAsString(bytes) : HVUtility::formatedFileSizeForOutlineView(bytes);
        QMetaObject::invokeMethod(
            qApp, [self, displayPath, text] {
                if (!self)
                    return;
                if (TreeViewNode *n = self->mTree.nodeForPath(displayPath)) {
                    n->fileSize = text;
                    self->reloadData();
                }
                if (self->folderSizeShown)
                    self->folderSizeShown(displayPath, text);
            },
            Qt::QueuedConnection);
    });
}

void FileSystemController::refreshNode(const QString &displayPath)
{
    // The computer, the folder of the homes or the home folder: the whole
    // tree starts again with the saved set (the caller lists the top rows).
    const QString system = mVolumes.startupPath();
    const QStringList parts = mHomeFolder.split(QLatin1Char('/'));
    const bool top = displayPath.isEmpty() || displayPath == system
                     || (!mHomeFolder.isEmpty() && (displayPath == mVolumes.toDisplay(mHomeFolder)
                                                    || (parts.size() > 2 && displayPath == system + QLatin1Char('/') + parts.at(1))));
    if (top) {
        refreshLocalView();
        if (!mUserName.isEmpty())
            loadDataFromDisk();
        return;
    }
    TreeViewNode *node = mTree.nodeForPath(displayPath);
    if (!node || node->isAFile)
        return;
    // Listed again, the rows already there keep their ticks; one made
    // since shows, one gone goes.
    fetchchildrenForItem(node);
}

void FileSystemController::watchFolder(const QString &displayPath)
{
    TreeViewNode *node = mTree.nodeForPath(displayPath);
    if (!node || node->isAFile || displayPath == TreeViewController::kVolumesRoot)
        return;
    const QString stored = mVolumes.toStored(displayPath);
    if (stored.isEmpty() || mWatched.contains(stored))
        return;
    if (!mWatcher) {
        mWatcher = new QFileSystemWatcher(this);
        connect(mWatcher, &QFileSystemWatcher::directoryChanged, this, &FileSystemController::watchedFolderChanged);
    }
    if (mWatcher->addPath(stored))
        mWatched.insert(stored, displayPath);
}

void FileSystemController::unwatchFolder(const QString &displayPath)
{
    const QString stored = mVolumes.toStored(displayPath);
    if (!mWatched.remove(stored) || !mWatcher)
        return;
    mWatcher->removePath(stored);
}

void FileSystemController::watchedFolderChanged(const QString &stored)
{
    // A burst of changes (a folder copied in) lists the folder once.
    if (!mWatched.contains(stored) || mChangedFolders.contains(stored))
        return;
    mChangedFolders.insert(stored);
    QPointer<FileSystemController> self(this);
    Timing::singleShot(300, this, [self, stored] {
        if (!self)
            return;
        self->mChangedFolders.remove(stored);
        const QString display = self->mWatched.value(stored);
        if (display.isEmpty() || self->mCancel)
            return;
        // A folder removed from the disk is dropped by its parent's listing.
        if (TreeViewNode *node = self->mTree.nodeForPath(display); node && node->hasChildList())
            self->fetchchildrenForItem(node);
    });
}
