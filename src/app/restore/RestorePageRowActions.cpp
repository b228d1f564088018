// The Restore tab's actions on the rows of the tree: the row menu, the classic
// accounts' row actions, the folder sizes, the drive's re-index, the deletes
// from the drive and the account, and the rename.
#include "RestorePage.h"
#include "DeviceMenu.h"

#include "ArchiveCleanupRecreate.h"
#include "FolderSizeRuns.h"
#include "RestoreSetTable.h"
#include "RestoreGuidePicture.h"
#include "RestoreSource.h"
#include "LocalItemDelete.h"
#include "RestoreSourceReIndex.h"
#include "platform/Paths.h"
#include "utility/HVUtility.h"
#include "ServerItemDelete.h"
#include "RestoreSetFiles.h"
#include "ServerItemRename.h"
#include "restoretree/ClassicRowActions.h"
#include "shared/ShareLinkRequest.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLocale>
#include <QSignalBlocker>

#include "SelectionTreeModel.h"
#include "interface/ElidedPathLabel.h"
#include "interface/ProgressPanel.h"
#include "interface/SelfClearingLabel.h"
#include "interface/SplitAndDrag.h"
#include "interface/SummaryDialog.h"
#include "interface/TablesAndCells.h"
#include "user/User.h"
#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

void RestorePage::showRowMenu(const QPoint &at)
{
    const QModelIndex index = mTree->indexAt(at);
    TreeViewNode *node = index.isValid() ? mModel->nodeAt(index) : nullptr;
    if (!node)
        return;
    const QString path = node->fullPath();
    // A popup, not a nested loop: the tab's loop goes on while it is open,
    // and it deletes itself once closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("mVornMenu"));
    // The folder chooser opens once the menu has closed.
    menu->addAction(QStringLiteral("Restore to…"), this, [this, path] {
        QTimer::singleShot(0, this, [this, path] {
            if (!mSource || mSource->localActionAllowed())
                mController->restoreTo({path});
        });
    });
    // Everything below a folder, found on the search page.
    if (!node->isAFile)
        menu->addAction(QStringLiteral("Search"), this, [this, path] {
            QTimer::singleShot(0, this, [this, path] { searchFile(path); });
        });
    // A loaded folder listed again; a collapsed one opened.
    if (!node->isAFile)
        menu->addAction(QStringLiteral("Refresh"), this, [this, path, index] {
            QTimer::singleShot(0, this, [this, path, index] {
                if (!mController->refreshRemoteView(path) && index.isValid())
                    mTree->expand(index);
            });
        });
    // Rename in place: the row's name opens for editing once the menu has
    // closed. The local drive's items are only restored from.
    const bool local = mController->localSource();
    // An unlimited plan's computer folders keep their names: the top rows
    // of such an account are not renamed. Only the storage service renames;
    // a classic account shows the item, off.
    const bool computerFolder = path.split(u'/', Qt::SkipEmptyParts).size() == 1;
    const bool fixedName = !HVUtility::isDedupServer() && computerFolder
                           && User::sharedUser()->mAccountPlanType() == QLatin1String("Unlimited");
    // A deduplicating account's items are not renamed from here.
    if (!local && !mController->isSnapShotForDedup && !fixedName && !HVUtility::isDedupServer())
        menu->addAction(QStringLiteral("Rename"), this, [this, row = QPersistentModelIndex(index)] {
            QTimer::singleShot(0, this, [this, row] { editName(row); });
        })->setEnabled(User::sharedUser()->isVornUser());
    // A web link to the row, for the account's items of a default key.
    if (User::sharedUser()->isVornUser() && !local && User::sharedUser()->isDefaultKey())
        menu->addAction(QStringLiteral("Share"), this, [this, path, file = node->isAFile] {
            QTimer::singleShot(0, this, [this, path, file] { shareItems({ShareItem{path, file}}, true); });
        });
    // Classic accounts: delete and folder size through the account's scripts.
    if (!User::sharedUser()->isVornUser()) {
        classicActions();
        // A ticked row deletes every ticked row, as the bottom bar's Delete.
        const QStringList ticked = mController->restoreSet().restoreFiles();
        const QStringList paths = ticked.contains(path) ? ticked : QStringList{path};
        menu->addAction(QStringLiteral("Delete"), this, [this, paths] {
            QTimer::singleShot(0, this, [this, paths] { mClassic->deleteItems(paths); });
        });
        if (!node->isAFile)
            menu->addAction(QStringLiteral("Folder Size"), this, [this, path] {
                QTimer::singleShot(0, this, [this, path] { mClassic->folderSize(path); });
            });
    } else if (!node->isAFile) {
        // The local drive's folders are sized from its catalogue.
        menu->addAction(QStringLiteral("Folder Size"), this, [this, path, local] {
            QTimer::singleShot(0, this, [this, path, local] {
                // Not of a pulled drive, nor while its catalogue is rebuilt.
                if (!local || !mSource || mSource->localActionAllowed())
                    folderSizes()->getFolderSize(path, local);
            });
        });
    }
    // The local drive's catalogue rebuilt from what the drive stores; not
    // while a restore (this tab's or another view's) or another re-index
    // runs.
    if (User::sharedUser()->isVornUser() && local)
        menu->addAction(QStringLiteral("Re-index"), this, [this] {
            QTimer::singleShot(0, this, [this] { reIndex()->reIndexLocalDisk(); });
        })->setEnabled(!mController->restoreRunning() && !RestoreSource::reIndexing()
                       && !mController->hooks()->backupOrRestoreOperationIsActive());
    // Only when the daemon asks for the rebuild of its cleanup database.
    if (User::sharedUser()->isVornUser() && !local && ArchiveCleanupRecreate::offered())
        menu->addAction(QStringLiteral("Recreate Database"), this, [this] {
            QTimer::singleShot(0, this, [this] { ArchiveCleanupRecreate::request(mController->hooks()); });
        });
    // A folder as it was some versions ago: the three most recent in the
    // menu, older ones in its "More ..." submenu (the three most recent
    // are confirmed). Each is restored once the menu has closed.
    if (mController->offersFolderVersions(path)) {
        const auto addFolderVersion = [this, path](QMenu *to, int tag) {
            to->addAction(RestoreVersionList::placeName(tag), this, [this, path, tag] {
                QTimer::singleShot(0, this, [this, path, tag] { mController->restoreFolderVersion(path, tag); });
            });
        };
        menu->addSeparator();
        for (int tag : RestoreVersionList::folderMenuTags())
            addFolderVersion(menu, tag);
        QMenu *more = menu->addMenu(QStringLiteral("More ..."));
        more->setObjectName(QStringLiteral("xtraRestoreOpt"));
        for (int tag : RestoreVersionList::moreFolderTags())
            addFolderVersion(more, tag);
    }
    // A file's stored versions, listed in the version pane below the tree
    // once the menu has closed.
    if (mController->offersVersions(path))
        menu->addAction(QStringLiteral("View Previous Versions"), this, [this, path] {
            QTimer::singleShot(0, this, [this, path] { mController->showVersionHistory(path); });
        });
    menu->popup(mTree->viewport()->mapToGlobal(at));
}

