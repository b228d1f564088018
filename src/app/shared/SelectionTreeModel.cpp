/*
 * Shows a source's tree of nodes to Qt's views as an item model, whose indexes carry the node's
 * pointer and whose rows follow the nodes' display order. The source's paired signals drive it: an
 * about-to signal opens a Qt change notice and its partner closes it. Folders are listed on
 * demand: fetchMore marks the folder in mLoading, may add a "Loading..." row and asks the source,
 * whose answering signals take both away. Ticks, renames and drops are handed to the tree, a hook
 * or the source.
 */
#include "SelectionTreeModel.h"

#include "SelectionTreeSource.h"
#include "TreeViewController.h"

#include <QFont>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

QString SelectionTreeSource::displayName(const TreeViewNode *node) const
{
    return node->relativePath;
}

// The paired signals must arrive in order and not nested, since mRemoving, mMoving and mResetting
// each remember just one pending change.
SelectionTreeModel::SelectionTreeModel(SelectionTreeSource *controller, QObject *parent)
    : QAbstractItemModel(parent)
    , mController(controller)
{
    connect(controller, &SelectionTreeSource::childrenAboutToBeInserted, this, [this](TreeViewNode *node, int count) {
        // The placeholder's row number is the folder's current row count, so it has to go before
        // new rows change that count, and before an insert is open.
        dropPlaceholder(node);
        mLoading.remove(node);
        // A count of 5 announces rows 0 to 4. An empty listing announces nothing, as a last row of
        // -1 is no valid range for Qt.
        if (count > 0)
            beginInsertRows(indexOf(node), 0, count - 1);
    });
    connect(controller, &SelectionTreeSource::childrenInserted, this, [this](TreeViewNode *node) {
        // Closes the insert by looking at the list itself, so the source must announce a count
        // above zero exactly when the list ends up filled.
        if (!node->childList().isEmpty())
            endInsertRows();
        // Runs after an empty listing too, so the view asks hasChildren again.
        refreshAll();
    });
    connect(controller, &SelectionTreeSource::childrenAboutToBeRemoved, this, [this](TreeViewNode *node) {
        dropPlaceholder(node);
        // The marks below must go while the parent chain can still be walked.
        forgetLoadingBelow(node);
        const int rows = node ? node->displayRowCount() : 0;
        // Kept for the closing signal: by then the rows are gone and their number cannot tell
        // whether a removal was opened.
        mRemoving = rows > 0;
        if (mRemoving)
            beginRemoveRows(indexOf(node), 0, rows - 1);
    });
    connect(controller, &SelectionTreeSource::childrenRemoved, this, [this] {
        if (mRemoving)
            endRemoveRows();
        mRemoving = false;
    });
    connect(controller, &SelectionTreeSource::childAboutToBeInserted, this, [this](TreeViewNode *node, int row) {
        dropPlaceholder(node);
        // The source counts among the node's children, the view among the rows shown, so the
        // position is converted.
        const int shown = node->displayRowForChildIndex(row);
        beginInsertRows(indexOf(node), shown, shown);
    });
    connect(controller, &SelectionTreeSource::childInserted, this, [this] { endInsertRows(); });
    connect(controller, &SelectionTreeSource::rowAboutToMoveToTop, this, [this](TreeViewNode *node) {
        TreeViewNode *root = mController->mController()->mRootItem();
        const int from = node && node->parent ? node->parent->displayRowOf(node) : -1;
        // beginMoveRows returns false for a move Qt does not allow, such as onto the row's own
        // place, and endMoveRows must not follow then. With 2 rows already on top, a row from
        // further down lands at row 2.
        mMoving = from >= 0 && root &&
                  beginMoveRows(indexOf(node->parent), from, from, QModelIndex(), root->shownOnTopCount());
    });
    connect(controller, &SelectionTreeSource::rowMovedToTop, this, [this] {
        if (mMoving)
            endMoveRows();
        mMoving = false;
    });
    connect(controller, &SelectionTreeSource::reloadRequested, this, &SelectionTreeModel::refreshAll);
    connect(controller, &SelectionTreeSource::treeAboutToBeReplaced, this, [this] {
        // Holds off canFetchMore, so a view cannot start a listing for a node of the tree being
        // replaced.
        mResetting = true;
        beginResetModel();
    });
    connect(controller, &SelectionTreeSource::treeReplaced, this, [this] {
        mLoading.clear();
        // Deleted directly and not through dropPlaceholder, which would announce a row removal
        // inside the reset and look at folders of the old tree.
        qDeleteAll(mPlaceholders);
        mPlaceholders.clear();
        mPlaceholderFolders.clear();
        // Cleared before endResetModel, whose signal can make a view ask canFetchMore about the
        // new tree at once.
        mResetting = false;
        endResetModel();
    });
    // Only the mark goes: a redraw here would have the view ask again at
    // once, and be declined again, for as long as the source cannot list.
    connect(controller, &SelectionTreeSource::fetchNotStarted, this,
            [this](TreeViewNode *node) {
                dropPlaceholder(node);
                mLoading.remove(node);
            });
    connect(controller, &SelectionTreeSource::rowsAboutToBeSorted, this, [this] { emit layoutAboutToBeChanged(); });
    connect(controller, &SelectionTreeSource::rowsSorted, this, [this] {
        // Views hold these for the selection and the expanded folders. Sorting leaves their node
        // pointers valid and only the row numbers stale, so each index is rebuilt from its node.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &i : before) {
            // A "Loading..." row stays the last row of its folder.
            if (isPlaceholder(i)) {
                after << placeholderIndex(mPlaceholderFolders.value(i.internalPointer()), i.column());
                continue;
            }
            const QModelIndex moved = indexOf(static_cast<TreeViewNode *>(i.internalPointer()));
            // indexOf answers for column 0, so the old column is put back.
            after << (moved.isValid() ? createIndex(moved.row(), i.column(), moved.internalPointer()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
    });
    connect(controller, &SelectionTreeSource::loadingFinished, this, [this] {
        dropAllPlaceholders();
        // Clears marks whose listing brought no rows as well, so that a folder still without a
        // child list can be asked for again.
        mLoading.clear();
        refreshAll();
    });
}

SelectionTreeModel::~SelectionTreeModel()
{
    qDeleteAll(mPlaceholders);
}

// The invalid index stands for the root, which may be null, and a "Loading..." row for the tree's
// dummy node. The placeholder test must come before the cast, because such an index points to a
// Placeholder and not to a TreeViewNode.
TreeViewNode *SelectionTreeModel::nodeAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return mController->mController()->mRootItem();
    if (isPlaceholder(index))
        return mController->mController()->mDummyNode();
    return static_cast<TreeViewNode *>(index.internalPointer());
}

// Looks the pointer up by address and never reads through it, so it works for both kinds of index.
// The model check keeps out indexes of other models, such as a proxy's.
bool SelectionTreeModel::isPlaceholder(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && mPlaceholderFolders.contains(index.internalPointer());
}

// The placeholder is not among the folder's display rows and comes right after them: with 3 rows
// shown it is row 3.
int SelectionTreeModel::placeholderRow(const TreeViewNode *folder) const
{
    return folder ? folder->displayRowCount() : 0;
}

QModelIndex SelectionTreeModel::placeholderIndex(TreeViewNode *folder, int column) const
{
    Placeholder *tag = mPlaceholders.value(folder);
    return tag ? createIndex(placeholderRow(folder), column, tag) : QModelIndex();
}

void SelectionTreeModel::showPlaceholder(TreeViewNode *folder)
{
    // A folder holds at most one placeholder, and a source can do without them.
    if (!folder || !mController->showsLoadingRow() || mPlaceholders.contains(folder))
        return;
    const int row = placeholderRow(folder);
    beginInsertRows(indexOf(folder), row, row);
    auto *tag = new Placeholder{folder};
    // Both maps change between begin and end, because rowCount reads mPlaceholders: the views must
    // see the old count before and the new one after.
    mPlaceholders.insert(folder, tag);
    mPlaceholderFolders.insert(tag, folder);
    endInsertRows();
}

// Does nothing for a folder without a placeholder, null included, so the signal handlers call it
// without asking first.
void SelectionTreeModel::dropPlaceholder(TreeViewNode *folder)
{
    Placeholder *tag = mPlaceholders.value(folder);
    if (!tag)
        return;
    const int row = placeholderRow(folder);
    beginRemoveRows(indexOf(folder), row, row);
    // The tag leaves both maps before it is deleted, so that isPlaceholder cannot match a freed
    // address.
    mPlaceholders.remove(folder);
    mPlaceholderFolders.remove(tag);
    delete tag;
    endRemoveRows();
}

void SelectionTreeModel::dropAllPlaceholders()
{
    // Works on a copy of the keys, since dropPlaceholder takes entries out of the map during the
    // loop.
    const QList<const TreeViewNode *> folders = mPlaceholders.keys();
    for (const TreeViewNode *folder : folders)
        dropPlaceholder(const_cast<TreeViewNode *>(folder));
}

// Finds the row under the folder that shows the node, which need not be its parent. The result is
// invalid for null, for a node shown under nothing and for one not among the shown rows; used as a
// parent, an invalid index means the top level.
QModelIndex SelectionTreeModel::indexOf(TreeViewNode *node) const
{
    if (!node || !node->shownUnder())
        return QModelIndex();
    const int row = node->shownUnder()->displayRowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, node);
}

