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
#include <QPointer>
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

BackupPage::BackupPage(FileSystemController *tree, BackupViewController *pane, QWidget *parent,
                       ArchiveCleanupFlow *cleanup)
    : QWidget(parent)
    , mFs(tree)
    , mPane(pane)
{
    setObjectName(QStringLiteral("backupPage"));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Backup"), this);
    QFont big = title->font();
    big.setPointSize(16);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);
    column->addLayout(buildComputerRow());
    // The daemon's walk ("Scanning : <file>", "Initializing...") and the
    // countdown to a delayed backup, from whichever line carries it.
    mWalkLine = new QLabel(this);
    mWalkLine->setObjectName(QStringLiteral("mBackupTimerDisplay"));
    mWalkLine->setTextFormat(Qt::RichText);
    mWalkLine->hide();
    column->addWidget(mWalkLine);
    connect(mPane->enumeration(), &BackupEnumeration::changed, this, &BackupPage::refreshWalkLine);

    mStack = new QStackedWidget(this);
    mModel = new SelectionTreeModel(mFs, this);
    mTree = new QTreeView(mStack);
    mTree->setObjectName(QStringLiteral("backupTree"));
    showTree(mTree);
    mTree->setAcceptDrops(true);
    mTree->setDropIndicatorShown(true);
    mTree->setDragDropMode(QAbstractItemView::DropOnly);
    mStack->addWidget(mTree);
    mPanel = new ProgressPanel(mPane->progress(), mStack);
    mPanelPage = progressPanelPage(mPanel, mStack);
    mStack->addWidget(mPanelPage);
    column->addWidget(mStack, 1);

    column->addLayout(buildBottomRow(cleanup));
    buildSummary(big);
    mModel->isReadOnly = [pane] { return pane->isChangeButtonLocked; };

    // The tab's colours and button titles.
    setStyleSheet(BackupLook::styleSheet());
    // The log panel is a window of its own: it takes the tab's look too.
    mSummary->setStyleSheet(BackupLook::styleSheet());
    mBackupNow->setFont(BackupLook::titleFont(BackupLook::kBackupNow, mBackupNow->font()));
    if (mArchiveCleanup)
        mArchiveCleanup->setFont(BackupLook::titleFont(BackupLook::kArchiveCleanup, mArchiveCleanup->font()));
    connect(mBackupNow, &QPushButton::clicked, this, &BackupPage::backupNow);
    connect(pane, &BackupViewController::changed, this, &BackupPage::refresh);
    connect(pane, &BackupViewController::summaryShown, this, &BackupPage::showSummary);
    refresh();
}

