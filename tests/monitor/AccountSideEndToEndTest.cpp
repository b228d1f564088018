// The account side in the monitor program itself, as nobody with the real
// daemon and the account-service stand-in: the start-up command file opens
// the error-report form, the install marker gives the tray help once, and
// a backup failing for three days gives the alert about 15 s after start.
#include "MonitorEndToEndSupport.h"

#include "monitor/account/MonitorErrorReport.h"
#include "monitor/account/QuotaWatch.h"
#include "net/ProxySupportURLConnection.h"

#include "platform/NotificationBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {
const QString kNobody = QStringLiteral("nobody");
const QString kUser = QStringLiteral("alice@example.com");
} // namespace

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class AccountSideEndToEnd : public WindowEndToEndFixture {
protected:
    void SetUp() override
    {
        WindowEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root.makeDir("/var/log/solvane");
        store = root.makeDir("/store");
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        root.makeDir("/etc/solvane");
        ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"),
                                            QVariantMap{{"ApplicationHost", service.host()},
                                                        {"AccountScriptHost", service.host()}},
                                            PropertyList::Format::Xml, 0644));
        root.makeDir("/home/nobody");
        share = home + "/.local/share/Solvane";
        ASSERT_TRUE(QDir().mkpath(share + "/Logs"));
        ASSERT_TRUE(writeStandinLoginDetails(home, kUser, kNobody, "store1.example"));
    }
    void TearDown() override
    {
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(10000);
        }
        WindowEndToEndFixture::TearDown();
    }
    void touch(const QString &path, const QByteArray &text) const
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }
    // beforeMonitor runs once the daemon is up (its start removes some
    // markers a test may want the monitor to find).
    void startBoth(const std::function<void()> &beforeMonitor = {})
    {
        ASSERT_EQ(handHomeToUser(), QString());
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "10"}}));
        if (beforeMonitor)
            beforeMonitor();
        // No session bus: notifications fail and leave a trace line.
        QMap<QString, QString> env{{"SOLVANE_TIME_SCALE", "10"}};
        if (ui.isOpen())
            ui.addTo(env);
        prepareAsNobody(monitor, root.path(), home, env);
        monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
        ASSERT_TRUE(monitor.waitForStarted(10000));
    }
    // Drives the monitor started next with the test driver; its pictures'
    // names begin with prefix.
    void drive(const QString &prefix) { ui.open(root, "driver", prefix); }
    QStringList driverLines() const { return ui.lines(); }
    bool waitForLine(const QString &line, int ms = 120000) const { return ui.waitForLine(line, ms); }
    void command(const QString &line) const { ui.command(line); }
    QString driverText() const { return driverLines().join('\n') + "\nmonitor trace:\n" + monitorTrace().right(2000); }
    QJsonArray reports() const
    {
        HttpRequest request(QUrl(QStringLiteral("https://%1/test/console/errorreports").arg(service.host())), "GET");
        ProxySupportURLConnection connection;
        const std::optional<QByteArray> body = connection.sendSynchronousRequest(request, nullptr, nullptr);
        return body ? QJsonDocument::fromJson(*body).array() : QJsonArray();
    }
    QString daemonTrace() const
    {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The shared controllers' trace (the utility runs among them).
    QString appTrace() const
    {
        QFile f(share + "/Logs/AppInterfaceTrace.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(3000) : QString();
    }
    QString monitorTrace() const
    {
        QFile f(share + "/Logs/MonitorTrace.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    AccountServiceUnderTest service;
    QProcess monitor;
    MonitorDriver ui;
    QString store, share;
};

TEST_F(AccountSideEndToEnd, CommandFileTrayHelpAndFailedDaysAtStart)
{
    touch(share + "/MonitorLaunch.txt", "sendErrorReport");
    touch(share + "/InstallForTrayInfo.txt", "");
    ASSERT_TRUE(PropertyList::writeFile(share + "/AppDefaultSettings.plist",
                                        QVariantMap{{kUser, QVariantMap{{"BackupFailTextFieldValue", 3}}}}));
    ASSERT_TRUE(QDir().mkpath(share + "/Accounts/" + kUser));
    ASSERT_TRUE(PropertyList::writeFile(share + "/Accounts/" + kUser + "/BackupFailCount.plist",
                                        QVariantMap{{"BackupSuccessTime",
                                                     QDateTime::currentDateTime().addSecs(-3 * 86400 - 600)}}));
    startBoth();
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("Exit of showErrorReport: In SchedulerController"); }, 60000))
        << monitorTrace().right(2000).toStdString() << monitor.readAll().toStdString();
    EXPECT_FALSE(QFileInfo::exists(share + "/MonitorLaunch.txt")) << "used once";
    {
        // The monitor's own way in brackets the form's.
        ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("Exit of showErrorReport: In MonitorController"); }, 60000))
            << monitorTrace().right(2000).toStdString();
        const QString text = monitorTrace();
        const qsizetype start = text.indexOf("Start of showErrorReport: In MonitorController");
        ASSERT_GE(start, 0) << text.right(2000).toStdString();
        EXPECT_LT(start, text.indexOf("Start of showErrorReport: In SchedulerController"));
        EXPECT_GT(text.indexOf("Exit of showErrorReport: In MonitorController"),
                  text.indexOf("Exit of showErrorReport: In SchedulerController"));
    }
    // 15 and 20 s of the monitor's clock (ten times as fast here).
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("BackupFailedDays :3 "); }, 60000))
        << monitorTrace().right(2000).toStdString();
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(share + "/InstallForTrayInfo.txt"); }, 60000))
        << monitorTrace().right(2000).toStdString();
}

