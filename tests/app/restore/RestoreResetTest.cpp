// The Restore tab when the daemon's link drops while it follows a restore:
// idle again with no summary, and a restore the daemon still names after
// the reconnection followed again.
#include "ProgressRecord.h"
#include "RemoteViewController.h"
#include "TestRoot.h"
#include "user/User.h"

#include <QJsonObject>

#include <gtest/gtest.h>

TEST(RestoreReset, ADropReturnsTheTabToIdleAndANamedRestoreIsFollowedAgain)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("reset@example.com"));
    RemoteViewController view;
    view.setMOtherClient(true);
    view.didReceiveOperationProgress(progressRecord(QJsonObject{
        {"progressType", 1}, {"operationType", 2}, {"operationDetailedType", 2}, {"profileName", "ann"},
        {"operationData", QJsonObject{{"enumCompleted", true}, {"progressData", QJsonObject{{"percentage", "36"}}}}}}));
    ASSERT_TRUE(view.restoreRunning());
    ASSERT_TRUE(view.progressShown());
    ASSERT_FALSE(view.restoreEnabled());
    ASSERT_EQ(view.miniPercentage(), QStringLiteral("36 %"));

    view.resetView();
    EXPECT_FALSE(view.restoreRunning());
    EXPECT_FALSE(view.progressShown());
    EXPECT_TRUE(view.restoreEnabled());
    EXPECT_TRUE(view.miniProgressHidden());
    EXPECT_EQ(view.miniPercentage(), QStringLiteral("0 %"));
    EXPECT_FALSE(view.summaryVisible());
    EXPECT_TRUE(view.isInteractive);

    view.takeOverRunningOperation(QStringLiteral("Schedule Restore"));
    EXPECT_TRUE(view.restoreRunning());
    EXPECT_TRUE(view.progressShown());
    EXPECT_FALSE(view.restoreEnabled());
    EXPECT_FALSE(view.isInteractive);
    EXPECT_TRUE(view.isOnlineRestoreRunning);
    User::sharedUser()->setUserName(QString());
}
