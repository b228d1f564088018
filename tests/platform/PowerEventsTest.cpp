#include "platform/PowerEvents.h"
#include "platform/Timing.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray alarmText(const TestRoot &root)
{
    QFile alarm(root.file(QStringLiteral("/sys/class/rtc/rtc0/wakealarm")));
    return alarm.open(QIODevice::ReadOnly) ? alarm.readAll() : QByteArray();
}

} // namespace

// "In the future" is judged on the clock in force, so a daemon on a test
// clock far from real time arms its alarms like one on the real clock.
TEST(PowerEvents, WakeTimeIsJudgedOnTheClockInForce)
{
    TestRoot root;
    root.writeFile(QStringLiteral("/sys/class/rtc/rtc0/wakealarm"), QByteArray());
    Timing::FakeClock fake{QDateTime(QDate(2021, 3, 1), QTime(8, 59, 20))};
    Timing::setClock(&fake);

    QString reason;
    const QDateTime soon = Timing::now().addSecs(40);
    ASSERT_TRUE(PowerEvents::scheduleWakeAt(soon, &reason)) << reason.toStdString();
    EXPECT_EQ(alarmText(root), QByteArray::number(soon.toSecsSinceEpoch()) + '\n');

    fake.setNow(QDateTime(QDate(2031, 3, 1), QTime(9, 0)));
    EXPECT_FALSE(PowerEvents::scheduleWakeAt(soon, &reason));
    EXPECT_FALSE(PowerEvents::scheduleWakeAt(QDateTime(), &reason));
}
