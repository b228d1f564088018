// The machine report's 30-day rule on the fake clock, and its form body.
#include "LoginTestSupport.h"

#include "MachineReport.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

using MachineReportRule = LoginFixture;

TEST_F(MachineReportRule, ThirtyWholeDaysThenTheDateMovesOn)
{
    Timing::FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 50)));
    Timing::setClock(&clock);
    const QString file = Paths::standardize(HVLocalizedString(QStringLiteral("InstalledTimeFilePath")));
    EXPECT_FALSE(MachineReport::shouldUpdateMachineDetails()); // no file
    MachineReport::recordInstalledTime();
    EXPECT_EQ(modeOf(file), mode_t(0600));

    // 29 whole days (by the calendar day, not by 24-hour spans): not yet.
    clock.setNow(QDateTime(QDate(2026, 3, 30), QTime(23, 59)));
    EXPECT_FALSE(MachineReport::shouldUpdateMachineDetails());
    clock.setNow(QDateTime(QDate(2026, 3, 31), QTime(0, 1)));
    EXPECT_TRUE(MachineReport::shouldUpdateMachineDetails());
    EXPECT_EQ(PropertyList::readDictionary(file).value("AppInstalledTime").toDateTime().date(), QDate(2026, 3, 31));
    EXPECT_FALSE(MachineReport::shouldUpdateMachineDetails());
    Timing::setClock(nullptr);
}

TEST_F(MachineReportRule, EveryValueIsPercentEscaped)
{
    const QByteArray body = MachineReport::body({"a+b@x.com", "p&w=d", "my mac", "id/1", "22.04", "1.2"});
    EXPECT_EQ(body, QByteArray("username=a%2Bb%40x.com&password=p%26w%3Dd&device_name=my%20mac&device_id=id%2F1"
                               "&enabled=1&os=Mac%20OS%2022.04&version=1.2"));
}
