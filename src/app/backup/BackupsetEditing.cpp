/*
 * Changes the online backup set, either in a window session (openWindow, then save or cancel) or
 * directly, by removing listed rows or adding dropped files. Each of these entries checks the lock
 * and a running backup first, and may put a question whose callback does the actual work, so a
 * method can return before anything has changed. The tree holds and writes the selection, the list
 * only shows what was written, and hooks carry the news to the daemon and the management store. In
 * every path that writes, a failed save ends the work before setChanged is emitted.
 */
#include "BackupsetEditing.h"

#include "BackupsetViewController.h"
#include "FileSystemController.h"
#include "platform/PropertyList.h"
#include "protocol/BackupSetMessages.h"
#include "protocol/EnumerationMessages.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/User.h"

#include <QFileInfo>

namespace {
QString appTitle()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}
} // namespace

BackupsetEditing::BackupsetEditing(FileSystemController *tree, BackupsetViewController *list,
                                   RequiredHook<void()> stopCountdown, QObject *parent)
    : QObject(parent)
    , stopCountdown(std::move(stopCountdown))
    , mTree(tree)
    , mList(list)
{
    // These four hooks are called without a check, so they get defaults here and must never be
    // emptied. The other std::function hooks may stay unset, and each call to them is guarded.
    // Until the application replaces isBackupRunning, no backup counts as running and nothing is
    // refused for that reason.
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    isBackupRunning = [] { return false; };
    userName = [] { return User::sharedUser()->UserName(); };
    profileName = [] { return HVUtility::ownUserName(); };
}

QString BackupsetEditing::refusalText()
{
    return QStringLiteral("Online backup is in progress. To modify backupset, please stop current backup operation or "
                          "wait until it is completed.");
}

QString BackupsetEditing::restartQuestion()
{
    return QStringLiteral("Backupset content is changed during ongoing backup operation . Do you like to restart backup "
                          "with existing change?");
}

QString BackupsetEditing::removalRestartQuestion()
{
    return QStringLiteral("Backupset content is changed during ongoing backup operation. Do you like to restart backup "
                          "with existing change?");
}

// True when a changed set has to be walked again by the daemon. An unset enumerationOn counts as
// switched on, so only a hook that answers false turns the walk off on a deduplicating server.
bool BackupsetEditing::walks() const
{
    return isDedupServer() && (!enumerationOn || enumerationOn());
}

// Reads the list from disk rather than from the tree, so ticks not yet saved do not appear in it.
// As a set it ignores order and duplicates: a list that was merely reordered compares as
// unchanged.
QSet<QString> BackupsetEditing::savedList() const
{
    const QStringList list = FileSystemController::readList(mTree->pathForDataFile());
    return QSet<QString>(list.begin(), list.end());
}

QString BackupsetEditing::removeAllQuestion()
{
    return QStringLiteral("Are you sure you want to remove all item(s) from backup set ?");
}

QString BackupsetEditing::removalQuestion(const QStringList &paths)
{
    return QStringLiteral("Are you sure you want to remove the following item(s) from backup set ?\n\n") +
           paths.join(QLatin1Char('\n'));
}

// True means the caller must stop. A deduplicating server is never refused here, because its
// running backup can be restarted with the new set instead.
bool BackupsetEditing::refuseWhileRunning()
{
    if (isDedupServer() || !isBackupRunning())
        return false;
    // An asker set on this object goes before the installed one. With neither, the change is still
    // refused, only without a message.
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (asker)
        asker->ask(refusalText(), appTitle(), QStringLiteral("OK"));
    return true;
}

QString BackupsetEditing::lockedToolTip()
{
    return QStringLiteral("This option has been locked by Administrator. Contact your Administrator to unlock it.");
}

QString BackupsetEditing::unlockedToolTip()
{
    return QStringLiteral("Add / edit files for your backup");
}

bool BackupsetEditing::openWindow()
{
    if (locked() || refuseWhileRunning())
        return false;
    // Saves are deferred before the tree is reloaded, so ticks made from here on stay in memory
    // until save or cancel. mOpenedWith is then taken from the disk and is what save compares
    // against to see whether the set changed.
    mOpen = true;
    mTree->setDeferSaves(true);
    mTree->reloadSavedSelection();
    mOpenedWith = savedList();
    mList->readBackupSetFromFile();
    return true;
}

void BackupsetEditing::sendBackupSetChanged()
{
    if (sendMessage)
        sendMessage(BackupSetChangedMessage{profileName(), userName(), QStringLiteral("Online"), {}});
}

