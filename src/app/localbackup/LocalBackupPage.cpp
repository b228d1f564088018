/*
 * Shows the local backup pane: destination menu, used space, backup set, action buttons and the
 * progress and summary of a run. The widgets hold no backup state; they are redrawn from the
 * volumes, set and run objects by refreshDestinations(), refreshSet() and refreshRun(), mostly on
 * those objects' changed() signals, and clicks are passed back to them. Set actions, used space,
 * Wi-Fi networks and the destination window are optional, so code using them tests for null or
 * runs only once they are there. The selection dialog edits the set on a tree and hands the ticked
 * paths to its controller on Save.
 */
#include "LocalBackupPage.h"

#include "WifiDriveList.h"

#include "DefaultBackupSet.h"
#include "LocalPaneHooks.h"
#include "interface/ElidedPathLabel.h"
#include "interface/TablesAndCells.h"
#include "platform/MountWatcher.h"
#include "platform/PropertyList.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "utility/SVWifi.h"
#include "user/User.h"

#include <QButtonGroup>
#include <QPointer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileIconProvider>
#include <QComboBox>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QAbstractButton>
#include <QPainter>

#include <algorithm>

// The round progress of a running backup: a ring filled clockwise from the
// top by the percentage, the figure in its middle; a click on it is the
// "backup is in progress" button.
class CircularProgressButton : public QAbstractButton {
public:
    explicit CircularProgressButton(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("localCircularProgress"));
        setFixedSize(46, 46);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("backup is in progress"));
        setAccessibleName(QStringLiteral("backup is in progress"));
    }
    int value() const { return mValue; }
    void setValue(int value)
    {
        // Out-of-range figures are pulled to the nearest end, so 130 shows as 100% and -5 as 0%.
        value = std::clamp(value, 0, 100);
        if (value == mValue)
            return;
        mValue = value;
        // The text is what paintEvent() draws in the middle of the ring, so it has to change
        // together with the value.
        setText(QStringLiteral("%1%").arg(value));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal pen = 5;
        // A pen paints half its width on each side of the line. The inset of 5 / 2 + 1 = 3.5 on
        // every side keeps the stroke inside the 46 pixel square with one pixel to spare and
        // leaves a ring 39 across.
        const QRectF ring = QRectF(rect()).adjusted(pen / 2 + 1, pen / 2 + 1, -pen / 2 - 1, -pen / 2 - 1);
        p.setPen(QPen(QColor(0xd6, 0xdf, 0xe8), pen));
        p.drawEllipse(ring);
        // The flat cap ends the arc exactly at the percentage; a round or square one would reach
        // past it. At 25 the span below is 25 * 360 * 16 / 100 = 1440 units, a quarter turn,
        // negative to run clockwise from the top.
        p.setPen(QPen(QColor(0x00, 0x71, 0xbc), pen, Qt::SolidLine, Qt::FlatCap));
        // Qt's angles run counter-clockwise from three o'clock in 1/16 degrees.
        p.drawArc(ring, 90 * 16, -int(mValue * 360 * 16 / 100));
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 0.8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // Lies outside the clamped range, so the first setValue(), even with 0, counts as a change and
    // sets the text.
    int mValue = -1;
};

namespace {

// Marks the menu's Wi-Fi network entries.
constexpr int kWifiNetworkRole = Qt::UserRole + 1;

// The file system with a tick per item; an item under a ticked folder
// shows ticked too (it is backed up with it).
class CheckableFileSystemModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;
    // Holds only the paths ticked themselves. Items below a ticked folder are worked out in data()
    // and never added here, so this list can serve directly as the backup set.
    QStringList checked;

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Only the name column gets a tick box; size, type and date columns stay plain.
        return QFileSystemModel::flags(index) | (index.column() == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::CheckStateRole || index.column() != 0)
            return QFileSystemModel::data(index, role);
        const QString path = filePath(index);
        for (const QString &c : checked) {
            // The added slash limits the match to real descendants: with "/home/a" ticked,
            // "/home/a/x" shows ticked but "/home/ab" does not.
            if (path == c || path.startsWith(c + QLatin1Char('/')))
                return Qt::Checked;
        }
        return Qt::Unchecked;
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || index.column() != 0)
            return QFileSystemModel::setData(index, value, role);
        const QString path = filePath(index);
        // Removed before it is added, so ticking a path that is already in the list does not enter
        // it twice.
        checked.removeAll(path);
        if (value.toInt() == Qt::Checked)
            checked << path;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
};

QString lockedText()
{
    return QStringLiteral("This option has been locked by Administrator. Contact your Administrator to unlock it.");
}

