/*
 * Shows a paged, flat list of trashed items, or of an account search's results, and passes the
 * user's clicks on to a TrashViewController that holds the state. A table model reads the
 * controller's rows live and answers its rowsChanged signal; the page answers its changed signal
 * by reading every label, button and visibility afresh in one refresh. Widgets therefore keep
 * little state of their own: a cached row count, the serials of the notices last shown and a
 * progress panel made on first need. The tab object owns the controller, sets its mode before any
 * page exists and builds the page when first asked for it.
 */
#include "TrashPage.h"

#include "DedupTrashPage.h"
#include "VersionPane.h"

#include "FileKindIcon.h"

#include "RemoteViewController.h"
#include "interface/ProgressPanel.h"
#include "interface/SelfClearingLabel.h"
#include "interface/SmallControls.h"
#include "interface/SplitAndDrag.h"
#include "interface/TablesAndCells.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// ---- TrashTableModel ----------------------------------------------------------------

TrashTableModel::TrashTableModel(TrashViewController *controller, QObject *parent)
    : QAbstractTableModel(parent)
    , mController(controller)
{
    // Counted before connecting, so the first rowsChanged() has a true old count to compare with.
    mRows = int(controller->rows().size());
    connect(controller, &TrashViewController::rowsChanged, this, &TrashTableModel::rowsChanged);
}

// Picks the lighter of two updates by comparing the controller's row count with the one last given
// to the views. Going from 50 rows to 50 redraws the cells and leaves the selection and scroll
// position alone; going from 50 to 20 resets the model, which drops the selection. With no rows it
// always resets, since index(rows - 1, ...) would be invalid.
void TrashTableModel::rowsChanged()
{
    const int rows = int(mController->rows().size());
    // Ticks change cells only; a new page replaces the rows.
    if (rows == mRows && rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    // mRows must change between begin and end of the reset: views take rowCount() from it and may
    // not see a new count outside those calls.
    mRows = rows;
    endResetModel();
}

// Answers with the count last announced to the views, not the controller's live one, which can
// already differ before rowsChanged() runs. Items have no children, so a valid parent has zero
// rows.
int TrashTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : mRows;
}

int TrashTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrashTableModel::data(const QModelIndex &index, int role) const
{
    // The test uses the live rows, not mRows: if the controller's list has just shrunk, a view may
    // still ask for a row that is gone, and it gets an empty value.
    if (!index.isValid() || index.row() >= mController->rows().size())
        return QVariant();
    const FileSystemNode &n = mController->rows().at(index.row());
    // The tick, tooltip and icon belong to the name column alone. A checkBoxState of 1 is ticked
    // and any other value shows as unticked, so a row never looks mixed.
    if (role == Qt::CheckStateRole && index.column() == Name)
        return n.checkBoxState == 1 ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole && index.column() == Name)
        return n.fullPath;
    if (role == Qt::DecorationRole && index.column() == Name)
        return FileKindIcon::forName(n.fullPath, n.isAFile);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Name:
        // The cell shows the controller's form of the path, while the tooltip above gives the full
        // one.
        return mController->shownPath(index.row());
    case Size:
        return n.fileSize;
    case Version:
        return n.fileVersion;
    case Modified:
        return n.modificationDate;
    default:
        return QVariant();
    }
}

// Takes a tick from the view and hands it to the controller; other columns and roles are refused.
// It emits no dataChanged itself: that comes from rowsChanged().
bool TrashTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != Name || role != Qt::CheckStateRole)
        return false;
    const bool on = value.toInt() == Qt::Checked;
    // The controller can only toggle, so the wanted state is compared with the present one first.
    // For a row already at 1, a request for Checked does nothing; without the test it would clear
    // the tick.
    if ((mController->rows().value(index.row()).checkBoxState == 1) != on)
        mController->toggleCheckBoxState(index.row());
    return true;
}

