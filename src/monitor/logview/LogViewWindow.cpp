/*
 * Shows the operation log as a sortable table above a details pane, and lets the user change the
 * period, follow links, delete and export. LogListModel reads the controller's rows live; on the
 * controller's listChanged signal the window resets the model and looks the selected record up
 * again. A selection change ends in showSelection, which has LogDetails build the texts and shows
 * either the detail tabs or the four sync lists. Bringing the window up takes two steps:
 * viewSessionLog notes the request and starts the fill, then showLogsWindow, called back through a
 * controller hook, shows it. The controller must outlive the window.
 */
#include "monitor/logview/LogViewWindow.h"

#include "interface/MonitorDrawing.h"
#include "interface/SolvaneStyle.h"
#include "monitor/logview/LogDetails.h"
#include "monitor/logview/LogOperationIcons.h"
#include "utility/AlertAsker.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCloseEvent>
#include <QPointer>
#include <QAbstractTableModel>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace monitor {

// Keeps no copy of the rows: counts, texts and icons come from the controller at the moment the
// view asks. Once the controller's list has changed, refresh() has to run before the view's
// indexes can be relied on again.
class LogListModel : public QAbstractTableModel {
public:
    explicit LogListModel(LogViewController *c, QObject *parent) : QAbstractTableModel(parent), mC(c) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(mC->rows().size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : LogViewController::ColumnCount;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return mC->cellText(index.row(), index.column());
        // The row is checked because at() needs one in range, while the index may date from before
        // the list became shorter.
        if (role == Qt::DecorationRole && index.column() == LogViewController::OperationColumn
            && index.row() < mC->rows().size()) {
            const QIcon icon = operationIcon(operationIconName(mC->rows().at(index.row()).optype()));
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        if (role == Qt::FontRole && mC->isRunningRow(index.row())) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return QVariant();
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        // In the order of the controller's columns. The bound checked below is ColumnCount and not
        // the length of this array, so a column added there needs a title here.
        static const char *titles[] = {"Operation", "Date / Time", "Duration", "Status", "Files"};
        return section >= 0 && section < LogViewController::ColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
    }
    void sort(int column, Qt::SortOrder order) override { mC->sortByColumn(column, order); }
    // A full reset makes the view drop its selection without a selectionChanged signal, so the
    // caller has to restore the selection or empty the details itself.
    void refresh()
    {
        beginResetModel();
        endResetModel();
    }

private:
    LogViewController *mC;
};

namespace {
// A read-only text view with a context menu of its own (named for the
// view): copying the selection and selecting all, nothing else (no
// editing, no plug-ins of the desktop).
QTextBrowser *textView(const char *menuName)
{
    auto *v = new QTextBrowser;
    // With both settings off a click on a link only emits anchorClicked, and linkClicked decides
    // what happens. Otherwise the browser would try to load the target in place of the log.
    v->setOpenLinks(false);
    v->setOpenExternalLinks(false);
    auto *menu = new QMenu(v);
    menu->setObjectName(QLatin1String(menuName));
    QAction *copy = menu->addAction(QStringLiteral("Copy"), v, &QTextBrowser::copy);
    copy->setObjectName(QStringLiteral("copy"));
    QAction *all = menu->addAction(QStringLiteral("Select All"), v, &QTextBrowser::selectAll);
    all->setObjectName(QStringLiteral("selectAll"));
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(v, &QWidget::customContextMenuRequested, v, [v, menu, copy](const QPoint &pos) {
        // Set at each opening, since the one menu is reused while the selection in the text comes
        // and goes.
        copy->setEnabled(v->textCursor().hasSelection());
        menu->popup(v->viewport()->mapToGlobal(pos));
    });
    return v;
}
} // namespace

LogViewWindow::LogViewWindow(LogViewController *controller, AlertAsker *asker, QWidget *parent)
    : QWidget(parent), mController(controller), mAsker(asker), mModel(new LogListModel(controller, this))
{
    setWindowTitle(QStringLiteral("%1 Logs").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
    resize(860, 600);
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Show logs of:")));
    mPeriod = new QComboBox;
    // Each item carries its period as data, and the code looks items up by that value and not by
    // position, because the archive item is added and removed later.
    mPeriod->addItem(QStringLiteral("Last week"), LogViewController::LastWeek);
    mPeriod->addItem(QStringLiteral("Last two weeks"), LogViewController::LastTwoWeeks);
    mPeriod->addItem(QStringLiteral("Last month"), LogViewController::LastMonth);
    mPeriod->addItem(QStringLiteral("All logs"), LogViewController::All);
    top->addWidget(mPeriod);
    top->addStretch();
    mHelpButton = new QToolButton;
    mHelpButton->setText(QStringLiteral("?"));
    mHelpButton->setToolTip(QStringLiteral("Online Help"));
    mHelpButton->setAccessibleName(QStringLiteral("Online Help"));
    top->addWidget(mHelpButton);
    layout->addLayout(top);

    auto *split = new QSplitter(Qt::Vertical);
    mTable = new QTableView;
    mTable->setIconSize(QSize(12, 12));
    mTable->setModel(mModel);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Newest first, as the list is filled.
    mTable->horizontalHeader()->setSortIndicator(LogViewController::DateTimeColumn, Qt::DescendingOrder);
    // Turning sorting on sorts at once by the header's current indicator, so the indicator has to
    // be set before this call.
    mTable->setSortingEnabled(true);
    mTable->setWordWrap(false);
    mTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    mTable->horizontalHeader()->setSectionResizeMode(LogViewController::OperationColumn, QHeaderView::Stretch);
    mTable->verticalHeader()->hide();
    mTable->setContextMenuPolicy(Qt::CustomContextMenu);
    GradientHighlight::install(mTable, GradientHighlight::Kind::Table);
    split->addWidget(mTable);

    mPanes = new QStackedWidget;
    mTabs = new LogTabView;
    mSummaryView = textView("mSummaryMenu");
    mDetailView = textView("mDetailMenu");
    // Not added as a tab here: showSelection inserts it in front of the details only for a record
    // that has a summary.
    mSummaryTab = mSummaryView;
    mTabs->addTab(mDetailView, QStringLiteral("Details"));
    mPanes->addWidget(mTabs);
    mSyncTabs = new LogTabView;
    // Both arrays run parallel to mSyncViews, and showSelection fills the views by the same
    // positions: 0 uploaded, 1 downloaded, 2 renamed, 3 deleted. A change of order has to be made
    // in all of these places.
    const char *syncTitles[] = {"Uploaded", "Downloaded", "Renamed", "Deleted"};
    const char *syncMenus[] = {"mUploadMenu", "mDownloadMenu", "mRenameMenu", "mDeleteMenu"};
    for (int i = 0; i < 4; ++i) {
        mSyncViews[i] = textView(syncMenus[i]);
        mSyncTabs->addTab(mSyncViews[i], QString::fromLatin1(syncTitles[i]));
    }
    mPanes->addWidget(mSyncTabs);
    split->addWidget(mPanes);
    split->setSizes({260, 300});
    layout->addWidget(split, 1);

    auto *buttons = new QHBoxLayout;
    auto *del = new QPushButton(QStringLiteral("Delete"));
    auto *exp = new QPushButton(QStringLiteral("Export…"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    // The window's one filled button: white title on the primary blue.
    close->setMinimumHeight(30);
    close->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-size: 14px; "
                                        "border: 2px solid %1; border-radius: 4px; padding: 4px 18px; }"
                                        "QPushButton:pressed { background: rgb(0, 90, 150); }")
                             .arg(NamedColors::color(QStringLiteral("PrimaryButtonsColor")).name()));
    buttons->addWidget(del);
    buttons->addWidget(exp);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(del, &QPushButton::clicked, this, &LogViewWindow::deleteSelected);
    connect(exp, &QPushButton::clicked, this, &LogViewWindow::exportSelected);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(mHelpButton, &QToolButton::clicked, this, [this] {
        const QUrl help = LogDetails::onlineHelpAddress();
        if (help.isValid() && openUrl)
            openUrl(help);
    });
    // The activated signal comes only from a choice by the user, so the setCurrentIndex call in
    // viewSessionLog does not start a second load.
    connect(mPeriod, &QComboBox::activated, this, [this](int index) {
        const int tag = mPeriod->itemData(index).toInt();
        if (tag == LogViewController::Archive)
            mController->showArchiveLogs();
        else
            mController->choosePeriod(tag);
    });
    connect(mTable, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex clicked = mTable->indexAt(pos);
        if (!clicked.isValid())
            return;
        // A lone or missing selection moves to the row under the pointer, so that the menu acts on
        // what was clicked. A selection of several rows is left alone here, so that the menu can
        // act on all of them.
        if (!mTable->selectionModel()->isRowSelected(clicked.row(), {}) && selectedRows().size() <= 1)
            selectRow(clicked.row());
        auto *menu = new QMenu(this);
        // A new menu is made for each request; without this they would pile up as children of the
        // window.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Delete"), this, &LogViewWindow::deleteSelected);
        menu->addAction(QStringLiteral("Export…"), this, &LogViewWindow::exportSelected);
        menu->addSeparator();
        menu->addAction(QStringLiteral("Delete All"), this, &LogViewWindow::deleteAllRows);
        menu->popup(mTable->viewport()->mapToGlobal(pos));
    });
    for (QTextBrowser *v : {mSummaryView, mDetailView, mSyncViews[0], mSyncViews[1], mSyncViews[2], mSyncViews[3]})
        connect(v, &QTextBrowser::anchorClicked, this, &LogViewWindow::linkClicked);

    // The selected record is found again by value, because its row number may have changed: with
    // one new row on top, a record at row 2 is now at row 3. If it is gone, showSelection runs
    // with nothing selected and empties the pane.
    connect(mController, &LogViewController::listChanged, this, [this] {
        const LogNode keep = mSelected;
        mModel->refresh();
        const int row = int(mController->rows().indexOf(keep));
        if (row >= 0)
            selectRow(row);
        else
            showSelection();
    });
    connect(mController, &LogViewController::selectFirstRowRequested, this, [this] { selectRow(0); });
    // setModel gave the table this selection model, so the connection has to come after it.
    connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LogViewWindow::showSelection);
    mController->host.showLogsWindow = [this] { showLogsWindow(); };
}

