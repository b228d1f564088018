/*
 * Builds the trash page and keeps it a plain picture of its controller. Clicks go to the
 * controller, which answers with changed(), and refresh() then reads the whole state again and
 * sets each widget from it, so the page holds no state of its own that could drift. Search
 * filtering runs apart from that: signals of the model, the tree and the search field queue a pass
 * that hides rows in the view and leaves the model alone. DedupTrashTab makes the page on demand
 * and deletes it before the controller it points to.
 */
#include "DedupTrashPage.h"

#include "SelectionTreeModel.h"
#include "VersionPane.h"
#include "interface/ProgressPanel.h"
#include "interface/SelfClearingLabel.h"
#include "interface/SolvaneStyle.h"
#include "interface/TablesAndCells.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>


DedupTrashPage::DedupTrashPage(TrashDeduplicationViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
    , mModel(new SelectionTreeModel(controller, this))
{
    setObjectName(QStringLiteral("TrashDeduplicationView"));
    // The page paints its own white ground, whatever the window's theme; without the fill flag the
    // palette's Window colour would not be drawn for a child widget.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    mBack = new QPushButton(QStringLiteral("Back"), this);
    mBack->setObjectName(QStringLiteral("mBackButton"));
    mTitle = new QLabel(controller->title(), this);
    mTitle->setObjectName(QStringLiteral("mTitle"));
    QFont bold = mTitle->font();
    bold.setBold(true);
    mTitle->setFont(bold);
    mRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    mRefresh->setObjectName(QStringLiteral("mRefreshButton"));
    mGuide = new QLabel(QStringLiteral("Click Refresh to see the latest trash \u2192"), this);
    mGuide->setObjectName(QStringLiteral("trashRefreshGuide"));
    mGuide->setVisible(false);
    top->addWidget(mBack);
    top->addWidget(mTitle, 1);
    top->addWidget(mGuide);
    top->addWidget(mRefresh);
    layout->addLayout(top);

    // The Restore tab's progress panel while a restore started here runs,
    // 140 points high above the tree, taller only when the panel needs
    // more to show its time line whole.
    mProgressBox = new QWidget(this);
    mProgressBox->setObjectName(QStringLiteral("trashRestoreProgressView"));
    mProgressBox->setMinimumHeight(kProgressPaneHeight);
    auto *progressColumn = new QVBoxLayout(mProgressBox);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    mProgressBox->setVisible(false);
    layout->addWidget(mProgressBox);

    mTree = new QTreeView(this);
    mTree->setObjectName(QStringLiteral("mOutlineView"));
    mTree->setModel(mModel);
    // A view does not take ownership of a column's delegate, so the tree is made its parent and
    // frees it.
    mTree->setItemDelegateForColumn(SelectionTreeModel::FileName, new ImageAndTextCell(mTree));
    mTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The three widths below cover name, size and date; the last column takes what room is left.
    mTree->header()->setStretchLastSection(true);
    mTree->setColumnWidth(0, 260);
    mTree->setColumnWidth(1, 90);
    mTree->setColumnWidth(2, 150);
    layout->addWidget(mTree, 1);
    mNoItems = new QLabel(TrashDeduplicationViewController::kItemsNotFound, this);
    mNoItems->setObjectName(QStringLiteral("itemsPlaceHolder"));
    mNoItems->setAlignment(Qt::AlignCenter);
    mNoItems->setVisible(controller->placeholderShown());
    layout->addWidget(mNoItems);
    layout->addWidget(buildVersionView());

    auto *status = new QHBoxLayout;
    mSpinner = new QProgressBar(this);
    mSpinner->setObjectName(QStringLiteral("mContinuousProgress"));
    // An empty range turns the bar into a busy indicator with no percentage, as these operations
    // tell no progress.
    mSpinner->setRange(0, 0);
    mSpinner->setFixedWidth(80);
    mSpinner->setTextVisible(false);
    status->addWidget(mSpinner);
    mOperation = new QLabel(this);
    mOperation->setObjectName(QStringLiteral("mOpLabel"));
    status->addWidget(mOperation);
    mStatus = new SelfClearingLabel(SelfClearingLabel::Kind::Notice, this);
    mStatus->setObjectName(QStringLiteral("mTrashStatusLabel"));
    mStatus->setWordWrap(true);
    status->addWidget(mStatus, 1);
    layout->addLayout(status);

    auto *bottom = new QHBoxLayout;
    mDestinationTitle = new QLabel(QStringLiteral("Restore to:"), this);
    mDestinationTitle->setObjectName(QStringLiteral("mRestoreDestinationTitle"));
    bottom->addWidget(mDestinationTitle);
    mDestination = new QLabel(this);
    mDestination->setObjectName(QStringLiteral("mRestoreDestinationLabel"));
    mDestination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(mDestination, 1);
    mChange = new QPushButton(QStringLiteral("Change..."), this);
    mChange->setObjectName(QStringLiteral("mDedupTrashDestinationButton"));
    bottom->addWidget(mChange);
    mEmptyTrash = new QPushButton(QStringLiteral("Empty Trash"), this);
    mEmptyTrash->setObjectName(QStringLiteral("mEmptyTrashButton"));
    bottom->addWidget(mEmptyTrash);
    mPutBack = new QPushButton(QStringLiteral("Put Back"), this);
    mPutBack->setObjectName(QStringLiteral("mPutBackButton"));
    bottom->addWidget(mPutBack);
    mRestoreNow = new QPushButton(QStringLiteral("Restore Now"), this);
    mRestoreNow->setObjectName(QStringLiteral("mRestoreNowBtn"));
    mRestoreNow->setDefault(true);
    // The page's one filled button: a white title in the page's font on the
    // primary colour, corners of 4 points.
    mRestoreNow->setMinimumHeight(30);
    // %1 serves as both fill and border, so the button keeps its size and shape when the disabled
    // rule swaps both for %3, the same colour made lighter.
    mRestoreNow->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; "
                                              "border: 2px solid %1; border-radius: 4px; padding: 3px 16px; }"
                                              "QPushButton:pressed { background: %2; }"
                                              "QPushButton:disabled { background: %3; border-color: %3; }")
                                   .arg(NamedColors::color(QStringLiteral("PrimaryButtonsColor")).name(),
                                        NamedColors::color(QStringLiteral("GradientColor")).name(),
                                        NamedColors::color(QStringLiteral("PrimaryButtonsColor")).lighter(160).name()));
    bottom->addWidget(mRestoreNow);
    layout->addLayout(bottom);

    // Questions open from the event loop, never inside the click.
    const auto later = [this](auto call) {
        // Wraps a controller method as a click handler. The timer's context is the controller, so
        // a call still waiting when the controller goes is dropped.
        return [this, call] { QTimer::singleShot(0, mController, [this, call] { (mController->*call)(); }); };
    };
    connect(mEmptyTrash, &QPushButton::clicked, this, later(&TrashDeduplicationViewController::performEmptyTrash));
    connect(mPutBack, &QPushButton::clicked, this, later(&TrashDeduplicationViewController::performPutBackOperation));
    connect(mRestoreNow, &QPushButton::clicked, this, later(&TrashDeduplicationViewController::restoreTrashSetFileFolder));
    connect(mChange, &QPushButton::clicked, this, later(&TrashDeduplicationViewController::openPanel));
    connect(controller, &TrashDeduplicationViewController::changed, this, &DedupTrashPage::refresh);
    // The destination and the progress belong to the Restore tab, so its changes redraw this page
    // too. The connection is made once, here: the controller needs its browser before the page is
    // built.
    if (controller->restoreBrowser())
        connect(controller->restoreBrowser(), &RemoteViewController::changed, this, &DedupTrashPage::refresh);
    mTree->header()->setSectionsClickable(true);
    mTree->header()->setSortIndicatorShown(true);
    // The header knows columns and the controller knows sort keys; sortKeyOfColumn translates, so
    // columns can be moved without touching the sort.
    connect(mTree->header(), &QHeaderView::sortIndicatorChanged, controller, [controller](int column, Qt::SortOrder order) {
        controller->sortByColumn(SelectionTreeModel::sortKeyOfColumn(column), order == Qt::AscendingOrder);
    });

    connect(controller, &TrashDeduplicationViewController::placeholderChanged, mNoItems, &QLabel::setVisible);
    connect(controller, &SelectionTreeSource::treeReplaced, mTitle,
            [this] { mTitle->setText(mController->title()); });
    connect(mRefresh, &QPushButton::clicked, controller, [controller] { controller->refresh(); });
    connect(mBack, &QPushButton::clicked, controller, [controller] { controller->switchBackToRestoreView(); });
    connect(mTree, &QTreeView::customContextMenuRequested, this, &DedupTrashPage::showRowMenu);
    // The search field keeps the matching rows of what is listed.
    connect(controller, &TrashDeduplicationViewController::searchChanged, this, &DedupTrashPage::applySearch);
    // Hidden rows are a state of the view and not of the model, so each event that brings new or
    // rearranged rows needs another pass. Expanding needs one as well, because hideUnmatched does
    // not look into closed folders.
    connect(mModel, &QAbstractItemModel::modelReset, this, &DedupTrashPage::applySearch);
    connect(mModel, &QAbstractItemModel::layoutChanged, this, &DedupTrashPage::applySearch);
    connect(mModel, &QAbstractItemModel::rowsInserted, this, &DedupTrashPage::applySearch);
    connect(mTree, &QTreeView::expanded, this, &DedupTrashPage::applySearch);
    // A double click opens or closes a folder.
    mTree->setExpandsOnDoubleClick(true);
    // Nothing has been signalled yet, so the first state is fetched by hand.
    refresh();
}

