// The account's status on request: its details, and the notification the
// tray menu's item gives for a waiting, a running and an expired account;
// the tray's short sentences (pop-overs), one at a time for 10 s.
#include "NotificationBusFixture.h"

#include "ChannelTestSupport.h"
#include "ScriptedAlertAsker.h"
#include "monitor/account/AccountStatus.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/tray/MenuModel.h"
#include "monitor/SolvaneMonitorController.h"
#include "monitor/tray/TrayPopOver.h"
#include "monitor/updates/UpdateNotice.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"

using namespace monitor;

namespace {
const QString kUser = QStringLiteral("alice@example.com");
}

// One facts object passes through three stages, so each stage keeps what the earlier ones set. By
// the last stage the next run and the running job are still filled in, and the expired account has
// to win over them.
TEST(AccountStatusDetails, QuotaPlanAndState)
{
    AccountStatusFacts f;
    f.user = kUser;
    // With a total of 2048 and 512 used, the share is 512 * 100 / 2048 = 25, expected as the text
    // "25" without a percent sign. The menu item's body shows the same figures as "(25%)" in the
    // tests further down.
    f.quota = {true, 2048, 512};
    f.nextRun = QStringLiteral("01/11/2027 09:30 AM");
    QVariantMap d = accountStatusDetails(f);
    EXPECT_EQ(d.value("PercentageQuota").toString(), "25");
    EXPECT_EQ(d.value("NextScheduledItem").toString(), f.nextRun);
    EXPECT_FALSE(d.contains("AccountType"));
    EXPECT_FALSE(d.contains("StatusMessage"));

    f.quota = {true, 0, 512};   // an unknown total has no share
    f.plan.business = true;
    f.scheduledJobRuns = true;
    d = accountStatusDetails(f);
    EXPECT_FALSE(d.contains("PercentageQuota"));
    EXPECT_EQ(d.value("AccountType").toString(), "Business");
    EXPECT_EQ(d.value("StatusMessage").toString(), "Scheduled job is in progress");

    // nextRun still holds its date here, so NextScheduledItem is missing because of the expiry and
    // not for want of a value.
    f.expired = true;
    d = accountStatusDetails(f);
    EXPECT_EQ(d.value("ErrorMessage").toString(), "Your account has expired.");
    EXPECT_EQ(d.value("IsExpiredAccount").toInt(), 1);
    EXPECT_FALSE(d.contains("NextScheduledItem"));
}

// Runs a real controller and notifier against a fake notification service on the fixture's bus.
// Tests write the account's files, trigger the menu item and read the body that reached the
// service. The daemon's side is a fake channel, and questions to the user are answered by a
// scripted asker.
class AccountStatusNotification : public MonitorDesktopNotificationTest {
protected:
    void SetUp() override
    {
        MonitorDesktopNotificationTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the bus is used.
        if (IsSkipped())
            return;
        // The service and the monitor get separate connections, so a notification really crosses
        // the bus and arrives some time after the click. This is why the tests wait for it instead
        // of reading the calls straight away.
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("service")));
        ASSERT_TRUE(fake.serveOn(*service));
        notifier = std::make_unique<DesktopNotifier>(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));
        controller = std::make_unique<SolvaneMonitorController>(&channel, &asker, notifier.get());
        const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/UserDetails.plist");
        QDir().mkpath(QFileInfo(path).path());
        // The stored figures, 512 of 2048, are what the status body later shows as "(25%)".
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 512}}));
    }
    void TearDown() override
    {
        // The controller was given the notifier as a raw pointer, so it has to be destroyed first.
        controller.reset();
        notifier.reset();
        MonitorDesktopNotificationTest::TearDown();
    }
    // The body of the one notification the menu item gives.
    QString status()
    {
        // Counted before the click, so that a notification from an earlier step is not taken for
        // the answer to this one.
        const qsizetype before = fake.calls.size();
        controller->triggerMenuItem(MenuTag::AccountStatus);
        // A timeout gives an empty body, on which the callers' contains checks fail. The wait
        // therefore needs no failure of its own here.
        if (!waitFor([&] { return fake.calls.size() > before; }, 10000))
            return QString();
        return fake.calls.last().body;
    }

    std::unique_ptr<QDBusConnection> service;
    FakeNotificationService fake;
    std::unique_ptr<DesktopNotifier> notifier;
    FakeDaemonChannel channel;
    ScriptedAlertAsker asker;
    // Declared last, so that it is destroyed before the channel and the asker it points to, even
    // if TearDown had not reset it.
    std::unique_ptr<SolvaneMonitorController> controller;
};

