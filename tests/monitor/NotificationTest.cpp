// Job results as desktop notifications: the content rules, and one real
// notification through a stand-in notification service on a private
// session bus.
#include "MonitorTestSupport.h"

#include "EventLoopWait.h"
#include "FakeNotificationService.h"
#include "NotificationBusFixture.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/notices/NotificationContent.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace monitor;

// notificationContent is called here as a plain function of the details map and the facts, so no
// bus and no service are needed. The table settles which message wins; the single cases after it
// check the title, the count rows, the message layout and the two ways in which nothing is shown.
TEST(MonitorNotificationRules, MessageAndRows)
{
    // An online run without failures whose figures agree: 12 files backed up and 3 already present
    // make 15 considered, and 2.0 GB of 10.0 GB is 20 percent. The cases below copy this map
    // before they change it, so none sees another's entries.
    const QVariantMap base{{"Username", "alice@example.com"}, {"UsedQuota", "2.0 GB"}, {"TotalQuota", "10.0 GB"},
                           {"PercentageQuota", 20}, {"SuccessCount", 12}, {"SyncFileCount", 3}, {"FailureCount", 0},
                           {"TotalCount", 15}, {"NextScheduledItem", "12/28/2026 10:00"}};
    struct Row {
        const char *name;
        // Laid over the base details. An invalid QVariant takes the key out, while an empty string
        // is a valid value and stays: the "no next job" row tests a key that is present but empty.
        QVariantMap extra;
        // Goes into the facts, not the details. With "0" the scheduled jobs count as disabled, and
        // that message replaces the next job's date although the base details still carry one.
        QString schedulerStatus;
        QString message;
        // Follows the error text, not the message chosen: in "status wins" the status text is the
        // message, yet the layout is the message layout because an ErrorMessage is there too. A
        // status text alone leaves it false.
        bool messageLayout;
    };
    // Read together, the rows give the order of precedence: StatusMessage, then ErrorMessage, then
    // the disabled scheduler, then the next scheduled job. The error and status rows pass "0" as
    // well, so they also prove that these texts beat the disabled message.
    const QList<Row> rows = {
        {"next job", {}, "", "Your next scheduled job will start on 12/28/2026 10:00", false},
        {"no next job", {{"NextScheduledItem", ""}}, "", "You have no scheduled jobs", false},
        {"all disabled", {}, "0", "You have disabled all scheduled jobs.", false},
        // An error text is the message, in the message layout, whether or
        // not the run's counts came with it.
        {"error wins", {{"ErrorMessage", "The backup failed."}}, "0", "The backup failed.", true},
        {"error alone", {{"ErrorMessage", "The backup failed."}, {"TotalCount", QVariant()}}, "0", "The backup failed.", true},
        {"status wins", {{"ErrorMessage", "E"}, {"StatusMessage", "Scheduled Backup is in progress."}}, "0",
         "Scheduled Backup is in progress.", true},
        {"status alone", {{"StatusMessage", "Scheduled Backup is in progress."}}, "0",
         "Scheduled Backup is in progress.", false},
    };
    for (const Row &r : rows) {
        QVariantMap d = base;
        for (auto it = r.extra.begin(); it != r.extra.end(); ++it)
            if (it.value().isValid())
                d.insert(it.key(), it.value());
            else
                d.remove(it.key());
        NotificationFacts f;
        f.schedulerStatusText = r.schedulerStatus;
        const NotificationContent c = notificationContent(d, f);
        EXPECT_TRUE(c.show) << r.name;
        EXPECT_EQ(c.message, r.message) << r.name;
        EXPECT_EQ(c.messageLayout, r.messageLayout) << r.name;
    }

    NotificationContent c = notificationContent(base, {});
    EXPECT_EQ(c.summary, QStringLiteral("Backup status"));
    // The lists are compared whole, so the order of the rows counts as well as their wording. The
    // row for files already present takes its figure from SyncFileCount.
    EXPECT_EQ(c.rows, (QStringList{"Files backed up now: 12", "Files already present in your account: 3",
                                   "Files considered for backup: 15"}));   // a failure count of 0 hides its row
    // ScheduledType changes two things at once, the title and the wording of the failure row, and
    // a failure count of 3 makes that row appear. The titles differ in case, "Backup status" but
    // "Restore Status", and the comparison is exact.
    QVariantMap failed = base;
    failed.insert("FailureCount", 3);
    failed.insert("ScheduledType", "Restore");
    c = notificationContent(failed, {});
    EXPECT_EQ(c.summary, QStringLiteral("Restore Status"));
    EXPECT_TRUE(c.rows.contains(QStringLiteral("Files failed to restore: 3")));
    QVariantMap local = base;
    local.insert("isLocalBackup", true);
    EXPECT_EQ(notificationContent(local, {}).summary, QStringLiteral("Local Backup status"));
    // A scheduled local backup with failed files: the error text, which
    // names the files with their reasons, is the message of the message
    // layout; the count rows are left out.
    local.insert("FailureCount", 2);
    // The text spans several lines, a summary line first and then one line per file with its path
    // and reason. These line breaks have to survive into the body, where the lines are looked for
    // below.
    local.insert("ErrorMessage", "2 files could not be backed up.\n/home/a/x.txt (Permission denied)\n/home/a/y.txt (Permission denied)");
    c = notificationContent(local, {});
    EXPECT_TRUE(c.messageLayout);
    // In the message layout the title is the application's name. It is looked up by the same
    // string key rather than written out, so the test follows the string table.
    EXPECT_EQ(c.summary, HVLocalizedString(QStringLiteral("ApplicationFullName")));
    EXPECT_TRUE(c.rows.isEmpty());
    // The body is what the desktop gets to show. The quota line stays in it even in the message
    // layout; of the run's figures, the count rows are what goes.
    const QString body = c.body();
    for (const char *line : {"2 files could not be backed up.", "/home/a/x.txt (Permission denied)",
                             "2.0 GB of 10.0 GB used (20%)"})
        EXPECT_TRUE(body.contains(QLatin1String(line))) << line << "\n" << qPrintable(body);
    EXPECT_FALSE(body.contains(QLatin1String("Files backed up now"))) << qPrintable(body);

    // A refresh only (no user, or told to stay hidden) shows nothing.
    EXPECT_FALSE(notificationContent({{"SyncStatus", "x"}}, {}).show);
    // The same base details gave a visible notification above, so the added key alone is what
    // hides it here.
    QVariantMap hidden = base;
    hidden.insert("ShouldForceHide", "YES");
    EXPECT_FALSE(notificationContent(hidden, {}).show);
}

