#pragma once
// The model behind the tri-state selection trees: the loaded part of the
// tree, a map from path to node, the selected paths whose nodes are not
// loaded yet (pending paths), the tick rules and the readers that turn the
// ticks back into a selection.
//
// Paths here are the tree's display form: the local trees hang every
// volume under the synthetic root kVolumesRoot, the system volume as
// kVolumesRoot + "/" + the computer's name; TreeVolumeNames converts to the
// stored form of the backup-set files ("/" for the system volume, a mount
// point for a mounted volume).
//
// Plain C++ over QtCore: the owner's delegate redraws and saves, the
// environment names the startup path, the home folder's default items and
// the mounted volumes. The model belongs to the main thread; the folder
// loaders hand their finished child lists to it (FolderLoader.h).
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class TreeViewNode;
using TreeNodePtr = std::shared_ptr<TreeViewNode>;

class TreeViewNode {
public:
    TreeViewNode(const QString &path, TreeViewNode *parent, int state, bool isDir, const QString &fileSize,
                 const QString &version, const QVariant &date);

    QString relativePath;
    TreeViewNode *parent = nullptr;
    int mCheckState = 0;
    bool isAFile = false;
    bool isExpanded = false;
    bool isHistorySet = false;
    bool isExcluded = false;
    // Why the row is shown but not offered (greyed, not tickable unless
    // ticked already, so a saved tick can still be taken off); empty for
    // a row that may be chosen.
    QString notOfferedReason;
    QString fileSize;
    QVariant modificationDate;
    QString fileVersion;
    qint64 mSize = 0;

    // The child list, created on first use; every call marks the node
    // expanded (the list then speaks for the folder).
    QList<TreeNodePtr> &children();
    // The list without marking anything (empty when never created).
    const QList<TreeNodePtr> &childList() const { return mChildren; }
    bool hasChildList() const { return mHasList; }
    // -1 for a file, else the list's length.
    int numberOfChildren() const { return isAFile ? -1 : int(mChildren.size()); }
    TreeViewNode *childAtIndex(int i) const { return i >= 0 && i < mChildren.size() ? mChildren.at(i).get() : nullptr; }
    int indexOfChild(const TreeViewNode *child) const;
    QString fullPath() const;

    // Where the row is shown, when not under its parent: a shortcut at the
    // top of the tree (the home folder's Documents shown as a top row).
    // The tick rules, the paths and the saved set still go through
    // parent; only the view places the row elsewhere.
    TreeViewNode *displayParent = nullptr;
    TreeViewNode *shownUnder() const { return displayParent ? displayParent : parent; }
    // The rows of the view below this node: the shortcuts it shows first,
    // then its children that are not shown elsewhere.
    int displayRowCount() const;
    TreeViewNode *displayChildAt(int row) const;
    // The row of a node shown here; -1 when it is not.
    int displayRowOf(const TreeViewNode *node) const;
    // The row a child put into the child list at index would take.
    int displayRowForChildIndex(int index) const;
    // Shows node (a child of another folder) as this node's next top row.
    void showOnTop(const TreeNodePtr &node);
    int shownOnTopCount() const { return int(liveShortcuts().size()); }

    // Comparators: negative, 0 or positive.
    int compareNameAscending(const TreeViewNode &o) const;
    int compareNameDescending(const TreeViewNode &o) const;
    int compareSize(const TreeViewNode &o) const;
    int compareVersion(const TreeViewNode &o) const;
    int compareDate(const TreeViewNode &o) const;

private:
    // The shortcut rows shown first; weak, as their folder owns them.
    QList<TreeViewNode *> liveShortcuts() const;

    QList<TreeNodePtr> mChildren;
    bool mHasList = false;
    QList<std::weak_ptr<TreeViewNode>> mShownOnTop;
    // Whether some child was ever shown elsewhere (the rows then skip it).
    bool mLendsRows = false;
};

// What the model asks of its owner.
class TreeViewControllerDelegate {
public:
    virtual ~TreeViewControllerDelegate() = default;
    virtual void reloadData() = 0;
    virtual void saveDataToDisk() {}
    virtual void saveHistoryDataToDisk() {}
    virtual void saveEmptyDataToDisk() {}
    virtual void setmCancelOperation(bool) = 0;
    // The local selection trees answer true: the home-folder rules apply.
    virtual bool homeFolderRules() const { return false; }
    // The restore browser's trees save after every tick.
    virtual bool saveAfterEveryToggle() const { return false; }
    // Whether folder, its rows all ticked, is ticked itself (and so saved in
    // their place).
    virtual bool ticksFoldInto(const TreeViewNode *) const { return true; }
    // The same when a listing finds a saved path as the folder's only row:
    // false keeps the saved path as it is (the folder holds more).
    virtual bool ticksFoldIntoOnListing(const TreeViewNode *folder) const { return ticksFoldInto(folder); }
};

