// Put back, empty trash, Restore Now and versions of the deduplicating
// accounts' trash. They work on the saved trash restore set (the trash
// selection pair), which the tree keeps current at every tick.
#include "TrashDeduplicationViewController.h"
#include "protocol/EngineFailure.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"

#include <QDir>

const QString TrashDeduplicationViewController::kEmptyTrashQuestion = QStringLiteral(
    "Your trash items will be automatically deleted within 30 days.\n Would you like to empty the trash items completely?");

namespace {

const QString kSeparator = QString(50, u'-') + u'\n';

QString appTitle() { return HVLocalizedString(QStringLiteral("ApplicationFullName")); }

// "Unable to perform <op> operation.\nReason: <why>\nEnd Time:<time>\n";
// only the end time without a reason, as that operation's success ends.
QString failureLine(const QString &operation, const QString &error, const QString &endTime)
{
    // Put back writes its dashes and outcome apart, so its end line goes without the leading line
    // break the other operations have.
    if (error.isEmpty())
        return operation == QLatin1String("putback") ? QStringLiteral("End time: %1").arg(endTime)
                                                     : QStringLiteral("\nEnd Time: %1").arg(endTime);
    // The engine's wording about an unauthorized user is not shown; the log says "Unexpected
    // error" in its place.
    const QString reason = error.contains(QLatin1String("unauthorized user")) ? QStringLiteral("Unexpected error") : error;
    return QStringLiteral("Unable to perform %1 operation.\nReason: %2\nEnd Time:%3\n").arg(operation, reason, endTime);
}

// 0 and 1 take the singular, 2 and more the plural.
QString itemsWord(qint64 n) { return n < 2 ? QStringLiteral("item") : QStringLiteral("items"); }

// The saved set as its size list holds it.
QList<RestoreSetItem> savedItems(const RestoreSetSource &source)
{
    // The size key begins with a small letter, unlike the other two. An entry without a "FileType"
    // gives known = false, and its isFile = false then says nothing about what it is; a missing
    // size reads as 0.
    QList<RestoreSetItem> items;
    for (const QVariant &v : RestoreSetFiles(source).readSizes()) {
        const QVariantMap m = v.toMap();
        RestoreSetItem item;
        item.path = m.value(QStringLiteral("FileName")).toString();
        item.known = m.contains(QStringLiteral("FileType"));
        item.isFile = m.value(QStringLiteral("FileType")).toString() == QLatin1String("File");
        item.size = m.value(QStringLiteral("fileSize")).toLongLong();
        items << item;
    }
    return items;
}

} // namespace

void TrashDeduplicationViewController::setHooks(DedupTrashHooks *hooks)
{
    // Null brings back the built-in hooks, so mHooks can be used everywhere without a test. The
    // sender looks mHooks up when a report is sent and so follows a later change.
    mHooks = hooks ? hooks : &mDefaultHooks;
    mEmptyRecorder.setLogReportSender([this](const QVariantMap &report) { mHooks->sendLogReport(report); });
}

void TrashDeduplicationViewController::setRecorderFiles(std::function<TrashOpRecorder::Files()> files)
{
    mRecorderFiles = std::move(files);
    // The new recorder has no report sender yet; setting the present hooks once more gives it one.
    mEmptyRecorder = TrashOpRecorder(mRecorderFiles);
    setHooks(mHooks);
}

void TrashDeduplicationViewController::setRestoreBrowser(RemoteViewController *restore)
{
    // Without the disconnect, the browser that is being replaced would go on driving watchRestore.
    if (mRestore)
        disconnect(mRestore, nullptr, this, nullptr);
    // A restore followed through the browser before is not this one's.
    mRestoreWatch.reset();
    mRestore = restore;
    if (mRestore)
        connect(mRestore, &RemoteViewController::changed, this, &TrashDeduplicationViewController::watchRestore);
}

void TrashDeduplicationViewController::alert(const QString &message, const QString &title)
{
    // The asker set on this object goes before the installed one; with neither, the message is
    // dropped and the caller goes on.
    if (AlertAsker *a = mAsker ? mAsker : AlertAsker::installed())
        a->ask(message, title.isEmpty() ? appTitle() : title, QStringLiteral("OK"));
}

void TrashDeduplicationViewController::setOperationName(const QString &text)
{
    mOperationName = text;
    emit changed();
}