// The day's desktop note in the monitor itself: one request about 30 s
// after start, its stamp kept; the next start within the day asks nothing.
TEST_F(AccountSideEndToEnd, TheDesktopNoteIsFetchedOnceADay)
{
    QDir().mkpath(store + "/store1.example/" + kUser);
    ASSERT_TRUE(PropertyList::writeFile(store + "/store1.example/" + kUser + "/account.plist",
                                        QVariantMap{{"password", "secret-pw"}}));
    {
        QFile note(store + "/desktop-note.xml");
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("<tree><TITLE>Spring offer</TITLE><desc>Twice the space</desc>"
                   "<Button_LINK>https://offers.example/spring</Button_LINK></tree>");
    }
    auto requests = [&] {
        QFile f(store + "/desktop-note-requests.jsonl");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    startBoth();
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("Desktop note: 3 field(s)"); }, 60000))
        << monitorTrace().right(2000).toStdString();
    ASSERT_EQ(requests().size(), 1);
    EXPECT_TRUE(requests().first().contains("\"signedIn\":true")) << requests().first().toStdString();
    // The reply reader's end of the tree and the list it handed over.
    EXPECT_TRUE(monitorTrace().contains("HavrelEventsXMLParser: parsedData Called"));
    EXPECT_TRUE(monitorTrace().contains(
        R"([{"TITLE":"Spring offer"},{"desc":"Twice the space"},{"Button_LINK":"https://offers.example/spring"}])"))
        << monitorTrace().right(2000).toStdString();
    EXPECT_TRUE(QFileInfo::exists(share + "/Accounts/" + kUser + "/DesktopNoteStamp.archive"));

    monitor.kill();
    monitor.waitForFinished(10000);
    prepareAsNobody(monitor, root.path(), home, {{"SOLVANE_TIME_SCALE", "10"}});
    monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
    ASSERT_TRUE(monitor.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("Desktop note: fetched "); }, 60000))
        << monitorTrace().right(2000).toStdString();
    EXPECT_EQ(requests().size(), 1);
}

