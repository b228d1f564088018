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
#include <QDateTimeEdit>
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

#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QButtonGroup>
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

// The title, the status line and a failed listing's reason; returns the
// title's font, which the code window and the summary take too.
QFont RestorePage::addHeading(QVBoxLayout *column)
{
    auto *title = new QLabel(QStringLiteral("Restore"), this);
    QFont big = title->font();
    big.setPointSize(16);
    big.setBold(true);
    title->setFont(big);
    // The title with the tab's online help at its right.
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(HelpLink::make(this, &RestorePage::onlineHelpUrl));
    column->addLayout(top);
    mStatus = new SelfClearingLabel(SelfClearingLabel::Kind::Notice, this);
    mStatus->setObjectName(QStringLiteral("mOutputLabel"));
    column->addWidget(mStatus);
    // A deduplicating account's devices.
    mDeviceMenu = new DeviceMenu(mController->devices(), this);
    DeviceMenu *deviceMenu = mDeviceMenu;
    // Another device starts with an empty restore set; the listing follows.
    connect(deviceMenu, &DeviceMenu::deviceChosen, this, [this](bool otherDevice) {
        if (otherDevice)
            mController->saveEmptyDataToDisk();
        mController->refresh();
    });
    // The source: the account or the local backup drive (once installed).
    mSourceRow = new QWidget(this);
    mSourceRow->setObjectName(QStringLiteral("restoreSourceRow"));
    auto *sources = new QHBoxLayout(mSourceRow);
    sources->setContentsMargins(0, 0, 0, 0);
    mOnline = new QRadioButton(QStringLiteral("Restore files from my Solvane account"), mSourceRow);
    mOnline->setObjectName(QStringLiteral("radioBtn"));
    // The drive chosen is named in the tree's header and the drive list.
    mLocal = new QRadioButton(QStringLiteral("Restore files from Local, Wi-Fi or Tarvex device"), mSourceRow);
    mLocal->setObjectName(QStringLiteral("secondRadioBtn"));
    auto *group = new QButtonGroup(mSourceRow);
    group->addButton(mOnline, 0);
    group->addButton(mLocal, 1);
    mOnline->setChecked(true);
    sources->addWidget(mOnline);
    sources->addWidget(mLocal);
    // The local drives: the one picked is the local source.
    mDrives = new QComboBox(mSourceRow);
    mDrives->setObjectName(QStringLiteral("selectLocalRestoreDevicePopup"));
    mDrives->setAccessibleName(QStringLiteral("Local drive"));
    mDrives->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mDrives->hide();
    sources->addWidget(mDrives);
    sources->addStretch(1);
    mSourceRow->hide();
    column->addWidget(mSourceRow);
    // A listing that failed says why, above the tree it left empty.
    mListingError = new QLabel(this);
    mListingError->setObjectName(QStringLiteral("mListingErrorLabel"));
    mListingError->setWordWrap(true);
    mListingError->setTextFormat(Qt::PlainText);
    mListingError->setStyleSheet(QStringLiteral("color: rgb(200,30,30);"));
    mListingError->hide();
    column->addWidget(mListingError);
    return big;
}

namespace {
// The header's icons at 12 x 12 points: no taller than its text, so the
// header keeps its height with the name column's icon.
class HeaderIconStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_SmallIconSize ? 12 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};
} // namespace

