#pragma once
// The selection tree for QTreeView: a QAbstractItemModel over a selection
// tree source (the Backup tab's local tree, the Restore tab's account
// tree). Folders load on first expansion (fetchMore) through the source;
// a row is shown under its node's display parent (a shortcut at the top)
// while its ticks follow its real parent;
// ticks go through the tree's toggle, the mixed state is
// Qt::PartiallyChecked; file URLs dropped on the tree go to the source.
//
// A folder being loaded is marked until its children arrive; in a tree
// whose source asks for it, it shows one row "Loading..." meanwhile (the
// tree's placeholder node: no tick box, no icon, not expandable). Nothing is
// fetched while the tree is being replaced (a view laid out by a widget
// shown meanwhile would list the new root once more after the reset), and
// the marks of rows that go are dropped with them: a mark left on a freed
// row would hold a new row made at its address as loading for good.
#include <QAbstractItemModel>
#include <QFileIconProvider>
#include <QIcon>
#include <QHash>
#include <QSet>

#include <functional>

class SelectionTreeSource;
class TreeViewNode;

class SelectionTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { FileName, Size, DateModified, Version };
    // The row's node path (display form), and whether the row is shown
    // away from its parent (a shortcut at the top).
    enum Role { PathRole = Qt::UserRole + 1, ShortcutRole };

    explicit SelectionTreeModel(SelectionTreeSource *source, QObject *parent = nullptr);
    ~SelectionTreeModel() override;

    // A header column as the tree's sort key (0 name, 1 size, 2 version,
    // 3 date).
    static int sortKeyOfColumn(int column);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A click on a column's header: the loaded tree is sorted again by
    // that column, and folders listed later follow the same order.
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::LinkAction; }

    // The row's node; the tree's placeholder node for a "Loading..." row.
    TreeViewNode *nodeAt(const QModelIndex &index) const;
    bool isPlaceholder(const QModelIndex &index) const;
    QModelIndex indexForPath(const QString &displayPath) const;
    bool isLoading(const QModelIndex &index) const;

    // While it answers true the ticks cannot change (an administrator's
    // lock): no check box toggles and nothing dropped is taken.
    std::function<bool()> isReadOnly;

    // The context menu's Exclude action, until exclusions are built here.
    std::function<void(const QString &storedPath)> excludeHook;

    // A row's name edited in place: while isRenamable answers true for a
    // row its name can be edited; the committed text goes to renameHook
    // and the row keeps its name until the tree says otherwise.
    std::function<bool(const TreeViewNode *)> isRenamable;
    std::function<void(TreeViewNode *, const QString &)> renameHook;

    // The row of a loaded node (invalid for the root or none).
    QModelIndex indexOf(TreeViewNode *node) const;

private:
    void refreshAll();
    // The "Loading..." row under a folder: shown when its listing starts,
    // gone (with the row signals) before its rows come or when none will.
    void showPlaceholder(TreeViewNode *folder);
    void dropPlaceholder(TreeViewNode *folder);
    void dropAllPlaceholders();
    QModelIndex placeholderIndex(TreeViewNode *folder, int column) const;
    // A placeholder's row under its folder (after the folder's own rows).
    int placeholderRow(const TreeViewNode *folder) const;
    // Drops the marks of the rows below node (they are about to go).
    void forgetLoadingBelow(const TreeViewNode *node);

    SelectionTreeSource *mController;
    QSet<const TreeViewNode *> mLoading;
    // One tag per folder showing its "Loading..." row: the row's index
    // points at the tag, which names the folder.
    struct Placeholder {
        TreeViewNode *folder;
    };
    QHash<const TreeViewNode *, Placeholder *> mPlaceholders;
    QHash<const void *, TreeViewNode *> mPlaceholderFolders;
    bool mMoving = false;
    bool mRemoving = false;
    bool mResetting = false;
    QIcon missingFolderIcon() const;

    QFileIconProvider mIcons;
    mutable QIcon mMissingFolder;
};
