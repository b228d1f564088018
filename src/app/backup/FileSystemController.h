#pragma once
// The controller behind the online backup set's selection tree: the tree
// model's delegate, the folder loaders, and the backup-set files (lists 20
// and 21, size tables 80 and 81 with mirror 127, flag 88, dedup tables 82
// and 83, expand state 121) through which the selection reaches the daemon.
//
// Every file is written whole and atomically, 0600, in a 0700 folder of the
// user's; a missing list folder is created. A list that cannot be written
// is shown to the user, and the save reports failure so that the window
// that asked for it stays open (nothing is retried with other rights).
#include "BackupScope.h"
#include "FolderLoader.h"
#include "SelectionTreeSource.h"
#include "TreeViewController.h"
#include "utility/BackupSetSizeFiles.h"
#include "protocol/EnumerationMessages.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class AlertAsker;

class QFileSystemWatcher;

class FileSystemController : public SelectionTreeSource, public TreeViewControllerDelegate {
    Q_OBJECT
public:
    explicit FileSystemController(QObject *parent = nullptr);
    ~FileSystemController() override;

    TreeViewController *mController() override { return &mTree; }
    const TreeVolumeNames &volumeNames() const { return mVolumes; }
    // Takes the volumes and the home folder of the user; sets the root.
    void setVolumeNames(const TreeVolumeNames &names, const QString &homeFolder);
    // Volumes mounted since the tree was built get their top rows, ticked
    // as the saved set asks; the rows shown keep their ticks. A volume
    // that went keeps its row until the tree is built again, so its ticks
    // stay in the saved set.
    void addMountedVolumes(const QStringList &mountPoints);
    void setUserName(const QString &userName) { mUserName = userName; }
    QString userName() const { return mUserName; }
    void setAsker(AlertAsker *asker) { mAsker = asker; }

    // What the save needs to know of the account and the machine; the
    // defaults ask HVUtility and the file system.
    std::function<bool()> isDedupServer;
    std::function<bool()> isDedupMode;
    std::function<bool(const QString &)> isNetworkDrive;
    // The used space of a volume root ("%llu"; "0" when unreadable).
    std::function<QString(const QString &)> volumeUsedSpace;
    // Told the path of the list just written (the backup view re-reads it).
    std::function<void(const QString &)> backupSetSavedAtPath;
    int retryDelayMs = 1000;
    int loaderPauseMs = 1000;

    // ---- The backup-set files ----------------------------------------------
    void loadDataFromDisk();
    void saveDataToDisk() override;
    void saveEmptyDataToDisk() override;
    void saveHistoryDataToDisk() override {}
    // A tree that only chooses (the local selection window's): it writes no
    // file of the online set; its owner takes selection() and saves it.
    void setSelectionOnly(bool on) { mSelectionOnly = on; }
    // The network-drive twin (the network-drive selection window's tree):
    // only network shares at the top; its save writes list 21 (what lies
    // on a share, and what the list held before), table 81, flag 88 and
    // "IsMappedDriveSelectedForBackup" of file 121 ("IsExpanded" is left
    // as it is); its exclusions send the daemon nothing.
    void setNetworkOnly(bool on) { mNetworkOnly = on; }
    bool isNetworkOnly() const { return mNetworkOnly; }
    // Ticks the stored paths (pending until their folders are listed).
    void loadSelection(const QStringList &stored);
    // The ticked items in stored form, sorted.
    QStringList selection() const;
    // While deferred (a selection window is open), ticks change only the
    // tree; nothing is written until the deferral ends.
    void setDeferSaves(bool on) { mDeferSaves = on; }
    bool savesDeferred() const { return mDeferSaves; }
    // The tree shows the saved set again; nothing is written.
    void reloadSavedSelection();
    // A set the console or the daemon changed: the tree shows it and it is
    // saved back in stored form with its size request, as a load does
    // (unless a selection window holds the saves).
    void remoteLoadDataFromDisk();
    // The result of the last save: false when its list could not be written.
    bool lastSaveSucceeded() const { return mLastSaveOk; }
    bool saveBackupSetForSizeCalculation(const QStringList &paths, bool isNetworkDrive);
    bool saveBackupSetForSizeCalculationForDedup(const QStringList &paths);
    bool seprateNetworkDriveBackupSet();
    QString pathForDataFile() const;
    // A backup-set list's paths; empty when the file is missing or unreadable.
    static QStringList readList(const QString &path);
    static QString pathForCode(int code);
    // Adds a path (stored or display form) as a ticked folder and saves.
    void addPathForBackup(const QString &path);
    // Ticks the given folders (stored form) on top of the saved set, then
    // saves and shows the result; folders not loaded yet wait as pending
    // paths and resolve as their parents load.
    void addDefaultBackupset(const QStringList &storedPaths);
    bool addDroppedPath(const QString &path) override
    {
        addPathForBackup(path);
        return true;
    }
    // Where the Backup tab takes a drop on its tree: as one on its list,
    // so that a deduplicating account's running backup asks whether to
    // restart with the larger set first. Unset, the paths are added.
    std::function<bool(const QStringList &paths)> dropPaths;
    bool addDroppedPaths(const QStringList &paths) override
    {
        return dropPaths ? dropPaths(paths) : SelectionTreeSource::addDroppedPaths(paths);
    }

