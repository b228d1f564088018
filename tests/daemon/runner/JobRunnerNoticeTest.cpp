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
    // A notice held back stays nullopt here and does not become an empty map, so a test can tell
    // "no notice" from "a notice without a key".
    return notice ? std::optional(notice->toData().toMap()) : std::nullopt;
}

// The same name goes into the console user variable and into the home path of the settings file,
// so by default the profile passed to the notice builder is both the one signed in and the one
// that has settings.
const QString kProfile = QStringLiteral("runnerprofile");
// Besides naming the account in each call, this is the account's folder name in both settings
// paths and part of the expected text for a cancelled account.
const QString kUser = QStringLiteral("ann.1@example.com");

// The operation stays "IntBackup" even for the restore and local backup cases, so what those cases
// expect about the kind has to come from the kind argument and not from the frame.
QVariantMap finalFrame(const QString &state, const QVariantMap &data)
{
    return QVariantMap{{"type", "Progress"}, {"operation", "IntBackup"}, {"State", state}, {"UserName", kUser}, {"data", data}};
}

// Starts each test with the gates open: a console user is signed in and notices are switched on
// for both kinds. A test then closes one gate at a time, so a missing notice has one cause.
class JobRunnerNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // Reset here and again in TearDown, so that neither an earlier test's table nor this one's
        // carries over into the next.
        SettingsKeyTable::reset();
        qputenv("SOLVANE_CONSOLE_USER", kProfile.toUtf8());
        // Both kinds are on, so tests that never call settings() are not stopped by the user's
        // choice.
        settings(QVariantMap{{"desktopNotfnState", true}, {"desktopNotfnStateOfRestore", true}});
    }
    void TearDown() override
    {
        // The variable belongs to the whole process and outlives the fixture. It is removed rather
        // than emptied, because an empty value is itself a case: no one signed in.
        qunsetenv("SOLVANE_CONSOLE_USER");
        SettingsKeyTable::reset();
    }
    // Takes a path as the daemon would name it and writes the file at that place below the test
    // root. The ASSERT returns from this helper only; after a failed write the calling test is
    // marked failed but still runs on.
    void put(const QString &absolute, const QVariantMap &value)
    {
        root.makeDir(QFileInfo(absolute).path());
        ASSERT_TRUE(PropertyList::writeFile(root.file(absolute), value));
    }
    // Writes just the map it is given and merges nothing, which is why callers name both keys even
    // when they change one.
    void settings(const QVariantMap &value)
    {
        put("/home/" + kProfile + "/.local/share/Solvane/Accounts/" + kUser + "/NotificationDetails.plist", value);
    }

    // Google Test builds a new fixture object for each test, so the root exists before SetUp
    // writes into it and is destroyed after TearDown.
    TestRoot root;
};