void DedupTrashPage::hideEvent(QHideEvent *event)
{
    // The listing is posted, so that it begins after the hide has been handled; with the browser
    // as context it is dropped if the browser goes first.
    QWidget::hideEvent(event);
    if (RemoteViewController *restore = mController->restoreBrowser())
        QTimer::singleShot(0, restore, [restore] { restore->refresh(); });
}

QWidget *DedupTrashPage::buildVersionView()
{
    // The pane's close button does not hide the pane. It asks the controller, whose changed()
    // brings refresh(), and that hides it; the pane and versionViewShown() therefore stay in step.
    mVersionView = new VersionPane(mController->versionPopup(), this);
    connect(mVersionView, &VersionPane::closeRequested, mController, &TrashDeduplicationViewController::removeVersionView);
    mVersionView->setVisible(false);
    return mVersionView;
}


void DedupTrashPage::clearStatusLines()
{
    mStatus->clearNow();
}

// Can be called at any time and any number of times, since each widget is set from the
// controller's present state and not from what changed.
void DedupTrashPage::refresh()
{
    TrashDeduplicationViewController *c = mController;
    const bool progress = c->progressShown();
    // The panel is made the first time it is needed and then kept, hidden along with its box.
    // mPanel is a QPointer, so a panel deleted elsewhere reads as null and is made again.
    if (progress && !mPanel && c->restoreBrowser()) {
        mPanel = new ProgressPanel(c->restoreBrowser()->progress(), mProgressBox);
        mProgressBox->layout()->addWidget(mPanel);
    }
    mProgressBox->setVisible(progress);
    mGuide->setVisible(c->refreshGuideShown());
    mVersionView->setVisible(c->versionViewShown());
    if (c->versionViewShown())
        mVersionView->refresh();
    const QString operation = c->operationName();
    // While the progress panel is up it shows the activity, so the spinner would be a second sign
    // of it; the operation's name stays.
    mSpinner->setVisible(!operation.isEmpty() && !progress);
    mOperation->setText(operation);
    mOperation->setVisible(!operation.isEmpty());
    mStatus->followText(c->statusText());
    mDestination->setText(c->restoreDestination());
    mDestination->setToolTip(c->restoreDestination());
    mDestination->setVisible(!progress);
    mDestinationTitle->setVisible(!progress);
    mChange->setVisible(!progress);
    mRestoreNow->setEnabled(c->restoreNowEnabled());
    // Greyed while a run is on. The button comes back only with a changed() sent after the
    // controller has dropped its flag.
    mEmptyTrash->setEnabled(!c->isEmptyTrashInProgress());
}