Qt::ItemFlags TrashTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Without this flag the item delegate ignores clicks on the tick box and setData() is not
    // reached.
    if (index.column() == Name)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TrashTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // Indexed by column number, so the order must follow the model's column enumeration.
    static const char *titles[] = {"Name", "Size", "File Version", "Modified date"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}

// ---- TrashPage ------------------------------------------------------------------------------

TrashPage::TrashPage(TrashViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
{
    setObjectName(controller->isAccountSearch() ? QStringLiteral("searchPage") : QStringLiteral("trashPage"));
    auto *column = new QVBoxLayout(this);
    column->addLayout(buildTitleRow());

    // The Restore tab's progress panel while a restore started here runs,
    // 140 points high above the list, taller only when the panel needs more
    // to show its time line whole.
    mProgressBox = new QWidget(this);
    mProgressBox->setObjectName(QStringLiteral("trashProgressBox"));
    mProgressBox->setMinimumHeight(DedupTrashPage::kProgressPaneHeight);
    // The box starts empty; refresh() puts the panel into this layout the first time there is
    // progress to show.
    auto *progressColumn = new QVBoxLayout(mProgressBox);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(mProgressBox);

    column->addLayout(buildListHeader());

    // The popup keeps its height: the divider stays locked.
    mSplit = new SVSplitView(Qt::Vertical, this);
    mSplit->addWidget(buildFileList(mSplit));
    mSplit->addWidget(buildVersionView(mSplit));
    // Spare height goes to the list, the first widget added, and not to the version pane.
    mSplit->setStretchFactor(0, 1);
    auto *split = mSplit;
    column->addWidget(split, 1);

    column->addLayout(buildStatusRow());
    column->addLayout(buildRestoreRow());
    // The controls are connected and refreshed last because both steps use the widgets made by the
    // build functions above; called earlier they would meet pointers not yet set.
    connectControls();
    refresh();
}

// The title, the computer's name and Back.
QHBoxLayout *TrashPage::buildTitleRow()
{
    auto *top = new QHBoxLayout;
    auto *title = new QLabel(mController->isAccountSearch() ? QStringLiteral("Search Results") : QStringLiteral("Trash"), this);
    QFont big = title->font();
    big.setPointSize(16);
    big.setBold(true);
    title->setFont(big);
    top->addWidget(title);
    // This label and the next stay blank here; refresh() fills them, and hides the location when
    // its text is empty.
    mMachine = new QLabel(this);
    mMachine->setObjectName(QStringLiteral("mMachineNameLbl"));
    top->addWidget(mMachine);
    mLocation = new QLabel(this);
    mLocation->setObjectName(QStringLiteral("mBackupPathLabel"));
    top->addWidget(mLocation);
    top->addStretch();
    if (mController->isAccountSearch())
        top->addWidget(HelpLink::make(this, &TrashViewController::onlineHelpUrl));
    mBack = new QPushButton(QStringLiteral("Back"), this);
    mBack->setObjectName(QStringLiteral("mBackButton"));
    top->addWidget(mBack);
    return top;
}

// Select all, the item count and the page buttons.
QHBoxLayout *TrashPage::buildListHeader()
{
    auto *header = new QHBoxLayout;
    mCheckAll = new QCheckBox(QStringLiteral("Select all"), this);
    mCheckAll->setObjectName(QStringLiteral("mCheckAllButton"));
    // The third state stands for a partly ticked list, which refresh() sets when checkAllState()
    // is negative.
    mCheckAll->setTristate(true);
    header->addWidget(mCheckAll);
    header->addStretch();
    mCount = new QLabel(this);
    mCount->setObjectName(QStringLiteral("mOutputLabel"));
    header->addWidget(mCount);
    mPrevious = new QToolButton(this);
    mPrevious->setObjectName(QStringLiteral("previousPage"));
    mPrevious->setText(QStringLiteral("Previous"));
    mNext = new QToolButton(this);
    mNext->setObjectName(QStringLiteral("nextPage"));
    mNext->setText(QStringLiteral("Next"));
    header->addWidget(mPrevious);
    header->addWidget(mNext);
    return header;
}

// The trash's items, or the placeholder when there are none.
QWidget *TrashPage::buildFileList(QWidget *split)
{
    auto *listBox = new QWidget(split);
    auto *listColumn = new QVBoxLayout(listBox);
    listColumn->setContentsMargins(0, 0, 0, 0);
    mModel = new TrashTableModel(mController, this);
    mTable = new QTableView(listBox);
    mTable->setObjectName(QStringLiteral("mTrashTableView"));
    mTable->setModel(mModel);
    mTable->setItemDelegateForColumn(TrashTableModel::Name, new ImageAndTextCell(mTable));
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Needed for the table to emit customContextMenuRequested, which opens the row menu.
    mTable->setContextMenuPolicy(Qt::CustomContextMenu);
    mTable->verticalHeader()->hide();
    mTable->setWordWrap(false);
    mTable->horizontalHeader()->setSectionResizeMode(TrashTableModel::Name, QHeaderView::Stretch);
    // Sizes, versions and dates are never cut: their columns fit them. Only
    // the name column gives way, from the left, keeping the file's name.
    mTable->horizontalHeader()->setSectionResizeMode(TrashTableModel::Size, QHeaderView::ResizeToContents);
    mTable->horizontalHeader()->setSectionResizeMode(TrashTableModel::Version, QHeaderView::ResizeToContents);
    mTable->horizontalHeader()->setSectionResizeMode(TrashTableModel::Modified, QHeaderView::ResizeToContents);
    mTable->setTextElideMode(Qt::ElideLeft);
    // The found items sort by the column clicked; the trash keeps the
    // server's order.
    if (mController->isAccountSearch()) {
        mTable->horizontalHeader()->setSortIndicatorShown(true);
        mTable->horizontalHeader()->setSectionsClickable(true);
        // Column -1 means no column is marked as sorted yet. It is set before the connection
        // below, so building the page asks for no sort.
        mTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        connect(mTable->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
            // The sort keys the controller takes, by column number; they differ from the header
            // titles. A click on the last column, for example, passes "modificationDate" and not
            // "Modified date".
            static const char *keys[] = {"Name", "Size", "Version", "modificationDate"};
            // The header also reports -1 when its indicator is cleared, which would read before
            // the start of the key array.
            if (column < 0 || column >= TrashTableModel::ColumnCount)
                return;
            const QModelIndex current = mTable->currentIndex();
            // sortRows() is given the current row, or -1 for none, and the row it returns is
            // selected afterwards. A negative answer leaves the selection as it is.
            const int selected = mController->sortRows(QString::fromLatin1(keys[column]), order == Qt::AscendingOrder,
                                                       current.isValid() ? current.row() : -1);
            if (selected >= 0)
                mTable->selectRow(selected);
        });
        // Scrolled sideways the box no longer sits over the names' ticks.
        connect(mTable->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TrashPage::refresh);
    }
    listColumn->addWidget(mTable, 1);
    mPlaceholder = new QLabel(QStringLiteral("Items not found"), listBox);
    mPlaceholder->setObjectName(QStringLiteral("itemsPlaceHolder"));
    mPlaceholder->setAlignment(Qt::AlignCenter);
    listColumn->addWidget(mPlaceholder);
    return listBox;
}

