/*
 * Draws the scheduler window and passes the user's actions to the controller, which owns both the
 * schedule list and the pane's values. An edit is written into the controller's pane and followed
 * by a controller call; paneChanged then leads to refreshPane, which redraws the widgets with
 * their signals blocked so that drawing is not taken for an edit. The table model keeps no rows of
 * its own and is reset when the schedules are reloaded. mSyncing marks selection changes made by
 * the program, so they are not reported back as clicks. Questions are window-modal boxes that
 * answer through a callback, which is why closing with unsaved changes takes two passes.
 */
#include "monitor/schedules/SchedulerWindow.h"
#include "interface/MonitorDrawing.h"

#include "monitor/schedules/ScheduleEditSheet.h"
#include "monitor/schedules/ScheduleEditSheetWindow.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "logging/HVLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStringDecoder>
#include <QTableView>
#include <QTimeEdit>
#include <QAction>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace monitor {

namespace {

const char *const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const QString kLockTip =
    QStringLiteral("This option has been locked by Administrator. Contact your Administrator to unlock it.");

// Gives "#rrggbb" for use in style sheets; an alpha value is dropped.
QString css(const QColor &c) { return c.name(QColor::HexRgb); }

// The button shows just "?", so the accessible name is what tells one help button from another.
// The help itself is its tool tip, which for most of these buttons is filled in by refreshPane.
QToolButton *helpButton(QWidget *parent, const QString &name)
{
    auto *b = new QToolButton(parent);
    b->setText(QStringLiteral("?"));
    b->setAutoRaise(true);
    b->setAccessibleName(name);
    return b;
}

// Starts hidden; refreshPane shows the mark when the matching lock flag of the pane is set.
QLabel *lockMark(QWidget *parent, const QString &name)
{
    auto *l = new QLabel(QStringLiteral("Locked"), parent);
    l->setToolTip(kLockTip);
    l->setAccessibleName(name);
    l->setStyleSheet(QStringLiteral("color: #a05a00; font-size: 9pt;"));
    l->hide();
    return l;
}

// Returns the same pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <typename W> W *named(W *w, const QString &name)
{
    w->setAccessibleName(name);
    return w;
}

} // namespace

// ---- Table model ----------------------------------------------------------------------------

ScheduleTableModel::ScheduleTableModel(SolvaneSchedulerController *controller, QObject *parent)
    : QAbstractTableModel(parent), mController(controller)
{
}

// A valid parent means a child of a cell, and a flat table has none. The count comes straight from
// the controller's list, so any change to that list has to be followed by reload() before views
// and proxy rely on it.
int ScheduleTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mController->configuredSchedules().size());
}

int ScheduleTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ScheduleTableModel::data(const QModelIndex &index, int role) const
{
    const QList<SolvaneScheduleItem> &list = mController->configuredSchedules();
    // The list belongs to the controller and can be shorter than what a view last saw, so the row
    // is checked against its present size.
    if (!index.isValid() || index.row() >= list.size())
        return {};
    const SolvaneScheduleItem &item = list.at(index.row());
    // The sort proxy asks for SortRole. Next run answers with the time itself and so sorts by
    // time, not by the letters of its text; the other columns sort by the text they show.
    if (role == SortRole && index.column() == NextRun)
        return item.scheduleTime();
    // A cut-short text is whole in its tool tip.
    if (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Account: return item.solvaneUserName();
    case Kind:
        // A restore job is labelled by its schedule type, whatever its backup type says.
        return item.scheduleType() == ScheduleType::Restore ? QStringLiteral("Restore") : item.backupTypeString();
    case Frequency: return item.frequencyString().trimmed();
    case NextRun: return item.scheduleTimeStringForNextSchedule();
    case Status:
        return item.status() == ScheduleStatus::InProgress ? QStringLiteral("Inprogress") : item.statusString();
    default: return {};
    }
}

