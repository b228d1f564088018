#include "monitor/MonitorTray.h"

#include "monitor/MonitorSyncController.h"
#include "monitor/SolvaneMonitorController.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVLogger.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace monitor {

QIcon iconForKey(const QString &key)
{
    return QIcon(QStringLiteral(":/monitor/icons/%1.png").arg(HVLocalizedString(key)));
}

MonitorTray::MonitorTray(SolvaneMonitorController *controller, QObject *parent)
    : QObject(parent), mController(controller), mMenu(new QMenu), mSchedulerMenu(new QMenu),
      mTray(new QSystemTrayIcon(this))
{
    mMenu->setObjectName(QStringLiteral("trayMenu"));
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        HVLogger::logMonitorTrace(QStringLiteral("No tray host on this desktop; the monitor runs without its icon"));
    connect(mMenu, &QMenu::aboutToShow, mController, &SolvaneMonitorController::menuWillOpen);
    connect(&mController->menu(), &MenuModel::changed, this, &MonitorTray::rebuild);
    mTray->setContextMenu(mMenu);
    rebuild();
    mTray->show();
}

MonitorTray::~MonitorTray()
{
    delete mMenu;
    delete mSchedulerMenu;
    delete mSyncMenu;
}

void MonitorTray::setSyncController(MonitorSyncController *sync)
{
    mSync = sync;
    if (!mSyncMenu)
        mSyncMenu = new QMenu;
    connect(sync, &MonitorSyncController::stateChanged, this, &MonitorTray::rebuild);
    rebuild();
}

void MonitorTray::rebuild()
{
    const MenuModel &model = mController->menu();
    mMenu->clear();
    mSchedulerMenu->clear();
    for (const MenuItem &item : model.items()) {
        QMenu *target = item.inSchedulerSubmenu ? mSchedulerMenu : mMenu;
        QAction *action = nullptr;
        if (item.tag == MenuTag::ScheduledJobs) {
            mSchedulerMenu->setTitle(item.title);
            action = mMenu->addMenu(mSchedulerMenu);
        } else {
            if (item.tag == MenuTag::Quit)
                mMenu->addSeparator();
            action = target->addAction(item.title);
            const int tag = item.tag;
            connect(action, &QAction::triggered, mController, [this, tag] { mController->triggerMenuItem(tag); });
        }
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(*item.checked);
        }
        action->setEnabled(item.enabled);
        action->setVisible(item.visible);
        // The "Cirrane" submenu follows the web-access item.
        if (item.tag == MenuTag::WebAccess && mSync && mSyncMenu && mSync->isSyncEnabled()) {
            mSyncMenu->clear();
            mSyncMenu->setTitle(QStringLiteral("Cirrane"));
            for (const SyncMenuEntry &entry : mSync->syncMenu()) {
                QAction *sub = mSyncMenu->addAction(entry.title);
                sub->setEnabled(entry.enabled);
                sub->setToolTip(entry.toolTip);
                QFont font = sub->font();
                font.setBold(entry.bold);
                sub->setFont(font);
                const SyncMenuEntry::Action what = entry.action;
                connect(sub, &QAction::triggered, mSync, [this, what] { mSync->triggerSyncMenu(what); });
            }
            mSyncMenu->menuAction()->setData(MonitorSyncController::kSyncMenuTag);
            mMenu->addMenu(mSyncMenu);
            mMenu->addSeparator();
        }
    }
    mTray->setIcon(iconForKey(model.iconKey()));
    mTray->setToolTip(mSync ? mSync->toolTip(model.toolTip()) : model.toolTip());
}

} // namespace monitor
