// The tree menu's folder size and refresh.
#include "FileSystemController.h"

#include "utility/HVUtility.h"

#include <QCoreApplication>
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
        const QString text = HVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(size.value_or(0)));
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
    TreeViewNode *node = mTree.nodeForPath(displayPath);
    if (!node || node->isAFile)
        return;
    // Listed again, the rows already there keep their ticks; one made
    // since shows, one gone goes.
    fetchchildrenForItem(node);
}
