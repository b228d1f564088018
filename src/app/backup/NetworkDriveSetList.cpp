/*
 * Builds the rows and the totals line of the network-drive set from three files, and removes rows
 * through the online tree. Each refresh reads the files anew and replaces mRows and mTotals before
 * changed() goes out, so the page needs only that signal. Removal runs in a fixed order: refusal
 * check, question, a second check once answered, tree change and save, then a refresh that shows
 * the result.
 */
#include "NetworkDriveSetList.h"

#include "BackupsetEditing.h"
#include "BackupsetViewController.h"
#include "FileSystemController.h"
#include "NetworkDriveEditing.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "utility/BackupSetSizeFiles.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QSet>

NetworkDriveSetList::NetworkDriveSetList(FileSystemController *onlineTree, QObject *parent)
    : QObject(parent)
    , mTree(onlineTree)
{
    files = [] {
        return Files{FileSystemController::pathForCode(int(AppFileCode::networkDriveBackupSetPath)),
                     FileSystemController::pathForCode(int(AppFileCode::networkDriveSizePath)),
                     FileSystemController::pathForCode(int(AppFileCode::NewOnlineBackupsetSizePath))};
    };
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    isNetworkDriveBackupRunning = [] { return false; };
}

void NetworkDriveSetList::startTimer()
{
    // Created at the first call only; a later call restarts the same timer. Nothing is refreshed
    // here, so the first timed refresh comes after a full interval of 5 seconds.
    if (!mTimer) {
        mTimer = new Timing::Timer(this);
        mTimer->setInterval(5000);
        connect(mTimer, &Timing::Timer::timeout, this, [this] {
            if (isDedupServer())
                updateNetworkDriveSize();
            else
                emit changed();   // the page hides the list
        });
    }
    mTimer->start();
}

void NetworkDriveSetList::updateNetworkDriveSize()
{
    const Files f = files();
    const QStringList listed = FileSystemController::readList(f.list);
    const QSet<QString> inList(listed.begin(), listed.end());
    QVariantMap sizes = PropertyList::readDictionary(f.sizes);
    bool dropped = false;
    // erase returns the iterator after the removed key, so the loop advances by itself only when
    // the key stays.
    for (auto it = sizes.begin(); it != sizes.end();) {
        if (!inList.contains(it.key())) {
            it = sizes.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    if (dropped)
        BackupSetSizeFiles::writeOwnPlist(f.sizes, sizes);
    const QVariantMap status = PropertyList::readDictionary(f.status);
    QList<FileSystemNode> rows;
    quint64 total = 0;
    // The map is sorted by key, so the rows come in path order, not in the order of the list file.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        const QString path = it.key();
        const QString value = it.value().toString();
        const QFileInfo info(path);
        // The continue leaves the recorded size out of the row and out of the total.
        if (!info.exists()) {
            rows << FileSystemNode(path, QString(), QVariant(), false, missingText(), true);
            continue;
        }
        const QVariant entry = status.value(path);
        const bool readable = BackupsetViewController::readableStatus(entry);
        const QString shown = value == QLatin1String("--") ? value : HVUtility::formatedFileSizeForOutlineView(value.toULongLong());
        rows << FileSystemNode(path, value, QVariant(), info.isFile(), shown, readable);
        // "--" converts to 0, so an uncounted item adds nothing: values "2048", "--" and "1024"
        // give a total of 3072. An unreadable item still adds its recorded size.
        total += value.toULongLong();
    }
    mRows = rows;
    mTotals = QStringLiteral("Total Size: %1").arg(HVUtility::formatedFileSizeForOutlineView(total));
    emit changed();
}

// True means the caller must stop. That holds without an asker too, when no refusal can be shown.
bool NetworkDriveSetList::refuseWhileRunning(AlertAsker *asker)
{
    if (!isDedupServer() || !isNetworkDriveBackupRunning())
        return false;
    if (asker)
        asker->ask(NetworkDriveEditing::refusalText(), HVLocalizedString(QStringLiteral("ApplicationFullName")),
                   QStringLiteral("OK"));
    return true;
}

void NetworkDriveSetList::removeRows(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    // The refusal comes first; after that, a missing asker also ends the call, since nothing is
    // removed without a confirmed question.
    if (refuseWhileRunning(asker) || !asker)
        return;
    // The paths are captured by value because the answer may arrive after this function has
    // returned. Only answer 1 removes; any other leaves the set alone.
    asker->ask(BackupsetEditing::removalQuestion(paths), HVLocalizedString(QStringLiteral("ApplicationFullName")),
               QStringLiteral("Remove"), QStringLiteral("Cancel"), QString(), [this, paths](int answer) {
                   if (answer == 1)
                       remove(paths, false);
               });
}

void NetworkDriveSetList::removeAll()
{
    // Copied from the rows as they are now, missing items included. A timer refresh may replace
    // mRows while the question is open, but the answer still applies to the paths asked about.
    QStringList paths;
    for (const FileSystemNode &row : mRows)
        paths << row.fullPath;
    if (paths.isEmpty())
        return;
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (refuseWhileRunning(asker) || !asker)
        return;
    asker->ask(BackupsetEditing::removeAllQuestion(), HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
               QString(), [this, paths](int answer) {
                   if (answer == 1)
                       remove(paths, true);
               });
}

void NetworkDriveSetList::remove(const QStringList &paths, bool wholeSet)
{
    // The backup may have started while the question was open.
    if (isDedupServer() && isNetworkDriveBackupRunning())
        return;
    // The nodes must leave the tree before the save, which writes what the tree then holds.
    mTree->mController()->removeNodesWithPathArray(paths);
    mTree->saveDataToDisk();
    // "Remove all" ends with the store list emptied, as the online list's
    // does; chosen rows leave it alone (the daemon finds a store through
    // the set it walks, so an entry left behind backs nothing up).
    if (wholeSet)
        mTree->dropRemovedStores(paths, true);
    if (updateDetailsServer)
        updateDetailsServer(QStringLiteral("OnlineBackupSet"));
    // Last, so that it reads the files after the save: size entries whose paths left the list are
    // dropped and the rows go at once, without waiting for the timer.
    updateNetworkDriveSize();
}
