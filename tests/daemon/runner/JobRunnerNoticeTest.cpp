// The desktop notice at the end of a job runner run, built from the job's
// final "Progress" frame: what each ending says, and the gates that hold
// it back (the user's setting per kind, an administrator's block, no one
// signed in).
#include "runner/RunnerEndNotice.h"

#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A notice's data, as the monitor reads it.
std::optional<QVariantMap> dataOf(const std::optional<ShowDesktopNotificationMessage> &notice)
{
    return notice ? std::optional(notice->toData().toMap()) : std::nullopt;
}

const QString kProfile = QStringLiteral("runnerprofile");
const QString kUser = QStringLiteral("ann.1@example.com");

QVariantMap finalFrame(const QString &state, const QVariantMap &data)
{
    return QVariantMap{{"type", "Progress"}, {"operation", "IntBackup"}, {"State", state}, {"UserName", kUser}, {"data", data}};
}

class JobRunnerNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        qputenv("SOLVANE_CONSOLE_USER", kProfile.toUtf8());
        settings(QVariantMap{{"desktopNotfnState", true}, {"desktopNotfnStateOfRestore", true}});
    }
    void TearDown() override
    {
        qunsetenv("SOLVANE_CONSOLE_USER");
        SettingsKeyTable::reset();
    }
    void put(const QString &absolute, const QVariantMap &value)
    {
        root.makeDir(QFileInfo(absolute).path());
        ASSERT_TRUE(PropertyList::writeFile(root.file(absolute), value));
    }
    void settings(const QVariantMap &value)
    {
        put("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/NotificationDetails.plist", value);
    }

    TestRoot root;
};

TEST_F(JobRunnerNotice, EachEndingSaysWhatHappened)
{
    const QVariantMap counts{{"succesFileCount", "1990"},
                             {"incSuccessFileCount", "4"},
                             {"filesConsideredForBackup", "2000"},
                             {"failureFileCount", "6"}};
    using K = RunnerEndNotice::Kind;
    struct Case {
        const char *state;
        K kind;
        QString error;         // ErrorString of the frame
        QString message;       // ErrorMessage of the notice; empty for none
    };
    const Case cases[] = {
        {"Success", K::Backup, "", ""},
        {"Cancel", K::Backup, "", "Unable to perform the backup operation. Reason: Operation has been cancelled."},
        {"Cancel", K::Restore, "", "Unable to perform the restore operation. Reason: Operation has been cancelled."},
        {"Cancel", K::Backup, "Backup operation cancelled by the user",
         "Unable to perform the backup operation. Reason: Operation has been cancelled."},
        {"Cancel", K::Backup, "Backup stopped due to cut-off time (09:03:00 AM) set by you.",
         "Backup stopped! Some files selected for backup may not have been backed up as the operation stopped due to cut-off "
         "time (09:03:00 AM) set by you."},
        {"Cancel", K::Backup, "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.",
         "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator."},
        {"FailWithError", K::Restore, "Unable to perform the Restore operation. Reason: Restore location does not exist.",
         "Unable to perform the restore operation. Reason: Restore location does not exist."},
        {"FailWithError", K::Backup, "@ERROR: Account is under maintenance",
         "Unable to perform the backup operation. Reason: Account is under maintenance."},
        {"FailWithError", K::Restore, "@ERROR: Account is under maintenance",
         "Unable to perform the restore operation. Reason: Account is under maintenance."},
        {"FailWithError", K::Backup, "encryption verification failed",
         "Unable to perform the Backup operation. Reason : Private encryption key verification has failed."},
        {"FailWithError", K::Backup, "@ERROR: Account has been EXPIRED",
         "Unable to perform the backup operation. Reason: Account has been expired."},
        {"FailWithError", K::Backup, "network Error", "Unable to establish connection with the server."},
        {"FailWithError", K::Backup, "Connection refused by the server", "Connection refused by the server"},
        {"FailWithError", K::Backup, "", "Backup operation failed"},
        {"FailWithOverQuota", K::Backup, "", "You have exceeded your quota limit."},
        // A local backup's failures name the local backup.
        {"Success", K::LocalBackup, "", ""},
        {"Cancel", K::LocalBackup, "", "Unable to perform the local backup operation. Reason: Operation has been cancelled."},
        {"FailWithError", K::LocalBackup, "@ERROR: Account is under maintenance",
         "Unable to perform the local backup operation. Reason: Account is under maintenance."},
        {"FailWithError", K::LocalBackup, "There are no items found in the backup set. Please check the contents of the backup set.",
         "Unable to perform the local backup operation. Reason: There are no items in the Backup set. Check the contents of the "
         "Backup set."},
        {"FailWithError", K::Backup, "There are no items found in the backup set. Please check the contents of the backup set.",
         "Unable to perform the backup operation. Reason: There are no items in the Backup set. Check the contents of the "
         "Backup set."},
    };
    for (const Case &c : cases) {
        const bool restore = c.kind == K::Restore;
        SCOPED_TRACE(std::string(c.state) + (restore ? " restore" : c.kind == K::LocalBackup ? " local backup" : " backup") + " "
                     + c.error.toStdString());
        QVariantMap data = counts;
        if (!c.error.isEmpty())
            data.insert("ErrorString", c.error);
        const std::optional<QVariantMap> notice = dataOf(RunnerEndNotice::data(kUser, kProfile, c.kind, finalFrame(c.state, data)));
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->value("Username").toString(), kUser);
        EXPECT_EQ(notice->value("SuccessCount").toString(), "1990");
        EXPECT_EQ(notice->value("SyncFileCount").toString(), "4");
        EXPECT_EQ(notice->value("TotalCount").toString(), "2000");
        EXPECT_EQ(notice->value("FailureCount").toString(), "6");
        EXPECT_EQ(notice->value("ErrorMessage").toString(), c.message);
        EXPECT_EQ(notice->contains("ErrorMessage"), !c.message.isEmpty());
        EXPECT_EQ(notice->value("ScheduledType").toString(), restore ? "Restore" : "Backup");
        // The monitor titles a local backup's notice as one.
        EXPECT_EQ(notice->contains("isLocalBackup"), !restore);
        EXPECT_EQ(notice->value("isLocalBackup").toBool(), c.kind == K::LocalBackup);
    }
    // A job that ended without a final frame is no success.
    const std::optional<QVariantMap> none = dataOf(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, QVariantMap()));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->value("ErrorMessage").toString(), "Backup operation failed");
    EXPECT_FALSE(none->contains("FailureCount"));
}

TEST_F(JobRunnerNotice, TheGatesHoldTheNoticeBack)
{
    const QVariantMap success = finalFrame("Success", {});
    // Backups and restores each have their own setting.
    settings(QVariantMap{{"desktopNotfnState", false}, {"desktopNotfnStateOfRestore", true}});
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, success).has_value());
    EXPECT_TRUE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Restore, success).has_value());
    settings(QVariantMap{{"desktopNotfnState", true}, {"desktopNotfnStateOfRestore", false}});
    EXPECT_TRUE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, success).has_value());
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Restore, success).has_value());

    // An administrator's block.
    put("/var/lib/solvane/Accounts/" + kUser + "/NotificationDetails.plist", QVariantMap{{"adminNotificationEnableState", true}});
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, success).has_value());
}

TEST_F(JobRunnerNotice, NoNoticeWithNoOneSignedIn)
{
    qputenv("SOLVANE_CONSOLE_USER", "");
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, finalFrame("Success", {})).has_value());
}

} // namespace
