// The trash browser's restore of ticked items, their share links and one
// item's earlier versions.
#include "TrashViewController.h"

#include "RemoteViewController.h"
#include "RestoreSetFiles.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <utility>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

} // namespace

// ---- Restore --------------------------------------------------------------------------------

QString TrashViewController::restoreDestination() const
{
    return mRestore ? mRestore->restoreDestination() : QString();
}

void TrashViewController::openPanel()
{
    if (mRestore)
        mRestore->openPanel();
    emit changed();
}

bool TrashViewController::progressShown() const
{
    if (!mRestoreWatch.started || !mRestore)
        return false;
    return mAccountSearch ? mRestore->progressShown() : mRestoreWatch.panelPlaced;
}

void TrashViewController::showProgressView()
{
    if (mAccountSearch || !mRestoreWatch.placePanel())
        return;
    mCountBeforePanel = std::exchange(mCount, QString());
    emit changed();
}

void TrashViewController::downloadButton(int onlyRow)
{
    if (!mRestore)
        return;
    // The found items of a local device are restored from that device: the
    // Restore tab must still browse it (never sent as an account restore of
    // paths the account does not hold).
    if (mLocalSearch && !mRestore->localSource()) {
        displayMessage(kLocalItemsUnsupported);
        return;
    }
    // A drive pulled since it was searched has nothing to restore from.
    if (mLocalSearch && !HVUtility::isVolume(mRestore->localVolume())) {
        alert(QStringLiteral("Unable to proceed as destination volume ejected."),
              HVLocalizedString(QStringLiteral("ApplicationFullName")));
        return;
    }
    if (mRestore->isRestoreRunning || mRestoreWatch.started) {
        alert(QStringLiteral("Unable to proceed as another instance of the restore operation is underway."),
              QStringLiteral("Restore in progress"));
        return;
    }
    mRestore->progress()->setHiddenPauseButton(true);
    mRestore->progress()->setPercentage(QStringLiteral("0"));
    const QString destination = mRestore->restoreDestination();
    if (!destination.isEmpty())
        QDir().mkpath(destination);

    if (mVersionShown && mVersions.isVersionTableRowSelected()) {
        mHooks->setTrashSearchInProgress(true);
        // A found file's version comes from the account, a trashed one's
        // from the trash.
        mVersions.setIsVornTrash(!mAccountSearch);
        // A backup drive's version is restored from the drive.
        mVersions.setIsLocalDiskOperation(mLocalSearch);
        // The chosen version's request leaves once the computer is trusted.
        const QVariantMap request = mVersions.versionRestoreRequest();
        QPointer<TrashViewController> self(this);
        const QString origin = mAccountSearch ? QStringLiteral("Search") : QStringLiteral("Trash");
        mRestore->setVersionRestorer([self, request, origin] {
            if (!self || !self->mRestore)
                return false;
            trace(QStringLiteral("%1 version restore request %2")
                      .arg(origin, QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(request)).toJson(QJsonDocument::Compact))));
            return self->mRestore->sendOperationToDaemonWithDetails(request, 0);
        });
        removeVersionView();
        mRestore->isTrashSearchRestore = !mAccountSearch;
        mRestore->isSearchRestore = mAccountSearch;
        // A trashed file's version runs from now: the page follows it as
        // it follows ticked items, box and panel.
        if (!mAccountSearch) {
            mRestoreWatch.start();
            mRestore->markVersionRestoreRunning();
        }
        mRestore->startRestoreOperationWithType(1);
        emit changed();
        return;
    }

    QList<RestoreSetItem> items;
    QStringList chosen;
    for (qsizetype r = 0; r < mSearchResult.size(); ++r) {
        const FileSystemNode &n = mSearchResult.at(r);
        // The row of the menu alone, ticked or not; else the ticked rows.
        if (onlyRow >= 0 ? r != onlyRow : n.checkBoxState != 1)
            continue;
        // A file inside a folder ticked on an earlier row comes with that
        // folder already.
        if (mAccountSearch && n.isAFile) {
            const QString parent = n.fullPath.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/');
            if (chosen.contains(parent))
                continue;
        }
        chosen << n.fullPath;
        RestoreSetItem item;
        item.path = n.fullPath;
        item.known = true;
        item.isFile = n.isAFile;
        item.size = n.mSize;
        items << item;
    }
    if (items.isEmpty()) {
        alert(QStringLiteral("Please select a file that you wish to restore."),
              HVLocalizedString(QStringLiteral("ApplicationFullName")));
        return;
    }
    mRestore->setMIsLocalDiskRestore(mLocalSearch);
    mRestore->isTrashSearchRestore = !mAccountSearch;
    mRestore->isSearchRestore = mAccountSearch;
    mRestore->mTotalFileCount = items.size();
    mRestoreWatch.start();
    mRestoreEnabled = false;
    mRestoreToolTip = QStringLiteral("Restore in progress");
    mHooks->setTrashSearchInProgress(true);
    trace(QStringLiteral("%1 restore of %2 items into %3")
              .arg(mAccountSearch ? QStringLiteral("Search") : QStringLiteral("Trash"))
              .arg(items.size())
              .arg(destination));
    // Search restores are their own kind. The request carries the rows:
    // the Restore tab's own set is the user's choice in its tree, and stays.
    mRestore->startRestoreOfItems(!mAccountSearch ? 4 : onlyRow >= 0 ? 6 : 7, items);
    emit changed();
}