QLabel *label(QWidget *parent, const QString &name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

} // namespace

// ---- Selection window ------------------------------------------------------

LocalSelectionDialog::LocalSelectionDialog(LocalSelectionWindowController *controller, const QString &rootFolder,
                                           QWidget *parent)
    : QDialog(parent)
    , mController(controller)
{
    setObjectName(QStringLiteral("localSelectionWindow"));
    setWindowTitle(QStringLiteral("Change Backup set"));
    auto *model = new CheckableFileSystemModel(this);
    // Hidden files are listed as well, so they can be chosen for backup.
    model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    model->setRootPath(rootFolder);
    mModel = model;
    mTree = new QTreeView(this);
    mTree->setObjectName(QStringLiteral("localSelectionTree"));
    // As the Backup tab's tree: only the tick box ticks a row, and a
    // double click on the header does not refit the columns.
    mTree->setHeader(new SingleClickHeader(Qt::Horizontal, mTree));
    mTree->setItemDelegate(new ImageAndTextAndCheckBox(mTree));
    mTree->setModel(mModel);
    mTree->setRootIndex(mModel->index(rootFolder));
    mTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    mSave = new QPushButton(QStringLiteral("Save"), this);
    mSave->setObjectName(QStringLiteral("localSelectionSave"));
    mCancel = new QPushButton(QStringLiteral("Cancel"), this);
    mCancel->setObjectName(QStringLiteral("localSelectionCancel"));
    auto *header = new QLabel(QStringLiteral("Select the files and folders to back up to the drive"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mCancel);
    buttons->addWidget(mSave);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(mTree, 1);
    layout->addLayout(buttons);
    resize(560, 420);
    connect(mSave, &QPushButton::clicked, this, [this] {
        // When the controller refuses the list, the dialog stays open with its ticks unchanged and
        // the user can correct or cancel.
        if (mController->save(chosen())) {
            // Tells closeEvent() that the controller already has its answer, so a close event
            // arriving during accept() does not call the controller again. It is reset afterwards
            // because the same dialog is opened again later.
            mEnding = true;
            accept();
            mEnding = false;
        }
    });
    connect(mCancel, &QPushButton::clicked, this, [this] {
        // The controller is told before the dialog goes away, unlike a close by the window frame,
        // which closeEvent() reports as close().
        mController->cancel();
        mEnding = true;
        reject();
        mEnding = false;
    });
}

// Replaces the built-in file system tree with one supplied from outside. From then on openOnList()
// and chosen() go through the tree's own functions, while mModel stays allocated but unused by
// them. A tree without a model is ignored.
void LocalSelectionDialog::setSelectionTree(const SelectionTree &tree)
{
    if (!tree.model)
        return;
    mSelectionTree = tree;
    mTree->setModel(tree.model);
    // The supplied model is shown from its top, whereas the built-in one was rooted at a folder.
    mTree->setRootIndex(QModelIndex());
    // Lets the view compute positions without measuring each row, which matters in long trees; it
    // relies on the rows being equally high.
    mTree->setUniformRowHeights(true);
    mTree->header()->setStretchLastSection(false);
    mTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
}

// Loads the ticks from the controller's current list each time, so ticks left over from an opening
// that was cancelled do not come back.
void LocalSelectionDialog::openOnList()
{
    if (mSelectionTree.model) {
        if (mSelectionTree.load)
            mSelectionTree.load(mController->currentList());
    } else {
        static_cast<CheckableFileSystemModel *>(mModel)->checked = mController->currentList();
    }
    mController->open();
    // Modal over the main window, as the online set's window: the pane's
    // own removals and Backup Now wait until the choice is saved or put
    // back.
    setWindowModality(Qt::WindowModal);
    // This is QDialog::open(), which returns at once; the choice comes back through the Save and
    // Cancel connections.
    open();
    raise();
}

// Reads the ticks from whichever tree is in use. A supplied tree that has no chosen function
// counts as nothing ticked.
QStringList LocalSelectionDialog::chosen() const
{
    if (mSelectionTree.model)
        return mSelectionTree.chosen ? mSelectionTree.chosen() : QStringList();
    return static_cast<CheckableFileSystemModel *>(mModel)->checked;
}

void LocalSelectionDialog::setChecked(const QString &path, bool on)
{
    auto *model = static_cast<CheckableFileSystemModel *>(mModel);
    model->checked.removeAll(path);
    if (on)
        model->checked << path;
    // The list was changed directly, without setData() and its dataChanged() signal, so the view
    // has to be told to repaint.
    mTree->viewport()->update();
}

void LocalSelectionDialog::closeEvent(QCloseEvent *event)
{
    // Reached with mEnding false when the window frame closes the dialog. The isOpen() test keeps
    // a controller that has already ended from being closed twice.
    if (!mEnding && mController->isOpen())
        mController->close();
    QDialog::closeEvent(event);
}

// ---- Pane ---------------------------------------------------------------------

LocalBackupPage::LocalBackupPage(DestinationVolumes *volumes, LocalSetListModel *set, LocalBackupViewController *run,
                                 LocalSelectionDialog *selection, QWidget *parent)
    : QWidget(parent)
    , mVolumes(volumes)
    , mSet(set)
    , mRun(run)
    , mSelection(selection)
{
    setObjectName(QStringLiteral("localBackupPage"));
    auto *title = new QLabel(QStringLiteral("<b>Back up to a local drive</b>"), this);
    // The build steps create the widgets that connectControls() and the refreshes at the end use
    // without null tests, so they have to run first.
    QHBoxLayout *destinationRow = buildDestinationRow();
    QHBoxLayout *spaceRow = buildSpaceRow();
    buildSetTable();
    QHBoxLayout *actions = buildActionsRow();
    QHBoxLayout *tabActions = buildTabActionsRow();
    buildProgressBox();

    mExpand = new QToolButton(this);
    mExpand->setObjectName(QStringLiteral("localExpandButton"));
    mExpand->setArrowType(Qt::UpArrow);
    mExpand->setAutoRaise(true);
    mExpand->setToolTip(QStringLiteral("Expand the online backup"));
    connect(mExpand, &QToolButton::clicked, this, &LocalBackupPage::expandRequested);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(title, 1);
    titleRow->addWidget(mExpand);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(titleRow);
    layout->addLayout(destinationRow);
    layout->addLayout(spaceRow);
    layout->addWidget(mTable, 1);
    layout->addWidget(mEmpty);
    layout->addLayout(actions);
    layout->addWidget(mProgressBox);
    layout->addLayout(tabActions);

    buildSummary();
    connectControls();
    refreshDestinations();
    refreshSet();
    refreshRun();
}

// The drive menu and its Select button.
QHBoxLayout *LocalBackupPage::buildDestinationRow()
{
    mDestinations = new QComboBox(this);
    mDestinations->setObjectName(QStringLiteral("localDestinationMenu"));
    mDestinations->setMinimumWidth(260);
    mChooseDestination = new QPushButton(QStringLiteral("Select..."), this);
    mChooseDestination->setObjectName(QStringLiteral("localDestinationButton"));
    mChooseDestination->setToolTip(QStringLiteral("Choose the drive to back up to"));
    // Stays disabled until setDestinationWindow() supplies something to open.
    mChooseDestination->setEnabled(false);
    auto *destinationRow = new QHBoxLayout;
    destinationRow->addWidget(new QLabel(QStringLiteral("Destination drive:"), this));
    destinationRow->addWidget(mDestinations, 1);
    destinationRow->addWidget(mChooseDestination);
    return destinationRow;
}

void LocalBackupPage::setWifiNetworks(WifiNetworkEntries *networks)
{
    mWifiNetworks = networks;
    connect(networks, &WifiNetworkEntries::changed, this, &LocalBackupPage::refreshDestinations);
    // The networks may already have entries whose changed() signal came before this connection.
    refreshDestinations();
}

void LocalBackupPage::setBackupPathLabel(const QString &path)
{
    mBackupPath->setFullText(path);
    // The label shortens long paths, so the tooltip carries the full one.
    mBackupPath->setToolTip(path);
    mBackupPath->setVisible(!path.isEmpty());
}

// The space the drive uses, measured again on a click.
QHBoxLayout *LocalBackupPage::buildSpaceRow()
{
    mSpaceUsed = label(this, QStringLiteral("localSpaceUsed"));
    mSpaceUsed->setToolTip(QStringLiteral("Click to measure again"));
    // A QLabel has no clicked signal; eventFilter() recognises the clicks on this label and on the
    // path label below.
    mSpaceUsed->installEventFilter(this);
    mSpaceBusy = new QProgressBar(this);
    mSpaceBusy->setObjectName(QStringLiteral("localSpaceBusy"));
    mSpaceBusy->setRange(0, 0);
    mSpaceBusy->setTextVisible(false);
    mSpaceBusy->setMaximumSize(60, 12);
    mSpaceBusy->hide();
    // Where on the drive the backup goes, shortened in the middle.
    mBackupPath = new ElidedPathLabel(this);
    mBackupPath->setObjectName(QStringLiteral("mBackupPathBtn"));
    mBackupPath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The rule finds the label by its object name, so changing the name alone would lose the link
    // colour and underline.
    mBackupPath->setStyleSheet(QStringLiteral("#mBackupPathBtn { color: #0070c0; text-decoration: underline; }"));
    mBackupPath->setCursor(Qt::PointingHandCursor);
    mBackupPath->installEventFilter(this);
    mBackupPath->hide();
    auto *spaceRow = new QHBoxLayout;
    spaceRow->addWidget(mSpaceUsed);
    spaceRow->addWidget(mSpaceBusy);
    spaceRow->addStretch();
    spaceRow->addWidget(mBackupPath, 1);
    return spaceRow;
}

// The backup set: files and folders dropped on it, a menu on its rows.
void LocalBackupPage::buildSetTable()
{
    // The local variable keeps the derived type, which the deleteIndexes connection further down
    // needs.
    auto *table = new DraggableTableWidget(0, 2, this);
    mTable = table;
    mTable->setObjectName(QStringLiteral("localSetTable"));
    mTable->setHorizontalHeaderLabels({QStringLiteral("Filename"), QStringLiteral("size")});
    mTable->setIconSize(QSize(16, 16));
    QHeaderView *header = mTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // A header click orders the rows by its column, the same column again
    // the other way round.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // No column is marked at first, so the rows keep the order the set gives them. This comes
    // before the connection, so it does not trigger a sort.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &LocalBackupPage::sortByColumn);
    mTable->verticalHeader()->hide();
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setContextMenuPolicy(Qt::CustomContextMenu);
    mTable->setAcceptDrops(true);
    mTable->viewport()->setAcceptDrops(true);
    // In a scroll area the mouse and drop events arrive at the viewport, not at the table, so that
    // is where eventFilter() has to listen.
    mTable->viewport()->installEventFilter(this);
    // Delete and Backspace remove the chosen rows, as the menu's Remove does.
    connect(table, &DraggableTableWidget::deleteIndexes, this, [this] {
        if (mActions)
            removeChosenRows();
    });
    connect(mTable, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A popup, not a nested loop; it deletes itself once closed.
        if (QMenu *menu = menuAt(pos)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // The requested position is relative to the viewport; mapping it from the table itself
            // would shift the menu by the header's height.
            menu->popup(mTable->viewport()->mapToGlobal(pos));
        }
    });
}

