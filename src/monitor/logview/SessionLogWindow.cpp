/*
 * Lists the user's session log files in a window of their own, where the selected ones can be
 * opened in a viewer or deleted from disk. reloadSessionLogs reads the folder into mEntries and
 * fillTable builds one table item per entry, tagged with the entry's index. Opening and deleting
 * go back from the selected items to the files through selectedRows, so the table has to be
 * rebuilt whenever mEntries changes.
 */
#include "monitor/logview/SessionLogWindow.h"
#include "interface/MonitorDrawing.h"

#include "monitor/MonitorFileRegistry.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace monitor {

SessionLogWindow::SessionLogWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), mTable(new QTreeWidget(this)), mMenu(new QMenu(this)),
      mViewer(new LogViewerWindow(this))
{
    setObjectName(QStringLiteral("sessionLogWindow"));
    setWindowTitle(QStringLiteral("%1 - Session Logs").arg(HVLocalizedString(QStringLiteral("ApplicationFullName"))));
    mTable->setObjectName(QStringLiteral("sessionLogTableView"));
    mTable->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Start Time")});
    mTable->setRootIsDecorated(false);
    mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    mTable->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    mTable->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    GradientHighlight::install(mTable, GradientHighlight::Kind::Outline);
    auto *view = new QPushButton(QStringLiteral("View"), this);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(view);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mTable);
    layout->addLayout(buttons);
    resize(520, 360);
    connect(view, &QPushButton::clicked, this, &SessionLogWindow::openSelectedSessionLogs);
    // Only hides the window, so the object can be shown again by showLogsWindow, which reads the
    // folder afresh.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    connect(mTable, &QTreeWidget::itemDoubleClicked, this, &SessionLogWindow::openSelectedSessionLogs);
    mMenu->setObjectName(QStringLiteral("sessionLogMenu"));
    QAction *remove = mMenu->addAction(QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("sessionLogDelete"));
    connect(remove, &QAction::triggered, this, &SessionLogWindow::deleteSelectedSessionLogs);
    mTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mTable, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { contextMenu()->popup(mTable->viewport()->mapToGlobal(at)); });
}

// Enables the actions by the current selection, so the menu has to be fetched through here each
// time it opens.
QMenu *SessionLogWindow::contextMenu()
{
    const bool chosen = !mTable->selectedItems().isEmpty();
    for (QAction *action : mMenu->actions())
        action->setEnabled(chosen);
    return mMenu;
}

// Returns indexes into mEntries in ascending order, whatever order the items were selected in;
// deleteSelectedSessionLogs relies on that. A tag outside the list is dropped.
QList<int> SessionLogWindow::selectedRows() const
{
    QList<int> rows;
    for (QTreeWidgetItem *item : mTable->selectedItems()) {
        const int i = item->data(0, Qt::UserRole).toInt();
        if (i >= 0 && i < mEntries.size())
            rows.append(i);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

SessionLogWindow::~SessionLogWindow() = default;

void SessionLogWindow::reloadSessionLogs()
{
    mEntries = SessionLogList::read(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SessionLogsNewFolderPath));
    fillTable();
}

void SessionLogWindow::fillTable()
{
    mTable->clear();
    for (int i = 0; i < mEntries.size(); ++i) {
        const SessionLogEntry &e = mEntries.at(i);
        // The C locale keeps the month names English on every system, and AP makes the hours run
        // to 12: 14:07:09 shows as 02:07:09 PM. An entry without a start time gets an empty cell.
        const QString start = e.startTime.isValid()
                                  ? QLocale::c().toString(e.startTime, QStringLiteral("MMM dd, yyyy hh:mm:ss AP"))
                                  : QString();
        auto *item = new QTreeWidgetItem(mTable, {e.description, start});
        item->setData(0, Qt::UserRole, i);
        item->setToolTip(0, e.filePath);
    }
}

void SessionLogWindow::showLogsWindow()
{
    reloadSessionLogs();
    // Selects the newly read list's first entry, so View has something to act on; an empty list
    // leaves nothing selected.
    if (mTable->topLevelItemCount() > 0)
        mTable->setCurrentItem(mTable->topLevelItem(0));
    show();
    raise();
    activateWindow();
    mTable->setFocus();
}

void SessionLogWindow::openSelectedSessionLogs()
{
    for (const int i : selectedRows())
        mViewer->openLogViewerForFile(mEntries.at(i).filePath);
}

void SessionLogWindow::deleteSelectedSessionLogs()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // Highest first, so that the rows still to go keep their places.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        if (QFile::remove(mEntries.at(*it).filePath))
            mEntries.removeAt(*it);
    // The items' tags are out of date once entries have gone, so the table is built anew.
    fillTable();
}

} // namespace monitor
