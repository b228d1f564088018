#include "utility/HVUtility.h"

#include "TestRoot.h"
#include "platform/Timing.h"
#include "settingskeys/Program.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Fixed POSIX zones need no zone database: "UTC0" and "EST5" (UTC-5, no
// daylight saving).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *tz)
        : mHad(qEnvironmentVariableIsSet("TZ")), mPrevious(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (mHad)
            qputenv("TZ", mPrevious);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool mHad;
    QByteArray mPrevious;
};

class Dates : public ::testing::Test {
protected:
    void SetUp() override { Timing::setClock(&clock); }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        Program::setKind(ProgramKind::Daemon);
    }
    void setNow(int h, int m, int s) { clock.setNow(QDateTime(QDate(2026, 3, 5), QTime(h, m, s))); }

    ScopedTimeZone zone{"EST5"};
    Timing::FakeClock clock;
};

} // namespace

TEST_F(Dates, CurrentTimeStamps)
{
    setNow(14, 7, 9);
    EXPECT_EQ(HVUtility::getLogTime(), "03-05-2026-14-07-09");
    EXPECT_EQ(HVUtility::getSessionLogTime(), "03-05-2026 14:07:09");
    EXPECT_EQ(HVUtility::getSessionLogDisplayTime(), "Mar 05, 2026 02:07:09 PM");
    setNow(0, 30, 0);
    EXPECT_EQ(HVUtility::getSessionLogDisplayTime(), "Mar 05, 2026 12:30:00 AM");

    const QDateTime fiveAM = HVUtility::getDefault5AMDateValue();
    EXPECT_EQ(fiveAM.date(), QDate(2026, 3, 5));
    EXPECT_EQ(fiveAM.time(), QTime(5, 0, 0));
    EXPECT_EQ(fiveAM.timeSpec(), Qt::LocalTime);
}

TEST_F(Dates, ConvertDateFormatToUnixPerProgram)
{
    struct Row {
        const char *zone;
        QString text;
        QString application, other;
    };
    const Row rows[] = {
        {"UTC0", "01-01-1970 00:00:01", "1000000", "1"},
        {"EST5", "01-01-1970 00:00:01", "18001000000", "18001"},
        // After January 2038 a 32-bit count would wrap.
        {"UTC0", "06-15-2040 12:00:00", "2223374400000000", "2223374400"},
        {"UTC0", "2015-06-01 10:20:30", "0", "0"},
        {"UTC0", "13-01-2015 10:20:30", "0", "0"},
        {"UTC0", "", "0", "0"},
        {"UTC0", QString(), QString(), QString()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + r.text.toStdString());
        ScopedTimeZone zone(r.zone);
        Program::setKind(ProgramKind::Application);
        const QString app = HVUtility::convertDateFormatToUnix(r.text);
        EXPECT_EQ(app, r.application);
        EXPECT_EQ(app.isNull(), r.application.isNull());
        for (ProgramKind k : {ProgramKind::Daemon, ProgramKind::Monitor}) {
            Program::setKind(k);
            EXPECT_EQ(HVUtility::convertDateFormatToUnix(r.text), r.other);
        }
    }
}

TEST_F(Dates, FixedPositionDates)
{
    const qint64 utcMoment = 1433154030; // 2015-06-01 10:20:30 UTC
    for (const QString &text : {QString("2015/06/01 10:20:30"), QString("2015-06-01 10:20:30"),
                                QString("2015-06-01T10:20:30.123Z")}) {
        SCOPED_TRACE(text.toStdString());
        const auto local = HVUtility::dateFromString(text);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->toSecsSinceEpoch(), utcMoment + 5 * 3600); // EST5
        const auto server = HVUtility::serverDateFromString(text);
        ASSERT_TRUE(server.has_value());
        EXPECT_EQ(server->toSecsSinceEpoch(), utcMoment);
    }
    EXPECT_FALSE(HVUtility::dateFromString("2015/06/01 10:20:3").has_value()); // 18 characters
    EXPECT_FALSE(HVUtility::serverDateFromString(QString()).has_value());
    // Out-of-range fields carry over as a calendar does.
    EXPECT_EQ(HVUtility::serverDateFromString("2015-13-01 00:00:00")->date(), QDate(2016, 1, 1));
    EXPECT_EQ(HVUtility::serverDateFromString("2015-02-30 24:00:00")->date(), QDate(2015, 3, 3));
}

TEST_F(Dates, CompareDateWithModificationTime)
{
    TestRoot root;
    const QString path = root.writeFile("/f.txt", "x");
    auto setMtime = [&](time_t sec, long nsec) {
        const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const time_t moment = 1433154030 + 5 * 3600; // 2015-06-01 10:20:30 in EST5
    setMtime(moment, 0);
    EXPECT_EQ(HVUtility::compareDate("2015-06-01 10:20:30", path), 0);
    EXPECT_EQ(HVUtility::compareDate("2015-06-01 10:20:31", path), 1);
    EXPECT_EQ(HVUtility::compareDate("2015-06-01 10:20:29", path), -1);
    setMtime(moment, 500000000); // changed half a second later
    EXPECT_EQ(HVUtility::compareDate("2015-06-01 10:20:30", path), -1);

    EXPECT_EQ(HVUtility::compareDate("2015-06-01 10:20", path), 0);
    EXPECT_EQ(HVUtility::compareDate("2015-06-01 10:20:31", root.file("/missing")), 0);
}

TEST_F(Dates, SessionDuration)
{
    struct Row {
        QString start, end, expected;
    };
    const Row rows[] = {
        {"03-05-2026 10:00:00", "03-05-2026 10:01:30", "00:01:30"},
        {"03-05-2026 10:00:00", "03-09-2026 14:00:00", "100:00:00"},
        {"03-05-2026 10:00:00", "03-05-2026 10:00:01", "00:00:01"},
        {"03-05-2026 23:59:59", "03-06-2026 00:00:00", "00:00:01"},
        {"03-05-2026 10:00:00", "03-05-2026 10:00:00", "--:--:--"},
        {"03-05-2026 10:00:00", "03-05-2026 09:00:00", "--:--:--"},
        {"garbage", "03-05-2026 10:00:00", "--:--:--"},
        {QString(), QString(), "--:--:--"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE((r.start + " -> " + r.end).toStdString());
        EXPECT_EQ(HVUtility::getSessionDurationWithStartDate(r.start, r.end), r.expected);
    }
}

TEST_F(Dates, TimeDisplayFormat)
{
    EXPECT_EQ(HVUtility::timeDisplayFormatHour(5, 7, 30), "05:07:30");
    EXPECT_EQ(HVUtility::timeDisplayFormatHour(0, 0, 0), "00:00:00");
    EXPECT_EQ(HVUtility::timeDisplayFormatHour(123, 10, 9), "123:10:09");
    EXPECT_EQ(HVUtility::timeDisplayFormatHour(-1, 59, 60), "-1:59:60");
}

TEST_F(Dates, TwentyFourHourClockFollowsTheLocale)
{
    struct Row {
        const char *locale;
        bool twentyFour;
    };
    const Row rows[] = {{"C", true}, {"de_DE", true}, {"en_GB", true}, {"en_US", false}, {"ko_KR", false}};
    // Morning and afternoon, so that both markers would show.
    for (int hour : {9, 15}) {
        setNow(hour, 5, 0);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.locale) + " at " + std::to_string(hour));
            EXPECT_EQ(HVUtility::is24HourTimeFormatEnabled(QLocale(QString::fromLatin1(r.locale))), r.twentyFour);
        }
    }
}
