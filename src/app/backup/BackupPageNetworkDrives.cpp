// The Backup tab's network-drive pane: its list (drops from a file manager
// taken), the mapped drives' layout and the progress panel's place, the
// network-drive tree and its selection window.
#include "BackupPage.h"

#include "BackupGuide.h"
#include "BackupLook.h"
#include "BackupsetListModel.h"
#include "ComputerFolderLine.h"
#include "NetworkDriveSeparation.h"
#include "VolumeBackupSets.h"
#include "shared/DefaultBackupSet.h"
#include "platform/NotificationBus.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "ArchiveCleanupWindows.h"
#include "SelectionTreeModel.h"
#include "interface/Panels.h"
#include "interface/ProgressPanel.h"
#include "interface/SummaryDialog.h"
#include "interface/TablesAndCells.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDialog>
#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "BackupPagePrivate.h"

using namespace BackupPagePrivate;

namespace {
// Files dragged from a file manager onto a list widget's viewport: local
// file URLs only.
class UriDropFilter : public QObject {
public:
    // The filter is a child of the viewport it watches, so it lives exactly as long as that widget
    // and nobody has to keep or delete the pointer. The callback is stored and runs later, on each
    // drop, so whatever it captures must still be alive then.
    UriDropFilter(QWidget *viewport, std::function<void(const QStringList &)> dropped)
        : QObject(viewport)
        , mDropped(std::move(dropped))
    {
        // A widget that does not accept drops gets no drag events, so the filter below would never
        // see one without this.
        viewport->setAcceptDrops(true);
        viewport->installEventFilter(this);
    }

protected:
    // Returning true ends the event here, so the table's own drag and drop handling never sees
    // these three kinds; everything else passes through untouched.
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        // Enter and move are answered alike, because Qt asks again while the pointer moves.
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, which makes the one cast
        // valid for either.
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDropEvent *>(event);
            if (drag->mimeData() && drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList paths = BackupsetListModel::localPaths(drop->mimeData());
            drop->acceptProposedAction();
            // The drag test above only asks for URLs, so a drag of web links gets this far too. It
            // yields no local paths and the callback is not called.
            if (!paths.isEmpty())
                mDropped(paths);
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::function<void(const QStringList &)> mDropped;
};
} // namespace

// Builds the drives' pane once, in both its collapsed and its expanded form, and ties it to the
// list. A second call, a null list, or a call before the page has its list box does nothing. The
// list is kept as a raw pointer, also inside the layout's hooks, so it must outlive the page.
void BackupPage::setNetworkDriveList(NetworkDriveSetList *list)
{
    if (mNetworkList || !list || !mListBox)
        return;
    mNetworkList = list;
    // The layout object knows neither the list nor the page; it asks through these hooks. They are
    // set before refreshNetworkList() at the end of this method makes the first setMainUI() call.
    mMappedLayout.isDedupServer = [list] { return list->isDedupServer(); };
    mMappedLayout.isNetworkDriveBackupRunning = [this] { return mPane->isNetworkDriveBackupRunning; };
    mMappedLayout.paneHeight = [this] { return double(height()); };

    // Collapsed: a one-line header whose arrow expands the pane.
    mMappedCollapsed = new QWidget(this);
    mMappedCollapsed->setObjectName(QStringLiteral("mappedCollapseBackupContainerBox"));
    // One line: collapsed, the online list takes the room.
    mMappedCollapsed->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *collapsedRow = new QHBoxLayout(mMappedCollapsed);
    collapsedRow->setContentsMargins(0, 4, 0, 4);
    auto *collapsedTitle = new QLabel(QStringLiteral("Network and External Drives"), mMappedCollapsed);
    collapsedTitle->setObjectName(QStringLiteral("networkCollapseHeaher"));
    QFont bold = collapsedTitle->font();
    bold.setBold(true);
    collapsedTitle->setFont(bold);
    mExpand = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Show"), mMappedCollapsed);
    mExpand->setObjectName(QStringLiteral("dropUpButton"));
    mExpand->setToolTip(QStringLiteral("Show the network and external drives of your backup set"));
    collapsedRow->addWidget(collapsedTitle, 1);
    collapsedRow->addWidget(mExpand);
    connect(mExpand, &QPushButton::clicked, this, [this] { applyMappedLayout(mMappedLayout.expand()); });

    // Expanded: the drives' list with its totals, Schedule and Backup Now.
    mMappedPane = new QWidget(this);
    mMappedPane->setObjectName(QStringLiteral("mappedBackupContainerBox"));
    auto *pane = new QVBoxLayout(mMappedPane);
    pane->setContentsMargins(0, 4, 0, 0);
    auto *headerRow = new QHBoxLayout;
    mNetworkHeader = new QLabel(QStringLiteral("Network Drives"), mMappedPane);
    mNetworkHeader->setObjectName(QStringLiteral("mNetworkDriveHeaderLabel"));
    mNetworkHeader->setFont(bold);
    mCollapse = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("Hide"), mMappedPane);
    mCollapse->setObjectName(QStringLiteral("expandCollapseBtn"));
    mCollapse->setToolTip(QStringLiteral("Hide the network and external drives"));
    headerRow->addWidget(mNetworkHeader, 1);
    headerRow->addWidget(mCollapse);
    connect(mCollapse, &QPushButton::clicked, this, [this] {
        // Hiding the drives' pane during their run puts the run's progress
        // aside as the panel's own toggle does: the online list comes
        // back and the sidebar's box carries the progress (a click on it
        // brings the panel back).
        if (mPane->isNetworkDriveBackup) {
            mPane->setIsCustomBtnTap(false);
            mPane->toggleProgressView(true);
        }
        // This comes after the toggle, because applyMappedLayout() ends in placeProgressPanel(),
        // which reads progressShown() to choose the stack for the panel.
        applyMappedLayout(mMappedLayout.collapse());
    });
    auto *networkTable = new DraggableTableWidget(0, 2, mMappedPane);
    mNetworkTable = networkTable;
    mNetworkTable->setObjectName(QStringLiteral("mMappedDriveBackupsetTableView"));
    mNetworkTable->setHorizontalHeaderLabels({QStringLiteral("Network Drive Backup Set"), QStringLiteral("Size")});
    mNetworkTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mNetworkTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mNetworkTable->verticalHeader()->hide();
    mNetworkTable->setShowGrid(false);
    // The path column takes all the spare width while the size column starts at 150 pixels.
    mNetworkTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mNetworkTable->horizontalHeader()->resizeSection(1, 150);
    auto *bottomRow = new QHBoxLayout;
    mNetworkTotals = new QLabel(mMappedPane);
    mNetworkTotals->setObjectName(QStringLiteral("totalBackupSizeMappedDrive"));
    mMappedSchedule = new QPushButton(QStringLiteral("Schedule"), mMappedPane);
    mMappedSchedule->setObjectName(QStringLiteral("scheduleMappedDriveButton"));
    mMappedBackupNow = new QPushButton(QStringLiteral("Backup Now"), mMappedPane);
    mMappedBackupNow->setObjectName(QStringLiteral("startMappedDriveBackupNow"));
    mMappedBackupNow->setFont(BackupLook::titleFont(BackupLook::kBackupNow, mMappedBackupNow->font()));
    bottomRow->addWidget(mNetworkTotals, 1);
    bottomRow->addWidget(mMappedSchedule);
    bottomRow->addWidget(mMappedBackupNow);
    // The drives' list and its buttons, or the progress panel while their
    // backup runs.
    mMappedStack = new QStackedWidget(mMappedPane);
    auto *idle = new QWidget(mMappedStack);
    idle->setObjectName(QStringLiteral("startBackupViewMappedDrive"));
    auto *idleColumn = new QVBoxLayout(idle);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    // The table was created under the pane and moves into the idle page here, so it disappears
    // together with the buttons when the stack turns to the progress panel.
    mNetworkTable->setParent(idle);
    idleColumn->addWidget(mNetworkTable, 1);
    idleColumn->addLayout(bottomRow);
    // The idle page is index 0 and stays in this stack. placeProgressPanel() adds the panel page
    // behind it as index 1 and relies on these two positions.
    mMappedStack->addWidget(idle);
    pane->addLayout(headerRow);
    pane->addWidget(mMappedStack, 1);
    connect(mMappedSchedule, &QPushButton::clicked, mPane, &BackupViewController::scheduleMappedDriveOnlineBackup);
    connect(mMappedBackupNow, &QPushButton::clicked, mPane, &BackupViewController::backupMappedDriveNow);
    // Below the online list's totals and "Change...": the pane stays in
    // sight while the progress panel takes the online list's place.
    auto *column = static_cast<QVBoxLayout *>(this->layout());
    // Two past the stack skips the stack itself and the one item after it. With the stack at index
    // 1, the collapsed header goes to 3 and the expanded pane to 4. An item added between them in
    // the page's column would need this offset changed.
    const int below = column->indexOf(mStack) + 2;
    column->insertWidget(below, mMappedCollapsed);
    // Only the expanded pane gets a stretch factor, so it grows with the window while the
    // collapsed header keeps its one line.
    column->insertWidget(below + 1, mMappedPane, 1);