void TrashDeduplicationViewController::switchBackToRestoreView()
{
    // The version list and the search are closed before the page goes, so that the trash opens
    // unfiltered the next time.
    removeVersionView();
    setSearchText(QString());
    // The page's disappearance lists the Restore tab afresh.
    mHooks->displayRemoteView();
}

void TrashDeduplicationViewController::displayRefreshGuide(bool show)
{
    mRefreshGuideShown = show;
    emit changed();
    if (!show)
        return;
    mHooks->trace(QStringLiteral("------Show trashRefreshGuide-----"));
    // Only the latest showing hides it.
    const int token = ++mRefreshGuideToken;
    Timing::singleShot(10000, this, [this, token] {
        if (token != mRefreshGuideToken || !mRefreshGuideShown)
            return;
        mRefreshGuideShown = false;
        mHooks->trace(QStringLiteral("------Hide trashRefreshGuide after 10 Sec-----"));
        emit changed();
    });
}

void TrashDeduplicationViewController::sortByColumn(int key, bool ascending)
{
    // The key is given to the tree as well as to this sort, and kept with the direction for later.
    // The nodes are reordered in place, so the two signals have to enclose the sort.
    mTree.setSortKey(key);
    mHeaderSortKey = key;
    mSortAscending = ascending;
    emit treeAboutToBeReplaced();
    TreeViewController::sortAllLevels(mTree.mRootItem(), ascending, key);
    emit treeReplaced();
}

void TrashDeduplicationViewController::deleteFileFromTreeView(const QString &path)
{
    // An unknown path is left before the signals, so the view is not rebuilt for nothing.
    if (!mTree.nodeForPath(path))
        return;
    emit treeAboutToBeReplaced();
    mTree.deleteNodeFromTreeWithPath(path);
    emit treeReplaced();
}

// ---- Put back ------------------------------------------------------------------------------

QString TrashDeduplicationViewController::putBackTreePath(const QString &reported, bool newDatabase)
{
    // "/PC/Docs/a.txt" loses its first slash and splits into PC, Docs and a.txt. Without the new
    // database the first part goes, which leaves "Docs/a.txt"; with it nothing more is cut and the
    // path is "PC/Docs/a.txt".
    QStringList parts = reported.mid(1).split(u'/');
    if (!newDatabase && !parts.isEmpty())
        parts.removeFirst();   // the computer's folder on the server
    return QDir::cleanPath(parts.join(u'/'));
}

void TrashDeduplicationViewController::performPutBackOperation()
{
    // The set is brought up to the present ticks before it is read, so that what is moved is what
    // the user sees ticked.
    mRestoreSet.updateRestoreSet(selectionSource());
    const QStringList items = mRestoreSet.restoreFiles();
    if (items.isEmpty()) {
        alert(QStringLiteral("Please select a file/folder that you wish to putback."));
        return;
    }
    // The utility reads one path a line: a name holding a line break would
    // name other items.
    for (const QString &p : items) {
        if (p.contains(u'\n') || p.contains(u'\r')) {
            mStatus = QStringLiteral("%1 cannot be put back: its name holds a line break.").arg(p.simplified());
            emit changed();
            return;
        }
    }
    // Each put back has a recorder and a controller of its own, so a second one may start while
    // the first still runs; their results cannot mix.
    PutBack run;
    run.recorder = std::make_unique<TrashOpRecorder>(mRecorderFiles);
    run.recorder->setLogReportSender([this](const QVariantMap &report) { mHooks->sendLogReport(report); });
    run.recorder->setNoticeCounts(false);
    run.recorder->setMirrorsOnline(false);
    run.recorder->start(TrashOpRecorder::Kind::PutBack, items);
    mPutBackSessionFile = run.recorder->sessionFile();
    run.controller = mMakeMove ? mMakeMove() : std::make_unique<VornMoveToOriginalController>();
    run.controller->setExecutorPath(mHooks->executorPath());
    run.controller->setDelegate(this);
    run.controller->setFilesArray(items);
    // run is moved into the list on the next line, so the controller is reached through a plain
    // pointer from here; the move does not change where it lives.
    VornMoveToOriginalController *started = run.controller.get();
    // Listed before it starts: a controller that reports at once, from inside its start call, is
    // looked up there and would otherwise be ignored.
    mPutBacks.push_back(std::move(run));
    mStatus.clear();
    setOperationName(QStringLiteral("Moving..."));
    started->moveFilesToOriginalLocation();
}

