#pragma once
// The status item: a QSystemTrayIcon whose icon, tool tip and menu are
// rebuilt from the controller's menu model whenever it changes. Where the
// desktop has no tray host the monitor runs on without it.
#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace monitor {

class SolvaneMonitorController;

// The image of an icon settings key (":/monitor/icons/<value>.png").
QIcon iconForKey(const QString &key);

class MonitorSyncController;

class MonitorTray : public QObject {
    Q_OBJECT
public:
    explicit MonitorTray(SolvaneMonitorController *controller, QObject *parent = nullptr);
    ~MonitorTray() override;
    QMenu *menu() const { return mMenu; }
    // The sync submenu and tool-tip line while cloud sync is enabled.
    void setSyncController(MonitorSyncController *sync);

private:
    void rebuild();

    SolvaneMonitorController *mController;
    QMenu *mMenu;
    QMenu *mSchedulerMenu;
    QSystemTrayIcon *mTray;
    MonitorSyncController *mSync = nullptr;
    QMenu *mSyncMenu = nullptr;
};

} // namespace monitor