// The computer folder the backups go to, refreshed every second, with its
// editing and the links beside it.
QHBoxLayout *BackupPage::buildComputerRow()
{
    auto *computerRow = new QHBoxLayout;
    mComputer = new QLabel(this);
    mComputer->setObjectName(QStringLiteral("mOpLabel"));
    mComputer->setTextFormat(Qt::PlainText);
    mComputerEdit = new QLineEdit(this);
    mComputerEdit->setObjectName(QStringLiteral("mBackupLocationTextField"));
    mComputerEdit->setToolTip(QStringLiteral("Change the folder name"));
    mComputerEdit->hide();
    // While the name is edited the sentence stands around the field.
    mComputerEditBefore = new QLabel(QStringLiteral("Application is configured to backup to"), this);
    mComputerEditBefore->setObjectName(QStringLiteral("backuplocationLabel1"));
    mComputerEditBefore->hide();
    mComputerEditAfter = new QLabel(QStringLiteral(" folder"), this);
    mComputerEditAfter->setObjectName(QStringLiteral("backuplocationLabel2"));
    mComputerEditAfter->hide();
    mComputerButton = new QPushButton(QStringLiteral("Edit"), this);
    mComputerButton->setObjectName(QStringLiteral("backupLocationButton"));
    computerRow->addWidget(mComputer, 1);
    computerRow->addWidget(mComputerEditBefore);
    computerRow->addWidget(mComputerEdit, 1);
    computerRow->addWidget(mComputerEditAfter);
    computerRow->addWidget(mComputerButton);
    mKnowMore = new QPushButton(QStringLiteral("[Know more]"), this);
    mKnowMore->setObjectName(QStringLiteral("mKnowMoreButton"));
    mKnowMore->setFlat(true);
    mKnowMore->setCursor(Qt::PointingHandCursor);
    mKnowMore->setStyleSheet(QStringLiteral("#mKnowMoreButton { color: %1; border: none; font-size: 12pt; }")
                                 .arg(BackupLook::knowMoreColor().name()));
    connect(mKnowMore, &QPushButton::clicked, this, &BackupPage::knowMore);
    computerRow->addWidget(mKnowMore);
    // The exclusion and bandwidth settings (accounts not on a deduplicating
    // server) and the error report.
    const auto linkButton = [this, computerRow](const QString &title, const char *name) {
        auto *b = new QPushButton(title, this);
        b->setObjectName(QLatin1String(name));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        computerRow->addWidget(b);
        return b;
    };
    mExclusions = linkButton(QStringLiteral("Exclusions"), "viewExcludeButton");
    mBandwidth = linkButton(QStringLiteral("Bandwidth"), "bandwidthThrottleButton");
    mSendReport = linkButton(QStringLiteral("Send Report"), "sendReportButton");
    connect(mExclusions, &QPushButton::clicked, mPane, &BackupViewController::openExcludeSettings);
    connect(mBandwidth, &QPushButton::clicked, mPane, &BackupViewController::openBandwidthTrottle);
    connect(mSendReport, &QPushButton::clicked, mPane, &BackupViewController::sendErrorReport);
    mComputerTimer = new Timing::Timer(this);
    mComputerTimer->setInterval(1000);
    connect(mComputerTimer, &Timing::Timer::timeout, this, &BackupPage::refreshComputerLine);
    connect(mComputerButton, &QPushButton::clicked, this, [this] {
        mComputerTimer->stop();
        mComputerEdit->setText(HVUtility::mpcName().mid(1));
        mComputer->hide();
        mComputerButton->hide();
        showComputerEdit(true);
        mComputerEdit->setFocus();
    });
    connect(mComputerEdit, &QLineEdit::editingFinished, this, &BackupPage::commitComputerName);
    return computerRow;
}

// The round progress, Schedule, Backup Settings, Archive Cleanup and Backup Now.
QHBoxLayout *BackupPage::buildBottomRow(ArchiveCleanupFlow *cleanup)
{
    auto *bottom = new QHBoxLayout;
    mCircular = new QLabel(this);
    mCircular->setObjectName(QStringLiteral("customProgressBtn"));
    mCircular->setAlignment(Qt::AlignCenter);
    mCircular->setFixedSize(56, 56);
    mCircular->setStyleSheet(QStringLiteral("#customProgressBtn { border: 3px solid rgb(0,113,188); border-radius: 28px;"
                                            " color: rgb(0,113,188); font-weight: bold; }"));
    mBackupNow = new QPushButton(HVUtility::buttonTitle(QStringLiteral("Backup Now"), 30), this);
    mBackupNow->setObjectName(QStringLiteral("mBackupButton"));
    mBackupNow->setDefault(true);
    bottom->addWidget(mCircular);
    bottom->addStretch();
    // To the scheduler and the settings tabs.
    auto *schedule = new QPushButton(QStringLiteral("Schedule"), this);
    schedule->setObjectName(QStringLiteral("schBtn"));
    connect(schedule, &QPushButton::clicked, mPane, &BackupViewController::scheduleOnlineBackupNow);
    bottom->addWidget(schedule);
    auto *settings = new QPushButton(QStringLiteral("Backup Settings"), this);
    settings->setObjectName(QStringLiteral("backupSettingsButton"));
    connect(settings, &QPushButton::clicked, mPane, &BackupViewController::backupSetting);
    bottom->addWidget(settings);
    if (cleanup) {
        // Shows the pointing hand.
        auto *cleanupButton = new HoverButton(this);
        cleanupButton->setText(QStringLiteral("Archive Cleanup"));
        mArchiveCleanup = cleanupButton;
        mArchiveCleanup->setObjectName(QStringLiteral("mArchiveCleanupButton"));
        mArchiveCleanup->setAccessibleName(QStringLiteral("Archive Cleanup"));
        mCleanupWindows = new ArchiveCleanupWindows(cleanup, this);
        connect(mArchiveCleanup, &QPushButton::clicked, mCleanupWindows, &ArchiveCleanupWindows::onSync);
        bottom->addWidget(mArchiveCleanup);
    }
    bottom->addWidget(mBackupNow);
    return bottom;
}

