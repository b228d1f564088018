#pragma once
// The trash browser's widgets over TrashViewController: the list of
// trashed files with their tick column, the check-all box, the page
// control, the version popup under the list, the Restore tab's progress
// panel above it while a restore started here runs, the destination with
// the Restore tab's chooser, Restore Now and Back. TrashTab owns the
// controller (headless) and the page.
#include "TrashViewController.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

class SVSplitView;
class ProgressPanel;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QToolButton;

class TrashTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Size, Version, Modified, ColumnCount };
    explicit TrashTableModel(TrashViewController *controller, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void rowsChanged();
    TrashViewController *mController;
    int mRows = 0;
};

class TrashPage : public QWidget {
    Q_OBJECT
public:
    explicit TrashPage(TrashViewController *controller, QWidget *parent = nullptr);
    // The status line (an outcome, a failure) clears itself after 15 s; a
    // sign-out empties it at once.
    void clearStatusLines();

    QTableView *tableView() const { return mTable; }
    QTableWidget *versionTable() const;
    // The list over the version popup; its divider is locked.
    SVSplitView *splitView() const { return mSplit; }

private:
    QHBoxLayout *buildTitleRow();
    QHBoxLayout *buildListHeader();
    QWidget *buildFileList(QWidget *split);
    QWidget *buildVersionView(QWidget *split);
    QHBoxLayout *buildStatusRow();
    QHBoxLayout *buildRestoreRow();
    void connectControls();
    void refresh();
    void refreshVersions();
    void showRowMenu(const QPoint &at);

    TrashViewController *mController;
    TrashTableModel *mModel;
    QLabel *mMachine;
    QLabel *mLocation;
    QWidget *mProgressBox;
    QPointer<ProgressPanel> mPanel;
    QCheckBox *mCheckAll;
    QLabel *mCount;
    QToolButton *mPrevious, *mNext;
    QTableView *mTable;
    QLabel *mPlaceholder;
    class VersionPane *mVersionView;
    SVSplitView *mSplit;
    QProgressBar *mSpinner;
    class SelfClearingLabel *mOperation;
    class SelfClearingLabel *mNoItem;
    quint64 mOperationSerial = 0;
    quint64 mNoItemSerial = 0;
    QLabel *mDestinationTitle;
    QLabel *mDestination;
    QPushButton *mChange, *mRestore, *mBack, *mShare;
    QPushButton *mPutBack = nullptr, *mDelete = nullptr;
};

class TrashTab : public QObject {
    Q_OBJECT
public:
    // accountSearch: the search field's results over the account's current
    // files instead of the trash.
    explicit TrashTab(QObject *parent = nullptr, bool accountSearch = false);
    ~TrashTab() override;

    TrashViewController *controller() { return &mController; }
    // The page, created on first use; the main window takes ownership.
    TrashPage *page();

private:
    TrashViewController mController;
    QPointer<TrashPage> mPage;
};