// Runs each row of the table through RunnerEndNotice::all() and checks the whole notice, including
// which keys must be absent.
TEST_F(JobRunnerNotice, EachEndingSaysWhatHappened)
{
    // The four values differ, so two fields swapped in the notice would show. They also add up:
    // 1990 backed up, 4 in sync and 6 failed make the 2000 considered.
    const QVariantMap counts{{"succesFileCount", "1990"},
                             {"incSuccessFileCount", "4"},
                             {"filesConsideredForBackup", "2000"},
                             {"failureFileCount", "6"}};
    using K = RunnerEndNotice::Kind;
    RunnerEndNotice::Facts battery;
    battery.lowBattery = true;
    // This fact changes the outcome for an otherwise equal frame: "Connection refused by the
    // server" becomes "Unexpected error" with it and is passed on word for word without it.
    RunnerEndNotice::Facts unauthorized;
    unauthorized.unauthorized = true;
    // Used as both the frame's error and the expected message, since these texts must reach the
    // notice unchanged.
    const QString canceled = "Unable to connect to the server.\nReason: Account '" + kUser + "' has been canceled.";
    const QString localCanceled = "Unable to perform the local backup operation.\nReason: Account '" + kUser + "' has been canceled.";
    struct Case {
        const char *state;
        K kind;
        QString error;         // ErrorString of the frame
        QString message;       // ErrorMessage of the notice; empty for the notice of the counts
        // Members are filled in order, so a row that sets noUpgrade has to write {} for the facts
        // before it; other rows can leave both out.
        RunnerEndNotice::Facts facts = {};
        bool noUpgrade = false; // "shouldDisplayUpgrade" 0
    };
    // The text depends on state, kind and error together. The ejected volume error gives "target
    // disk was ejected" for a cancelled local backup, but is repeated unchanged for a failed
    // online one. Where an "@ERROR: " text is reworded, the prefix goes and the operation is
    // named: "@ERROR: Account has been EXPIRED" ends as "Unable to perform the backup operation.
    // Reason: Account has been expired." A cut-off message keeps the time found in the error, here
    // 09:03:00 AM.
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
        // A stop on a low battery, and a local backup whose disk went away.
        {"Cancel", K::Backup, "Backup operation has been cancelled due to low battery.",
         "Unable to perform the backup operation. Reason: Operation has been cancelled due to low battery", battery},
        {"Cancel", K::LocalBackup, "Backup operation has been cancelled due to low battery.",
         "Unable to perform the local backup operation. Reason: Operation has been cancelled due to low battery", battery},
        {"Cancel", K::LocalBackup,
         "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions. Please "
         "choose another volume.",
         "Local backup failed as the target disk was ejected. Load the disk to continue with backup."},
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
        // A refused password, by what was refused.
        {"FailWithError", K::Backup, "@ERROR: Password mismatch.", "Unable to perform the backup operation. Reason: Password mismatch"},
        {"FailWithError", K::LocalBackup, "Password mismatch.", "Unable to perform the local backup operation. Reason: Password mismatch"},
        {"FailWithError", K::Restore, "Password mismatch.", "Unable to perform the restore operation. Reason: Password mismatch"},
        // A cancelled account is offered no upgrade.
        {"FailWithError", K::Backup, canceled, canceled, {}, true},
        {"FailWithError", K::LocalBackup, localCanceled, localCanceled, {}, true},
        {"FailWithError", K::Backup, "Connection refused by the server", "Unable to continue the backup operation. Reason : Unexpected error.",
         unauthorized},
        {"FailWithError", K::Backup,
         "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions. Please "
         "choose another volume.",
         "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions. Please "
         "choose another volume."},
        {"FailWithError", K::Backup, "Connection refused by the server", "Connection refused by the server"},
        {"FailWithError", K::Backup, "", "Backup operation failed"},
        {"FailWithOverQuota", K::Backup, "", "You have exceeded the allocated quota limit. For further backups you have to upgrade your account."},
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
        // The rows share the same checks, so a failure needs the state, kind and error to point to
        // its row.
        SCOPED_TRACE(std::string(c.state) + (restore ? " restore" : c.kind == K::LocalBackup ? " local backup" : " backup") + " "
                     + c.error.toStdString());
        // A fresh copy for each row, so one row's ErrorString cannot reach the next.
        QVariantMap data = counts;
        // A row without an error leaves the key out instead of sending an empty string; the failed
        // backup without one must still say "Backup operation failed".
        if (!c.error.isEmpty())
            data.insert("ErrorString", c.error);
        const QList<ShowDesktopNotificationMessage> all =
            RunnerEndNotice::all(kUser, kProfile, c.kind, finalFrame(c.state, data), "/tmp/session", c.facts);
        // Stops the test before first() is called on a list that could be empty. Only the network
        // error, tested separately, gives two notices.
        ASSERT_EQ(all.size(), 1);
        const QVariantMap notice = all.first().toData().toMap();
        EXPECT_EQ(notice.value("Username").toString(), kUser);
        // The counts are the notice of a run that did its work; a
        // failure's notice tells why instead.
        const bool counted = c.message.isEmpty();
        // A missing key reads as an empty string, so for a failure these checks accept a count
        // that is absent as well as one that is empty.
        EXPECT_EQ(notice.value("SuccessCount").toString(), counted ? "1990" : "");
        EXPECT_EQ(notice.value("SyncFileCount").toString(), counted ? "4" : "");
        EXPECT_EQ(notice.value("TotalCount").toString(), counted ? "2000" : "");
        EXPECT_EQ(notice.value("FailureCount").toString(), counted ? "6" : "");
        EXPECT_EQ(notice.value("SessionLogPath").toString(), counted ? "/tmp/session" : "");
        EXPECT_EQ(notice.value("ErrorMessage").toString(), c.message);
        EXPECT_EQ(notice.contains("ErrorMessage"), !c.message.isEmpty());
        EXPECT_EQ(notice.contains("shouldDisplayUpgrade"), c.noUpgrade);
        // The default of 1 stands for an absent key. With the check above, the key appears only to
        // say 0 and is never sent as 1.
        EXPECT_EQ(notice.value("shouldDisplayUpgrade", 1).toInt(), c.noUpgrade ? 0 : 1);
        EXPECT_EQ(notice.value("ScheduledType").toString(), restore ? "Restore" : "Backup");
        // The monitor titles a local backup's notice as one.
        EXPECT_EQ(notice.contains("isLocalBackup"), !restore);
        // An online backup carries the key as false and a local one as true; a restore has no key,
        // which also reads as false.
        EXPECT_EQ(notice.value("isLocalBackup").toBool(), c.kind == K::LocalBackup);
    }
    // A job that ended without a final frame is no success.
    const std::optional<QVariantMap> none = dataOf(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, QVariantMap()));
    // Must hold before none is dereferenced below, as reading an empty optional is undefined.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->value("ErrorMessage").toString(), "Backup operation failed");
    EXPECT_FALSE(none->contains("FailureCount"));
}

