#include "RestorePage.h"

#include "FileKindIcon.h"
#include "DeviceCheck.h"
#include "DeviceMenu.h"

#include "ArchiveCleanupRecreate.h"
#include "FolderSizeRuns.h"
#include "RestoreSetTable.h"
#include "RestoresetViewController.h"
#include "RestoreSource.h"
#include "RestoreVersionPane.h"
#include "LocalItemDelete.h"
#include "RestoreSourceReIndex.h"
#include "platform/Paths.h"
#include "utility/HVUtility.h"
#include "ServerItemDelete.h"
#include "RestoreSetFiles.h"
#include "ServerItemRename.h"
#include "restoretree/ClassicRowActions.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QSignalBlocker>

#include "SelectionTreeModel.h"
#include "interface/ElidedPathLabel.h"
#include "interface/ProgressPanel.h"
#include "interface/SelfClearingLabel.h"
#include "interface/SmallControls.h"
#include "interface/SplitAndDrag.h"
#include "interface/SummaryDialog.h"
#include "interface/TablesAndCells.h"
#include "user/User.h"

#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

RestorePage::RestorePage(RemoteViewController *controller, QWidget *parent)
    : QWidget(parent)
    , mController(controller)
{
    setObjectName(QStringLiteral("restorePage"));
    auto *column = new QVBoxLayout(this);
    const QFont big = addHeading(column);
    column->addLayout(buildButtonRow());
    column->addWidget(buildLists(), 1);
    column->addLayout(buildRestoreRow());
    buildSnapshotControls(column);
    buildGuide();
    buildCodeWindow(big);

    auto *summary = new SummaryDialog(QStringLiteral("mRestoreSummaryPanel"), QStringLiteral("Restore Summary"), big, this);
    mSummary = summary;
    mSummaryText = summary->text();
    mSummary->resize(460, 260);
    // Locate shows the restored items' folder; View Log opens the
    // monitor's log viewer; each ends the window as Close does.
    connect(summary->addEndingButton(QStringLiteral("Locate"), QStringLiteral("LocateButton")), &QPushButton::clicked, controller,
            &RemoteViewController::locateRestored);
    connect(summary->addEndingButton(QStringLiteral("View Log"), QStringLiteral("ViewLogButton")), &QPushButton::clicked, this,
            [this] {
                mController->isDragDropRestore = false;
                emit logViewerRequested();
            });
    summary->setCloseTitle(QStringLiteral("Close"));
    connect(mSummary, &QDialog::finished, controller, &RemoteViewController::closeSummary);

    connectControls();
    controller->setFolderChooser(
        [this](const QString &start, RemoteViewController::FolderChosen chosen) { chooseFolder(start, std::move(chosen)); });
    refresh();
}

RestorePage::~RestorePage()
{
    // The controller outlives the page: none of its signals may reach the
    // page while its widgets are being deleted.
    disconnect(mController, nullptr, this, nullptr);
    if (mSource)
        disconnect(mSource, nullptr, this, nullptr);
}

QUrl RestorePage::onlineHelpUrl()
{
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    url.setScheme(QStringLiteral("https"));
    url.setPath(QStringLiteral("/help/Mac/restore.htm"));
    return url;
}