TEST_F(AccountStatusNotification, TheMenuItemShowsTheNextRunningOrExpiredState)
{
    // main.cpp's wiring of the item, in short.
    controller->setMenuAction(MenuTag::AccountStatus, [this] { showStatusWindow(*controller, &asker); });
    // Not signed in: the user is asked to sign in, nothing is shown.
    controller->triggerMenuItem(MenuTag::AccountStatus);
    // Stops the test when no question came, since first() on an empty list is not allowed.
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("Login to the ")) << asker.asked.first().message.toStdString();
    EXPECT_TRUE(fake.calls.isEmpty());

    // From here on the files change between clicks while the controller stays the same. Each click
    // has to show what was written just before it, so the status must not be kept from an earlier
    // click.
    writeLoginDetails(kUser);
    SolvaneScheduleItem waiting = record(kUser, ScheduleStatus::Waiting, 120);
    waiting.setFrequency(ScheduleFrequency::Daily);
    writeArchive({waiting});
    QString body = status();
    EXPECT_TRUE(body.contains("Account: alice@example.com")) << body.toStdString();
    EXPECT_TRUE(body.contains("Your next scheduled job will start on ")) << body.toStdString();
    EXPECT_TRUE(body.contains("(25%)")) << body.toStdString();

    SolvaneScheduleItem running = waiting;
    // Only the status differs from the waiting record, so the new sentence can come from nothing
    // else.
    running.setStatus(ScheduleStatus::InProgress);
    writeArchive({running});
    body = status();
    EXPECT_TRUE(body.contains("Scheduled job is in progress")) << body.toStdString();

    const QString info = userFile(".local/share/Solvane/Accounts/" + kUser + "/UserInfo.plist");
    // The running job is still in the archive when the account is marked as expired, and the
    // expiry has to be told all the same.
    ASSERT_TRUE(PropertyList::writeFile(info, QVariantMap{{"accstat", "E"}}));
    body = status();
    EXPECT_TRUE(body.contains("Your account has expired.")) << body.toStdString();
}

// A classic account's schedules are kept under its server user name: the
// status finds its next and its running job there; a storage-service
// account's under the account itself.
TEST_F(AccountStatusNotification, AClassicAccountsJobsAreFoundUnderItsServerUserName)
{
    controller->setMenuAction(MenuTag::AccountStatus, [this] { showStatusWindow(*controller, &asker); });
    writeLoginDetails(kUser);
    const QString login = userFile(".local/share/Solvane/LastUserLoginDetails.plist");
    // Reads the file back and adds one key, so that the other sign-in entries written by
    // writeLoginDetails stay in place.
    QVariantMap details = PropertyList::readDictionary(login);
    details.insert("HavrelUserName", "alice-classic");
    ASSERT_TRUE(PropertyList::writeFile(login, details));
    SolvaneScheduleItem waiting = record("alice-classic", ScheduleStatus::Waiting, 120);
    waiting.setFrequency(ScheduleFrequency::Daily);
    writeArchive({waiting});
    QString body = status();
    EXPECT_TRUE(body.contains("Your next scheduled job will start on ")) << body.toStdString();
    SolvaneScheduleItem running = waiting;
    running.setStatus(ScheduleStatus::InProgress);
    writeArchive({running});
    body = status();
    EXPECT_TRUE(body.contains("Scheduled job is in progress")) << body.toStdString();

    // The storage-service marker: the account's own name is the key, so
    // the server name's job is not this account's.
    const QString markerPath = monitor::files::path(QStringLiteral("VornUserDetails"), {kUser});
    ASSERT_FALSE(markerPath.isEmpty());
    QDir().mkpath(QFileInfo(markerPath).path());
    ASSERT_TRUE(PropertyList::writeFile(markerPath, QVariantMap{{"user", kUser}}));
    // This is the same waiting job that gave a next start at the top of the test. Only the marker
    // file has been added since, so the different answer shows that the marker changes the name
    // looked up.
    writeArchive({waiting});
    body = status();
    EXPECT_TRUE(body.contains("You have no scheduled jobs")) << body.toStdString();
}