// Several signals in a row queue several passes; each one works from the present rows, so the
// extra ones change nothing.
void DedupTrashPage::applySearch()
{
    // After the model has settled: rows inserted are given their place first.
    QTimer::singleShot(0, this, [this] {
        hideUnmatched(QModelIndex());
        fitNameColumn();
    });
}

void DedupTrashPage::fitNameColumn()
{
    // The Name column grows to the widest name shown (with its indent, tick
    // and icon), so no name is cut off; the tree scrolls sideways instead.
    const int before = mTree->columnWidth(0);
    // Fitting may also narrow the column, which would make it jump at each search, so a smaller
    // result is undone: from 260, a fit of 340 stays, while a fit of 180 goes back to 260.
    mTree->resizeColumnToContents(0);
    if (mTree->columnWidth(0) < before)
        mTree->setColumnWidth(0, before);
}

// Walks the open part of the tree, from the top when parent is invalid. Rows are set both ways,
// hidden and shown, so emptying the search field brings them all back. What lies below a hidden or
// closed folder is skipped and gets its turn in a later pass, once the folder is shown and open.
void DedupTrashPage::hideUnmatched(const QModelIndex &parent)
{
    const int rows = mModel->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = mModel->index(row, 0, parent);
        const bool shown = mController->shownBySearch(mModel->nodeAt(index));
        mTree->setRowHidden(row, parent, !shown);
        if (shown && mTree->isExpanded(index))
            hideUnmatched(index);
    }
}

