#include "BackupPage.h"

#include "ArchiveCleanupWindows.h"

#include "SelectionTreeModel.h"
#include "interface/ProgressPanel.h"
#include "interface/SummaryDialog.h"
#include "utility/User.h"
#include "platform/Paths.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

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
    mComputer = new QLabel(this);
    column->addWidget(mComputer);

    mStack = new QStackedWidget(this);
    mModel = new SelectionTreeModel(tree, this);
    mTree = new QTreeView(mStack);
    mTree->setModel(mModel);
    // A folder expanded again is listed again: one made since shows.
    connect(mTree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        TreeViewNode *node = mModel->nodeAt(index);
        if (node && node->hasChildList() && !node->childList().isEmpty())
            mFs->fetchchildrenForItem(node);
    });
    mTree->setUniformRowHeights(true);
    mTree->setAcceptDrops(true);
    mTree->setDropIndicatorShown(true);
    mTree->setDragDropMode(QAbstractItemView::DropOnly);
    mTree->setContextMenuPolicy(Qt::CustomContextMenu);
    mTree->header()->setStretchLastSection(false);
    mTree->header()->setSectionResizeMode(SelectionTreeModel::FileName, QHeaderView::Stretch);
    mTree->header()->resizeSection(SelectionTreeModel::Size, 90);
    mTree->header()->resizeSection(SelectionTreeModel::DateModified, 150);
    mStack->addWidget(mTree);
    mPanel = new ProgressPanel(pane->progress(), mStack);
    mStack->addWidget(progressPanelPage(mPanel, mStack));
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
    if (cleanup) {
        mArchiveCleanup = new QPushButton(QStringLiteral("Archive Cleanup"), this);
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

    connect(mBackupNow, &QPushButton::clicked, this, &BackupPage::backupNow);
    connect(pane, &BackupViewController::changed, this, &BackupPage::refresh);
    connect(pane, &BackupViewController::summaryShown, this, &BackupPage::showSummary);
    connect(mTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = mTree->indexAt(at);
        if (!index.isValid() || (!mModel->excludeHook && !mCleanupWindows))
            return;
        // A popup, not a nested loop; it deletes itself once closed.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        TreeViewNode *node = mModel->nodeAt(index);
        const QString stored = mFs->volumeNames().toStored(node->fullPath());
        if (mModel->excludeHook)
            menu->addAction(node->isAFile ? QStringLiteral("Exclude this file from backup")
                                          : QStringLiteral("Exclude this folder from backup"),
                            this, [this, stored] { mModel->excludeHook(stored); });
        // An entry of the saved backup set (lists 20 and 21) may be cleaned
        // up on its own.
        if (mCleanupWindows) {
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
        menu->popup(mTree->viewport()->mapToGlobal(at));
    });
    refresh();
}

void BackupPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (mLoaded)
        return;
    mLoaded = true;
    mComputer->setText(QStringLiteral("Computer: %1").arg(HVUtility::computerName()));
    if (mFs->userName().isEmpty())
        mFs->setUserName(User::sharedUser()->UserName());
    if (!mFs->userName().isEmpty())
        mFs->loadDataFromDisk();
    mModel->fetchMore(QModelIndex());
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

void BackupPage::refresh()
{
    mStack->setCurrentIndex(mPane->progressShown() ? 1 : 0);
    mBackupNow->setEnabled(mPane->backupNowEnabled());
    mCircular->setVisible(mPane->circularProgressVisible());
    mCircular->setText(QStringLiteral("%1 %").arg(mPane->circularProgress()));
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
    mFs.backupSetSavedAtPath = [this](const QString &path) { mPane.setBackupSetFilePath(path); };
}

BackupTab::~BackupTab()
{
    delete mPage.data();
}

BackupPage *BackupTab::page()
{
    if (!mPage)
        mPage = new BackupPage(&mFs, &mPane, nullptr, &mCleanup);
    return mPage;
}