    // ---- Backup stores ------------------------------------------------------
    // A tick on a "Backups.backupdb" folder also picks the store in the
    // account's list of backup stores (the advanced settings show it), an
    // untick drops it; each change is announced on the bus. While a
    // selection window is open the changes wait for its save and are
    // dropped with its cancel, as the ticks are.
    void aboutToToggle(TreeViewNode *node) override;
    static QString timeMachineListPath(const QString &userName);
    // Rows removed from a backup-set list: the picked stores among them (or
    // below them) leave the list of backup stores too; removing the whole
    // set empties that list. Announced on the bus when the list changed.
    void dropRemovedStores(const QStringList &removedPaths, bool wholeSet);

    // ---- Exclusions ----------------------------------------------------------
    // The settings file holding the account's exclusions, and the
    // administrator's lock file; the defaults are the signed-in account's.
    std::function<QString()> settingsFile;
    std::function<QString()> lockFile;
    // Whether a backup runs or the set is being counted (no exclusion
    // changes then).
    std::function<bool()> isBusy;
    // Tells the daemon the exclusions changed.
    std::function<void(const ExcludeChangedMessage &notice)> sendExcludeChanged;
    std::function<QString()> profileName;
    bool lockExcludeDetail() const;
    // On a deduplicating account a row under an excluded folder, and an
    // excluded row the lists name (or the boot volume), is held back: its
    // box, its disclosure and its double click are off. Every row passes
    // on other accounts.
    bool isItemNotExcluded(const TreeViewNode *node) const override;
    bool showsLoadingRow() const override { return true; }
    // The network-drive tree opens a folder only while its path exists (a
    // missing item of the set, or a share gone, lists nothing).
    bool isItemExpandable(const TreeViewNode *node) const override;
    // Whether the context menu's exclude/include entry is enabled.
    bool canChangeExclusion() const;
    bool isPartOfUserSpecificDefaultExclusion(const QString &storedPath) const;
    // The system's items hidden at a volume's top level (suffixes of a
    // display path), when system files are to be excluded; else empty.
    static QStringList defaultExcludeFiles();
    // "Exclude this folder from backup" and its three siblings.
    static QString excludeEntryText(const TreeViewNode *node);
    // Excludes or includes the node at a display path; false (nothing
    // changed) when the entry is not allowed now or the setting cannot be
    // written.
    bool excludefilePath(const QString &displayPath);
    // "Folder size" of the tree's menu: "Calculating..." at once, then the
    // folder's size from a walk off the main thread that follows no link
    // (a volume's used space for "/" and mount points). Answered (the text
    // shown) through folderSizeShown.
    void getFolderSize(const QString &displayPath);
    std::function<void(const QString &displayPath, const QString &text)> folderSizeShown;
    // "Refresh" of the tree's menu: the folder is listed again, the ticks
    // of its rows kept; for the boot volume, the folder of the homes and
    // the home folder a full refresh with the saved set loaded again.
    void refreshNode(const QString &displayPath);
    // The folders expanded in the tree are watched: a folder made, renamed
    // or removed in one of them shows at once (listed again, the ticks
    // kept), not only once its parent is collapsed and expanded.
    void watchFolder(const QString &displayPath);
    void unwatchFolder(const QString &displayPath);
    QStringList watchedFolders() const { return mWatched.values(); }
    // The exclusion marks below a loaded node.
    void excludeNode(TreeViewNode *node);
    // Changes made in the exclusion settings pane: the marks of the loaded
    // rows follow at once ("add": excluded with all below; "Remove": the
    // mark cleared), and so do the lists new rows are marked from.
    void exclusionsAddedElsewhere(const QStringList &storedPaths);
    void exclusionRemovedElsewhere(const QString &storedPath);
    // The exclusion pane's name parts after a save: every loaded row whose
    // path holds one (as the daemon's walk matches them, ignoring case) is
    // marked excluded, and so are the rows listed later; a row no rule
    // excludes any more is cleared.
    void setPartialExclusions(const QStringList &names);
    // Whether a stored path holds one of the name parts.
    bool matchesPartialExclusion(const QString &storedPath) const;
    static bool matchesAnyPattern(const QString &storedPath, const QStringList &patterns);
    // Reads both exclusion lists and the name parts of the account again.
    void initializeUserExlusion();
    QStringList userExclusions() const { return mUserSpecifiedExclusion; }

