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
#include "utility/FileCodes.h"
#include "ArchiveCleanupWindows.h"
#include "SelectionTreeModel.h"
#include "interface/Panels.h"
#include "interface/ProgressPanel.h"
#include "interface/SummaryDialog.h"
#include "interface/TablesAndCells.h"
#include "utility/User.h"
#include "platform/Paths.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HVBackupProgressLogger.h"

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

namespace {

// The full paths of a list's rows at the indexes (rows past its end left out).
QStringList fullPathsAt(const QList<FileSystemNode> &list, const QList<int> &rows)
{
    QStringList paths;
    for (int row : rows)
        if (row >= 0 && row < list.size())
            paths << list.at(row).fullPath;
    return paths;
}

} // namespace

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
    // The computer folder the backups go to, refreshed every second.
    auto *computerRow = new QHBoxLayout;
    mComputer = new QLabel(this);
    mComputer->setObjectName(QStringLiteral("mOpLabel"));
    mComputer->setTextFormat(Qt::PlainText);
    mComputerEdit = new QLineEdit(this);
    mComputerEdit->setObjectName(QStringLiteral("mBackupLocationTextField"));
    mComputerEdit->setToolTip(QStringLiteral("Change the folder name"));
    mComputerEdit->hide();
    mComputerButton = new QPushButton(QStringLiteral("Edit"), this);
    mComputerButton->setObjectName(QStringLiteral("backupLocationButton"));
    computerRow->addWidget(mComputer, 1);
    computerRow->addWidget(mComputerEdit, 1);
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
    connect(mExclusions, &QPushButton::clicked, pane, &BackupViewController::openExcludeSettings);
    connect(mBandwidth, &QPushButton::clicked, pane, &BackupViewController::openBandwidthTrottle);
    connect(mSendReport, &QPushButton::clicked, pane, &BackupViewController::sendErrorReport);
    column->addLayout(computerRow);
    mComputerTimer = new Timing::Timer(this);
    mComputerTimer->setInterval(1000);
    connect(mComputerTimer, &Timing::Timer::timeout, this, &BackupPage::refreshComputerLine);
    connect(mComputerButton, &QPushButton::clicked, this, [this] {
        mComputerTimer->stop();
        mComputerEdit->setText(HVUtility::mpcName().mid(1));
        mComputer->hide();
        mComputerButton->hide();
        mComputerEdit->show();
        mComputerEdit->setFocus();
    });
    connect(mComputerEdit, &QLineEdit::editingFinished, this, &BackupPage::commitComputerName);
    // The daemon's walk ("Scanning : <file>", "Initializing...") and the
    // countdown to a delayed backup, from whichever line carries it.
    mWalkLine = new QLabel(this);
    mWalkLine->setObjectName(QStringLiteral("mBackupTimerDisplay"));
    mWalkLine->setTextFormat(Qt::RichText);
    mWalkLine->hide();
    column->addWidget(mWalkLine);
    connect(pane->enumeration(), &BackupEnumeration::changed, this, &BackupPage::refreshWalkLine);

    mStack = new QStackedWidget(this);
    mModel = new SelectionTreeModel(tree, this);
    mTree = new QTreeView(mStack);
    mTree->setObjectName(QStringLiteral("backupTree"));
    showTree(mTree);
    mTree->setAcceptDrops(true);
    mTree->setDropIndicatorShown(true);
    mTree->setDragDropMode(QAbstractItemView::DropOnly);
    mStack->addWidget(mTree);
    mPanel = new ProgressPanel(pane->progress(), mStack);
    mPanelPage = progressPanelPage(mPanel, mStack);
    mStack->addWidget(mPanelPage);
    column->addWidget(mStack, 1);

    auto *bottom = new QHBoxLayout;
    mCircular = new QLabel(this);
    mCircular->setObjectName(QStringLiteral("customProgressBtn"));
    mCircular->setAlignment(Qt::AlignCenter);
    mCircular->setFixedSize(56, 56);
    mCircular->setStyleSheet(QStringLiteral("#customProgressBtn { border: 3px solid rgb(0,113,188); border-radius: 28px;"
                                            " color: rgb(0,113,188); font-weight: bold; }"));
    mBackupNow = new QPushButton(QStringLiteral("Backup Now"), this);
    mBackupNow->setObjectName(QStringLiteral("mBackupButton"));
    mBackupNow->setDefault(true);
    bottom->addWidget(mCircular);
    bottom->addStretch();
    // To the scheduler and the settings tabs.
    auto *schedule = new QPushButton(QStringLiteral("Schedule"), this);
    schedule->setObjectName(QStringLiteral("schBtn"));
    connect(schedule, &QPushButton::clicked, pane, &BackupViewController::scheduleOnlineBackupNow);
    bottom->addWidget(schedule);
    auto *settings = new QPushButton(QStringLiteral("Backup Settings"), this);
    settings->setObjectName(QStringLiteral("backupSettingsButton"));
    connect(settings, &QPushButton::clicked, pane, &BackupViewController::backupSetting);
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
    column->addLayout(bottom);

    auto *summary = new SummaryDialog(QStringLiteral("mBackupCancelPanel"), QStringLiteral("Backup Summary"), big, this);
    mSummary = summary;
    mSummaryText = summary->text();
    connect(mSummary, &QDialog::finished, pane, &BackupViewController::closeSummary);
    // "View Log": the monitor shows the session logs and the summary closes.
    if (auto *box = summary->findChild<QDialogButtonBox *>()) {
        QPushButton *viewLog = box->addButton(QStringLiteral("View Log"), QDialogButtonBox::ActionRole);
        viewLog->setObjectName(QStringLiteral("ViewLogButton"));
        connect(viewLog, &QPushButton::clicked, mSummary, [this] {
            mPane->viewLogClicked();
            mSummary->accept();
        });
    }
    mModel->isReadOnly = [pane] { return pane->isChangeButtonLocked; };

    // The tab's colours and button titles.
    setStyleSheet(BackupLook::styleSheet());
    mBackupNow->setFont(BackupLook::titleFont(BackupLook::kBackupNow, mBackupNow->font()));
    if (mArchiveCleanup)
        mArchiveCleanup->setFont(BackupLook::titleFont(BackupLook::kArchiveCleanup, mArchiveCleanup->font()));
    connect(mBackupNow, &QPushButton::clicked, this, &BackupPage::backupNow);
    connect(pane, &BackupViewController::changed, this, &BackupPage::refresh);
    connect(pane, &BackupViewController::summaryShown, this, &BackupPage::showSummary);
    refresh();
}