// False means only that writing failed. True can also mean that the restart question is still
// waiting for its answer; the end of the session is then announced by windowShouldClose, not by
// the return value.
bool BackupsetEditing::save()
{
    // A deduplicating account's change while its backup runs: restart the
    // backup with the change, or leave everything as it was.
    if (walks()) {
        // The ticks are still only in the tree at this point, so the comparison uses the tree's
        // current set and not the saved file.
        QSet<QString> now;
        for (const QString &p : mTree->mController()->getMaskedBackupSet())
            now.insert(p);
        const bool changed = now != mOpenedWith;
        const bool protection = isContinuousProtectionRunning && isContinuousProtectionRunning();
        // With continuous protection running the walk restarts without a question, even if the set
        // did not change; writeAndReport then requests a walk only for a real change.
        if (protection)
            return writeAndReport(true);
        AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
        if (changed && isBackupRunning() && asker) {
            asker->ask(restartQuestion(), appTitle(), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
                       [this](int answer) {
                           // Every answer but the first button counts as No. cancel then puts the
                           // saved selection back, so the edits are dropped and not kept for a
                           // later save.
                           if (answer == 1)
                               writeAndReport(true);
                           else
                               cancel();
                       });
            return true;
        }
    }
    return writeAndReport(false);
}

// Writes the tree's selection, then reports it, in an order that matters: nobody is told before
// the save has succeeded, and mOpenedWith is replaced only after it has served for the comparison.
// Opened with {A, B} and saved as {A}, the set asks for a walk; ticking C and unticking it again
// asks for none.
bool BackupsetEditing::writeAndReport(bool restart)
{
    mTree->setDeferSaves(false);
    mTree->saveDataToDisk();
    if (!mTree->lastSaveSucceeded()) {
        // The session goes on after a failed write, so deferral returns to what it was: on while
        // the window is open, off otherwise.
        mTree->setDeferSaves(mOpen);
        return false;
    }
    // The size table of the account's kind: the dedup table on a
    // deduplicating server (whether or not its enumeration is on), the
    // online table otherwise; the daemon is told when it holds a table.
    const int sizeTable = int(isDedupServer() ? AppFileCode::DedupBackupsetSize : AppFileCode::BackupsetSizePath);
    if (PropertyList::readFile(FileSystemController::pathForCode(sizeTable)).typeId() == QMetaType::QVariantMap)
        sendBackupSetChanged();
    if (updateDetailsServer)
        updateDetailsServer(QStringLiteral("OnlineBackupSet"));
    // Every deduplicating server is asked; the walk request itself stays
    // put while the account's enumeration is off.
    if (isDedupServer()) {
        const QSet<QString> saved = savedList();
        if (saved != mOpenedWith) {
            // An emptied set leaves a delayed backup nothing to do, so its countdown ends before
            // the walk is requested.
            if (saved.isEmpty())
                stopCountdown();
            if (startEnumeration)
                startEnumeration(restart);
        }
    }
    // The new baseline: a second save without further edits finds no difference and requests no
    // walk.
    mOpenedWith = savedList();
    mOpen = false;
    mList->readBackupSetFromFile();
    emit setChanged();
    emit windowShouldClose();
    return true;
}

void BackupsetEditing::cancel()
{
    // The saved selection is back in the tree before deferral ends, so the abandoned ticks are no
    // longer there when saves are allowed again.
    mTree->reloadSavedSelection();
    mTree->setDeferSaves(false);
    mOpen = false;
    mList->readBackupSetFromFile();
    emit windowShouldClose();
}

void BackupsetEditing::updateDataPersistance()
{
    if (updateDetailsServer)
        updateDetailsServer(QStringLiteral("OnlineBackupSet"));
}

void BackupsetEditing::removeRows(const QStringList &paths)
{
    if (refuseWhileRunning())
        return;
    // The remote-management store hears of the set after the question is
    // over, whatever the answer (and also when the set is locked); the
    // daemon hears of the coming change before the user has confirmed.
    if (locked()) {
        updateDataPersistance();
        return;
    }
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    // With no rows chosen or nobody to ask, nothing is removed; a removal never goes ahead
    // unconfirmed here.
    if (paths.isEmpty() || !asker) {
        updateDataPersistance();
        updateDataPersistance();
        return;
    }
    // A deduplicating server gets no such message, since removeNow requests a new walk from it
    // instead.
    if (!isDedupServer())
        sendBackupSetChanged();
    asker->ask(removalQuestion(paths), appTitle(), QStringLiteral("Remove"), QStringLiteral("Cancel"), QString(),
               [this, paths](int answer) {
                   if (answer == 1)
                       remove(paths, false);
                   updateDataPersistance();
                   updateDataPersistance();
               });
}