TEST(MonitorNotificationRules, QuotaAndCancelledAccount)
{
    const QString full = QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account.");
    // Builds the content for an account with 9 GB of 10 GB used. The percentage is not among the
    // defaults, so a case that needs one passes it; an entry in extra replaces a default of the
    // same key, as UsedQuota does in the last case.
    auto upgrade = [](const QVariantMap &extra, bool business = false) {
        QVariantMap d{{"Username", "alice@example.com"}, {"UsedQuota", "9 GB"}, {"TotalQuota", "10 GB"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            d.insert(it.key(), it.value());
        NotificationFacts f;
        f.businessUser = business;
        return notificationContent(d, f);
    };
    // The limit is 90 percent, inclusive. The used and total texts are the same in both calls, so
    // the prompt goes by the PercentageQuota it is given and does not work it out from 9 GB of 10
    // GB, which would make 89 count as full too.
    EXPECT_EQ(upgrade({{"PercentageQuota", 90}}).upgradeText, full);
    EXPECT_NE(upgrade({{"PercentageQuota", 89}}).upgradeText, full);
    // Below the limit there is still a prompt, but a milder one that names the total quota. Its
    // first line is compared and the lines after it are left open.
    EXPECT_EQ(upgrade({{"PercentageQuota", 89}}).upgradeText.section(u'\n', 0, 0),
              QStringLiteral("Your Mac data is only protected up to 10 GB"));
    // The error text can bring the full-storage prompt by itself: 10 percent is far below the
    // limit of 90.
    EXPECT_EQ(upgrade({{"PercentageQuota", 10}, {"ErrorMessage", "You have reached your quota limit."}}).upgradeText, full);
    // At 95 percent the full prompt would be due, so the empty text here and in the next check
    // comes from the kind of account, once from the details and once from the facts.
    EXPECT_TRUE(upgrade({{"PercentageQuota", 95}, {"AccountType", "Personal"}}).upgradeText.isEmpty());
    EXPECT_TRUE(upgrade({{"PercentageQuota", 95}}, true).upgradeText.isEmpty());
    EXPECT_EQ(upgrade({{"PercentageQuota", 90}}).quotaLine, QStringLiteral("9 GB of 10 GB used (90%)"));
    // With nothing used and no percentage in the details, the line asks for a calculation instead
    // of showing figures.
    EXPECT_EQ(upgrade({{"UsedQuota", "0 bytes"}}).quotaLine, QStringLiteral("Click here to calculate quota"));

    // Cancelled: the marker or "shouldDisplayUpgrade" (whatever its value).
    NotificationFacts cancelled;
    cancelled.cancelledMarker = true;
    // The address holds an ampersand and a plus sign on purpose. Unencoded, the first would end
    // the query value and the second could be read as a space, so the link would name another
    // user.
    const QVariantMap d{{"Username", "a&b+c@example.com"}, {"NextScheduledItem", "x"}};
    NotificationContent c = notificationContent(d, cancelled);
    EXPECT_TRUE(c.cancelled);
    EXPECT_EQ(c.message, QStringLiteral("Your account has been canceled."));
    EXPECT_TRUE(c.upgradeText.isEmpty());
    // The user is one query value: encoded.
    EXPECT_TRUE(c.reactivationLink.endsWith(QStringLiteral("reactivationRequest?user=a%26b%2Bc%40example.com")))
        << c.reactivationLink.toStdString();
    QVariantMap expired = d;
    // A value of 0 still cancels, because the presence of the key decides. The facts passed below
    // are the defaults, so the details alone bring about the cancelled state.
    expired.insert("shouldDisplayUpgrade", 0);
    // An expired account is still reported as cancelled, but it gets no link for reactivation.
    expired.insert("IsExpiredAccount", 1);
    c = notificationContent(expired, {});
    EXPECT_TRUE(c.cancelled);
    EXPECT_TRUE(c.reactivationLink.isEmpty());
}

// Adds nothing to MonitorTest; it gives these tests a suite name of their own while keeping the
// fixture's user folder, which the marker and the quota record below are written to.
class MonitorNotificationQuotaTest : public MonitorTest {};

// A job's end on a 50 GB account: the details may come before the daemon
// knew the quota ("0 bytes"); the account's quota record gives the figures
// then, and with no figure known anywhere the quota line and the upgrade
// prompt's limit are left out.
TEST_F(MonitorNotificationQuotaTest, JobEndOnA50GBAccountNeverSaysOfZeroBytes)
{
    const QString account = QStringLiteral("alice@example.com");
    struct Row {
        const char *name;
        QString detailsTotal;   // the details' "TotalQuota"
        double recordTotalMB;   // 0: no record
        // An empty protectedUpTo means that no upgrade prompt at all is expected, not a prompt
        // without a limit.
        QString quotaLine, protectedUpTo;
    };
    // The record counts in MB: 51200 / 1024 is 50 GB, 2693.12 / 1024 is 2.63 GB, and 2693.12 /
    // 51200 is 5.26 percent, shown as 5%. The first two rows therefore expect the same line from
    // different sources.
    const QList<Row> rows = {
        {"details known", "50 GB", 0, "2.63 GB of 50 GB used (5%)", "50 GB"},
        {"record known", "0 bytes", 51200, "2.63 GB of 50 GB used (5%)", "50 GB"},
        {"nothing known", "0 bytes", 0, "", ""},
    };
    // Only the folder is made here. The record itself is written or left out row by row, since its
    // absence is one of the cases.
    const QString record = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/UserDetails.plist").arg(account));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).absolutePath()));
    // A storage-service account (the application's marker), which is
    // offered an upgrade.
    const QString storage = monitor::files::path(QStringLiteral("VornUserDetails"), {account});
    ASSERT_FALSE(storage.isEmpty());
    QDir().mkpath(QFileInfo(storage).path());
    ASSERT_TRUE(PropertyList::writeFile(storage, QVariantMap{{"user", account}}));
    for (const Row &r : rows) {
        // The record of the row before must go first, or "nothing known" would find the 50 GB
        // written for "record known" and show figures.
        QFile::remove(record);
        if (r.recordTotalMB > 0)
            ASSERT_TRUE(PropertyList::writeFile(record, QVariantMap{{"USEDQUOTASIZE", 2693.12},
                                                                    {"TOTALQUOTASIZE", r.recordTotalMB}}));
        // The used amount is known in all three rows. In the last one a used figure without a
        // total must therefore drop the whole quota line, not leave half of it.
        QVariantMap d{{"Username", account}, {"UsedQuota", "2.63 GB"}, {"TotalQuota", r.detailsTotal},
                      {"SuccessCount", 3}, {"SyncFileCount", 0}, {"TotalCount", 3}, {"NextScheduledItem", ""}};
        // Without a total there is no percentage to send, so the key is left out rather than set
        // to 0.
        if (r.detailsTotal != QLatin1String("0 bytes"))
            d.insert("PercentageQuota", 5);
        // The facts are gathered anew for each row, after the record has been written or removed,
        // so that they match the files of that row.
        const NotificationContent c = notificationContent(d, notificationFactsFor(account, false, false));
        const QString body = c.body();
        EXPECT_EQ(c.quotaLine, r.quotaLine) << r.name;
        EXPECT_FALSE(body.contains(QStringLiteral("0 bytes"))) << r.name << ": " << body.toStdString();
        if (r.protectedUpTo.isEmpty())
            EXPECT_TRUE(c.upgradeText.isEmpty()) << r.name << ": " << c.upgradeText.toStdString();
        else
            EXPECT_TRUE(c.upgradeText.startsWith(
                QStringLiteral("Your Mac data is only protected up to %1\n").arg(r.protectedUpTo)))
                << r.name << ": " << c.upgradeText.toStdString();
    }
    // A classic account has no upgrade of that kind to offer.
    ASSERT_TRUE(QFile::remove(storage));
    // At 95 percent a storage-service account would get the full-storage prompt. The account name
    // is the one used above, so the removed marker file is what makes the difference.
    const QVariantMap d{{"Username", account}, {"UsedQuota", "2.63 GB"}, {"TotalQuota", "50 GB"}, {"PercentageQuota", 95}};
    EXPECT_TRUE(notificationContent(d, notificationFactsFor(account, false, false)).upgradeText.isEmpty());
}

// The account's name heads the text, and the sync status shows its first
// line (a status of several lines included); "DisableSync" shows none.
TEST(MonitorNotificationRules, UserNameAndSyncStatusLine)
{
    struct Row {
        const char *name;
        // An invalid value leaves the key out of the details, which is a different case from the
        // "DisableSync" text.
        QVariant sync;
        // Empty means that no sync line is expected. The check fits because value(0) of an empty
        // list gives an empty string.
        QString line;
    };
    const QList<Row> rows = {
        {"one line", "Sync is up to date", "Sync status: Sync is up to date"},
        {"two lines", "Syncing 3 files\nLast synced 10:02", "Sync status: Syncing 3 files"},
        {"two lines CRLF", "Syncing 3 files\r\nLast synced 10:02", "Sync status: Syncing 3 files"},
        {"switched off", "DisableSync", ""},
        {"absent", QVariant(), ""},
    };
    // Both kinds of notification, a job's result and the answer to a status request, have to give
    // the same account line and sync line.
    for (const bool statusRequest : {false, true})
        for (const Row &r : rows) {
            QVariantMap d{{"Username", "alice@example.com"}, {"UsedQuota", "2 GB"}, {"TotalQuota", "10 GB"},
                          {"SuccessCount", 1}, {"TotalCount", 1}};
            if (r.sync.isValid())
                d.insert("SyncStatus", r.sync);
            NotificationFacts f;
            f.statusRequest = statusRequest;
            // The split is at the line feed alone, so a carriage return left over from the CRLF
            // status would stay at the end of the line and fail the exact comparison below.
            const QStringList lines = notificationContent(d, f).body().split(u'\n');
            EXPECT_EQ(lines.value(0), QStringLiteral("Account: alice@example.com")) << r.name;
            EXPECT_FALSE(lines.contains(QStringLiteral("Last synced 10:02"))) << r.name;
            const QStringList sync = lines.filter(QStringLiteral("Sync status"));
            EXPECT_EQ(sync.value(0), r.line) << r.name << " " << lines.join(u'|').toStdString();
            EXPECT_LE(sync.size(), 1) << r.name;
        }
}

// Follows a result all the way round: a frame on the daemon channel becomes a Notify call on the
// bus, the service's ActionInvoked signal comes back, and the monitor opens the log or stores the
// choice and tells the daemon. The steps build on each other, so their order matters.
TEST_F(MonitorDesktopNotificationTest, JobResultGivesOneNotificationAndDontShowAgainStopsThem)
{
    // The service gets a named connection of its own, apart from the monitor's, so calls and
    // signals really cross the private bus.
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service"));
    ASSERT_TRUE(service.isConnected());
    FakeNotificationService fake;
    ASSERT_TRUE(fake.serveOn(service));

    const QString alice = QStringLiteral("alice@example.com");
    // The log has to exist in the user's log folder before the frame is delivered, as the "View
    // Log" action is offered for such a file only.
    const QString log = signedInWithASessionLog(alice);
    MonitorOnTheBus running(address);
    // The names refer to the members of running, which has to stay alive as long as they are used.
    auto &[notifier, channel, controller, opened] = running;
    // Drops whatever was sent at start, so that the count of RemoteManage frames further down
    // covers the click alone.
    channel.sent.clear();

    channel.deliver(QJsonObject{
        {"type", "ShowDesktopNotification"},
        {"data", QJsonObject{{"Username", alice}, {"SuccessCount", 7}, {"SyncFileCount", 1}, {"FailureCount", 0},
                             {"TotalCount", 8}, {"UsedQuota", "1 GB"}, {"TotalQuota", "10 GB"},
                             {"PercentageQuota", 10}, {"SessionLogPath", log}, {"ShowDisableOption", 1}}}});
    ASSERT_TRUE(waitFor([&] { return !fake.calls.isEmpty(); }, 10000));
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls.first().summary, QStringLiteral("Backup status"));
    EXPECT_TRUE(fake.calls.first().body.contains(QStringLiteral("Files backed up now: 7")));
    EXPECT_FALSE(fake.calls.first().body.contains(QStringLiteral("Files failed")));
    // The notification protocol takes actions as one flat list in which a key and its label
    // alternate, so four strings are two buttons. SessionLogPath brings the first and
    // ShowDisableOption the second.
    EXPECT_EQ(fake.calls.first().actions,
              (QStringList{"view-log", "View Log", "dont-show-again", "Don't Show Again"}));

    auto invoke = [&](const QString &key) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        // The arguments are the notification's id and the action key. The id has to be the one the
        // service gave to the notification, and the cast matters because the signal's signature
        // wants an unsigned 32-bit number.
        signal << uint(41) << key;
        service.send(signal);
    };
    // The id comes back asynchronously; wait until the click can be matched.
    ASSERT_TRUE(waitFor([&] {
        // The click is sent again on each poll, since one that arrives before the id is known
        // matches nothing. Several may get through in the end, which is why the first opened
        // address is checked and not their number.
        invoke(QStringLiteral("view-log"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return !opened.isEmpty();
    }, 10000));
    // The expected path is the canonical one, with links resolved, so it also holds where the
    // temporary folder is reached through a link.
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(QFileInfo(log).canonicalFilePath()));

    // One click is enough now: the log could open only because the id was already known.
    invoke(QStringLiteral("dont-show-again"));
    ASSERT_TRUE(waitFor([&] { return channel.ofType(QStringLiteral("RemoteManage")).size() == 2; }, 10000));
    const QVariantMap settings = PropertyList::readDictionary(
        userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/NotificationDetails.plist").arg(alice)));
    // A missing key would read as 0 too, so this check proves something only together with the
    // next one, which requires the key to be there.
    EXPECT_EQ(settings.value(QStringLiteral("desktopNotfnState")).toInt(), 0);
    EXPECT_TRUE(settings.contains(QStringLiteral("desktopNotfnState")));
    const auto frames = channel.ofType(QStringLiteral("RemoteManage"));
    EXPECT_EQ(frames.at(0).value("data").toObject().value("BackupType").toString(), QStringLiteral("online"));
    EXPECT_EQ(frames.at(1).value("data").toObject().value("BackupType").toString(), QStringLiteral("local"));
    // Only the online frame names the channel.
    EXPECT_EQ(frames.at(0).value("data").toObject().value("ChannelType").toString(), QStringLiteral("Scheduler"));
    EXPECT_FALSE(frames.at(1).value("data").toObject().contains("ChannelType"));

    // The daemon's result of a run with an error text: the text is the
    // message, in the message layout, without the count rows.
    const qsizetype before = fake.calls.size();
    channel.deliver(QJsonObject{
        {"type", "ShowDesktopNotification"},
        {"data", QJsonObject{{"Username", alice}, {"SuccessCount", 5}, {"SyncFileCount", 0}, {"FailureCount", 2},
                             {"TotalCount", 7}, {"UsedQuota", "1 GB"}, {"TotalQuota", "10 GB"}, {"PercentageQuota", 10},
                             {"ErrorMessage", "2 files could not be backed up."}}}});
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() > before; }, 10000));
    EXPECT_EQ(fake.calls.last().summary, HVLocalizedString(QStringLiteral("ApplicationFullName")));
    EXPECT_TRUE(fake.calls.last().body.contains(QStringLiteral("2 files could not be backed up.")));
    EXPECT_FALSE(fake.calls.last().body.contains(QStringLiteral("Files backed up now"))) << fake.calls.last().body.toStdString();
}