    mNetworkTable->setContextMenuPolicy(Qt::CustomContextMenu);
    // Table rows and list rows share their index, because refreshNetworkList() fills row r from
    // rows().at(r). The lookup therefore goes to the list and not to the cells' text, and an index
    // past the list's end is dropped.
    const auto pathsAt = [this](const QList<int> &rows) { return fullPathsAt(mNetworkList->rows(), rows); };
    // Delete and Backspace remove the selected rows, as the menu does.
    connect(networkTable, &DraggableTableWidget::deleteIndexes, this,
            [this, pathsAt](const QList<int> &rows) { mNetworkList->removeRows(pathsAt(rows)); });
    connect(mNetworkTable, &QWidget::customContextMenuRequested, this, [this, networkTable, pathsAt](const QPoint &at) {
        // The paths are taken before the menu opens and captured by value. popup() returns at
        // once, so the list may be refreshed while the menu is up; row numbers could then point at
        // other entries, paths cannot.
        const QStringList chosen = pathsAt(networkTable->selectedRows());
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("networkSetMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Remove selected from backup set"), this, [this, chosen] { mNetworkList->removeRows(chosen); })
            ->setEnabled(!chosen.isEmpty());
        // Unlike the entry above, this one looks at the whole list, so it is enabled without a
        // selection as long as the list has rows.
        menu->addAction(QStringLiteral("Remove all from backup set"), this, [this] { mNetworkList->removeAll(); })
            ->setEnabled(!mNetworkList->rows().isEmpty());
        menu->popup(mNetworkTable->viewport()->mapToGlobal(at));
    });
    // Dropped files join the online selection, whose save puts the ones on
    // a network drive into the network-drive set.
    if (mEditing)
        new UriDropFilter(mNetworkTable->viewport(), [this](const QStringList &paths) {
            // The sizes are worked out again only when addDroppedPaths() reports success; a
            // refused drop leaves the pane as it was.
            if (mEditing->addDroppedPaths(paths))
                mNetworkList->updateNetworkDriveSize();
        });
    // Both the list's content and the controller's state decide what the pane shows, so a change
    // of either runs the same full refresh.
    connect(list, &NetworkDriveSetList::changed, this, &BackupPage::refreshNetworkList);
    connect(mPane, &BackupViewController::changed, this, &BackupPage::refreshNetworkList);
    refreshNetworkList();
}

