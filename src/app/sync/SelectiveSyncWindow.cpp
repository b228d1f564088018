#include "SelectiveSyncWindow.h"

#include "SyncRESTListingController.h"

#include "utility/AlertAsker.h"
#include "utility/HVLocalizedString.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kPathRole = Qt::UserRole + 1;

Qt::CheckState checkOf(const QString &state)
{
    if (state == QLatin1String("0"))
        return Qt::Unchecked;
    if (state == QLatin1String("-1"))
        return Qt::PartiallyChecked;
    return Qt::Checked;
}

} // namespace

QString SelectiveSyncWindow::saveQuestion()
{
    return HVLocalizedString(QStringLiteral(
        "Unchecked folder(s) will be removed from this computer\u2019s Cirrane folder. They will still be available on "
        "the web and other linked devices. Do you wish to continue?"));
}

SelectiveSyncWindow::SelectiveSyncWindow(AlertAsker *asker, std::function<void(const QString &)> post, QWidget *parent)
    : QDialog(parent), mAsker(asker), mPost(std::move(post))
{
    setObjectName(QStringLiteral("SelectiveSync"));
    setWindowTitle(tr("Selective Sync Down"));
    setWindowModality(Qt::WindowModal);
    resize(520, 420);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Choose the folders of your Cirrane storage to keep on this computer."), this));
    mTree = new QTreeWidget(this);
    mTree->setHeaderLabels({tr("Folder")});
    mTree->header()->setStretchLastSection(true);
    layout->addWidget(mTree, 1);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("selectiveSyncMessage"));
    layout->addWidget(mMessage);
    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    mSave = new QPushButton(tr("Save"), this);
    mSave->setObjectName(QStringLiteral("selectiveSyncSave"));
    mSave->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(mSave);
    layout->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &SelectiveSyncWindow::cancel);
    connect(mSave, &QPushButton::clicked, this, &SelectiveSyncWindow::okBtnAction);
    connect(mTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        if (item->childCount() == 1 && item->child(0)->data(0, kPathRole).isNull())
            list(item->data(0, kPathRole).toString(), item);
    });
    connect(mTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) {
        if (mRefreshing || item->data(0, kPathRole).isNull())
            return;
        const QString path = item->data(0, kPathRole).toString();
        // A click on a partly selected folder selects it.
        const QString state = mSelection.stateOf(path) == QLatin1String("1") ? QStringLiteral("0") : QStringLiteral("1");
        mSelection.toggle(path, state);
        refreshChecks();
    });
}

QString SelectiveSyncWindow::message() const
{
    return mMessage->text();
}

QTreeWidgetItem *SelectiveSyncWindow::placeholder(QTreeWidgetItem *parent)
{
    auto *loading = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(mTree);
    loading->setText(0, QStringLiteral("Loading..."));
    // A placeholder has no path and no check box: a click on it changes nothing.
    loading->setFlags(Qt::ItemIsEnabled);
    return loading;
}

void SelectiveSyncWindow::initializers()
{
    mSelection.load();
    mTree->clear();
    mItems.clear();
    mMessage->clear();
    placeholder(nullptr);
    list(QStringLiteral("/"), nullptr);
}

void SelectiveSyncWindow::list(const QString &path, QTreeWidgetItem *item)
{
    auto *listing = new SyncRESTListingController(this);
    listing->setPathRoot(path);
    connect(listing, &SyncRESTListingController::fileListingDidFinishSuccessfully, this, [this, listing, path, item] {
        listing->deleteLater();
        mRefreshing = true;
        if (item)
            qDeleteAll(item->takeChildren());
        else
            mTree->clear();
        const QString parentState = mSelection.stateOf(path);
        QStringList children;
        for (const QVariant &v : listing->fileList())
            children.append(v.toMap().value(QStringLiteral("FileName")).toString());
        SelectiveSyncSelection::sortSiblings(children);
        for (const QString &child : std::as_const(children)) {
            mSelection.listed(child, parentState);
            auto *node = item ? new QTreeWidgetItem(item) : new QTreeWidgetItem(mTree);
            node->setText(0, child.section(u'/', -1));
            node->setData(0, kPathRole, child);
            node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            placeholder(node);
            mItems.insert(child, node);
        }
        mRefreshing = false;
        refreshChecks();
        emit listingFinished(path, true);
    });
    connect(listing, &SyncRESTListingController::fileListingDidFailWithError, this, [this, listing, path, item](const QString &) {
        listing->deleteLater();
        mRefreshing = true;
        if (item)
            qDeleteAll(item->takeChildren());
        else
            mTree->clear();
        mRefreshing = false;
        mMessage->setText(failureText());
        mSelection.resetChanges();
        refreshChecks();
        emit listingFinished(path, false);
    });
    listing->startListing();
}

void SelectiveSyncWindow::refreshChecks()
{
    mRefreshing = true;
    for (auto it = mItems.begin(); it != mItems.end(); ++it)
        it.value()->setCheckState(0, checkOf(mSelection.stateOf(it.key())));
    mRefreshing = false;
}

void SelectiveSyncWindow::saveChanges()
{
    close();
    // The monitor tells the helper only of a selection that is on disk.
    if (mSelection.save() && mPost)
        mPost(QStringLiteral("selectiveSyncPlistDidChange"));
    mSave->setEnabled(false);
}

void SelectiveSyncWindow::okBtnAction()
{
    if (mSelection.shouldPromptSaveAlert()) {
        AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
        if (!asker)
            return;
        QPointer<SelectiveSyncWindow> self(this);
        asker->ask(saveQuestion(), HVLocalizedString(QStringLiteral("ApplicationFullName")),
                   HVLocalizedString(QStringLiteral("Yes")), HVLocalizedString(QStringLiteral("No")), QString(),
                   [self](int answer) {
                       if (!self)
                           return;
                       if (answer == 1)
                           self->saveChanges();
                       else
                           self->close();
                   });
        return;
    }
    if (mSelection.didStatusChanged()) {
        saveChanges();
        return;
    }
    close();
}

void SelectiveSyncWindow::cancel()
{
    mSelection.resetChanges();
    refreshChecks();
    close();
}