// The versions popup of one item.
QWidget *TrashPage::buildVersionView(QWidget *split)
{
    mVersionView = new VersionPane(mController->versionPopup(), split);
    // Closing is left to the controller: the pane is shown or hidden in refresh(), following
    // versionViewShown().
    connect(mVersionView, &VersionPane::closeRequested, mController, &TrashViewController::removeVersionView);
    return mVersionView;
}

// The spinner, the running operation and the no-selection note.
QHBoxLayout *TrashPage::buildStatusRow()
{
    auto *status = new QHBoxLayout;
    mSpinner = new QProgressBar(this);
    mSpinner->setObjectName(QStringLiteral("trashSpinner"));
    // A range from 0 to 0 makes the bar a busy indicator with no percentage.
    mSpinner->setRange(0, 0);
    mSpinner->setFixedWidth(80);
    mSpinner->setTextVisible(false);
    status->addWidget(mSpinner);
    mOperation = new SelfClearingLabel(SelfClearingLabel::Kind::Notice, this);
    mOperation->setObjectName(QStringLiteral("mOpLabel"));
    status->addWidget(mOperation, 1);
    mNoItem = new SelfClearingLabel(SelfClearingLabel::Kind::Notice, this);
    mNoItem->setObjectName(QStringLiteral("noItemSelectedLbl"));
    status->addWidget(mNoItem);
    return status;
}