// Shows one form of the pane and then finds the progress panel its place. The visibility has to be
// set first, since placeProgressPanel() reads whether the expanded pane is hidden. A layout that
// is neither of the two values hides both widgets.
void BackupPage::applyMappedLayout(MappedDriveLayout::Layout layout)
{
    mMappedCollapsed->setVisible(layout == MappedDriveLayout::Layout::Collapsed);
    mMappedPane->setVisible(layout == MappedDriveLayout::Layout::Expanded);
    placeProgressPanel();
}

// There is a single panel page, moved between the online stack and the drives' stack. The method
// works out the place from the current state alone, so it can be called at any time and as often
// as needed.
void BackupPage::placeProgressPanel()
{
    // A network-drive backup shows its progress in the drives' pane and
    // leaves the online list in sight; with the pane closed the panel
    // stays over the online list, where it can be seen.
    const bool networkRun = mPane->isNetworkDriveBackup || mPane->isNetworkDriveBackupRunning;
    // isHidden() tells whether the pane itself was hidden. isVisible() would also be false while
    // the whole page is out of sight, and would send the panel to the wrong stack then.
    const bool inMappedPane = mMappedStack && mPane->progressShown() && networkRun && !mMappedPane->isHidden();
    // The panel's parent tells which stack holds it now, so a repeated call moves nothing.
    // removeWidget() leaves the parent unchanged; it is the following addWidget() or
    // insertWidget() that gives the panel its new one.
    if (inMappedPane && mPanelPage->parentWidget() != mMappedStack) {
        mStack->removeWidget(mPanelPage);
        mMappedStack->addWidget(mPanelPage);
    } else if (!inMappedPane && mPanelPage->parentWidget() != mStack) {
        mMappedStack->removeWidget(mPanelPage);
        // Index 1 is the position that the last line of this method selects, so the panel has to
        // come back to exactly that place.
        mStack->insertWidget(1, mPanelPage);
    }
    // For a drives' run with progress shown and the pane expanded, this stack goes to 1 and the
    // online stack to 0. With the pane collapsed it is 0 here and 1 there. With no progress shown
    // both are 0.
    if (mMappedStack)
        mMappedStack->setCurrentIndex(inMappedPane ? 1 : 0);
    mStack->setCurrentIndex(mPane->progressShown() && !inMappedPane ? 1 : 0);
}

