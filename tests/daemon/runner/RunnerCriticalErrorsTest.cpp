// What the job runner does beyond the message when a run ends on an
// account-level error: the desktop notice of a wrong password (held back
// only by the administrator's block), the one failure a wrong password
// counts, account names that cannot break a log line, and the scheduler
// put back to idle (its state file and the account's records in progress).
#include "runner/RunnerCriticalErrors.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/PropertyList.h"
#include "runner/RunnerSchedulePoll.h"
#include "foundation/SchedulerFiles.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using RunnerCriticalErrors::Finding;
using RunRecord = RunnerCriticalErrors::Run;

class RunnerCriticalErrorsSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the profile's files are root's own here";
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        home = root.makeDir("/home/root");
    }
    void TearDown() override { SettingsKeyTable::reset(); }

    void blockNotices(const QString &account, bool blocked) const
    {
        const QString path = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsRootFilePath"), QString(), {account});
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"adminNotificationEnableState", blocked}}));
    }

    TestRoot root;
    QString home;
};

TEST_F(RunnerCriticalErrorsSteps, AWrongPasswordSendsItsNoticeUnlessTheAdministratorBlocksIt)
{
    const QString account = QStringLiteral("pw@example.com");
    struct Case {
        const char *what;
        RunRecord run;
        const char *text;
        std::optional<QString> type, message;
    } cases[] = {
        {"backup", {account, false, false, false}, "@ERROR: password mismatch", "Backup",
         "Unable to perform the backup operation. Reason: Password mismatch."},
        {"local backup", {account, false, false, true}, "@ERROR: password mismatch", "Backup",
         "Unable to perform the local backup operation. Reason: Password mismatch."},
        {"restore", {account, false, true, false}, "@ERROR: password mismatch", "Restore",
         "Unable to perform the restore operation. Reason: Password mismatch."},
        {"continuous protection", {account, true, false, false}, "password mismatch", "Backup",
         "Unable to perform the backup operation. Reason: Password mismatch."},
        {"another account-level error", {account, false, false, false}, "@ERROR: account has been blocked", std::nullopt,
         std::nullopt},
    };
    for (const bool blocked : {false, true}) {
        blockNotices(account, blocked);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (blocked ? ", blocked" : ""));
            const std::optional<Finding> f = RunnerCriticalErrors::classify(QString::fromLatin1(c.text), c.run);
            ASSERT_TRUE(f);
            const auto record = RunnerCriticalErrors::passwordNotice(*f, c.run, "root");
            const std::optional<QVariantMap> notice = record ? std::optional(record->toData().toMap()) : std::nullopt;
            ASSERT_EQ(notice.has_value(), c.type.has_value() && !blocked);
            if (!notice)
                continue;
            EXPECT_EQ(notice->value("ScheduledType").toString(), *c.type);
            EXPECT_EQ(notice->value("ErrorMessage").toString(), *c.message);
            EXPECT_EQ(notice->value("Username").toString(), account) << "the account's details are missing";
        }
    }
}