void RestorePage::connectControls()
{
    // A drive that is gone, or whose catalogue is being rebuilt, has
    // nothing to restore from: said before anything is saved or sent.
    connect(mRestore, &QPushButton::clicked, this, [this] {
        if (mSource && !mSource->localActionAllowed())
            return;
        // A version chosen in the version pane is what is restored; the
        // pane goes.
        const qint64 version = mController->versionPaneShown() ? mVersionPane->selectedVersion() : 0;
        if (version > 0) {
            const QString path = mController->versions().path();
            mController->removeVersionView();
            mController->restoreVersion(path, version, false);
            return;
        }
        mController->restoreFileFromServer();
    });
    connect(mSchedule, &QPushButton::clicked, mController, &RemoteViewController::restoreSchedule);
    connect(mChange, &QPushButton::clicked, mController, &RemoteViewController::openPanel);
    connect(mRefresh, &QPushButton::clicked, this, [this] {
        // The local drive must still be there, its catalogue not rebuilt.
        if (mSource && !mSource->refreshAllowed())
            return;
        mController->refreshFromButton();
        mModel->fetchMore(QModelIndex());
        // A deduplicating account's devices are asked for again too: one
        // may have been renamed, added or removed on the web console.
        if (User::sharedUser()->isVornUser() && HVUtility::isDedupServer() && !mController->localSource()) {
            mController->devices()->setStartedByRefresh(true);
            mController->checkForDevicesAndShowAdoptWindow(false);
        }
    });
    // A storage-service account moves the ticked rows to its trash; a
    // classic account deletes them through its delete script.
    connect(mDelete, &QPushButton::clicked, this, [this] {
        const QStringList ticked = mController->restoreSet().restoreFiles();
        if (mController->localSource())
            deleteFromDrive(ticked);
        else if (User::sharedUser()->isVornUser())
            serverDelete()->deleteItems(ticked);
        else
            classicActions()->deleteItems(ticked);
    });
    connect(mTrust, &QPushButton::clicked, mController, &RemoteViewController::trustDevice);
    connect(mResend, &QPushButton::clicked, mController, [c = mController] { c->resendCode(false); });
    connect(mResendNow, &QPushButton::clicked, mController, [c = mController] { c->resendCode(true); });
    connect(mCancel, &QPushButton::clicked, mController, &RemoteViewController::twoFACancel);
    connect(mCodeWindow, &QDialog::rejected, mController, [c = mController] {
        if (c->codeWindowShown())
            c->twoFACancel();
    });
    connect(mCode, &QLineEdit::textEdited, mController, [c = mController](const QString &text) {
        c->codeSession()->setCode(text);
    });
    connect(mController->codeSession(), &VerificationCodeSession::beeped, this, [] { QApplication::beep(); });
    connect(mController, &RemoteViewController::changed, this, &RestorePage::refresh);
    connect(mController, &RemoteViewController::summaryShown, this, &RestorePage::showSummary);
    connect(mController, &RemoteViewController::codeWindowRequested, this, &RestorePage::showCodeWindow);
    connect(mController, &RemoteViewController::codeWindowClosed, mCodeWindow, &QDialog::hide);
    connect(mTree, &QWidget::customContextMenuRequested, this, &RestorePage::showRowMenu);
    // A folder being renamed, or one below it, stays closed until the
    // rename has ended.
    connect(mTree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        const TreeViewNode *node = mModel->nodeAt(index);
        if (node && !mModel->isPlaceholder(index) && mController->expansionBlocked(node->fullPath()))
            mTree->collapse(index);
    });
    // A click beside the rows deselects them all.
    mTree->viewport()->installEventFilter(this);
}

bool RestorePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mTree->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton && !mTree->indexAt(press->position().toPoint()).isValid())
            mTree->clearSelection();
    }
    return QWidget::eventFilter(watched, event);
}

void RestorePage::setSource(RestoreSource *source)
{
    mSource = source;
    if (!source)
        return;
    mDeviceMenu->setSource(source);
    connect(source, &RestoreSource::reIndexMustStop, this, [this] {
        if (mReIndex)
            mReIndex->stopReIndexing();
    });
    // A click applies the source; a refused one leaves the account chosen.
    const auto chosen = [this](bool local) {
        if (!mSource || mSource->isLocal() == local)
            return;
        if (mSource->choose(local))
            mModel->fetchMore(QModelIndex());
        refresh();
    };
    connect(mDrives, &QComboBox::activated, this, [this](int index) {
        if (mSource && mSource->chooseDrive(mDrives->itemData(index).toString()))
            mModel->fetchMore(QModelIndex());
        refresh();
    });
    // On the button's check, however it came (a click, the keyboard, the
    // accessible Toggle action); putting the shown source back is no choice.
    connect(mOnline, &QRadioButton::toggled, this, [chosen](bool on) {
        if (on)
            chosen(false);
    });
    connect(mLocal, &QRadioButton::toggled, this, [chosen](bool on) {
        if (on)
            chosen(true);
    });
    connect(source, &RestoreSource::changed, this, [this] {
        mModel->fetchMore(QModelIndex());
        refresh();
    });
    refresh();
}