// While sync is on, the account's status and the daemon's job results
// say how sync stands as well; a notice about sync carries its own line.
TEST_F(AccountStatusNotification, TheStatusAndTheDaemonsResultsSayHowSyncStands)
{
    writeLoginDetails(kUser);
    controller->setMenuAction(MenuTag::AccountStatus, [this] { showStatusWindow(*controller, &asker); });
    QString line;
    // The hook reads line by reference, so a row changes the sync state by assigning to it,
    // without setting the hook again.
    controller->hooks.syncStatusLine = [&line] { return line; };
    // Hands the controller a job result as a frame from the daemon and returns the body of the
    // notification it causes, or an empty string after 10 s. The counts agree with each other: 7
    // backed up, 1 already in sync and 0 failed make the total of 8.
    auto jobResult = [&](const QJsonObject &extra) {
        QJsonObject data{{"Username", kUser}, {"SuccessCount", 7}, {"SyncFileCount", 1}, {"FailureCount", 0},
                         {"TotalCount", 8}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data.insert(it.key(), it.value());
        const qsizetype before = fake.calls.size();
        channel.deliver(QJsonObject{{"type", "ShowDesktopNotification"}, {"data", data}});
        return waitFor([&] { return fake.calls.size() > before; }, 10000) ? fake.calls.last().body : QString();
    };
    struct Row {
        const char *name;
        QString line;
        bool statusRequest;
        QJsonObject extra;
        QString expected; // "" for no sync line
    };
    const QList<Row> rows{
        {"status, sync on", "Syncing 3 files", true, {}, "Sync status: Syncing 3 files"},
        {"status, quota full", "Sync paused\n Quota exceeded", true, {}, "Sync status: Sync paused"},
        {"status, sync off", "", true, {}, ""},
        {"job result, sync on", "Up to date", false, {}, "Sync status: Up to date"},
        {"job result with its own line", "Up to date", false, {{"SyncStatus", "Syncing 9 files"}},
         "Sync status: Syncing 9 files"},
    };
    for (const Row &r : rows) {
        // Set before the trigger, because the hook is asked while the notification is being put
        // together.
        line = r.line;
        const QString body = r.statusRequest ? status() : jobResult(r.extra);
        ASSERT_FALSE(body.isEmpty()) << r.name;
        // Splitting at line breaks leaves just the line that names the sync status. For the full
        // quota, "Sync paused\n Quota exceeded" is therefore expected as "Sync status: Sync
        // paused" alone.
        const QStringList sync = body.split(u'\n').filter(QStringLiteral("Sync status"));
        // value(0) gives an empty string when no line matched, which is what the row with sync off
        // expects.
        EXPECT_EQ(sync.value(0), r.expected) << r.name << ": " << body.toStdString();
    }
}

// Runs the pop-over on a fake clock: its 10 s pass only when a test advances the clock, while
// waitFor deals with the traffic on the bus. A test therefore first waits for a sentence to arrive
// and then moves the time.
class TrayPopOverTest : public MonitorDesktopNotificationTest {
protected:
    void SetUp() override
    {
        MonitorDesktopNotificationTest::SetUp();
        if (IsSkipped())
            return;
        clock.setNow(QDateTime(QDate(2027, 1, 9), QTime(10, 0)));
        // Installed before the pop-over is made, so that its timing runs on the fake clock from
        // the start.
        Timing::setClock(&clock);
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("service")));
        ASSERT_TRUE(fake.serveOn(*service));
        notifier = std::make_unique<DesktopNotifier>(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));
        popOver = std::make_unique<TrayPopOver>(notifier.get());
    }
    void TearDown() override
    {
        // The pop-over holds a raw pointer to the notifier and goes first.
        popOver.reset();
        notifier.reset();
        // The clock is a member of this fixture, and the global pointer to it would dangle in the
        // next test if it stayed set.
        Timing::setClock(nullptr);
        MonitorDesktopNotificationTest::TearDown();
    }
    // Shows text and waits until the service has it and its id is known.
    void show(const QString &text)
    {
        int replies = 0;
        // Connected before the sentence is shown, so that a quick answer from the service is
        // counted too.
        const QMetaObject::Connection c =
            QObject::connect(notifier.get(), &DesktopNotifier::notified, [&replies] { ++replies; });
        popOver->showPopoverMessage(text);
        EXPECT_TRUE(waitFor([&] { return replies > 0; }, 10000));
        // The lambda refers to the local counter, which is gone after the return. A later
        // notification would write to it if the connection stayed.
        QObject::disconnect(c);
    }

    Timing::FakeClock clock;
    std::unique_ptr<QDBusConnection> service;
    FakeNotificationService fake;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<TrayPopOver> popOver;
};

