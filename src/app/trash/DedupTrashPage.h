#pragma once
// The widgets of the deduplicating accounts' trash over
// TrashDeduplicationViewController: the title, Refresh (with its hint) and
// Back, the tick-box tree (name, size, date, version; a click on a header
// sorts every loaded level), "Items not found", the version list of a
// file, the Restore tab's progress panel while a restore started here
// runs, the running operation and the last outcome, the destination with
// its chooser, and Empty Trash, Put Back and Restore Now. The row menu
// refreshes a folder or opens a file's versions. DedupTrashTab owns the
// controller and the page.
#include "TrashDeduplicationViewController.h"

#include <QModelIndex>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTreeView;
class ProgressPanel;
class SelectionTreeModel;

class DedupTrashPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kProgressPaneHeight = 140;
    explicit DedupTrashPage(TrashDeduplicationViewController *controller, QWidget *parent = nullptr);
    // The status line clears itself after 15 s; a sign-out empties it.
    void clearStatusLines();
    QTreeView *treeView() const { return mTree; }
    SelectionTreeModel *model() const { return mModel; }

protected:
    // Leaving the page lists the Restore tab afresh.
    void hideEvent(QHideEvent *event) override;

private:
    void showRowMenu(const QPoint &at);
    void applySearch();
    void hideUnmatched(const QModelIndex &parent);
    void fitNameColumn();
    QWidget *buildVersionView();
    void refresh();

    TrashDeduplicationViewController *mController;
    SelectionTreeModel *mModel;
    QLabel *mTitle, *mNoItems, *mGuide;
    QTreeView *mTree;
    QPushButton *mRefresh, *mBack;
    class VersionPane *mVersionView = nullptr;
    QWidget *mProgressBox = nullptr;
    QPointer<ProgressPanel> mPanel;
    QProgressBar *mSpinner = nullptr;
    QLabel *mOperation = nullptr, *mDestination = nullptr, *mDestinationTitle = nullptr;
    class SelfClearingLabel *mStatus = nullptr;
    QPushButton *mChange = nullptr, *mEmptyTrash = nullptr, *mPutBack = nullptr, *mRestoreNow = nullptr;
};

class DedupTrashTab : public QObject {
    Q_OBJECT
public:
    explicit DedupTrashTab(QObject *parent = nullptr);
    ~DedupTrashTab() override;
    TrashDeduplicationViewController *controller() { return &mController; }
    // Created on first use; the main window takes ownership.
    DedupTrashPage *page();

private:
    TrashDeduplicationViewController mController;
    QPointer<DedupTrashPage> mPage;
};
