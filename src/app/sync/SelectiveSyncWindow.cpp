#include "SelectiveSyncWindow.h"

#include "SyncFolderLinks.h"
#include "SyncRESTListingController.h"

#include "shared/ShareLinkRequest.h"

#include "signin/LoginFiles.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kPathRole = Qt::UserRole + 1;

Qt::CheckState checkOf(qint64 state)
{
    if (state == 0)
        return Qt::Unchecked;
    if (state == -1)
        return Qt::PartiallyChecked;
    return Qt::Checked;
}

QString loadingText()
{
    return QStringLiteral("Loading...");
}

} // namespace

QString SelectiveSyncWindow::dateText(const QString &modified)
{
    const QDateTime at = QDateTime::fromString(modified, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    return at.isValid() ? at.toString(QStringLiteral("MM-dd-yyyy HH:mm")) : QString();
}

QString SelectiveSyncWindow::versionText(const QString &version)
{
    // A folder's "-" and a first version say nothing worth a column.
    return version == QLatin1String("-") || version == QLatin1String("1") ? QString() : version;
}

QString SelectiveSyncWindow::saveQuestion()
{
    return HVLocalizedString(QStringLiteral(
        "Unchecked folder(s) will be removed from this computer\u2019s Cirrane folder. They will still be available on "
        "the web and other linked devices. Do you wish to continue?"));
}

SelectiveSyncWindow::SelectiveSyncWindow(AlertAsker *asker, std::function<void(const QString &)> post, QWidget *parent)
    : QDialog(parent)
    , mAsker(asker)
    , mPost(std::move(post))
    , mOpener([](const QUrl &url) { QDesktopServices::openUrl(url); })
    , mWeb(new ShareLinkRequest(this))
{
    mWeb->setUrlOpener(mOpener);
    setObjectName(QStringLiteral("SelectiveSync"));
    setWindowTitle(tr("Selective Sync Down"));
    // The window leaves the rest of the application usable.
    setWindowModality(Qt::NonModal);
    resize(520, 420);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Choose the folders of your Cirrane storage to keep on this computer."), this));
    mTree = new QTreeWidget(this);
    mTree->setObjectName(QStringLiteral("selectiveSyncTree"));
    mTree->setHeaderLabels({tr("Name"), tr("Size"), tr("Date Modified"), tr("Version")});
    mTree->header()->setStretchLastSection(false);
    mTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    mTree->setColumnWidth(1, 60);
    mTree->setColumnWidth(2, 130);
    mTree->setColumnWidth(3, 60);
    mTree->setIconSize(QSize(16, 16));
    layout->addWidget(mTree, 1);
    mEmpty = new QLabel(tr("There are no folders in your Cirrane storage yet."), this);
    mEmpty->setObjectName(QStringLiteral("selectiveSyncEmpty"));
    mEmpty->setAlignment(Qt::AlignCenter);
    mEmpty->hide();
    layout->addWidget(mEmpty);
    mMessage = new QLabel(this);
    mMessage->setObjectName(QStringLiteral("selectiveSyncMessage"));
    layout->addWidget(mMessage);
    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    mSave = new QPushButton(tr("Save"), this);
    mSave->setObjectName(QStringLiteral("selectiveSyncSave"));
    mSave->setDefault(true);
    // Nothing to save until a check box was clicked.
    mSave->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(mSave);
    layout->addLayout(buttons);
    mTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mTree, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu *menu = contextMenuFor(mTree->itemAt(at));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(mTree->viewport()->mapToGlobal(at));
    });
    connect(cancelButton, &QPushButton::clicked, this, &SelectiveSyncWindow::cancel);
    connect(mSave, &QPushButton::clicked, this, &SelectiveSyncWindow::okBtnAction);
    // A double click on an open folder closes it with every folder below,
    // so the next opening shows it folded; on a closed one it opens it.
    mTree->setExpandsOnDoubleClick(false);
    connect(mTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) {
        if (!item->isExpanded()) {
            item->setExpanded(true);
            return;
        }
        // The deepest first: a row under a closed one keeps its own state.
        QList<QTreeWidgetItem *> branch{item};
        for (qsizetype i = 0; i < branch.size(); ++i)
            for (int c = 0; c < branch.at(i)->childCount(); ++c)
                branch.append(branch.at(i)->child(c));
        for (auto it = branch.crbegin(); it != branch.crend(); ++it)
            (*it)->setExpanded(false);
    });
    connect(mTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        // One listing per folder, and none while the top is still being
        // listed (the rows may yet be replaced).
        const QString path = item->data(0, kPathRole).toString();
        if (item->childCount() == 1 && item->child(0)->data(0, kPathRole).isNull() && !isListing(QStringLiteral("/"))
            && !isListing(path))
            list(path);
    });
    connect(mTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) {
        if (mRefreshing || item->data(0, kPathRole).isNull())
            return;
        mSelection.toggleCheckBoxStateOfNode(mController, mController.getNodeForPath(item->data(0, kPathRole).toString()));
        refreshChecks();
        mSave->setEnabled(true);
    });
    mController.setDelegate([this] { refreshChecks(); });
}