TEST_F(TrayPopOverTest, ANewSentenceReplacesTheShownOneAndOnlyItsOwnCloseEndsIt)
{
    show("Signed in");
    const uint first = popOver->shownId();
    EXPECT_EQ(fake.calls.last().expireMs, TrayPopOver::kShownMs);
    // A replaced id of 0 asks the service for a new notification.
    EXPECT_EQ(fake.calls.last().replacesId, 0u);
    // The second sentence comes 6 s after the first. At 6 + 4 = 10 s the first one's time is over
    // but the second has had only 4 s; another 6 s complete its own 10.
    clock.advance(6000);
    show("You have utilized the allocated storage space. For further backups, upgrade your account.");
    EXPECT_EQ(fake.calls.last().replacesId, first);
    // The first sentence's 10 s pass: the second one stays.
    clock.advance(4000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.closed.isEmpty());
    EXPECT_NE(popOver->shownId(), 0u);
    clock.advance(6000);
    ASSERT_TRUE(waitFor([&] { return !fake.closed.isEmpty(); }, 10000));
    // The second sentence took over the first one's id, so the single close carries that id. An
    // extra close for the first sentence would make the list longer.
    EXPECT_EQ(fake.closed, QList<uint>{first});
    EXPECT_EQ(popOver->shownId(), 0u);
}