// The empty-set note, the set's total, Change and Backup Now.
QHBoxLayout *LocalBackupPage::buildActionsRow()
{
    mEmpty = new QLabel(QStringLiteral("Add the files and folders to back up to the drive with \"%1\".")
                            .arg(LocalSetActions::changeButtonTitle()),
                        this);
    mTotal = label(this, QStringLiteral("localSetTotal"));
    mChange = new QPushButton(LocalSetActions::changeButtonTitle(), this);
    mChange->setObjectName(QStringLiteral("localChangeButton"));
    mChange->setToolTip(LocalSetActions::changeButtonToolTip());
    mBackupNow = new QPushButton(QStringLiteral("Backup Now"), this);
    mBackupNow->setObjectName(QStringLiteral("localBackupNow"));
    mCircular = new CircularProgressButton(this);
    mCircular->setValue(0);
    mCircular->hide();
    connect(mCircular, &QAbstractButton::clicked, mRun, &LocalBackupViewController::customProgressBtnAction);
    auto *actions = new QHBoxLayout;
    actions->addWidget(mTotal, 1);
    actions->addWidget(mCircular);
    actions->addWidget(mChange);
    actions->addWidget(mBackupNow);
    return actions;
}

// The tab's small actions, each opening the page its title names.
QHBoxLayout *LocalBackupPage::buildTabActionsRow()
{
    struct Action {
        const char *name, *title, *tip;
        void (LocalBackupViewController::*run)();
    };
    // Each entry ties an object name, title and tooltip to the controller method its button calls,
    // so another button needs only another entry. The loop keeps this order in the row.
    static const Action actions[] = {
        {"localScheduleButton", "Schedule", "Schedule local backup", &LocalBackupViewController::scheduleNow},
        {"localRestoreButton", "Restore", "Restore from the local drive", &LocalBackupViewController::restoreNow},
        {"localSettingsButton", "Settings", "Settings", &LocalBackupViewController::localBackupSetting},
        {"localExcludeButton", "View Exclude", "Files and folders left out of backups", &LocalBackupViewController::viewExclude},
        {"localErrorReportButton", "Send Error Report", "Send an error report", &LocalBackupViewController::sendErrorReport},
        {"localHelpButton", "Help", "Online help on local backup", &LocalBackupViewController::onlineHelp},
    };
    auto *row = new QHBoxLayout;
    for (const Action &a : actions) {
        auto *button = new QPushButton(QString::fromLatin1(a.title), this);
        button->setObjectName(QString::fromLatin1(a.name));
        button->setToolTip(QString::fromLatin1(a.tip));
        connect(button, &QPushButton::clicked, mRun, a.run);
        row->addWidget(button);
        mTabActions << button;
    }
    row->addStretch();
    return row;
}

