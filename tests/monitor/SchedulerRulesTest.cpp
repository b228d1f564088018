// The scheduler window's pure rules: next-run dates in a zone with summer
// time, the e-mail address rules and the administrator's lock files.
#include "MonitorTestSupport.h"

#include "model/ScheduleNextRun.h"
#include "monitor/schedules/SchedulerSettingsFiles.h"

#include <QTimeZone>

using namespace monitor;

namespace {

// A named zone keeps the expected dates the same whatever zone the test machine runs in, and gives
// the cases real clock changes to cross.
const QTimeZone kBerlin("Europe/Berlin");

// fromString reads the text in the machine's own zone, so only its date and its time are taken,
// and the moment is then built afresh in Berlin. Text that does not fit the format gives an
// invalid date.
QDateTime berlin(const char *text)
{
    return QDateTime(QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")).date(),
                     QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")).time(), kBerlin);
}

// Builds a schedule from its frequency and Berlin start time. Days count from Sunday as 0, so {1}
// is Monday; the list matters to the SelectedDays cases.
SolvaneScheduleItem at(ScheduleFrequency frequency, const char *time, QList<int> days = {})
{
    SolvaneScheduleItem i;
    i.setFrequency(frequency);
    i.setScheduleTime(berlin(time));
    i.setSelectedDaysForSchedule(days);
    return i;
}

} // namespace

TEST(SchedulerNextRun, NextTransferDateByFrequency)
{
    // Without the zone's data the dates below would be meaningless, so the test stops here.
    ASSERT_TRUE(kBerlin.isValid());
    struct Case {
        const char *what;
        // The date in the stored time does not steer the result; its time of day does. 1 May 2020
        // is a Friday, yet the weekly case asked on Tuesday 12 January 2027 expects Tuesday the
        // 19th, a week after today's run.
        SolvaneScheduleItem item;
        const char *now;
        // This may lie before now. An immediate schedule keeps today's 08:00 at 09:00, and a
        // selected day still counts 40 seconds late but not two minutes late, while a daily run
        // moves on after one second. With no days selected the answer is a week on, even when
        // today's time is still ahead.
        const char *expected;
    } cases[] = {
        {"daily, exactly now", at(ScheduleFrequency::Daily, "2020-05-01 09:30:00"), "2027-01-12 09:30:00", "2027-01-12 09:30:00"},
        {"daily, a second late", at(ScheduleFrequency::Daily, "2020-05-01 09:30:00"), "2027-01-12 09:30:01", "2027-01-13 09:30:00"},
        // The night the clocks go forward: the next day's run is 23 hours on, still at 09:30.
        {"daily over summer time", at(ScheduleFrequency::Daily, "2027-01-01 09:30:00"), "2027-03-27 10:00:00", "2027-03-28 09:30:00"},
        {"daily over winter time", at(ScheduleFrequency::Daily, "2027-01-01 09:30:00"), "2027-10-30 10:00:00", "2027-10-31 09:30:00"},
        {"hourly, minute ahead", at(ScheduleFrequency::Hourly, "2020-05-01 03:15:00"), "2027-01-12 10:10:00", "2027-01-12 10:15:00"},
        {"hourly, minute passed", at(ScheduleFrequency::Hourly, "2020-05-01 03:15:00"), "2027-01-12 10:20:00", "2027-01-12 11:15:00"},
        {"weekly", at(ScheduleFrequency::Weekdays, "2020-05-01 09:00:00"), "2027-01-12 10:00:00", "2027-01-19 09:00:00"},
        {"monthly from 31 January", at(ScheduleFrequency::Monthly, "2020-05-01 08:00:00"), "2027-01-31 09:00:00", "2027-02-28 08:00:00"},
        {"monthly, ahead", at(ScheduleFrequency::Monthly, "2020-05-01 08:00:00"), "2027-01-31 07:00:00", "2027-01-31 08:00:00"},
        {"immediate keeps a past time", at(ScheduleFrequency::Immediate, "2020-05-01 08:00:00"), "2027-01-12 09:00:00", "2027-01-12 08:00:00"},
        // 2027-01-11 is a Monday.
        {"Monday, a minute early", at(ScheduleFrequency::SelectedDays, "2020-05-01 07:00:00", {1}), "2027-01-11 06:59:00", "2027-01-11 07:00:00"},
        {"Monday, 40 s late", at(ScheduleFrequency::SelectedDays, "2020-05-01 07:00:00", {1}), "2027-01-11 07:00:40", "2027-01-11 07:00:00"},
        {"Monday, 2 min late", at(ScheduleFrequency::SelectedDays, "2020-05-01 07:00:00", {1}), "2027-01-11 07:02:00", "2027-01-18 07:00:00"},
        {"week days from Saturday", at(ScheduleFrequency::SelectedDays, "2020-05-01 09:30:00", {1, 2, 3, 4, 5}), "2027-01-09 10:00:00", "2027-01-11 09:30:00"},
        {"no days: a week on", at(ScheduleFrequency::SelectedDays, "2020-05-01 07:00:00"), "2027-01-11 06:00:00", "2027-01-18 07:00:00"},
        // Sunday 28 March 2027 is the day the clocks go forward.
        {"Sunday over summer time", at(ScheduleFrequency::SelectedDays, "2027-01-01 09:30:00", {0}), "2027-03-27 10:00:00", "2027-03-28 09:30:00"},
    };
    for (const Case &c : cases) {
        // The current time is passed in, so the cases do not depend on the real clock.
        const QDateTime next = ScheduleNextRun::nextTransferDate(c.item, berlin(c.now));
        // QDateTime equality compares moments, so the result may be held in another zone.
        EXPECT_EQ(next, berlin(c.expected)) << c.what << ": " << next.toString(Qt::ISODate).toStdString();
        // The wall clock time must survive a clock change. Adding 24 hours to 09:30 on 30 October
        // would land on 08:30 the next day.
        EXPECT_EQ(next.toTimeZone(kBerlin).time(), berlin(c.expected).time()) << c.what;
    }
}

TEST(SchedulerNextRun, DaysStoredAsTextOrNumbersAreTheSameDays)
{
    const QDateTime now = berlin("2027-01-11 08:00:00");   // Monday
    QVariantMap asText = at(ScheduleFrequency::SelectedDays, "2020-05-01 07:00:00").toMap();
    asText.insert(QStringLiteral("selectedDaysForSchedule"), QVariantList{QStringLiteral("3")});
    // Copied after the first insert, so the two maps differ only in how day 3 is stored.
    QVariantMap asNumber = asText;
    asNumber.insert(QStringLiteral("selectedDaysForSchedule"), QVariantList{3});
    const QDateTime fromText = ScheduleNextRun::nextTransferDate(SolvaneScheduleItem::fromMap(asText), now);
    EXPECT_EQ(fromText, ScheduleNextRun::nextTransferDate(SolvaneScheduleItem::fromMap(asNumber), now));
    // Equality alone would also hold if both day lists were read as empty: both would then give 18
    // January. Wednesday the 13th proves that day 3 was understood.
    EXPECT_EQ(fromText.toTimeZone(kBerlin).date(), QDate(2027, 1, 13));
}

TEST(SchedulerNextRun, DefaultCutoffAndEveningTime)
{
    for (const char *now : {"2027-01-12 04:00:00", "2027-01-12 23:00:00"})
        EXPECT_EQ(ScheduleNextRun::getDefault5AMDateValue(berlin(now)), berlin("2027-01-12 05:00:00")) << now;

    // Every seven minutes of a day: always in the evening, minute never 0,
    // never in the past and at most a day ahead.
    for (QDateTime now = berlin("2027-01-12 00:00:00"); now < berlin("2027-01-13 00:00:00"); now = now.addSecs(7 * 60)) {
        // Seven shares no factor with 60, so the steps reach all the minutes of an hour; the last
        // one is 23:55, where the answer must fall in the final minutes of the day or on the next
        // evening.
        const QDateTime evening = ScheduleNextRun::recommendedStartTime(now);
        const QTime t = evening.toTimeZone(kBerlin).time();
        EXPECT_GE(t.hour(), 18) << now.toString(Qt::ISODate).toStdString();
        EXPECT_GE(t.minute(), 1);
        EXPECT_EQ(t.second(), 0);
        EXPECT_GE(evening, now);
        EXPECT_LE(now.secsTo(evening), 24 * 3600);
    }
}

// Normalising turns semicolons into commas and trims blanks around an address, but keeps case,
// inner blanks and empty entries. One bad or empty entry then fails the whole list.
TEST(SchedulerAddresses, NormalisedThenChecked)
{
    struct Case {
        const char *typed;
        const char *stored;
        bool valid;
    } cases[] = {
        {"a@example.com; b@example.org", "a@example.com,b@example.org", true},
        {" \ta@example.com\t,b@example.org ", "a@example.com,b@example.org", true},
        {"a@example.com,,b@example.org", "a@example.com,,b@example.org", false},
        {"a@example.com;", "a@example.com,", false},
        {"ALICE@EXAMPLE.COM", "ALICE@EXAMPLE.COM", true},
        {"a+tag@mail.example.co", "a+tag@mail.example.co", true},
        {"a@example.c", "a@example.c", false},
        {"a@@example.com", "a@@example.com", false},
        {"a b@example.com", "a b@example.com", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        const QString stored = SchedulerSettings::normaliseAddresses(QString::fromLatin1(c.typed));
        EXPECT_EQ(stored, QString::fromLatin1(c.stored)) << c.typed;
        // The check runs on the normalised text, not on what was typed. Empty text is not valid
        // either, so a caller that permits no address has to handle that case itself.
        EXPECT_EQ(SchedulerSettings::allAddressesValid(stored), c.valid) << c.typed;
    }
}

class SchedulerLockFiles : public MonitorTest {};

TEST_F(SchedulerLockFiles, AFileLocksEvenWithEveryKeyOffAndEachKindReadsItsOwnKeys)
{
    const QString account = QStringLiteral("lock@example.com");
    // No lock file has been written for this account yet.
    EXPECT_FALSE(SchedulerSettings::readLocks(account, ScheduleBackupType::Online).exists);

    const QString path = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/LockDetails.plist").arg(account));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"nxttrftimeDB", false}, {"freqDB", false}}));
    // The file's presence is reported apart from its keys, and a key that is absent, such as the
    // cutoff here, reads as off.
    const SchedulerSettings::Locks none = SchedulerSettings::readLocks(account, ScheduleBackupType::Online);
    EXPECT_TRUE(none.exists);
    EXPECT_FALSE(none.time || none.frequency || none.cutoff || none.email || none.desktop || none.missed);

    // The keys set here are split between the two kinds: those ending in DB count for online
    // backups, those ending in LB for local and network drive ones. A reader using the wrong set
    // would fail both the true and the false checks below.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"freqLB", true}, {"cutoffLB", true}, {"emailDB", true},
                                                          {"desknotiDB", true}, {"missschLB", true}}));
    const SchedulerSettings::Locks online = SchedulerSettings::readLocks(account, ScheduleBackupType::Online);
    EXPECT_TRUE(online.email && online.desktop);
    EXPECT_FALSE(online.frequency || online.cutoff || online.missed);
    for (ScheduleBackupType local : {ScheduleBackupType::Local, ScheduleBackupType::NetworkDrive}) {
        const SchedulerSettings::Locks l = SchedulerSettings::readLocks(account, local);
        EXPECT_TRUE(l.frequency && l.cutoff && l.missed);
        EXPECT_FALSE(l.email || l.desktop || l.time);
    }
}
