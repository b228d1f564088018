#include "BackupsetListModel.h"

#include "BackupsetViewController.h"

#include <QColor>
#include <QFileInfo>

QColor BackupsetListModel::unreadableColor()
{
    return QColor(239, 86, 88);
}

BackupsetListModel::BackupsetListModel(BackupsetViewController *list, QObject *parent)
    : QAbstractTableModel(parent)
    , mList(list)
{
    connect(list, &BackupsetViewController::rowsReplaced, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int BackupsetListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mList->backupSet().size());
}

int BackupsetListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BackupsetListModel::data(const QModelIndex &index, int role) const
{
    const QList<FileSystemNode> &rows = mList->backupSet();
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
        return mList->showsCountColumn() ? row.modificationDate.toString() : QString();
    case Qt::ToolTipRole:
        return index.column() == Filename ? row.fullPath : QVariant();
    case Qt::DecorationRole:
        if (index.column() != Filename)
            return {};
        return QFileInfo::exists(row.fullPath) ? mIcons.icon(QFileInfo(row.fullPath))
                                               : mIcons.icon(row.isAFile ? QFileIconProvider::Folder : QFileIconProvider::File);
    case Qt::ForegroundRole:
        if (index.column() == Filename && !row.canBackup)
            return unreadableColor();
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
    mList->sortBy(column, order == Qt::AscendingOrder);
}