// Takes an ended run out of the list and hands it to the caller, which then owns its recorder. A
// controller that is not listed gives nullopt, so a second report of the same run is ignored.
std::optional<TrashDeduplicationViewController::PutBack>
TrashDeduplicationViewController::takePutBack(VornMoveToOriginalController *controller)
{
    auto it = std::find_if(mPutBacks.begin(), mPutBacks.end(), [&](const PutBack &r) { return r.controller.get() == controller; });
    if (it == mPutBacks.end())
        return std::nullopt;
    PutBack run = std::move(*it);
    mPutBacks.erase(it);
    // The controller is reporting from inside itself.
    run.controller.release()->deleteLater();
    // "Moving..." stays until the last of the put backs has ended.
    if (mPutBacks.empty())
        setOperationName(QString());
    return run;
}

void TrashDeduplicationViewController::MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *controller,
                                                                       const QVariantMap &output)
{
    std::optional<PutBack> ended = takePutBack(controller);
    if (!ended)
        return;
    PutBack run = std::move(*ended);

    // Tells putBackTreePath whether the reported paths begin with the computer's folder.
    const bool newDatabase = mHooks->isNewDBVornUser();
    QStringList reported, moved;
    for (const QVariant &v : output) {
        // Blank entries are not items and must not count as moved, since the number decides
        // between success and failure below.
        const QString path = v.toString();
        if (path.isEmpty())
            continue;
        reported << path;
        const QString treePath = putBackTreePath(path, newDatabase);
        moved << treePath;
        run.recorder->writeItem(QStringLiteral("Moved file %1").arg(treePath));
    }
    // What went back leaves the tree and the trash restore set (both files).
    if (!moved.isEmpty()) {
        // Read before the nodes leave the tree, so that what is kept is worked out from the set as
        // it stood when the run ended.
        const QList<RestoreSetItem> saved = savedItems(selectionSource());
        for (const QString &p : std::as_const(moved)) {
            mTree.removePendingPath(p);
            deleteFileFromTreeView(p);
        }
        // An item goes when it was moved itself or lies below a moved folder. The slash in the
        // test matters: "Docs" takes "Docs/a.txt" with it but leaves "Docs2/a.txt" alone.
        QList<RestoreSetItem> kept;
        for (const RestoreSetItem &item : saved) {
            bool gone = false;
            for (const QString &p : std::as_const(moved))
                gone = gone || item.path == p || item.path.startsWith(p + u'/');
            if (!gone)
                kept << item;
        }
        if (kept.isEmpty())
            RestoreSetFiles(selectionSource()).clear();
        else
            RestoreSetFiles(selectionSource()).save(kept);
        // The selection held in memory is read again from the files just written, or it would
        // still name the items that went.
        mRestoreSet.updateRestoreSet(selectionSource());
        run.recorder->appendOnline(QStringLiteral("%1 \n %2 %3 Moved to original location successfully")
                                       .arg(reported.join(u'\n'))
                                       .arg(reported.size())
                                       .arg(itemsWord(reported.size())));
    }
    emit reloadRequested();
    setPlaceholderShown(mTree.mRootItem() && mTree.mRootItem()->childList().isEmpty());

    // With 5 items asked for and 3 moved, the run counts as failed and the status reads "2 of 5
    // items could not be put back"; the 3 still leave the tree.
    const qint64 n = moved.size();
    const qint64 asked = run.recorder->totalFileCount();
    const QString endTime = HVUtility::getSessionLogTime();
    // Every item of the set has to be back for a success; the tree shows
    // what went, no status text tells it.
    if (n >= asked) {
        run.recorder->finish(true, n, {QStringLiteral("End time: %1").arg(endTime), QStringLiteral("Moved successfully"), kSeparator});
        HVLogger::logInteractiveTrace(QStringLiteral("Moved successfully"));
    } else {
        // Without this text nothing would say that items stayed in the trash.
        mStatus = QStringLiteral("%1 of %2 items could not be put back").arg(asked - n).arg(asked);
        run.recorder->appendOnline(mStatus);
        run.recorder->finish(false, n, {failureLine(QStringLiteral("putback"), mStatus, endTime)});
    }
    emit changed();
}

