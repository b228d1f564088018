// The monitor's account side: the error report from its form to the
// account-service stand-in, the failed-backup alert's rules and its
// notification, the start-up command file's trust checks and the
// first-run tray help.
#include "NotificationBusFixture.h"

#include "ChannelTestSupport.h"
#include "ScriptedAlertAsker.h"
#include "monitor/account/AccountStartupChecks.h"
#include "monitor/notices/ClassicResultWindow.h"
#include "interface/MonitorDrawing.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/account/MonitorErrorReport.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/SolvaneMonitorController.h"
#include "net/ProxySupportURLConnection.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace monitor;

namespace {
// Serves as account folder name, settings key and login name throughout the fixtures. One expected
// alert text below spells the address out, so a change here must be made there too.
const QString kUser = QStringLiteral("alice@example.com");
} // namespace

// ---- Failed-backup alert -----------------------------------------------------------------

TEST(FailedDaysRule, TheTable)
{
    // A fixed time makes each row's day count independent of when the test runs.
    const QDateTime now(QDate(2026, 5, 10), QTime(12, 0));
    const QString plain = QStringLiteral("The backup has been unsuccessful for the past %1 day(s) for the account 'u'.");
    const QString scheduled =
        QStringLiteral("The scheduled backup has been unsuccessful for the past %1 day(s) for the account 'u'.");
    // The rows fill this struct by position, and five bools stand side by side, so two swapped
    // values would still compile. The scheduled rows pin the fixed limit: 6 days with no threshold
    // stays silent, while 7 days alerts even with the threshold at 30.
    struct Case {
        const char *name;
        qint64 days;
        qint64 threshold;
        bool scheduledOnline, running, cancelled, admin, haveFile;
        // An empty text means no alert. QString compares a null string equal to an empty one, so
        // either form of "nothing" passes.
        QString expected;
    } cases[] = {
        {"3 days, threshold 3", 3, 3, false, false, false, false, true, plain.arg(3)},
        {"2 days, threshold 3", 2, 3, false, false, false, false, true, ""},
        {"0 days, no threshold", 0, 0, false, false, false, false, true, ""},
        {"1 day, no threshold", 1, 0, false, false, false, false, true, plain.arg(1)},
        {"scheduled, 6 days", 6, 0, true, false, false, false, true, ""},
        {"scheduled, 7 days", 7, 30, true, false, false, false, true, scheduled.arg(7)},
        {"scheduled, 7 days, running", 7, 0, true, true, false, false, true, ""},
        {"cancelled", 5, 3, false, false, true, false, true, "Your account has been cancelled"},
        {"administrator's notices", 9, 3, false, false, false, true, true, ""},
        {"no fail-count file", 9, 3, false, false, false, false, false, ""},
    };
    for (const Case &c : cases) {
        // The expectation does not stop the loop, so the row's name has to go with each failure.
        SCOPED_TRACE(c.name);
        FailedDaysFacts f;
        f.user = "u";
        f.now = now;
        // The extra minute puts the success time just past a whole number of days. For 3 days the
        // gap is 259,260 seconds, which must still be reported as 3.
        f.lastSuccess = now.addSecs(-c.days * 86400 - 60);
        f.threshold = c.threshold;
        f.scheduledOnline = c.scheduledOnline;
        f.scheduledRunning = c.running;
        f.cancelled = c.cancelled;
        f.adminNotifications = c.admin;
        f.haveFailCount = c.haveFile;
        EXPECT_EQ(failedDaysMessage(f), c.expected);
    }
    // The fail-count flag is on and only the success time stays at its default, which keeps this
    // case apart from the table's last row, where the file itself is absent.
    FailedDaysFacts noTime;
    noTime.haveFailCount = true;
    noTime.now = now;
    EXPECT_EQ(failedDaysMessage(noTime), QString()) << "no success time, no alert";
}