// The progress box of a running backup.
void LocalBackupPage::buildProgressBox()
{
    mProgressBox = new QWidget(this);
    mProgressBox->setObjectName(QStringLiteral("localProgressBox"));
    mStatus = label(mProgressBox, QStringLiteral("localStatus"));
    mFile = new ElidedPathLabel(mProgressBox);
    mFile->setObjectName(QStringLiteral("localFile"));
    mFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mSpeed = label(mProgressBox, QStringLiteral("localSpeed"));
    mPercent = label(mProgressBox, QStringLiteral("localPercent"));
    mElapsed = label(mProgressBox, QStringLiteral("localElapsed"));
    mEstimated = label(mProgressBox, QStringLiteral("localEstimated"));
    // Reserves room for the widest figure, so the bar beside it does not change length as the text
    // grows from "5 %" to "100 %".
    mPercent->setMinimumWidth(mPercent->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 8);
    mLevel = new QProgressBar(mProgressBox);
    mLevel->setRange(0, 100);
    mLevel->setTextVisible(false);
    mPause = new QPushButton(QStringLiteral("Pause"), mProgressBox);
    mPause->setObjectName(QStringLiteral("localPause"));
    mStop = new QPushButton(QStringLiteral("Stop"), mProgressBox);
    mStop->setObjectName(QStringLiteral("localStop"));
    auto *box = new QVBoxLayout(mProgressBox);
    box->addWidget(mStatus);
    box->addWidget(mFile);
    auto *bar = new QHBoxLayout;
    bar->addWidget(mLevel, 1);
    bar->addWidget(mPercent);
    box->addLayout(bar);
    auto *times = new QHBoxLayout;
    times->addWidget(mElapsed);
    times->addWidget(mEstimated);
    times->addWidget(mSpeed, 1);
    times->addWidget(mPause);
    times->addWidget(mStop);
    box->addLayout(times);
    mProgressBox->hide();
}