// Where to restore to, Change and Restore Now.
QHBoxLayout *TrashPage::buildRestoreRow()
{
    auto *bottom = new QHBoxLayout;
    mDestinationTitle = new QLabel(QStringLiteral("Restore to:"), this);
    mDestinationTitle->setObjectName(QStringLiteral("mRestoreDestinationTitle"));
    bottom->addWidget(mDestinationTitle);
    mDestination = new QLabel(this);
    mDestination->setObjectName(QStringLiteral("mRestoreDestinationLabel"));
    mDestination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(mDestination, 1);
    mChange = new QPushButton(QStringLiteral("Change..."), this);
    mChange->setObjectName(QStringLiteral("mTrashDestinationButton"));
    bottom->addWidget(mChange);
    // Only the account's current files can be shared.
    mShare = new QPushButton(QStringLiteral("Share"), this);
    mShare->setObjectName(QStringLiteral("mShareButton"));
    // Only the starting state; refresh() sets it again and also hides the button while the
    // progress panel is placed.
    mShare->setVisible(mController->shareShown());
    bottom->addWidget(mShare);
    mPutBack = new QPushButton(QStringLiteral("Put Back"), this);
    mPutBack->setObjectName(QStringLiteral("mTrashPutBackButton"));
    bottom->addWidget(mPutBack);
    // Found items go to the account's trash; the trash's go for good.
    mDelete = new QPushButton(mController->isAccountSearch() ? QStringLiteral("Delete") : QStringLiteral("Delete Forever"), this);
    mDelete->setObjectName(QStringLiteral("mTrashDeleteButton"));
    bottom->addWidget(mDelete);
    mRestore = new QPushButton(QStringLiteral("Restore Now"), this);
    mRestore->setObjectName(QStringLiteral("mTrashRestoreButton"));
    mRestore->setDefault(true);
    bottom->addWidget(mRestore);
    return bottom;
}

// Ties the buttons to the controller and the controller's changed signal to refresh(). The lambdas
// around downloadButton(), deleteButton() and deleteForever() drop the bool that clicked carries,
// so it cannot arrive as an argument such as a row number.
void TrashPage::connectControls()
{
    connect(mBack, &QPushButton::clicked, mController, &TrashViewController::displayRemoteView);
    connect(mCheckAll, &QCheckBox::toggled, mController, [this] {
        // The controller is not told the box's new state. The refresh that follows sets the box to
        // what checkAllState() reports, whatever the click had made of it.
        mController->checkUncheckAllNodes();
        refresh();
    });
    // The argument is the direction: 0 goes to the previous page and 1 to the next.
    connect(mPrevious, &QToolButton::clicked, mController, [c = mController] { c->navigateContent(0); });
    connect(mNext, &QToolButton::clicked, mController, [c = mController] { c->navigateContent(1); });
    connect(mChange, &QPushButton::clicked, mController, &TrashViewController::openPanel);
    connect(mRestore, &QPushButton::clicked, mController, [c = mController] { c->downloadButton(); });
    connect(mShare, &QPushButton::clicked, mController, &TrashViewController::shareButton);
    connect(mPutBack, &QPushButton::clicked, mController, &TrashViewController::putBack);
    connect(mDelete, &QPushButton::clicked, mController, [c = mController] {
        if (c->isAccountSearch())
            c->deleteButton();
        else
            c->deleteForever();
    });
    connect(mTable, &QWidget::customContextMenuRequested, this, &TrashPage::showRowMenu);
    connect(mController, &TrashViewController::changed, this, &TrashPage::refresh);
}

