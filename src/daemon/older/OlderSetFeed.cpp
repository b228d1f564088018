#include "older/OlderSetFeed.h"

#include "enumeration/FolderEnumerator.h"
#include "logging/HVBackupProgressLogger.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "older/OlderEngineDriver.h"
#include "platform/BeneathWalk.h"
#include "platform/ThreadFsIdentity.h"
#include "utility/HavrelExtension.h"
#include "utility/HVUtility.h"
#include "utility/OlderEngineFilter.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <memory>

namespace {

// What the set walk finds, handed on as the feed takes it.
class SetWalk : public FolderEnumeratorDelegate {
public:
    std::function<void(const QString &path, qint64 size, qint64 modified)> found;
    std::function<void(const QString &path)> missing;

    // A set entry that is no folder (a link there is the link itself). A
    // link is handed on like any other item: the filter decides on it.
    void didFoundFile(const QString &path) override
    {
        struct statx stx;
        if (!BeneathWalk::statPath(path, &stx, STATX_TYPE | STATX_SIZE | STATX_MTIME) || S_ISDIR(stx.stx_mode))
            return;
        found(path, qint64(stx.stx_size), (stx.stx_mask & STATX_MTIME) ? qint64(stx.stx_mtime.tv_sec) : 0);
    }
    void didFoundWalkedFile(const QString &path, const WalkedFile &file) override
    {
        found(path, file.known ? file.size : 0, file.known ? file.mtime : 0);
    }
    void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &path) override { missing(path); }
};

} // namespace

void OlderSetFeed::feed(OlderEngineDriver &driver, const QStringList &set, const QString &user, const QString &profile,
                        int listSize)
{
    walk(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size) { driver.addFile(path, size); });
    for (const QString &line : std::as_const(skipLines))
        driver.logSkipped(line);
    driver.addUnreadableFolders(permissionDeniedFolders);
    driver.finishFeeding();
}

void OlderSetFeed::walk(const QStringList &set, const QString &user, const QString &profile, int batchSize,
                        const std::function<void(const QString &path, qint64 size)> &sink)
{
    walkTimed(set, user, profile, batchSize, [&sink](const QString &path, qint64 size, qint64) { sink(path, size); });
}

void OlderSetFeed::walkTimed(const QStringList &set, const QString &user, const QString &profile, int batchSize,
                             const std::function<void(const QString &path, qint64 size, qint64 modified)> &sink)
{
    QStringList batch;
    // Size and modification time of each file of the batch.
    QHash<QString, std::pair<qint64, qint64>> sizes;
    auto makeFilter = [&](OlderEngineFilter &f) {
        f.setPacedDefaultTest(true);
        f.setHiddenSwitchFromMonitor(hiddenSwitchFromMonitor);
        f.setStoreLinks(!classicWalk);
        f.setClassicForm(classicWalk);
    };
    OlderEngineFilter filter(user, profile);
    makeFilter(filter);
    // A file found twice in a run is listed once: a repeat counts as left
    // out where there are rules (and is dropped unrecorded where there are
    // none), whichever batch it came in.
    filter.setRepeatsAcrossBatches(true);
    // A job runner's walk names the names its rules leave out, once.
    if (dropRepeatedEntries)
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("WriteBackupsetObjectsToFile : Files/Folders exclusion based on full/partial name:\n(%1)")
                .arg(OlderEngineFilter::nameExclusions(user, profile).join(QStringLiteral(",\n"))),
            true);
    const QStringList roots = HavrelExtension::volumeRoots();
    FolderEnumerator walker;
    // The older path never paced its walk: the utility's lists wait on it.
    walker.setSleeper({});
    walker.shouldEnumerateFolder(true);
    std::unique_ptr<ThreadFsIdentity> identity;
    if (walkAs)
        identity = std::make_unique<ThreadFsIdentity>(*walkAs);
    // The selected folders no listed file has come from yet.
    QStringList unfilled;
    if (listEmptyFolders)
        for (const QString &entry : set)
            if (const QString folder = QDir::cleanPath(entry); folder.startsWith(u'/') && folder != QLatin1String("/")
                && !unfilled.contains(folder))
                unfilled << folder;
    auto flush = [&] {
        // The settings read and the lists are the daemon's own work.
        const ThreadFsIdentity::Pause own(identity.get());
        // The rules' load makes the account's interactive-backup folder.
        SolvaneOperationFileExcludeController::createInteractiveBackupFolder(profile, user);
        for (const QString &path : filter.filter(batch)) {
            const std::pair<qint64, qint64> read = sizes.value(path);
            sink(path, read.first, read.second);
            if (listEmptyFolders)
                for (auto it = unfilled.begin(); it != unfilled.end();)
                    it = path.startsWith(*it + u'/') ? unfilled.erase(it) : std::next(it);
        }
        skipLines << filter.refusals();
        batch.clear();
        sizes.clear();
    };
    // The set's own entries: a stop met at one of them is not inside a folder.
    QSet<QString> walkedEntries;
    SetWalk delegate;
    delegate.found = [&](const QString &path, qint64 size, qint64 modified) {
        if (stop && stop->load()) {
            if (!stoppedInFolder && !walkedEntries.contains(QDir::cleanPath(path)))
                stoppedInFolder = true;
            walker.stopEnumeration();
            return;
        }
        batch << path;
        sizes.insert(path, {size, modified});
        if (batch.size() >= batchSize)
            flush();
    };
    delegate.missing = [&](const QString &entry) {
        const ThreadFsIdentity::Pause own(identity.get());
        const QString volume = HavrelExtension::volumeMountPoint(entry, roots);
        if (!volume.isNull() && (!HVUtility::isVolume(volume) || !QFileInfo(volume).isWritable()))
            ejectedVolumes.insert(volume);
    };
    walker.setDelegate(&delegate);
    // The classic driver filters the selected items themselves first: what
    // the rules leave out there is not walked at all.
    QStringList walked = set;
    bool setExcluded = false;
    if (classicWalk) {
        OlderEngineFilter selected(user, profile);
        makeFilter(selected);
        const ThreadFsIdentity::Pause own(identity.get());
        SolvaneOperationFileExcludeController::createInteractiveBackupFolder(profile, user);
        walked = selected.filter(set);
        skipLines << selected.refusals();
        setExcluded = selected.isExcludedFromBackupSet();
    }
    if (dropRepeatedEntries) {
        QStringList once;
        for (const QString &entry : std::as_const(walked)) {
            if (once.contains(entry))
                setExcluded = true;
            else
                once << entry;
        }
        walked = once;
    }
    for (const QString &entry : std::as_const(walked))
        walkedEntries.insert(QDir::cleanPath(entry));
    walker.getFolderSizeForDedup(walked);
    permissionDeniedFolders = walker.permissionDeniedFolders();
    if (stop && stop->load())
        batch.clear();
    flush();
    excludedItems = setExcluded || filter.isExcludedFromBackupSet();
    // What is left of the folders is looked at as the walk's user: a
    // folder (never a link to one) it may read.
    if (listEmptyFolders && !excludedItems && !(stop && stop->load()))
        for (const QString &folder : std::as_const(unfilled)) {
            struct statx stx {};
            if (BeneathWalk::statPath(folder, &stx, STATX_TYPE) && S_ISDIR(stx.stx_mode)
                && !permissionDeniedFolders.contains(folder))
                emptyFolders << folder;
        }
    identity.reset();
}
