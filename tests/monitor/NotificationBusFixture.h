#pragma once
// A monitor test with a private session bus for the notification service
// stand-in; the connections named "service" and "monitor" end with it.
#include "FakeNotificationService.h"
#include "MonitorTestSupport.h"

#include <QDBusConnection>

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
    PrivateSessionBus bus;
    QString address;
};