// Runs the failed-backup check on real files and a real bus: the settings and the last success
// time come from property lists, the controller's alert goes through the notifier, and the fake
// service at the other end records what arrives.
class FailedDaysNotification : public MonitorDesktopNotificationTest {
protected:
    void SetUp() override
    {
        MonitorDesktopNotificationTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this test
        // the code below would go on to connect to a bus that may not be there.
        if (IsSkipped())
            return;
        // Qt keeps bus connections by name within the process, so the service and the monitor need
        // different names to be two separate peers. The service registers first, so that the
        // notifier finds it.
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("service")));
        ASSERT_TRUE(fake.serveOn(*service));
        notifier = std::make_unique<DesktopNotifier>(QDBusConnection::connectToBus(address, QStringLiteral("monitor")));
        // The controller gets bare pointers to the channel, the asker and the notifier, so all
        // three have to outlive it.
        controller = std::make_unique<SolvaneMonitorController>(&channel, &asker, notifier.get());
        writeLoginDetails(kUser);
        // Gives the account a threshold of 3 days, which the 2-day and 3-day steps of the test
        // rely on.
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/AppDefaultSettings.plist"),
                                            QVariantMap{{kUser, QVariantMap{{"BackupFailTextFieldValue", 3}}}}));
    }
    void TearDown() override
    {
        // The controller goes before the notifier it points to, and both go before the base class
        // takes down its part of the fixture.
        controller.reset();
        notifier.reset();
        MonitorDesktopNotificationTest::TearDown();
    }
    // Makes the last success lie the given days and two minutes back, so 2 days means 172,920
    // seconds. It reckons from Timing::now() because the check under test takes no time as an
    // argument. A failed ASSERT ends only this helper, not the calling test.
    void failedFor(qint64 days) const
    {
        const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/BackupFailCount.plist");
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(PropertyList::writeFile(
            path, QVariantMap{{"BackupSuccessTime", Timing::now().addSecs(-days * 86400 - 120)}}));
    }
    // The notifications one check gives.
    QStringList check()
    {
        // The fake keeps its calls for the whole test, so the count from before the check marks
        // where this check's own notifications begin. Silence is a valid result: the wait then
        // runs its full 3 seconds and the list comes back empty.
        const qsizetype before = fake.calls.size();
        checkForBackupFailedDays(*controller);
        // A notification, if any, arrives over the bus; a second call
        // afterwards shows that nothing else was on its way.
        waitFor([&] { return fake.calls.size() > before; }, 3000);
        QStringList bodies;
        for (qsizetype i = before; i < fake.calls.size(); ++i)
            bodies << fake.calls.at(i).body;
        return bodies;
    }

    // Held by pointer, like the notifier and the controller, because it can be made only in SetUp,
    // once the bus address is known.
    std::unique_ptr<QDBusConnection> service;
    FakeNotificationService fake;
    std::unique_ptr<DesktopNotifier> notifier;
    FakeDaemonChannel channel;
    ScriptedAlertAsker asker;
    std::unique_ptr<SolvaneMonitorController> controller;
};