// The hook captures this window, so it is cleared before the window goes. LogViewHost releases the
// window ahead of the controller, which keeps the pointer valid here.
LogViewWindow::~LogViewWindow() { mController->host.showLogsWindow = nullptr; }

bool LogViewWindow::syncPaneShown() const { return mPanes->currentWidget() == mSyncTabs; }

// A row outside the list, such as row 0 of an empty one, clears the selection and the details.
// showSelection is called directly because the selection model stays silent when the selection
// does not change, for instance when the row was already selected.
void LogViewWindow::selectRow(int row)
{
    if (row < 0 || row >= mModel->rowCount()) {
        mTable->clearSelection();
        showSelection();
        return;
    }
    mTable->selectRow(row);
    mTable->scrollTo(mModel->index(row, 0));
    showSelection();
}

QList<int> LogViewWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : mTable->selectionModel()->selectedRows())
        rows << i.row();
    return rows;
}

// Fills the pane from the first of the selected rows; the others only count for deleting and
// exporting.
void LogViewWindow::showSelection()
{
    const QList<int> rows = selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first();
    // Every view is emptied first: nothing of the previous record stays.
    for (QTextBrowser *v : {mSummaryView, mDetailView, mSyncViews[0], mSyncViews[1], mSyncViews[2], mSyncViews[3]})
        v->clear();
    if (row < 0 || row >= mController->rows().size()) {
        // Forgetting the record makes the next one count as new, so it opens on its first tab.
        mSelected = LogNode();
        return;
    }
    const LogNode node = mController->rows().at(row);
    // Compared before mSelected is overwritten; the result decides at the end whether the open tab
    // is kept.
    const bool same = node == mSelected;
    mSelected = node;
    const LogDetailsContent c = LogDetails::build(node);
    if (c.sync) {
        mSyncViews[0]->setHtml(c.syncUp);
        mSyncViews[1]->setHtml(c.syncDown);
        mSyncViews[2]->setHtml(c.rename);
        mSyncViews[3]->setHtml(c.remove);
        mPanes->setCurrentWidget(mSyncTabs);
        return;
    }
    mPanes->setCurrentWidget(mTabs);
    mDetailView->setHtml(c.detail);
    const int summaryIndex = mTabs->indexOf(mSummaryTab);
    if (c.summary) {
        if (summaryIndex < 0)
            mTabs->insertTab(0, mSummaryTab, QStringLiteral("Summary"));
        mSummaryView->setHtml(*c.summary);
    } else if (summaryIndex >= 0) {
        // removeTab takes the page out without deleting it, so the same view can be inserted again
        // for a later record.
        mTabs->removeTab(summaryIndex);
    }
    // A list refresh that restores the same record leaves the reader on the open tab, say Details
    // at index 1. Another record starts at index 0, which is Summary if it has one and Details
    // otherwise.
    if (!same)
        mTabs->setCurrentIndex(0);
}