QVariant ScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const names[ColumnCount] = {"Account", "Kind", "Frequency", "Next run", "Status"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

// An empty reset is enough, because data() reads the controller's list on each call. It makes the
// proxy and the table fetch everything again, and the table loses its selection, which reloadTable
// allows for.
void ScheduleTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

// ---- Window ------------------------------------------------------------------------------------

SchedulerWindow::SchedulerWindow(SolvaneSchedulerController *controller, QWidget *parent)
    : QWidget(parent, Qt::Window), mController(controller)
{
    setWindowTitle(QStringLiteral("%1 - Scheduled Jobs").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
    setObjectName(QStringLiteral("schedulerSummaryWindow"));
    // The order matters: bindUserEdits connects widgets made by build(), and refreshPane at the
    // end uses both those widgets and the toolbar's Immediate action.
    build();
    bindUserEdits();
    connect(mController, &SolvaneSchedulerController::schedulesReloaded, this, &SchedulerWindow::reloadTable);
    connect(mController, &SolvaneSchedulerController::paneChanged, this, &SchedulerWindow::refreshPane);
    // The controller chose this row itself, so mSyncing keeps selectionChangedByView from sending
    // it back as a user's choice.
    connect(mController, &SolvaneSchedulerController::selectRowRequested, this, [this](int row) {
        mSyncing = true;
        mTable->selectRow(row);
        mSyncing = false;
    });
    // Rows on screen follow the proxy's sort order, while the controller's list keeps its own.
    // After sorting, display row 0 may be list entry 3, and this function gives the controller
    // that 3. A display row that does not exist gives -1.
    mController->sourceRowOfDisplayRow = [this](int row) {
        return mSorted->mapToSource(mSorted->index(row, 0)).row();
    };
    refreshPane();
}

SchedulerWindow::~SchedulerWindow()
{
    // The function stored there captures this window, so it is taken away before the window is
    // gone; a later call through it would reach a destroyed object.
    mController->sourceRowOfDisplayRow = nullptr;
    delete mSheetAsker;
    delete mSummaryAsker;
}

void SchedulerWindow::editSchedule()
{
    // The sheet's widgets are made on the first edit.
    if (!mEditSheetWindow) {
        // The window and its asker are made once and kept for later edits. The asker is bound to
        // the sheet's window and handed over before editSchedule() runs, so questions raised
        // during an edit appear over the sheet and not over the main window.
        mEditSheetWindow = new ScheduleEditSheetWindow(mEditSheet, this);
        mSheetAsker = new SchedulerSheetAsker(mEditSheetWindow);
        mEditSheet->setSheetAsker(mSheetAsker);
    }
    mEditSheet->editSchedule();
}

void SchedulerWindow::build()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, SchedulerTheme::kBackground);
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 12);
    outer->setSpacing(10);

    auto *header = new QLabel(QStringLiteral("Manage Scheduled Jobs"), this);
    header->setObjectName(QStringLiteral("headerLabel"));
    header->setStyleSheet(QStringLiteral("background: %1; color: %2; font-size: 15pt; padding: 12px 16px;")
                              .arg(css(SchedulerTheme::kHeader), css(SchedulerTheme::kHeaderText)));
    outer->addWidget(header);

    // Creates mToolbar, so it has to run before the toolbar is added to the layout. The Edit
    // action may refer to mEditSheet, made a little later, because its handler runs only when the
    // action is triggered.
    setupToolbar();
    outer->addWidget(mToolbar);
    mSummaryAsker = new SchedulerSheetAsker(this);
    mEditSheet = new ScheduleEditSheet(mController, mSummaryAsker, nullptr, this);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(12, 0, 12, 0);
    body->setSpacing(12);
    // The stretch of 1 gives spare height to the body, while header and toolbar keep theirs.
    // Inside the body, table and pane share the width 3 to 2.
    outer->addLayout(body, 1);
    body->addWidget(buildTable(), 3);
    body->addWidget(buildPane(), 2);
}

// The order here is the order on screen. An empty string stands for a fixed gap and
// "FlexibleSpace" for one that takes up the remaining width; any other name has to match an id in
// setupToolbar's item table, or nothing is added for it.
QStringList SchedulerWindow::toolbarDefaultItemIdentifiers()
{
    return {QStringLiteral("EditItem"),         QString(), QStringLiteral("ImmediateItem"), QString(),
            QStringLiteral("RefreshItem"),      QString(), QStringLiteral("StopTransferItem"), QString(),
            QStringLiteral("DeleteItem"),       QStringLiteral("FlexibleSpace")};
}