// The summary window, with "View Log".
void BackupPage::buildSummary(const QFont &titleFont)
{
    auto *summary = new SummaryDialog(QStringLiteral("mBackupCancelPanel"), QStringLiteral("Backup Summary"), titleFont, this);
    mSummary = summary;
    mSummaryText = summary->text();
    connect(mSummary, &QDialog::finished, mPane, &BackupViewController::closeSummary);
    // "View Log": the monitor shows the session logs and the summary closes.
    if (auto *box = summary->findChild<QDialogButtonBox *>()) {
        // The log panel closes with "Close", in the tab's primary colour.
        if (QPushButton *close = box->button(QDialogButtonBox::Ok)) {
            close->setText(HVUtility::buttonTitle(QLatin1String(BackupLook::kClose.text), 30));
            close->setObjectName(QStringLiteral("closeLogButton"));
        }
        QPushButton *viewLog = box->addButton(HVUtility::buttonTitle(QStringLiteral("View Log"), 13), QDialogButtonBox::ActionRole);
        viewLog->setObjectName(QStringLiteral("ViewLogButton"));
        connect(viewLog, &QPushButton::clicked, mSummary, [this] {
            mPane->viewLogClicked();
            mSummary->accept();
        });
    }
}

void BackupPage::showTree(QTreeView *tree)
{
    // A double click on a header would fit a column to its contents and
    // undo the widths set below; only a press on the tick box itself
    // ticks a row, never one on its icon or name.
    tree->setHeader(new SingleClickHeader(Qt::Horizontal, tree));
    tree->setItemDelegate(new ImageAndTextAndCheckBox(tree));
    tree->setModel(mModel);
    // A click on a column's header orders the tree by it; by name, as
    // listed, until then.
    tree->header()->setSortIndicator(SelectionTreeModel::FileName, Qt::AscendingOrder);
    tree->setSortingEnabled(true);
    // A folder expanded again is listed again: one made since shows.
    // The tree's own expansions (partly ticked folders opened for the
    // user) are told apart from the user's while they run.
    auto openItself = [this, tree](TreeViewNode *node) {
        const QModelIndex index = node ? mModel->indexOf(node) : QModelIndex();
        if (!index.isValid() || tree->isExpanded(index))
            return;
        const bool was = mExpandingItself;
        mExpandingItself = true;
        tree->expand(index);
        mExpandingItself = was;
    };
    connect(tree, &QTreeView::expanded, this, [this, openItself](const QModelIndex &index) {
        TreeViewNode *node = mModel->nodeAt(index);
        if (node && node->hasChildList() && !node->childList().isEmpty())
            mFs->fetchchildrenForItem(node);
        // While it stays open, what changes in it shows by itself.
        if (node)
            mFs->watchFolder(node->fullPath());
        for (TreeViewNode *child : mFs->itemDidExpand(node, !mExpandingItself))
            openItself(child);
    });
    connect(mFs, &FileSystemController::expandRequested, tree, [this, openItself](const QString &path) {
        openItself(mFs->mController()->nodeForPath(path));
    });
    connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (TreeViewNode *node = mModel->nodeAt(index)) {
            mFs->unwatchFolder(node->fullPath());
            mFs->itemDidCollapse(node);
        }
    });
    tree->setUniformRowHeights(true);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(SelectionTreeModel::FileName, QHeaderView::Stretch);
    tree->header()->resizeSection(SelectionTreeModel::Size, 90);
    tree->header()->resizeSection(SelectionTreeModel::DateModified, 150);
    // The exclude/include entry of the clicked row.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, [this, tree](const QPoint &at) {
        const QModelIndex index = tree->indexAt(at);
        TreeViewNode *node = index.isValid() ? mModel->nodeAt(index) : nullptr;
        if (!node || node->fullPath() == TreeViewController::kLoadingText)
            return;
        // A popup, not a nested loop; it deletes itself once closed.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("backupTreeMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const QString path = node->fullPath();
        // A deduplicating account with its walk on keeps its exclusions in
        // the settings.
        if (!(mFs->isDedupServer() && mFs->isDedupMode())) {
            QAction *entry = menu->addAction(FileSystemController::excludeEntryText(node), this, [tree, this, path] {
                if (mFs->excludefilePath(path))
                    tree->viewport()->update();
            });
            entry->setEnabled(mFs->canChangeExclusion());
        }
        if (!node->isAFile) {
            menu->addAction(QStringLiteral("Refresh"), this, [this, path] {
                mFs->refreshNode(path);
                // After a full refresh the top rows are listed again.
                mModel->fetchMore(QModelIndex());
            });
            menu->addAction(QStringLiteral("Folder size"), this, [this, path] { mFs->getFolderSize(path); });
        }
        // An entry of the saved backup set (lists 20 and 21) may be cleaned
        // up on its own.
        if (mCleanupWindows) {
            const QString stored = mFs->volumeNames().toStored(path);
            QStringList saved = FileSystemController::readList(FileSystemController::pathForCode(20));
            saved << FileSystemController::readList(FileSystemController::pathForCode(21));
            if (saved.contains(stored))
                menu->addAction(QStringLiteral("Selective Cleanup\u2026"), this,
                                [this, stored] { mCleanupWindows->selectiveCleanup({stored}); });
        }
        if (menu->actions().isEmpty()) {
            menu->deleteLater();
            return;
        }
        menu->popup(tree->viewport()->mapToGlobal(at));
    });
}