// The summary window of a finished run.
void LocalBackupPage::buildSummary()
{
    // Built once and reused: a later run replaces the text and shows the same window again.
    mSummary = new QDialog(this);
    mSummary->setObjectName(QStringLiteral("localSummary"));
    mSummary->setWindowTitle(QStringLiteral("Local backup summary"));
    mSummaryText = new QTextEdit(mSummary);
    mSummaryText->setReadOnly(true);
    auto *close = new QPushButton(QStringLiteral("Close"), mSummary);
    auto *viewLog = new QPushButton(QStringLiteral("View Log"), mSummary);
    viewLog->setObjectName(QStringLiteral("ViewLogButton"));
    auto *summaryButtons = new QHBoxLayout;
    summaryButtons->addStretch();
    summaryButtons->addWidget(viewLog);
    summaryButtons->addWidget(close);
    auto *summaryLayout = new QVBoxLayout(mSummary);
    summaryLayout->addWidget(mSummaryText);
    summaryLayout->addLayout(summaryButtons);
    mSummary->resize(520, 260);
    connect(close, &QPushButton::clicked, mSummary, &QDialog::accept);
    // The monitor shows the logs; the summary closes.
    connect(viewLog, &QPushButton::clicked, mSummary, [this] {
        mRun->viewLogClicked();
        mSummary->accept();
    });
    // QDialog emits finished for accept and reject alike, so the controller hears of the closing
    // whether a button, Escape or the window frame caused it.
    connect(mSummary, &QDialog::finished, mRun, &LocalBackupViewController::closeSummary);
}