void TrashDeduplicationViewController::MoveToOriginalDidFailWithError(const QString &error,
                                                                     VornMoveToOriginalController *controller)
{
    std::optional<PutBack> ended = takePutBack(controller);
    if (!ended)
        return;
    PutBack run = std::move(*ended);
    // The online log gets the engine's own text, while the session file gets the worded line from
    // failureLine.
    run.recorder->appendOnline(error);
    run.recorder->finish(false, 0, {failureLine(QStringLiteral("putback"), error, HVUtility::getSessionLogTime())});
    // The session log and the log viewer tell the failure; the tree and
    // the saved set stay as they are.
    emit changed();
    // Nothing more can be done here with a key that was not accepted, so the alert is followed by
    // the way back to the Restore tab.
    if (EngineFailure::read(error).is(FailureKind::EncryptionVerification)) {
        mHooks->showEncryptionVerificationAlert();
        switchBackToRestoreView();
    }
}

// ---- Empty trash ---------------------------------------------------------------------------

void TrashDeduplicationViewController::performEmptyTrash()
{
    if (mIsEmptyTrashInProgress)
        return;
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    // The answer may come long after this method has returned. The QPointer tells whether the
    // controller is still there, and the flag is tested again because a second question may have
    // been answered first.
    QPointer<TrashDeduplicationViewController> self(this);
    asker->ask(kEmptyTrashQuestion, appTitle(), QStringLiteral("Yes"),
               QStringLiteral("No"), QString(), [self](int answer) {
                   if (!self || answer != 1 || self->mIsEmptyTrashInProgress)
                       return;
                   // Set before setOperationName, whose changed() makes the page grey its button
                   // by this flag.
                   self->mIsEmptyTrashInProgress = true;
                   self->mStatus.clear();
                   self->setOperationName(QStringLiteral("Deleting..."));
                   // The online log holds the items that went and "Emptied
                   // Trash"; it is uploaded though no count goes with it.
                   self->mEmptyRecorder.setMirrorsOnline(false);
                   self->mEmptyRecorder.setUploadsUncounted(true);
                   // Started before the delete, whose callbacks write into this recorder. The
                   // whole trash counts as one item, "/".
                   self->mEmptyRecorder.start(TrashOpRecorder::Kind::Delete, {QStringLiteral("/")}, QStringLiteral("/"));
                   // Made at the first use and kept for later runs, unlike the put back's
                   // controllers; the flag above allows one run at a time. The executor path is
                   // set anew each time.
                   if (!self->mDeleteController) {
                       self->mDeleteController = self->mMakeDelete ? self->mMakeDelete() : std::make_unique<VornDeleteController>();
                       self->mDeleteController->setmDeleteFromTrash(true);
                       self->mDeleteController->setDelegate(self);
                   }
                   self->mDeleteController->setExecutorPath(self->mHooks->executorPath());
                   self->mDeleteController->startDelete({QStringLiteral("/")});
               });
}

void TrashDeduplicationViewController::deleteDidStart(VornDeleteController *) {}

void TrashDeduplicationViewController::deleteDidReceiveData(const QString &name)
{
    // The emptied trash's file names no items (the whole trash went); the
    // sync-session log and the online log do.
    // Names come below the trash's top, with or without its "/".
    const QString shown = name.startsWith(u'/') ? name.mid(1) : name;
    const QString line = QStringLiteral("Deleted [%1] File: %2").arg(HVUtility::getSessionLogTime().toUpper(), shown);
    HVBackupProgressLogger::progressLogger()->logSyncInteractiveSession(line, true);
    mEmptyRecorder.appendOnline(line);
}

void TrashDeduplicationViewController::deleteDidReceiveErrors(const QString &name)
{
    // Errors on single items are only written down; whether the run failed is settled by the two
    // end callbacks.
    if (!name.isEmpty())
        mEmptyRecorder.write(name);
}

void TrashDeduplicationViewController::endEmptyTrash()
{
    // The changed() sent from here still finds the flag set. Both callers therefore send another
    // one at their end, and that one gives the page its Empty Trash button back.
    setOperationName(QString());
    mIsEmptyTrashInProgress = false;
}