ClassicRowActions *RestorePage::classicActions()
{
    if (!mClassic) {
        mClassic = new ClassicRowActions(this);
        RemoteViewController *c = mController;
        mClassic->setLogReportSender([c](const QVariantMap &report) { c->hooks()->sendLogReport(report); });
        connect(mClassic, &ClassicRowActions::message, this, [this](const QString &text) {
            mController->showStatus(text);
            refresh();
        });
        connect(mClassic, &ClassicRowActions::deleteStarted, this, &RestorePage::refresh);
        connect(mClassic, &ClassicRowActions::deleteEnded, this, [this](bool deleted, const QString &) {
            if (deleted) {
                // Rows that are gone (or below a folder that is) leave the
                // restore set; the rest stay ticked.
                QStringList gone;
                for (const QString &p : mController->restoreSet().restoreFiles())
                    if (mClassic->wasDeleted(p))
                        gone << p;
                if (!gone.isEmpty())
                    mSetTable->controller()->removeContentsFromRestoreSetWithDetails(gone);
                mController->refresh();
                mModel->fetchMore(QModelIndex());
            }
            refresh();
        });
        connect(mClassic, &ClassicRowActions::snapshotsEnded, this, [this](bool status, const QString &failure) {
            // A failure's reason stays on the line; only the busy text goes.
            if (mController->statusLine() == snapshotsBusyText(true) || mController->statusLine() == snapshotsBusyText(false))
                mController->showStatus(QString());
            showSnapshotsState(status);
            mSnapshots->setEnabled(true);
            // Switched: the tree is listed again, with or without the
            // account's snapshot folders.
            if (failure.isEmpty()) {
                mController->refresh();
                mModel->fetchMore(QModelIndex());
            }
        });
    }
    return mClassic;
}