TEST_F(FailedDaysNotification, ThreeDaysAtThresholdThreeNotifiesOnceTwoDaysNot)
{
    // One day under the account's threshold of 3; the next call moves the last success back to
    // exactly the threshold.
    failedFor(2);
    EXPECT_TRUE(check().isEmpty());
    failedFor(3);
    // The alert stands on the account's status: its quota shows, and a
    // personal plan is offered no upgrade.
    const QString quota = userFile(".local/share/Solvane/Accounts/" + kUser + "/UserDetails.plist");
    // 512 of 2048 is the 25% looked for in the notification's text below.
    ASSERT_TRUE(PropertyList::writeFile(quota, QVariantMap{{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 512}}));
    const QString plan = monitor::files::path(QStringLiteral("PlanFilePath"), {kUser});
    // An empty path would mean that the registry has no entry for the key, and the steps below
    // would then fail in a less obvious place.
    ASSERT_FALSE(plan.isEmpty());
    QDir().mkpath(QFileInfo(plan).path());
    {
        // The inner block destroys the file object, which flushes and closes it before the check
        // reads the plan.
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Personal");
    }
    const QStringList bodies = check();
    // Fatal, because first() on an empty list is not allowed.
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_TRUE(bodies.first().contains(
        "The backup has been unsuccessful for the past 3 day(s) for the account 'alice@example.com'."))
        << bodies.first().toStdString();
    EXPECT_TRUE(bodies.first().contains("(25%)")) << bodies.first().toStdString();
    EXPECT_FALSE(bodies.first().contains("upgrade")) << bodies.first().toStdString();
    ASSERT_TRUE(QFile::remove(plan));

    // A scheduled online backup of the account waits for 7 days.
    SolvaneScheduleItem item = record(kUser, ScheduleStatus::Waiting);
    // The online type matters: it is what moves the account from its own threshold to the 7-day
    // rule.
    item.setBackupType(ScheduleBackupType::Online);
    writeArchive({item});
    // 6 days is over the account's threshold of 3 but under 7, so silence here shows that the
    // setting no longer decides.
    failedFor(6);
    EXPECT_TRUE(check().isEmpty());
    failedFor(7);
    const QStringList scheduled = check();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_TRUE(scheduled.first().contains("The scheduled backup has been unsuccessful for the past 7 day(s)"));
    // While that backup runs at this desktop, the alert waits.
    SolvaneScheduleItem running = item;
    // The success time is still 7 days back and only the status changes, so the silence can come
    // from nothing but the running backup.
    running.setStatus(ScheduleStatus::InProgress);
    writeArchive({running});
    EXPECT_TRUE(check().isEmpty()) << "the alert came while the account's scheduled backup ran";
}

// ---- Command file and tray help ----------------------------------------------------------

class AccountStartupFiles : public MonitorTest {
protected:
    QString commandFile() const { return userFile(".local/share/Solvane/MonitorLaunch.txt"); }
    // The mode is set with chmod after the write, because the mode a file is created with passes
    // through the process's umask and could lose the very bits a test asks for.
    void writeCommand(const QByteArray &word, mode_t mode) const
    {
        QFile f(commandFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(word);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(commandFile()).constData(), mode), 0);
    }
};

TEST_F(AccountStartupFiles, TheCommandFileIsTakenOnlyWhenThisUserAloneWroteIt)
{
    EXPECT_EQ(takeLaunchCommand(), std::nullopt) << "no file";

    // The word comes back without its line break. The next steps also show that the file is
    // removed whether its word is accepted or refused.
    writeCommand("sendErrorReport\n", 0600);
    EXPECT_EQ(takeLaunchCommand(), std::optional<QString>("sendErrorReport"));
    EXPECT_FALSE(QFileInfo::exists(commandFile())) << "used once";

    // The same word as before, so the group's write bit alone must cause the refusal.
    writeCommand("sendErrorReport", 0620);
    EXPECT_EQ(takeLaunchCommand(), std::nullopt) << "group-writable";
    EXPECT_FALSE(QFileInfo::exists(commandFile()));

    // A link is removed, never followed; its target stays.
    const QString target = root.file("/elsewhere.txt");
    // The target holds a valid word and gets mode 0600, so it would pass on its own and only the
    // link can be the reason for refusal.
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("sendErrorReport");
    t.close();
    ::chmod(QFile::encodeName(target).constData(), 0600);
    // Creating a link fails if the name is taken, so this also depends on the refused file above
    // having been removed.
    ASSERT_TRUE(QFile::link(target, commandFile()));
    EXPECT_EQ(takeLaunchCommand(), std::nullopt);
    // Asks about the link itself; exists() would follow it and answer for the target.
    EXPECT_FALSE(QFileInfo(commandFile()).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));

    // A folder others can write to makes the file untrusted too.
    writeCommand("ViewExclude", 0600);
    // The file is 0600 and only its folder is opened to others, who could then swap the file
    // whatever its own mode. The folder's mode is put back at the end.
    const QByteArray folder = QFile::encodeName(QFileInfo(commandFile()).path());
    ::chmod(folder.constData(), 0777);
    EXPECT_EQ(takeLaunchCommand(), std::nullopt);
    ::chmod(folder.constData(), 0700);
}

