// VornBackupManager: a local restore's files gathered from the drive's
// catalogue before the utility copies them back.
#include "vorn/VornBackupManager.h"

#include "catalogue/CatalogueSupport.h"
#include "vorn/LocalRestoreGathering.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

// Searches run one after another: this fills the gathering and its two callbacks, nextLocalSearch
// starts a single search, and localSearchEnded starts the next, until the lines found go to
// startRestore.
void VornBackupManager::startLocalRestoreOfSet(const QVariantList &sizeList)
{
    mFromTrash = false;
    mFolderVersion = -1;
    mLocalGathering = std::make_unique<LocalRestoreGathering>();
    LocalRestoreGathering &g = *mLocalGathering;
    auto [folders, files] = splitRestoreSet(sizeList);
    g.folders = folders;
    // The files of one folder are asked together.
    std::sort(files.begin(), files.end());
    for (const QString &file : std::as_const(files)) {
        const QString parent = QFileInfo(file).path();
        // Only the last group is compared, which relies on the sort above. Sorted /a/x, /a/y, /b/z
        // give two one-key maps: /a with x and y, then /b with z.
        if (g.fileGroups.isEmpty() || g.fileGroups.last().firstKey() != parent)
            g.fileGroups << QVariantMap{{parent, QStringList()}};
        QStringList names = g.fileGroups.last().first().toStringList();
        names << QFileInfo(file).fileName();
        g.fileGroups.last()[parent] = names;
    }
    // Rows are taken in on this object's thread; those that arrive after the gathering was dropped
    // are ignored.
    g.received = [this](const QVariantList &entries) {
        QMetaObject::invokeMethod(this, [this, entries] {
            if (!mLocalGathering)
                return;
            for (const QVariant &row : entries) {
                const QVariantMap item = row.toMap();
                // A file found both by its own group and through a chosen folder counts once: the
                // same line twice with FileSize 500 adds 500 bytes, not 1000. A negative size adds
                // 0.
                if (const std::optional<QString> line = Catalogue::storedFileLine(item);
                    line && !mLocalGathering->lines.contains(*line)) {
                    mLocalGathering->lines << *line;
                    mTotalBytes += std::max<qint64>(0, item.value(QStringLiteral("FileSize")).toLongLong());
                }
            }
        }, Qt::QueuedConnection);
    };
    // Queued because nextLocalSearch replaces the search object, which would otherwise be
    // destroyed while its own callback is still running.
    g.ended = [this](bool ok, const QString &error) {
        QMetaObject::invokeMethod(this, [this, ok, error] { localSearchEnded(ok, error); }, Qt::QueuedConnection);
    };
    nextLocalSearch();
}

// Needs a live mLocalGathering. File groups go before folders, and an empty set falls straight
// through to startRestore.
void VornBackupManager::nextLocalSearch()
{
    LocalRestoreGathering &g = *mLocalGathering;
    g.search = std::make_unique<LocalCatalogueSearch>();
    g.search->setDelegate(&g);
    g.linesBefore = g.lines.size();
    if (!g.fileGroups.isEmpty()) {
        const QVariantMap group = g.fileGroups.takeFirst();
        // Cleared so that a file group without a match is not reported as an empty folder.
        g.current.clear();
        g.search->setRootPath(group.firstKey());
        g.search->setOpType(LocalCatalogueSearch::kOneItem);
        g.search->startSearchForFiles(group);
        return;
    }
    if (!g.folders.isEmpty()) {
        g.current = g.folders.takeFirst();
        g.search->setRootPath(g.current);
        g.search->setOpType(LocalCatalogueSearch::kAllInsideFolder);
        g.search->startSearchForLocalRestore();
        return;
    }
    // Everything asked: the lines found are restored.
    const QStringList lines = g.lines;
    // The lines were copied first, since this frees the gathering that g refers to.
    mLocalGathering.reset();
    startRestore(lines);
}

// One failed search ends the whole restore and drops the lines found so far; a folder that adds
// none is only reported.
void VornBackupManager::localSearchEnded(bool ok, const QString &error)
{
    if (!mLocalGathering)
        return;
    LocalRestoreGathering &g = *mLocalGathering;
    if (!ok) {
        // The drive's catalogue could not answer: nothing can be found.
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Local restore search failed: %1").arg(error), false);
        mLocalGathering.reset();
        mCleanupCalledOnce = true;
        if (mDelegate)
            mDelegate->operationDidFailWithError(
                QStringLiteral("Failed to continue the Restore operation. Reason : %1").arg(error.trimmed()));
        return;
    }
    if (!g.current.isEmpty() && g.lines.size() == g.linesBefore && mDelegate)
        mDelegate->operationDidReceiveErrors(QStringLiteral("Empty Folder encountered: %1").arg(g.current), QString());
    nextLocalSearch();
}
