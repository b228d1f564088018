#pragma once
// The widgets of the deduplicating accounts' trash over
// TrashDeduplicationViewController: the title, the tick-box tree (name,
// size, date, version), "Items not found", Refresh and Back, and the row
// menu's refresh of a folder. DedupTrashTab owns the controller and the page.
#include "TrashDeduplicationViewController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeView;
class SelectionTreeModel;

class DedupTrashPage : public QWidget {
    Q_OBJECT
public:
    explicit DedupTrashPage(TrashDeduplicationViewController *controller, QWidget *parent = nullptr);
    QTreeView *treeView() const { return mTree; }
    SelectionTreeModel *model() const { return mModel; }

private:
    void showRowMenu(const QPoint &at);

    TrashDeduplicationViewController *mController;
    SelectionTreeModel *mModel;
    QLabel *mTitle, *mNoItems;
    QTreeView *mTree;
    QPushButton *mRefresh, *mBack;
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