// The window's toolbar. Its items are not rearranged by the user here, so
// there is no customise palette; each one is always enabled (its action
// says what is missing), but "Immediate" follows the administrator's
// frequency lock as the pane's immediate box does.
void SchedulerWindow::setupToolbar()
{
    HVLogger::logInteractiveTrace(QStringLiteral("Start of setupToolbar In SchedulerController"));
    mToolbar = new QToolBar(this);
    mToolbar->setObjectName(QStringLiteral("Solvane Scheduler Toolbar Identifier"));
    mToolbar->setMovable(false);
    mToolbar->setFloatable(false);
    mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mToolbar->setIconSize(QSize(24, 24));
    mToolbar->setContentsMargins(8, 0, 8, 0);
    // A local copy of the pointer lets the handlers that need just the controller capture it by
    // value, since they run long after this method has returned.
    SolvaneSchedulerController *c = mController;
    struct Item {
        const char *id, *label, *themeIcon, *tip;
        QStyle::StandardPixmap fallback;
        std::function<void()> act;
    };
    const Item items[] = {
        {"EditItem", "Edit", "document-edit", "Edit the selected scheduled job", QStyle::SP_FileDialogDetailedView,
         [this] { editSchedule(); }},
        {"ImmediateItem", "Immediate", "media-playback-start", "Run the selected scheduled job now",
         QStyle::SP_MediaPlay, [this] { runImmediately(); }},
        {"RefreshItem", "Refresh", "view-refresh", "Read the scheduled jobs again", QStyle::SP_BrowserReload,
         [c] { c->ReloadSchedules(); }},
        {"StopTransferItem", "Stop Transfer", "process-stop", "Stop the scheduled job in progress",
         QStyle::SP_BrowserStop, [c] { c->stopRunningSchedule(); }},
        {"DeleteItem", "Delete", "edit-delete", "Delete the selected scheduled job", QStyle::SP_TrashIcon,
         [c] { c->deleteSchedule(); }},
    };
    for (const QString &id : toolbarDefaultItemIdentifiers()) {
        if (id.isEmpty() || id == QLatin1String("FlexibleSpace")) {
            auto *space = new QWidget(mToolbar);
            space->setObjectName(id.isEmpty() ? QStringLiteral("Space") : id);
            if (id.isEmpty())
                space->setFixedWidth(12);
            else
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            mToolbar->addWidget(space);
            continue;
        }
        for (const Item &item : items) {
            if (id != QLatin1String(item.id))
                continue;
            // The desktop theme's icon is preferred; the style's standard icon stands in when the
            // theme has none of that name.
            const QIcon icon = QIcon::fromTheme(QString::fromLatin1(item.themeIcon), style()->standardIcon(item.fallback));
            QAction *action = mToolbar->addAction(icon, QString::fromLatin1(item.label));
            action->setObjectName(id);
            action->setToolTip(QString::fromLatin1(item.tip));
            // The connection keeps its own copy of the handler, so the local item table may go
            // away when the method ends.
            connect(action, &QAction::triggered, this, item.act);
            // The button carries the item's name too, for the accessibility
            // tree and the test driver.
            if (QWidget *button = mToolbar->widgetForAction(action)) {
                button->setObjectName(id);
                button->setAccessibleName(QString::fromLatin1(item.label));
            }
            // Kept because refreshPane enables or disables this action and runImmediately checks
            // it; both depend on it being found here.
            if (id == QLatin1String("ImmediateItem"))
                mImmediateItem = action;
        }
    }
    // The button that shows the items a narrow window has no room for.
    if (auto *more = mToolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(QStringLiteral("More toolbar items"));
    HVLogger::logInteractiveTrace(QStringLiteral("Exit of setupToolbar In SchedulerController"));
}

void SchedulerWindow::runImmediately()
{
    // A disabled action is not triggered by its button, but a direct call to this method would get
    // past that, so the frequency lock is checked here too.
    if (!mImmediateItem->isEnabled())
        return;
    // Sets the same flag and makes the same controller call as ticking the pane's immediate box,
    // so both routes start a job in the same way.
    mController->editablePane().startImmediate = true;
    mController->ImmidiatelyRunSchedule();
}

// The table of schedules, sorted through a proxy.
QFrame *SchedulerWindow::buildTable()
{
    auto *tableBox = new QFrame(this);
    tableBox->setStyleSheet(QStringLiteral("QFrame#tableViewContainerBox { background: %1; }").arg(css(SchedulerTheme::kTableBox)));
    tableBox->setObjectName(QStringLiteral("tableViewContainerBox"));
    auto *tableLayout = new QVBoxLayout(tableBox);
    tableLayout->setContentsMargins(8, 8, 8, 8);
    mModel = new ScheduleTableModel(mController, this);
    mSorted = new QSortFilterProxyModel(this);
    mSorted->setSourceModel(mModel);
    // Makes the proxy compare the model's SortRole values; with the default role, next run would
    // be sorted as text.
    mSorted->setSortRole(ScheduleTableModel::SortRole);
    mTable = new QTableView(tableBox);
    mTable->setObjectName(QStringLiteral("schedulerSummaryTV"));
    mTable->setAccessibleName(QStringLiteral("Scheduled jobs"));
    mTable->setModel(mSorted);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->setSortingEnabled(true);
    // Column -1 leaves the rows in the controller's order until a header is clicked. It has to
    // follow setSortingEnabled(true), which sorts at once by the header's current column.
    mTable->sortByColumn(-1, Qt::AscendingOrder);
    mTable->verticalHeader()->hide();
    mTable->setWordWrap(false);
    // Kind, next run and status as wide as their texts; the account and the
    // frequency share the rest and are cut short with "…" (whole in their
    // tool tips), so the status stays whole at the window's opening width
    // however long an account name is.
    QHeaderView *header = mTable->horizontalHeader();
    // Without this the last column, Status, would be stretched and would compete with Frequency
    // for the spare width.
    header->setStretchLastSection(false);
    for (int column = 0; column < ScheduleTableModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, column == ScheduleTableModel::Frequency ? QHeaderView::Stretch
                                             : column == ScheduleTableModel::Account ? QHeaderView::Fixed
                                                                                      : QHeaderView::ResizeToContents);
    mTable->setTextElideMode(Qt::ElideRight);
    // The viewport's width is what the columns share, so its resize events are watched in
    // eventFilter to run fitColumns again.
    mTable->viewport()->installEventFilter(this);
    mTable->setMinimumWidth(640);
    mTable->setContextMenuPolicy(Qt::CustomContextMenu);
    GradientHighlight::install(mTable, GradientHighlight::Kind::PlainTable);
    tableLayout->addWidget(mTable);
    return tableBox;
}

// The settings pane of the selected schedule.
QFrame *SchedulerWindow::buildPane()
{
    auto *paneBox = new QFrame(this);
    paneBox->setObjectName(QStringLiteral("scheduleSttingConainerBox"));
    auto *pane = new QGridLayout(paneBox);
    pane->setContentsMargins(4, 4, 4, 4);
    pane->setHorizontalSpacing(8);
    pane->setVerticalSpacing(6);
    // One counter runs through the whole pane. The two add methods take it by reference and leave
    // it at the next free row, so the order of the calls below is the order on screen.
    int row = 0;

    pane->addWidget(buildTimeBox(paneBox), row++, 0, 1, 4);
    mStartImmediate = new QCheckBox(paneBox);
    pane->addWidget(mStartImmediate, row++, 0, 1, 4);
    pane->addWidget(buildDailyBox(paneBox), row++, 0, 1, 4);
    addNotificationRows(pane, paneBox, row);
    addCutoffRow(pane, paneBox, row);

    mNote = new QLabel(paneBox);
    mNote->setObjectName(QStringLiteral("noteText"));
    mNote->setWordWrap(true);
    pane->addWidget(mNote, row++, 0, 1, 4);
    // An empty row that takes the spare height, which pushes the save button to the bottom of the
    // pane.
    pane->setRowStretch(row++, 1);

    mSave = named(new QPushButton(QStringLiteral("Save Changes"), paneBox), QStringLiteral("Save Changes"));
    mSave->setObjectName(QStringLiteral("SaveSettingsButton"));
    mSave->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; padding: 6px 18px;"
                                        " font-size: 11pt; }"
                                        "QPushButton:pressed { background: %2; }")
                             .arg(css(SchedulerTheme::kPrimaryButton), css(SchedulerTheme::kPrimaryButtonPressed)));
    pane->addWidget(mSave, row++, 0, 1, 4, Qt::AlignRight);
    return paneBox;
}