void BackupPage::showTree(QTreeView *tree)
{
    tree->setModel(mModel);
    // A folder expanded again is listed again: one made since shows.
    connect(tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        TreeViewNode *node = mModel->nodeAt(index);
        if (node && node->hasChildList() && !node->childList().isEmpty())
            mFs->fetchchildrenForItem(node);
        // While it stays open, what changes in it shows by itself.
        if (node)
            mFs->watchFolder(node->fullPath());
    });
    connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (TreeViewNode *node = mModel->nodeAt(index))
            mFs->unwatchFolder(node->fullPath());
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
        // Deduplicating accounts keep their exclusions in the settings.
        if (!mFs->isDedupServer()) {
            QAction *entry = menu->addAction(FileSystemController::excludeEntryText(node), this, [tree, this, path] {
                if (mFs->excludefilePath(path))
                    tree->viewport()->update();
            });
            entry->setEnabled(mFs->canChangeExclusion());
        }
        if (!node->isAFile) {
            menu->addAction(QStringLiteral("Refresh"), this, [this, path] { mFs->refreshNode(path); });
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
            menu->addAction(QStringLiteral("Remove all from backup set"), this, [this] { mEditing->removeAll(); })
                ->setEnabled(!mList->backupSet().isEmpty() && !mEditing->locked());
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
    if (!mEditing || !mWindow || mWindow->isVisible() || !mEditing->openWindow())
        return;
    mWindow->setWindowModality(Qt::WindowModal);
    mWindow->open();
}

