#include "monitor/logview/LogViewHost.h"

#include "channel/DaemonChannel.h"
#include "monitor/logview/LogViewController.h"
#include "monitor/logview/LogViewWindow.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

namespace monitor {

LogViewHost::LogViewHost(SolvaneMonitorController *monitor, AlertAsker *asker, DaemonChannel *channel, QObject *parent)
    : QObject(parent), mMonitor(monitor), mAsker(asker)
{
    monitor->hooks.logViewInProgress = [this] { return mViewer ? mViewer->inProgressOperations() : QStringList(); };
    if (channel) {
        connect(channel, &DaemonChannel::disconnected, this, [this] {
            if (mViewer)
                mViewer->removeInprogressLog();
        });
        // After the monitor's own handler has sent its ping with them.
        connect(channel, &DaemonChannel::connected, this, [this] {
            if (!mViewer)
                return;
            mViewer->setRemovedCalledOnce(false);
            mViewer->clearInProgressOperations();
        });
    }
    monitor->hooks.initLogView = [this] { initLogView(); };
    monitor->hooks.startLogView = [this] {
        initLogView();
        LogViewController::setLogsFrom(LogViewController::LastWeek);
        mViewer->DisplayLogsFrom(LogViewController::LastWeek);
    };
    monitor->hooks.receiveLogNotification = [this](const InProgressLogMessage &notice) {
        initLogView();
        // The viewer reads the bus's notices too, which come as maps.
        mViewer->receivelogNotification(notice.toData().toMap());
    };
    monitor->hooks.remoteManage = [this](const RemoteManageMessage &notice) {
        if (notice.channelType() != QLatin1String("DeleteLog"))
            return;
        initLogView();
        // Only the file's name is used: the record is found by it among the
        // user's own day records, never by a path the frame names.
        mViewer->deleteLogFromRemote(QFileInfo(notice.extra.value(QStringLiteral("logFile")).toString()).fileName(),
                                     notice.extra.value(QStringLiteral("operation")).toString());
    };
    connect(monitor, &SolvaneMonitorController::sessionLogsRequested, this, [this] {
        initLogView();
        mWindow->viewSessionLog();
    });
    listen();
}

LogViewHost::~LogViewHost()
{
    mMonitor->hooks.initLogView = nullptr;
    mMonitor->hooks.startLogView = nullptr;
    mMonitor->hooks.receiveLogNotification = nullptr;
    mMonitor->hooks.remoteManage = nullptr;
    mMonitor->hooks.logViewInProgress = nullptr;
}

void LogViewHost::listen()
{
    mListener = new NotificationBus::Listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")), this);
    connect(mListener, &NotificationBus::Listener::noticeReceived, this,
            [this](const NotificationBus::Notice &notice) { noticeReceived(notice.name, notice.info); });
}

void LogViewHost::noticeReceived(const QString &name, const QVariantMap &info)
{
    // The application's notice of a running or finished operation makes
    // the viewer when needed; period changes concern an existing one.
    if (name == HVLocalizedString(QStringLiteral("logNotification"))) {
        initLogView();
        mViewer->receivelogNotification(info);
        return;
    }
    if (mViewer)
        mViewer->periodNotificationReceived(name);
}

void LogViewHost::initLogView()
{
    if (mViewer)
        return;
    mViewer = std::make_unique<LogViewController>();
    mViewer->host.manageSchedules = [this] { mMonitor->manageSchedules(); };
    mViewer->host.post = [](const QString &key, const QString &object) {
        QVariantMap info;
        if (!object.isEmpty())
            info.insert(QStringLiteral("object"), object);
        NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), HVLocalizedString(key), info);
    };
    LogViewController::createPlistForOldSessionLogs();
    LogViewController::MoveOldLogsAtPath(files::path(QStringLiteral("SessionLogsNewFolderPath")));
    mViewer->initializers();
    mWindow = std::make_unique<LogViewWindow>(mViewer.get(), mAsker);
    // Once the close has been handled: the window is not released inside
    // its own event.
    connect(mWindow.get(), &LogViewWindow::closed, this, [this] { clearLog(); }, Qt::QueuedConnection);
}

bool LogViewHost::clearLog()
{
    if (!mViewer || (mWindow && mWindow->isVisible()))
        return false;
    // The slots, not the last notice's flag: that one stays set when the
    // link to the daemon is lost while a backup runs.
    if (mViewer->hasRunningOperations() || mViewer->isDeleteFromWeb() || !mViewer->inProgressOperations().isEmpty())
        return false;
    mWindow.reset();
    mViewer.reset();
    return true;
}

} // namespace monitor
