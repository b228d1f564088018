#pragma once
// The table model over the backup-set list: name (with the item's icon),
// size, and the file count in dedup mode; an item the daemon could not
// read is drawn red with an empty size and count.
#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMimeData;

class BackupsetViewController;

class BackupsetListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Filename, Size, Count, ColumnCount };
    // Calibrated red of an unreadable item (239, 86, 88).
    static QColor unreadableColor();

    explicit BackupsetListModel(BackupsetViewController *list, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A sort with rows selected selects the same rows again at their new
    // places (the table's selection, set by the page).
    void sort(int column, Qt::SortOrder order) override;
    QPointer<QItemSelectionModel> selection;

    // Files dragged onto the list (file URLs, local files only) go to
    // dropPaths; without it the list takes no drops. Rows carry nothing
    // out of the list.
    std::function<bool(const QStringList &paths)> dropPaths;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::LinkAction; }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    static QStringList localPaths(const QMimeData *data);

private:
    BackupsetViewController *mList;
    QFileIconProvider mIcons;
};
