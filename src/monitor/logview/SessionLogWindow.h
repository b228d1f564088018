#pragma once
// The monitor's window of the user's session logs: description and start
// time of each, in the folders' listing order; "View" (or a double click)
// shows the chosen logs in the log viewer window, top row first. The table's context menu
// deletes the chosen logs; it acts only while a row is chosen, and a log
// that cannot be removed stays listed.
#include "monitor/logview/SessionLogList.h"

#include <QWidget>

class QMenu;
class QTreeWidget;

namespace monitor {

class LogViewerWindow;

class SessionLogWindow : public QWidget {
    Q_OBJECT
public:
    explicit SessionLogWindow(QWidget *parent = nullptr);
    ~SessionLogWindow() override;

    // Lists the logs again, selects the first and brings the window up.
    void showLogsWindow();
    void reloadSessionLogs();
    void openSelectedSessionLogs();
    void deleteSelectedSessionLogs();
    // The table's context menu as it stands for the current selection.
    QMenu *contextMenu();
    const QList<SessionLogEntry> &sessionLogArray() const { return mEntries; }
    QTreeWidget *table() const { return mTable; }
    LogViewerWindow *viewer() const { return mViewer; }

private:
    QList<int> selectedRows() const;
    void fillTable();

    QTreeWidget *mTable;
    QMenu *mMenu;
    LogViewerWindow *mViewer;
    QList<SessionLogEntry> mEntries;
};

} // namespace monitor