void TrashDeduplicationViewController::deleteDidFinishSuccessfully(VornDeleteController *)
{
    endEmptyTrash();
    saveEmptyDataToDisk();
    refresh();
    mEmptyRecorder.appendOnline(QStringLiteral("Emptied Trash"));
    // Switched on for the closing lines alone and off again after them, because the recorder
    // serves the next run too.
    mEmptyRecorder.setDashCounts(true);
    mEmptyRecorder.finish(true, 0,
                          {QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime()),
                           QStringLiteral("Emptied Trash successfully"), kSeparator});
    mEmptyRecorder.setDashCounts(false);
    // The relisted, empty trash says it: no status line of its own.
    HVLogger::logInteractiveTrace(QStringLiteral("Deleted(Trash) successfully"));
    emit changed();
}

void TrashDeduplicationViewController::deleteDidFailWithError(const QString &error, VornDeleteController *)
{
    endEmptyTrash();
    const EngineFailure failure = EngineFailure::read(error);
    // As in failureLine, an unauthorized user is reported as an unexpected error, here by the kind
    // that was read and not by a search of the text.
    const QString reason = failure.is(FailureKind::UnauthorizedUser)
                               ? QStringLiteral("Unable to perform delete operation.\nReason: Unexpected error")
                               : QStringLiteral("Unable to perform delete operation.\nReason: %1").arg(error);
    const QString endTime = HVUtility::getSessionLogTime();
    mEmptyRecorder.appendOnline(error);
    mEmptyRecorder.setDashCounts(true);
    mEmptyRecorder.finish(false, 0,
                          {error.isEmpty() ? QStringLiteral("\nEnd Time: %1").arg(endTime)
                                           : QStringLiteral("%1\nEnd Time:%2\n").arg(reason, endTime)});
    mEmptyRecorder.setDashCounts(false);
    // The reason goes to the session file, the day log and the online
    // log; the page keeps no status line for it.
    emit changed();
    // Comes last, when the log is finished and the page told, because these hooks can take the
    // user away from the page.
    switch (failure.kind) {
    case FailureKind::EncryptionVerification:
        mHooks->showEncryptionVerificationAlert();
        break;
    case FailureKind::DeviceMissing:
        mHooks->logoutOnMachineAdopt();
        break;
    case FailureKind::DeviceDeleted:
        mHooks->performLogoutOnComputerDelete();
        break;
    default:
        break;
    }
}

// ---- Restore Now ---------------------------------------------------------------------------

QString TrashDeduplicationViewController::restoreDestination() const
{
    // There is one destination, the Restore tab's; without a browser it is empty.
    return mRestore ? mRestore->restoreDestination() : QString();
}

void TrashDeduplicationViewController::openPanel()
{
    if (mRestore)
        mRestore->openPanel();
    emit changed();
}

bool TrashDeduplicationViewController::progressShown() const
{
    // A running restore alone does not show the panel: the user must have placed it through the
    // restore box, until then the box stands for it.
    return mRestore && mRestoreWatch.started && mRestoreWatch.panelPlaced;
}

void TrashDeduplicationViewController::showProgressView()
{
    // A second click, or one with no restore started here, places nothing and sends no signal.
    if (mRestoreWatch.placePanel())
        emit changed();
}