    // ---- Loading -------------------------------------------------------------
    // Lists a folder; one already listed gets what was added on the disk
    // since (the page lists a folder again each time it is expanded).
    void fetchchildrenForItem(TreeViewNode *node) override;
    void setmCancelOperation(bool on) override { mCancel = on; }
    // A sign-out: listings still running are dropped and no folder is
    // listed until reloadIfCancelled().
    void cancelPendingWork() { mCancel = true; }
    // After a cancel: the cancel is lifted and the tree starts again from
    // its top rows (a folder whose listing was dropped would otherwise stay
    // "Loading..." for good); true when it did. The caller loads the saved
    // set and lists the top rows.
    bool reloadIfCancelled();
    bool mCancelAllOperation() const override { return mCancel; }
    int isThreadRunning() const { return mThreads; }
    // Applies a finished listing on the main thread (the loaders call it).
    void applyListing(TreeViewNode *node, const FolderListingResult &result);
    void addNewChildren(TreeViewNode *node, const FolderListingResult &result);
    // After a folder's listing: the folders down to the home folder are
    // listed in turn, so that the home folder's default folders (the
    // desktop, documents, music and pictures folders) can be shown as
    // shortcut rows at the top of the tree (addDefaultBackupsetToRoot).
    // They stay the home folder's rows for the ticks and the saved set.
    void fetchDefaultBackupSet(TreeViewNode *node);
    void addDefaultBackupsetToRoot();
    TreeNodePtr nodeForChild(TreeViewNode *parent, const FolderChild &child);
    // The input of a listing of node, with its entries (tests build them).
    FolderListingInput listingInputFor(TreeViewNode *node, const QList<FolderEntry> &entries) const;

    // ---- Expansion memory ----------------------------------------------------
    // A folder opened in the view. One the user opened is remembered (the
    // collapses remembered below it forgotten) and becomes where the
    // latest manual expansion started; one the tree opened itself is not.
    // Answers the partly ticked folders among its loaded rows to open now
    // (the home folder's desktop stays closed when the expansion started
    // at the boot volume).
    QList<TreeViewNode *> itemDidExpand(TreeViewNode *node, bool byUser);
    // A folder closed: remembered, and the expansions below it forgotten.
    void itemDidCollapse(TreeViewNode *node);
    QStringList expandedItems() const { return mExpandItem; }
    QStringList collapsedItems() const { return mCollapseArray; }
    // The partly ticked folders of a folder just listed that lie below a
    // folder the user opened and are not listed yet: the view opens them
    // (expandRequested, after the listing). Not from the Users folder, the
    // home folder or the boot volume into the home's default folders.
    QStringList foldersToReexpand(const TreeViewNode *node) const;
    // Full refresh: the memories emptied, running listings dropped, the
    // tree started again from its top rows (the caller loads the saved set).
    void refreshLocalView();