// The server's tree beside the restore set, or the progress panel while a
// restore runs.
QStackedWidget *RestorePage::buildLists()
{
    mStack = new QStackedWidget(this);
    // The restore set beside the tree may be dragged wider or narrower;
    // the divider only keeps 10 points from the left edge.
    auto *lists = new SVSplitView(Qt::Horizontal, mStack);
    lists->setOwnerMinimum(10);
    mSplit = lists;
    mModel = new SelectionTreeModel(mController, this);
    mTree = new QTreeView(lists);
    mTree->setObjectName(QStringLiteral("mOutlineView"));
    mTree->setModel(mModel);
    mTree->setUniformRowHeights(true);
    mTree->setContextMenuPolicy(Qt::CustomContextMenu);
    mTree->setIndentation(14);
    // Only the row menu's Rename opens a name for editing, and only that
    // row's while it is edited; the committed name goes to the server.
    mTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mModel->isRenamable = [this](const TreeViewNode *node) { return !mRenaming.isEmpty() && node->fullPath() == mRenaming; };
    mModel->renameHook = [this](TreeViewNode *node, const QString &name) { commitRename(node->fullPath(), name); };
    // The name column draws each file's icon left of its name.
    auto *nameCell = new ImageAndTextCell(mTree);
    mTree->setItemDelegateForColumn(SelectionTreeModel::FileName, nameCell);
    connect(nameCell, &QAbstractItemDelegate::closeEditor, this, [this] { mRenaming.clear(); });
    // Server paths nest deeply: the name column takes the room the others
    // leave, and never less than a readable width.
    auto *headerStyle = new HeaderIconStyle;
    headerStyle->setParent(mTree->header());
    mTree->header()->setStyle(headerStyle);
    mTree->header()->setStretchLastSection(false);
    mTree->header()->setMinimumSectionSize(40);
    mTree->header()->setSectionResizeMode(SelectionTreeModel::FileName, QHeaderView::Stretch);
    // Sizes, dates and versions are never cut: their columns fit them.
    for (const int column : {SelectionTreeModel::Size, SelectionTreeModel::DateModified, SelectionTreeModel::Version})
        mTree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // A click on a column's header sorts the whole tree by it (a second
    // click on the same column reverses it); folders listed later keep
    // that order.
    mTree->header()->setSectionsClickable(true);
    connect(mTree->header(), &QHeaderView::sectionClicked, mController, [this](int column) {
        mSortAscending = column == mSortColumn ? !mSortAscending : true;
        mSortColumn = column;
        mController->sortByColumn(SelectionTreeModel::sortKeyOfColumn(column), mSortAscending);
    });
    lists->addWidget(mTree);
    mSetPanel = new QWidget(lists);
    mSetPanel->setObjectName(QStringLiteral("restoreSetPanel"));
    auto *setColumn = new QVBoxLayout(mSetPanel);
    setColumn->setContentsMargins(0, 0, 0, 0);
    setColumn->addWidget(new QLabel(QStringLiteral("Restore set"), mSetPanel));
    auto *setList = new DraggableListWidget(mSetPanel);
    mSetList = setList;
    mSetList->setObjectName(QStringLiteral("mRestoresetTableView"));
    mSetList->setAccessibleName(QStringLiteral("Restore set"));
    setColumn->addWidget(mSetList, 1);
    lists->addWidget(mSetPanel);
    lists->setStretchFactor(0, 4);
    lists->setStretchFactor(1, 1);
    mSetList->setTextElideMode(Qt::ElideLeft);
    mSetTable = new RestoreSetTable(setList, mController);
    // A file's versions below the tree and the restore set, while asked for.
    auto *browser = new QWidget(mStack);
    auto *browserColumn = new QVBoxLayout(browser);
    browserColumn->setContentsMargins(0, 0, 0, 0);
    lists->setParent(browser);
    browserColumn->addWidget(lists, 1);
    mVersionPane = new RestoreVersionPane(&mController->versions(), browser);
    mVersionPane->hide();
    browserColumn->addWidget(mVersionPane);
    connect(mVersionPane, &RestoreVersionPane::closeRequested, mController, &RemoteViewController::removeVersionView);
    connect(mController, &RemoteViewController::versionsChanged, mVersionPane, &RestoreVersionPane::refresh);
    mStack->addWidget(browser);
    mPanel = new ProgressPanel(mController->progress(), mStack);
    mStack->addWidget(progressPanelPage(mPanel, mStack));
    return mStack;
}

// Where to restore to and the buttons.
QString RestorePage::snapshotsImageName(bool on)
{
    return on ? QStringLiteral("hv_ico_snapshots02") : QStringLiteral("hv_ico_snapshots01");
}

QIcon RestorePage::snapshotsImage(bool on)
{
    // A clock face with the arrow turning back: the files as they were.
    // Blue while the account keeps snapshots, grey while it does not.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = on ? QColor(0, 113, 188) : QColor(130, 154, 179);
    p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF face(5, 5, 22, 22);
    p.drawArc(face, 120 * 16, 300 * 16);
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({QPointF(3, 9), QPointF(11, 8), QPointF(6, 15)}));
    p.drawLine(QPointF(16, 16), QPointF(16, 10));
    p.drawLine(QPointF(16, 16), QPointF(20.5, 18.5));
    p.end();
    return QIcon(picture);
}

void RestorePage::showSnapshotsState(bool on)
{
    const QSignalBlocker quiet(mSnapshots);
    mSnapshots->setChecked(on);
    mSnapshots->setIcon(snapshotsImage(on));
    mSnapshots->setProperty("imageName", snapshotsImageName(on));
}