QModelIndex SelectionTreeModel::indexForPath(const QString &displayPath) const
{
    return indexOf(mController->mController()->nodeForPath(displayPath));
}

QModelIndex SelectionTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (isPlaceholder(parent))
        return QModelIndex();
    TreeViewNode *p = nodeAt(parent);
    if (!p || column < 0 || column >= columnCount())
        return QModelIndex();
    // Tested before displayChildAt, because this row lies past the folder's last display row.
    if (mPlaceholders.contains(p) && row == placeholderRow(p))
        return placeholderIndex(p, column);
    TreeViewNode *child = p->displayChildAt(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

// Goes by shownUnder() as indexOf does, so that index() and parent() agree for a node shown away
// from its own parent.
QModelIndex SelectionTreeModel::parent(const QModelIndex &child) const
{
    if (isPlaceholder(child))
        return indexOf(mPlaceholderFolders.value(child.internalPointer()));
    TreeViewNode *n = child.isValid() ? nodeAt(child) : nullptr;
    return n ? indexOf(n->shownUnder()) : QModelIndex();
}

// Rows hang under the first column only, as Qt's tree views expect. A folder showing 4 rows and a
// placeholder reports 5.
int SelectionTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0 || isPlaceholder(parent))
        return 0;
    TreeViewNode *n = nodeAt(parent);
    return n ? n->displayRowCount() + (mPlaceholders.contains(n) ? 1 : 0) : 0;
}