namespace {
// A selection window: its heading, the tree, Save (the window stays open
// when the set cannot be written) and Cancel; Cancel, Escape and the
// close button give the open session back to cancel.
QDialog *selectionDialog(QWidget *parent, const QString &name, const QString &title, const QString &headingText,
                         QWidget *tree, const QString &saveName, const QString &cancelName, std::function<bool()> save,
                         std::function<bool()> isOpen, std::function<void()> cancel)
{
    auto *window = new QDialog(parent);
    window->setObjectName(name);
    window->setWindowTitle(title);
    window->resize(720, 480);
    auto *layout = new QVBoxLayout(window);
    auto *heading = new QLabel(headingText, window);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    tree->setParent(window);
    layout->addWidget(tree, 1);
    tree->show();
    auto *buttons = new QDialogButtonBox(window);
    QPushButton *saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(saveName);
    QPushButton *cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(cancelName);
    layout->addWidget(buttons);
    QObject::connect(saveButton, &QPushButton::clicked, window, [window, save] {
        if (save())
            window->accept();
    });
    QObject::connect(cancelButton, &QPushButton::clicked, window, &QDialog::reject);
    QObject::connect(window, &QDialog::rejected, window, [isOpen, cancel] {
        if (isOpen())
            cancel();
    });
    return window;
}
} // namespace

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
    mComputerButton->setEnabled(!name.isEmpty() && ComputerFolderLine::canEdit(User::sharedUser()->mAccountPlanType()));
    // Until the account names this computer's folder there is nothing to
    // say ("configured to backup to '' folder" reads as a fault).
    if (mComputerEdit->isHidden()) {
        mComputer->setVisible(!name.isEmpty());
        mComputerButton->setVisible(!name.isEmpty());
    }
}

void BackupPage::commitComputerName()
{
    if (!mComputerEdit->isVisible())
        return;
    const QString name = mComputerEdit->text().trimmed();
    mComputerEdit->hide();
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
    mWalkLine->setText(text);
    mWalkLine->setToolTip(line.toolTip);
}