// What the model needs to know of the machine.
struct TreePathEnvironment {
    // The display path of the system volume (root + "/" + computer name).
    QString startupPath;
    // The display path of the home folder and of its default items.
    QString homeFolder;
    QStringList homeDefaultItems;
    // Stored form of every mounted volume, the system volume as "/".
    std::function<QStringList()> mountedVolumes;
    // Whether an item exists at a display path.
    std::function<bool(const QString &)> exists;
    // Display form to stored form and back (TreeVolumeNames); without them
    // only the startup path is rewritten.
    std::function<QString(const QString &)> toStored;
    std::function<QString(const QString &)> toDisplay;
};

class TreeViewController {
public:
    static const QString kVolumesRoot;
    static const QString kLoadingText;   // "Loading..."

    // Names as a person reads them: "clip 2" before "clip 10", case aside.
    // Every tree of the application orders its rows by it.
    static int compareNames(const QString &a, const QString &b);

    TreeViewController();

    void setDelegate(TreeViewControllerDelegate *delegate) { mDelegate = delegate; }
    TreeViewControllerDelegate *delegate() const { return mDelegate; }
    void setEnvironment(const TreePathEnvironment &env) { mEnv = env; }
    const TreePathEnvironment &environment() const { return mEnv; }

    void setRootNodeWithPath(const QString &path);
    void setDummyNodeWithMessage(const QString &message);
    TreeViewNode *mRootItem() const { return mRoot.get(); }
    TreeViewNode *mDummyNode() const { return mDummy.get(); }
    TreeNodePtr rootPtr() const { return mRoot; }
    TreeNodePtr dummyPtr() const { return mDummy; }

    // Creates a node, registered in the map under its key.
    TreeNodePtr createNode(const QString &path, TreeViewNode *parent, int state, bool isDir, const QString &fileSize,
                           const QString &version, const QVariant &date);
    TreeViewNode *nodeForPath(const QString &key) const;
    const QHash<QString, TreeNodePtr> &mMapTable() const { return mMap; }
    void removeFromMap(const QString &key) { mMap.remove(key); }
    // A loaded folder about to be listed again: its fully ticked
    // descendants (by whole path components) join the pending set so the
    // new listing shows them ticked, every descendant leaves the map and
    // the folder is left without children.
    void releaseChildrenForRelisting(TreeViewNode *folder);
    // The item at key renamed to name where it stands: the node takes the
    // name, and its map key, the keys below it (a folder's loaded rows)
    // and the pending and earlier-selection paths on or below it take the
    // new path. The row keeps its place, ticks and open folders. The
    // renamed node, or null when key is not loaded or a sibling already
    // has that name.
    TreeViewNode *renameNodeWithPath(const QString &key, const QString &name);

    void addNodeWithPath(const QString &path, int state, bool isDir, const QString &fileSize, const QString &version,
                         const QVariant &date);
    void toggleCheckboxStateforNode(TreeViewNode *node);
    void updateChildNode(TreeViewNode *node);
    void updateDummyNodeChild(TreeViewNode *node);
    void removeNodeWithPath(const QString &path);
    void removeNodesWithPathArray(const QStringList &paths);
    void deleteNodeFromTreeWithPath(const QString &path);
    void removeAllNode();
    void clearAllNodes();
    void saveWithReload(bool reload);

    QSet<QString> getBackupSet() const;
    QSet<QString> getMaskedBackupSet() const;
    // The topmost ticked nodes; empty when there are none.
    QList<TreeViewNode *> getAllSelectedNode() const;

    const QSet<QString> &mBackupSet() const { return mPending; }
    void setBackupSet(const QSet<QString> &paths) { mPending = paths; }
    // The saved selection of a local tree arrives: it becomes the pending
    // paths, and every row already loaded takes the tick a listing made
    // now would give it (ticked when saved, partly ticked above a saved
    // path, else as its parent), so that the rows show the same whether
    // the tree was listed before or after the set came. Rows that became
    // ticked leave the pending paths, as a listing resolves them.
    void loadSavedSet(const QSet<QString> &paths);
    // The same for the rows of one folder just listed, against the pending
    // paths as they are now (the set may have come while it was listed).
    void resolvePendingIn(TreeViewNode *folder) { resolvePendingBelow(folder, false); }
    void additemToBackupSet(const QString &path) { mPending.insert(path); }
    // Adds a pending path and drops the pending paths under it.
    void addPendingPath(const QString &path);
    void removePendingPath(const QString &path) { mPending.remove(path); }
    bool hasPendingUnder(const QString &path) const;
    const QSet<QString> &getHistorySet() const { return mHistory; }
    void setHistorySet(const QSet<QString> &paths) { mHistory = paths; }