FolderSizeRuns *RestorePage::folderSizes()
{
    if (!mFolderSizes) {
        mFolderSizes = new FolderSizeRuns(this);
        RemoteViewController *c = mController;
        mFolderSizes->setRoutes({
            .logOutOnAccountCancel = [c] { c->hooks()->logOutOnAccountCancel(); },
            .adoptDevice = [c] { c->hooks()->checkForDevicesAndShowAdoptWindow(false); },
            .encryptionVerificationFailed = [c] { c->hooks()->showEncryptionVerificationFailed(); },
        });
        mFolderSizes->setViewState([c] { return c->mRestoreDeviceId(); }, [c] { return c->snapshotEndSeconds(); });
        connect(mFolderSizes, &FolderSizeRuns::busyChanged, this,
                [c](bool busy, const QString &operation) { c->showStatus(busy ? operation : QString()); });
        connect(mFolderSizes, &FolderSizeRuns::message, this, [c](const QString &text) {
            // Cleared: only the failure's own message goes, not a newer one.
            if (!text.isEmpty() || c->statusLine() == FolderSizeRuns::failureText())
                c->showStatus(text);
        });
    }
    return mFolderSizes;
}

RestoreSourceReIndex *RestorePage::reIndex()
{
    if (!mReIndex) {
        RemoteViewController *c = mController;
        RestoreSourceReIndex::Hooks hooks;
        hooks.drive = [] { return RestoreSource::drive(); };
        hooks.mounted = [](const QString &drive) { return HVUtility::isVolume(drive); };
        hooks.userName = [c] { return c->hooks()->userName(); };
        hooks.currentJobs = [c] {
            return SessionJobs::read(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))),
                                     c->hooks()->userName());
        };
        hooks.dedup = [c] { return c->hooks()->isDedupServer(); };
        hooks.device = [c] { return c->localDeviceId(); };
        hooks.mpcName = [c] { return c->hooks()->mpcName(); };
        hooks.consoleUserName = [c] { return c->hooks()->consoleUserName(); };
        hooks.send = [c](const ChannelRecord &record) { return c->hooks()->sendMessage(record); };
        hooks.showStatus = [c](const QString &text) { c->showStatus(text); };
        hooks.listAgain = [this] {
            if (mController->localSource()) {
                mController->refresh();
                mModel->fetchMore(QModelIndex());
            }
        };
        mReIndex = new RestoreSourceReIndex(std::move(hooks), this);
        connect(mReIndex, &RestoreSourceReIndex::runningChanged, this, [c](bool running) {
            c->hooks()->setBackupOrRestoreOperationIsActive(running);
        });
        // A program that quits stops the drive's re-indexing with it.
        connect(qApp, &QCoreApplication::aboutToQuit, mReIndex, &RestoreSourceReIndex::stopReIndexing);
    }
    return mReIndex;
}

void RestorePage::deleteFromDrive(const QStringList &paths)
{
    const QString drive = mController->localVolume();
    if (mSource && !mSource->refreshAllowed())
        return;
    // The drive stores the rows under their device's folder on a
    // deduplicating account's drive.
    QList<LocalDeleteRow> rows;
    for (const QString &p : paths)
        rows << LocalDeleteRow{mController->storedLocalPath(p), mController->restoreSet().isFile(p)};
    if (!mLocalDelete) {
        mLocalDelete = new LocalItemDelete(this);
        RemoteViewController *c = mController;
        mLocalDelete->setSender([c](const ChannelRecord &record) { return c->hooks()->sendMessage(record); });
        mLocalDelete->setLogReportSender([c](const QVariantMap &report) { c->hooks()->sendLogReport(report); });
        mLocalDelete->setNotifyDaemonBackup([c] { c->hooks()->notifyDaemonBackup(); });
        mLocalDelete->setDeviceId([c] { return c->localDeviceFolder(); });
        connect(mLocalDelete, &LocalItemDelete::message, this, [this](const QString &text) {
            mController->showStatus(text);
            refresh();
        });
        // The rows that are gone leave the restore set; the tree shows the
        // drive as it is now, and the local pane how much it holds.
        connect(mLocalDelete, &LocalItemDelete::finished, this, [this](bool deleted, const QString &text) {
            mController->showStatus(text);
            if (deleted) {
                mController->hooks()->updateLocalBackupUsedSpace();
                QStringList gone;
                for (const QString &row : mLocalDelete->deletedRows())
                    gone << mController->localRowPath(row);
                mSetTable->controller()->removeContentsFromRestoreSetWithDetails(gone);
                mController->refresh();
                mModel->fetchMore(QModelIndex());
            }
            refresh();
        });
    }
    mLocalDelete->deleteItems(rows, drive);
}

