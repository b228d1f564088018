// Put back and delete forever of the trash browser.
#include "TrashViewController.h"
#include "ClassicAccountSearch.h"
#include "protocol/EngineFailure.h"

#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"

#include <algorithm>

namespace {

const QString kSeparator = QString(50, u'-') + u'\n';

QString afterLastColon(const QString &text)
{
    const QString tail = text.mid(text.lastIndexOf(u':') + 1).trimmed();
    return tail.isEmpty() ? text : tail;
}

QString failureLine(const QString &operation, const QString &error, const QString &endTime)
{
    // A failure without a reason ends as that operation's success would.
    if (error.isEmpty())
        return operation == QLatin1String("delete") ? QStringLiteral("\nEnd Time: %1").arg(endTime)
                                                    : QStringLiteral("End time: %1").arg(endTime);
    const QString reason = error.contains(QLatin1String("unauthorized user")) ? QStringLiteral("Unexpected error") : error;
    return QStringLiteral("Unable to perform %1 operation.\nReason: %2\nEnd Time:%3\n").arg(operation, reason, endTime);
}

} // namespace

// The outcome stays in the status line on the right: the page fetched
// again after a change rewrites the operation line.
void TrashViewController::showOutcome(const QString &text)
{
    mNoItem = text.contains(QLatin1String("unauthorized user")) ? QStringLiteral("Unexpected error") : text;
    ++mNoItemSerial;
    mNoItemShown = true;
    emit changed();
}

QStringList TrashViewController::tickedPaths(const QString &action)
{
    QStringList paths;
    for (const FileSystemNode &n : std::as_const(mSearchResult))
        if (n.checkBoxState == 1)
            paths << n.fullPath;
    if (paths.isEmpty()) {
        displayMessage(QStringLiteral("No items selected"));
        return {};
    }
    // The utility reads one path a line: a name holding a line break would
    // name other items.
    for (const QString &p : std::as_const(paths)) {
        if (p.contains(u'\n') || p.contains(u'\r')) {
            displayMessage(QStringLiteral("%1 cannot be %2: its name holds a line break.").arg(p.simplified(), action));
            return {};
        }
    }
    return paths;
}

void TrashViewController::putBack()
{
    if (operationRunning())
        return;
    const QStringList paths = tickedPaths(QStringLiteral("put back"));
    if (paths.isEmpty())
        return;
    mRecorder.start(TrashOpRecorder::Kind::PutBack, paths);
    mNoItemShown = false;
    mNoItem.clear();   // an earlier "No items selected" no longer holds
    mOperation.clear();
    mMoveController = mMakeMove ? mMakeMove() : std::make_unique<VornMoveToOriginalController>();
    mMoveController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mMoveController->setDelegate(this);
    mMoveController->setFilesArray(paths);
    startAnimation();
    mOperation = QStringLiteral("Moving...");
    emit changed();
    mMoveController->moveFilesToOriginalLocation();
}

void TrashViewController::MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &output)
{
    mOperation.clear();
    QStringList moved;
    for (const QVariant &v : output)
        moved << v.toString();
    for (qsizetype i = 0; i < moved.size(); ++i)
        mRecorder.writeItem(QStringLiteral("Moved file %1").arg(moved.at(i).mid(1)), i + 1 == moved.size());
    stopAnimation();
    const qint64 n = moved.size();
    if (n > 0)
        mRecorder.appendOnline(QStringLiteral("%1 \n %2 %3 Moved to original location successfully")
                                   .arg(moved.join(u'\n'))
                                   .arg(n)
                                   .arg(itemsText(n)));
    const qint64 ticked = mRecorder.totalFileCount();
    const QString endTime = HVUtility::getSessionLogTime();
    if (n > 0 && mHooks->isVornUser())
        reloadCurrentPage();
    // Every ticked item has to be back for a success.
    const bool all = n >= ticked;
    if (all) {
        showOutcome(QStringLiteral("%1 %2 moved successfully").arg(n).arg(itemsText(n)));
        mRecorder.finish(true, n, {QStringLiteral("End time: %1").arg(endTime), QStringLiteral("Moved successfully"), kSeparator});
        HVLogger::logInteractiveTrace(QStringLiteral("Moved successfully"));
    } else {
        const QString reason = QStringLiteral("%1 of %2 items could not be put back").arg(ticked - n).arg(ticked);
        showOutcome(reason);
        mRecorder.appendOnline(reason);
        mRecorder.finish(false, n, {failureLine(QStringLiteral("putback"), reason, endTime)});
    }
    if (QObject *done = mMoveController.release())
        done->deleteLater();
    emit changed();
}