// The start time with its help and lock.
QFrame *SchedulerWindow::buildTimeBox(QWidget *paneBox)
{
    auto *timeBox = new QFrame(paneBox);
    timeBox->setObjectName(QStringLiteral("datePickerContainerBox"));
    timeBox->setStyleSheet(QStringLiteral("QFrame#datePickerContainerBox { background: %1; border-radius: 4px; }"
                                          "QLabel { color: white; }")
                               .arg(css(SchedulerTheme::kTimeBox)));
    auto *timeLayout = new QHBoxLayout(timeBox);
    timeLayout->setContentsMargins(10, 6, 10, 6);
    mStartTimeLabel = new QLabel(timeBox);
    // This name serves until the first refreshPane, which replaces it with the pane's own label
    // text.
    mScheduleTime = named(new QTimeEdit(timeBox), QStringLiteral("Backup start time"));
    mScheduleTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    mStartTimeHelp = helpButton(timeBox, QStringLiteral("Start time help"));
    mTimeLock = lockMark(timeBox, QStringLiteral("Start time locked"));
    timeLayout->addWidget(mStartTimeLabel);
    timeLayout->addWidget(mScheduleTime);
    timeLayout->addWidget(mStartTimeHelp);
    timeLayout->addWidget(mTimeLock);
    timeLayout->addStretch(1);
    return timeBox;
}

// Daily and the seven week days.
QFrame *SchedulerWindow::buildDailyBox(QWidget *paneBox)
{
    auto *dailyBox = new QFrame(paneBox);
    dailyBox->setObjectName(QStringLiteral("dailyScheduleContainer"));
    dailyBox->setStyleSheet(QStringLiteral("QFrame#dailyScheduleContainer { background: %1; border-radius: 4px; }")
                                .arg(css(SchedulerTheme::kTableBox)));
    auto *dailyLayout = new QGridLayout(dailyBox);
    dailyLayout->setContentsMargins(8, 6, 8, 6);
    mDaily = new QCheckBox(dailyBox);
    mDailyHelp = helpButton(dailyBox, QStringLiteral("Daily schedule help"));
    mFrequencyLock = lockMark(dailyBox, QStringLiteral("Frequency locked"));
    dailyLayout->addWidget(mDaily, 0, 0, 1, 2);
    dailyLayout->addWidget(mDailyHelp, 0, 2);
    dailyLayout->addWidget(mFrequencyLock, 0, 3);
    // The index is also the index into the pane's days, with Sunday as 0, so kDayNames must keep
    // that order. Four boxes fit in a line: Sunday to Wednesday go to row 1, Thursday to Saturday
    // to row 2. Friday, d = 5, lands at row 1 + 5 / 4 = 2, column 5 % 4 = 1.
    for (int d = 0; d < 7; ++d) {
        mDays[size_t(d)] = named(new QCheckBox(QString::fromLatin1(kDayNames[d]), dailyBox), QString::fromLatin1(kDayNames[d]));
        dailyLayout->addWidget(mDays[size_t(d)], 1 + d / 4, d % 4);
    }
    mDaysHelp = helpButton(dailyBox, QStringLiteral("Days help"));
    // Row 2, column 3 is the one cell the seven day boxes leave free.
    dailyLayout->addWidget(mDaysHelp, 2, 3, Qt::AlignRight);
    return dailyBox;
}