TEST_F(AccountStartupFiles, TheTrayHelpShowsOnceForTheInstallMarker)
{
    // Without the marker there is no help text. The marker made next is left empty, so its
    // presence alone counts, and taking the help removes it.
    EXPECT_EQ(takeTrayHelp(), QString());
    const QString marker = userFile(".local/share/Solvane/InstallForTrayInfo.txt");
    QFile m(marker);
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.close();
    EXPECT_EQ(takeTrayHelp(),
              QStringLiteral("Solvane Monitor runs in your system tray: click its icon to follow your backups."));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(takeTrayHelp(), QString()) << "not after a restart";
}

// ---- Error report ----------------------------------------------------------------------

TEST(ErrorReportBuilderRules, UserTagsAndSubject)
{
    // With dedup set the name gets [D], followed by a digit only when thin is off. Without dedup
    // the tag depends on vorn: a bare name when it is true, [L] when it is false.
    struct Case {
        bool dedup, thin, dedupOn, vorn;
        const char *expected;
    } cases[] = {
        {true, false, true, true, "u[D][1]"}, {true, false, false, false, "u[D][0]"}, {true, true, true, true, "u[D]"},
        {false, false, false, true, "u"},     {false, true, false, true, "u"},        {false, false, false, false, "u[L]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorReportBuilder::userTag("u", c.dedup, c.thin, c.dedupOn, c.vorn), QLatin1String(c.expected));
    // An empty ticket number leaves out the whole bracket, not just the number in it.
    EXPECT_EQ(ErrorReportBuilder::subject(""), "Solvane Mac error report");
    EXPECT_EQ(ErrorReportBuilder::subject("T-42"), "Solvane Mac error report [#T-42]");
    // Pins the number of log sections, so adding or removing one has to be matched here. Their
    // order is checked on a sent report further down.
    EXPECT_EQ(ErrorReportBuilder::logSections().size(), 11);
}

// Runs the real form against a local account service. The order in SetUp matters: the service must
// be up before its host can go into the settings table, and the table must be loaded before a form
// looks up where to send.
class MonitorErrorReportTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // The asker is installed for the whole process, not handed to the form, so the form's
        // alerts are recorded instead of waiting for a person.
        AlertAsker::install(&asker);
        store = root.makeDir("/store");
        ASSERT_TRUE(standin.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        // Starts from the built-in table and replaces just the two hosts, so the other settings
        // keep their normal values.
        QVariantMap table = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Monitor))).toMap();
        table.insert("AccountScriptHost", standin.host());
        table.insert("ApplicationHost", standin.host());
        ASSERT_TRUE(PropertyList::writeFile(root.file("/settings-table.plist"), table));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(root.file("/settings-table.plist")));
        writeLoginDetails(kUser);
        // Opening a file for writing does not create its folder, and one test writes a trace log
        // here before any form exists.
        QDir().mkpath(userFile(".local/share/Solvane/Logs"));
    }
    void TearDown() override
    {
        // The asker is a member of this fixture, so the installed pointer must be cleared before
        // the object goes.
        AlertAsker::install(nullptr);
        MonitorTest::TearDown();
    }
    // Asks the service what it has stored. A failed request gives an empty array, the same as no
    // reports, so callers check the size before reading an entry.
    QJsonArray reports() const
    {
        HttpRequest request(QUrl(QStringLiteral("https://%1/test/console/errorreports").arg(standin.host())), "GET");
        ProxySupportURLConnection connection;
        const std::optional<QByteArray> body = connection.sendSynchronousRequest(request, nullptr, nullptr);
        return body ? QJsonDocument::fromJson(*body).array() : QJsonArray();
    }
    // Joins the alerts so far, for use in failure messages.
    QString askedText() const
    {
        QStringList all;
        for (const auto &q : asker.asked)
            all << q.message;
        return all.join(u'|');
    }
    // Compares the whole text, trailing spaces included. The history is not cleared within a test,
    // so a message seen once keeps matching and cannot prove a second alert.
    bool asked(const QString &message) const
    {
        for (const auto &q : asker.asked)
            if (q.message == message)
                return true;
        return false;
    }

    ScriptedAlertAsker asker;
    AccountServiceUnderTest standin;
    QString store;
};