// The web-access switch in the monitor itself: a storage-service account's
// first start turns remote management on (state "1", the keep-alive marker
// the daemon follows); the helper's "3" turns it off on a later tick.
TEST_F(AccountSideEndToEnd, WebAccessStartsOnAndTheHelpersStateTurnsItOff)
{
    ASSERT_TRUE(QDir().mkpath(share + "/Accounts/" + kUser));
    ASSERT_TRUE(PropertyList::writeFile(share + "/Accounts/" + kUser + "/VornUserDetails.plist",
                                        QVariantMap{{"Username", kUser}}));
    const QString state = share + "/WebManagement.plist";
    const QString marker = share + "/RemoteManage.keepalive";
    startBoth();
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(state).value(kUser).toString() == "1" && QFileInfo::exists(marker);
    }, 60000)) << monitorTrace().right(2000).toStdString();

    // The helper file as the monitor's own user would leave it.
    const QString helper = share + "/WebManagementHelperState.plist";
    ASSERT_TRUE(PropertyList::writeFile(helper, QVariantMap{{kUser, QVariantMap{{"User_State", "3"}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(helper).constData(), 65534, 65534), 0);
    ASSERT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(state).value(kUser).toString() == "0" && !QFileInfo::exists(marker);
    }, 60000)) << monitorTrace().right(2000).toStdString();
}

// An account with 10 MB of its quota left, the figures stored as a quota
// query stores them: on the monitor's tick the tray icon blinks, and with
// no scheduled backup running its tooltip says the schedules' state. A
// saved schedule does not stop the blink, a plan turned business does;
// the user's opening of the menu makes the used-up icon steady, and with
// room again the normal icon is back and the tooltip is the scheduler's.
TEST_F(AccountSideEndToEnd, AQuotaNearlyUsedUpBlinksTheTray)
{
    const QString details = share + "/Accounts/" + kUser + "/UserDetails.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(details).path()));
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"TOTALQUOTASIZE", "1000.000000"}, {"USEDQUOTASIZE", "990.000000"}}));
    drive("monitor-quota-");
    startBoth();
    const QString exceeded = monitor::QuotaWatch::exceededToolTip();
    // The tick comes every 10 s of the monitor's clock (1 s here).
    QString last;
    // The driver's report of two seconds of the tray icon.
    const auto watchTray = [&] {
        const auto reports = [&] { return driverLines().filter(QRegularExpression("^tray |^no tray icon")); };
        const qsizetype before = reports().size();
        command("tray");
        if (waitFor([&] { return reports().size() > before; }, 20000))
            last = reports().last();
        return last;
    };
    ASSERT_TRUE(waitFor([&] {
        watchTray();
        return last.contains("tip You have no scheduled jobs") && !last.startsWith("tray 1 looks");
    }, 90000)) << last.toStdString() << "\n" << driverText().toStdString();
    EXPECT_FALSE(last.contains(exceeded));
    const auto blinking = [&] { return !last.startsWith("tray 1 looks") && !last.startsWith("no tray"); };

    // The menu's items follow a saved schedule; the user has not opened
    // the menu, so the icon goes on blinking.
    touch(share + "/Schedules.archive", "");
    ASSERT_EQ(::chown(QFile::encodeName(share + "/Schedules.archive").constData(), 65534, 65534), 0);
    for (int i = 0; i < 3; ++i) {
        watchTray();
        EXPECT_TRUE(blinking()) << last.toStdString();
    }

    // The plan turned business: no alarm for it.
    const QString plan = share + "/Accounts/" + kUser + "/Plan.txt";
    {
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Business");
    }
    ASSERT_EQ(::chown(QFile::encodeName(plan).constData(), 65534, 65534), 0);
    ASSERT_TRUE(waitFor([&] {
        watchTray();
        return last.startsWith("tray 1 looks") && !last.contains(exceeded);
    }, 90000)) << last.toStdString() << "\n" << driverText().toStdString();
    ASSERT_TRUE(QFile::remove(plan));
    ASSERT_TRUE(waitFor([&] {
        watchTray();
        return blinking();
    }, 90000)) << last.toStdString() << "\n" << driverText().toStdString();

    // The user opens the menu: the used-up icon stays, steady.
    const auto lastLook = [&] { return last.section(u')', 0, 0).section(u' ', -1); };
    command("menu");
    ASSERT_TRUE(waitFor([&] { return !driverLines().filter(QRegularExpression("^menu ")).isEmpty(); }, 20000))
        << driverText().toStdString();
    ASSERT_TRUE(waitFor([&] {
        watchTray();
        return last.startsWith("tray 1 looks");
    }, 90000)) << last.toStdString() << "\n" << driverText().toStdString();
    const QString usedUpLook = lastLook();
    watchTray();
    EXPECT_TRUE(last.startsWith("tray 1 looks") && lastLook() == usedUpLook) << last.toStdString();

    // Room again: the normal icon, and the tooltip is the scheduler's.
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"TOTALQUOTASIZE", "1000.000000"}, {"USEDQUOTASIZE", "100.000000"}}));
    ::chown(QFile::encodeName(details).constData(), 65534, 65534);
    ASSERT_TRUE(waitFor([&] {
        watchTray();
        return last.startsWith("tray 1 looks") && lastLook() != usedUpLook && !last.contains(exceeded);
    }, 90000)) << last.toStdString() << "\n" << driverText().toStdString();
}