// The e-mail notice and its addresses, always or on failure, the desktop
// notice and missed schedules; from the given row on.
void SchedulerWindow::addNotificationRows(QGridLayout *pane, QWidget *paneBox, int &row)
{
    mEmail = named(new QCheckBox(QStringLiteral("Send e-mail notification"), paneBox),
                   QStringLiteral("Send e-mail notification"));
    mEmailLock = lockMark(paneBox, QStringLiteral("E-mail notification locked"));
    // The row moves on with the lock mark and not here, so that box and mark share a line.
    pane->addWidget(mEmail, row, 0, 1, 3);
    pane->addWidget(mEmailLock, row++, 3);
    mEmailField = named(new QLineEdit(paneBox), QStringLiteral("E-mail addresses"));
    mEmailField->setPlaceholderText(QStringLiteral("name@example.com, other@example.com"));
    pane->addWidget(mEmailField, row++, 0, 1, 4);
    mNotifyAlways = named(new QRadioButton(QStringLiteral("Always"), paneBox), QStringLiteral("Always"));
    mNotifyOnFailure = named(new QRadioButton(QStringLiteral("Only on failure"), paneBox), QStringLiteral("Only on failure"));
    auto *notifyGroup = new QButtonGroup(this);
    // The ids 0 and 1 are the pane's notifyMe values, the same numbers the toggle handlers in
    // bindUserEdits store.
    notifyGroup->addButton(mNotifyAlways, 0);
    notifyGroup->addButton(mNotifyOnFailure, 1);
    mNotifyHelp = helpButton(paneBox, QStringLiteral("Notification help"));
    pane->addWidget(mNotifyAlways, row, 0);
    pane->addWidget(mNotifyOnFailure, row, 1);
    pane->addWidget(mNotifyHelp, row++, 2);

    mDesktop = named(new QCheckBox(QStringLiteral("Show desktop notification"), paneBox),
                     QStringLiteral("Show desktop notification"));
    pane->addWidget(mDesktop, row++, 0, 1, 4);
    mMissed = named(new QCheckBox(QStringLiteral("Start a missed scheduled job later"), paneBox),
                    QStringLiteral("Start a missed scheduled job later"));
    pane->addWidget(mMissed, row++, 0, 1, 4);
}

// The cut-off check box, its time, help and lock.
void SchedulerWindow::addCutoffRow(QGridLayout *pane, QWidget *paneBox, int &row)
{
    mCutoff = named(new QCheckBox(QStringLiteral("Stop the job at the cut-off time"), paneBox),
                    QStringLiteral("Stop the job at the cut-off time"));
    mCutoffTime = named(new QTimeEdit(paneBox), QStringLiteral("Cut-off time"));
    mCutoffTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    mCutoffHelp = helpButton(paneBox, QStringLiteral("Cut-off help"));
    mCutoffHelp->setToolTip(QStringLiteral("The scheduled backup stops at this time when it has not finished."));
    mCutoffLock = lockMark(paneBox, QStringLiteral("Cut-off locked"));
    pane->addWidget(mCutoff, row, 0, 1, 2);
    pane->addWidget(mCutoffTime, row, 2);
    // Help and lock share the fourth column through a layout of their own, as the check box takes
    // the first two columns and the time the third.
    auto *cutoffTail = new QHBoxLayout;
    cutoffTail->addWidget(mCutoffHelp);
    cutoffTail->addWidget(mCutoffLock);
    pane->addLayout(cutoffTail, row++, 3);
}

