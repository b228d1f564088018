/*
 * Runs the backup selection tree between the disk and the saved lists. Saved paths are turned from
 * stored into display form and loaded as ticks; saving takes the tree's masked set back to the
 * lists and then to the size tables. Folders are listed on the thread pool, and their results come
 * back through the event loop to applyListing, which checks the ticks again and walks on towards
 * the home folder. A cancel flag and a generation number decide whether a late result still
 * belongs to the tree. Selection-only and network-only trees share this path and branch off inside
 * it.
 */
#include "FileSystemController.h"

#include "DefaultBackupSet.h"
#include "FileSystemNode.h"
#include "platform/FileSystemKinds.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "utility/BackupSetSizeFiles.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

bool writePlist(const QString &path, const QVariant &value)
{
    return BackupSetSizeFiles::writeOwnPlist(path, value);
}

QVariantList toVariantList(const QStringList &list)
{
    QVariantList out;
    for (const QString &s : list)
        out << s;
    return out;
}
} // namespace

// setVolumeNames comes last because it hands the tree its environment and first root. The home
// folder stays empty until a later call names one, and until then there is no backup scope and no
// walk to the default folders.
FileSystemController::FileSystemController(QObject *parent)
    : SelectionTreeSource(parent)
{
    isDedupServer = [] { return HVUtility::isDedupServer(); };
    isDedupMode = [] { return HVUtility::checkDedupStatusFromPlist(); };
    isNetworkDrive = [](const QString &p) { return HVUtility::IsNetworkDrive(p); };
    volumeUsedSpace = BackupSetSizeFiles::usedSpace;
    settingsFile = [] { return pathForCode(int(AppFileCode::AppDefaultSettings)); };
    lockFile = [] {
        return SVSupportFileManager::svFileManager()->solvaneUserName().isEmpty() ? QString()
                                                                                  : pathForCode(int(AppFileCode::lockDetailsPath));
    };
    mTree.setDelegate(this);
    setVolumeNames(TreeVolumeNames::current(), QString());
}

FileSystemController::~FileSystemController()
{
    *mAlive = false;
    mCancel = true;
}

// Starts the tree over when a cancel is pending and tells whether it did. Forgetting mSetLoadedFor
// matters here: addDefaultBackupset would otherwise take the emptied tree for the account's real
// selection.
bool FileSystemController::reloadIfCancelled()
{
    if (!mCancel)
        return false;
    trace(QStringLiteral("Backup tree listed again after its cancel"));
    emit treeAboutToBeReplaced();
    mTree.clearAllNodes();
    mTree.setRootNodeWithPath(TreeViewController::kVolumesRoot);
    mSetLoadedFor.clear();
    // Lowered before the signal, so that a receiver asking for rows at once is not turned away by
    // fetchchildrenForItem.
    mCancel = false;
    emit treeReplaced();
    return true;
}

// The home folder must be stored before setEnvironmentFor runs, which reads it from the member
// while the names come as an argument.
void FileSystemController::setVolumeNames(const TreeVolumeNames &names, const QString &homeFolder)
{
    mVolumes = names;
    mHomeFolder = homeFolder;
    setEnvironmentFor(names);
    mTree.setRootNodeWithPath(TreeViewController::kVolumesRoot);
    mTree.setDummyNodeWithMessage(TreeViewController::kLoadingText);
}

// The callbacks hold their own copy of the names, so a later change of mVolumes does not reach the
// tree until this is called again, as addMountedVolumes does.
void FileSystemController::setEnvironmentFor(const TreeVolumeNames &names)
{
    TreePathEnvironment env;
    env.startupPath = names.startupPath();
    if (!mHomeFolder.isEmpty()) {
        env.homeFolder = names.toDisplay(mHomeFolder);
        for (const char *item : {"Desktop", "Documents", "Music", "Pictures", "Videos"})
            env.homeDefaultItems << env.homeFolder + QLatin1Char('/') + QLatin1String(item);
    }
    env.mountedVolumes = [names] {
        QStringList out{QStringLiteral("/")};
        out << names.mountPoints();
        return out;
    };
    env.exists = [names](const QString &display) { return QFileInfo::exists(names.toStored(display)); };
    env.toStored = [names](const QString &d) { return names.toStored(d); };
    env.toDisplay = [names](const QString &s) { return names.toDisplay(s); };
    mTree.setEnvironment(env);
}

