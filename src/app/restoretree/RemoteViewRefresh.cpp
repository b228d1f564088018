// The restore browser's Refresh of one folder (the row menu).
#include "RemoteViewController.h"

#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QFileInfo>

bool RemoteViewController::refreshRemoteView(const QString &folder)
{
    TreeViewNode *node = folder.isEmpty() ? nullptr : mTree.nodeForPath(folder);
    if (!node || node->isAFile)
        return false;
    // The daemon's marker while it re-indexes the account's database.
    if (mIsLocalDiskRestore
        && QFileInfo::exists(SVSupportFileManager::svFileManager()->pathForApplicationFile(
            AppFileCode::DatabaseReIndexingStatusPath))) {
        alert(QStringLiteral("Unable to proceed as database re-indexing is underway."));
        return false;
    }
    mTree.setSortKey(0);
    if (!node->isExpanded || !node->hasChildList())
        return false;
    emit treeAboutToBeReplaced();
    mTree.releaseChildrenForRelisting(node);
    emit treeReplaced();
    fetchFilesFromServerAtPath(node->fullPath(), mIsLocalDiskRestore);
    return true;
}
