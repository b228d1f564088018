#pragma once
// The status item: a QSystemTrayIcon whose icon, tool tip and menu are
// rebuilt from the controller's menu model whenever it changes. Where the
// desktop has no tray host the monitor runs on without it.
#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace monitor {

class MonitorMenuHost;

// The image of an icon settings key (":/monitor/icons/<value>.png"); the
// sync frames ("sync_menucol1" … "sync_menubw5_alt") are drawn over the
// normal image.
QIcon iconForKey(const QString &key);

class MonitorSyncController;
class MenuIconAnimation;

class MonitorTray : public QObject {
    Q_OBJECT
public:
    explicit MonitorTray(MonitorMenuHost *host, QObject *parent = nullptr);
    ~MonitorTray() override;
    QMenu *menu() const { return mMenu; }
    // The sync submenu and tool-tip line while cloud sync is enabled.
    void setSyncController(MonitorSyncController *sync);
    bool hasSyncController() const { return mSync != nullptr; }
    // The sync animation, while the helper reports work in progress.
    const MenuIconAnimation *syncAnimation() const { return mSyncAnimation; }

private:
    void rebuild();
    void addSyncMenu();
    void updateSyncAnimation();

    MonitorMenuHost *mHost;
    QMenu *mMenu;
    QMenu *mSchedulerMenu;
    QSystemTrayIcon *mTray;
    MonitorSyncController *mSync = nullptr;
    QMenu *mSyncMenu = nullptr;
    QMenu *mRecentMenu = nullptr;
    MenuIconAnimation *mSyncAnimation;
};

} // namespace monitor
