// The notification bus between the programs: a name alone, a name with its
// information, and information too long for one datagram.
#include "platform/NotificationBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

template <class Pred>
bool turnUntil(Pred done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(NotificationBus, NamesArriveWithTheirInformation)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/bus");
    NotificationBus::Listener listener(folder);
    ASSERT_TRUE(listener.isListening());
    QList<NotificationBus::Notice> heard;
    QStringList names;
    QObject::connect(&listener, &NotificationBus::Listener::noticeReceived,
                     [&](const NotificationBus::Notice &n) { heard << n; });
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived,
                     [&](const QString &name, uint) { names << name; });

    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("ViewLogs")), 1);
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("logNotification"),
                                    {{"opType", "Backup"}, {"Status", "Inprogress"}, {"StartTime", "03-03-2026 14:00:00"}}),
              1);
    // Too long for one datagram: not sent at all, never cut.
    EXPECT_EQ(NotificationBus::post(folder, QStringLiteral("logNotification"), {{"logFilePath", QString(5000, u'x')}}), 0);
    ASSERT_TRUE(turnUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(names, QStringList({"ViewLogs", "logNotification"}));
    EXPECT_TRUE(heard.at(0).info.isEmpty());
    EXPECT_EQ(heard.at(1).name, QStringLiteral("logNotification"));
    EXPECT_EQ(heard.at(1).info.value("Status").toString(), QStringLiteral("Inprogress"));
    EXPECT_EQ(heard.at(1).info.value("StartTime").toString(), QStringLiteral("03-03-2026 14:00:00"));
    EXPECT_EQ(heard.at(1).info.size(), 3);
}