QString SelectiveSyncWindow::message() const
{
    return mMessage->text();
}

QTreeWidgetItem *SelectiveSyncWindow::placeholder(QTreeWidgetItem *parent)
{
    auto *loading = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(mTree);
    loading->setText(0, loadingText());
    // A placeholder has no path and no check box: a click on it changes nothing.
    loading->setFlags(Qt::ItemIsEnabled);
    return loading;
}

void SelectiveSyncWindow::initializers()
{
    reloadTree(true);
}

bool SelectiveSyncWindow::isListing(const QString &path) const
{
    for (const QPointer<SyncRESTListingController> &listing : mInFlight)
        if (listing && listing->pathRoot() == path)
            return true;
    return false;
}

void SelectiveSyncWindow::reloadTree(bool readSelection)
{
    cancelListings();
    if (readSelection)
        mSelection.load();
    mTree->clear();
    mItems.clear();
    mController.clearAllNodes();
    mController.setRootNodeWithPath(QStringLiteral("/"));
    mController.setDummyNodeWithMessage(loadingText());
    mMessage->clear();
    mEmpty->hide();
    if (readSelection)
        mSave->setEnabled(false);
    placeholder(nullptr);
    list(QStringLiteral("/"));
}

QTreeWidgetItem *SelectiveSyncWindow::rowOf(const QString &path) const
{
    return path == QLatin1String("/") ? nullptr : mItems.value(path);
}

void SelectiveSyncWindow::cancelListings()
{
    for (const QPointer<SyncRESTListingController> &listing : std::as_const(mInFlight))
        if (listing) {
            listing->cancelListing();
            listing->deleteLater();
        }
    mInFlight.clear();
}

void SelectiveSyncWindow::CheckForChangesInTree()
{
    cancelListings();
    list(QStringLiteral("/"));
}

void SelectiveSyncWindow::checkForRefresh()
{
    if (mListingFailed)
        initializers();
}