void BackupPage::setBackupsetList(BackupsetViewController *list, BackupsetEditing *editing)
{
    if (mList || !list)
        return;
    mList = list;
    mEditing = editing;
    auto *box = new QWidget(this);
    mListBox = box;
    box->setObjectName(QStringLiteral("backupsetView"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    mListModel = new BackupsetListModel(list, box);
    auto *setTable = new DraggableTableView(box);
    mSetTable = setTable;
    mSetTable->setObjectName(QStringLiteral("mBackupsetTableView"));
    mSetTable->setModel(mListModel);
    mListModel->selection = mSetTable->selectionModel();
    mSetTable->setSortingEnabled(true);
    mSetTable->horizontalHeader()->setSortIndicatorShown(false);
    mSetTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mSetTable->verticalHeader()->hide();
    mSetTable->setShowGrid(false);
    mSetTable->horizontalHeader()->setSectionResizeMode(BackupsetListModel::Filename, QHeaderView::Stretch);
    mSetTable->horizontalHeader()->resizeSection(BackupsetListModel::Size, 110);
    mSetTable->horizontalHeader()->resizeSection(BackupsetListModel::Count, 110);
    mEmptySet = new QLabel(QStringLiteral("No files or folders are selected for backup."), box);
    mEmptySet->setObjectName(QStringLiteral("mDefaultLabel"));
    mEmptySet->setAlignment(Qt::AlignCenter);
    mTotals = new QLabel(this);
    mTotals->setObjectName(QStringLiteral("totalBackupSize"));
    boxLayout->addWidget(mSetTable, 1);
    boxLayout->addWidget(mEmptySet, 1);
    auto *totalsRow = new QHBoxLayout;
    mTotalsRow = totalsRow;
    totalsRow->addWidget(mTotals, 1);
    totalsRow->addStretch();
    if (editing) {
        mChange = new QPushButton(QStringLiteral("Change..."), this);
        mChange->setObjectName(QStringLiteral("changeBackupset"));
        mChange->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        mLockImage = new QLabel(this);
        mLockImage->setObjectName(QStringLiteral("onlineLockImage"));
        mLockImage->setPixmap(QIcon::fromTheme(QStringLiteral("object-locked"), style()->standardIcon(QStyle::SP_MessageBoxWarning))
                                  .pixmap(16, 16));
        mLockImage->setToolTip(BackupsetEditing::lockedToolTip());
        mLockImage->hide();
        totalsRow->addWidget(mLockImage);
        totalsRow->addWidget(mChange);
        connect(mChange, &QPushButton::clicked, this, &BackupPage::openSelectionWindow);
        // The list's menu: remove the selected rows or all of them.
        const auto pathsAt = [this](const QList<int> &rows) { return fullPathsAt(mList->backupSet(), rows); };
        // Delete and Backspace remove the selected rows, as the menu does.
        connect(setTable, &DraggableTableView::deleteIndexes, this,
                [this, pathsAt](const QList<int> &rows) { mEditing->removeRows(pathsAt(rows)); });
        mSetTable->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(mSetTable, &QWidget::customContextMenuRequested, this, [this, setTable, pathsAt](const QPoint &at) {
            auto *menu = new QMenu(this);
            menu->setObjectName(QStringLiteral("backupsetMenu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            const QStringList chosen = pathsAt(setTable->selectedRows());
            menu->addAction(QStringLiteral("Remove selected from backup set"), this,
                            [this, chosen] { mEditing->removeRows(chosen); })
                ->setEnabled(!chosen.isEmpty());
            // Both removals need a chosen row, as every item of this menu.
            menu->addAction(QStringLiteral("Remove all from backup set"), this, [this] { mEditing->removeAll(); })
                ->setEnabled(!chosen.isEmpty() && !mEditing->locked());
            if (mEditing->locked())
                menu->actions().first()->setEnabled(false);
            // The selected rows' server copies of files gone here; not while
            // a deduplicating account's backup runs.
            if (mCleanupWindows)
                menu->addAction(QStringLiteral("Selective Cleanup\u2026"), this,
                                [this, chosen] { mCleanupWindows->selectiveCleanup(chosen); })
                    ->setEnabled(!chosen.isEmpty() && !(mList->isDedupMode() && mPane->backupRunning()));
            menu->popup(mSetTable->viewport()->mapToGlobal(at));
        });
    }
    // The list takes the tree's place in the tab; the tree is shown only in
    // the selection window ("Change..."). The totals and "Change..." stay
    // in sight below, also while the progress panel takes the list's place.
    mStack->removeWidget(mTree);
    mStack->insertWidget(0, box);
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertLayout(column->indexOf(mStack) + 1, totalsRow);
    buildSelectionWindow();
    // Files dragged from a file manager onto the list join the set.
    if (editing) {
        mListModel->dropPaths = [this](const QStringList &paths) { return mEditing->addDroppedPaths(paths); };
        mFs->dropPaths = [page = QPointer<BackupPage>(this)](const QStringList &paths) {
            return page && page->mEditing->addDroppedPaths(paths);
        };
        mSetTable->setAcceptDrops(true);
        mSetTable->setDropIndicatorShown(true);
        mSetTable->setDragDropMode(QAbstractItemView::DropOnly);
        refreshLock();
    }
    refresh();
    connect(list, &BackupsetViewController::changed, this, &BackupPage::refreshList);
    refreshList();
}

void BackupPage::openSelectionWindow()
{
    emit saveChangesDismissed();
    if (!mEditing || !mWindow || mWindow->isVisible() || !mEditing->openWindow())
        return;
    mWindow->setWindowModality(Qt::WindowModal);
    mWindow->open();
}

void BackupPage::buildSelectionWindow()
{
    mWindow = selectionDialog(
        this, QStringLiteral("backupsetWindow"), QStringLiteral("Backup Set"),
        QStringLiteral("Select the files and folders to back up"), mTree, QStringLiteral("backupsetSave"),
        QStringLiteral("backupsetCancel"), [this] { return mEditing->save(); }, [this] { return mEditing->isWindowOpen(); },
        [this] { mEditing->cancel(); });
}

void BackupPage::refreshList()
{
    if (!mList)
        return;
    mSetTable->setColumnHidden(BackupsetListModel::Count, !mList->showsCountColumn());
    mSetTable->setVisible(!mList->isEmptyLabelShown());
    mEmptySet->setVisible(mList->isEmptyLabelShown());
    // The list takes the empty text's room at once, not at the next turn
    // of the event loop: a picture or a measure taken meanwhile would show
    // a band where the text was.
    mListBox->layout()->activate();
    mTotals->setVisible(mList->isTotalsShown());
    mTotals->setText(mList->totalsText());
}

void BackupPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (mLoaded)
        return;
    mLoaded = true;
    refreshComputerLine();
    mComputerTimer->start();
    if (mFs->userName().isEmpty())
        mFs->setUserName(User::sharedUser()->UserName());
    if (!mFs->userName().isEmpty())
        mFs->loadDataFromDisk();
    mModel->fetchMore(QModelIndex());
    if (mList)
        mList->readBackupSetFromFile();
}

void BackupPage::refreshComputerLine()
{
    const QString name = HVUtility::mpcName().mid(1);
    const QString full = ComputerFolderLine::lineText(name);
    // Long names are elided in the middle at about 150 points of name.
    const QString shown = mComputer->fontMetrics().elidedText(name, Qt::ElideMiddle, 150);
    if (mComputer->toolTip() != full) {
        mComputer->setText(ComputerFolderLine::lineText(shown));
        mComputer->setToolTip(full);
    }
    refreshComputerButton();
    // Until the account names this computer's folder there is nothing to
    // say ("configured to backup to '' folder" reads as a fault).
    // While the account is disconnected the line, its (disabled) button and
    // the field go at the next tick.
    if (mPane->hooks()->isDisconnected()) {
        mComputerButton->setEnabled(false);
        showComputerEdit(false);
        mComputer->hide();
        mComputerButton->hide();
        return;
    }
    if (mComputerEdit->isHidden()) {
        mComputer->setVisible(!name.isEmpty());
        mComputerButton->setVisible(!name.isEmpty());
    }
}

void BackupPage::showComputerEdit(bool editing)
{
    mComputerEditBefore->setVisible(editing);
    mComputerEdit->setVisible(editing);
    mComputerEditAfter->setVisible(editing);
}

void BackupPage::commitComputerName()
{
    if (!mComputerEdit->isVisible())
        return;
    const QString name = mComputerEdit->text().trimmed();
    showComputerEdit(false);
    mComputer->show();
    mComputerButton->show();
    if (name != HVUtility::mpcName().mid(1)) {
        const QString file = FileSystemController::pathForCode(int(AppFileCode::MultiplePCStateFilePath));
        if (!ComputerFolderLine::saveBackupLocation(file, User::sharedUser()->UserName(), name)) {
            // A safe name that was not stored failed at the file.
            const QString unholdable = HVUtility::unholdableFolderNameCharacters(name);
            QString why;
            if (ComputerFolderLine::isSafeFolderName(name))
                why = QStringLiteral("The computer's folder name could not be saved to %1. Check that this folder and "
                                     "its files belong to you and can be written, then try again.")
                          .arg(file);
            else if (!unholdable.isEmpty())
                why = QStringLiteral("\"%1\" cannot be used as the computer's folder name: its folder on the server "
                                     "cannot hold %2.")
                          .arg(name, unholdable);
            else
                why = QStringLiteral("\"%1\" cannot be used as the computer's folder name. Use a name of at most 255 "
                                     "bytes that is not \".\" or \"..\".")
                          .arg(name);
            if (AlertAsker *asker = AlertAsker::installed())
                asker->ask(why, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
        }
    }
    mComputer->setToolTip(QString());
    refreshComputerLine();
    mComputerTimer->start();
}

void BackupPage::backupNow()
{
    if (mFs->userName().isEmpty())
        mFs->setUserName(User::sharedUser()->UserName());
    mFs->saveDataToDisk();
    if (!mFs->lastSaveSucceeded())
        return;
    mPane->backupNow();
}

void BackupPage::refreshWalkLine()
{
    const BackupEnumeration *walk = mPane->enumeration();
    const BackupEnumeration::Line &tab = walk->line(BackupEnumeration::Target::TabList);
    const BackupEnumeration::Line &container = walk->line(BackupEnumeration::Target::Container);
    const BackupEnumeration::Line &line = container.visible && !container.text.trimmed().isEmpty() ? container : tab;
    const bool shown = line.visible && !line.text.trimmed().isEmpty();
    mWalkLine->setVisible(shown);
    if (!shown)
        return;
    // "Scanning :" bold, the file name elided in the middle.
    QString text = line.text;
    const QString lead = QStringLiteral("Scanning :");
    const int width = qMax(200, mWalkLine->width() - 20);
    if (text.startsWith(lead)) {
        const QString rest = mWalkLine->fontMetrics().elidedText(text.mid(lead.size()), Qt::ElideMiddle, width);
        text = QStringLiteral("<b>%1</b>%2").arg(lead.toHtmlEscaped(), rest.toHtmlEscaped());
    } else {
        text = line.bold ? QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped()) : text.toHtmlEscaped();
    }
    // The walk's lines are bold; the countdown is the plain one and has its
    // own size and colour.
    const bool countdown = !line.bold;
    mWalkLine->setFont(countdown ? BackupLook::titleFont(BackupLook::kCountdown, font()) : font());
    mWalkLine->setStyleSheet(countdown ? QStringLiteral("QLabel#mBackupTimerDisplay { color: %1; }")
                                             .arg(BackupLook::countdownText().name(QColor::HexArgb))
                                       : QString());
    mWalkLine->setText(text);
    mWalkLine->setToolTip(line.toolTip);
}

void BackupPage::refreshLock()
{
    const bool locked = mPane->isChangeButtonLocked;
    if (mChange) {
        // The locked look is the lock image alone; the button keeps its
        // name for assistive tools.
        mChange->setAccessibleName(QStringLiteral("Change..."));
        mChange->setText(locked ? QString() : QStringLiteral("Change..."));
        mChange->setEnabled(!locked);
        mChange->setToolTip(locked ? BackupsetEditing::lockedToolTip() : BackupsetEditing::unlockedToolTip());
    }
    if (mLockImage)
        mLockImage->setVisible(locked);
}

void BackupPage::knowMore()
{
    if (!mKnowMorePanel) {
        mKnowMorePanel = new QDialog(this);
        mKnowMorePanel->setObjectName(QStringLiteral("mKnowMorePanel"));
        mKnowMorePanel->setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
        QPalette palette = mKnowMorePanel->palette();
        palette.setColor(QPalette::Window, BackupLook::knowMorePanelColor());
        mKnowMorePanel->setPalette(palette);
        mKnowMorePanel->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(mKnowMorePanel);
        auto *text = new QLabel(BackupLook::knowMoreText(), mKnowMorePanel);
        text->setObjectName(QStringLiteral("knowMoreText"));
        text->setWordWrap(true);
        layout->addWidget(text);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, mKnowMorePanel);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, mKnowMorePanel, &QDialog::accept);
        mKnowMorePanel->resize(420, 170);
    }
    mKnowMorePanel->show();
    mKnowMorePanel->raise();
}

void BackupPage::refreshAccountKind()
{
    // The account's kind is known some time after the page was made.
    const bool dedup = mNetworkList ? mNetworkList->isDedupServer() : mFs->isDedupServer();
    if (mNetworkChange)
        mNetworkChange->setVisible(mNetworkEditing->isDedupServer());
    mExclusions->setVisible(!dedup);
    mBandwidth->setVisible(!dedup);
}

void BackupPage::refreshComputerButton()
{
    // The folder a running backup sends to is not changed under it.
    mComputerButton->setEnabled(!HVUtility::mpcName().mid(1).isEmpty()
                                && ComputerFolderLine::canEdit(User::sharedUser()->mAccountPlanType())
                                && !mPane->backupRunning());
}

void BackupPage::refresh()
{
    refreshAccountKind();
    refreshLock();
    refreshComputerButton();
    if (mTree)
        mTree->viewport()->update();
    placeProgressPanel();
    mBackupNow->setEnabled(mControlsEnabled && mPane->backupNowEnabled());
    mCircular->setVisible(mPane->circularProgressVisible());
    mCircular->setText(QStringLiteral("%1 %").arg(mPane->circularProgress()));
}

void BackupPage::setControlsStatus(bool enabled)
{
    mControlsEnabled = enabled;
    mBackupNow->setEnabled(enabled && mPane->backupNowEnabled());
    QList<QWidget *> controls{mTree, mSetTable, mNetworkTable, mArchiveCleanup};
    if (mNetworkWindow)
        controls << mNetworkWindow->findChild<QTreeView *>(QStringLiteral("networkTree"));
    for (QWidget *control : controls)
        if (control)
            control->setEnabled(enabled);
    if (enabled)
        refreshLock();
}

void BackupPage::displayGuide(bool show)
{
    if (!show) {
        if (mGuide)
            mGuide->hide();
        return;
    }
    if (!mGuide) {
        auto *guide = new GuideOverlay(this);
        // Backup Now first: it has the least room around it.
        guide->setTargets({{mBackupNow, QStringLiteral("Start a backup now")},
                           {findChild<QPushButton *>(QStringLiteral("schBtn")), QStringLiteral("Or let it run on a schedule")},
                           {mChange, QStringLiteral("Choose what to back up")}});
        mGuide = guide;
    }
    mGuide->raise();
    mGuide->show();
}

void BackupPage::showSummary()
{
    mSummaryText->setPlainText(mPane->summaryText());
    mSummary->resize(430, mPane->summaryPanelHeight());
    mSummary->show();
    mSummary->raise();
}