TEST(RunnerCriticalErrorsTest, OnlyAWrongPasswordCountsAFailureAndNamesCannotBreakALogLine)
{
    struct Case {
        const char *account, *text;
        QString message;
        int failures;
    } cases[] = {
        {"pw@example.com", "@ERROR: password mismatch", "Unable to login to account 'pw@example.com'.\nReason: Password mismatch.", 1},
        {"pw@example.com", "@ERROR: account has been cancelled",
         "Unable to connect to the server.\nReason: Account 'pw@example.com' has been canceled.", 0},
        {"pw@example.com", "password mismatch; Invalid device id",
         "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information", 0},
        {"a\nForged line", "password mismatch", "Unable to login to account 'a\\x0aForged line'.\nReason: Password mismatch.", 1},
        {"b\r\x01", "@ERROR: account has been cancelled",
         "Unable to connect to the server.\nReason: Account 'b\\x0d\\x01' has been canceled.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Finding> f =
            RunnerCriticalErrors::classify(QString::fromLatin1(c.text), {QString::fromLatin1(c.account)});
        ASSERT_TRUE(f);
        EXPECT_EQ(f->message, c.message);
        EXPECT_EQ(RunnerCriticalErrors::failuresCounted(f->message), c.failures);
    }
    // A text that only looks like the message's end counts nothing.
    EXPECT_EQ(RunnerCriticalErrors::failuresCounted("Reason: Password mismatch."), 0);
}

TEST_F(RunnerCriticalErrorsSteps, TheSchedulerIsIdleAgainAfterTheRunsEnd)
{
    const QString account = QStringLiteral("pw@example.com");
    Daemon::DaemonSupportFileManager files;
    files.setProfileName("root");
    files.setSolvaneUserName(account);
    const QString state = files.pathForApplicationFile(DaemonFileCode::SchedulerState);
    ASSERT_FALSE(state.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
    {
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1");
    }
    const QString archive = RunnerSchedule::archiveFor(home);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(archive).path()));
    auto record = [](const QString &user, ScheduleStatus status, ScheduleType type) {
        SolvaneScheduleItem item;
        item.setFrequency(ScheduleFrequency::Daily);
        item.setScheduleTime(QDateTime(QDate(2027, 1, 5), QTime(9, 0)));
        item.setStatus(status);
        item.setScheduleType(type);
        item.setProfileName("root");
        item.setSolvaneUserName(user);
        item.setUsername(user + ": root");
        return item;
    };
    ASSERT_TRUE(writeScheduleArchive(archive,
                                     {record(account, ScheduleStatus::InProgress, ScheduleType::Backup),
                                      record("other@example.com", ScheduleStatus::InProgress, ScheduleType::Backup),
                                      record(account, ScheduleStatus::Cancelled, ScheduleType::Restore)},
                                     0));

    RunnerCriticalErrors::resetScheduler(account, "root");

    QFile f(state);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "0");
    const QList<SolvaneScheduleItem> items = readScheduleArchive(archive, 0, "root").items;
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].status(), ScheduleStatus::Waiting) << "the account's record stays in progress";
    EXPECT_EQ(items[1].status(), ScheduleStatus::InProgress) << "another account's run is not this one's";
    EXPECT_EQ(items[2].status(), ScheduleStatus::Cancelled);
}

TEST(RunnerCriticalErrorsTest, OnlyAFolderWatchRunsOwnErrorsFileItsLogAsTheDays)
{
    struct Case {
        const char *text;
        bool continuous, files;
    } cases[] = {
        {"@ERROR: password mismatch", true, true},
        {"@ERROR: account has been blocked", true, true},
        {"@ERROR: account has been cancelled", true, true},
        {"Invalid device id", true, true},
        {"encryption verification failed", true, true},
        {"device is deleted/removed.", true, true},
        {"@ERROR: account has been expired", true, false},
        {"@ERROR: account is under maintenance", true, false},
        {"@ERROR: protocol version mismatch", true, false},
        {"@ERROR: password mismatch", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Finding> f = RunnerCriticalErrors::classify(QString::fromLatin1(c.text), {"a@example.com", c.continuous});
        ASSERT_TRUE(f);
        EXPECT_EQ(f->continuousDayLog, c.files);
    }
}

TEST_F(RunnerCriticalErrorsSteps, AFolderWatchRunsLogBecomesTheDaysLogNewestFirst)
{
    const QString account = QStringLiteral("cdp@example.com");
    Daemon::DaemonSupportFileManager files;
    files.setProfileName("root");
    files.setSolvaneUserName(account);
    const QString folder = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath) + "/Backup";
    ASSERT_TRUE(folder.startsWith(home + '/'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime now(QDate(2027, 1, 5), QTime(10, 30));
    const QString day = folder + "/ 01-05-2027-00-00-00";
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };

    // The day's first: moved there whole.
    const QString first = folder + "/01-05-2027-09-00-00";
    write(first, "first run\n");
    ASSERT_TRUE(RunnerCriticalErrors::fileContinuousDayLog(first, account, "root", now));
    EXPECT_EQ(read(day), "first run\n");
    EXPECT_FALSE(QFileInfo::exists(first));
    // A later one goes in front.
    const QString second = folder + "/01-05-2027-10-00-00";
    write(second, "second run");
    ASSERT_TRUE(RunnerCriticalErrors::fileContinuousDayLog(second, account, "root", now));
    EXPECT_EQ(read(day), "second run\nfirst run\n");
    EXPECT_FALSE(QFileInfo::exists(second));

    // A day log that is a link is not written through, nor is a log
    // outside the profile's home filed.
    const QString target = root.file("/etc-day-log");
    write(target, "root's own");
    ASSERT_TRUE(QFile::remove(day));
    ASSERT_TRUE(QFile::link(target, day));
    const QString third = folder + "/01-05-2027-10-20-00";
    write(third, "third run");
    EXPECT_FALSE(RunnerCriticalErrors::fileContinuousDayLog(third, account, "root", now));
    EXPECT_EQ(read(target), "root's own");
    EXPECT_TRUE(QFileInfo::exists(third));
    EXPECT_FALSE(RunnerCriticalErrors::fileContinuousDayLog(target, account, "root", now));
}

} // namespace
