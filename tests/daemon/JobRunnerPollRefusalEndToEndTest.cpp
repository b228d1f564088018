// A due schedule that the job runner's poll refuses before it starts,
// through the real daemon ("LegacyJobRunner" on, a fast clock, the account
// stand-in): the refusal leaves a session log that opens with the run
// header of every scheduled job, a summary with the refusal's text, and,
// but for a read-only plan, the reports of a job that ended on it (its
// day-log record and the user's e-mail report). The record moves on
// without a run.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

// The fixture constructor and every readScheduleArchive call get this profile name together with
// kOwner, so the two constants have to change as a pair.
const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("refused@example.com");
constexpr uid_t kOwner = 65534;

// A file that cannot be opened reads as empty instead of failing the test. The polling lambdas
// below rely on this: a file the daemon has not written yet simply means another round.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One row of the refusal table. The last two members have defaults, so a row that expects no extra
// trace lines or needs no drive can leave them out.
struct RefusalCase {
    const char *name;
    bool local;
    QVariantMap userInfo;
    bool reIndexing;
    // What the summary holds; the text the reports carry (none: no reports).
    const char *summary;
    // Matched as a substring of the mail, the day record and the schedule trace, so it leaves out
    // the summary's leading newline. A null pointer makes the test check that no reports exist and
    // return early, so traces are not looked at for such a row.
    const char *reported;
    // Lines of the schedule trace.
    QStringList traces = {};
    // The local destination the account names, with its check file there.
    const char *drive = nullptr;
};

class JobRunnerPollRefusal : public DaemonEndToEndFixture, public ::testing::WithParamInterface<RefusalCase> {
protected:
    JobRunnerPollRefusal() : DaemonEndToEndFixture(kProfile, kOwner) {}
    // The base fixture is torn down first, so the stage's service is still up while that happens.
    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }
    // One JSON object per line; the test parses only the first.
    QString outbox() const { return root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl"); }
    QByteArray scheduleTrace() const { return readAll(root.file("/var/log/solvane/ScheduleTrace.log")); }

    ScheduledBackupStage stage;
};