int SelectionTreeModel::columnCount(const QModelIndex &) const
{
    // Version has to stay the last column: hiding it just reports one column fewer.
    return mController->showsVersionColumn() ? Version + 1 : Version;
}

bool SelectionTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (isPlaceholder(parent))
        return false;
    TreeViewNode *n = nodeAt(parent);
    if (!n || mController->mCancelAllOperation())
        return false;
    if (parent.isValid() && !mController->isItemNotExcluded(n))
        return false;
    // Asked only of a folder not yet read; one with a child list is judged by its rows.
    if (parent.isValid() && !n->hasChildList() && !mController->isItemExpandable(n))
        return false;
    // An unread folder says yes before its content is known, as otherwise the view would offer no
    // way to expand and so fetch it.
    return !n->isAFile && (!n->hasChildList() || n->displayRowCount() > 0 || mLoading.contains(n));
}

bool SelectionTreeModel::canFetchMore(const QModelIndex &parent) const
{
    if (isPlaceholder(parent))
        return false;
    TreeViewNode *n = nodeAt(parent);
    // A listing under way or a child list already there stops a second request. The root has no
    // row of its own and skips the exclusion and expandable tests.
    return !mResetting && n && !n->isAFile && !n->hasChildList() && !mLoading.contains(n)
           && !mController->mCancelAllOperation()
           && (!parent.isValid() || (mController->isItemNotExcluded(n) && mController->isItemExpandable(n)));
}

// Each walk starts at the marked row's parent, so the node's own mark stays. With B inside A, a
// call for A forgets B's mark and keeps A's.
void SelectionTreeModel::forgetLoadingBelow(const TreeViewNode *node)
{
    if (!node)
        return;
    // Every marked row is alive (marks go with their rows), so walking up
    // from each is safe.
    for (auto it = mLoading.begin(); it != mLoading.end();) {
        const TreeViewNode *up = (*it)->parent;
        while (up && up != node)
            up = up->parent;
        // A null here means the walk passed the top without meeting the node, so the mark is kept.
        it = up ? mLoading.erase(it) : std::next(it);
    }
    for (auto it = mPlaceholders.begin(); it != mPlaceholders.end();) {
        const TreeViewNode *up = it.key()->parent;
        while (up && up != node)
            up = up->parent;
        if (up) {
            // No removal is announced for this row: it disappears together with the rows above it
            // that the caller removes.
            mPlaceholderFolders.remove(it.value());
            delete it.value();
            it = mPlaceholders.erase(it);
        } else {
            ++it;
        }
    }
}

void SelectionTreeModel::fetchMore(const QModelIndex &parent)
{
    TreeViewNode *n = nodeAt(parent);
    if (!canFetchMore(parent))
        return;
    // The row and the mark come before the request. A source that answers within the call then
    // finds them to clear; set afterwards, they would leave the folder loading.
    showPlaceholder(n);
    mLoading.insert(n);
    mController->fetchchildrenForItem(n);
}