void BackupsetEditing::removeAll()
{
    if (locked() || refuseWhileRunning())
        return;
    // The paths are copied before the question opens, so a list refresh in the meantime cannot
    // alter what the user's Yes applies to.
    QStringList paths;
    for (const FileSystemNode &row : mList->backupSet())
        paths << row.fullPath;
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    asker->ask(removeAllQuestion(), appTitle(),
               QStringLiteral("Yes"), QStringLiteral("No"), QString(), [this, paths](int answer) {
                   if (answer == 1 && !paths.isEmpty())
                       remove(paths, true);
                   mList->readBackupSetFromFile();
                   updateDataPersistance();
               });
}

// Second gate, reached after the user confirmed the removal. wholeSet is only handed through, to
// tell dropRemovedStores whether everything went.
void BackupsetEditing::remove(const QStringList &paths, bool wholeSet)
{
    // The backup may have started while the question was open.
    if (!isDedupServer() && isBackupRunning())
        return;
    // A deduplicating account's backup runs: it restarts with the smaller
    // set, or nothing is removed.
    const bool protection = isContinuousProtectionRunning && isContinuousProtectionRunning();
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    // The second question appears only if a walk would disturb a running backup. With continuous
    // protection, or without an asker, the removal goes straight on.
    if (walks() && !protection && isBackupRunning() && asker) {
        asker->ask(removalRestartQuestion(), appTitle(), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
                   [this, paths, wholeSet](int answer) {
                       if (answer == 1)
                           removeNow(paths, wholeSet);
                   });
        return;
    }
    removeNow(paths, wholeSet);
}

void BackupsetEditing::removeNow(const QStringList &paths, bool wholeSet)
{
    // The refresh timer rests during the removal and starts afresh afterwards, so the next tick
    // comes a full interval later. It is restarted before the save is checked; otherwise a failed
    // save would leave the list without refreshes.
    mList->stopTimer();
    mTree->mController()->removeNodesWithPathArray(paths);
    mList->startBackupSetTimer();
    if (!mTree->lastSaveSucceeded())
        return;
    mTree->dropRemovedStores(paths, wholeSet);
    // A deduplicating server walks the smaller set again at once instead;
    // another server is told of the change.
    if (isDedupServer()) {
        if (startEnumeration)
            startEnumeration(true);
    } else {
        sendBackupSetChanged();
    }
    updateDataPersistance();
    mList->readBackupSetFromFile();
    emit setChanged();
}

// True says that the drop was allowed, not that something was added: it is also returned when none
// of the paths exist and while the restart question is open.
bool BackupsetEditing::addDroppedPaths(const QStringList &paths)
{
    if (locked() || refuseWhileRunning())
        return false;
    QStringList existing;
    for (const QString &path : paths)
        if (!path.isEmpty() && QFileInfo::exists(path))
            existing << path;
    if (existing.isEmpty())
        return true;
    // A deduplicating account's backup runs: it restarts with the larger
    // set, or nothing is added.
    const bool protection = isContinuousProtectionRunning && isContinuousProtectionRunning();
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (walks() && !protection && isBackupRunning() && asker) {
        asker->ask(removalRestartQuestion(), appTitle(), QStringLiteral("Yes"), QStringLiteral("No"), QString(),
                   [this, existing](int answer) {
                       if (answer == 1)
                           addNow(existing, true);
                   });
        return true;
    }
    // No question was needed, so the walk restarts at once only under continuous protection;
    // otherwise a plain walk is requested.
    addNow(existing, protection);
    return true;
}

void BackupsetEditing::addNow(const QStringList &paths, bool restart)
{
    for (const QString &path : paths)
        mTree->addPathForBackup(path);
    // One save covers all the added paths, and its result decides whether the daemon and the list
    // hear of them.
    mTree->saveDataToDisk();
    if (!mTree->lastSaveSucceeded())
        return;
    // The daemon walks the larger set.
    if (walks() && startEnumeration)
        startEnumeration(restart);
    mList->readBackupSetFromFile();
    emit setChanged();
}

void BackupsetEditing::performDeleteFromEnumeratedBackupsetWithFiles(const QStringList &paths, bool enumNow)
{
    if (!isDedupServer() || !mTree->isDedupMode())
        return;
    // A restart walks the whole set again, which makes a separate delete message needless. In the
    // other cases the paths are sent for the daemon to drop.
    if (enumNow && isBackupRunning()) {
        if (startEnumeration)
            startEnumeration(true);
        return;
    }
    if (!sendMessage)
        return;
    DeleteOperationMessage removed;
    removed.Profile = profileName();
    removed.UserName = userName();
    removed.BackupsetType = QStringLiteral("Online");
    removed.Delete = paths;
    sendMessage(removed);
}

void BackupsetEditing::forStartEnumerationForFiles(bool enumNow)
{
    QStringList paths;
    for (const FileSystemNode &row : mList->backupSet())
        paths << row.fullPath;
    performDeleteFromEnumeratedBackupsetWithFiles(paths, enumNow);
}