// Lays the pane out for every account, but fills the table only for a deduplicating one. For other
// accounts the rows and totals stay as they were.
void BackupPage::refreshNetworkList()
{
    if (!mNetworkList)
        return;
    applyMappedLayout(mMappedLayout.setMainUI());
    refreshAccountKind();
    if (!mNetworkList->isDedupServer())
        return;
    const QList<FileSystemNode> &rows = mNetworkList->rows();
    // Shrinking the row count deletes the items of the surplus rows; the rows that remain get new
    // items below.
    mNetworkTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        auto *name = new QTableWidgetItem(rows.at(r).fullPath);
        if (!rows.at(r).canBackup)
            name->setForeground(BackupsetListModel::unreadableColor());
        // The size text is carried in fileVersion. A row that cannot be backed up is coloured as
        // unreadable and gets an empty size cell.
        auto *size = new QTableWidgetItem(rows.at(r).canBackup ? rows.at(r).fileVersion : QString());
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the items and deletes the ones they replace, so refreshing
        // again and again does not leak.
        mNetworkTable->setItem(r, 0, name);
        mNetworkTable->setItem(r, 1, size);
    }
    mNetworkTotals->setText(mNetworkList->totalsText());
}

// Adds the button that opens the network-drive window and builds that window once, without showing
// it. It does nothing when called again, with a null argument, or before the totals row exists.
void BackupPage::setNetworkDrives(FileSystemController *tree, NetworkDriveEditing *editing)
{
    if (mNetworkFs || !tree || !editing || !mTotalsRow)
        return;
    mNetworkFs = tree;
    mNetworkEditing = editing;
    mNetworkChange = new QPushButton(QStringLiteral("Network Drives..."), this);
    mNetworkChange->setObjectName(QStringLiteral("changeBackupSetButtonMappedDrive"));
    mNetworkChange->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    mNetworkChange->setToolTip(BackupsetEditing::unlockedToolTip());
    // One before the end keeps the row's last item last: in a row of four items the button becomes
    // index 3 and the former last item index 4.
    mTotalsRow->insertWidget(mTotalsRow->count() - 1, mNetworkChange);
    connect(mNetworkChange, &QPushButton::clicked, this, &BackupPage::openNetworkWindow);

    auto *view = new QTreeView(this);
    // The model is a child of the view, and selectionDialog() moves the view into the window, so
    // all three go together.
    auto *model = new SelectionTreeModel(tree, view);
    view->setObjectName(QStringLiteral("networkTree"));
    view->setModel(model);
    view->setUniformRowHeights(true);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(SelectionTreeModel::FileName, QHeaderView::Stretch);
    view->header()->resizeSection(SelectionTreeModel::Size, 90);
    view->header()->resizeSection(SelectionTreeModel::DateModified, 150);
    // Only a node that already has children is passed on for fetching; one without a child list,
    // or with an empty one, is left alone.
    connect(view, &QTreeView::expanded, this, [tree, model](const QModelIndex &index) {
        TreeViewNode *node = model->nodeAt(index);
        if (node && node->hasChildList() && !node->childList().isEmpty())
            tree->fetchchildrenForItem(node);
    });
    mNetworkWindow = selectionDialog(
        this, QStringLiteral("networksetWindow"), QStringLiteral("Network Drives"),
        QStringLiteral("Select the files and folders of your network drives to back up"), view,
        QStringLiteral("saveButtonNetworkDrive"), QStringLiteral("cancelButtonNetworkDrive"),
        [this] {
            const bool saved = mNetworkEditing->save();
            // The list is looked up when Save is clicked, not when the window is built, since
            // page() hands it over only after this method. A failed save skips the update and
            // returns false.
            if (saved && mNetworkList)
                mNetworkList->updateNetworkDriveSize();
            return saved;
        },
        [this] { return mNetworkEditing->isWindowOpen(); },
        [this] { mNetworkEditing->cancel(); });
    refreshAccountKind();
}

void BackupPage::openNetworkWindow()
{
    // The order of the tests matters: openWindow() starts the editing session and so comes last,
    // after it is certain that a window exists and is not already up. If it refuses, nothing is
    // shown.
    if (!mNetworkEditing || !mNetworkWindow || mNetworkWindow->isVisible() || !mNetworkEditing->openWindow())
        return;
    emit saveChangesDismissed();
    // The view is found by the object name given in setNetworkDrives(), so the two strings must
    // stay the same. Fetching the invisible root asks the model for its top level.
    if (auto *view = mNetworkWindow->findChild<QTreeView *>(QStringLiteral("networkTree")))
        view->model()->fetchMore(QModelIndex());
    mNetworkWindow->setWindowModality(Qt::WindowModal);
    // open() returns at once; the outcome arrives through the callbacks given to
    // selectionDialog().
    mNetworkWindow->open();
}