// Connects each control to the controller. The edit handlers follow one order: store the new value
// in the pane, then tell the controller, which would otherwise work with the old value. Toggle and
// time signals fire for changes made by code as well, so code that sets these widgets must block
// them, as refreshPane does.
void SchedulerWindow::bindUserEdits()
{
    SolvaneSchedulerController *c = mController;
    // setModel gives a table a new selection model, so this connection is made after buildTable
    // has set the model.
    connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SchedulerWindow::selectionChangedByView);
    // Sorting changes which schedule stands at which display row, so a click on a header also has
    // the controller load the schedules again.
    connect(mTable->horizontalHeader(), &QHeaderView::sectionClicked, this, [c](int) { c->ReloadSchedules(); });
    connect(mTable, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A popup, not a nested loop; it deletes itself once closed.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction *stop = menu->addAction(QStringLiteral("Stop the scheduled job"));
        // Decided once, when the menu opens. The job can end while the menu is still up, so
        // stopFromMenu asks again.
        stop->setEnabled(mController->validateMenuItem(true));
        connect(stop, &QAction::triggered, this, &SchedulerWindow::stopFromMenu);
        menu->popup(mTable->viewport()->mapToGlobal(at));
    });
    connect(mScheduleTime, &QTimeEdit::timeChanged, this, [c](QTime t) {
        // The editor holds a clock time alone, so the date comes from the stored value, or from
        // today when that is invalid. A stored Monday 22:00:00 edited to 23:15:00 becomes the same
        // Monday at 23:15:00.
        QDateTime at = c->pane().scheduleTime.isValid() ? c->pane().scheduleTime : QDateTime::currentDateTime();
        at.setTime(t);
        c->editablePane().scheduleTime = at;
        c->scheduleSettingsChanged(QStringLiteral("scheduleTime"));
    });
    connect(mStartImmediate, &QCheckBox::toggled, this, [c](bool on) {
        c->editablePane().startImmediate = on;
        c->ImmidiatelyRunSchedule();
    });
    connect(mDaily, &QCheckBox::toggled, this, [c](bool on) {
        c->editablePane().daily = on;
        c->scheduleSettingsChanged(QStringLiteral("DailySchedule"));
    });
    // The index is captured by value, so each box keeps its own day after the loop has moved on.
    for (int d = 0; d < 7; ++d)
        connect(mDays[size_t(d)], &QCheckBox::toggled, this, [c, d](bool on) {
            c->editablePane().days[size_t(d)] = on;
            c->scheduleSettingsChanged(QStringLiteral("day"));
        });
    connect(mEmail, &QCheckBox::toggled, this, [c](bool on) {
        c->editablePane().email = on;
        c->emailSettingsChanged();
    });
    // textEdited reports the user's typing and not setText, so filling the field from code does
    // not count as an edit.
    connect(mEmailField, &QLineEdit::textEdited, this, [c](const QString &text) {
        c->editablePane().emailText = text;
        c->emailSettingsChanged();
    });
    // Switching the choice toggles both radio buttons, one off and one on. Ignoring the one that
    // goes off leaves a single report to the controller for each switch.
    connect(mNotifyAlways, &QRadioButton::toggled, this, [c](bool on) {
        if (!on)
            return;
        c->editablePane().notifyMe = 0;
        c->emailSettingsChanged();
    });
    connect(mNotifyOnFailure, &QRadioButton::toggled, this, [c](bool on) {
        if (!on)
            return;
        c->editablePane().notifyMe = 1;
        c->emailSettingsChanged();
    });
    connect(mDesktop, &QCheckBox::toggled, this, [c](bool on) {
        c->editablePane().desktop = on;
        c->scheduleSettingsChanged(QStringLiteral("desktopNotification"));
    });
    connect(mMissed, &QCheckBox::toggled, this, [c](bool on) {
        c->editablePane().missed = on;
        c->scheduleSettingsChanged(QStringLiteral("startMissed"));
    });
    connect(mCutoff, &QCheckBox::toggled, this, [c](bool on) {
        c->editablePane().cutoff = on;
        c->scheduleSettingsChanged(QStringLiteral("enableCuttoff"));
    });
    connect(mCutoffTime, &QTimeEdit::timeChanged, this, [c](QTime t) {
        // Keeps the date of a stored cut-off and takes today's when there is none, as with the
        // start time. From the first edit on, the pane's cut-off time is valid.
        QDateTime at = c->pane().cutoffTime.isValid() ? c->pane().cutoffTime : QDateTime::currentDateTime();
        at.setTime(t);
        c->editablePane().cutoffTime = at;
        c->scheduleSettingsChanged(QStringLiteral("cutoffTime"));
    });
    connect(mSave, &QPushButton::clicked, this, [c] { c->saveChanges(); });
}

// Copies the whole pane state into the widgets and does not write to the pane. It can run in the
// middle of a user's edit, since an edit may make the controller emit paneChanged.
void SchedulerWindow::refreshPane()
{
    const SchedulerPaneState &p = mController->pane();
    mImmediateItem->setEnabled(!p.frequencyLockVisible);
    const QList<QWidget *> all{mScheduleTime, mStartImmediate, mDaily, mEmail, mEmailField, mNotifyAlways,
                               mNotifyOnFailure, mDesktop, mMissed, mCutoff, mCutoffTime};
    // Setting a box or a time would fire the handlers of bindUserEdits, which would write the
    // half-drawn widgets back into the pane and call the controller from inside its own update.
    // The blockers last until the method returns, so code added below stays covered; a new control
    // with such a handler has to join the list.
    std::vector<QSignalBlocker> guards;
    // Room for 11 widgets and 7 day boxes, 18 blockers, so the vector does not grow while they are
    // being added.
    guards.reserve(size_t(all.size()) + mDays.size());
    for (QWidget *w : all)
        guards.emplace_back(w);
    for (QCheckBox *d : mDays)
        guards.emplace_back(d);

    mStartTimeLabel->setText(p.startTimeLabel);
    // Drops a closing colon for screen readers: "Backup start time:" is read as "Backup start
    // time", and a label without one stays whole.
    mScheduleTime->setAccessibleName(p.startTimeLabel.chopped(p.startTimeLabel.endsWith(QLatin1Char(':')) ? 1 : 0));
    mScheduleTime->setTime(p.scheduleTime.isValid() ? p.scheduleTime.time() : QTime(0, 0));
    mScheduleTime->setEnabled(p.scheduleTimeEnabled);
    mStartTimeHelp->setToolTip(p.startTimeToolTip);
    mStartImmediate->setText(p.startImmediateTitle);
    mStartImmediate->setAccessibleName(p.startImmediateTitle);
    mStartImmediate->setChecked(p.startImmediate);
    mStartImmediate->setEnabled(p.startImmediateEnabled);
    mDaily->setText(p.dailyTitle);
    mDaily->setAccessibleName(p.dailyTitle);
    mDaily->setChecked(p.daily);
    mDaily->setEnabled(p.dailyEnabled);
    mDailyHelp->setToolTip(p.dailyToolTip);
    mDaysHelp->setToolTip(p.daysToolTip);
    for (size_t d = 0; d < 7; ++d) {
        mDays[d]->setChecked(p.days[d]);
        mDays[d]->setEnabled(p.daysEnabled);
    }
    mEmail->setChecked(p.email);
    mEmail->setEnabled(p.emailEnabled);
    // setText moves the cursor to the end. Skipping it for equal text lets the user go on typing
    // in the middle of the field while each keystroke comes back as a refresh.
    if (mEmailField->text() != p.emailText)
        mEmailField->setText(p.emailText);
    mEmailField->setEnabled(p.emailFieldEnabled);
    (p.notifyMe == 1 ? mNotifyOnFailure : mNotifyAlways)->setChecked(true);
    mNotifyAlways->setEnabled(p.notifyMeEnabled);
    mNotifyOnFailure->setEnabled(p.notifyMeEnabled);
    mNotifyHelp->setEnabled(p.notifyToolTipEnabled);
    mNotifyHelp->setToolTip(p.notifyToolTip);
    mDesktop->setChecked(p.desktop);
    mDesktop->setEnabled(p.desktopEnabled);
    mMissed->setChecked(p.missed);
    mMissed->setEnabled(p.missedEnabled);
    mCutoff->setChecked(p.cutoff);
    mCutoff->setEnabled(p.cutoffEnabled);
    // Shows 05:00:00 while no cut-off is set. The pane's own value stays invalid, and becomes a
    // real time once the user changes the editor.
    mCutoffTime->setTime(p.cutoffTime.isValid() ? p.cutoffTime.time() : QTime(5, 0));
    mCutoffTime->setEnabled(p.cutoffTimeEnabled);
    // The casts give the three different widget classes the one type that the list needs.
    for (QWidget *w : {static_cast<QWidget *>(mCutoff), static_cast<QWidget *>(mCutoffTime),
                       static_cast<QWidget *>(mCutoffHelp)})
        w->setVisible(p.cutoffVisible);
    // The notification help follows the cut-off's visibility too, so it disappears along with the
    // cut-off controls.
    mNotifyHelp->setVisible(p.cutoffVisible);
    // A lock mark beside hidden controls would have nothing to explain, so both flags have to be
    // set.
    mCutoffLock->setVisible(p.cutoffVisible && p.cutoffLockVisible);
    mTimeLock->setVisible(p.timeLockVisible);
    mFrequencyLock->setVisible(p.frequencyLockVisible);
    mEmailLock->setVisible(p.emailLockVisible);
    mNote->setText(p.noteText);
    // A note with text is shown even when noteVisible is false; an empty one appears just when the
    // flag asks for it.
    mNote->setVisible(p.noteVisible || !p.noteText.isEmpty());
}

