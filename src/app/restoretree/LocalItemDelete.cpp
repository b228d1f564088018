/*
 * Runs one confirmed delete of items on a local backup drive at a time. After the Yes, the rows
 * are grouped and handed to a controller, which reports back through the delegate methods. Those
 * write the trail, collect failures and finally meet in one closing step that frees the controller
 * and emits the result. The controller's existence is the running state, so a new delete can start
 * only after that step. The chosen rows outlive a successful run, so that a listener can still
 * read which rows went.
 */
#include "LocalItemDelete.h"

#include "platform/Paths.h"
#include "protocol/EnumerationMessages.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QPointer>

namespace {
const QString kSeparator = QStringLiteral("--------------------------------------------------");
}

LocalItemDelete::LocalItemDelete(QObject *parent)
    : QObject(parent)
{
}

LocalItemDelete::~LocalItemDelete()
{
    // The controller is destroyed only after this body, so it is detached first and cannot call
    // back into a half-destroyed object.
    if (mController)
        mController->setDelegate(nullptr);
}

void LocalItemDelete::deleteItems(const QList<LocalDeleteRow> &rows, const QString &drive)
{
    if (isRunning())
        return;
    if (rows.isEmpty()) {
        emit message(QStringLiteral("Select file(s) to delete"));
        return;
    }
    AlertAsker *a = mAsker ? mAsker : AlertAsker::installed();
    // With nobody to ask, nothing is deleted: the question is a precondition, not a courtesy.
    if (!a)
        return;
    QPointer<LocalItemDelete> self(this);
    a->ask(QStringLiteral("Would you like to delete the selected item(s)?"), HVLocalizedString(QStringLiteral("ApplicationFullName")),
           QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self, rows, drive](int answer) {
               // The answer may come after this object is gone, or after another question's Yes
               // has started a delete. The check at the top ran before the question, so it is
               // repeated here.
               if (self && answer == 1 && !self->isRunning())
                   self->start(rows, drive);
           });
}

void LocalItemDelete::start(const QList<LocalDeleteRow> &rows, const QString &drive)
{
    const LocalDeleteSets sets = LocalDeleteSets::group(rows);
    mRows.clear();
    mFoldersFound.clear();
    mFailures.clear();
    // Kept beside the path list because the catalogue request needs each row's isFile, which the
    // paths alone don't tell.
    mChosen = rows;
    for (const LocalDeleteRow &r : rows)
        mRows << r.fullPath;
    mItems = 0;
    mRecorder.setLocalDrive(drive);
    mRecorder.start(TrashOpRecorder::Kind::Delete, sets.chosen);
    const QString user = SVSupportFileManager::svFileManager()->solvaneUserName();
    mController = std::make_unique<LocalDestinationDelete>();
    mController->setDelegate(this);
    mController->setMFolderSetFordelete(sets.folders);
    mController->setMFileSetForDelete(sets.fileSets);
    // With drive "/mnt/usb/", application name "App" and user "ann" this gives
    // "/mnt/usb/AppLocal/ann"; cleanPath drops the trailing slash.
    mController->setMDestinationPath(
        QStringLiteral("%1/%2Local/%3").arg(QDir::cleanPath(drive), HVLocalizedString(QStringLiteral("ApplicationName")), user));
    mController->setMExecutorPath(mExecutorPath.isEmpty()
                                      ? Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")))
                                      : mExecutorPath);
    emit message(QStringLiteral("Deleting..."));
    // Keep this last: a callback made from inside the call may already end the run and release
    // mController.
    mController->startLocalDelete();
}

void LocalItemDelete::deleteDidReceiveData(const QStringList &items, LocalDestinationDelete *)
{
    // The drive names stored files by their encoded names: counted here,
    // the rows' own paths are written once the delete has succeeded.
    for (const QString &item : items)
        if (!item.endsWith(u'/'))
            ++mItems;
}

void LocalItemDelete::deleteDidReceiveErrors(const QString &item, const QString &reason, LocalDestinationDelete *)
{
    const QString line = reason.isEmpty() ? QStringLiteral("Not deleted File: %1").arg(item)
                                          : QStringLiteral("Not deleted File: %1 Reason: %2").arg(item, reason);
    mRecorder.write(line);
    HVLogger::logInteractiveTrace(line);
}