void TrashViewController::watchRestore()
{
    if (!mRestoreWatch.started || !mRestore)
        return;
    const bool placed = mRestoreWatch.panelPlaced;
    mRestoreWatch.followPanel(*mRestore);
    const bool ended = mRestoreWatch.ended(*mRestore);
    // The panel gone (hidden or at the end), the count line is back,
    // unless a new listing wrote its own meanwhile.
    if (placed && !mRestoreWatch.panelPlaced && mCount.isEmpty())
        mCount = mCountBeforePanel;
    if (ended) {
        mRestoreEnabled = true;
        mRestoreToolTip = QStringLiteral("Restore files");
        mHooks->setTrashSearchInProgress(false);
    }
    emit changed();
}

// ---- Share --------------------------------------------------------------------------------

void TrashViewController::share(const QList<ShareItem> &items, bool fromMenu)
{
    const QString title = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    const QString nothing = QStringLiteral("Select file(s)/folder(s) to share");
    // The menu asks for its row first, the button for the key first.
    if (fromMenu && items.isEmpty()) {
        alert(nothing, title);
        return;
    }
    if (!mHooks->isDefaultKey()) {
        alert(QStringLiteral("Your account has been configured with a private encryption key.\nFile/folder "
                             "sharing is allowed only for a default key account."),
              title);
        return;
    }
    if (items.isEmpty()) {
        alert(nothing, title);
        return;
    }
    trace(QStringLiteral("Share of %1 items").arg(items.size()));
    mShare.share(items, fromMenu ? QStringLiteral("Proxy Failure:Failed to get token while searching")
                                 : QStringLiteral("Proxy Failure:Failed to get token while sharing"));
}

void TrashViewController::shareButton()
{
    if (mLocalSearch)
        return;   // only the account's items can be shared
    QList<ShareItem> items;
    for (const FileSystemNode &n : std::as_const(mSearchResult))
        if (n.checkBoxState == 1)
            items.append(ShareItem{n.fullPath, n.isAFile});
    share(items, false);
}

void TrashViewController::shareFileMenu(int row)
{
    if (mLocalSearch)
        return;
    QList<ShareItem> items;
    if (row >= 0 && row < mSearchResult.size())
        items.append(ShareItem{mSearchResult.at(row).fullPath, mSearchResult.at(row).isAFile});
    share(items, true);
}

// ---- Versions -----------------------------------------------------------------------------------

bool TrashViewController::canShowVersions(int row) const
{
    if (row < 0 || row >= mSearchResult.size())
        return false;
    const FileSystemNode &n = mSearchResult.at(row);
    // A backup drive's found file has its versions on the drive, asked by
    // the stored file its catalogue row names.
    if (mLocalSearch && (!n.isAFile || !LocalStoredFile::of(n.mpcName, n.folderID, n.encFileName)))
        return false;
    return n.fileVersion.toInt() > 1;
}

void TrashViewController::showVersionHistory(int row)
{
    if (row < 0 || row >= mSearchResult.size())
        return;
    const FileSystemNode &n = mSearchResult.at(row);
    if (mLocalSearch) {
        const std::optional<LocalStoredFile> stored = LocalStoredFile::of(n.mpcName, n.folderID, n.encFileName);
        if (!n.isAFile || !stored || !mRestore)
            return;
        mVersions.openFor(stored->versionPath(), n.fullPath.startsWith(u'/') ? n.fullPath : u'/' + n.fullPath);
        mVersionShown = true;
        emit changed();
        fetchLocalVersions(*stored, mRestore->localVolume());
        return;
    }
    mVersions.openFor(n.fullPath);
    mVersionShown = true;
    emit changed();
    if (mFetchVersions)
        mFetchVersions(mVersions.filePath());
}

void TrashViewController::fetchLocalVersions(const LocalStoredFile &stored, const QString &drive)
{
    if (mVersionController)
        mVersionController.release()->deleteLater();
    mVersionController = std::make_unique<VornVersionHistoryController>();
    mVersionController->setDelegate(this);
    stored.setUp(*mVersionController, drive, mExecutorPath);
    mVersionController->StartVersionHistory();
}

void TrashViewController::fetchVersionsWithUtility(const QString &path)
{
    if (mVersionController)
        mVersionController.release()->deleteLater();
    mVersionController = std::make_unique<VornVersionHistoryController>();
    mVersionController->setDelegate(this);
    mVersionController->setFilePath(path);
    // The search field's results are the account's current files: their
    // versions are the account's, not the trash's, on the device the
    // Restore tab browses.
    mVersionController->setIsVornTrash(!mAccountSearch);
    mVersionController->setMIsLocalDiskOperation(false);
    if (mAccountSearch && mRestore)
        mVersionController->setDeviceId(mRestore->devices()->restoreDeviceId());
    mVersionController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mVersionController->StartVersionHistory();
}

void TrashViewController::removeVersionView()
{
    if (!mVersionShown)
        return;
    mVersionShown = false;
    emit changed();
}

void TrashViewController::versionsArrived(const QList<VersionEntry> &versions)
{
    mVersions.setVersions(versions);
    emit changed();
}

void TrashViewController::versionsFailed(const QString &error)
{
    trace(QStringLiteral("Trash versions failed: %1").arg(error));
    mVersions.setFailed();
    emit changed();
}

void TrashViewController::VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *c,
                                                                   const QList<VersionEntry> &versions)
{
    if (c == mVersionController.get())
        mVersionController.release()->deleteLater();
    versionsArrived(versions);
}

void TrashViewController::VornVersionHistoryDidFailWithError(const QString &error, VornVersionHistoryController *c)
{
    if (c == mVersionController.get())
        mVersionController.release()->deleteLater();
    versionsFailed(error);
}