bool SelectionTreeModel::isLoading(const QModelIndex &index) const
{
    return mLoading.contains(nodeAt(index));
}

QVariant SelectionTreeModel::data(const QModelIndex &index, int role) const
{
    if (isPlaceholder(index)) {
        if (role == Qt::DisplayRole && index.column() == FileName)
            return TreeViewController::kLoadingText;
        if (role == Qt::FontRole) {
            // The system's small size (11 against the usual 13).
            QFont small;
            // A default of 13 points becomes 11, one of 10 points about 8.5.
            small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
            return small;
        }
        return {};
    }
    const TreeViewNode *n = index.isValid() ? nodeAt(index) : nullptr;
    if (!n)
        return {};
    switch (role) {
    case Qt::EditRole: {
        // The item's own name, even where the row shows more of its path.
        if (index.column() != FileName)
            return {};
        QString path = n->fullPath();
        // With the end slashes gone the last section is the name: "/home/docs/" gives "docs" and
        // not an empty text.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        return path.section(u'/', -1);
    }
    case Qt::DisplayRole:
        if (index.column() == FileName)
            return mController->displayName(n);
        if (index.column() == Size)
            return n->fileSize;
        if (index.column() == DateModified)
            return n->modificationDate.toString();
        if (index.column() == Version)
            return n->fileVersion;
        return {};
    case Qt::CheckStateRole:
        if (index.column() != FileName)
            return {};
        // A row not offered and not ticked has no box to tick.
        if (!n->notOfferedReason.isEmpty() && n->mCheckState == 0)
            return {};
        return n->mCheckState == 1 ? Qt::Checked : n->mCheckState == -1 ? Qt::PartiallyChecked : Qt::Unchecked;
    case Qt::DecorationRole:
        if (index.column() != FileName)
            return {};
        // The drive icon is for rows at the top of the tree itself; a row with a displayParent
        // keeps its file or folder icon.
        if (mController->topRowsAreVolumes() && !n->displayParent &&
            (!n->parent || n->parent == mController->mController()->mRootItem()))
            return mIcons.icon(QFileIconProvider::Drive);
        // A folder of the set that is gone from the disk: its folder icon
        // tinted light blue, beside its grey name.
        if (n->isHistorySet && !n->isAFile)
            return missingFolderIcon();
        return mIcons.icon(n->isAFile ? QFileIconProvider::File : QFileIconProvider::Folder);
    case Qt::ForegroundRole:
        // Exclusion is tested first, so its red wins over the grey.
        if (n->isExcluded)
            return QColor::fromRgbF(0.9372549019607843, 0.33725490196078434, 0.34509803921568627);
        if (n->isHistorySet || !n->notOfferedReason.isEmpty())
            return QColor(Qt::darkGray);
        return {};
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        if (!n->notOfferedReason.isEmpty())
            return n->notOfferedReason;
        return n->isHistorySet ? QStringLiteral("No longer on this computer") : QVariant();
    case PathRole:
        return n->fullPath();
    case ShortcutRole:
        return n->displayParent != nullptr;
    default:
        return {};
    }
}