TEST_F(MonitorErrorReportTest, TheFormSendsOneReportWithTheMessageIntact)
{
    // A long schedule trace: only its last 13,312 characters go.
    QString log;
    // Numbered lines make each stretch of the log different, so a cut at the wrong place cannot
    // pass by chance. The text is plain ASCII, so 20,000 characters are also 20,000 bytes.
    for (int i = 0; log.size() < 20000; ++i)
        log += QStringLiteral("line %1 of the schedule trace\n").arg(i);
    log.truncate(20000);
    QFile trace(userFile(".local/share/Solvane/Logs/ScheduleTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::WriteOnly));
    trace.write(log.toUtf8());
    trace.close();

    MonitorErrorReportForm form;
    ASSERT_TRUE(form.showErrorReportWindow());
    // Tab goes e-mail, phone, ticket, message, Send.
    QStringList chain;
    // The focus chain is a ring that also holds widgets Tab skips, hence the filter. If fewer than
    // five fields qualified, the walk would come round again and the comparison would fail on
    // repeated names.
    for (QWidget *w = form.emailField(); chain.size() < 5; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(&form))
            chain << w->objectName();
    EXPECT_EQ(chain, (QStringList{"userEmailIdField", "userContactNumberField", "troubleTicketNumberField",
                                  "messageTextArea", "sendButton"}));

    // These characters have a meaning in form-encoded data: a bare & would end the field, + would
    // turn into a space and % would start an escape.
    const QString message = QStringLiteral("a & b = c + d % e");
    QTest::keyClicks(form.emailField(), "ann@example.com");
    QTest::keyClicks(form.phoneField(), "+1 555 0100");
    QTest::keyClicks(form.ticketField(), "T-42");
    QTest::keyClicks(form.messageTextArea(), message);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(form.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/monitor-error-report.png"));
    // The server refuses the first two posts; the third attempt is taken.
    HttpRequest refuse(QUrl(QStringLiteral("https://%1/test/console/reportfail?count=2").arg(standin.host())), "POST");
    ProxySupportURLConnection control;
    // The refusals must be in place before the click, so this request is sent synchronously.
    ASSERT_TRUE(control.sendSynchronousRequest(refuse, nullptr, nullptr));
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    // Has to come straight after the click, before the wait lets events run and the sending
    // finish.
    EXPECT_FALSE(form.sendButton()->isEnabled()) << "one report at a time";
    ASSERT_TRUE(waitFor([&] { return asked("Report sent successfully"); }, 60000)) << askedText().toStdString();
    EXPECT_FALSE(form.isVisible());

    const QJsonArray sent = reports();
    // Two refused posts and one accepted must leave a single stored report.
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject report = sent.at(0).toObject();
    EXPECT_EQ(report.value("SUBJECT").toString(), "Solvane Mac error report [#T-42]");
    EXPECT_EQ(report.value("user_email").toString(), "ann@example.com");
    const QString content = report.value("CONTENT").toString();
    // The line breaks on both sides show that the message stands whole on a line of its own.
    EXPECT_TRUE(content.contains(u'\n' + message + u'\n')) << content.left(1500).toStdString();
    EXPECT_TRUE(content.contains("Gateway IP: 127.0.0.1\n"));
    EXPECT_TRUE(content.contains("User's Contact Phone Number: (+1 555 0100) \n"));
    qsizetype at = 0;
    // Each search starts just after the previous heading, so the headings must be present and in
    // the order of logSections(). One that came too early would give -1.
    for (const auto &[section, key] : ErrorReportBuilder::logSections()) {
        at = content.indexOf(QStringLiteral("-------------- %1 ----------\n\n").arg(section), at);
        ASSERT_GE(at, 0) << section.toStdString();
        ++at;
    }
    // Of 20,000 characters the first 6,688 are dropped, and the tail follows its heading directly.
    // The next check adds one more character to the tail and must not find it.
    EXPECT_TRUE(content.contains("-------------- Schedule Trace Log ----------\n\n" + log.right(13312) + "\n\n"));
    EXPECT_FALSE(content.contains(log.right(13313)));
}

// A public-address lookup the server refuses still sends the report, with
// the architecture and an empty "Gateway IP" line in their places.
TEST_F(MonitorErrorReportTest, AFailedAddressLookupLeavesTheGatewayLineEmpty)
{
    HttpRequest refuse(QUrl(QStringLiteral("https://%1/test/console/ipfail?count=3").arg(standin.host())), "POST");
    ProxySupportURLConnection control;
    // Only the address lookup is told to fail; posting the report still works, so the test waits
    // for the success alert.
    ASSERT_TRUE(control.sendSynchronousRequest(refuse, nullptr, nullptr));
    MonitorErrorReportForm form;
    ASSERT_TRUE(form.showErrorReportWindow());
    QTest::keyClicks(form.emailField(), "ann@example.com");
    QTest::keyClicks(form.messageTextArea(), "No address");
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return asked("Report sent successfully"); }, 60000)) << askedText().toStdString();
    const QJsonArray sent = reports();
    ASSERT_EQ(sent.size(), 1);
    const QString content = sent.at(0).toObject().value("CONTENT").toString();
    // One unbroken piece of text from the computer name to the next question, so neither an extra
    // line nor a lost one can slip in. Both values go into a single arg() call, so a percent sign
    // in the machine name is not taken for a placeholder.
    EXPECT_TRUE(content.contains(QStringLiteral("Computer Name: %1\nSystem Architecture: %2\nGateway IP: \nDoes the user")
                                     .arg(HVUtility::currentMachineName(), HVUtility::systemArchitecture())))
        << content.left(600).toStdString();
}