ServerItemDelete *RestorePage::serverDelete()
{
    if (!mServerDelete) {
        mServerDelete = new ServerItemDelete(this);
        RemoteViewController *c = mController;
        mServerDelete->setRoutes({
            .sendLogReport = [c](const QVariantMap &report) { c->hooks()->sendLogReport(report); },
            .sendToDaemon = [c](const ChannelRecord &record) { return c->hooks()->sendMessage(record); },
            .logOutOnAccountCancel = [c] { c->hooks()->logOutOnAccountCancel(); },
            .adoptDevice = [c] { c->hooks()->checkForDevicesAndShowAdoptWindow(false); },
            .logOutOnComputerDelete = [c] { c->hooks()->logoutOnComputerDelete(); },
            .encryptionVerificationFailed = [c] { c->hooks()->showEncryptionVerificationFailed(); },
            .notifyDaemonBackup = [c] { c->hooks()->notifyDaemonBackup(); },
        });
        mServerDelete->setDeviceIdSource([c] { return c->devices()->restoreDeviceId(); });
        connect(mServerDelete, &ServerItemDelete::message, this, [this](const QString &text) {
            mController->showStatus(text);
            refresh();
        });
        // The tree shows the account as it is now.
        connect(mServerDelete, &ServerItemDelete::finished, this, [this](bool deleted, const QString &) {
            // Items that are gone leave the restore set; those the delete
            // left stay in it.
            if (deleted) {
                QStringList gone;
                for (const QString &p : mServerDelete->deletedPaths())
                    if (mServerDelete->askedPaths().contains(p))
                        gone << p.mid(1);
                const QStringList set = mController->restoreSet().restoreFiles();
                QStringList keys;
                for (const QString &p : set)
                    if (gone.contains(p))
                        keys << p;
                mSetTable->controller()->removeContentsFromRestoreSetWithDetails(keys);
            }
            if (deleted) {
                mController->shouldDisplayDedupTrashRfreshGuide = true;
                mController->refresh();
                mModel->fetchMore(QModelIndex());
            }
            refresh();
        });
    }
    return mServerDelete;
}

namespace {
const QString kRenaming = QStringLiteral("Renaming...");
}

void RestorePage::editName(const QPersistentModelIndex &row)
{
    TreeViewNode *node = row.isValid() ? mModel->nodeAt(row) : nullptr;
    if (!node)
        return;
    // The refresh guide would cover the row; an old message is not this
    // rename's.
    mController->displayRefreshGuide(false);
    mController->showStatus(QString());
    mRenaming = node->fullPath();
    const QModelIndex name = row.sibling(row.row(), SelectionTreeModel::FileName);
    mTree->setCurrentIndex(name);
    mTree->scrollTo(name);
    // The editor opens with the whole name selected.
    mTree->edit(name);
}

void RestorePage::commitRename(const QString &path, const QString &name)
{
    QString current = path;
    if (current.endsWith(u'/'))
        current.chop(1);
    // The name left as it was renames nothing.
    if (name == current.section(u'/', -1))
        return;
    const QString error = ServerItemRename::nameError(name);
    AlertAsker *alerts = AlertAsker::installed();
    if (!error.isEmpty()) {
        if (alerts)
            alerts->ask(error, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
        return;
    }
    auto *rename = findChild<ServerItemRename *>();
    if (!rename) {
        rename = new ServerItemRename(this);
        rename->setLogReportSender([c = mController](const QVariantMap &report) { c->hooks()->sendLogReport(report); });
        // The server's answer renames the row where it stands: its folders
        // stay open and nothing is listed again; the set's ticked entries
        // follow the item to its new path.
        connect(rename, &ServerItemRename::itemRenamed, this, [this](const QString &oldPath, const QString &newPath) {
            RestoreSetFiles(mController->currentSource()).rename(oldPath, newPath);
            mController->renameRowInPlace(oldPath, newPath);
        });
        connect(rename, &ServerItemRename::finished, this,
                [this](bool renamed, const QString &oldPath, const QString &, const QString &message) {
                    mController->renameEnded(oldPath);
                    // The busy line goes with the run; a failure says so on
                    // the tab's message line.
                    if (mController->statusLine() == kRenaming)
                        mController->showStatus(QString());
                    if (!renamed)
                        mController->showStatus(message);
                });
        connect(rename, &ServerItemRename::encryptionVerificationFailed, this,
                [c = mController] { c->hooks()->showEncryptionVerificationFailed(); });
    }
    if (rename->start(path, name)) {
        mController->renameStarted(path);
        mController->showStatus(kRenaming);
    }
}
