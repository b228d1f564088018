// The schedule watcher of the real daemon on a fast clock, around a daily
// online backup at 09:00:
//  - the once-a-day account call before the job: behind a proxy that does
//    not lead to the real servers it is not made at all (the account's
//    password would go through it), and the job starts all the same;
//  - while the schedule waits, the failure-day notice reaches the
//    profile's monitor when the account's scheduled backups keep failing.
#include "DaemonEndToEnd.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include "ChannelTestSupport.h"
#include "CredentialProxy.h"

#include "utility/HavrelExtension.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("ac@example.com");
const QString kServer = QStringLiteral("store1.example");
constexpr uid_t kOwner = 65534;

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SchedulerWatcherEndToEnd : public DaemonEndToEndFixture {
protected:
    SchedulerWatcherEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        QFile f(docs + QStringLiteral("/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("scheduled content\n");
        f.close();
        stage.root = root.path();
        stage.profile = kProfile;
        stage.user = kUser;
        stage.server = kServer;
        stage.owner = kOwner;
        const QDateTime nine = QDateTime::fromString(QStringLiteral("2027-01-05 09:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString staged = stage.prepare(QStringLiteral(SVVORN_STANDIN), QStringLiteral(ACCOUNTSVC_STANDIN), {docs},
                                             {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, nine)});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
    }

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    // The daemon's own proxy settings list (root's), as the application
    // writes one: a proxy at a port where nothing listens.
    bool writeDeadProxy()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        const quint16 port = probe.serverPort();
        probe.close();
        const QString path = root.path() + QStringLiteral("/home/root/.local/share/Solvane/ProxySettings.plist");
        QDir().mkpath(QFileInfo(path).path());
        return PropertyList::writeFile(path, QVariantMap{{"ProxyEnable", 1},
                                                         {"ProxyAuthEnable", 0},
                                                         {"ProxyAddress", "127.0.0.1"},
                                                         {"ProxyPort", QString::number(port)}});
    }

    // The daemon started at clockStart on a fast clock and the profile's
    // monitor registered: the first desktop notice it is sent (empty when
    // none came in time).
    QVariantMap firstNotice(const QString &clockStart, int timeoutMs)
    {
        if (!startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", clockStart}}))
            return {};
        ChannelTestClient monitor(daemon.port);
        if (!monitor.connected)
            return {};
        monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        QVariantMap notice;
        waitFor([&] {
            for (const QVariantMap &f : monitor.frames)
                if (f.value("type").toString() == QLatin1String("ShowDesktopNotification")) {
                    notice = f.value("data").toMap();
                    return true;
                }
            return false;
        }, timeoutMs);
        return notice;
    }

    QByteArray scheduleTrace() const { return contents(root.file("/var/log/solvane/ScheduleTrace.log")); }
    QByteArray daemonTrace() const { return contents(root.file("/var/log/solvane/DaemonTrace.log")); }

    ScheduledBackupStage stage;
};

TEST_F(SchedulerWatcherEndToEnd, BehindAProxyThatFailsTheDomainCheckNoCallIsMadeAndTheJobStillStarts)
{
    ASSERT_TRUE(writeDeadProxy());
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:55:00"}}));

    const QByteArray started = "Starting Schedule operation : Login script result : isScriptCalledSuccessfully: 0";
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains(started); }, 120000))
        << "the scheduled job did not start:\n" << scheduleTrace().right(3000).constData();
    EXPECT_TRUE(daemonTrace().contains("Proxy Failure:call user details script failed in schedularcontroller"))
        << daemonTrace().right(3000).constData();
    // The call was never begun.
    EXPECT_FALSE(scheduleTrace().contains("Calling user details script"));
    // Nor is the run's dashboard summary sent through that proxy.
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("Proxy Failure:Send dashboard response failed"); }, 120000))
        << daemonTrace().right(3000).constData();
}

// Behind the daemon's own proxy that asks for credentials, the once-a-day
// account call answers it with the proxy settings' credentials, as the
// run's other calls do, and the call is made.
TEST_F(SchedulerWatcherEndToEnd, BehindRootsProxyThatAsksForCredentialsTheAccountCallAnswersIt)
{
    const QString proxyUser = QStringLiteral("rooted"), proxyPassword = QStringLiteral("r00t:p@ss");
    CredentialProxy proxy(proxyUser, proxyPassword);
    ASSERT_TRUE(proxy.start(root.makeDir("/root-proxy")));
    const QString path = root.path() + QStringLiteral("/home/root/.local/share/Solvane/ProxySettings.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"ProxyEnable", 1},
                                                          {"ProxyAuthEnable", 1},
                                                          {"ProxyAddress", "127.0.0.1"},
                                                          {"ProxyPort", QString::number(proxy.port)},
                                                          {"ProxyUserName", proxyUser},
                                                          {"ProxyPassword", HavrelExtension::encryptedString(proxyPassword)}}));
    // The check of the service's ping host through that proxy reaches the
    // stand-in.
    const QString settings = root.file("/etc/solvane/settings.plist");
    QVariantMap deployment = PropertyList::readDictionary(settings);
    deployment.insert("PingEndpointHost", stage.service.host());
    ASSERT_TRUE(PropertyList::writeFile(settings, deployment));
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:55:00"}}));
    const QByteArray started = "Starting Schedule operation : Login script result : isScriptCalledSuccessfully: ";
    ASSERT_TRUE(waitFor([&] { return scheduleTrace().contains(started); }, 120000))
        << "the scheduled job did not start:\n" << scheduleTrace().right(3000).constData();
    EXPECT_FALSE(scheduleTrace().contains("Proxy requires authentication")) << scheduleTrace().right(3000).constData();
    EXPECT_TRUE(scheduleTrace().contains(started + "1")) << scheduleTrace().right(3000).constData();
    EXPECT_TRUE(proxy.log().join('\n').contains("auth=ok")) << proxy.log().join('\n').toStdString();
    EXPECT_FALSE(daemonTrace().contains(proxyPassword.toUtf8()));
}