QHBoxLayout *RestorePage::buildRestoreRow()
{
    auto *bottom = new QHBoxLayout;
    mDestination = new ElidedPathLabel(this);
    mDestination->setObjectName(QStringLiteral("mRestoreDestinationLabel"));
    mDestination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mChange = new QPushButton(QStringLiteral("Change..."), this);
    mChange->setObjectName(QStringLiteral("mrRestoreDestinationButton"));
    mSchedule = new QPushButton(QStringLiteral("Schedule"), this);
    mSchedule->setObjectName(QStringLiteral("mRestoreScheduleButton"));
    mSchedule->setToolTip(QStringLiteral("Schedule the restore of the selected files and folders"));
    mRestore = new QPushButton(QStringLiteral("Restore Now"), this);
    mRestore->setObjectName(QStringLiteral("mRestoreButton"));
    mRestore->setDefault(true);
    bottom->addWidget(new QLabel(QStringLiteral("Restore to:"), this));
    bottom->addWidget(mDestination, 1);
    bottom->addWidget(mChange);
    bottom->addWidget(mSchedule);
    bottom->addWidget(mRestore);
    // Classic accounts switch their server snapshots here; its picture
    // says whether they are on.
    mSnapshots = new QCheckBox(QStringLiteral("Snapshots"), this);
    mSnapshots->setObjectName(QStringLiteral("mSnapshotsSwitch"));
    mSnapshots->setToolTip(QStringLiteral("Historical view of your backed up files and folders"));
    mSnapshots->setVisible(false);
    showSnapshotsState(false);
    connect(mSnapshots, &QCheckBox::toggled, this, [this](bool on) {
        mSnapshots->setEnabled(false);
        // The busy line while the account switches; its end clears it.
        mController->showStatus(on ? snapshotsBusyText(true) : snapshotsBusyText(false));
        classicActions()->switchSnapshots(on);
    });
    bottom->insertWidget(3, mSnapshots);
    return bottom;
}