// LogDetails classifies the address, and only one classed as OpenFile reaches openUrl. The other
// two kinds go through host hooks, which may be unset and are checked first.
void LogViewWindow::linkClicked(const QUrl &url)
{
    switch (LogDetails::linkAction(url)) {
    case LogDetails::Link::Preferences:
        if (mController->host.post)
            mController->host.post(QStringLiteral("OpenPreferencesNotification"), QStringLiteral("ViewExclude"));
        break;
    case LogDetails::Link::Scheduler:
        if (mController->host.manageSchedules)
            mController->host.manageSchedules();
        break;
    case LogDetails::Link::OpenFile:
        if (openUrl)
            openUrl(url);
        break;
    case LogDetails::Link::None: break;
    }
}

void LogViewWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Qt hides the window only after this handler returns, so it still counts as visible here.
    // LogViewHost takes the signal through a queued connection, and its clearLog then finds the
    // window hidden.
    emit closed();
}

void LogViewWindow::viewSessionLog()
{
    // Set before the fill starts, so that the request is already noted even if the controller
    // calls showLogsWindow from within DisplayLogsFrom.
    mShowRequested = true;
    if (isVisible()) {
        showLogsWindow();
        return;
    }
    // The archive item only while there are old logs to show.
    const int archive = mPeriod->findData(int(LogViewController::Archive));
    const bool oldLogs = LogViewController::isOldSessionLogsFolderExist();
    if (oldLogs && archive < 0)
        mPeriod->addItem(QStringLiteral("Archived logs"), int(LogViewController::Archive));
    else if (!oldLogs && archive >= 0)
        mPeriod->removeItem(archive);
    const int tag = mController->logsFrom();
    const int index = mPeriod->findData(tag);
    if (index >= 0)
        mPeriod->setCurrentIndex(index);
    mController->initializers();
    mController->DisplayLogsFrom(tag);
}