void SchedulerWindow::reloadTable()
{
    // The controller selects its row again right after.
    mSyncing = true;
    // The reset takes the selection away. With mSyncing set, a selection change reported meanwhile
    // is not passed on as the user choosing no row.
    mModel->reload();
    mTable->resizeColumnsToContents();
    // Comes after the columns have taken the width of their contents, because it works out the
    // account's width from what the other columns leave.
    fitColumns();
    mSyncing = false;
}

// Sets the account column's width by hand; frequency, being the stretch column, fills what
// remains. With 400 pixels left, an account wanting 300 and a frequency wanting 150, the account
// gets min(300, max(200, 250)) = 250 and the frequency its 150. If the frequency wants 350, the
// account gets max(200, 50) = 200.
void SchedulerWindow::fitColumns()
{
    QHeaderView *header = mTable->horizontalHeader();
    const int account = ScheduleTableModel::Account, frequency = ScheduleTableModel::Frequency;
    int left = mTable->viewport()->width();
    for (int column = 0; column < ScheduleTableModel::ColumnCount; ++column)
        if (column != account && column != frequency)
            left -= header->sectionSize(column);
    // The larger of header and contents, so neither is cut when there is room. The cast is needed
    // because sizeHintForColumn is public in QAbstractItemView but protected in QTableView.
    const int wantAccount = std::max(header->sectionSizeHint(account),
                                     static_cast<QAbstractItemView *>(mTable)->sizeHintForColumn(account));
    const int wantFrequency = std::max(header->sectionSizeHint(frequency),
                                       static_cast<QAbstractItemView *>(mTable)->sizeHintForColumn(frequency));
    // The account whole when both fit; otherwise at least half of what is
    // left, more when the frequency needs less.
    const int width = std::min(wantAccount, std::max(left / 2, left - wantFrequency));
    // In a very narrow table the amount left can fall below zero; the header's minimum keeps the
    // column at a usable width.
    header->resizeSection(account, std::max(width, header->minimumSectionSize()));
}

// Refits the columns when the table's viewport changes size. The event is passed on afterwards, so
// the table still handles its own resize.
bool SchedulerWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (mTable && watched == mTable->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QWidget::eventFilter(watched, event);
}

// Reports a selection made in the table to the controller, then checks that the table still shows
// the row the controller settled on. Rows here are display rows, after sorting, and -1 stands for
// none.
void SchedulerWindow::selectionChangedByView()
{
    if (mSyncing)
        return;
    const QModelIndexList rows = mTable->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    mController->userSelectedRow(row);
    // Saving the previous row reloads the table; show the row now chosen.
    const int chosen = mController->selectedRow();
    // The selection is read again because the call above may have reset the table, and the earlier
    // indexes would then no longer be valid.
    const QModelIndexList now = mTable->selectionModel()->selectedRows();
    if (chosen >= 0 && (now.isEmpty() || now.first().row() != chosen)) {
        // The row is already the controller's, so selecting it must not start another round
        // through this method.
        mSyncing = true;
        mTable->selectRow(chosen);
        mSyncing = false;
    }
}