// The error-report form the command file opens, typed into and sent in the
// monitor itself: the stand-in gets one report with the message intact,
// the gateway address and the end of a long trace; the form closes on
// "Report sent successfully".
TEST_F(AccountSideEndToEnd, TheReportFormIsTypedAndSentFromTheKeyboard)
{
    QString log;
    for (int i = 0; log.size() < 20000; ++i)
        log += QStringLiteral("line %1 of the schedule trace\n").arg(i);
    log.truncate(20000);
    touch(share + "/Logs/ScheduleTrace.log", log.toUtf8());
    touch(share + "/MonitorLaunch.txt", "sendErrorReport");
    drive("monitor-report-");
    startBoth();
    const QString message = QStringLiteral("a & b = c + d % e");
    command("report ann@example.com|+1 555 0100|T-42|" + message);
    ASSERT_TRUE(waitForLine("report form closed")) << driverText().toStdString();
    ASSERT_TRUE(waitForLine("alert Report sent successfully")) << driverText().toStdString();
    QStringList focus;
    for (const QString &line : driverLines())
        if (line.startsWith("report focus "))
            focus << line.mid(13);
    EXPECT_EQ(focus, (QStringList{"userEmailIdField", "userContactNumberField", "troubleTicketNumberField",
                                  "messageTextArea", "sendButton"}));

    const QJsonArray sent = reports();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject report = sent.at(0).toObject();
    EXPECT_EQ(report.value("SUBJECT").toString(), "Solvane Mac error report [#T-42]");
    EXPECT_EQ(report.value("user_email").toString(), "ann@example.com");
    const QString content = report.value("CONTENT").toString();
    EXPECT_TRUE(content.contains(u'\n' + message + u'\n')) << content.left(1500).toStdString();
    EXPECT_TRUE(content.contains("Gateway IP: 127.0.0.1\n"));
    qsizetype at = 0;
    for (const auto &[section, key] : monitor::ErrorReportBuilder::logSections()) {
        at = content.indexOf(QStringLiteral("-------------- %1 ----------\n\n").arg(section), at);
        ASSERT_GE(at, 0) << section.toStdString();
        ++at;
    }
    EXPECT_TRUE(content.contains("-------------- Schedule Trace Log ----------\n\n" + log.right(13312) + "\n\n"));
    EXPECT_FALSE(content.contains(log.right(13313)));
    collectScreenshots(ui.folder());
}