TEST_F(MonitorErrorReportTest, AStoppedServiceGivesTheFailureAlertWithSendEnabled)
{
    MonitorErrorReportForm form;
    ASSERT_TRUE(form.showErrorReportWindow());
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    // The address checks answer within the click itself, so these two alerts are tested without a
    // wait, unlike the one for the message.
    EXPECT_TRUE(asked("Enter an email address "));
    form.emailField()->setText("ann@example");
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    EXPECT_TRUE(asked("Provide a valid email address"));
    form.emailField()->setText("ann@example.com");
    // A message of nothing but spaces, tabs and line breaks counts as empty.
    form.messageTextArea()->setPlainText(" \n\t ");
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return asked("Enter your feedback/query."); }, 60000));
    // The button must be usable again after a refusal; a click on a disabled button would do
    // nothing and the next step would time out.
    EXPECT_TRUE(form.sendButton()->isEnabled());

    standin.stop();
    // A real message is needed now, or the empty-message alert would come up again before anything
    // was sent.
    form.messageTextArea()->setPlainText("It stopped");
    QTest::mouseClick(form.sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return asked("Report couldn't be sent successfully.Try again"); }, 120000));
    EXPECT_TRUE(form.sendButton()->isEnabled());
    EXPECT_TRUE(form.isVisible()) << "what was typed is kept";
    // The failed public-address lookup is in the remote trace.
    EXPECT_TRUE(readText(userFile(".local/share/Solvane/Logs/RemoteTrace.log"))
                    .contains("Error in gettting pulic IP with  error  :"));
}

// ---- Results without a notification service ----------------------------------------------