void SelectiveSyncWindow::list(const QString &path)
{
    auto *listing = new SyncRESTListingController(this);
    listing->setPathRoot(path);
    mInFlight.append(listing);
    connect(listing, &SyncRESTListingController::fileListingDidStart, this, [this, listing] {
        LoginFiles::trace(QStringLiteral("fileListingDidStart"));
        // A listing that failed on its way out has said so already.
        if (!listing->isRunning())
            return;
        mListingFailed = false;
        mMessage->clear();
    });
    connect(listing, &SyncRESTListingController::fileListingDidFinishSuccessfully, this, [this, listing, path] {
        listing->deleteLater();
        mInFlight.removeAll(listing);
        LoginFiles::trace(QStringLiteral("fileListingDidFinishSuccessfully"));
        mMessage->clear();
        // The row is found again: a refresh may have replaced it meanwhile.
        QTreeWidgetItem *item = rowOf(path);
        // A folder whose row went still has its answer kept: the folders
        // below become nodes of their own, with their selection entries,
        // and no row shows them.
        const bool shown = item || path == QLatin1String("/");
        mRefreshing = true;
        // The rows below are replaced: forget them before they go.
        if (shown)
            forget(path);
        if (item)
            qDeleteAll(item->takeChildren());
        else if (shown)
            mTree->clear();
        const SyncTreeViewNode::Ptr folder = path == QLatin1String("/") ? mController.mRootItem() : mController.getNodeForPath(path);
        // The folders below inherit what the folder shows, which its own
        // entry need not say (a "1" under a folder shown unselected).
        const QString parentState = folder ? QString::number(folder->checkState()) : QString();
        QHash<QString, QVariantMap> records;
        QStringList children;
        for (const QVariant &v : listing->fileList()) {
            const QVariantMap record = v.toMap();
            children.append(record.value(QStringLiteral("FileName")).toString());
            records.insert(children.last(), record);
        }
        SyncTreeViewController::sortSiblings(children);
        QList<SyncTreeViewNode::Ptr> nodes;
        for (const QString &child : std::as_const(children)) {
            const QString state = mSelection.listed(child, parentState);
            const QVariantMap &record = records[child];
            nodes.append(SyncTreeViewNode::create(child, folder, state.toLongLong(), true, QStringLiteral("-"),
                                                  record.value(QStringLiteral("VersionInfo")).toString(),
                                                  record.value(QStringLiteral("FileModificationDate")).toString(),
                                                  mController.map()));
            if (!shown)
                continue;
            auto *row = item ? new QTreeWidgetItem(item) : new QTreeWidgetItem(mTree);
            row->setText(0, child.section(u'/', -1));
            row->setText(1, QStringLiteral("-"));
            row->setText(2, dateText(record.value(QStringLiteral("FileModificationDate")).toString()));
            row->setText(3, versionText(record.value(QStringLiteral("VersionInfo")).toString()));
            row->setData(0, kPathRole, child);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            row->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            placeholder(row);
            mItems.insert(child, row);
        }
        if (folder) {
            folder->children();
            folder->setChildren(nodes);
        }
        // The new rows show what the listing rule gave them; only the top
        // follows its folders.
        mController.setRootNodeState();
        mRefreshing = false;
        refreshChecks();
        if (path == QLatin1String("/"))
            mEmpty->setVisible(children.isEmpty());
        emit listingFinished(path, true);
    });
    connect(listing, &SyncRESTListingController::fileListingDidFailWithError, this, [this, listing, path](const QString &error) {
        listing->deleteLater();
        mInFlight.removeAll(listing);
        mListingFailed = true;
        QTreeWidgetItem *item = rowOf(path);
        mRefreshing = true;
        // The rows below are replaced: forget them before they go.
        if (item || path == QLatin1String("/"))
            forget(path);
        if (item)
            qDeleteAll(item->takeChildren());
        else if (path == QLatin1String("/"))
            mTree->clear();
        mRefreshing = false;
        if (item || path == QLatin1String("/")) {
            if (const SyncTreeViewNode::Ptr folder = path == QLatin1String("/") ? mController.mRootItem() : mController.getNodeForPath(path)) {
                folder->children();
                folder->setChildren({});
            }
        }
        mMessage->setText(failureText());
        mSelection.resetChanges(mController);
        refreshChecks();
        if (!error.isEmpty()) {
            LoginFiles::trace(QStringLiteral("Failed to fetch the details becoz of %1").arg(error));
            // The tree the user was choosing in is no longer whole: the
            // window goes with its unsaved changes, and one alert says why.
            if (isVisible()) {
                mSave->setEnabled(false);
                close();
            }
            if (AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed())
                asker->ask(failureText(), HVLocalizedString(QStringLiteral("ApplicationFullName")),
                           HVLocalizedString(QStringLiteral("OK")), QString(), QString(), [](int) {});
        }
        emit listingFinished(path, false);
    });
    listing->startListing();
}

void SelectiveSyncWindow::forget(const QString &path)
{
    mController.forgetBelow(path);
    const QString prefix = path == QLatin1String("/") ? path : path + u'/';
    for (auto it = mItems.begin(); it != mItems.end();) {
        if (it.key().startsWith(prefix))
            it = mItems.erase(it);
        else
            ++it;
    }
}