TEST_P(JobRunnerPollRefusal, LeavesASessionLogWithTheRunHeaderAndItsReports)
{
    const RefusalCase &c = GetParam();
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    // Due at 09:00:00, while the daemon's clock is started at 08:59:00, so the record becomes due
    // one minute of daemon time after the start.
    SolvaneScheduleItem item = waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily,
                                                   QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"));
    if (c.local)
        item.setBackupType(ScheduleBackupType::Local);
    // prepareStage answers with an error text, and an empty one means success. It also fills the
    // stage, so stage.accounts and stage.archive are used only after this call.
    const QString staged = prepareStage(stage, kUser, {docs}, {item});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    // The user asked for a report of every job, online and local.
    ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist",
                                        QVariantMap{{"desktopNotfnState", true},
                                                    {"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "one@example.com"},
                                                    {"emailEnableStateOfLocal", 1}, {"notifyMeOfLocal", 0},
                                                    {"emailIDsOfLocal", "one@example.com"}}));
    if (!c.userInfo.isEmpty())
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/UserInfo.plist", c.userInfo));
    // The block's end matters: both QFile objects are destroyed there, which flushes and closes
    // them before the daemon starts. For "/proc" the drive file holds that path and a newline, and
    // the check file is created with no content. Rows without a drive get neither file.
    if (c.drive) {
        QFile drive(stage.accounts + "/DestinationDrive.txt"), check(stage.accounts + "/DrivePermissionCheck.plist");
        ASSERT_TRUE(drive.open(QIODevice::WriteOnly) && drive.write(QByteArray(c.drive) + '\n') > 0);
        ASSERT_TRUE(check.open(QIODevice::WriteOnly));
    }
    if (c.reIndexing)
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/ReIndexingStatus.plist", QVariantMap{{"status", 1}}));
    ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    // Everything the test puts under home is written before this call, so the hand-over covers it.
    // A file added later would keep the test process as its owner.
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}}));

    // This trace line shows that the due record was dealt with and not run, so the checks below
    // start from it. On a timeout the last 2000 bytes of the trace are printed.
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains("Schedule of " + kUser.toUtf8() + " moved on without a run"); },
                        120000))
        << scheduleTrace().right(2000).constData();
    const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
    QString session;
    // Exactly one summary is expected; none or several give an empty name and keep the wait going
    // until it fails. The log is the summary's path without its suffix: chopping 8 characters
    // turns "X.summary" into "X".
    ASSERT_TRUE(waitFor([&] {
        const QStringList names = sessions.entryList({"*.summary"}, QDir::Files);
        session = names.size() == 1 ? sessions.filePath(names.first()).chopped(8) : QString();
        return !session.isEmpty();
    }, 30000)) << sessions.entryList().join(' ').toStdString();
    // Anchored at both ends, so the log must consist of the header alone and any job output after
    // the blank line fails the match. The user name is escaped because its dot would otherwise
    // match any character.
    const QRegularExpression header("^Solvane Version: [^\\n]+\\nScheduled Backup\\nUsername: " + QRegularExpression::escape(kUser)
                                    + "\\nStart Time: \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d\\n\\n$");
    const QString log = QString::fromUtf8(readAll(session));
    EXPECT_TRUE(header.match(log).hasMatch()) << log.toStdString();
    EXPECT_EQ(readAll(session + ".summary"), QByteArray(c.summary));
    // The record moved on to the next day (after the refusal's records).
    const QDateTime next = QDateTime::fromString("2027-01-06 09:00:00", "yyyy-MM-dd HH:mm:ss");
    QList<SolvaneScheduleItem> items;
    // The archive is read afresh on each round, and items keeps the last reading for the checks
    // that follow.
    EXPECT_TRUE(waitFor([&] {
        items = readScheduleArchive(stage.archive, kOwner, kProfile).items;
        return items.size() == 1 && items.first().scheduleTime() == next;
    }, 30000)) << scheduleTrace().right(2000).constData();
    // The wait above is only an EXPECT and lets the test go on after a timeout, so this must stop
    // it before first() is called on an empty list.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().status(), ScheduleStatus::Waiting);
    // Absence is checked only after the record has moved on, since right after the start it would
    // hold for every row.
    if (!c.reported) {
        EXPECT_FALSE(QFile::exists(outbox()));
        EXPECT_FALSE(QDir(home + "/.local/share/Solvane/SessionLogsNew/LOGXML").exists());
        return;
    }
    QJsonObject mail;
    // A missing outbox is harmless here: splitting an empty array still yields one element, which
    // parses to an empty object. A half-written line does not parse either, so both cases just
    // poll again.
    ASSERT_TRUE(waitFor([&] {
        mail = QJsonDocument::fromJson(readAll(outbox()).split('\n').first()).object();
        return !mail.isEmpty();
    }, 30000)) << "no report was posted";
    EXPECT_EQ(mail.value("SUBJECT").toString(),
              QString(c.local ? "Local Backup Status Report [%1]" : "Backup Status Report [%1]").arg(kUser));
    EXPECT_TRUE(mail.value("CONTENT").toString().contains(c.reported)) << mail.value("CONTENT").toString().toStdString();
    // The day's record of the job names the refusal.
    const QDir days(home + "/.local/share/Solvane/SessionLogsNew/LOGXML");
    QByteArray day;
    ASSERT_TRUE(waitFor([&] {
        const QStringList names = days.entryList({"*.xml"}, QDir::Files);
        day = names.isEmpty() ? QByteArray() : readAll(days.filePath(names.first()));
        // Only the first 40 bytes are looked for. For the local rows that is "Unable to perform
        // scheduled local backup", which they all share, so the complete text is checked in the
        // schedule trace below.
        return day.contains(QByteArray(c.reported).left(40));
    }, 30000)) << day.constData();
    EXPECT_TRUE(scheduleTrace().contains(c.reported));
    for (const QString &line : c.traces)
        EXPECT_TRUE(scheduleTrace().contains(line.toUtf8())) << line.toStdString();
}