// A job result nobody serves shows in the classic window, its "View Log"
// the job's own session log as the notification's would be; a result
// without a log (the account status) has no "View Log".
TEST_F(MonitorDesktopNotificationTest, WithoutAServiceTheResultShowsInTheClassicWindowFor120Seconds)
{
    // The clock is local and installed for the process. The inner block destroys the window and
    // the monitor first, and only then is the clock taken out again.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    {
        const QString alice = QStringLiteral("alice@example.com");
        const QString log = signedInWithASessionLog(alice);
        MonitorOnTheBus running(address);
        // The names bind by position to the members of the running monitor and refer to them,
        // without copying.
        auto &[notifier, channel, controller, opened] = running;
        ClassicResultWindow window;
        // Stands in for the wiring between notifier and window: the cookie of a notification that
        // could not be shown fetches the session log kept for it. The window is the connection's
        // context and is destroyed before the monitor, so the lambda's references stay valid.
        QObject::connect(&notifier, &DesktopNotifier::notShown, &window,
                         [&](quint64 cookie, const QString &summary, const QString &body) {
                             window.showResult(summary, body, controller.takeUnshownSessionLog(cookie));
                         });
        QObject::connect(&window, &ClassicResultWindow::viewLogRequested, &controller,
                         &SolvaneMonitorController::openSessionLog);
        channel.deliver(QJsonObject{
            {"type", "ShowDesktopNotification"},
            {"data", QJsonObject{{"Username", alice}, {"SuccessCount", 7}, {"TotalCount", 7}, {"UsedQuota", "1 GB"},
                                 {"TotalQuota", "10 GB"}, {"PercentageQuota", 10}, {"SessionLogPath", log}}}});
        ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 30000)) << "nobody serves notifications on this bus";
        EXPECT_EQ(window.summaryLabel()->text(), "Backup status");
        EXPECT_TRUE(window.viewLogButton()->isVisibleTo(&window));
        auto *rule = window.findChild<RuleBox *>(QStringLiteral("lineView"));
        ASSERT_TRUE(rule && rule->isVisibleTo(&window)) << "the grey rule above the buttons";
        QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
        EXPECT_TRUE(window.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/monitor-classic-result.png"));
        // Pins the exact limit: still open after 119 seconds, closed once the 120th has passed.
        clock.advance(119 * 1000);
        EXPECT_TRUE(window.isVisible());
        clock.advance(1000);
        EXPECT_FALSE(window.isVisible());

        // Brings the timed-out window back without a new result, so the button must still know its
        // log.
        window.show();
        QTest::mouseClick(window.viewLogButton(), Qt::LeftButton);
        // The list must hold exactly this one link. The canonical path is used because the test
        // folder may itself be reached through a symbolic link.
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(log).canonicalFilePath())});
        EXPECT_FALSE(window.isVisible());

        // Another message without a log: no "View Log".
        notifier.notify("Account status", "alice@example.com", {}, 99);
        ASSERT_TRUE(waitFor([&] { return window.isVisible(); }, 30000));
        EXPECT_EQ(window.summaryLabel()->text(), "Account status");
        // The same window showed the button for the job before, so it has to be hidden again for
        // each result that has no log.
        EXPECT_FALSE(window.viewLogButton()->isVisibleTo(&window));
    }
    Timing::setClock(nullptr);
}