void LocalBackupPage::connectControls()
{
    // activated comes only from the user's choice. currentIndexChanged would also fire when
    // refreshDestinations() rebuilds the menu, and would confirm a drive nobody picked.
    connect(mDestinations, &QComboBox::activated, this, [this](int index) {
        // A network entry has no mount point to confirm, so its name is passed on by signal
        // instead.
        if (mDestinations->itemData(index, kWifiNetworkRole).toBool())
            emit wifiNetworkChosen(mDestinations->itemText(index));
        else
            mVolumes->confirm(mDestinations->itemData(index).toString());
    });
    connect(mVolumes, &DestinationVolumes::changed, this, &LocalBackupPage::refreshDestinations);
    // The button stays enabled during a run so that its click can say why
    // the set cannot change now.
    connect(mChange, &QPushButton::clicked, this, [this] {
        // With set actions present they decide, and may explain, whether the set can be edited;
        // without them a running backup is the only bar.
        if (mActions ? mActions->refusesEdits() : mRun->isRunning())
            return;
        emit saveChangesDismissed();
        mSelection->openOnList();
    });
    connect(mBackupNow, &QPushButton::clicked, mRun, &LocalBackupViewController::backupNow);
    // One button serves both ways; refreshRun() sets its title from the same isPaused() state.
    connect(mPause, &QPushButton::clicked, this, [this] { mRun->isPaused() ? mRun->resume() : mRun->pause(); });
    connect(mStop, &QPushButton::clicked, mRun, &LocalBackupViewController::stop);
    connect(mRun, &LocalBackupViewController::changed, this, &LocalBackupPage::refreshRun);
    connect(mRun, &LocalBackupViewController::summaryReady, this, [this](const QString &text) {
        mSummaryText->setPlainText(text);
        mSummary->show();
        mSummary->raise();
    });
}

// Rebuilds the menu from nothing: drives with their mount point as item data, then the Wi-Fi
// networks marked by their own role. The mount point, not the shown text, identifies a drive, so
// the "(ejected)" suffix does not disturb the lookup.
void LocalBackupPage::refreshDestinations()
{
    mDestinations->clear();
    for (const DestinationVolumes::Record &r : mVolumes->records())
        mDestinations->addItem(mVolumes->isEjected(r.mountPoint) ? QStringLiteral("%1 (ejected)").arg(r.name) : r.name,
                               r.mountPoint);
    if (mWifiNetworks) {
        const QIcon wifi = style()->standardIcon(QStyle::SP_DriveNetIcon);
        for (const QString &name : mWifiNetworks->menuEntries()) {
            mDestinations->addItem(wifi, name);
            mDestinations->setItemData(mDestinations->count() - 1, true, kWifiNetworkRole);
        }
    }
    const int chosen = mVolumes->chosenMountPoint().isEmpty() ? -1 : mDestinations->findData(mVolumes->chosenMountPoint());
    // Needed even for -1: a combo box makes the first item added to an empty list current, which
    // would look like a chosen drive.
    mDestinations->setCurrentIndex(chosen);
    mDestinations->setToolTip(mVolumes->chosenMountPoint());
}

// Creates the window over the model and enables the Select button. Call it once per page, since
// every call adds a window and another connection to the button.
void LocalBackupPage::setDestinationWindow(DestinationWindowModel *model)
{
    mDestinationWindow = new DestinationWindow(model, this);
    // The page is the dialog's parent, and the Dialog flag keeps it a window of its own rather
    // than a widget inside the page.
    mDestinationWindow->setWindowFlags(mDestinationWindow->windowFlags() | Qt::Dialog);
    mChooseDestination->setEnabled(!mRun->isRunning());
    connect(mChooseDestination, &QPushButton::clicked, this, [this] {
        if (!mRun->isRunning())
            mDestinationWindow->openOn(mVolumes->chosenName());
    });
}

void LocalBackupPage::setUsedSpace(LocalUsedSpace *usedSpace)
{
    mUsedSpace = usedSpace;
    connect(mUsedSpace, &LocalUsedSpace::changed, this, &LocalBackupPage::refreshUsedSpace);
    refreshUsedSpace();
}

// Works without a used-space object too: the text is then empty and both the label and the busy
// bar are hidden.
void LocalBackupPage::refreshUsedSpace()
{
    mSpaceUsed->setText(mUsedSpace ? mUsedSpace->text() : QString());
    mSpaceUsed->setVisible(mUsedSpace && !mUsedSpace->text().isEmpty());
    mSpaceBusy->setVisible(mUsedSpace && mUsedSpace->isBusy());
}

// Redraws the table from the set's rows as they stand, without reading the set again. Row i of the
// table is row i of the model, and column 0 holds the exact path, which chosenPaths() and
// sortByColumn() read back.
void LocalBackupPage::refreshSet()
{
    const QList<LocalSetListModel::Row> rows = mSet->rows();
    mTable->setRowCount(int(rows.size()));
    // One provider is shared by every refresh instead of being built anew each time.
    static const QFileIconProvider icons;
    for (int i = 0; i < rows.size(); ++i) {
        const QString &path = rows.at(i).path;
        // An item gone from disk gets the plain file icon.
        QIcon icon = icons.icon(QFileInfo(path.contains(u'/') ? path : u'/' + path));
        if (icon.isNull())
            icon = icons.icon(QFileIconProvider::File);
        auto *name = new QTableWidgetItem(icon, path);
        // Only an item the daemon may not read is red; a missing one is
        // plain (its size says it is missing).
        if (!rows.at(i).canBackup)
            name->setForeground(QColor(239, 86, 88));
        mTable->setItem(i, 0, name);
        mTable->setItem(i, 1, new QTableWidgetItem(rows.at(i).sizeText));
    }
    mEmpty->setVisible(rows.isEmpty());
    mTotal->setVisible(!rows.isEmpty());
    mTotal->setText(mSet->totalText());
    // Locked, the padlock stands before the title: the button still says
    // what it would do, the tooltip why it does not.
    // Locked: the lock image alone, the title kept as the accessible name.
    mChange->setAccessibleName(LocalSetActions::changeButtonTitle());
    mChange->setText(mLocked ? QString() : LocalSetActions::changeButtonTitle());
    mChange->setToolTip(mLocked ? lockedText() : LocalSetActions::changeButtonToolTip());
}

