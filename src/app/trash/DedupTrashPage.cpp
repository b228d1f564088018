#include "DedupTrashPage.h"

#include "SelectionTreeModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

DedupTrashPage::DedupTrashPage(TrashDeduplicationViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
    , mModel(new SelectionTreeModel(controller, this))
{
    setObjectName(QStringLiteral("TrashDeduplicationView"));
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
    top->addWidget(mBack);
    top->addWidget(mTitle, 1);
    top->addWidget(mRefresh);
    layout->addLayout(top);

    mTree = new QTreeView(this);
    mTree->setObjectName(QStringLiteral("mOutlineView"));
    mTree->setModel(mModel);
    mTree->setContextMenuPolicy(Qt::CustomContextMenu);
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

    connect(controller, &TrashDeduplicationViewController::placeholderChanged, mNoItems, &QLabel::setVisible);
    connect(controller, &SelectionTreeSource::treeReplaced, mTitle,
            [this] { mTitle->setText(mController->title()); });
    connect(mRefresh, &QPushButton::clicked, controller, [controller] { controller->refresh(); });
    connect(mBack, &QPushButton::clicked, controller, [controller] { controller->switchBackToRestoreView(); });
    connect(mTree, &QTreeView::customContextMenuRequested, this, &DedupTrashPage::showRowMenu);
    // A double click opens or closes a folder.
    mTree->setExpandsOnDoubleClick(true);
}

void DedupTrashPage::showRowMenu(const QPoint &at)
{
    const QModelIndex index = mTree->indexAt(at);
    TreeViewNode *node = index.isValid() ? mModel->nodeAt(index) : nullptr;
    if (!node)
        return;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *refresh = menu->addAction(QStringLiteral("Refresh"));
    refresh->setEnabled(!node->isAFile);
    const QString path = node->fullPath();
    connect(refresh, &QAction::triggered, mController, [this, path] { mController->refreshTrashPath(path); });
    menu->popup(mTree->viewport()->mapToGlobal(at));
}

DedupTrashTab::DedupTrashTab(QObject *parent)
    : QObject(parent)
{
}

DedupTrashTab::~DedupTrashTab()
{
    delete mPage.data();
}

DedupTrashPage *DedupTrashTab::page()
{
    if (!mPage)
        mPage = new DedupTrashPage(&mController);
    return mPage;
}