// Builds the menu for the row under the pointer, with entries that depend on the mode and the row;
// a click below the last row opens nothing. The position is in viewport coordinates, which is why
// indexAt() takes it directly and mapToGlobal() is called on the viewport.
void TrashPage::showRowMenu(const QPoint &at)
{
    const QModelIndex index = mTable->indexAt(at);
    if (!index.isValid())
        return;
    const int row = index.row();
    // A popup, not a nested loop; it deletes itself once closed.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("mVersionMenu"));
    // The zero timer lets the menu finish closing before the controller acts, so a question or a
    // list change does not start inside the menu's own event handling. With the page as context,
    // the call is dropped if the page goes first. The other entries do the same.
    QAction *history = menu->addAction(QStringLiteral("Version History"), this, [this, row] {
        QTimer::singleShot(0, this, [this, row] { mController->showVersionHistory(row); });
    });
    history->setEnabled(mController->canShowVersions(row));
    if (mController->isAccountSearch())
        menu->addAction(QStringLiteral("Restore"), this, [this, row] {
            QTimer::singleShot(0, this, [this, row] { mController->downloadButton(row); });
        });
    if (mController->shareShown())
        menu->addAction(QStringLiteral("Share"), this, [this, row] {
            QTimer::singleShot(0, this, [this, row] { mController->shareFileMenu(row); });
        });
    // Root rows get no Delete entry at all; for other found items it is present but disabled while
    // an operation runs.
    if (mController->isAccountSearch() && !mController->isRootRow(row)) {
        QAction *remove = menu->addAction(QStringLiteral("Delete"), this, [this, row] {
            QTimer::singleShot(0, this, [this, row] { mController->deleteFileMenu(row); });
        });
        remove->setEnabled(!mController->operationRunning());
    }
    menu->popup(mTable->viewport()->mapToGlobal(at));
}

QTableWidget *TrashPage::versionTable() const { return mVersionView->table(); }

void TrashPage::refreshVersions()
{
    mVersionView->refresh();
}

// Takes the no-selection note away at once. mNoItemSerial is kept, so a later refresh() does not
// bring the same note back; it returns when the controller gives a new serial. The operation's
// text is left alone.
void TrashPage::clearStatusLines()
{
    mNoItem->clearNow();
    mNoItem->setVisible(false);
}