void LocalItemDelete::addFolderToDelete(const QString &folder, LocalDestinationDelete *)
{
    // The catalogue names folders from "/", the rows as the table shows them.
    const bool rooted = !mRows.isEmpty() && mRows.first().startsWith(u'/');
    // With rows such as "home/a", the folder "/home/a/b" becomes "home/a/b"; with rows such as
    // "/home/a" it stays as it is. A bare "/" becomes empty and is skipped below.
    const QString row = rooted || !folder.startsWith(u'/') ? folder : folder.mid(1);
    if (!row.isEmpty() && !mRows.contains(row) && !mFoldersFound.contains(row))
        mFoldersFound << row;
}

void LocalItemDelete::deleteDidFinishSuccessfully(LocalDestinationDelete *controller)
{
    // One failed run decides the whole delete, even when a later run succeeds. The null error
    // passed on adds no failure of its own.
    if (!mFailures.isEmpty()) {
        // An earlier run failed: its items are still on the drive.
        deleteDidFailWithError(QString(), controller);
        return;
    }
    const QString time = HVUtility::getSessionLogTime().toUpper();
    for (const QString &row : std::as_const(mRows)) {
        const QString line = QStringLiteral("Deleted [%1] File: %2").arg(time, row);
        mRecorder.write(line);
        HVLogger::logInteractiveTrace(line);
    }
    // The drive's catalogue forgets the items (a folder with everything
    // below it).
    if (mSend) {
        const QString user = SVSupportFileManager::svFileManager()->solvaneUserName();
        QStringList stored;
        for (const LocalDeleteRow &row : std::as_const(mChosen)) {
            // The folder "home/docs" is sent as "/home/docs/", the file "home/a.txt" as
            // "/home/a.txt": the closing slash marks a folder.
            QString path = row.fullPath.startsWith(u'/') ? row.fullPath : u'/' + row.fullPath;
            if (!row.isFile && !path.endsWith(u'/'))
                path += u'/';
            stored << path;
        }
        DeleteFilesFromDBMessage forget;
        forget.Location = QStringLiteral("Local");
        forget.deleteArray = stored;
        forget.UserName = user;
        forget.Profile = HVUtility::ownUserName();
        mSend(forget);
    }
    if (mNotifyDaemonBackup)
        mNotifyDaemonBackup();
    mRecorder.finish(true, mRows.size(),
                     {QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime()), QStringLiteral("\nDeleted successfully"),
                      kSeparator});
    HVLogger::logInteractiveTrace(QStringLiteral("Deleted successfully"));
    end(true, QStringLiteral("%1 %2 deleted").arg(mRows.size()).arg(mRows.size() < 2 ? QStringLiteral("item") : QStringLiteral("items")));
}

void LocalItemDelete::deleteDidFailWithError(const QString &error, LocalDestinationDelete *controller)
{
    // Null means there is nothing new to report; an empty but non-null error is still logged and
    // counted as a failure.
    if (!error.isNull()) {
        const QString text = error.contains(QLatin1String("unauthorized user"))
                                 ? QStringLiteral("Unable to perform delete operation.\nReason: Unexpected error")
                                 : QStringLiteral("\nDelete operation failed with error: %1").arg(error);
        HVLogger::logInteractiveTrace(text);
        mRecorder.write(text);
        const QString shown = error.trimmed().isEmpty() ? QStringLiteral("Unable to delete. Try later.") : error.trimmed();
        // Runs that fail for the same reason show it once.
        if (!mFailures.contains(shown))
            mFailures << shown;
    }
    // The other batches still run: the delete ends with the last.
    if (controller && controller->isRunning())
        return;
    mRecorder.finish(false, 0, {QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime())});
    // After a failure deletedRows() is empty, so no caller drops rows on its account.
    mRows.clear();
    mFoldersFound.clear();
    end(false, mFailures.join(u'\n'));
}

void LocalItemDelete::end(bool deleted, const QString &text)
{
    // Releasing makes isRunning() false before finished() is emitted, so a slot may start the next
    // delete. Destruction is deferred because the controller may be the caller, with its own
    // method still on the stack.
    if (LocalDestinationDelete *done = mController.release()) {
        done->setDelegate(nullptr);
        done->deleteLater();
    }
    emit finished(deleted, text);
}
