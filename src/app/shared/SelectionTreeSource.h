#pragma once
// What a selection tree's item model (SelectionTreeModel) draws from: the
// tree of nodes, the lazy loading of a folder's children and the signals
// that tell the model about finished loads. The Backup tab's local tree
// (FileSystemController) and the Restore tab's account tree are sources.
#include <QObject>
#include <QString>

class TreeViewController;
class TreeViewNode;

class SelectionTreeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual TreeViewController *mController() = 0;
    // Starts loading the children of a folder that has none yet; the
    // source answers with childrenAboutToBeInserted/childrenInserted (or
    // loadingFinished), or with fetchNotStarted when it cannot list now.
    virtual void fetchchildrenForItem(TreeViewNode *node) = 0;
    // While true the tree shows no rows.
    virtual bool mCancelAllOperation() const = 0;
    // The top rows are volumes (drive icons) rather than folders.
    virtual bool topRowsAreVolumes() const { return true; }
    // The text of the first column's header.
    virtual QString nameHeader() const { return QStringLiteral("  My Local"); }
    // The icon before the name column's header text, by its theme name
    // ("computer", "network-workgroup"; none by default).
    virtual QString nameHeaderIcon() const { return QString(); }
    // Whether a folder being listed shows one row "Loading..." until its
    // rows arrive (a tree whose folders may take long to list).
    virtual bool showsLoadingRow() const { return false; }
    // Whether the tree has a "Version" column after "Date Modified".
    virtual bool showsVersionColumn() const { return false; }
    // The text of a node's name column (its name unless a view shows it
    // otherwise).
    virtual QString displayName(const TreeViewNode *node) const;
    // Whether a row takes a tick, opens and expands on a double click. A
    // tree without exclusions offers every row; the Backup tab's tree of a
    // deduplicating account holds back what lies under an excluded folder.
    virtual bool isItemNotExcluded(const TreeViewNode *node) const
    {
        Q_UNUSED(node);
        return true;
    }
    // Whether a folder row offers to open: a tree may hold back a row
    // whose item is gone from the disk (nothing to list below it).
    virtual bool isItemExpandable(const TreeViewNode *node) const
    {
        Q_UNUSED(node);
        return true;
    }
    // The user is about to tick or untick node (its state not changed yet).
    virtual void aboutToToggle(TreeViewNode *node) { Q_UNUSED(node); }
    // A local file or folder dropped on the tree; false when not taken.
    virtual bool addDroppedPath(const QString &path)
    {
        Q_UNUSED(path);
        return false;
    }
    // The files and folders of one drop, taken together (one question
    // for the lot where a view asks one).
    virtual bool addDroppedPaths(const QStringList &paths)
    {
        bool any = false;
        for (const QString &path : paths)
            any = addDroppedPath(path) || any;
        return any;
    }

signals:
    // The whole tree is about to be replaced, and was (a new root).
    void treeAboutToBeReplaced();
    void treeReplaced();
    void reloadRequested();
    void childrenAboutToBeInserted(TreeViewNode *node, int count);
    void childrenInserted(TreeViewNode *node);
    // A folder's shown rows about to go (a new listing replaces them), and
    // gone.
    void childrenAboutToBeRemoved(TreeViewNode *node);
    void childrenRemoved();
    // One child put into a folder already shown, at that row.
    void childAboutToBeInserted(TreeViewNode *node, int row);
    void childInserted();
    // A loaded row about to be shown at the top of the tree (its node's
    // display parent becomes the root), and shown there.
    void rowAboutToMoveToTop(TreeViewNode *node);
    void rowMovedToTop();
    void loadingFinished();
    // The loaded rows are about to be put in another order, and were (the
    // same nodes: what is open stays open).
    void rowsAboutToBeSorted();
    void rowsSorted();
    // No load of the folder was started (nobody signed in yet, listings
    // stopped): the folder is no longer loading and may be asked again.
    void fetchNotStarted(TreeViewNode *node);
};