    // ---- Delegate ------------------------------------------------------------
    void reloadData() override { emit reloadRequested(); }
    bool homeFolderRules() const override { return true; }
    // The selection-only tree ticks a folder for its rows only when they
    // are all it holds on the disk (hidden items are not shown), and never
    // a folder above the home folder: the saved set is what was chosen.
    bool ticksFoldInto(const TreeViewNode *folder) const override;
    // A listing never turns a saved path into its whole folder while the
    // folder holds more on the disk than its rows (hidden items): the
    // saved set would grow by what nobody chose.
    bool ticksFoldIntoOnListing(const TreeViewNode *folder) const override;

signals:
    // A folder the view is to open as the tree's own expansion.
    void expandRequested(const QString &displayPath);

private:
    void watchedFolderChanged(const QString &stored);
    QFileSystemWatcher *mWatcher = nullptr;
    QHash<QString, QString> mWatched;   // stored path -> display path
    QSet<QString> mChangedFolders;       // stored paths waiting to be listed again
    // The saved lists (20 and 21) with extra, in display form.
    QSet<QString> savedSetWith(const QStringList &extra) const;
    bool writeListFile(const QString &path, const QStringList &list);
    // Sets the two keys of the expand-state file from the network list
    // before and after the save: a network drive in the set opens the
    // pane when the drives' set changed, else the pane stays as the user
    // left it (the first sign-in's default set, a permission change and
    // the sign-in's split save the online set again without changing it).
    void writeExpandState(const QStringList &networkBefore, const QStringList &networkAfter);
    // The shared size-file writer with this tree's volumes and delays.
    BackupSetSizeFiles sizeFiles() const;
    // Tells the user that what (the backup set, an exclusion) could not be
    // written to path.
    void showSaveFailure(const QString &path, const QString &what = QStringLiteral("The backup set"));
    QHash<QString, bool> backupSetItemsForListing() const;
    // Whether the folder's rows are everything it holds on the disk.
    bool holdsOnlyItsRows(const TreeViewNode *folder) const;

    // The store picks waiting for the selection window's save, in order.
    struct StorePick {
        QString storedPath;
        bool add = false;
    };
    QList<StorePick> mStorePicks;
    void applyStorePicks();
    // Writes the list of backup stores and announces it on the bus.
    void postStoreListNotice();
    void writeStoreList(const QString &path, const QStringList &list);

    bool isMarkedExcluded(const QString &displayPath) const;
    // The network-drive twin's saves.
    void saveNetworkDataToDisk();
    void saveEmptyNetworkDataToDisk();

    TreeViewController mTree;
    void setEnvironmentFor(const TreeVolumeNames &names);

    TreeVolumeNames mVolumes;
    QString mHomeFolder;
    // What the daemon will back up for the user, read again at each listing
    // (volumes come and go); empty (nothing judged) before a home is known
    // and in the network-drive tree.
    BackupScope scopeNow() const;
    QStringList mUserSpecifiedExclusion;
    QStringList mDefaultUserProfileExcludeFilesArray;
    // The name parts as match patterns.
    QStringList mPartialPatterns;
    QString mUserName;
    AlertAsker *mAsker = nullptr;
    bool mLastSaveOk = true;
    bool mDeferSaves = false;
    bool mSelectionOnly = false;
    bool mNetworkOnly = false;
    // The account whose saved set was loaded into the tree (the page was
    // shown), empty before.
    QString mSetLoadedFor;
    std::atomic_bool mCancel{false};
    int mThreads = 0;
    // Bumped by a full refresh: a listing started before it is dropped.
    int mGeneration = 0;
    QStringList mExpandItem;
    QStringList mCollapseArray;
    QString mCurrentPath;
    // Whether this controller still lives, for listings that end later.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