// Takes in newly mounted volumes without replacing the tree, so that open rows and ticks stay.
// When the number of mount points does not grow, nothing is touched.
void FileSystemController::addMountedVolumes(const QStringList &mountPoints)
{
    const TreeVolumeNames before = mVolumes;
    const TreeVolumeNames after = before.withMountsAdded(mountPoints);
    if (after.mountPoints().size() == before.mountPoints().size())
        return;
    // Saved paths on a volume that was not mounted were held under the
    // system volume's display path; they move to the new volume's rows.
    auto moved = [&](const QSet<QString> &paths) {
        QSet<QString> out;
        for (const QString &p : paths)
            out.insert(after.toDisplay(before.toStored(p)));
        return out;
    };
    mTree.setBackupSet(moved(mTree.mBackupSet()));
    mTree.setHistorySet(moved(mTree.getHistorySet()));
    mVolumes = after;
    setEnvironmentFor(after);
    TreeViewNode *root = mTree.mRootItem();
    if (!root || !root->hasChildList() || root->childList().isEmpty())
        return;   // not listed yet: the first listing takes every volume
    // Noted before the root is listed again, as this is how the loop below tells new volumes from
    // those whose ticks must be left alone.
    QSet<QString> shown;
    for (const TreeNodePtr &c : root->childList())
        shown.insert(c->fullPath());
    // For the root this finishes before it returns, unlike for a folder, so the new rows can be
    // given their state right below.
    fetchchildrenForItem(root);
    const int inherited = root->mCheckState == 1 ? 1 : 0;
    for (const TreeNodePtr &c : root->childList()) {
        const QString path = c->fullPath();
        if (c == mTree.dummyPtr() || shown.contains(path))
            continue;
        // A volume that is itself in the set is ticked and stops being pending. Otherwise saved
        // paths below it make it partly ticked (-1), and with none it follows the root: under a
        // root in state 1 a new volume comes in ticked, under 0 or -1 it comes in unticked.
        if (mTree.mBackupSet().contains(path)) {
            mTree.removePendingPath(path);
            c->mCheckState = 1;
        } else {
            c->mCheckState = mTree.hasPendingUnder(path) ? -1 : inherited;
        }
    }
    reloadData();
}