void RestorePage::buildSnapshotControls(QVBoxLayout *column)
{
    mViewSnapshots = new QPushButton(QStringLiteral("View Snapshots"), this);
    mViewSnapshots->setObjectName(QStringLiteral("snapShotForDedup"));
    mViewSnapshots->setToolTip(QStringLiteral("Historical view of your backed up files and folders"));
    mViewSnapshots->hide();
    // It sits in the button row, before the trash, where the account's
    // layout places it.
    mLaidOut = false;
    layOutButtonRow();
    // Above the tree while a snapshot is shown: its date, another date, back.
    mSnapshotBar = new QWidget(this);
    mSnapshotBar->setObjectName(QStringLiteral("snapshotBar"));
    auto *bar = new QHBoxLayout(mSnapshotBar);
    bar->setContentsMargins(0, 0, 0, 0);
    mSnapshotLabel = new QLabel(mSnapshotBar);
    mSnapshotLabel->setObjectName(QStringLiteral("snapshotBackupLabel"));
    bar->addWidget(mSnapshotLabel, 1);
    auto *change = new QPushButton(QStringLiteral("Change Date"), mSnapshotBar);
    change->setObjectName(QStringLiteral("changeDateBtn"));
    // The way back out of the snapshot, with its arrow.
    auto *back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Snapshots"), mSnapshotBar);
    back->setObjectName(QStringLiteral("backButton"));
    bar->addWidget(change);
    bar->addWidget(back);
    mSnapshotBar->hide();
    column->insertWidget(column->indexOf(mStack), mSnapshotBar);

    // The calendar: a moment no later than when it opened.
    mCalendar = new QDialog(this);
    mCalendar->setObjectName(QStringLiteral("calendarWindow"));
    mCalendar->setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    auto *rows = new QVBoxLayout(mCalendar);
    rows->addWidget(new QLabel(QStringLiteral("Show the files backed up on or before:"), mCalendar));
    mCalendarDate = new QDateTimeEdit(mCalendar);
    mCalendarDate->setObjectName(QStringLiteral("dateCalendar"));
    mCalendarDate->setCalendarPopup(true);
    mCalendarDate->setDisplayFormat(QStringLiteral("MM-dd-yyyy hh:mm:ss AP"));
    rows->addWidget(mCalendarDate);
    auto *buttons = new QDialogButtonBox(mCalendar);
    QPushButton *ok = buttons->addButton(QStringLiteral("Submit"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("submitBtn"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelCalendarBtn"));
    connect(buttons, &QDialogButtonBox::accepted, mCalendar, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, mCalendar, &QDialog::reject);
    rows->addWidget(buttons);
    const auto openCalendar = [this] {
        const QDateTime now = QDateTime::currentDateTime();
        mCalendarDate->setMaximumDateTime(now);
        mCalendarDate->setDateTime(now);
        mCalendar->open();
    };
    connect(mViewSnapshots, &QPushButton::clicked, this, openCalendar);
    connect(change, &QPushButton::clicked, this, openCalendar);
    connect(mCalendar, &QDialog::accepted, this, [this] { snapshotChosen(false); });
    connect(back, &QPushButton::clicked, this, [this] { snapshotChosen(true); });
}

void RestorePage::snapshotChosen(bool back)
{
    if (back)
        mController->backButtonAction();
    else
        mController->showSnapshot(mCalendarDate->dateTime());
    mSnapshotLabel->setText(mController->isSnapShotForDedup
                                ? RemoteViewController::snapshotLabelText(
                                      QLocale::c().toDateTime(mController->endDate, QStringLiteral("MM-dd-yyyy HH:mm:ss")))
                                : QString());
    mModel->fetchMore(QModelIndex());
    refresh();
}

// The row above the tree: a deduplicating account's device menu and the
// buttons acting on the tree's items, laid out for the source shown.
QHBoxLayout *RestorePage::buildButtonRow()
{
    mButtonRow = new QHBoxLayout;
    mButtonRow->setSpacing(RestoreButtonRow::kSpacing);
    mRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    mRefresh->setObjectName(QStringLiteral("mRefreshButton"));
    // Points at Refresh while new files may be there to list; clicks go
    // through it.
    mRefreshGuide = new QLabel(QStringLiteral("Click Refresh to see the latest files"), this);
    mRefreshGuide->setObjectName(QStringLiteral("mImgViewRefreshGuide"));
    mRefreshGuide->setStyleSheet(QStringLiteral("background: rgba(19, 90, 172, 235); color: white; padding: 4px 8px;"
                                                " border-radius: 4px;"));
    mRefreshGuide->setAttribute(Qt::WA_TransparentForMouseEvents);
    mRefreshGuide->hide();
    mTrashButton = new QPushButton(QStringLiteral("View Trash"), this);
    mTrashButton->setObjectName(QStringLiteral("mTrashButton"));
    connect(mTrashButton, &QPushButton::clicked, this, &RestorePage::trashRequested);
    mDelete = new QPushButton(QStringLiteral("Delete"), this);
    mDelete->setObjectName(QStringLiteral("mDeleteFileFromServerButton"));
    mDelete->setVisible(false);
    buildShareButton();
    // Each action's picture beside its name.
    mRefresh->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
    mDelete->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete"), style()->standardIcon(QStyle::SP_TrashIcon)));
    mShare->setIcon(QIcon::fromTheme(QStringLiteral("emblem-shared"), style()->standardIcon(QStyle::SP_DirLinkIcon)));
    layOutButtonRow();
    return mButtonRow;
}

QPushButton *RestorePage::buttonFor(RestoreButtonRow::Button button) const
{
    switch (button) {
    case RestoreButtonRow::Button::Refresh:
        return mRefresh;
    case RestoreButtonRow::Button::Delete:
        return mDelete;
    case RestoreButtonRow::Button::Trash:
        return mTrashButton;
    case RestoreButtonRow::Button::Snapshots:
        return mViewSnapshots;
    case RestoreButtonRow::Button::Share:
        return mShare;
    }
    return nullptr;
}

RestoreButtonRow RestorePage::buttonRow() const
{
    // A classic account's row: Refresh and Delete, no trash.
    if (!User::sharedUser()->isVornUser())
        return RestoreButtonRow::forLayout(RestoreButtonRow::Layout::LocalAccount);
    return RestoreButtonRow::forLayout(
        RestoreButtonRow::layoutFor(mController->localSource(), mController->hooks()->isDedupServer()));
}

void RestorePage::layOutButtonRow()
{
    const RestoreButtonRow row = buttonRow();
    if (mLaidOut && row.leading == mShownRow.leading && row.trailing == mShownRow.trailing)
        return;
    mLaidOut = true;
    mShownRow = row;
    while (QLayoutItem *item = mButtonRow->takeAt(0))
        delete item;
    mButtonRow->addWidget(mDeviceMenu);
    for (RestoreButtonRow::Button b : row.leading)
        if (QPushButton *button = buttonFor(b))
            mButtonRow->addWidget(button);
    mButtonRow->addStretch(1);
    for (RestoreButtonRow::Button b : row.trailing)
        if (QPushButton *button = buttonFor(b))
            mButtonRow->addWidget(button);
}

// The code window of the trusted-device check.
void RestorePage::buildCodeWindow(const QFont &big)
{
    mCodeWindow = new QDialog(this);
    mCodeWindow->setObjectName(QStringLiteral("twoStepVerificationWindow"));
    mCodeWindow->setWindowTitle(HVLocalizedString(QStringLiteral("ApplicationFullName")));
    auto *codeColumn = new QVBoxLayout(mCodeWindow);
    auto *header = new QLabel(QStringLiteral("Verify this computer"), mCodeWindow);
    header->setFont(big);
    codeColumn->addWidget(header);
    // The prompt names the address the code went to, in bold.
    mTwoFAMessage = new QLabel(mCodeWindow);
    mTwoFAMessage->setObjectName(QStringLiteral("twoFAMessage"));
    mTwoFAMessage->setTextFormat(Qt::RichText);
    mTwoFAMessage->setAlignment(Qt::AlignCenter);
    mTwoFAMessage->setWordWrap(true);
    codeColumn->addWidget(mTwoFAMessage);
    mCode = new QLineEdit(mCodeWindow);
    mCode->setObjectName(QStringLiteral("twoStepVerificationCodeTextField"));
    mCode->setPlaceholderText(QStringLiteral("Verification code"));
    codeColumn->addWidget(mCode);
    mTimerLine = new QLabel(mCodeWindow);
    mTimerLine->setObjectName(QStringLiteral("twoStepTimerLabel"));
    codeColumn->addWidget(mTimerLine);
    mError = new SelfClearingLabel(SelfClearingLabel::Kind::VerificationCode, mCodeWindow);
    mError->setObjectName(QStringLiteral("twoStepVerificationErrorLabel"));
    mError->setStyleSheet(QStringLiteral("color: rgb(200,30,30);"));
    codeColumn->addWidget(mError);
    mSuccess = new SelfClearingLabel(SelfClearingLabel::Kind::VerificationCode, mCodeWindow);
    mSuccess->setObjectName(QStringLiteral("twoStepVerificationSuccessMessageLabel"));
    codeColumn->addWidget(mSuccess);
    auto *codeButtons = new QHBoxLayout;
    mResend = new QPushButton(QStringLiteral("Resend code"), mCodeWindow);
    mResend->setObjectName(QStringLiteral("resendButton"));
    mResendNow = new QPushButton(QStringLiteral("Your verification code has expired! Resend Now!"), mCodeWindow);
    mResendNow->setObjectName(QStringLiteral("twoStepResendNowBoxButton"));
    mCancel = new QPushButton(QStringLiteral("Cancel"), mCodeWindow);
    mCancel->setObjectName(QStringLiteral("twoStepCancelButton"));
    mTrust = new QPushButton(QStringLiteral("Trust Device"), mCodeWindow);
    mTrust->setObjectName(QStringLiteral("twoStepTrustButton"));
    mTrust->setDefault(true);
    codeButtons->addWidget(mResend);
    codeButtons->addWidget(mResendNow);
    codeButtons->addStretch();
    codeButtons->addWidget(mCancel);
    codeButtons->addWidget(mTrust);
    codeColumn->addLayout(codeButtons);
    mCodeWindow->resize(440, 240);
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
    const bool vorn = User::sharedUser()->isVornUser();
    mDelete->setVisible(!c->progressShown());
    mShare->setVisible(!c->progressShown());
    mDelete->setToolTip(vorn ? QStringLiteral("Move the selected files and folders to the trash")
                             : QStringLiteral("Delete the selected files and folders from your account"));
    mDelete->setEnabled(!c->isBusy() && !c->isRestoreRunning && !(mServerDelete && mServerDelete->isRunning())
                        && !(mClassic && mClassic->isDeleting()));
    // The sources: the account or the local drive, while no restore runs;
    // they and the device menu wait while a listing or the device list
    // runs, whose answer belongs to the source and device shown.
    const bool local = c->localSource();
    const bool held = c->listingRuns() || c->devices()->listRuns();
    if (mSource) {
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
    // The guide's button-row picture follows the source shown.
    mGuide->showHiddenVisualHelp(local || c->mIsLocalDiskRestore, !vorn);
    placeGuide();
    mStatus->followText(c->statusLine());
    mListingError->setText(c->listingError());
    mListingError->setVisible(!c->listingError().isEmpty());
    mDestination->setFullText(c->restoreDestination());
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