// A run that could not reach the server tells its counts, then that it
// could not connect; the counts are the job's records' when it wrote them.
TEST_F(JobRunnerNotice, ANetworkErrorTellsTheCountsThenTheConnection)
{
    // The recorded figures are 5, 1 and 2 while the frame claims 9 and 9, so a 9 in either notice
    // would mean the frame had been used.
    RunnerEndNotice::Facts facts;
    facts.recorded = true;
    facts.message = "network Error";
    facts.total = 5;
    facts.inSync = 1;
    facts.success = 2;
    const QList<ShowDesktopNotificationMessage> all = RunnerEndNotice::all(
        kUser, kProfile, RunnerEndNotice::Kind::Backup,
        finalFrame("FailWithError", {{"ErrorString", "network Error"}, {"succesFileCount", "9"}, {"filesConsideredForBackup", "9"}}),
        "/tmp/session", facts);
    // Guards the at() calls below and fixes the order: the counts come first, the connection
    // message second.
    ASSERT_EQ(all.size(), 2);
    const QVariantMap counts = all.at(0).toData().toMap(), connection = all.at(1).toData().toMap();
    EXPECT_FALSE(counts.contains("ErrorMessage"));
    EXPECT_EQ(connection.value("ErrorMessage").toString(), "Unable to establish connection with the server.");
    // Unlike the other failure notices, the connection notice carries the counts and the log path
    // too.
    for (const QVariantMap &notice : {counts, connection}) {
        EXPECT_EQ(notice.value("TotalCount").toString(), "5");
        EXPECT_EQ(notice.value("SyncFileCount").toString(), "1");
        EXPECT_EQ(notice.value("SuccessCount").toString(), "2");
        // 5 considered less 1 in sync and 2 backed up leaves 2, yet no failure count may be worked
        // out from that.
        EXPECT_FALSE(notice.contains("FailureCount"));
        EXPECT_EQ(notice.value("SessionLogPath").toString(), "/tmp/session");
    }
}

TEST_F(JobRunnerNotice, TheGatesHoldTheNoticeBack)
{
    const QVariantMap success = finalFrame("Success", {});
    // Backups and restores each have their own setting.
    settings(QVariantMap{{"desktopNotfnState", false}, {"desktopNotfnStateOfRestore", true}});
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, success).has_value());
    // The same frame passes for the other kind, so the refusal above comes from the backup setting
    // alone.
    EXPECT_TRUE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Restore, success).has_value());
    settings(QVariantMap{{"desktopNotfnState", true}, {"desktopNotfnStateOfRestore", false}});
    // The settings file was rewritten without a table reset in between, so the new values must be
    // picked up on the next call.
    EXPECT_TRUE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, success).has_value());
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Restore, success).has_value());

    // An administrator's block.
    put("/var/lib/solvane/Accounts/" + kUser + "/NotificationDetails.plist", QVariantMap{{"adminNotificationEnableState", true}});
    // The user's backup setting is still on and this same call gave a notice a moment ago, so only
    // the block can hold it back. Despite the key's name, true is the value that blocks.
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, success).has_value());
}

TEST_F(JobRunnerNotice, NoNoticeWithNoOneSignedIn)
{
    // Set to empty after SetUp named a user; the settings still allow the notice, so the missing
    // user is the only reason left.
    qputenv("SOLVANE_CONSOLE_USER", "");
    EXPECT_FALSE(RunnerEndNotice::data(kUser, kProfile, RunnerEndNotice::Kind::Backup, finalFrame("Success", {})).has_value());
}

} // namespace