namespace {
// Files dragged from a file manager onto a list widget's viewport: local
// file URLs only.
class UriDropFilter : public QObject {
public:
    UriDropFilter(QWidget *viewport, std::function<void(const QStringList &)> dropped)
        : QObject(viewport)
        , mDropped(std::move(dropped))
    {
        viewport->setAcceptDrops(true);
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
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

void BackupPage::setNetworkDriveList(NetworkDriveSetList *list)
{
    if (mNetworkList || !list || !mListBox)
        return;
    mNetworkList = list;
    mMappedLayout.isDedupServer = [list] { return list->isDedupServer(); };
    mMappedLayout.isNetworkDriveBackupRunning = [this] { return mPane->isNetworkDriveBackupRunning; };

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
    connect(mCollapse, &QPushButton::clicked, this, [this] { applyMappedLayout(mMappedLayout.collapse()); });
    auto *networkTable = new DraggableTableWidget(0, 2, mMappedPane);
    mNetworkTable = networkTable;
    mNetworkTable->setObjectName(QStringLiteral("mMappedDriveBackupsetTableView"));
    mNetworkTable->setHorizontalHeaderLabels({QStringLiteral("Network Drive Backup Set"), QStringLiteral("Size")});
    mNetworkTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mNetworkTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mNetworkTable->verticalHeader()->hide();
    mNetworkTable->setShowGrid(false);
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
    mNetworkTable->setParent(idle);
    idleColumn->addWidget(mNetworkTable, 1);
    idleColumn->addLayout(bottomRow);
    mMappedStack->addWidget(idle);
    pane->addLayout(headerRow);
    pane->addWidget(mMappedStack, 1);
    connect(mMappedSchedule, &QPushButton::clicked, mPane, &BackupViewController::scheduleMappedDriveOnlineBackup);
    connect(mMappedBackupNow, &QPushButton::clicked, mPane, &BackupViewController::backupMappedDriveNow);
    // Below the online list's totals and "Change...": the pane stays in
    // sight while the progress panel takes the online list's place.
    auto *column = static_cast<QVBoxLayout *>(this->layout());
    const int below = column->indexOf(mStack) + 2;
    column->insertWidget(below, mMappedCollapsed);
    column->insertWidget(below + 1, mMappedPane, 1);

    mNetworkTable->setContextMenuPolicy(Qt::CustomContextMenu);
    const auto pathsAt = [this](const QList<int> &rows) { return fullPathsAt(mNetworkList->rows(), rows); };
    // Delete and Backspace remove the selected rows, as the menu does.
    connect(networkTable, &DraggableTableWidget::deleteIndexes, this,
            [this, pathsAt](const QList<int> &rows) { mNetworkList->removeRows(pathsAt(rows)); });
    connect(mNetworkTable, &QWidget::customContextMenuRequested, this, [this, networkTable, pathsAt](const QPoint &at) {
        const QStringList chosen = pathsAt(networkTable->selectedRows());
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("networkSetMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Remove selected from backup set"), this, [this, chosen] { mNetworkList->removeRows(chosen); })
            ->setEnabled(!chosen.isEmpty());
        menu->addAction(QStringLiteral("Remove all from backup set"), this, [this] { mNetworkList->removeAll(); })
            ->setEnabled(!mNetworkList->rows().isEmpty());
        menu->popup(mNetworkTable->viewport()->mapToGlobal(at));
    });
    // Dropped files join the online selection, whose save puts the ones on
    // a network drive into the network-drive set.
    if (mEditing)
        new UriDropFilter(mNetworkTable->viewport(), [this](const QStringList &paths) {
            if (mEditing->addDroppedPaths(paths))
                mNetworkList->updateNetworkDriveSize();
        });
    connect(list, &NetworkDriveSetList::changed, this, &BackupPage::refreshNetworkList);
    connect(mPane, &BackupViewController::changed, this, &BackupPage::refreshNetworkList);
    refreshNetworkList();
}

void BackupPage::applyMappedLayout(MappedDriveLayout::Layout layout)
{
    mMappedCollapsed->setVisible(layout == MappedDriveLayout::Layout::Collapsed);
    mMappedPane->setVisible(layout == MappedDriveLayout::Layout::Expanded);
    placeProgressPanel();
}

void BackupPage::placeProgressPanel()
{
    // A network-drive backup shows its progress in the drives' pane and
    // leaves the online list in sight; with the pane closed the panel
    // stays over the online list, where it can be seen.
    const bool networkRun = mPane->isNetworkDriveBackup || mPane->isNetworkDriveBackupRunning;
    const bool inMappedPane = mMappedStack && mPane->progressShown() && networkRun && !mMappedPane->isHidden();
    if (inMappedPane && mPanelPage->parentWidget() != mMappedStack) {
        mStack->removeWidget(mPanelPage);
        mMappedStack->addWidget(mPanelPage);
    } else if (!inMappedPane && mPanelPage->parentWidget() != mStack) {
        mMappedStack->removeWidget(mPanelPage);
        mStack->insertWidget(1, mPanelPage);
    }
    if (mMappedStack)
        mMappedStack->setCurrentIndex(inMappedPane ? 1 : 0);
    mStack->setCurrentIndex(mPane->progressShown() && !inMappedPane ? 1 : 0);
}

void BackupPage::refreshNetworkList()
{
    if (!mNetworkList)
        return;
    applyMappedLayout(mMappedLayout.setMainUI());
    refreshAccountKind();
    if (!mNetworkList->isDedupServer())
        return;
    const QList<FileSystemNode> &rows = mNetworkList->rows();
    mNetworkTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        auto *name = new QTableWidgetItem(rows.at(r).fullPath);
        if (!rows.at(r).canBackup)
            name->setForeground(BackupsetListModel::unreadableColor());
        auto *size = new QTableWidgetItem(rows.at(r).canBackup ? rows.at(r).fileVersion : QString());
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        mNetworkTable->setItem(r, 0, name);
        mNetworkTable->setItem(r, 1, size);
    }
    mNetworkTotals->setText(mNetworkList->totalsText());
}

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
    mTotalsRow->insertWidget(mTotalsRow->count() - 1, mNetworkChange);
    connect(mNetworkChange, &QPushButton::clicked, this, &BackupPage::openNetworkWindow);

    auto *view = new QTreeView(this);
    auto *model = new SelectionTreeModel(tree, view);
    view->setObjectName(QStringLiteral("networkTree"));
    view->setModel(model);
    view->setUniformRowHeights(true);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(SelectionTreeModel::FileName, QHeaderView::Stretch);
    view->header()->resizeSection(SelectionTreeModel::Size, 90);
    view->header()->resizeSection(SelectionTreeModel::DateModified, 150);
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
    if (!mNetworkEditing || !mNetworkWindow || mNetworkWindow->isVisible() || !mNetworkEditing->openWindow())
        return;
    if (auto *view = mNetworkWindow->findChild<QTreeView *>(QStringLiteral("networkTree")))
        view->model()->fetchMore(QModelIndex());
    mNetworkWindow->setWindowModality(Qt::WindowModal);
    mNetworkWindow->open();
}

