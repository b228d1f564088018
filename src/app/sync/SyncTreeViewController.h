#pragma once
// The selective sync tree without a display: one node per folder row, a
// path map, and the check-box rules of a click. States are 1 (the folder
// and all below it selected), 0 (unselected) and -1 (partly selected; also
// the root's and a placeholder's first state). The window fills the tree
// from listings and writes the states through to its selection list.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class SyncTreeViewNode : public std::enable_shared_from_this<SyncTreeViewNode> {
public:
    using Ptr = std::shared_ptr<SyncTreeViewNode>;
    using Map = QHash<QString, Ptr>;

    // Named by the path's last component under a parent, by the whole path
    // without one; registered in map (when given) under its full path.
    static Ptr create(const QString &path, const Ptr &parent, qint64 state, bool isDir, const QString &fileSize = QString(),
                      const QString &fileVersion = QString(), const QString &modificationDate = QString(), Map *map = nullptr);

    QString relativePath() const { return mName; }
    QString fullPath() const;
    Ptr parentNode() const { return mParent.lock(); }

    // The children in display order, made on first call (a file has none);
    // every call marks the node expanded.
    const QList<Ptr> &children();
    void setChildren(const QList<Ptr> &nodes);   // nothing before the list exists
    Ptr childAtIndex(qsizetype index);
    qsizetype numberOfChildren();                // -1 for a file
    bool ifNodeHaveChildren() const { return mHasList; }
    // The children list without making it.
    QList<Ptr> getChildren() const { return mChildren; }

    qint64 checkState() const { return mState; }
    void setCheckBoxState(qint64 state) { mState = state; }
    bool isAFile() const { return mIsFile; }
    bool isExpanded() const { return mExpanded; }
    void setIsExpanded(bool expanded) { mExpanded = expanded; }
    QString getFileSize() const { return mSize; }
    QString getModificationDate() const { return mDate; }
    QString getFileVersion() const { return mVersion; }

    // Sibling order: numbers by value, case ignored; names equal that way
    // are ordered by their code units so that the order is total.
    static int compareNames(const QString &a, const QString &b);
    int caseInsensitiveCompare(const SyncTreeViewNode &other) const { return compareNames(mName, other.mName); }

private:
    SyncTreeViewNode() = default;

    QString mName;
    std::weak_ptr<SyncTreeViewNode> mParent;
    QList<Ptr> mChildren;
    bool mHasList = false;
    qint64 mState = -1;
    bool mIsFile = false;
    bool mExpanded = false;
    QString mSize;
    QString mDate;
    QString mVersion;
};

class SyncTreeViewController {
public:
    using Ptr = SyncTreeViewNode::Ptr;

    // Called after every click (the window redraws its rows).
    void setDelegate(std::function<void()> reloadData) { mReload = std::move(reloadData); }

    void setRootNodeWithPath(const QString &path);
    void setDummyNodeWithMessage(const QString &message);
    Ptr mRootItem() const { return mRoot; }
    Ptr mDummyNode() const { return mDummy; }
    const SyncTreeViewNode::Map &mMapTable() const { return mMap; }
    SyncTreeViewNode::Map *map() { return &mMap; }
    Ptr getNodeForPath(const QString &path) const { return mMap.value(path); }

    // A click on node's check box. A row without parent other than the
    // root (a placeholder) changes nothing.
    void toggleCheckboxStateforNode(const Ptr &node);
    // The node's state pushed down to its loaded descendants.
    void updateChildNode(const Ptr &node);
    // The root's state from the top-level folders: theirs when they all
    // share 0 or 1, else -1.
    void setRootNodeState();

    void clearAllNodes();
    void clearRootNode() { mRoot.reset(); }
    // Rows below path that a new listing replaces leave the map.
    void forgetBelow(const QString &path);

    static void sortSiblings(QStringList &paths);

private:
    void walk(const Ptr &from, int kind);

    Ptr mRoot;
    Ptr mDummy;
    SyncTreeViewNode::Map mMap;
    std::function<void()> mReload;
};