bool SelectionTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role == Qt::EditRole) {
        TreeViewNode *n = index.isValid() && !isPlaceholder(index) ? nodeAt(index) : nullptr;
        if (!n || !(flags(index) & Qt::ItemIsEditable) || !renameHook)
            return false;
        renameHook(n, value.toString());
        // False even though the hook ran: the model stores no name itself and reports no edit of
        // its own.
        return false;
    }
    if (role != Qt::CheckStateRole || !index.isValid() || isPlaceholder(index) || (isReadOnly && isReadOnly()))
        return false;
    // Asking flags() here holds calls from code to the same limits as a click.
    if (!(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    // The source hears of the toggle while the old state still stands. The value passed in is not
    // read; the tree gets the node alone.
    mController->aboutToToggle(nodeAt(index));
    mController->mController()->toggleCheckboxStateforNode(nodeAt(index));
    return true;
}

Qt::ItemFlags SelectionTreeModel::flags(const QModelIndex &index) const
{
    // The empty area of the view takes drops too.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    if (isPlaceholder(index))
        return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    const TreeViewNode *n = nodeAt(index);
    // A row not offered takes no tick; one ticked already (a saved set
    // naming it) can still be unticked.
    const bool offered = !n || ((n->notOfferedReason.isEmpty() || n->mCheckState == 1) && mController->isItemNotExcluded(n));
    if (index.column() == FileName && !(isReadOnly && isReadOnly()) && offered)
        f |= Qt::ItemIsUserCheckable;
    // Without the isRenamable hook no row can be edited.
    if (index.column() == FileName && n && isRenamable && isRenamable(n))
        f |= Qt::ItemIsEditable;
    return f;
}

QIcon SelectionTreeModel::missingFolderIcon() const
{
    // Painted on first use and kept for later rows.
    if (mMissingFolder.isNull()) {
        QPixmap pixmap = mIcons.icon(QFileIconProvider::Folder).pixmap(16, 16);
        QPainter painter(&pixmap);
        // SourceAtop colours only where the folder picture has pixels, so the tint follows its
        // shape and the surround stays transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(pixmap.rect(), QColor::fromRgbF(111 / 255.0, 209 / 255.0, 248 / 255.0, 0.6));
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        mMissingFolder = QIcon(pixmap);
    }
    return mMissingFolder;
}

// These numbers do not follow the key list in sort(): there modificationDate stands at 2 and
// fileVersion at 3, here Version gives 2 and DateModified 3.
int SelectionTreeModel::sortKeyOfColumn(int column)
{
    switch (column) {
    case Size:
        return 1;
    case Version:
        return 2;
    case DateModified:
        return 3;
    default:
        return 0;
    }
}

QVariant SelectionTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The first column's header names its source with a small picture: a
    // source's own (the Restore tab's account or drive), else a computer
    // before the tree of this computer's volumes.
    if (orientation == Qt::Horizontal && role == Qt::DecorationRole && section == FileName) {
        // The source's named picture is tried first, so it wins over the volumes' computer.
        const QString name = mController->nameHeaderIcon();
        if (name == QLatin1String("computer"))
            return QIcon(mIcons.icon(QFileIconProvider::Computer).pixmap(12, 12));
        if (name == QLatin1String("network-workgroup"))
            return QIcon(mIcons.icon(QFileIconProvider::Network).pixmap(12, 12));
        if (mController->topRowsAreVolumes())
            return QIcon(mIcons.icon(QFileIconProvider::Computer).pixmap(10, 10));
        return {};
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case FileName:
        return mController->nameHeader();
    case Size:
        return QStringLiteral("Size");
    case DateModified:
        return QStringLiteral("Date Modified");
    case Version:
        return QStringLiteral("Version");
    default:
        return {};
    }
}

void SelectionTreeModel::sort(int column, Qt::SortOrder order)
{
    // Indexed by the column number, so the order must match the columns.
    static const char *const keys[] = {"fileName", "fileSize", "modificationDate", "fileVersion"};
    TreeViewController *tree = mController->mController();
    TreeViewNode *root = tree ? tree->mRootItem() : nullptr;
    // Qt uses column -1 for no sorting, which would read outside the key list.
    if (!root || column < 0 || column > Version)
        return;
    // Sent before the persistent indexes are read, since views and proxies may store more of them
    // in answer to it.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // A "Loading..." row stays the last row of its folder.
    QList<TreeViewNode *> nodes;
    for (const QModelIndex &index : before)
        nodes << (isPlaceholder(index) ? nullptr : static_cast<TreeViewNode *>(index.internalPointer()));
    // Every child of the root is sorted again; the top rows (the volumes,
    // the computer's own first) keep their places.
    const QList<TreeViewController::SortDescriptor> by{{QLatin1String(keys[column]), order == Qt::AscendingOrder}};
    for (const TreeNodePtr &top : root->childList())
        tree->sortNodeRecursively(top.get(), by);
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i) {
        // A null entry marks a placeholder, which is found again through its folder.
        if (!nodes.at(i)) {
            after << placeholderIndex(mPlaceholderFolders.value(before.at(i).internalPointer()), before.at(i).column());
            continue;
        }
        const QModelIndex moved = indexOf(nodes.at(i));
        after << (moved.isValid() ? createIndex(moved.row(), before.at(i).column(), nodes.at(i)) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

QStringList SelectionTreeModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

// The position is ignored: a drop means the same wherever it lands.
bool SelectionTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    return data && data->hasUrls();
}

bool SelectionTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &)
{
    if (!data || !data->hasUrls() || (isReadOnly && isReadOnly()))
        return false;
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        // Links to anything but local files are skipped. A mixed drop still adds its files, and
        // one with no local file is refused without asking the source.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return !paths.isEmpty() && mController->addDroppedPaths(paths);
}

// dataChanged covers rows of a single parent, so an empty layout change stands in for the whole
// tree. No row moves, so persistent indexes need no new values.
void SelectionTreeModel::refreshAll()
{
    // Ticks change across the loaded tree: every loaded row is redrawn.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