void TrashDeduplicationViewController::restoreTrashSetFileFolder()
{
    if (!mRestore)
        return;
    // Both are needed: the browser's flag covers a restore started in its own tab, while the watch
    // covers the time between this click and the moment that flag goes up.
    if (mRestore->isRestoreRunning || mRestoreWatch.started) {
        alert(QStringLiteral("Unable to proceed as another instance of the restore operation is underway."),
              QStringLiteral("Restore in progress"));
        return;
    }
    // A version chosen in the open list goes before the ticks in the tree, so it can be restored
    // with nothing ticked.
    const bool version = mVersionShown && mVersions.isVersionTableRowSelected();
    if (!version && RestoreSetFiles(selectionSource()).readSizes().isEmpty()) {
        alert(QStringLiteral("Please select a file/folder that you wish to restore."));
        return;
    }
    // The browser is shared, so what an earlier restore may have left in it (percentage, local
    // disk, search) is set back before it is used for this one.
    mRestore->setRestoreDestinationUI();
    mRestore->progress()->setHiddenPauseButton(true);
    mRestore->progress()->setPercentage(QStringLiteral("0"));
    mRestore->setMIsLocalDiskRestore(false);
    mRestore->isSearchRestore = false;
    mRestore->isTrashSearchRestore = false;
    mRestore->setIsTrashTreeViewRestoreRunning(true);
    // Begun before the start call, since watchRestore ignores the browser's changes until then; a
    // start refused at once would otherwise go unseen and the hooks would keep the restore as
    // running.
    mRestoreWatch.start();
    mHooks->setTrashTreeRestoreProgress(true);
    if (version) {
        // The version's request (detailed type 6) leaves once the computer
        // is trusted.
        mVersions.setIsVornTrash(false);
        mVersions.setIsLocalDiskOperation(false);
        // Built now, while the row is still selected. The sender runs later and carries this copy,
        // so closing the list or choosing another row cannot change what is restored.
        const QVariantMap request = mVersions.versionRestoreRequest();
        QPointer<TrashDeduplicationViewController> self(this);
        mRestore->setVersionRestorer([self, request] {
            return self && self->mRestore && self->mRestore->sendOperationToDaemonWithDetails(request, 0);
        });
        // Running from now, so that the watch waits for the daemon's end.
        mRestore->markVersionRestoreRunning();
        removeVersionView();
        mRestore->startRestoreOperationWithType(1);
    } else {
        // The number of entries in the saved set: a ticked folder stored as one entry counts as
        // one.
        mRestore->mTotalFileCount = RestoreSetFiles(selectionSource()).readSizes().size();
        mHooks->trace(QStringLiteral("Trash tree restore of %1 items into %2")
                          .arg(mRestore->mTotalFileCount)
                          .arg(mRestore->restoreDestination()));
        mRestore->startRestoreOperationWithType(5);
    }
    emit changed();
}

void TrashDeduplicationViewController::watchRestore()
{
    // The browser reports its own restores too; those that were not started here are left alone.
    if (!mRestoreWatch.started || !mRestore)
        return;
    // Done before ended(), which resets the whole watch. The changed() at the end comes after
    // both, so the page draws the state they leave.
    mRestoreWatch.followPanel(*mRestore);
    if (mRestoreWatch.ended(*mRestore)) {
        mRestore->setIsTrashTreeViewRestoreRunning(false);
        mHooks->setTrashTreeRestoreProgress(false);
    }
    emit changed();
}

// ---- Versions ------------------------------------------------------------------------------

void TrashDeduplicationViewController::showVersionHistory(const QString &path)
{
    if (mHooks->reIndexInProgress()) {
        alert(QStringLiteral("Unable to proceed as database re-indexing is underway."));
        return;
    }
    // The list opens at once for the file, before its versions have come; they are filled in by
    // the finish callback.
    mVersions.openFor(path);
    mVersionShown = true;
    emit changed();
    // A query still held from the file before is handed to the event loop and not destroyed on the
    // spot.
    if (mVersionController)
        mVersionController.release()->deleteLater();
    mVersionController = mMakeVersions ? mMakeVersions() : std::make_unique<VornVersionHistoryController>();
    mVersionController->setDelegate(this);
    mVersionController->setFilePath(mVersions.filePath());
    mVersionController->setIsDedupTrash(true);
    mVersionController->setMIsLocalDiskOperation(false);
    mVersionController->setDeviceId(mDeviceId);
    mVersionController->setExecutorPath(mHooks->executorPath());
    mVersionController->StartVersionHistory();
}

void TrashDeduplicationViewController::removeVersionView()
{
    // Quiet when nothing is open, so it can be called on each way out of the page.
    if (!mVersionShown)
        return;
    mVersionShown = false;
    emit changed();
}

void TrashDeduplicationViewController::VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *c,
                                                                              const QList<VersionEntry> &versions)
{
    // The controller is calling from inside itself, so it is released and deleted later; the test
    // keeps an earlier one from taking the present one with it.
    if (c == mVersionController.get())
        mVersionController.release()->deleteLater();
    mVersions.setVersions(versions);
    emit changed();
}

void TrashDeduplicationViewController::VornVersionHistoryDidFailWithError(const QString &error,
                                                                         VornVersionHistoryController *c)
{
    if (c == mVersionController.get())
        mVersionController.release()->deleteLater();
    mHooks->trace(QStringLiteral("Trash versions failed: %1").arg(error));
    // The reason goes to the trace only; the pane is put in its failed state and stays open until
    // the user closes it.
    mVersions.setFailed();
    emit changed();
}