    int sortKey() const { return mSortKey; }
    void setSortKey(int key) { mSortKey = key; }
    // A column order the view asks for: the column's key ("fileName",
    // "fileSize", "fileVersion", "modificationDate") and its direction.
    struct SortDescriptor {
        QString key;
        bool ascending = true;
    };
    // The number of a column's key (0 name, 1 size, 2 version, 3 date), -1
    // for any other key.
    static int sortKeyFor(const QString &key);
    // Sorts a node's subtree by the first descriptor, whose key becomes
    // sortKey; nothing for an empty list or a key of no column. The list
    // stays as the view's current order, which new listings follow.
    void sortNodeRecursively(TreeViewNode *node, const QList<SortDescriptor> &descriptors);
    const QList<SortDescriptor> &sortDescriptors() const { return mSortDescriptors; }
    // A listed folder's children in the current order: by name first,
    // then by the view's first descriptor (sortKey, ascending, without
    // one).
    QList<TreeNodePtr> inCurrentOrder(const QList<TreeNodePtr> &nodes) const;
    bool comesBefore(const TreeViewNode &a, const TreeViewNode &b) const;
    // Sorts a node's subtree: key 0 name, 1 size, 2 version, 3 date. Ends
    // at once when key is no longer sortKey (another order was chosen).
    void sortNodeRecursively(TreeViewNode *node, bool ascending, int key);
    static QList<TreeNodePtr> sortArray(const QList<TreeNodePtr> &nodes, bool ascending, int key);
    // Every loaded level below node sorted so (whatever the tree's key).
    static void sortAllLevels(TreeViewNode *node, bool ascending, int key);

    // The display path with the stored form's system volume written as "/".
    QString maskedPath(const QString &displayPath) const;

private:
    enum class Move { None, OffUnderOn, OffUnderMixed, OnUnderOff, OnUnderNotOff };
    static Move moveFor(int state, const TreeViewNode *parent);
    void applyMove(TreeViewNode *node, Move move, bool homeRuleOnUnderNotOff);
    void markAncestorsMixed(TreeViewNode *node);
    bool isHomeFolder(const TreeViewNode *node) const;
    bool foldsInto(const TreeViewNode *folder) const { return !mDelegate || mDelegate->ticksFoldInto(folder); }
    bool foldsOnListing(const TreeViewNode *folder) const
    {
        return !mDelegate || mDelegate->ticksFoldIntoOnListing(folder);
    }
    void pendingRemovalWalk(const QString &path);
    void resolvePendingBelow(TreeViewNode *node, bool deep);
    void redraw();
    QString nearestAncestorWithNode(const QString &path) const;

    TreeNodePtr mRoot;
    TreeNodePtr mDummy;
    QHash<QString, TreeNodePtr> mMap;
    QSet<QString> mPending;
    QSet<QString> mHistory;
    // An earlier selection's say on a path being added: on when the path
    // was chosen, mixed (those paths made pending) when paths below it
    // were; else state.
    int takeFromHistory(const QString &path, int state);
    TreeViewControllerDelegate *mDelegate = nullptr;
    TreePathEnvironment mEnv;
    int mSortKey = 0;
    QList<SortDescriptor> mSortDescriptors;
};

// Between the tree's display form and the stored form of the backup-set
// files. The system volume shows as kVolumesRoot/<computer name>, a mounted
// volume as kVolumesRoot/<last component of its mount point> (a second
// volume of the same name gets " 2", " 3"... after it).
class TreeVolumeNames {
public:
    TreeVolumeNames() = default;
    TreeVolumeNames(const QString &computerName, const QStringList &mountPoints);
    static TreeVolumeNames current();
    // These names with the mount points not named yet added: the volumes
    // named so far keep their display paths (also one since unmounted, so
    // its ticks keep their place).
    TreeVolumeNames withMountsAdded(const QStringList &mountPoints) const;

    QString startupPath() const { return mStartup; }
    // The top rows: the system volume first, then each mounted volume.
    QStringList topDisplayPaths() const;
    QStringList mountPoints() const { return mMounts; }
    QString toStored(const QString &displayPath) const;
    QString toDisplay(const QString &storedPath) const;
    // The display name of a top row.
    QString nameOf(const QString &displayPath) const;
    bool isVolumeDisplayPath(const QString &displayPath) const;

private:
    void addMount(const QString &mountPoint);

    QString mStartup;
    QStringList mMounts;          // mount points, longest first for lookups
    QHash<QString, QString> mDisplayOfMount;
    QHash<QString, QString> mMountOfDisplay;
};