void LocalBackupPage::sortByColumn(int column, Qt::SortOrder order)
{
    // The header reports -1 when no column is marked, and there is nothing to sort by then.
    if (column < 0)
        return;
    // Taken as paths before the sort, because the row numbers mean other items afterwards.
    const QStringList chosen = chosenPaths();
    // Nothing chosen: the rows are read again first.
    if (chosen.isEmpty())
        mSet->refresh();
    mSet->sortRows(column == 1 ? LocalSetListModel::SortKey::Size : LocalSetListModel::SortKey::Name,
                   order == Qt::AscendingOrder);
    refreshSet();
    // The chosen items stay chosen at their new rows.
    mTable->clearSelection();
    // Rows are added to the selection one by one through the selection model; selectRow() would
    // drop the rows chosen before it.
    for (int i = 0; i < mTable->rowCount(); ++i)
        if (chosen.contains(mTable->item(i, 0)->text()))
            mTable->selectionModel()->select(mTable->model()->index(i, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QAbstractButton *LocalBackupPage::circularProgress() const
{
    // Handed out as the base class, since the ring's own class is defined only here; its figure is
    // available through circularValue().
    return mCircular;
}

int LocalBackupPage::circularValue() const
{
    return mCircular->value();
}

// Copies the whole run state into the widgets on each change instead of tracking what differs.
// setLocked() and the constructor call it as well, so it must not assume that a run is under way.
void LocalBackupPage::refreshRun()
{
    mProgressBox->setVisible(mRun->progressShown());
    mCircular->setVisible(mRun->circularShown());
    // A hidden ring goes back to 0, so the next run does not start by showing the last figure of
    // the previous one.
    mCircular->setValue(mRun->circularShown() ? mRun->circularValue() : 0);
    mBackupNow->setEnabled(mRun->backupNowEnabled());
    // The destination cannot be switched under a running backup, neither in the menu nor through
    // the Select button.
    mDestinations->setEnabled(!mRun->isRunning());
    mChooseDestination->setEnabled(mDestinationWindow && !mRun->isRunning());
    // Only the administrator's lock disables this button, and the drop handling in eventFilter()
    // relies on that state to refuse files.
    mChange->setEnabled(!mLocked);
    mStatus->setText(mRun->statusText());
    mFile->setFullText(mRun->fileLine());
    mSpeed->setText(mRun->speedText());
    mPercent->setText(mRun->percentText());
    mElapsed->setText(mRun->elapsedText());
    mEstimated->setText(mRun->estimatedText());
    mEstimated->setVisible(mRun->percentageShown());
    // While the spinner is due, the bar runs as a busy indicator; otherwise it goes back to
    // percentages.
    if (mRun->spinnerShown())
        mLevel->setRange(0, 0);
    else
        mLevel->setRange(0, 100);
    // Follows the range, because QProgressBar ignores a value that lies outside the range in
    // force.
    mLevel->setValue(mRun->level());
    mPause->setText(mRun->isPaused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    mPause->setToolTip(mRun->pauseToolTip());
}

QStringList LocalBackupPage::chosenPaths() const
{
    QStringList out;
    // Lists one index per selected row, taken from column 0, where refreshSet() put the path. An
    // empty selection gives an empty list.
    for (const QModelIndex &index : mTable->selectionModel()->selectedRows(0))
        out << index.data().toString();
    return out;
}

// Uses mActions without a test: the delete-key connection checks it first, and the menu leading
// here is made only when it is set.
void LocalBackupPage::removeChosenRows()
{
    // The callback may run after the page is gone, for instance once a question has been answered,
    // so it holds a guarded pointer rather than this.
    QPointer<LocalBackupPage> self(this);
    mActions->removeChosen(chosenPaths(), [self](bool) {
        if (!self)
            return;
        // The highlight belongs to row numbers; left in place after a removal it would mark the
        // items that moved up.
        self->mTable->clearSelection();
        self->refreshSet();
    });
}

// Builds the context menu for a position in the viewport, or returns null when the set cannot be
// edited here. The caller shows the menu and arranges its deletion.
QMenu *LocalBackupPage::menuAt(const QPoint &pos)
{
    if (!mActions)
        return nullptr;
    // Gives -1 below the last row, which reaches menuEnabled() as false for both entries.
    const int row = mTable->rowAt(pos.y());
    // A right click on another row than the single chosen one chooses it;
    // no choice or several stay as they are.
    const QModelIndexList chosen = mTable->selectionModel()->selectedRows();
    // With only row 2 chosen, a right click on row 5 moves the choice to row 5, so Remove acts on
    // the item under the pointer. With rows 2 and 3 chosen, both stay chosen.
    if (row >= 0 && chosen.size() == 1 && chosen.first().row() != row)
        mTable->selectRow(row);
    auto *menu = new QMenu(mTable);
    menu->setObjectName(QStringLiteral("localSetMenu"));
    QAction *remove = menu->addAction(QStringLiteral("Remove"));
    QAction *removeAll = menu->addAction(QStringLiteral("Remove All"));
    remove->setEnabled(mActions->menuEnabled(row >= 0));
    removeAll->setEnabled(mActions->menuEnabled(row >= 0));
    connect(remove, &QAction::triggered, this, &LocalBackupPage::removeChosenRows);
    connect(removeAll, &QAction::triggered, this, [this] {
        QPointer<LocalBackupPage> self(this);
        mActions->removeAll([self](bool) {
            if (self)
                self->refreshSet();
        });
    });
    return menu;
}

bool LocalBackupPage::eventFilter(QObject *watched, QEvent *event)
{
    // This branch and the path label's return before mTable is touched; their filters are
    // installed by buildSpaceRow(), when the table does not exist yet.
    if (watched == mSpaceUsed) {
        // One measurement per click: a double click's second release is
        // not a new click.
        if (event->type() == QEvent::MouseButtonDblClick)
            mSpaceDoubleClick = true;
        else if (event->type() == QEvent::MouseButtonRelease) {
            // A double click arrives as press, release, double click, release: the first release
            // measures, the second finds the flag set and only clears it.
            if (!mSpaceDoubleClick && mUsedSpace)
                mUsedSpace->refresh();
            mSpaceDoubleClick = false;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == mBackupPath) {
        // Acts on the release, and passes the full path rather than the shortened text on screen.
        if (event->type() == QEvent::MouseButtonRelease && !mBackupPath->fullText().isEmpty())
            mRun->openLocalBkpDirectory(mBackupPath->fullText());
        return QWidget::eventFilter(watched, event);
    }
    // Until set actions are supplied, the viewport handles its own mouse and drop events.
    if (watched != mTable->viewport() || !mActions)
        return QWidget::eventFilter(watched, event);
    // The right button's press leaves the choice to the menu (above).
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
        return true;
    // Keeps only the URLs that name local files, so two files dragged along with a web link give
    // two paths. Missing mime data gives an empty list.
    const auto localPaths = [](const QMimeData *mime) {
        QStringList out;
        for (const QUrl &url : mime ? mime->urls() : QList<QUrl>{})
            if (url.isLocalFile())
                out << url.toLocalFile();
        return out;
    };
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Qt derives the enter and move events from QDropEvent, so one cast serves both.
        auto *drag = static_cast<QDropEvent *>(event);
        // Asked again on every move, so the cursor follows a change, such as a lock, that happens
        // during the drag.
        if (!localPaths(drag->mimeData()).isEmpty() && mChange->isEnabled() && mActions->acceptsDrops())
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Returning true keeps the table's own drag handling from overruling the answer given
        // here.
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localPaths(drop->mimeData());
        // The order matters: drop() changes the set and runs only after the other two tests hold.
        // Its result decides whether the drag's source sees the drop as accepted.
        if (!paths.isEmpty() && mChange->isEnabled() && mActions->drop(paths)) {
            drop->acceptProposedAction();
            refreshSet();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void LocalBackupPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Sent after the base class has handled the event, so listeners can bring the pane up to date
    // each time it appears.
    emit shown();
}

void LocalBackupPage::setLocked(bool locked)
{
    // Stored before the refreshes because both read it: refreshSet() for the Change button's title
    // and tooltip, refreshRun() for whether it is enabled.
    mLocked = locked;
    mChange->setIcon(locked ? HVUtility::lockIcon() : QIcon());
    refreshSet();
    refreshRun();
}