TEST_F(AccountStartupFiles, ScheduleDetailsOpenOnceAndTheAdoptMarker)
{
    const QString failCount = userFile(".local/share/Solvane/Accounts/" + kUser + "/BackupFailCount.plist");
    // The folder is made first, so the first call meets an existing account folder without the
    // list.
    QDir().mkpath(QFileInfo(failCount).path());
    EXPECT_FALSE(takeViewScheduleDetails(kUser)) << "no list";
    ASSERT_TRUE(PropertyList::writeFile(failCount, QVariantMap{{"ViewScheduleDetails", true}, {"BackupFailUser", kUser}}));
    EXPECT_TRUE(takeViewScheduleDetails(kUser));
    EXPECT_FALSE(takeViewScheduleDetails(kUser)) << "once";
    // Taking the request must clear its own key only; deleting the file would lose the other
    // entries.
    EXPECT_EQ(files::readDictionary(failCount).value("BackupFailUser").toString(), kUser) << "the rest kept";

    EXPECT_FALSE(adoptPending(kUser));
    // The marker is empty, so its existence alone makes the adoption pending. An empty user name
    // never does.
    QFile marker(userFile(".local/share/Solvane/Accounts/" + kUser + "/MachineAdoptStatus.plist"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_TRUE(adoptPending(kUser));
    EXPECT_FALSE(adoptPending(""));
}

// The report of a storage-service account that syncs: the account is not
// tagged as a classic one, the quota and sync figures are the form's
// account's as size texts, the sync session logs and the computer's
// details follow; without sync details the sync line is left out. Opening
// the form again keeps what was typed.
TEST_F(MonitorErrorReportTest, TheReportCarriesTheAccountsOwnFigures)
{
    QVariantMap login = PropertyList::readFile(userFile(".local/share/Solvane/LastUserLoginDetails.plist")).toMap();
    // Added to the login details already there, so the other keys stay. With it set and no dedup,
    // the name below is expected without the [L] tag.
    login.insert("isVorn", true);
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/LastUserLoginDetails.plist"), login));
    const QString account = userFile(".local/share/Solvane/Accounts/" + kUser);
    QDir().mkpath(account);
    // Both figures count megabytes and are stored encrypted: 51200 / 1024 gives the 50 GB expected
    // below, and 1024 gives 1 GB. The sync figure is a plain number, and 300 stays under a
    // gigabyte, so it reads 300 MB.
    ASSERT_TRUE(PropertyList::writeFile(account + "/UserDetails.plist",
                                        QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("51200")},
                                                    {"USEDQUOTASIZE", HavrelExtension::encryptedString("1024")}}));
    // The sync state is keyed by the user name in lower case.
    ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/SyncEnableState.plist"),
                                        QVariantMap{{kUser.toLower(), true}}));
    ASSERT_TRUE(PropertyList::writeFile(account + "/SyncDetails.plist", QVariantMap{{"USEDQUOTASIZE", 300}}));
    const QString sessions = userFile(".local/share/Solvane/SessionLogsNew");
    QDir().mkpath(sessions + "/SVSync");
    QFile syncLog(sessions + "/SVSync/12-31-2026");
    ASSERT_TRUE(syncLog.open(QIODevice::WriteOnly));
    syncLog.write("sync session of the last day");
    syncLog.close();

    MonitorErrorReportForm form;
    ASSERT_TRUE(form.showErrorReportWindow());
    QTest::keyClicks(form.emailField(), "ann@example.com");
    QTest::keyClicks(form.messageTextArea(), "It went wrong");
    ASSERT_TRUE(form.showErrorReportWindow());
    EXPECT_EQ(form.emailField()->text(), "ann@example.com") << "opening the form again wiped it";
    EXPECT_EQ(form.messageTextArea()->toPlainText(), "It went wrong");

    const QString stars = QString(96, u'*') + u'\n';
    // Builds the text straight from the form, so its contents can be checked without sending
    // anything.
    QString content = form.reportText();
    EXPECT_TRUE(content.contains("Solvane Username: " + kUser + " \n")) << content.left(800).toStdString();
    EXPECT_TRUE(content.contains("User's Quota: 50 GB\nUser's Used Space: 1 GB\n")) << content.left(800).toStdString();
    EXPECT_TRUE(content.contains("Sync user's Used Space: 300 MB\n")) << content.left(800).toStdString();
    EXPECT_TRUE(content.contains(stars + "sync session of the last day\n" + stars));
    const QString machine = ErrorReportBuilder::machineDetails();
    // The next check looks for this same text, so an empty one would let it pass without proving
    // that any details were there.
    EXPECT_FALSE(machine.isEmpty());
    EXPECT_TRUE(content.contains("\n" + machine + "\n\n\n" + stars)) << content.right(600).toStdString();

    // Sync stays switched on and only its details go, so the line must depend on the details. The
    // second text also shows that the files are read afresh for each report.
    QFile::remove(account + "/SyncDetails.plist");
    content = form.reportText();
    EXPECT_FALSE(content.contains("Sync user's Used Space")) << "no sync details, yet a sync line";
    form.close();
}