// With the service gone the failure alert shows and the form stays open
// with Send enabled for another try.
TEST_F(AccountSideEndToEnd, AReportThatCannotBeSentLeavesTheFormReady)
{
    touch(share + "/MonitorLaunch.txt", "sendErrorReport");
    drive("monitor-report-failed-");
    startBoth();
    ASSERT_TRUE(waitForLine("window sendErrorReportWindow shown")) << driverText().toStdString();
    service.stop();
    command("report ann@example.com|||it stops");
    ASSERT_TRUE(waitForLine("alert Report couldn't be sent successfully.Try again")) << driverText().toStdString();
    command("state sendButton");
    ASSERT_TRUE(waitForLine("state sendButton shown enabled")) << driverText().toStdString();
}

// Continuous protection switched on from the tray menu of the monitor
// itself: the question answered "Yes" writes "Enabled" "1" (0644), the
// item shows ticked, and the daemon takes the monitor's frames.
TEST_F(AccountSideEndToEnd, ContinuousProtectionIsSwitchedOnFromTheTrayMenu)
{
    const QString cdp = share + "/Accounts/" + kUser + "/CDP.plist";
    ASSERT_TRUE(QDir().mkpath(share + "/Accounts/" + kUser));
    ASSERT_TRUE(PropertyList::writeFile(cdp, QVariantMap{{"Enabled", "0"}, {"Username", kUser}}));
    // The account is the profile's, as its sign-in leaves it.
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), kNobody, kUser, 65534).isEmpty());
    drive("monitor-cdp-");
    startBoth();
    ASSERT_TRUE(waitForLine("driver started")) << driverText().toStdString();
    command("answer Yes");
    command("menu Continuous Data Protection");
    ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(cdp).value("Enabled").toString() == "1"; }, 60000))
        << driverText().toStdString();
    EXPECT_TRUE(driverLines().contains("answered Yes")) << driverText().toStdString();
    EXPECT_TRUE(driverText().contains("alert On enabling this option")) << driverText().toStdString();
    EXPECT_EQ(QFileInfo(cdp).permissions() & 0x0077, 0x0044) << "readable by everyone, writable by its owner";
    command("menu");
    ASSERT_TRUE(waitFor([&] {
        for (const QString &line : driverLines())
            if (line.startsWith("menu ") && line.contains("Continuous Data Protection [x]"))
                return true;
        return false;
    }, 60000)) << driverText().toStdString();
    // The daemon's watcher reads the setting the frame announced.
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains("Received CDP update message with details {Enabled = 1;"); }, 60000))
        << daemonTrace().right(3000).toStdString();
    EXPECT_FALSE(daemonTrace().contains("Refused channel message")) << daemonTrace().right(3000).toStdString();
    collectScreenshots(ui.folder());
}

// The scheduler window of the monitor itself, opened from the tray menu:
// its toolbar's Delete asks, and "Yes" removes the schedule from the
// archive the daemon reads and from the table.
TEST_F(AccountSideEndToEnd, TheSchedulerToolbarsDeleteRemovesTheSchedule)
{
    SolvaneScheduleItem daily;
    daily.setUsername(kUser + QStringLiteral(": ") + kNobody);
    daily.setSolvaneUserName(kUser);
    daily.setProfileName(kNobody);
    daily.setFrequency(ScheduleFrequency::Daily);
    daily.setScheduleTime(QDateTime(QDate::currentDate().addDays(1), QTime(22, 0)));
    writeMonitorArchive(home, {daily});
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), kNobody, kUser, 65534).isEmpty());
    drive("monitor-scheduler-");
    startBoth();
    ASSERT_TRUE(waitForLine("driver started")) << driverText().toStdString();
    command("menu Manage Scheduled Jobs…");
    ASSERT_TRUE(waitForLine("window schedulerSummaryWindow shown", 60000)) << driverText().toStdString();
    command("shot schedulerSummaryWindow window.png");
    command("answer Yes");
    command("click DeleteItem");
    auto stored = [&] { return readScheduleArchive(monitorArchivePath(home), 65534, kNobody); };
    ASSERT_EQ(stored().items.size(), 1);
    ASSERT_TRUE(waitFor([&] { return stored().status == ScheduleArchiveReadResult::Status::Ok && stored().items.isEmpty(); },
                        60000))
        << driverText().toStdString();
    EXPECT_TRUE(driverLines().contains("alert Are you sure you wish to delete the Scheduled job?")) << driverText().toStdString();
    EXPECT_TRUE(driverLines().contains("answered Yes")) << driverText().toStdString();
    command("shot schedulerSummaryWindow deleted.png");
    ASSERT_TRUE(waitForLine("saved monitor-scheduler-deleted.png", 30000)) << driverText().toStdString();
    collectScreenshots(ui.folder());
}