QString FileSystemController::pathForCode(int code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QStringList FileSystemController::readList(const QString &path)
{
    QStringList out;
    for (const QVariant &v : PropertyList::readFile(path).toList())
        out << v.toString();
    return out;
}

void FileSystemController::writeExpandState(const QStringList &networkBefore, const QStringList &networkAfter)
{
    const QString expand = pathForCode(int(AppFileCode::ExpendCollapse));
    const QString selectedKey = QStringLiteral("IsMappedDriveSelectedForBackup");
    const QString expandedKey = QStringLiteral("IsExpanded");
    QVariantMap state = PropertyList::readDictionary(expand);
    const bool mapped = !networkAfter.isEmpty();
    Q_UNUSED(networkBefore);
    state.insert(selectedKey, mapped ? QStringLiteral("YES") : QStringLiteral("NO"));
    // Every save with drives in the set shows their pane open again.
    state.insert(expandedKey, mapped ? QStringLiteral("NO") : QStringLiteral("YES"));
    if (!writePlist(expand, state))
        trace(QStringLiteral("The expand state could not be stored at %1").arg(expand));
}

QString FileSystemController::pathForDataFile() const
{
    return pathForCode(int(AppFileCode::BackupsetPath));
}

// ---- Load and save ----------------------------------------------------------

QSet<QString> FileSystemController::savedSetWith(const QStringList &extra) const
{
    // The local and the network list are read as one selection whatever the kind of account. A
    // path found in both appears once, since the result is a set.
    QStringList stored = readList(pathForDataFile());
    stored << readList(pathForCode(int(AppFileCode::networkDriveBackupSetPath))) << extra;
    QSet<QString> display;
    for (const QString &s : std::as_const(stored))
        if (!s.isEmpty())
            display.insert(mVolumes.toDisplay(s));
    return display;
}

void FileSystemController::loadDataFromDisk()
{
    // Records whose set the tree holds; addDefaultBackupset compares this with the user name
    // before it trusts the ticks over the saved lists.
    mSetLoadedFor = mUserName;
    mTree.loadSavedSet(savedSetWith({}));
    initializeUserExlusion();
    saveHistoryDataToDisk();
    // Written back in stored form with its size request; an account
    // without a list gets an empty one (the first sign-in's default set is
    // ticked by the sign-in's own step, not by the list's absence).
    saveDataToDisk();
}

bool FileSystemController::writeListFile(const QString &path, const QStringList &list)
{
    const bool ok = writePlist(path, toVariantList(list));
    if (!ok)
        trace(QStringLiteral("Failed to store array : %1 \n for path : %2 state is : %3")
                  .arg(list.join(QStringLiteral(", ")), path)
                  .arg(0));
    return ok;
}

void FileSystemController::showSaveFailure(const QString &path, const QString &what)
{
    // The controller's own asker goes before the installed one; with neither, no message is shown
    // and the failure is left to the trace.
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (asker)
        asker->ask(QStringLiteral("%1 could not be saved to %2. Check that this folder and its files "
                                  "belong to you and can be written, then save again.")
                       .arg(what, path),
                   HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

void FileSystemController::reloadSavedSelection()
{
    mStorePicks.clear();
    // loadDataFromDisk ends with a save. Deferring it here lets the tree be filled from the lists
    // without writing them back, and restoring the earlier value keeps a deferral that was already
    // in force.
    const bool deferred = mDeferSaves;
    mDeferSaves = true;
    loadDataFromDisk();
    mDeferSaves = deferred;
    reloadData();
}

void FileSystemController::remoteLoadDataFromDisk()
{
    // Picks go before the load, because the save at its end calls applyStorePicks, which would
    // still find those made for the dropped selection.
    mStorePicks.clear();
    loadDataFromDisk();
    reloadData();
}

// Writes the tree's ticks to the lists and then renews what depends on them. The size tables, the
// dedup order and the saved callback come after the main list is written, so none of them runs for
// a list that failed. A deferred or selection-only save writes nothing and still leaves
// mLastSaveOk true.
void FileSystemController::saveDataToDisk()
{
    mLastSaveOk = true;
    if (mDeferSaves || mSelectionOnly)
        return;
    if (mNetworkOnly) {
        saveNetworkDataToDisk();
        return;
    }
    const QString listPath = pathForDataFile();
    if (listPath.isEmpty())
        return;
    QStringList masked;
    for (const QString &p : mTree.getMaskedBackupSet())
        masked << p;
    std::sort(masked.begin(), masked.end());
    const QString networkPath = pathForCode(int(AppFileCode::networkDriveBackupSetPath));
    // Read before the network list is rewritten below, as the split needs its earlier entries.
    const QStringList oldNetwork = readList(networkPath);
    QStringList local, network;
    const bool dedup = isDedupServer();
    if (dedup) {
        HVUtility::updateListOfNetworkDevices();
        // A path that was in the network list stays there even when isNetworkDrive does not
        // recognise it now, so it does not slip into the local list. On other servers there is no
        // split and the network part stays empty.
        for (const QString &p : std::as_const(masked))
            (isNetworkDrive(p) || oldNetwork.contains(p) ? network : local) << p;
        writeExpandState(oldNetwork, network);
        writeListFile(networkPath, network);
    } else {
        local = masked;
    }
    if (!writeListFile(listPath, local)) {
        mLastSaveOk = false;
        showSaveFailure(listPath);
        return;
    }
    applyStorePicks();
    saveBackupSetForSizeCalculation(local, false);
    saveBackupSetForSizeCalculation(network, true);
    saveBackupSetForSizeCalculationForDedup(local);
    if (backupSetSavedAtPath)
        backupSetSavedAtPath(listPath);
}

void FileSystemController::saveEmptyDataToDisk()
{
    if (mSelectionOnly) {
        mTree.setBackupSet({});
        return;
    }
    if (mNetworkOnly) {
        saveEmptyNetworkDataToDisk();
        return;
    }
    const QString listPath = pathForDataFile();
    if (listPath.isEmpty())
        return;
    if (writeListFile(listPath, {})) {
        saveBackupSetForSizeCalculation({}, true);
        if (backupSetSavedAtPath)
            backupSetSavedAtPath(listPath);
    }
    // saveDataToDisk writes what the tree holds, so the tree is emptied first; otherwise the old
    // ticks would be written straight back.
    mTree.setBackupSet({});
    saveDataToDisk();
}

BackupSetSizeFiles FileSystemController::sizeFiles() const
{
    BackupSetSizeFiles files;
    // Copied into the callback, so the size work sees the mount points as they were at this call,
    // added to those HVUtility lists.
    const QStringList mounted = mVolumes.mountPoints();
    files.volumeRoots = [mounted] { return HVUtility::listMountedVolumesPaths() + mounted; };
    files.volumeUsedSpace = volumeUsedSpace;
    files.retryDelayMs = retryDelayMs;
    return files;
}

bool FileSystemController::saveBackupSetForSizeCalculation(const QStringList &paths, bool networkDrive)
{
    // With both the dedup server and its mode on, local paths are left to
    // saveBackupSetForSizeCalculationForDedup, and skipping them here counts as success. Network
    // paths go on to their own table in either case.
    if (!networkDrive && isDedupServer() && isDedupMode())
        return true;
    BackupSetSizeFiles::SizeTable files;
    files.table = pathForCode(int(networkDrive ? AppFileCode::networkDriveSizePath : AppFileCode::BackupsetSizePath));
    // The network table has no mirror, while the flag file below is the same for both kinds.
    files.mirror = networkDrive ? QString() : pathForCode(int(AppFileCode::NewOnlineBackupsetSizePath));
    files.flag = pathForCode(int(AppFileCode::BackupsetSizeFlagPath));
    files.fileSizes = networkDrive && mNetworkOnly;
    return sizeFiles().writeSizeTable(paths, files, mUserName);
}

bool FileSystemController::saveBackupSetForSizeCalculationForDedup(const QStringList &paths)
{
    BackupSetSizeFiles::OrderFiles files;
    files.sizes = pathForCode(int(AppFileCode::DedupBackupsetSize));
    files.order = pathForCode(int(AppFileCode::DedupBackupsetOrder));
    files.oldSizes = pathForCode(int(AppFileCode::OldBackupsetSize));
    files.oldOrder = pathForCode(int(AppFileCode::OldBackupsetOrder));
    return sizeFiles().writeOrder(paths, files);
}

// Sorts the main list into network and other paths and joins the network ones to those already in
// the network list. It works on the files alone and leaves the tree's ticks as they are.
bool FileSystemController::seprateNetworkDriveBackupSet()
{
    const QString listPath = pathForDataFile();
    const QString networkPath = pathForCode(int(AppFileCode::networkDriveBackupSetPath));
    HVUtility::updateListOfNetworkDevices();
    QStringList others, network;
    for (const QString &p : readList(listPath))
        (isNetworkDrive(p) ? network : others) << p;
    // Taken before the earlier entries are joined on, so the answer says whether the main list
    // itself held a network path, not whether there are any at all.
    const bool found = !network.isEmpty();
    writeListFile(listPath, others);
    saveBackupSetForSizeCalculationForDedup(others);
    const QStringList before = readList(networkPath);
    network << before;
    writeListFile(networkPath, network);
    saveBackupSetForSizeCalculation(network, true);
    writeExpandState(before, network);
    return found;
}

void FileSystemController::addPathForBackup(const QString &path)
{
    // Either form is accepted, and one that starts with the volumes root is taken as display form.
    // The stored form is still needed, because the date is read from the disk.
    const QString display = path.startsWith(TreeViewController::kVolumesRoot) ? path : mVolumes.toDisplay(path);
    const QString stored = mVolumes.toStored(display);
    mTree.addNodeWithPath(display, 1, true, QStringLiteral("-"), QString(), QFileInfo(stored).lastModified());
}

void FileSystemController::addDefaultBackupset(const QStringList &storedPaths)
{
    if (mUserName.isEmpty())
        mUserName = User::sharedUser()->UserName();
    if (mUserName.isEmpty() || pathForDataFile().isEmpty())
        return;
    // Folder listings still running are noted but not waited for: the set
    // goes in by path, so a listing that ends later ticks its rows, and the
    // callers' walk request right after must find the set saved.
    if (const int running = isThreadRunning(); running > 0)
        trace(QStringLiteral("addDefaultBackupset isThreadRunnin = %1\n").arg(running));
    // On top of what the user chose: the tree's selection as it stands once
    // the saved set was loaded into it (ticks not saved yet included, so a
    // tick made in the seconds after a first sign-in is not undone by the
    // still empty list), else the saved lists.
    QSet<QString> display;
    if (!mSetLoadedFor.isEmpty() && mSetLoadedFor == mUserName) {
        for (const QString &p : mTree.getMaskedBackupSet())
            if (!p.isEmpty() && p != TreeViewController::kVolumesRoot)
                display.insert(mVolumes.toDisplay(p));
        // Adds just the defaults that the saved lists lack. With A and B saved and B and C given,
        // the subtraction leaves C; if the user has meanwhile unticked B in the tree, it does not
        // come back.
        display.unite(savedSetWith(storedPaths).subtract(savedSetWith({})));
    } else {
        display = savedSetWith(storedPaths);
    }
    mTree.loadSavedSet(display);
    saveDataToDisk();
    reloadData();
}

void FileSystemController::loadSelection(const QStringList &stored)
{
    QSet<QString> display;
    for (const QString &s : stored)
        if (!s.isEmpty())
            display.insert(mVolumes.toDisplay(s));
    mTree.loadSavedSet(display);
    reloadData();
}

// Decides whether ticks on all shown rows may be saved as the folder itself. For a home folder
// /home/u, the folders /home and /home/u must pass holdsOnlyItsRows, while /home/u/Music folds at
// once. A selection-only tree is stricter: nothing outside the home folder folds, and everything
// inside it must pass the check.
bool FileSystemController::ticksFoldInto(const TreeViewNode *folder) const
{
    const QString home = mTree.environment().homeFolder;
    const QString path = folder->fullPath();
    // A folder the daemon would not back up never takes its rows' ticks.
    if (!folder->notOfferedReason.isEmpty())
        return false;
    if (!mSelectionOnly) {
        // The tree lists the folders down to the home folder, so ticking
        // every shown row of the home folder (or of a folder above it)
        // would save that folder: its hidden files, and other accounts'
        // homes created later, would go into the set unasked. Those
        // folders take the tick only when the rows are all they hold.
        if (!home.isEmpty() && (path == home || home.startsWith(path + QLatin1Char('/')) || path == QLatin1String("/")))
            return holdsOnlyItsRows(folder);
        return true;
    }
    if (home.isEmpty() || (path != home && !path.startsWith(home + QLatin1Char('/'))))
        return false;
    return holdsOnlyItsRows(folder);
}

// Asks for the disk check on top in every case, so /home/u/Music, which ticksFoldInto accepts as
// it is, does not fold here while it holds a hidden file that has no row.
bool FileSystemController::ticksFoldIntoOnListing(const TreeViewNode *folder) const
{
    return ticksFoldInto(folder) && holdsOnlyItsRows(folder);
}

// Compares the number of rows with the number of entries on the disk, hidden and system ones
// included. A folder with five entries of which one is hidden and not shown has four rows, so the
// answer is no. The loading row and rows for missing items are not counted, as they have no entry
// on the disk. The root, the volumes and a folder that is gone are refused.
bool FileSystemController::holdsOnlyItsRows(const TreeViewNode *folder) const
{
    const QString path = folder->fullPath();
    if (folder == mTree.mRootItem() || mVolumes.isVolumeDisplayPath(path))
        return false;
    qsizetype rows = 0;
    for (const TreeNodePtr &c : folder->childList())
        if (c.get() != mTree.mDummyNode() && !c->isHistorySet)
            ++rows;
    const QDir dir(mVolumes.toStored(path));
    return dir.exists() &&
           dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size() == rows;
}

QStringList FileSystemController::selection() const
{
    QStringList out;
    for (const QString &p : mTree.getMaskedBackupSet())
        if (!p.isEmpty())
            out << p;
    std::sort(out.begin(), out.end());
    return out;
}

// ---- Loading ------------------------------------------------------------------

QHash<QString, bool> FileSystemController::backupSetItemsForListing() const
{
    // Maps display paths to whether they are files, which the disk can no longer tell for a
    // missing item. The network table is read second, so its answer wins for a path in both; a
    // network-only tree takes nothing from the dedup table.
    QHash<QString, bool> out;
    const QVariantMap dedup = mNetworkOnly ? QVariantMap()
                                           : PropertyList::readDictionary(pathForCode(int(AppFileCode::DedupBackupsetSize)));
    for (auto it = dedup.begin(); it != dedup.end(); ++it)
        out.insert(mVolumes.toDisplay(it.key()), it.value().toMap().value(QStringLiteral("IsFile")) == QLatin1String("1"));
    // A missing item of this table is a file only when its entry says so
    // ("IsFile" "1"); a plain size text leaves it a folder.
    const QVariantMap network = PropertyList::readDictionary(pathForCode(int(AppFileCode::networkDriveSizePath)));
    for (auto it = network.begin(); it != network.end(); ++it)
        out.insert(mVolumes.toDisplay(it.key()), it.value().toMap().value(QStringLiteral("IsFile")) == QLatin1String("1"));
    return out;
}

bool FileSystemController::isItemExpandable(const TreeViewNode *node) const
{
    // The disk is asked in the network-only tree alone; elsewhere the answer is yes, also for a
    // null node.
    if (!mNetworkOnly || !node)
        return true;
    return QFileInfo(mVolumes.toStored(node->fullPath())).isDir();
}

BackupScope FileSystemController::scopeNow() const
{
    // An empty scope means no limit: both users of it test isEmpty before they mark anything as
    // outside.
    if (mNetworkOnly || mHomeFolder.isEmpty())
        return {};
    return BackupScope::current(mHomeFolder);
}

// Gathers on the caller's side what buildFolderChildren will need on a pool thread. The tree's
// state goes in by value and the callbacks hold copies of the names and the scope, so the build
// does not reach back into a tree that may change meanwhile.
FolderListingInput FileSystemController::listingInputFor(TreeViewNode *node, const QList<FolderEntry> &entries) const
{
    FolderListingInput in;
    in.parentPath = node->fullPath();
    in.parentState = node->mCheckState;
    in.parentExcluded = node->isExcluded;
    in.parentIsRoot = node == mTree.mRootItem();
    in.parentIsVolume = mVolumes.isVolumeDisplayPath(in.parentPath);
    in.entries = entries;
    in.pending = mTree.mBackupSet();
    in.backupSetItems = backupSetItemsForListing();
    in.startupPath = mVolumes.startupPath();
    in.userExclusions = mUserSpecifiedExclusion + mDefaultUserProfileExcludeFilesArray;
    in.defaultExclusions = defaultExcludeFiles();
    in.showHidden = HVUtility::ShowHiddenFilesKey();
    const TreeVolumeNames names = mVolumes;
    in.exists = [names](const QString &d) { return QFileInfo::exists(names.toStored(d)); };
    // The mount table is read once per listing and kept as a set, so that asking about an entry is
    // a lookup and not another read.
    QSet<QString> virtualMounts;
    for (const Mounts::Mount &m : Mounts::mounted())
        if (FileSystemKinds::isVirtualFileSystemType(m.fsType))
            virtualMounts.insert(m.mountPoint);
    in.isVirtualMount = [names, virtualMounts](const QString &d) { return virtualMounts.contains(names.toStored(d)); };
    if (const BackupScope scope = scopeNow(); !scope.isEmpty()) {
        in.outsideScope = [names, scope](const QString &d) { return !scope.admits(names.toStored(d)); };
        in.leadsIntoScope = [names, scope](const QString &d) { return scope.leadsInto(names.toStored(d)); };
    }
    // The startup path is kept out of the match, so that no pattern can exclude the whole system
    // volume.
    if (!mPartialPatterns.isEmpty())
        in.partialExcluded = [names, patterns = mPartialPatterns](const QString &d) {
            return d != names.startupPath() && matchesAnyPattern(names.toStored(d), patterns);
        };
    return in;
}

// Lists the children of a node. The root's rows come from the volume names and are applied before
// the call returns; a folder is read in the background and its rows appear later. Nothing happens
// while a cancel is pending.
void FileSystemController::fetchchildrenForItem(TreeViewNode *node)
{
    if (!node || mCancel)
        return;
    TreeViewNode *root = mTree.mRootItem();
    if (node == root) {
        // The top rows are the volumes, not a folder's entries.
        QList<FolderEntry> entries;
        FolderListingResult r;
        const BackupScope scope = scopeNow();
        for (const QString &d : mVolumes.topDisplayPaths()) {
            // The network-drive tree: the shares alone.
            if (mNetworkOnly && (mVolumes.toStored(d) == QLatin1String("/") || !isNetworkDrive(mVolumes.toStored(d))))
                continue;
            FolderChild c;
            c.path = d;
            c.isDir = true;
            c.sizeText = QStringLiteral("-");
            // Ticks from the saved set follow in applyListing.
            c.state = root->mCheckState == 1 ? 1 : 0;
            // Another user's volume, or the computer itself (shown for the
            // way down to the home folder), is not offered.
            const QString stored = mVolumes.toStored(d);
            c.outsideScope = !scope.isEmpty() && !scope.admits(stored);
            r.children << c;
        }
        applyListing(node, r);
        return;
    }
    // Raised here and lowered when the result is delivered, also for a result that is then
    // dropped; otherwise loadingFinished would never come after a cancel.
    ++mThreads;
    const QString stored = mVolumes.toStored(node->fullPath());
    // The result finds its node again by path, because the node this pointer names may have been
    // replaced by the time the listing ends.
    const QString key = node->fullPath();
    FolderListingInput in = listingInputFor(node, {});
    const int pauseMs = loaderPauseMs;
    in.pause = [pauseMs] { Timing::sleepMs(pauseMs); };
    std::atomic_bool *cancel = &mCancel;
    const int generation = mGeneration;
    const std::shared_ptr<bool> alive = mAlive;
    QPointer<FileSystemController> self(this);
    QThreadPool::globalInstance()->start([=]() mutable {
        QList<FolderEntry> entries;
        QString error;
        // A failed read is traced and goes on with whatever entries there are, so that the result
        // is still delivered and the count of running listings comes down.
        if (!listFolder(stored, &entries, &error))
            trace(QStringLiteral(" fetchAndProcessChildInBackground-FilePath:%1 :errorInfo: %2\n").arg(key, error));
        in.entries = entries;
        in.cancelled = [cancel, alive] { return !*alive || cancel->load(); };
        const FolderListingResult result = buildFolderChildren(in);
        // Posted to the application object, not to the controller, which may be gone by then; the
        // guarded pointer is tested first on arrival.
        QMetaObject::invokeMethod(
            qApp, [self, key, result, generation] {
                if (!self)
                    return;
                --self->mThreads;
                TreeViewNode *n = self->mTree.nodeForPath(key);
                // The generation is needed beside the cancel flag: refreshLocalView raises and
                // lowers that flag in one go, so a listing begun before it would find it down
                // again, but its generation is one behind.
                if (n && !result.cancelled && !self->mCancel && generation == self->mGeneration)
                    self->applyListing(n, result);
                // With three folders being listed, the view is reloaded and loadingFinished sent
                // once, after the third result.
                if (self->mThreads == 0) {
                    self->reloadData();
                    emit self->loadingFinished();
                }
            },
            Qt::QueuedConnection);
    });
}

// Carries the listing's findings over to the row. A missing item is marked isHistorySet, which
// holdsOnlyItsRows leaves out of its count, and the reason text set for an item outside the scope
// is what stops ticksFoldInto.
TreeNodePtr FileSystemController::nodeForChild(TreeViewNode *parent, const FolderChild &c)
{
    TreeNodePtr n = mTree.createNode(c.path, parent, c.state, c.isDir, c.sizeText, QString(), c.dateText);
    n->mSize = c.size;
    n->isExcluded = c.excluded;
    n->isHistorySet = c.missing;
    n->isExpanded = c.expanded;
    if (c.outsideScope)
        n->notOfferedReason = BackupScope::outsideReason();
    return n;
}

// The first listing fills the node in one step; a later one goes to addNewChildren, so that rows
// already shown, with their ticks and open folders, are not rebuilt.
void FileSystemController::applyListing(TreeViewNode *node, const FolderListingResult &result)
{
    if (result.cancelled)
        return;
    if (node->hasChildList() && !node->childList().isEmpty()) {
        addNewChildren(node, result);
    } else {
        // The view must hear of the rows and their number before the child list changes, and
        // childrenInserted closes the step once the ticks are settled.
        emit childrenAboutToBeInserted(node, int(result.children.size()));
        QList<TreeNodePtr> children;
        for (const FolderChild &c : result.children)
            children << nodeForChild(node, c);
        // A folder's rows in the tree's order; the top rows (the volumes,
        // the computer's own first) as the mount table gives them.
        node->children() = node == mTree.mRootItem() ? children : mTree.inCurrentOrder(children);
        // The ticks against the saved set as it is now: it may have come
        // while the folder was listed.
        mTree.resolvePendingIn(node);
        emit childrenInserted(node);
    }
    // After the view has the rows.
    const QStringList reopen = foldersToReexpand(node);
    if (!reopen.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, reopen] {
                for (const QString &path : reopen)
                    emit expandRequested(path);
            },
            Qt::QueuedConnection);
    // Each applied listing takes the walk towards the home folder one level further.
    fetchDefaultBackupSet(node);
}

namespace {

// The added slash keeps neighbours apart: /a/b/c is below /a/b, but /a/bc is not.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

// Returns the partly ticked subfolders that should open along with this one, so that the ticks
// inside them come into view. What the user opened is remembered for foldersToReexpand; an opening
// that merely follows from it is not.
QList<TreeViewNode *> FileSystemController::itemDidExpand(TreeViewNode *node, bool byUser)
{
    QList<TreeViewNode *> open;
    if (!node)
        return open;
    const QString path = node->fullPath();
    if (byUser) {
        mExpandItem << path;
        // Opening a folder cancels the collapses noted for it and for anything below it.
        mCollapseArray.erase(std::remove_if(mCollapseArray.begin(), mCollapseArray.end(),
                                            [&](const QString &p) { return isAtOrBelow(p, path); }),
                             mCollapseArray.end());
        mCurrentPath = path;
    }
    if (node->isAFile || !node->hasChildList() || node->childList().isEmpty())
        return open;
    const QString desktop = mHomeFolder.isEmpty() ? QString() : mVolumes.toDisplay(mHomeFolder) + QStringLiteral("/Desktop");
    for (const TreeNodePtr &c : node->childList()) {
        if (c->isAFile || c->mCheckState != -1 || c.get() == mTree.mDummyNode())
            continue;
        if (mCurrentPath.isEmpty())
            mCurrentPath = path;
        // When the opening began at the startup volume, the cascade stops short of the Desktop
        // folder. If the user opened the home folder itself, a partly ticked Desktop opens too.
        if (mCurrentPath == mVolumes.startupPath() && c->fullPath() == desktop)
            continue;
        open << c.get();
    }
    return open;
}

void FileSystemController::itemDidCollapse(TreeViewNode *node)
{
    if (!node)
        return;
    const QString path = node->fullPath();
    mCollapseArray << path;
    // Openings remembered at or below the folder are dropped: with /a, /a/b and /a/b/c noted,
    // collapsing /a/b leaves /a alone.
    mExpandItem.erase(std::remove_if(mExpandItem.begin(), mExpandItem.end(),
                                     [&](const QString &p) { return isAtOrBelow(p, path); }),
                      mExpandItem.end());
}

// Picks from a freshly listed node the partly ticked folders that have no rows yet and lie at or
// below something the user had opened. Reopening them leads to further listings, which bring this
// method back for the next level.
QStringList FileSystemController::foldersToReexpand(const TreeViewNode *node) const
{
    QStringList out;
    if (!node || !node->hasChildList() || mExpandItem.isEmpty())
        return out;
    const QString system = mVolumes.startupPath();
    QString home, users;
    QStringList defaults;
    if (!mHomeFolder.isEmpty()) {
        home = mVolumes.toDisplay(mHomeFolder);
        // The first part is empty because the path starts with a slash: /home/u gives "", "home"
        // and "u", so part 1 names the folder that holds the homes.
        const QStringList parts = mHomeFolder.split(QLatin1Char('/'));
        if (parts.size() > 1)
            users = system + QLatin1Char('/') + parts.at(1);
        for (const char *item : {"Desktop", "Music", "Library/Mail", "Pictures", "Documents", "Videos"})
            defaults << home + QLatin1Char('/') + QLatin1String(item);
    }
    for (const TreeNodePtr &c : node->childList()) {
        if (c->isAFile || c->mCheckState != -1 || c.get() == mTree.mDummyNode() || c->hasChildList())
            continue;
        const QString p = c->fullPath();
        for (const QString &e : mExpandItem) {
            const bool fromTop = e == users || e == home || e == system;
            // Having opened the volume, the folder of the homes or the home folder does not reopen
            // the default folders. With just the home folder noted, a partly ticked Music stays
            // closed while a partly ticked work folder opens; Music opens again if it was noted
            // itself.
            if (fromTop && std::any_of(defaults.begin(), defaults.end(), [&](const QString &d) { return isAtOrBelow(p, d); }))
                continue;
            if (isAtOrBelow(p, e)) {
                out << p;
                // One match is enough; going on would name the folder again for another noted
                // path.
                break;
            }
        }
    }
    return out;
}

// Starts the view afresh: no remembered openings, the first sort key and a new tree.
void FileSystemController::refreshLocalView()
{
    mExpandItem.clear();
    mCollapseArray.clear();
    mCurrentPath.clear();
    mTree.setSortKey(0);
    // Listings still running belong to the tree being replaced.
    ++mGeneration;
    // Raised just so that reloadIfCancelled does its work, which lowers it again. Results still on
    // their way are therefore kept out by the new generation, not by this flag.
    mCancel = true;
    reloadIfCancelled();
}

// Opens the way down to the home folder one level at a time, so that its default folders have rows
// to move. For /home/u the walk lists the system volume, then home, then u; an unlisted folder is
// fetched, and applyListing calls back here when its rows are in. At the home folder it ends with
// addDefaultBackupsetToRoot.
void FileSystemController::fetchDefaultBackupSet(TreeViewNode *node)
{
    if (mNetworkOnly || mCancel || mHomeFolder.isEmpty() || !node)
        return;
    const QString home = mVolumes.toDisplay(mHomeFolder);
    const QString path = node->fullPath();
    if (path == home) {
        addDefaultBackupsetToRoot();
        return;
    }
    // A listing the user asked for elsewhere also ends up here; a folder that does not lead to the
    // home folder must not start the walk.
    if (node != mTree.mRootItem() && !home.startsWith(path + QLatin1Char('/')))
        return;
    // The next folder on the way down to the home folder; one listed
    // already passes the walk on at once.
    for (const TreeNodePtr &c : node->childList()) {
        const QString p = c->fullPath();
        if (c->isAFile || c.get() == mTree.mDummyNode() || (p != home && !home.startsWith(p + QLatin1Char('/'))))
            continue;
        if (c->hasChildList())
            fetchDefaultBackupSet(c.get());
        else
            fetchchildrenForItem(c.get());
        // One child is followed, and the rest of the way is left to that child's own listing.
        return;
    }
}

void FileSystemController::addDefaultBackupsetToRoot()
{
    TreeViewNode *root = mTree.mRootItem();
    if (!root || mCancel)
        return;
    const QString home = mVolumes.toDisplay(mHomeFolder);
    // On top in the order every folder's rows have, not the set's own.
    QStringList items = DefaultBackupSet::itemsIn(mHomeFolder);
    std::sort(items.begin(), items.end(),
              [](const QString &a, const QString &b) { return sortsBefore(true, a, true, b); });
    for (const QString &stored : std::as_const(items)) {
        // Default folders without a row are passed over, and so is a row whose displayParent is
        // set, which keeps a repeated walk from moving it again.
        const TreeNodePtr node = mTree.mMapTable().value(mVolumes.toDisplay(stored));
        // Only the home folder's own rows: a default folder further down
        // stays in its place.
        if (!node || node->displayParent || !node->parent || node->parent->fullPath() != home)
            continue;
        // showOnTop changes the row's place in the view, so the view is told before and after the
        // move.
        emit rowAboutToMoveToTop(node.get());
        root->showOnTop(node);
        emit rowMovedToTop();
    }
}

void FileSystemController::addNewChildren(TreeViewNode *node, const FolderListingResult &result)
{
    // A folder listed again (expanded once more): what appeared on the disk
    // since goes in at its place in the listing's order; the rows already
    // shown keep their ticks.
    QList<TreeNodePtr> &children = node->children();
    for (const FolderChild &c : result.children) {
        // Looks through the tree by path and not just through this node's children, so an item
        // that already has a row is not given a second one.
        if (mTree.nodeForPath(c.path))
            continue;
        const TreeNodePtr made = nodeForChild(node, c);
        // A new volume goes last among the top rows; a new item of a folder
        // at its place in the tree's order.
        qsizetype row = node == mTree.mRootItem() ? children.size() : 0;
        // Steps past the rows the new one does not come before. By name, b among a and c passes a,
        // stops at c and goes in at 1. For the root the search starts at the end, so the loop does
        // not run and the volume is appended.
        while (row < children.size() && !mTree.comesBefore(*made, *children.at(row)))
            ++row;
        // Sent for one row at a time, because each insertion shifts the positions that the next
        // one is counted from.
        emit childAboutToBeInserted(node, int(row));
        children.insert(row, made);
        emit childInserted();
    }
}