// Texts and traces are compared literally, so their spelling has to follow the daemon's output
// exactly. The name of each row becomes part of the test name, which GoogleTest limits to unique
// names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, JobRunnerPollRefusal,
    ::testing::Values(
        RefusalCase{"MobileOnlyPlan", false, {{"plan_type", "MobileOnly"}}, false,
                    "\nYour current plan allows data backup only from mobiles. Upgrade your account to backup unlimited "
                    "computers and devices.\n",
                    "Your current plan allows data backup only from mobiles."},
        RefusalCase{"ReadOnlyPlan", false, {{"plan_type", "Unlimited"}, {"access_type", "ReadOnly"}}, false, "", nullptr},
        RefusalCase{"ReIndexing", true, {}, true, "Unable to perform scheduled local backup as database re-indexing is in progress.",
                    "Unable to perform scheduled local backup as database re-indexing is in progress.",
                    {"sendNotificationReports LocalBakcup"}},
        RefusalCase{"NoDestination", true, {}, false,
                    "\nUnable to perform scheduled local backup as destination volume has been ejected or lack proper "
                    "permissions. Please choose another volume.\n",
                    "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions.",
                    {"Local backup destination volume doesn't exitst /", "Local backup destination pmn 0",
                     "sendNotificationReports LocalBakcup 1", "END file doesnot exitst /"}},
        // A mounted volume root may write but the profile's user may not.
        RefusalCase{"UnwritableDestination", true, {}, false,
                    "\nUnable to perform scheduled local backup as destination volume has been ejected or lack proper "
                    "permissions. Please choose another volume.\n",
                    "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions.",
                    {"Local backup destination pmn 1", "sendNotificationReports LocalBakcup 1"}, "/proc"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// Support mode: the due record is refused and every record of its account
// goes from the archive, whatever name form the daemon's repair left it
// in; another account's record stays. The administrator keeps desktop
// notices from the account, which the schedule trace says.
using JobRunnerSupportMode = JobRunnerPollRefusal;

// The alias gives this plain test a suite of its own beside the parameterized one. It has no
// parameter, so GetParam must not be called here or in fixture code it runs.
TEST_F(JobRunnerSupportMode, RemovesEveryRecordOfTheRefusedAccount)
{
    const QString docs = home + QStringLiteral("/docs");
    ASSERT_TRUE(QDir().mkpath(docs));
    auto record = [&](const QString &account, const QString &username, const char *time) {
        SolvaneScheduleItem item = waitingOnlineBackup(kProfile, account, ScheduleFrequency::Daily,
                                                       QDateTime::fromString(time, "yyyy-MM-dd HH:mm:ss"));
        item.setUsername(username);
        return item;
    };
    const QString other = QStringLiteral("other@example.com");
    // The other account's record sits between the two of the refused one, and the 11:00 record is
    // not yet due when the 09:00 one is refused. Removal therefore has to go by account, not by
    // due time or position.
    const QString staged = prepareStage(stage, kUser, {docs},
                                        {record(kUser, kUser, "2027-01-05 09:00:00"),
                                         record(other, other + ": nobody", "2027-01-05 10:00:00"),
                                         record(kUser, kUser + ": nobody", "2027-01-05 11:00:00")});
    ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    // The marker and the account's notification settings are in place before the daemon starts, so
    // the first poll already finds them.
    root.writeFile("/var/lib/solvane/SupportMode", "");
    root.makeDir("/var/lib/solvane/Accounts/" + kUser);
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/Accounts/" + kUser + "/NotificationDetails.plist"),
                                        QVariantMap{{"adminNotificationEnableState", true}}));
    ASSERT_TRUE(writeJobRunnerSetting(root.path()));
    ASSERT_TRUE(handHomeToOwner(true));
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}}));

    // The number in the text is part of the check: two of the three records belong to kUser, one
    // per name form. A daemon that matched only one form would report 1 and the wait would time
    // out.
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains("Support mode: 2 schedule record(s) of " + kUser.toUtf8() + " removed"); },
                        120000))
        << scheduleTrace().right(2000).constData();
    EXPECT_TRUE(scheduleTrace().contains("was not started while the computer is in support mode"));
    // Exactly one notice for the refusal, although two records are removed.
    EXPECT_EQ(scheduleTrace().count("Desktop notification is blocked by Administrator for user " + kUser.toUtf8()), 1);
    const QList<SolvaneScheduleItem> items = readScheduleArchive(stage.archive, kOwner, kProfile).items;
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().solvaneUserName(), other);
    // No job was started for either account up to this point.
    EXPECT_FALSE(scheduleTrace().contains("Initiating a configured schedule"));
}

#else

// Takes the place of the real tests when a binary is not defined, so the run shows a skip instead
// of nothing. It can reuse the fixture's name as its suite only because the two preprocessor
// branches never compile together.
TEST(JobRunnerPollRefusal, NeedsTheDaemonAndTheStandins) { GTEST_SKIP() << "the daemon or the stand-ins are not built"; }

#endif

} // namespace
