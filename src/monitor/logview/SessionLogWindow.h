#pragma once
// The monitor's window of the user's session logs: description and start
// time of each, newest first; "View" (or a double click) shows the chosen
// logs in the log viewer window.
#include "monitor/logview/SessionLogList.h"

#include <QWidget>

class QTreeWidget;

namespace monitor {

class LogViewerWindow;

class SessionLogWindow : public QWidget {
    Q_OBJECT
public:
    explicit SessionLogWindow(QWidget *parent = nullptr);
    ~SessionLogWindow() override;

    // Lists the logs again, selects the newest and brings the window up.
    void showLogsWindow();
    void reloadSessionLogs();
    void openSelectedSessionLogs();
    const QList<SessionLogEntry> &sessionLogArray() const { return mEntries; }
    QTreeWidget *table() const { return mTable; }
    LogViewerWindow *viewer() const { return mViewer; }

private:
    QTreeWidget *mTable;
    LogViewerWindow *mViewer;
    QList<SessionLogEntry> mEntries;
};

} // namespace monitor
