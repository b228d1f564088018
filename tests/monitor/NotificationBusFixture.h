#pragma once
// A monitor test with a private session bus for the notification service
// stand-in; the connections named "service" and "monitor" end with it.
#include "FakeNotificationService.h"
#include "MonitorTestSupport.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/SolvaneMonitorController.h"

#include <QDBusConnection>
#include <QUrl>

// A started monitor controller whose notifications go to the test's bus;
// the addresses it opens are kept instead of opened.
struct MonitorOnTheBus {
    explicit MonitorOnTheBus(const QString &address)
        : notifier(QDBusConnection::connectToBus(address, QStringLiteral("monitor"))),
          controller(&channel, nullptr, &notifier)
    {
        controller.openUrl = [this](const QUrl &u) {
            opened << u;
            return true;
        };
        controller.awakeFromNib();
    }
    monitor::DesktopNotifier notifier;
    FakeDaemonChannel channel;
    monitor::SolvaneMonitorController controller;
    QList<QUrl> opened;
};

class MonitorDesktopNotificationTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        if (!PrivateSessionBus::available())
            GTEST_SKIP() << "dbus-daemon is not installed";
        address = bus.start();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
        MonitorTest::TearDown();
    }
    // The user signed in, with one session log of a finished backup; its path.
    QString signedInWithASessionLog(const QString &user) const
    {
        writeLoginDetails(user);
        const QString log = userFile(QStringLiteral(".local/share/Solvane/SessionLogs/Backup_1.log"));
        QDir().mkpath(QFileInfo(log).absolutePath());
        QFile(log).open(QIODevice::WriteOnly);
        return log;
    }
    PrivateSessionBus bus;
    QString address;
};
