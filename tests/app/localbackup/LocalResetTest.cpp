// The local pane when the daemon's link drops while it follows a local
// backup: idle again with no summary, and a local backup the daemon still
// names after the reconnection followed again.
#include "ProgressRecord.h"
#include "TestRoot.h"

#include "DestinationVolumes.h"
#include "LocalBackupViewController.h"
#include "LocalPaneRecorder.h"
#include "LocalSetFiles.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
// The local set's files in the account folder acct.
LocalSetFiles setFilesIn(const QString &acct)
{
    return LocalSetFiles{acct + "/LocalBackupset.plist", acct + "/TempLocalBackupset.plist",
                         acct + "/LocalBackupsetSize.plist", acct + "/NewLocalBackupsetSize.plist",
                         acct + "/LocalBackupsetSizeFlag.txt"};
}
} // namespace

TEST(LocalReset, ADropReturnsThePaneToIdleAndANamedLocalBackupIsFollowedAgain)
{
    TestRoot root;
    LocalPaneRecorder hooks;
    DestinationVolumes volumes{DestinationVolumes::Files{}};
    const QString acct = root.makeDir(QStringLiteral("/acct"));
    LocalBackupViewController view(&volumes, setFilesIn(acct), &hooks);
    view.setMOtherClient(true);
    view.didReceiveOperationProgress(progressRecord(QJsonObject{
        {"progressType", 1}, {"operationType", 1}, {"operationDetailedType", 8}, {"profileName", "alice"},
        {"operationData", QJsonObject{{"enumCompleted", true}, {"progressData", QJsonObject{{"percentage", "36"}}}}}}));
    ASSERT_TRUE(view.backupRunning());
    ASSERT_TRUE(view.progressShown());
    ASSERT_FALSE(view.backupNowEnabled());

    view.resetView();
    EXPECT_FALSE(view.backupRunning());
    EXPECT_FALSE(view.progressShown());
    EXPECT_TRUE(view.backupNowEnabled());
    EXPECT_FALSE(view.isPaused());
    EXPECT_TRUE(view.percentText().isEmpty());
    EXPECT_TRUE(view.miniText().isEmpty());
    EXPECT_TRUE(view.fileLine().isEmpty());
    EXPECT_FALSE(view.summaryVisible());

    view.takeOverRunningOperation(QStringLiteral("Local Backup"));
    EXPECT_TRUE(view.backupRunning());
    EXPECT_TRUE(view.progressShown());
    EXPECT_FALSE(view.backupNowEnabled());
}

// A window that comes in during a paused local backup, before any file is
// done, hears of it by the start frame alone and shows it paused.
TEST(LocalReset, AStartFrameOfAPausedRunShowsItPaused)
{
    TestRoot root;
    LocalPaneRecorder hooks;
    DestinationVolumes volumes{DestinationVolumes::Files{}};
    const QString acct = root.makeDir(QStringLiteral("/acct"));
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        LocalBackupViewController view(&volumes, setFilesIn(acct), &hooks);
        view.setMOtherClient(true);
        QJsonObject data{{"enumCompleted", true}};
        if (paused)
            data.insert("pauseState", true);
        view.didReceiveOperationProgress(progressRecord(QJsonObject{{"progressType", 0},
                                                                    {"operationType", 1},
                                                                    {"operationDetailedType", 8},
                                                                    {"profileName", "alice"},
                                                                    {"operationData", data}}));
        EXPECT_TRUE(view.backupRunning());
        EXPECT_TRUE(view.progressShown());
        EXPECT_EQ(view.isPaused(), paused);
    }
}
