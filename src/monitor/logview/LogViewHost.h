#pragma once
// Hosts the log viewer in the monitor: fills the controller's hooks (the
// viewer made at start-up, the daemon's "InProgressLog" notices, the web
// console's "DeleteLog"), follows the period notifications of the bus and
// shows the log window when asked for it ("ViewLogs", the start marker).
#include <QObject>
#include <QVariantMap>

#include <memory>

class AlertAsker;
class DaemonChannel;

namespace NotificationBus {
class Listener;
}

namespace monitor {

class LogViewController;
class LogViewWindow;
class SolvaneMonitorController;

class LogViewHost : public QObject {
    Q_OBJECT
public:
    // channel (optional): a lost link drops the running rows, and the next
    // connection reports them to the daemon in the monitor's ping.
    LogViewHost(SolvaneMonitorController *monitor, AlertAsker *asker, DaemonChannel *channel = nullptr,
                QObject *parent = nullptr);
    ~LogViewHost() override;

    // Made once, on first need.
    void initLogView();
    LogViewController *viewer() const { return mViewer.get(); }
    LogViewWindow *window() const { return mWindow.get(); }
    // After the log window closed: the viewer, its store and its window go
    // (made again on the next need), unless the viewer still holds
    // something only it knows: a running operation's row, a web deletion
    // not yet carried out, or the running operations to report at the
    // next connection. Whether they went.
    bool clearLog();
    // A notification of the bus: "logNotification" with its notice, or a
    // period change.
    void noticeReceived(const QString &name, const QVariantMap &info);

private:
    void listen();

    SolvaneMonitorController *mMonitor;
    AlertAsker *mAsker;
    std::unique_ptr<LogViewController> mViewer;
    std::unique_ptr<LogViewWindow> mWindow;
    NotificationBus::Listener *mListener = nullptr;
};

} // namespace monitor
