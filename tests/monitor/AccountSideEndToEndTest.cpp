// The account side in the monitor program itself, as nobody with the real
// daemon and the account-service stand-in: the start-up command file opens
// the error-report form, the install marker gives the tray help once, and
// a backup failing for three days gives the alert about 15 s after start.
#include "MonitorEndToEndSupport.h"

namespace {
const QString kNobody = QStringLiteral("nobody");
const QString kUser = QStringLiteral("alice@example.com");
} // namespace

class AccountSideEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = nobodyEndToEndSkipReason(QStringLiteral(SOLVANE_DAEMON_BINARY),
                                                        QStringLiteral(HELPER_STUB), kNobody, 65534);
        if (!reason.isEmpty())
            GTEST_SKIP() << qPrintable(reason);
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        root.makeDir("/var/log/solvane");
        store = root.makeDir("/store");
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        root.makeDir("/etc/solvane");
        ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"),
                                            QVariantMap{{"ApplicationHost", service.host()},
                                                        {"AccountScriptHost", service.host()}},
                                            PropertyList::Format::Xml, 0644));
        home = root.makeDir("/home/nobody");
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
    void startBoth()
    {
        ASSERT_EQ(handHomeToNobody(root.path(), home), QString());
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kNobody,
                                 {{"SOLVANE_TIME_SCALE", "10"}}));
        // No session bus: notifications fail and leave a trace line.
        prepareAsNobody(monitor, root.path(), home, {{"SOLVANE_TIME_SCALE", "10"}});
        monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
        ASSERT_TRUE(monitor.waitForStarted(10000));
    }
    QString monitorTrace() const
    {
        QFile f(share + "/Logs/MonitorTrace.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TestRoot root;
    AccountServiceUnderTest service;
    DaemonUnderTest daemon;
    QProcess monitor;
    QString store, home, share;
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