void BackupPage::refreshLock()
{
    const bool locked = mPane->isChangeButtonLocked;
    if (mChange) {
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

void BackupPage::refresh()
{
    refreshAccountKind();
    refreshLock();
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

BackupTab::BackupTab(QObject *parent)
    : QObject(parent)
{
    mFs.setVolumeNames(TreeVolumeNames::current(), Paths::homeFolder(Paths::currentUserName()));
    mPane.setBackupSetFilePath(QString());
    mPane.setArchiveCleanup(&mCleanup);
    mList.startBackupSetTimer();
    mFs.isBusy = [this] {
        return mPane.backupRunning() || mList.isEnumerationInProgress() ||
               mPane.enumeration()->isBackupsetEnumerationInProgress;
    };
    mEditing.isBackupRunning = [this] { return mPane.backupRunning(); };
    mEditing.isLocked = [this] { return mPane.isChangeButtonLocked; };
    // The daemon's word on the set reaches the tree and the list: the set
    // as it is on disk now, its counts, and the selection window closed
    // (its ticks put back) once the daemon walks a delete again.
    connect(&mPane, &BackupViewController::backupSetReread, this, [this] {
        mFs.reloadSavedSelection();
        mList.readBackupSetFromFile();
    });
    connect(&mPane, &BackupViewController::fileCountUpdated, this,
            [this](const QVariantMap &record) { mList.updateFileCount(record); });
    connect(&mPane, &BackupViewController::backupSetWindowClosing, this, [this] {
        if (mEditing.isWindowOpen())
            mEditing.cancel();
    });
    // A change while continuous protection runs restarts it without asking.
    mEditing.isContinuousProtectionRunning = [this] { return mPane.isCDPOfDedup(); };
    // The network-drive tree: the shares alone, saved to list 21.
    mNetworkFs.setNetworkOnly(true);
    mNetworkFs.setVolumeNames(TreeVolumeNames::current(), Paths::homeFolder(Paths::currentUserName()));
    mNetworkFs.profileName = [this] { return mFs.profileName ? mFs.profileName() : HVUtility::ownUserName(); };
    mNetworkEditing.isNetworkDriveBackupRunning = [this] { return mPane.isNetworkDriveBackupRunning; };
    mNetworkEditing.volumes = [] { return TreeVolumeNames::current(); };
    mNetworkList.isNetworkDriveBackupRunning = [this] { return mPane.isNetworkDriveBackupRunning; };
    mNetworkList.updateDetailsServer = [this](const QString &what) {
        if (mEditing.updateDetailsServer)
            mEditing.updateDetailsServer(what);
    };
    mNetworkList.startTimer();
    mNetworkEditing.homeFolder = Paths::homeFolder(Paths::currentUserName());
    // The tab's other senders reach the channel through the set editing's.
    const auto sendThroughEditing = [this](const ChannelRecord &record) {
        if (mEditing.sendMessage)
            mEditing.sendMessage(record);
    };
    mNetworkEditing.sendMessage = sendThroughEditing;
    mNetworkEditing.updateDetailsServer = [this](const QString &what) {
        if (mEditing.updateDetailsServer)
            mEditing.updateDetailsServer(what);
    };

    // The daemon's walk of a deduplicating account's set.
    BackupEnumeration *walk = mPane.enumeration();
    walk->isDedupServer = [] { return HVUtility::isDedupServer(); };
    walk->enumerationOn = [] { return HVUtility::checkDedupStatusFromPlist(); };
    walk->profileName = [this] { return mFs.profileName ? mFs.profileName() : HVUtility::ownUserName(); };
    walk->userName = [] { return User::sharedUser()->UserName(); };
    walk->sendMessage = sendThroughEditing;
    walk->sizeTablePath = [] { return FileSystemController::pathForCode(int(AppFileCode::DedupBackupsetSize)); };
    walk->expandStatePath = [] { return FileSystemController::pathForCode(int(AppFileCode::ExpendCollapse)); };
    walk->startScanning = [this] { mList.readBackupSetFromFile(); };
    walk->updateFileCount = [this](const QVariantMap &counts) { mList.updateFileCount(counts); };
    walk->onlineBackupRunning = [this] { return mPane.backupRunning() && !mPane.isNetworkDriveBackup; };
    walk->trace = [](const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); };
    mEditing.enumerationOn = walk->enumerationOn;
    mEditing.startEnumeration = [walk](bool restart) {
        walk->enumNow = restart;
        walk->startEnumerationForFiles({});
    };
    mPane.sendMessage = sendThroughEditing;
    mListener = std::make_unique<NotificationBus::Listener>(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    connect(mListener.get(), &NotificationBus::Listener::notificationReceived, this, [this](const QString &name, uint) {
        if (name == HVLocalizedString(QStringLiteral("gotPermissionInfo")))
            changePermission();
    });
    mFs.backupSetSavedAtPath = [this, walk](const QString &path) {
        mPane.setBackupSetFilePath(path);
        mList.readBackupSetFromFile();
        // The online tree's save also writes the network-drive set.
        mNetworkList.updateNetworkDriveSize();
        walk->mappedDriveAdded();
    };
}

bool BackupTab::seprateNetworkDriveData()
{
    if (!HVUtility::isDedupServer())
        return false;
    const QString user = User::sharedUser()->UserName();
    if (mFs.userName().isEmpty())
        mFs.setUserName(user);
    const bool moved = NetworkDriveSeparation::separate(mFs, mNetworkFs, user, networkDriveSetSeparated);
    if (moved) {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("Network-drive paths moved out of the online backup set"), true);
        mList.readBackupSetFromFile();
    }
    // The network-drive pane lays itself out again.
    mNetworkList.updateNetworkDriveSize();
    return moved;
}

void BackupTab::changePermission()
{
    if (mFs.userName().isEmpty() || mEditing.isWindowOpen())
        return;
    if (QFileInfo::exists(mFs.pathForDataFile())) {
        mFs.loadDataFromDisk();
    } else {
        const QStringList items = DefaultBackupSet::itemsIn(Paths::homeFolder(Paths::currentUserName()));
        if (!items.isEmpty())
            mFs.addDefaultBackupset(items);
    }
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Backup set taken up again after the permission change"), true);
    mList.readBackupSetFromFile();
}

void BackupTab::volumesChanged(const QString &devicePath)
{
    if (!HVUtility::isDedupServer())
        return;
    QStringList sets = FileSystemController::readList(FileSystemController::pathForCode(int(AppFileCode::BackupsetPath)));
    sets << FileSystemController::readList(FileSystemController::pathForCode(int(AppFileCode::networkDriveBackupSetPath)));
    if (!VolumeBackupSets::firstPathOnVolume(devicePath, sets).isEmpty())
        seprateNetworkDriveData();
}

void BackupTab::accountSignedIn()
{
    // A deduplicating account's paths move at the sign-in's own step
    // (seprateNetworkDriveData); every account's pane lays itself out.
    mNetworkList.updateNetworkDriveSize();
    mList.startBackupSetTimer();
    mList.setShouldUpdateFileCount(false);
    mList.updateFileCount({{QStringLiteral("fileCount"), 0}, {QStringLiteral("fileSize"), QStringLiteral("0.0 bytes")}});
    mList.updateTotSizeOnLogin();
    mList.readBackupSetFromFile();
    // A sign-out dropped the tree's running listings: it is listed again
    // with this account's saved set.
    if (mFs.reloadIfCancelled() && mPage && mPage->isLoaded()) {
        mFs.setUserName(User::sharedUser()->UserName());
        if (!mFs.userName().isEmpty())
            mFs.loadDataFromDisk();
        mPage->model()->fetchMore(QModelIndex());
    }
}

BackupTab::~BackupTab()
{
    delete mPage.data();
}

BackupPage *BackupTab::page()
{
    if (!mPage) {
        mPage = new BackupPage(&mFs, &mPane, nullptr, &mCleanup);
        mPage->setBackupsetList(&mList, &mEditing);
        mPage->setNetworkDrives(&mNetworkFs, &mNetworkEditing);
        mPage->setNetworkDriveList(&mNetworkList);
    }
    return mPage;
}