void TrashViewController::MoveToOriginalDidFailWithError(const QString &error, VornMoveToOriginalController *)
{
    const QString endTime = HVUtility::getSessionLogTime();
    mRecorder.appendOnline(error);
    mRecorder.finish(false, 0, {failureLine(QStringLiteral("putback"), error, endTime)});
    const bool encryption = EngineFailure::kindOf(error) == FailureKind::EncryptionVerification;
    stopAnimation();
    if (!encryption)
        showOutcome(afterLastColon(error));
    if (QObject *done = mMoveController.release())
        done->deleteLater();
    if (encryption) {
        mHooks->showEncryptionVerificationFailed();
        displayRemoteView();
    }
    emit changed();
}

void TrashViewController::deleteForever()
{
    if (operationRunning())
        return;
    askAndDelete(tickedPaths(QStringLiteral("deleted")));
}

void TrashViewController::deleteButton()
{
    if (operationRunning() || !mAccountSearch)
        return;
    if (mLocalSearch) {
        QList<int> rows;
        for (int r = 0; r < mSearchResult.size(); ++r)
            if (mSearchResult.at(r).checkBoxState == 1)
                rows << r;
        return deleteLocalRows(rows);
    }
    QStringList paths;
    for (const FileSystemNode &n : std::as_const(mSearchResult))
        if (n.checkBoxState == 1)
            paths << n.fullPath;
    if (isClassicSearch()) {
        if (paths.isEmpty())
            return displayMessage(QStringLiteral("Select file(s) to delete"));
        return classicDelete()->deleteItems(paths);
    }
    serverDelete()->deleteItems(paths, QStringLiteral("Select file(s) to delete"));
}

void TrashViewController::deleteFileMenu(int row)
{
    if (operationRunning() || !mAccountSearch || row < 0 || row >= mSearchResult.size())
        return;
    if (mLocalSearch)
        return deleteLocalRows({row});
    if (isClassicSearch())
        return classicDelete()->deleteItems({mSearchResult.at(row).fullPath});
    serverDelete()->deleteItems({mSearchResult.at(row).fullPath});
}

bool TrashViewController::isClassicSearch() const
{
    return dynamic_cast<ClassicAccountSearch *>(mSearch.get()) != nullptr;
}

ClassicRowActions *TrashViewController::classicDelete()
{
    if (mClassicDelete)
        return mClassicDelete.get();
    mClassicDelete = std::make_unique<ClassicRowActions>();
    mClassicDelete->setAsker(mAsker);
    mClassicDelete->setLogReportSender([this](const QVariantMap &report) { mHooks->sendLogReport(report); });
    connect(mClassicDelete.get(), &ClassicRowActions::message, this, [this](const QString &text) {
        if (mClassicDelete->isDeleting() && text == QLatin1String("Deleting..."))
            return showDeleting(text);
        displayMessage(text);
    });
    connect(mClassicDelete.get(), &ClassicRowActions::deleteStarted, this, [this] { mDeleteEnabled = false; });
    // A classic account's result comes all at once: the whole search runs
    // again, so that the rows show the server's state.
    connect(mClassicDelete.get(), &ClassicRowActions::deleteEnded, this, [this](bool deleted, const QString &text) {
        stopAnimation();
        mOperation.clear();
        mDeleteEnabled = true;
        if (!text.isEmpty())
            showOutcome(text);
        if (deleted && !mSearch->isRunning()) {
            mSearchResult.clear();
            mPageEntries.clear();
            emit rowsChanged();
            startAnimation();
            mOperation = QStringLiteral("Searching...");
            mSearch->startPaginationSearch();
            mHooks->notifyDaemonBackup();
        }
        emit changed();
    });
    return mClassicDelete.get();
}

void TrashViewController::deleteLocalRows(const QList<int> &rows)
{
    // Only the drive the Restore tab browses, while it is there.
    const QString drive = mRestore && mRestore->localSource() ? mRestore->localVolume() : QString();
    if (drive.isEmpty()) {
        displayMessage(kLocalItemsUnsupported);
        return;
    }
    if (!HVUtility::isVolume(drive)) {
        alert(QStringLiteral("Unable to proceed as destination volume ejected."), HVLocalizedString(QStringLiteral("ApplicationFullName")));
        return;
    }
    QList<LocalDeleteRow> chosen;
    for (int r : rows)
        chosen << LocalDeleteRow{mSearchResult.at(r).fullPath, mSearchResult.at(r).isAFile};
    localDelete()->deleteItems(chosen, drive);
}

void TrashViewController::showDeleting(const QString &text)
{
    mNoItemShown = false;
    mNoItem.clear();
    startAnimation();
    mOperation = text;
    mDeleteEnabled = false;
    emit changed();
}