// The details name the log by path, so that path must not let the button open some other file. A
// refused path gives an empty sessionLogPath while the rest of the content is still made.
TEST_F(MonitorDesktopNotificationTest, ViewLogOnlyForALogInTheUsersLogFolder)
{
    NotificationFacts f = notificationFactsFor(QStringLiteral("alice@example.com"), false, false);
    const QString inside = userFile(QStringLiteral(".local/share/Solvane/SessionLogs/a.log"));
    const QString outside = root.writeFile(QStringLiteral("/etc/passwd"), "x");
    QDir().mkpath(QFileInfo(inside).absolutePath());
    // Opening for writing creates the empty file, and the temporary object closes it again at the
    // end of the statement.
    QFile(inside).open(QIODevice::WriteOnly);
    // The link's own path lies inside the log folder and its target outside, so comparing the
    // start of the path is not enough; the link has to be resolved.
    const QString sneaky = userFile(QStringLiteral(".local/share/Solvane/SessionLogs/link.log"));
    QFile::link(outside, sneaky);
    // The last path begins with the log folder's own text, but its three steps up lead out to the
    // .local folder.
    for (const auto &[path, offered] : QList<QPair<QString, bool>>{
             {inside, true}, {outside, false}, {sneaky, false},
             {userFile(QStringLiteral(".local/share/Solvane/SessionLogs/../../../.bashrc")), false}}) {
        const NotificationContent c = notificationContent({{"Username", "alice@example.com"}, {"SessionLogPath", path}}, f);
        EXPECT_EQ(!c.sessionLogPath.isEmpty(), offered) << path.toStdString();
    }
}

