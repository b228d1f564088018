// The Restore tab following a restore another client started, by the
// daemon's older job messages: the daemon's restores there take no pause, a
// trash restore no more than another, so the panel never offers one.
#include "RemoteViewController.h"
#include "TestRoot.h"
#include "platform/Timing.h"
#include "user/User.h"

#include <gtest/gtest.h>

TEST(RestoreOtherClient, NoPauseIsOfferedForARestoreOrATrashRestore)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("pause@example.com"));
    // The first message the tab sees of the job; "Retry" leaves the panel
    // as the preparation for a job started elsewhere set it.
    for (const char *state : {"Retry", "InProgress"}) {
        for (bool trash : {false, true}) {
            SCOPED_TRACE(std::string(state) + (trash ? " trash" : " restore"));
            RemoteViewController view;
            view.setIsTrashTreeViewRestoreRunning(trash);
            view.setMOtherClient(true);
            view.didreceiveProgressMessage(QVariantList{QVariantMap{{QStringLiteral("percentage"), QStringLiteral("5")}},
                                                        QString::fromLatin1(state)});
            EXPECT_TRUE(view.progressShown());
            EXPECT_FALSE(view.restoreEnabled());
            EXPECT_TRUE(view.progress()->pauseButtonHidden());
        }
    }
    User::sharedUser()->setUserName(QString());
}

// "Elapsedtime" starts the panel's own count: a second a tick, shown as
// hours, minutes and seconds, until the restore no longer runs.
TEST(RestoreOtherClient, TheElapsedTimeCountsWhileTheRestoreRuns)
{
    TestRoot root;
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    User::sharedUser()->setUserName(QStringLiteral("pause@example.com"));
    RemoteViewController view;
    view.setMOtherClient(true);
    view.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("InProgress")});
    view.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("Elapsedtime")});
    clock.advance(3723 * 1000);
    EXPECT_EQ(view.timeElapsedSeconds(), 3723);
    EXPECT_EQ(view.progress()->elapsedTime(), QStringLiteral("Elapsed Time: 01:02:03"));
    view.didreceiveProgressMessage(QVariantList{QVariantMap{}, QStringLiteral("Cancel")});
    clock.advance(5000);
    EXPECT_EQ(view.timeElapsedSeconds(), 3723) << "no count once the restore stopped";
    User::sharedUser()->setUserName(QString());
    Timing::setClock(nullptr);
}

// A snapshot restore that failed for its device or its key goes back from
// the snapshot to the device as it is now; another failure stays there.
TEST(RestoreOtherClient, ASnapshotRestoreFailedForItsDeviceOrKeyLeavesTheSnapshot)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("pause@example.com"));
    struct Hooks : RestoreTabHooks {
        QString loggedInProfileName() const override { return QStringLiteral("p"); }
        void showEncryptionVerificationFailed() override {}
        void logOutOnAccountCancel() override {}
    } hooks;
    for (const auto &[error, leaves] : {std::pair{"Invalid device id", true}, std::pair{"encryption verification failed", true},
                                        std::pair{"disk quota reached on the drive", false}}) {
        RemoteViewController view;
        view.setHooks(&hooks);
        view.isSnapShotForDedup = true;
        view.isSnapShotRestoreRunning = true;
        view.didreceiveProgressMessage(QVariantList{
            QVariantMap{{QStringLiteral("ErrorString"), QString::fromLatin1(error)}, {QStringLiteral("Profile"), QStringLiteral("p")}},
            QStringLiteral("FailWithError")});
        EXPECT_EQ(view.isSnapShotForDedup, !leaves) << error;
    }
    User::sharedUser()->setUserName(QString());
}