TEST_F(SchedulerWatcherEndToEnd, TheFailureDayNoticeReachesTheMonitorWhileTheScheduleWaits)
{
    // Scheduled backups failed for three days; the last notice was two
    // days ago (the interval is 2); the last failure was a login failure.
    const QDateTime start = QDateTime::fromString(QStringLiteral("2027-01-05 08:30:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString record = stage.accounts + QStringLiteral("/BackupFailCount.plist");
    ASSERT_TRUE(PropertyList::writeFile(record, QVariantMap{{"BackupFailUser", kUser},
                                                            {"PoupNotifyTime", start.addDays(-2)},
                                                            {"BackupFailTime", start.addDays(-3)},
                                                            {"BackupSuccessTime", start.addDays(-5)},
                                                            {"IsPopShown", false},
                                                            {"BackupFailureMsg", "Login Failure"}}));
    ASSERT_EQ(::chown(QFile::encodeName(record).constData(), kOwner, kOwner), 0);
    const QVariantMap notice = firstNotice(start.toString(Qt::ISODate), 60000);
    ASSERT_FALSE(notice.isEmpty()) << "no failure-day notice";
    EXPECT_EQ(notice.value("ErrorMessage").toString(),
              QStringLiteral("\n\nThe scheduled backup has been unsuccessful for the past 3 day(s) for the account '%1'.").arg(kUser));
    EXPECT_EQ(notice.value("Username").toString(), kUser);
    // The trace tells what the reminder was worked out from.
    const auto utc = [](const QDateTime &t) {
        return QLocale::c().toString(t.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    };
    for (const QString &line : {QStringLiteral("Backup lastfailed Time:%1\n").arg(utc(start.addDays(-3))),
                                QStringLiteral("Backup lastSuccessTime:%1\n").arg(utc(start.addDays(-5))),
                                QStringLiteral("Send Show Desktop Notification for 3 days \n")})
        EXPECT_TRUE(daemonTrace().contains(line.toUtf8())) << line.toStdString() << daemonTrace().right(3000).constData();
    EXPECT_FALSE(notice.contains("ShowDisableOption"));
    EXPECT_TRUE(PropertyList::readDictionary(record).value("IsPopShown").toBool());
}

// A schedule the start checks turn away tells the profile's monitor so, as
// a finished job does, when the account's desktop notices are on: both the
// notice-only skip (all schedules disabled) and the skip written in full
// (low battery).
class SkippedScheduleNotice : public SchedulerWatcherEndToEnd {
protected:
    bool put(const QString &path, const QByteArray &text) const
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return false;
        f.close();
        return ::chown(QFile::encodeName(path).constData(), kOwner, kOwner) == 0;
    }
    QString own() const { return home + QStringLiteral("/.local/share/Solvane"); }

    void expectNotice(const QString &says)
    {
        const QString details = stage.accounts + QStringLiteral("/NotificationDetails.plist");
        ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"desktopNotfnState", true}}));
        ASSERT_EQ(::chown(QFile::encodeName(details).constData(), kOwner, kOwner), 0);
        const QVariantMap notice = firstNotice(QStringLiteral("2027-01-05T08:58:00"), 120000);
        ASSERT_FALSE(notice.isEmpty()) << "no notice of the skip; schedule trace:\n" << scheduleTrace().right(2000).constData();
        EXPECT_TRUE(notice.value("ErrorMessage").toString().contains(says)) << notice.value("ErrorMessage").toString().toStdString();
        EXPECT_EQ(notice.value("Username").toString(), kUser);
    }
};

TEST_F(SkippedScheduleNotice, AllSchedulesDisabled)
{
    ASSERT_TRUE(put(own() + QStringLiteral("/SchedulerStatus.txt"), "0"));
    expectNotice(QStringLiteral("You have disabled all scheduled jobs."));
}

TEST_F(SkippedScheduleNotice, LowBattery)
{
    const QString ps = root.path() + QStringLiteral("/sys/class/power_supply/BAT0/");
    ASSERT_TRUE(put(ps + "type", "Battery\n") && put(ps + "capacity", "10\n") && put(ps + "status", "Discharging\n"));
    const QString defaults = own() + QStringLiteral("/AppDefaultSettings.plist");
    ASSERT_TRUE(PropertyList::writeFile(defaults, QVariantMap{{kUser, QVariantMap{{"batteryButtonStatus", 1}, {"batteryPercent", 20}}}}));
    ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kOwner, kOwner), 0);
    expectNotice(QStringLiteral("Backup has been skipped due to low battery."));
    // The skip is written in full: its session log goes up to the account's
    // log folder and the day's records, also uploaded, name it as failed.
    QString record, session;
    EXPECT_TRUE(waitFor([&] {
        for (QDirIterator it(stage.account + "/files/backup_restore_logs_do_not_delete", QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            const QString text = QString::fromUtf8(contents(path));
            if (path.endsWith(".xml") && text.contains("<optype>Scheduled backup</optype>"))
                record = text;
            else if (path.endsWith(".txt") && text.contains("Backup has been skipped due to low battery."))
                session = text;
        }
        return !record.isEmpty() && !session.isEmpty();
    }, 60000)) << "record:\n" << record.toStdString() << "\nsession:\n" << session.toStdString();
    EXPECT_TRUE(record.contains("<status>Failure</status>")) << record.toStdString();
}

#endif

} // namespace