void RestorePage::chooseFolder(const QString &start, RemoteViewController::FolderChosen chosen)
{
    // Window-modal and answered through its signals: the tab's event loop
    // goes on while the user chooses.
    auto *dialog = new QFileDialog(this, QStringLiteral("Where to Restore?"), start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("restoreFolderChooser"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Restore to:"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    connect(dialog, &QDialog::finished, this, [dialog, chosen = std::move(chosen)](int result) {
        chosen(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    dialog->open();
}

void RestorePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The tree belongs to the account signed in: a new account gets a new
    // tree, and nothing is listed before a sign-in.
    const QString account = User::sharedUser()->UserName();
    if (account.isEmpty())
        return;
    mController->setRestoreDestinationUI();
    const bool classic = !User::sharedUser()->isVornUser();
    mSnapshots->setVisible(classic);
    if (classic)
        showSnapshotsState(ClassicRowActions::snapshotsOn());
    // A sign-out stopped the listings: the same account signed in again
    // gets its tree listed anew.
    if (mLoadedFor == account && !mController->needsInitializers())
        return;
    mLoadedFor = account;
    mController->initializers();
    mModel->fetchMore(QModelIndex());
}

void RestorePage::clearStatusLines()
{
    for (SelfClearingLabel *label : {mStatus, mError, mSuccess})
        label->clearNow();
    mError->setVisible(false);
    mSuccess->setVisible(false);
}

void RestorePage::searchFile(const QString &path)
{
    if (path.isEmpty() || (mSource && !mSource->localActionAllowed()))
        return;
    const bool local = mController->localSource();
    // A stale message of the tree is not the search's.
    mController->clearListingError();
    if (local) {
        emit folderSearchRequested(mController->storedLocalPath(path) + QLatin1Char('/'), QString(), true);
        return;
    }
    const User *user = User::sharedUser();
    const QString root = user->isVornUser() ? ClassicRowActions::folderSearchRoot(path, QString(), QString())
                                            : ClassicRowActions::folderSearchRoot(path, user->LoggedUserName(), user->UserName());
    emit folderSearchRequested(QStringLiteral("*"), root, false);
}

void RestorePage::refresh()
{
    RemoteViewController *c = mController;
    const bool vorn = User::sharedUser()->isVornUser();
    refreshPanes(vorn);
    // The sources: the account or the local drive, while no restore runs;
    // they and the device menu wait while a listing or the device list
    // runs, whose answer belongs to the source and device shown.
    const bool local = c->localSource();
    const bool held = c->listingRuns() || c->devices()->listRuns();
    if (mSource)
        refreshSources(local, held);
    refreshButtonRow(local, held);
    // The guide's button-row picture follows the source shown.
    mGuide->showHiddenVisualHelp(local || c->mIsLocalDiskRestore, !vorn);
    placeGuide();
    mStatus->followText(c->statusLine());
    mListingError->setText(c->listingError());
    mListingError->setVisible(!c->listingError().isEmpty());
    mDestination->setFullText(c->restoreDestination());
    refreshRestoreSetList();
    refreshCodeWindow();
}

// The tree or the progress, the restore set or the version pane, and the
// buttons below and above them.
void RestorePage::refreshPanes(bool vorn)
{
    RemoteViewController *c = mController;
    mStack->setCurrentIndex(c->progressShown() ? 1 : 0);
    // The restore set stays hidden while the version pane shows.
    const bool setShown = c->restoreSetPanelShown() && !c->versionPaneShown();
    mSetPanel->setVisible(setShown);
    mSplit->setShouldDrag(setShown);
    mVersionPane->setVisible(c->versionPaneShown());
    if (c->versionPaneShown())
        mVersionPane->refresh();
    mRestore->setEnabled(c->restoreEnabled() && !c->isBusy());
    mSchedule->setEnabled(mRestore->isEnabled());
    mChange->setEnabled(!c->isRestoreRunning);
    mDelete->setVisible(!c->progressShown());
    mShare->setVisible(!c->progressShown());
    mDelete->setToolTip(vorn ? QStringLiteral("Move the selected files and folders to the trash")
                             : QStringLiteral("Delete the selected files and folders from your account"));
    mDelete->setEnabled(!c->isBusy() && !c->isRestoreRunning && !(mServerDelete && mServerDelete->isRunning())
                        && !(mClassic && mClassic->isDeleting()));
}

void RestorePage::refreshSources(bool local, bool held)
{
    RemoteViewController *c = mController;
    mSourceRow->setVisible(mSource->localOffered());
    mLocal->setToolTip(RestoreSource::drive());
    mLocal->setEnabled(!RestoreSource::drive().isEmpty() && !c->isRestoreRunning && !held);
    mOnline->setEnabled(!c->isRestoreRunning && !held);
    (local ? mLocal : mOnline)->setChecked(true);
    const QList<RestoreSource::Drive> drives = mSource->drives();
    const QSignalBlocker quiet(mDrives);
    mDrives->clear();
    for (const RestoreSource::Drive &d : drives)
        mDrives->addItem(d.name, d.mountPoint);
    const int current = mDrives->findData(RestoreSource::drive());
    if (current >= 0)
        mDrives->setCurrentIndex(current);
    mDrives->setVisible(local && !drives.isEmpty());
    mDrives->setEnabled(!c->isRestoreRunning && !held);
}

void RestorePage::refreshButtonRow(bool local, bool held)
{
    RemoteViewController *c = mController;
    // The row for the source: a local drive and a classic account have no
    // trash, their items are deleted outright; a snapshot is only restored
    // from.
    layOutButtonRow();
    const bool snapshot = c->isSnapShotForDedup;
    mTrashButton->setVisible(mShownRow.shows(RestoreButtonRow::Button::Trash) && !snapshot);
    mRefresh->setVisible(mShownRow.shows(RestoreButtonRow::Button::Refresh));
    mDelete->setVisible(mDelete->isVisible() && mShownRow.shows(RestoreButtonRow::Button::Delete) && !snapshot);
    // A drive's rows are not the account's items: sharing them would hand
    // out links to whatever the account holds under the same paths.
    mShare->setVisible(mShare->isVisible() && mShownRow.shows(RestoreButtonRow::Button::Share));
    if (mSnapshotBar) {
        mSnapshotBar->setVisible(snapshot && !c->progressShown());
        mSnapshotBar->setEnabled(!c->isRestoreRunning);
        mViewSnapshots->setVisible(mShownRow.shows(RestoreButtonRow::Button::Snapshots) && c->offersSnapshots() && !snapshot
                                   && !c->progressShown());
        mViewSnapshots->setEnabled(!c->isRestoreRunning);
    }
    mDeviceMenu->setHeld(snapshot || held);
    mRefresh->setEnabled(!c->refreshButtonHeld());
    if (local) {
        mDelete->setToolTip(QStringLiteral("Delete the selected files and folders from the local drive"));
        mDelete->setEnabled(mDelete->isEnabled() && !(mLocalDelete && mLocalDelete->isRunning()));
    }
    mRefreshGuide->setVisible(c->refreshGuideShown() && mRefresh->isVisible());
    if (mRefreshGuide->isVisible()) {
        // Just below the row, its left edge where the row's layout puts it.
        mRefreshGuide->adjustSize();
        QWidget *anchor = mShownRow.guideAnchor == RestoreButtonRow::GuideAnchor::DeviceMenu ? static_cast<QWidget *>(mDeviceMenu)
                                                                                             : mRefresh;
        const QPoint at = anchor->mapTo(this, QPoint(0, 0));
        const QPoint below = mRefresh->mapTo(this, QPoint(0, mRefresh->height()));
        mRefreshGuide->move(mShownRow.guideX(at.x(), mRefreshGuide->width(), width()), below.y() + 4);
        mRefreshGuide->raise();
    }
}

void RestorePage::refreshRestoreSetList()
{
    RemoteViewController *c = mController;
    const QStringList files = c->restoreSet().restoreFiles();
    QStringList shown;
    for (int i = 0; i < mSetList->count(); ++i)
        shown << mSetList->item(i)->data(Qt::UserRole).toString();
    if (shown != files) {
        mSetList->clear();
        const QStringList names = RestoresetViewController::shownNames(files);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString &f = files.at(i);
            auto *item = new QListWidgetItem(names.at(i), mSetList);
            // A file shows its kind's icon, a folder the folder's.
            item->setIcon(FileKindIcon::forName(f, c->restoreSet().isFile(f)));
            item->setToolTip(f);
            item->setData(Qt::UserRole, f);
        }
    }
}

// The code window of the trusted-device check.
void RestorePage::refreshCodeWindow()
{
    RemoteViewController *c = mController;
    const QString email = c->twoFAEmail();
    const QString prompt = c->twoFAMessage();
    mTwoFAMessage->setText(prompt.left(prompt.size() - email.size()).toHtmlEscaped().replace(u'\n', QLatin1String("<br>"))
                           + QStringLiteral("<span style=\"font-weight: bold; font-size: 15pt;\">%1</span>")
                                 .arg(email.toHtmlEscaped()));
    VerificationCodeSession *s = c->codeSession();
    if (mCode->text() != s->code())
        mCode->setText(s->code());
    mCode->setEnabled(s->codeFieldEnabled());
    mTimerLine->setText(s->timerLine());
    mError->followText(s->errorLine());
    mError->setVisible(!mError->text().isEmpty());
    mSuccess->followText(s->successLine());
    mSuccess->setVisible(!mSuccess->text().isEmpty());
    mTrust->setEnabled(s->trustEnabled());
    mResend->setEnabled(s->resendEnabled());
    mResend->setVisible(!s->resendNowShown());
    mResendNow->setVisible(s->resendNowShown());
    mResendNow->setEnabled(s->resendEnabled());
    mCancel->setEnabled(s->cancelEnabled());
}

void RestorePage::showCodeWindow()
{
    refresh();
    mCodeWindow->open();
    mCodeWindow->raise();
    mCode->setFocus();
}

void RestorePage::showSummary()
{
    mSummaryText->setPlainText(mController->summaryText());
    // Modal over the main window: the tab waits until the user has read it.
    if (mSummary->isVisible()) {
        mSummary->raise();
        return;
    }
    mSummary->open();
    mSummary->raise();
}

RestoreTab::RestoreTab(QObject *parent)
    : QObject(parent)
    , mSource(std::make_unique<RestoreSource>(&mController))
{
}

RestoreTab::~RestoreTab()
{
    delete mPage.data();
}

RestorePage *RestoreTab::page()
{
    if (!mPage) {
        mPage = new RestorePage(&mController);
        mPage->setSource(mSource.get());
    }
    return mPage;
}
