/*
 * Presents the rows held by BackupsetViewController as a flat table for a Qt view. It keeps no
 * copy: each call reads backupSet() afresh, and the controller's rowsReplaced signal resets the
 * model so that views ask again. Sorting is handed to the controller, with the selection carried
 * across the reset by path, and dropped local files go to the dropPaths hook.
 */
#include "BackupsetListModel.h"

#include "BackupsetViewController.h"

#include <QColor>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QColor BackupsetListModel::unreadableColor()
{
    return QColor(239, 86, 88);
}

BackupsetListModel::BackupsetListModel(BackupsetViewController *list, QObject *parent)
    : QAbstractTableModel(parent)
    , mList(list)
{
    // A reset makes views drop their selection and indexes, which is why sort has to save and
    // restore the selected rows itself.
    connect(list, &BackupsetViewController::rowsReplaced, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int BackupsetListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent reports zero, as Qt expects of a table.
    return parent.isValid() ? 0 : int(mList->backupSet().size());
}

int BackupsetListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BackupsetListModel::data(const QModelIndex &index, int role) const
{
    const QList<FileSystemNode> &rows = mList->backupSet();
    // A view may still hold an index from before the list shrank, so the row is checked against
    // the current size.
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const FileSystemNode &row = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == Filename)
            return row.fullPath;
        if (!row.canBackup)
            return QString();
        if (index.column() == Size)
            return row.fileVersion;
        // In these rows modificationDate carries the text of the count column, not a date to
        // format.
        return mList->showsCountColumn() ? row.modificationDate.toString() : QString();
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        // A reason for not being backed up takes precedence in every column. Without one, only the
        // name's tooltip has text, the full path, which helps when the column cuts it off.
        if (const QString reason = mList->notBackedUpReason(row.fullPath); !reason.isEmpty())
            return reason;
        return index.column() == Filename && role == Qt::ToolTipRole ? row.fullPath : QVariant();
    case Qt::DecorationRole:
        if (index.column() != Filename)
            return {};
        // An item gone from disk has no file to take an icon from, so a generic one stands in. A
        // true isAFile picks the folder icon here.
        return QFileInfo::exists(row.fullPath) ? mIcons.icon(QFileInfo(row.fullPath))
                                               : mIcons.icon(row.isAFile ? QFileIconProvider::Folder : QFileIconProvider::File);
    case Qt::ForegroundRole:
        // Red is tested before gray, so an unreadable item's name stays red even if there is also
        // a reason it is not backed up.
        if (index.column() == Filename && !row.canBackup)
            return unreadableColor();
        if (!mList->notBackedUpReason(row.fullPath).isEmpty())
            return QColor(Qt::darkGray);
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == Filename ? QVariant() : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant BackupsetListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Filename:
        return QStringLiteral("Backup Set");
    case Size:
        return QStringLiteral("Size");
    default:
        return QStringLiteral("Files");
    }
}

void BackupsetListModel::sort(int column, Qt::SortOrder order)
{
    QStringList chosen;
    // Paths are gathered before sortBy, because its refresh and reordering reset the model and row
    // numbers then mean other items. A path that has vanished from the new rows is simply not
    // selected again.
    if (selection)
        for (const QModelIndex &index : selection->selectedRows())
            if (index.row() < mList->backupSet().size())
                chosen << mList->backupSet().at(index.row()).fullPath;
    mList->sortBy(column, order == Qt::AscendingOrder);
    if (!selection || chosen.isEmpty())
        return;
    QItemSelection again;
    const auto &rows = mList->backupSet();
    for (int row = 0; row < rows.size(); ++row)
        if (chosen.contains(rows.at(row).fullPath))
            again.select(index(row, 0), index(row, ColumnCount - 1));
    selection->select(again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

Qt::ItemFlags BackupsetListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The flag is also set for an invalid index, which lets a drop on the empty area of the list
    // be accepted.
    if (dropPaths)
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList BackupsetListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QStringList BackupsetListModel::localPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool BackupsetListModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    // Any URL passes while dragging; localPaths filters out the remote ones only at the drop, so
    // dropPaths may receive an empty list.
    return dropPaths && data && data->hasUrls();
}

bool BackupsetListModel::dropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &)
{
    if (!dropPaths || !data || !data->hasUrls())
        return false;
    dropPaths(localPaths(data));
    // The drop is taken whatever it added: the row and position play no part.
    return true;
}