LocalItemDelete *TrashViewController::localDelete()
{
    if (mLocalDelete)
        return mLocalDelete.get();
    mLocalDelete = std::make_unique<LocalItemDelete>();
    mLocalDelete->setAsker(mAsker);
    mLocalDelete->setSender([this](const ChannelRecord &record) { return mHooks->sendToDaemon(record); });
    mLocalDelete->setLogReportSender([this](const QVariantMap &report) { mHooks->sendLogReport(report); });
    mLocalDelete->setNotifyDaemonBackup([this] { mHooks->notifyDaemonBackup(); });
    // On a deduplicating account's drive the rows are the browsed device's,
    // in that device's catalogue, as the search found them.
    mLocalDelete->setDeviceId([this] { return mRestore ? mRestore->localDeviceFolder() : QString(); });
    connect(mLocalDelete.get(), &LocalItemDelete::message, this, [this](const QString &text) {
        if (!mLocalDelete->isRunning())
            return displayMessage(text);
        showDeleting(text);
    });
    // The deleted rows leave the table; no new search.
    connect(mLocalDelete.get(), &LocalItemDelete::finished, this, [this](bool deleted, const QString &text) {
        stopAnimation();
        mOperation.clear();
        mDeleteEnabled = true;
        if (deleted) {
            const QStringList gone = mLocalDelete->deletedRows();
            mSearchResult.erase(std::remove_if(mSearchResult.begin(), mSearchResult.end(),
                                               [&gone](const FileSystemNode &n) { return gone.contains(n.fullPath); }),
                                mSearchResult.end());
            mCount = text;
            emit rowsChanged();
        } else if (!text.isEmpty()) {
            showOutcome(text);
        }
        emit changed();
    });
    return mLocalDelete.get();
}

ServerItemDelete *TrashViewController::serverDelete()
{
    if (mServerDelete)
        return mServerDelete.get();
    mServerDelete = std::make_unique<ServerItemDelete>();
    mServerDelete->setForm(ServerItemDelete::Form::SearchResults);
    mServerDelete->setAsker(mAsker);
    if (mMakeDelete)
        mServerDelete->setControllerFactory(mMakeDelete);
    mServerDelete->setRoutes({
        .sendLogReport = [this](const QVariantMap &report) { mHooks->sendLogReport(report); },
        .sendToDaemon = [this](const ChannelRecord &record) { return mHooks->sendToDaemon(record); },
        .logOutOnAccountCancel = [this] { mHooks->logOutOnAccountCancel(); },
        .adoptDevice = [this] { mHooks->checkForDevicesAndShowAdoptWindow(false); },
        .logOutOnComputerDelete = [this] { mHooks->performLogoutOnComputerDelete(); },
        .encryptionVerificationFailed = [this] { mHooks->showEncryptionVerificationFailed(); },
        .notifyDaemonBackup = [this] { mHooks->notifyDaemonBackup(); },
    });
    // The found items of a deduplicating account are the browsed device's.
    mServerDelete->setDeviceIdSource([this] { return mRestore ? mRestore->devices()->restoreDeviceId() : QString(); });
    connect(mServerDelete.get(), &ServerItemDelete::message, this, [this](const QString &text) {
        if (!mServerDelete->isRunning() || text != QLatin1String("Deleting..."))
            return displayMessage(text);
        showDeleting(text);
    });
    // The rows show the server's state: the page is fetched again from its
    // first row; the outcome stays in the status line.
    connect(mServerDelete.get(), &ServerItemDelete::finished, this, [this](bool, const QString &text) {
        stopAnimation();
        mOperation.clear();
        mDeleteEnabled = true;
        const qint64 n = mServerDelete->deletedCount();
        if (n > 0 && mHooks->isVornUser())
            reloadCurrentPage();
        if (n > 0)
            mCount = QStringLiteral("%1 %2 deleted").arg(n).arg(itemsText(n));
        if (!text.isEmpty())
            showOutcome(text);
        emit changed();
    });
    return mServerDelete.get();
}

void TrashViewController::askAndDelete(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    QPointer<TrashViewController> self(this);
    asker->ask(kDeleteForeverQuestion, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"),
               QStringLiteral("No"),
               QString(), [self, paths](int answer) {
                   if (self && answer == 1 && !self->operationRunning())
                       self->startDelete(paths);
               });
}

void TrashViewController::startDelete(const QStringList &paths)
{
    mRecorder.start(TrashOpRecorder::Kind::Delete, paths);
    mNoItemShown = false;
    mNoItem.clear();   // an earlier "No items selected" no longer holds
    mOperation.clear();
    mEmptyTrashResult.clear();
    mDeleteErrors = 0;
    mDeleteReasons.clear();
    mDeleteController = mMakeDelete ? mMakeDelete() : std::make_unique<VornDeleteController>();
    mDeleteController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mDeleteController->setmDeleteFromTrash(true);
    mDeleteController->setDelegate(this);
    startAnimation();
    mOperation = QStringLiteral("Deleting...");
    mDeleteEnabled = false;
    emit changed();
    mDeleteController->startDelete(paths);
}