// A click on empty space finds no node and opens no menu.
void DedupTrashPage::showRowMenu(const QPoint &at)
{
    const QModelIndex index = mTree->indexAt(at);
    TreeViewNode *node = index.isValid() ? mModel->nodeAt(index) : nullptr;
    if (!node)
        return;
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *refresh = menu->addAction(QStringLiteral("Refresh"));
    refresh->setEnabled(!node->isAFile);
    // The actions keep the path and not the node: the tree may be listed again while the menu is
    // open, which would leave them a node that no longer exists.
    const QString path = node->fullPath();
    connect(refresh, &QAction::triggered, mController, [this, path] { mController->refreshTrashPath(path); });
    // Versions only where a file has more than one.
    if (mController->versionsEnabledFor(node)) {
        QAction *versions = menu->addAction(QStringLiteral("Version History"));
        connect(versions, &QAction::triggered, mController, [this, path] {
            QTimer::singleShot(0, mController, [this, path] { mController->showVersionHistory(path); });
        });
    }
    // The tree gives the point in its viewport's coordinates, below the header; mapping it from
    // the tree itself would put the menu too high.
    menu->popup(mTree->viewport()->mapToGlobal(at));
}

DedupTrashTab::DedupTrashTab(QObject *parent)
    : QObject(parent)
{
}

// The page uses mController, a member that is destroyed after this body, so the page has to go
// first. If the main window has deleted it already, the QPointer is null and the delete does
// nothing.
DedupTrashTab::~DedupTrashTab()
{
    delete mPage.data();
}

// Made without a parent. After the owner has deleted the page, the next call makes a new one over
// the same controller, whose state is still there.
DedupTrashPage *DedupTrashTab::page()
{
    if (!mPage)
        mPage = new DedupTrashPage(&mController);
    return mPage;
}