// "Account Status…" in the tray menu asks the storage utility for the live
// quota first: the stale stored figures give way to the utility's, which
// the window shows (the classic window here: no notification service).
TEST_F(AccountSideEndToEnd, AccountStatusShowsTheUtilitysLiveQuota)
{
    ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
    QString account;
    ASSERT_FALSE(writeStandinAccount(root.path(), kNobody, "store1.example", kUser, "secret-pw", &account).isEmpty());
    // 5 GB, 1.5 GB of it used.
    ASSERT_TRUE(PropertyList::writeFile(account + "/account.plist",
                                        QVariantMap{{"password", "secret-pw"},
                                                    {"quota_total", "5368709120"},
                                                    {"quota_used", "1610612736"},
                                                    {"quota_files", "12"}}));
    // The utility reads the store as the monitor's user.
    QProcess chown;
    chown.start("chown", {"-R", "65534:65534", root.file("/var/lib/solvane-standin/store")});
    ASSERT_TRUE(chown.waitForFinished(10000) && chown.exitCode() == 0);
    const QString details = share + "/Accounts/" + kUser + "/UserDetails.plist";
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"TOTALQUOTASIZE", "100"}, {"USEDQUOTASIZE", "1"}}));
    drive("monitor-status-");
    startBoth();
    command("menu Account Status…");
    ASSERT_TRUE(waitForLine("window classicResultWindow shown")) << driverText().toStdString() << appTrace().toStdString();
    command("text resultBody");
    QString body;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &line : driverLines())
            if (line.startsWith("text resultBody "))
                body = line;
        return !body.isEmpty();
    }, 60000)) << driverText().toStdString();
    // 1,610,612,736 of 5,368,709,120 bytes, in the quota text's binary units.
    EXPECT_TRUE(body.contains("1.5 GB of 5 GB used (30%)")) << body.toStdString();
    const QVariantMap stored = PropertyList::readDictionary(details);
    EXPECT_DOUBLE_EQ(stored.value("TOTALQUOTASIZE").toString().toDouble(), 5120.0) << appTrace().toStdString();
    EXPECT_DOUBLE_EQ(stored.value("USEDQUOTASIZE").toString().toDouble(), 1536.0);
    EXPECT_TRUE(monitorTrace().contains("Quota asked of the storage utility for " + kUser)) << monitorTrace().toStdString();
    // The account's status is no job: it has no session log to view.
    command("state viewLogButton");
    EXPECT_TRUE(waitForLine("state viewLogButton hidden enabled", 20000)) << driverText().toStdString();
    command("shot classicResultWindow status.png");
    ASSERT_TRUE(waitForLine("saved monitor-status-status.png")) << driverText().toStdString();
    collectScreenshots(ui.folder());
}