void TrashViewController::deleteDidStart(VornDeleteController *)
{
    mEmptyTrashResult.clear();
    mDeleteErrors = 0;
    mDeleteReasons.clear();
}

void TrashViewController::deleteDidReceiveData(const QString &name)
{
    mEmptyTrashResult << name;
    const QString line = QStringLiteral("Deleted [%1] File: %2").arg(HVUtility::getSessionLogTime().toUpper(), name.mid(1));
    mRecorder.writeItem(line);
    mRecorder.appendOnline(line);
}

void TrashViewController::deleteDidReceiveErrors(const QString &name)
{
    deleteDidReceiveErrorWithReason(name, QString());
}

void TrashViewController::deleteDidReceiveErrorWithReason(const QString &name, const QString &reason)
{
    ++mDeleteErrors;
    if (!reason.isEmpty() && !mDeleteReasons.contains(reason))
        mDeleteReasons << reason;
    // The spinner stops and the line is written at once, but Delete
    // Forever stays off until the utility ends: the two deletes would share
    // one session file and one delete controller, and a press meanwhile
    // could start nothing.
    stopAnimation();
    if (!name.isEmpty())
        mRecorder.write(reason.isEmpty() ? name : QStringLiteral("%1 Reason: %2").arg(name, reason));
    emit changed();
}

void TrashViewController::deleteDidFinishSuccessfully(VornDeleteController *)
{
    const qint64 n = mEmptyTrashResult.size();
    const qint64 ticked = mRecorder.totalFileCount();
    const QString endTime = HVUtility::getSessionLogTime();
    stopAnimation();
    mOperation.clear();
    // The page shows what is left; the outcome is told after.
    if (n > 0 && mHooks->isVornUser())
        reloadCurrentPage();
    // Items the utility did not report deleted, or named as left, are
    // still in the trash.
    const qint64 failed = std::max<qint64>(ticked - n, mDeleteErrors);
    if (n > 0)
        mRecorder.appendOnline(QStringLiteral("Deleted items list:\n %1 \n %2 from trash")
                                   .arg(mEmptyTrashResult.join(u'\n'),
                                        QStringLiteral("%1 %2 deleted").arg(n).arg(itemsText(n))));
    if (failed <= 0) {
        mCount = QStringLiteral("%1 %2 deleted").arg(n).arg(itemsText(n));
        mRecorder.finish(true, n, {QStringLiteral("\nEnd Time: %1").arg(endTime), QStringLiteral("Deleted successfully"), kSeparator});
        HVLogger::logInteractiveTrace(QStringLiteral("Deleted(Trash) successfully"));
    } else {
        const QString reason = ServerItemDelete::failedItemsText(failed, std::max<qint64>(ticked, failed), mDeleteReasons);
        showOutcome(reason);
        mRecorder.appendOnline(reason);
        mRecorder.finish(false, ticked, {failureLine(QStringLiteral("delete"), reason, endTime)});
    }
    endDelete();
}

void TrashViewController::endDelete()
{
    mEmptyTrashResult.clear();
    mDeleteErrors = 0;
    mDeleteReasons.clear();
    mDeleteEnabled = true;
    if (QObject *done = mDeleteController.release())
        done->deleteLater();
    emit changed();
}

void TrashViewController::deleteDidFailWithError(const QString &error, VornDeleteController *controller)
{
    const FailureKind kind = EngineFailure::kindOf(error);
    // The utility named the items it left: the run ended, and what it
    // deleted is gone; the outcome counts both.
    if (mDeleteErrors > 0 && kind != FailureKind::DeviceDeleted && kind != FailureKind::EncryptionVerification) {
        deleteDidFinishSuccessfully(controller);
        return;
    }
    stopAnimation();
    mOperation.clear();
    showOutcome(afterLastColon(error));
    mRecorder.appendOnline(error);
    const QString endTime = HVUtility::getSessionLogTime();
    mRecorder.finish(false, mRecorder.totalFileCount(), {failureLine(QStringLiteral("delete"), error, endTime)});
    endDelete();
    if (kind == FailureKind::EncryptionVerification)
        mHooks->showEncryptionVerificationFailed();
    else if (kind == FailureKind::DeviceDeleted)
        mHooks->performLogoutOnComputerDelete();
}

void TrashViewController::deleteDidCancel(VornDeleteController *)
{
    stopAnimation();
    mOperation.clear();
    // What went before the cancel is gone; the rest stays, rows as they are.
    mRecorder.finish(TrashOpRecorder::Outcome::Cancelled, mEmptyTrashResult.size(),
                     {QStringLiteral("End Time: %1").arg(HVUtility::getSessionLogTime())});
    showOutcome(QStringLiteral("Delete cancelled"));
    endDelete();
}
