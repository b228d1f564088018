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
// the snapshot to the device as it is now; another failure stays there. The
// daemon's word for the failure decides, but its "other" (or no word) leaves
// the reason to be read.
TEST(RestoreOtherClient, ASnapshotRestoreFailedForItsDeviceOrKeyLeavesTheSnapshot)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("pause@example.com"));
    struct Hooks : RestoreTabHooks {
        QString loggedInProfileName() const override { return QStringLiteral("p"); }
        void showEncryptionVerificationFailed() override {}
        void logOutOnAccountCancel() override {}
    } hooks;
    const struct {
        const char *error, *word;
        bool leaves;
    } cases[] = {
        {"Invalid device id", "", true},
        {"encryption verification failed", "", true},
        {"disk quota reached on the drive", "", false},
        {"Reason: Device is deleted/removed", "other", true},
        {"the server refused the key", "encryption-verification", true},
        {"the account's device list was refused", "device-missing", true},
        {"Invalid device id", "quota-exceeded", false},
    };
    for (const auto &c : cases) {
        RemoteViewController view;
        view.setHooks(&hooks);
        view.isSnapShotForDedup = true;
        view.isSnapShotRestoreRunning = true;
        QVariantMap end{{QStringLiteral("ErrorString"), QString::fromLatin1(c.error)}, {QStringLiteral("Profile"), QStringLiteral("p")}};
        if (*c.word)
            end.insert(QStringLiteral("failureKind"), QString::fromLatin1(c.word));
        view.didreceiveProgressMessage(QVariantList{end, QStringLiteral("FailWithError")});
        EXPECT_EQ(view.isSnapShotForDedup, !c.leaves) << c.error << " / " << c.word;
    }
    User::sharedUser()->setUserName(QString());
}

// A scheduled restore, set up as the daemon's "SchRestore" frames have the
// tab set it up (started elsewhere, not interactive), is followed from its
// first progress: the panel, the mini progress, Restore disabled. It ends
// without the summary an interactive restore of this profile shows, takes
// its own job off the list, and leaves the tab interactive and idle again.
TEST(RestoreOtherClient, AScheduledRestoreIsFollowedAndEndsWithoutASummary)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("sch@example.com"));
    struct Hooks : RestoreTabHooks {
        QString loggedInProfileName() const override { return QStringLiteral("p"); }
        bool isDisconnected() const override { return false; }
        void removeJob(const QString &name) override { removed << name; }
        void showEncryptionVerificationFailed() override {}
        void logOutOnAccountCancel() override {}
        QStringList removed;
    };
    const QVariantMap end{{QStringLiteral("Profile"), QStringLiteral("p")},
                          {QStringLiteral("succesFileCount"), 3},
                          {QStringLiteral("ErrorString"), QStringLiteral("@ERROR: account has been cancelled")}};
    const struct {
        bool scheduled;
        const char *state;
        bool summary;
        const char *job;
    } cases[] = {
        {true, "Success", false, "SchRestore"},
        {true, "FailWithError", false, "SchRestore"},
        {true, "Cancel", false, "SchRestore"},
        {false, "Success", true, "IntRestore"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scheduled ? "scheduled " : "interactive ") + c.state);
        Hooks hooks;
        RemoteViewController view;
        view.setHooks(&hooks);
        view.setMOtherClient(true);
        view.setMIsLocalDiskRestore(false);
        view.setIsInteractive(!c.scheduled);
        view.didreceiveProgressMessage(QVariantList{QVariantMap{{QStringLiteral("percentage"), QStringLiteral("40")},
                                                                {QStringLiteral("showPercentage"), QStringLiteral("Yes")}},
                                                    QStringLiteral("InProgress")});
        EXPECT_TRUE(view.progressShown());
        EXPECT_FALSE(view.miniProgressHidden());
        EXPECT_FALSE(view.restoreEnabled());
        EXPECT_TRUE(view.restoreRunning());
        view.didreceiveProgressMessage(QVariantList{end, QString::fromLatin1(c.state)});
        EXPECT_FALSE(view.progressShown());
        EXPECT_TRUE(view.miniProgressHidden());
        EXPECT_TRUE(view.restoreEnabled());
        EXPECT_FALSE(view.restoreRunning());
        EXPECT_EQ(view.summaryVisible(), c.summary);
        EXPECT_EQ(hooks.removed, QStringList{QString::fromLatin1(c.job)});
        if (std::string(c.state) == "Success")
            EXPECT_TRUE(view.interactiveRestore()) << "the next restore of the tab is its own";
    }
    User::sharedUser()->setUserName(QString());
}