TEST_F(TrayPopOverTest, TheApplicationsSignInNoticeIsShown)
{
    popOver->listen();
    // Ends the test at once if the post reached nobody, instead of after the long wait below.
    ASSERT_GT(NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                    QStringLiteral("LoginSuccessForThinClient"),
                                    {{"message", "You are signed in as alice@example.com"}}),
              0);
    ASSERT_TRUE(waitFor([&] { return !fake.calls.isEmpty(); }, 10000));
    EXPECT_EQ(fake.calls.last().body, QStringLiteral("You are signed in as alice@example.com"));
    // No account is signed in on disk yet, so no sentence about storage follows.
    EXPECT_EQ(fake.calls.size(), 1);

    // An account whose storage is used up hears so once the first
    // sentence has had its time.
    writeLoginDetails(kUser);
    const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/UserDetails.plist");
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 2048}}));
    popOver->loginSucceeded({{"message", "Signed in"}});
    // The call is recorded when it reaches the service, but shownId is set only once the reply is
    // back. Both are awaited before the clock moves.
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 2 && popOver->shownId() != 0; }, 10000));
    clock.advance(TrayPopOver::kShownMs);
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 3; }, 10000));
    EXPECT_EQ(fake.calls.last().body, TrayPopOver::quotaUsedUpText());
    // Free space: the sign-in sentence alone.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 100}}));
    popOver->loginSucceeded({{"message", "Signed in again"}});
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 4; }, 10000));
    clock.advance(TrayPopOver::kShownMs);
    // Gives a wrongly queued storage sentence the chance to go out before the calls are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.calls.size(), 4);

    // With the live quota asked for, its answer decides: storage found
    // used up brings the sentence though the stored figures had room.
    QString asked;
    // The hook stands for the live quota request: it rewrites the stored figures from 100 to 2048
    // used and then calls done. The storage sentence can only follow if the figures are read after
    // done, not when the sign-in arrives.
    popOver->refreshQuota = [&](const QString &user, std::function<void()> done) {
        asked = user;
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 2048}}));
        done();
    };
    popOver->loginSucceeded({{"message", "Signed in once more"}});
    // Checked without a wait, so the quota has to be asked for within loginSucceeded itself.
    EXPECT_EQ(asked, kUser);
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 5 && popOver->shownId() != 0; }, 10000));
    clock.advance(TrayPopOver::kShownMs);
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 6; }, 10000));
    EXPECT_EQ(fake.calls.last().body, TrayPopOver::quotaUsedUpText());

    // The thin client's own over-quota notice after that sign-in adds
    // nothing: one sentence per sign-in.
    popOver->quotaExceeded();
    clock.advance(TrayPopOver::kShownMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.calls.size(), 6);
    // After a sign-in with room, the notice over the bus brings it.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 100}}));
    // Without the hook the stored figures decide again, and 100 of 2048 leaves room. The new
    // sign-in also allows the storage sentence once more.
    popOver->refreshQuota = nullptr;
    popOver->loginSucceeded({{"message", "Signed in on a thin client"}});
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 7 && popOver->shownId() != 0; }, 10000));
    ASSERT_GT(NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                    HVLocalizedString(QStringLiteral("QuotaExceededForUser"))),
              0);
    // The sentence waits for the shown one's 10 s (the fake clock moves on
    // while the notice is on its way).
    ASSERT_TRUE(waitFor([&] {
        clock.advance(1000);
        return fake.calls.size() == 8;
    }, 20000));
    EXPECT_EQ(fake.calls.last().body, TrayPopOver::quotaUsedUpText());
    // The sentence has been given for this sign-in, so a second notice adds no ninth call even
    // after another 10 s.
    popOver->quotaExceeded();
    clock.advance(TrayPopOver::kShownMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.calls.size(), 8);
}

TEST_F(TrayPopOverTest, AnUpdateInProgressIsConfirmedAtTheNextStart)
{
    const QString app = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    const QString marker = userFile(".local/share/Solvane/silentInstall.txt");
    // Without the marker file there is nothing to confirm, and the call says so by returning
    // false.
    EXPECT_FALSE(monitor::announceFinishedUpdate(*popOver));
    // Leaves the marker file on disk, which is how the next start learns that an update was under
    // way.
    monitor::showUpdateInProgress(*popOver);
    ASSERT_TRUE(waitFor([&] { return !fake.calls.isEmpty(); }, 10000));
    EXPECT_EQ(fake.calls.last().body, app + " is updating");
    EXPECT_TRUE(QFileInfo::exists(marker));
    // Plays the next start: the marker is found, the sentence shown and the marker removed. The
    // further call below then returns false, so an update is confirmed only once.
    EXPECT_TRUE(monitor::announceFinishedUpdate(*popOver));
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() == 2; }, 10000));
    EXPECT_EQ(fake.calls.last().body, app + " is up-to-date");
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(monitor::announceFinishedUpdate(*popOver));
}

TEST_F(TrayPopOverTest, AnUpdateTheDaemonRefusedIsSaidWithItsReason)
{
    const QString app = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    monitor::showUpdateRefused(*popOver, "version 0.9 is not newer than the installed 1.0.0");
    ASSERT_TRUE(waitFor([&] { return !fake.calls.isEmpty(); }, 10000));
    EXPECT_EQ(fake.calls.last().body, app + " was not updated: version 0.9 is not newer than the installed 1.0.0");
    // A refused update must leave no marker, or the next start would claim that the application is
    // up-to-date.
    EXPECT_FALSE(QFileInfo::exists(userFile(".local/share/Solvane/silentInstall.txt")));
}