// mSyncing is left alone here, so the controller hears of the row just as if the user had clicked
// it.
void SchedulerWindow::selectDisplayRow(int row) { mTable->selectRow(row); }

void SchedulerWindow::stopFromMenu()
{
    // Asks again at the moment of the click, since the menu's entry was enabled when the menu
    // opened and the job may have ended since.
    if (mController->validateMenuItem(true))
        mController->stopScheduleFromMenu();
}

void SchedulerWindow::showSchedulerMainWindow()
{
    // Has to come before show(), because it tells the controller whether the window was already
    // open.
    mController->showSchedulerMainWindow(isVisible());
    // A window that is already open keeps the size the user gave it. One that was hidden opens at
    // 1120 by 600, or larger where its layout asks for more.
    if (!isVisible())
        resize(sizeHint().expandedTo(QSize(1120, 600)));
    show();
    raise();
    activateWindow();
}

// With unsaved changes the first pass refuses to close and asks; the answer sets mClosing and
// calls close() again. The second pass then goes through even if hasUnsavedSchedule() is still
// true, as it may be when the user chose not to save. Without the flag the question would come up
// again and again.
void SchedulerWindow::closeEvent(QCloseEvent *event)
{
    mEditSheet->canCloseAllWindows();
    if (mClosing || !mController->hasUnsavedSchedule()) {
        // Cleared so that the same window, shown again later, asks about unsaved changes the next
        // time it is closed.
        mClosing = false;
        mController->windowWillClose();
        event->accept();
        return;
    }
    // The window stays while its save question is open, and closes once
    // it is answered.
    event->ignore();
    // The answer can arrive after the window has been destroyed. The guarded pointer is null by
    // then, and the callback does nothing.
    QPointer<SchedulerWindow> self(this);
    mController->windowWillClose([self] {
        if (!self)
            return;
        self->mClosing = true;
        self->close();
    });
}

// ---- Sheets ---------------------------------------------------------------------------------------

void SchedulerSheetAsker::ask(const QString &message, const QString &title, const QString &defaultButton,
                              const QString &alternateButton, const QString &otherButton, Answered answered)
{
    // Shows one question and returns at once; the result comes later through the callback as 1 for
    // the default button, 0 for the alternate, -1 for the other and NoAnswer when none of them was
    // used. The box deletes itself after closing, so callers keep no pointer to it.
    auto *box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, mWindow);
    box->setObjectName(QStringLiteral("SchedulerSheet"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *first = box->addButton(defaultButton.isEmpty() ? QStringLiteral("OK") : defaultButton,
                                        QMessageBox::AcceptRole);
    // The reject role also makes this the button that Esc stands for, so leaving the box with Esc
    // answers 0 when an alternate button exists.
    QPushButton *second = alternateButton.isEmpty() ? nullptr : box->addButton(alternateButton, QMessageBox::RejectRole);
    QPushButton *third = otherButton.isEmpty() ? nullptr : box->addButton(otherButton, QMessageBox::DestructiveRole);
    box->setDefaultButton(first);
    // The handler captures the box, its buttons and the callback but not the asker, so it does not
    // depend on the asker still being there when the answer comes.
    QObject::connect(box, &QDialog::finished, box, [box, first, second, third, answered = std::move(answered)] {
        const QAbstractButton *clicked = box->clickedButton();
        // Second and third may be null, and so may the clicked button. The null checks keep a box
        // closed without a button from matching a button that was never added.
        const int answer = clicked == first                 ? 1
                           : (second && clicked == second) ? 0
                           : (third && clicked == third)   ? -1
                                                           : NoAnswer;
        if (answered)
            answered(answer);
    });
    // Window-modal (open(), no nested loop): the answer arrives through
    // the finished signal.
    box->open();
}

// The same question with the numbers swapped: the first button answers 0 and the second 1, while
// NoAnswer stays NoAnswer. The first button is still the default one, since the swap is made on
// the answer and not on the buttons.
void SchedulerSheetAsker::askReverse(const QString &message, const QString &title, const QString &firstButton,
                                     const QString &secondButton, Answered answered)
{
    ask(message, title, firstButton, secondButton, QString(), [answered = std::move(answered)](int answer) {
        if (answered)
            answered(answer == 1 ? 0 : answer == 0 ? 1 : NoAnswer);
    });
}

// ---- Log viewer ----------------------------------------------------------------------------------

LogViewerWindow::LogViewerWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    auto *layout = new QVBoxLayout(this);
    mText = new QPlainTextEdit(this);
    mText->setReadOnly(true);
    mText->setAccessibleName(QStringLiteral("Log"));
    layout->addWidget(mText);
    resize(720, 480);
}

void LogViewerWindow::openLogViewerForFile(const QString &path)
{
    setWindowTitle(QFileInfo(path).fileName());
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(f.readAll());
        // The error state is read after the text has been built, because decode() does its work
        // when its result is turned into a QString; asked earlier, it would report nothing.
        // Content that is not valid UTF-8 is not put into the view.
        if (!utf8.hasError())
            mText->setPlainText(text);
    }
    // An open window is brought to the front as well, so one viewer can be used for one file after
    // another.
    show();
    raise();
    activateWindow();
}

} // namespace monitor