// Does nothing unless viewSessionLog asked for the window, so a list filled for another reason
// does not bring it up. One request shows it once.
void LogViewWindow::showLogsWindow()
{
    if (!mShowRequested)
        return;
    mShowRequested = false;
    show();
    raise();
    activateWindow();
    selectRow(0);
    mTable->setFocus();
}

void LogViewWindow::deleteSelected()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The records themselves are kept, not their row numbers, since the list can change while the
    // question is open. If rows 1 and 3 were chosen and a new row arrives on top, the lookup in go
    // finds them at 2 and 4; a record that has gone is skipped.
    const QList<LogNode> chosen = [&] {
        QList<LogNode> l;
        for (int r : rows)
            l << mController->rows().value(r);
        return l;
    }();
    // The question may outlive the window (released when it closes): the
    // answer then does nothing.
    auto go = [self = QPointer<LogViewWindow>(this), chosen] {
        if (!self)
            return;
        LogViewController *mController = self->mController;
        // The rows of the records that were asked about, as they stand now.
        QList<int> now;
        for (const LogNode &n : chosen) {
            const int r = int(mController->rows().indexOf(n));
            if (r >= 0)
                now << r;
        }
        mController->deleteRows(now);
    };
    // Without an asker the deletion runs at once, with no question.
    if (!mAsker) {
        go();
        return;
    }
    mAsker->ask(QStringLiteral("Would you like to delete selected item(s)?"),
                HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
                QString(), [go](int answer) {
                    if (answer == 1)
                        go();
                });
}

void LogViewWindow::deleteAllRows()
{
    if (mController->rows().isEmpty())
        return;
    if (!mAsker) {
        mController->deleteAll();
        return;
    }
    // No records are captured, unlike in deleteSelected: the answer applies to the list as it
    // stands when it arrives.
    mAsker->ask(QStringLiteral("Would you like to delete all item(s)?"),
                HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
                QString(), [self = QPointer<LogViewWindow>(this)](int answer) {
                    if (self && answer == 1)
                        self->mController->deleteAll();
                });
}

QString LogViewWindow::exportStartFolder()
{
    const QString home = FileRegistry::runningUserHome();
    const QString desktop = QDir(home).filePath(QStringLiteral("Desktop"));
    // The check also covers a home without a Desktop folder, where the chooser starts in the home
    // itself.
    return QFileInfo(desktop).isDir() ? desktop : home;
}

void LogViewWindow::exportSelected()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Export logs"), exportStartFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    connect(dialog, &QFileDialog::fileSelected, this, [this, rows](const QString &folder) {
        // Success ends here, and so does a failure when there is no asker to report it.
        if (mController->exportRows(rows, folder) || !mAsker)
            return;
        mAsker->ask(QStringLiteral("Selected folder doesn't have write permission. "),
                    QStringLiteral("Unable to write the file(s)"), QStringLiteral("Select another"), QStringLiteral("OK"),
                    QString(), [self = QPointer<LogViewWindow>(this)](int answer) {
                        // Starts over with a new folder chooser and the rows selected by then.
                        if (self && answer == 1)
                            self->exportSelected();
                    });
    });
    // Returns at once; the chosen folder arrives through fileSelected, and a cancelled dialog
    // exports nothing.
    dialog->open();
}

} // namespace monitor