void SelectiveSyncWindow::refreshChecks()
{
    mRefreshing = true;
    for (auto it = mItems.begin(); it != mItems.end(); ++it)
        if (const SyncTreeViewNode::Ptr node = mController.getNodeForPath(it.key()))
            it.value()->setCheckState(0, checkOf(node->checkState()));
    mRefreshing = false;
}

void SelectiveSyncWindow::saveChanges()
{
    // Saved before the window goes: closing it otherwise restores the
    // saved states.
    QString why;
    if (!mSelection.save(&why)) {
        // Nothing changed on disk, so the monitor is not told; the window
        // stays with the user's clicks and "Save" for another try.
        LoginFiles::trace(QStringLiteral("The selective sync selection could not be saved: %1").arg(why));
        if (AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed())
            asker->ask(saveFailedText(why), HVLocalizedString(QStringLiteral("ApplicationFullName")),
                       HVLocalizedString(QStringLiteral("OK")), QString(), QString(), [](int) {});
        mSave->setEnabled(true);
        return;
    }
    mSave->setEnabled(false);
    accept();
    // The monitor tells the helper only of a selection that is on disk.
    if (mPost)
        mPost(QStringLiteral("selectiveSyncPlistDidChange"));
}

void SelectiveSyncWindow::reject()
{
    mSelection.resetChanges(mController);
    refreshChecks();
    mSave->setEnabled(false);
    QDialog::reject();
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
                       if (answer == 1) {
                           self->saveChanges();
                           return;
                       }
                       // "No": nothing written, and the edits stay for the
                       // next opening, with "Save" still offered.
                       self->QDialog::reject();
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
    reject();
}

void SelectiveSyncWindow::setUrlOpener(std::function<void(const QUrl &)> opener)
{
    mOpener = std::move(opener);
    mWeb->setUrlOpener(mOpener);
}

QMenu *SelectiveSyncWindow::contextMenuFor(QTreeWidgetItem *item)
{
    auto *menu = new QMenu(this);
    // Placeholder rows have no path: they are treated as the empty area.
    const QString path = item ? item->data(0, kPathRole).toString() : QString();
    QAction *web = menu->addAction(tr("View on web"));
    QAction *open = menu->addAction(tr("Open folder"));
    QAction *refresh = menu->addAction(tr("Refresh"));
    web->setEnabled(!path.isEmpty());
    open->setEnabled(!path.isEmpty() && SyncFolderLinks::canOpen(path, SyncFolderLinks::syncFolderForUser()));
    // Items are looked up again when chosen: a listing may have replaced the row.
    connect(web, &QAction::triggered, this, [this, path] { viewOnWeb(mItems.value(path)); });
    connect(open, &QAction::triggered, this, [this, path] { openFolder(mItems.value(path)); });
    connect(refresh, &QAction::triggered, this, [this, path] { refreshNode(path.isEmpty() ? nullptr : mItems.value(path)); });
    return menu;
}

void SelectiveSyncWindow::viewOnWeb(QTreeWidgetItem *item)
{
    if (!item || item->data(0, kPathRole).isNull())
        return;
    mWeb->browseSyncFolder(SyncFolderLinks::webPath(item->data(0, kPathRole).toString()));
}

bool SelectiveSyncWindow::openFolder(QTreeWidgetItem *item)
{
    if (!item || item->data(0, kPathRole).isNull())
        return false;
    return SyncFolderLinks::open(item->data(0, kPathRole).toString(), SyncFolderLinks::syncFolderForUser(), mOpener);
}

void SelectiveSyncWindow::refreshNode(QTreeWidgetItem *item)
{
    if (!item) {
        reloadTree(false);
        return;
    }
    const QString path = item->data(0, kPathRole).toString();
    if (path.isEmpty())
        return;
    if (!item->isExpanded()) {
        // Opening it lists it.
        item->setExpanded(true);
        return;
    }
    mRefreshing = true;
    forget(path);
    qDeleteAll(item->takeChildren());
    placeholder(item);
    mRefreshing = false;
    list(path);
}