// A thin client's tray in the monitor itself: before the sign-in it offers
// "Login" and quitting only; the application's sign-in notice brings the
// main menu, naming the account, without the application's, the web's,
// the scheduler's, progress, help, web-access and continuous-protection
// items. Both menus are saved as pictures.
TEST_F(AccountSideEndToEnd, AThinClientsTrayMenuFollowsItsSignIn)
{
    const QString details = share + "/LastUserLoginDetails.plist";
    const QString kept = root.file("/LastUserLoginDetails.plist");
    ASSERT_TRUE(QFile::rename(details, kept));
    drive("monitor-thin-");
    startBoth([&] {
        ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/ThinClient.plist"),
                                            QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
    });
    const auto menus = [&] { return driverLines().filter(QRegularExpression("^menu ")); };
    command("menu");
    ASSERT_TRUE(waitFor([&] { return !menus().isEmpty(); }, 60000)) << driverText().toStdString();
    EXPECT_EQ(menus().first(), "menu Login | Quit Solvane Monitor");
    const QString picture = ui.folder() + "/monitor-thin-tray-menu.png";
    QFile::remove(ui.folder() + "/monitor-thin-before-sign-in.png");
    EXPECT_TRUE(QFile::rename(picture, ui.folder() + "/monitor-thin-before-sign-in.png"));

    // The application signed the account in.
    ASSERT_TRUE(QFile::rename(kept, details));
    ASSERT_EQ(::chown(QFile::encodeName(details).constData(), 65534, 65534), 0);
    const QString bus = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    ASSERT_TRUE(waitFor([&] {
        return NotificationBus::post(bus, HVLocalizedString(QStringLiteral("EnablePreferencesNotification"))) > 0;
    }, 60000));
    ASSERT_TRUE(waitFor([&] {
        command("menu");
        return waitFor([&] { return menus().size() >= 2 && menus().last().contains("Current user: " + kUser); }, 5000);
    }, 60000)) << driverText().toStdString();
    const QString signedIn = menus().last();
    const QStringList entries = signedIn.mid(QStringLiteral("menu ").size()).split(QStringLiteral(" | "));
    for (const char *absent : {"Login", "Start Solvane", "Access Solvane Web", "Scheduled Jobs", "Show Progress", "Help",
                               "Web Access", "Remote Manage", "Continuous"})
        for (const QString &entry : entries)
            EXPECT_FALSE(entry.contains(QLatin1String(absent))) << absent << " in " << signedIn.toStdString();
    EXPECT_EQ(entries.last(), "Quit Solvane Monitor") << signedIn.toStdString();
    EXPECT_TRUE(entries.contains("Disconnect")) << signedIn.toStdString();
    EXPECT_TRUE(entries.contains("Sign Out")) << signedIn.toStdString();

    // An adoption of another computer starts for the account: its way
    // back to the application now signs in again.
    const QString adopt = share + "/Accounts/" + kUser + "/MachineAdoptStatus.plist";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(adopt).path()));
    ASSERT_TRUE(PropertyList::writeFile(adopt, QVariantMap{{"adopt", true}}));
    ASSERT_TRUE(waitFor([&] {
        command("menu");
        return waitFor([&] { return menus().last().split(QStringLiteral(" | ")).contains("Login"); }, 5000);
    }, 60000)) << driverText().toStdString();
    EXPECT_FALSE(menus().last().contains("Disconnect")) << menus().last().toStdString();
    QFile::remove(ui.folder() + "/monitor-thin-adopting.png");
    EXPECT_TRUE(QFile::copy(picture, ui.folder() + "/monitor-thin-adopting.png"));
    collectScreenshots(ui.folder());
}

// Help in the tray menu of the monitor itself: without installed help
// pages the online help opens in the browser (caught by the driver).
TEST_F(AccountSideEndToEnd, HelpFromTheTrayMenuOpensTheOnlineHelp)
{
    drive("monitor-help-");
    startBoth();
    command("menu Help");
    ASSERT_TRUE(waitForLine("opened https://www.solvane.invalid/help/Mac/default.htm")) << driverText().toStdString();
    EXPECT_TRUE(monitorTrace().contains("Unable to register the help book"));
}
#endif