// Brings the whole page in line with the controller. It may run at any time and any number of
// times, so steps that must happen once are guarded: the panel by mPanel, the timed notices by
// their serials.
void TrashPage::refresh()
{
    TrashViewController *c = mController;
    mMachine->setText(c->machineTitle());
    mLocation->setText(c->locationTitle());
    mLocation->setVisible(!mLocation->text().isEmpty());
    const bool progress = c->progressShown();
    // The panel is made once, as soon as progress is shown and a Restore tab controller is set.
    // Later restores reuse it, and only the box around it is shown or hidden.
    if (progress && !mPanel && c->restoreBrowser()) {
        mPanel = new ProgressPanel(c->restoreBrowser()->progress(), mProgressBox);
        mProgressBox->layout()->addWidget(mPanel);
    }
    mProgressBox->setVisible(progress);
    // Setting the check state below would emit toggled, which calls checkUncheckAllNodes() and
    // would change the user's ticks on a mere redraw. The block lasts until the end of the
    // function.
    const QSignalBlocker block(mCheckAll);
    // Negative is a mixed list, positive is fully ticked and 0 is unticked.
    mCheckAll->setCheckState(c->checkAllState() < 0 ? Qt::PartiallyChecked
                             : c->checkAllState() > 0 ? Qt::Checked
                                                      : Qt::Unchecked);
    mCheckAll->setVisible(c->checkAllShown() && mTable->horizontalScrollBar()->value() <= 0);
    mCount->setText(c->countText());
    mCount->setVisible(!progress && !c->versionViewShown());
    mPrevious->setVisible(c->pageControlShown());
    mNext->setVisible(c->pageControlShown());
    // A page button needs both: paging allowed at the moment, and a page in that direction.
    mPrevious->setEnabled(c->pageControlEnabled() && c->previousEnabled());
    mNext->setEnabled(c->pageControlEnabled() && c->nextEnabled());
    mTable->setColumnHidden(TrashTableModel::Version, !c->versionColumnShown());
    mPlaceholder->setVisible(c->placeholderShown());
    mTable->setVisible(!c->placeholderShown());
    mVersionView->setVisible(c->versionViewShown());
    if (c->versionViewShown())
        refreshVersions();
    // The placed panel takes the place of the operation's own lines.
    mSpinner->setVisible(c->busy() && !progress);
    // The placeholder already says "Items not found": once is enough.
    const QString operation =
        c->placeholderShown() && c->operationText() == mPlaceholder->text() ? QString() : c->operationText();
    // A notice clears itself after a while; a running operation's text
    // stays until the controller changes it.
    if (!c->operationIsNotice())
        mOperation->setFixedText(operation);
    else if (c->operationNoticeSerial() != mOperationSerial)
        mOperation->setAnimatedText(operation);
    // Remembering the serial keeps a notice from starting over. If the last serial was 3 and the
    // controller reports 4, the text is shown and 4 is stored; further refreshes with 4 leave the
    // label to clear itself. The serial is stored for running operations too.
    mOperationSerial = c->operationNoticeSerial();
    if (c->noItemText().isEmpty())
        mNoItem->clearNow();
    else if (c->noItemSerial() != mNoItemSerial)
        mNoItem->setAnimatedText(c->noItemText());
    mNoItemSerial = c->noItemSerial();
    // The label's own text is tested as well, because it may have cleared itself since the
    // controller set the note; an empty label would still take up room in the row.
    mNoItem->setVisible(c->noItemShown() && !mNoItem->text().isEmpty() && !progress);
    mOperation->setVisible(!progress);
    mDestination->setText(c->restoreDestination());
    mDestination->setToolTip(c->restoreDestination());
    // While the panel is placed the destination is the restore's own.
    mDestinationTitle->setVisible(!progress);
    mDestination->setVisible(!progress);
    mChange->setVisible(!progress);
    mRestore->setEnabled(c->restoreEnabled() && !c->busy());
    mShare->setVisible(c->shareShown() && !progress);
    mShare->setEnabled(!c->busy());
    // Put back acts on the trash, not on search results.
    mPutBack->setVisible(!c->isAccountSearch());
    // Disappears only on the search page while the panel is placed; the trash page keeps it in
    // view and relies on the enabling below.
    mDelete->setVisible(!progress || !c->isAccountSearch());
    // Put Back and Delete wait for both busy() and operationRunning() to end, while Restore Now
    // and Share look at busy() but not at operationRunning().
    mPutBack->setEnabled(!c->busy() && !c->operationRunning());
    mDelete->setEnabled(c->deleteEnabled() && !c->busy() && !c->operationRunning());
    mRestore->setToolTip(c->restoreToolTip());
}

// ---- TrashTab ---------------------------------------------------------------------------------

TrashTab::TrashTab(QObject *parent, bool accountSearch)
    : QObject(parent)
{
    // Must come before page(): the page's constructor reads the mode once for its title, object
    // name, Delete caption and sortable header, and refresh() does not redo those.
    mController.setAccountSearch(accountSearch);
}

// The page holds a plain pointer to mController, a member of this object. Deleting the page here,
// before the members are destroyed, means it never outlives its controller. If the page is already
// gone, the pointer is null and the delete does nothing.
TrashTab::~TrashTab()
{
    delete mPage.data();
}

// Builds the page at the first call and returns the same one afterwards. It is created without a
// parent, so the caller places it in the window; if it has been destroyed in the meantime, the
// next call makes a new one on the same controller, whose state it then shows.
TrashPage *TrashTab::page()
{
    if (!mPage)
        mPage = new TrashPage(&mController);
    return mPage;
}
