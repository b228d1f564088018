// The Restore page's widgets, built in code and laid out: the heading, the
// tree beside the restore set, the restore row, the snapshot controls, the
// button row for the source shown and the code window.
#include "RestorePage.h"

#include "DeviceMenu.h"

#include "RestoreSetTable.h"
#include "RestoreVersionPane.h"
#include "restoretree/ClassicRowActions.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLocale>

#include "SelectionTreeModel.h"
#include "interface/ElidedPathLabel.h"
#include "interface/ProgressPanel.h"
#include "interface/SelfClearingLabel.h"
#include "interface/SmallControls.h"
#include "interface/SummaryDialog.h"
#include "interface/SplitAndDrag.h"
#include "interface/TablesAndCells.h"
#include "user/User.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyle>

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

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
