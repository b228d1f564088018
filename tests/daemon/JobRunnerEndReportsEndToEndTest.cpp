// The end of a scheduled run of the in-daemon job runner, through the real
// daemon ("LegacyJobRunner" on, a fast clock, the utility and account
// stand-ins): the run's session log closes with the bandwidth throttle it
// ran with and a line of fifty dashes, its summary holds the runner's count
// lines, and the user's e-mail report is the runner's own, posted to the
// account server's notification script with each form value encoded on
// its own. The session log names the addressees of a report that went
// out; a script that fails leaves the trace saying why and no such line.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "OlderJobFrames.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("reports@example.com");
constexpr uid_t kOwner = 65534;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class JobRunnerEndReports : public DaemonEndToEndFixture {
protected:
    JobRunnerEndReports() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void TearDown() override
    {
        DaemonEndToEndFixture::TearDown();
        stage.service.stop();
    }

    // A scheduled backup of three files due at 09:00, with the user's
    // notification settings; its session log once the run has ended and
    // the log is written whole. beforeStart, when given, runs once the stage is
    // set, before the daemon starts.
    void run(const QVariantMap &notifications, const std::function<void()> &beforeStart = {})
    {
        const QString docs = home + QStringLiteral("/docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        for (int i = 0; i < 3; ++i) {
            QFile f(docs + QStringLiteral("/f%1.txt").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100 + i, 'r'));
        }
        const SolvaneScheduleItem item = waitingOnlineBackup(
            kProfile, kUser, ScheduleFrequency::Daily, QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"));
        const QString staged = prepareStage(stage, kUser, {docs}, {item});
        ASSERT_TRUE(staged.isEmpty()) << staged.toStdString();
        ASSERT_TRUE(PropertyList::writeFile(stage.accounts + "/NotificationDetails.plist", notifications));
        ASSERT_TRUE(writeJobRunnerSetting(root.path()));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(handStoreAccountToOwner(stage.account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        if (beforeStart)
            ASSERT_NO_FATAL_FAILURE(beforeStart());
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:57:00"}}));
        application = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(application->connected);
        application->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*application, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        }, 240000)) << "the scheduled run did not end";
        const QDir sessions(home + "/.local/share/Solvane/SessionLogsNew/Backup");
        ASSERT_TRUE(waitFor([&] {
            // A scheduled run's log name begins with a blank.
            const QStringList names = sessions.entryList({" ??-??-????-??-??-??"}, QDir::Files);
            session = names.size() == 1 ? sessions.filePath(names.first()) : QString();
            return !session.isEmpty() && readAll(session).contains("End Time") && QFile::exists(session + ".summary");
        }, 30000)) << sessions.entryList().join(' ').toStdString();
    }

    QString outbox() const { return root.file("/var/lib/solvane-standin/store/mail-outbox.jsonl"); }
    QByteArray daemonSession() const { return readAll(root.file("/var/log/solvane/ScheduledBackupSession.log")); }
    QByteArray daemonTrace() const { return readAll(root.file("/var/log/solvane/DaemonTrace.log")); }

    ScheduledBackupStage stage;
    std::unique_ptr<ChannelTestClient> application;
    QString session;
};

TEST_F(JobRunnerEndReports, TheSessionLogEndsWithTheThrottleAndTheSummaryHoldsTheRunnersCounts)
{
    ASSERT_TRUE(QDir().mkpath(root.file("/var/lib/solvane")));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/DaemonPreferences.plist"),
                                        QVariantMap{{kUser, QVariantMap{{"EnableBandwidthThrottleKey", true},
                                                                        {"BandwidthThrottleAutoPauseKey", 40},
                                                                        {"BandwidthThrottleForIdleKey", 90}}}}));
    ASSERT_NO_FATAL_FAILURE(run(QVariantMap{{"desktopNotfnState", true}}));
    const QString log = QString::fromUtf8(readAll(session));
    // After the job's own lines: how it ended, then the throttle
    // settings, the value it ran with and fifty dashes.
    const QRegularExpression end("\\nEnd Time: [^\\n]+\\n\\nBackup completed successfully\\n\\nBandwidth throttle value - When Mac is "
                                 "in use: 40; When Mac is not in use: 90\\n\\nCurrent bandwidth throttle value: \\d+\\n\\n-{50}\\n+$");
    EXPECT_TRUE(end.match(log).hasMatch()) << log.right(600).toStdString();
    EXPECT_EQ(readAll(session + ".summary"), "Files considered for backup: 3 \nFiles already present in your account: 0 \n"
                                             "Files backed up now: 3, Size: 303 bytes \n");
    // The daemon's session log has the run's end, then the settings
    // before the counts.
    const QRegularExpression daemonLines(": Backup completed successfully *\\n[\\s\\S]*Bandwidth throttle value - When Mac is in use: "
                                         "40; When Mac is not in use: 90\\n[\\s\\S]*: Files considered for backup: 3 *\\n[\\s\\S]*: "
                                         "Files backed up now: 3 Size: 303 bytes *\\n");
    EXPECT_TRUE(waitFor([&] { return daemonLines.match(QString::fromUtf8(daemonSession())).hasMatch(); }, 20000))
        << daemonSession().toStdString();
    // No report was asked for.
    EXPECT_FALSE(QFile::exists(outbox()));
}

TEST_F(JobRunnerEndReports, TheReportIsTheRunnersOwnAndTheSessionLogNamesItsAddressees)
{
    ASSERT_NO_FATAL_FAILURE(run(QVariantMap{{"desktopNotfnState", true},
                                            {"emailEnableState", 1},
                                            {"notifyMe", 0},
                                            {"emailIDs", "one+tag@example.com; two@example.com"}}));
    QJsonObject mail;
    ASSERT_TRUE(waitFor([&] {
        mail = QJsonDocument::fromJson(readAll(outbox()).split('\n').first()).object();
        return !mail.isEmpty();
    }, 30000)) << "no report was posted";
    EXPECT_EQ(readAll(outbox()).count('\n'), 1) << "one report for the run";
    EXPECT_EQ(mail.value("EMAIL").toString(), "one+tag@example.com,,two@example.com");
    EXPECT_EQ(mail.value("SUBJECT").toString(), "Backup Status Report [" + kUser + "] [Backed up file(s): 3 of 3] [Successful Backup]");
    const QString content = mail.value("CONTENT").toString();
    const QString u = QRegularExpression::escape(kUser);
    const QRegularExpression form(
        "^        \\nDear Solvane User \\(" + u + "\\),\\n        \\nComputer Name : [^\\n]*\\n\\n"
        "Backup set : OnlineBackupSet\\n\\n"
        "Backup scheduled at time : 01/05/2027 09:00:00 AM   \\nCompleted Successfully\\n        \\n        \\n"
        "Backup Start Time : 01/05/2027 09:00:00 AM \\nBackup End Time : \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M \\n        \\n"
        "Files considered for backup: 3 \\nFiles already present in your account: 0 \\nFiles backed up now: 3 Size: 303 bytes \\n"
        "        \\n        \\nRegards, \\nSolvane Support \\nVersion : [^\\n]+\\nRelease Date : [^\\n]+ \\n \\n \\n$");
    EXPECT_TRUE(form.match(content).hasMatch()) << content.toStdString();
    // The form as it came: each value encoded on its own ("+" too).
    const QString body = mail.value("body").toString();
    EXPECT_TRUE(body.startsWith("EMAIL=one%2Btag%40example.com%2C%2Ctwo%40example.com&SUBJECT=Backup%20Status%20Report"))
        << body.toStdString();
    EXPECT_EQ(body.count('&'), 2) << body.toStdString();
    EXPECT_TRUE(body.contains("&CONTENT=")) << body.toStdString();
    EXPECT_EQ(mail.value("contentType").toString(), "application/x-www-form-urlencoded");
    EXPECT_FALSE(mail.value("userAgent").toString().isEmpty());
    // The addressees as the user stored them, in the run's session log and
    // the daemon's.
    const QByteArray sent = "Email notification has been sent to: one+tag@example.com; two@example.com";
    ASSERT_TRUE(waitFor([&] { return readAll(session).contains(sent); }, 30000)) << readAll(session).right(600).constData();
    EXPECT_TRUE(daemonSession().contains(sent));
}

TEST_F(JobRunnerEndReports, AFailingNotificationScriptIsTracedAndNoAddresseeIsNamed)
{
    {
        QFile status(root.file("/var/lib/solvane-standin/store/mail-outbox.status"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(status).path()));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write("500");
    }
    ASSERT_NO_FATAL_FAILURE(run(QVariantMap{{"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "one@example.com"}}));
    ASSERT_TRUE(waitFor([&] { return daemonTrace().contains("Email Notification has failed due to "); }, 30000))
        << daemonTrace().right(2000).constData();
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("Email Notification has failed due to the server answered with status 500"); },
                        10000))
        << daemonTrace().mid(daemonTrace().indexOf("Email Notification has failed"), 300).constData();
    EXPECT_FALSE(QFile::exists(outbox()));
    EXPECT_FALSE(readAll(session).contains("Email notification has been sent")) << readAll(session).right(600).constData();
    EXPECT_FALSE(daemonSession().contains("Email notification has been sent"));
}

// A file the service kept no good copy of after a failed verification was
// sent, yet it is not backed up: the counts leave it out and both logs say
// why.
TEST_F(JobRunnerEndReports, AFileThatFailedVerificationIsNotCountedAsBackedUp)
{
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(faults).path()));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(R"j([{"text": "WARNING: docs/f1.txt failed verification -- update retained (will try again).", "after_files": 1,
                          "match": "--add-progress"}])j");
    }
    ASSERT_NO_FATAL_FAILURE(run(QVariantMap{{"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "one@example.com"}}));
    const QByteArray note = "\nNote: Backup of one or more files has failed due to \"failed verification -- update retained\" error. "
                            "This indicates that copies of these files are not present in your account.";
    EXPECT_EQ(readAll(session + ".summary"), "Files considered for backup: 3 \nFiles already present in your account: 0 \n"
                                             "Files backed up now: 2, Size: 303 bytes \n" + note + "\n")
        << readAll(session).constData();
    // The daemon's session log has the counts once the report is out.
    QByteArray daemon;
    EXPECT_TRUE(waitFor([&] { return (daemon = daemonSession()).contains(kUser.toUtf8() + " has logged out"); }, 30000))
        << daemon.right(2000).constData();
    EXPECT_TRUE(daemon.contains("Files backed up now: 2 Size: 303 bytes")) << daemon.constData();
    EXPECT_TRUE(daemon.contains(note)) << daemon.constData();
    // The report counts it out too.
    QJsonObject mail;
    ASSERT_TRUE(waitFor([&] {
        mail = QJsonDocument::fromJson(readAll(outbox()).split('\n').first()).object();
        return !mail.isEmpty();
    }, 30000)) << "no report was posted";
    EXPECT_EQ(mail.value("SUBJECT").toString(), "Backup Status Report [" + kUser + "] [Backed up file(s): 2 of 3] [Successful Backup]");
    EXPECT_TRUE(mail.value("CONTENT").toString().contains("Files backed up now: 2 Size: 303 bytes \n"))
        << mail.value("CONTENT").toString().toStdString();
}

// The daemon's own proxy (root's settings) re-signs TLS, as an
// intercepting proxy does: the pinned check of the service's ping host
// through it fails, and the report is not posted.
TEST_F(JobRunnerEndReports, AnInterceptingProxyKeepsTheReportBack)
{
    QProcess proxy;
    const QString portFile = root.file("/proxy.port");
    proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proxy.start(QStringLiteral(ACCOUNTSVC_STANDIN), {"proxy", "--port-file", portFile, "--log", root.file("/proxy.log"), "--mitm"});
    ASSERT_TRUE(proxy.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return !readAll(portFile).trimmed().isEmpty(); }, 10000)) << "the proxy did not listen";
    ASSERT_NO_FATAL_FAILURE(run(QVariantMap{{"emailEnableState", 1}, {"notifyMe", 0}, {"emailIDs", "one@example.com"}}, [&] {
        const QString list = root.file("/home/root/.local/share/Solvane/ProxySettings.plist");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(list).path()));
        ASSERT_TRUE(PropertyList::writeFile(list, QVariantMap{{"ProxyEnable", 1},
                                                              {"ProxyAuthEnable", 0},
                                                              {"ProxyAddress", "127.0.0.1"},
                                                              {"ProxyPort", QString::fromUtf8(readAll(portFile).trimmed())}}));
        // The service's ping host is the stand-in's.
        const QString settings = root.file("/etc/solvane/settings.plist");
        QVariantMap deployment = PropertyList::readDictionary(settings);
        deployment.insert("PingEndpointHost", stage.service.host());
        ASSERT_TRUE(PropertyList::writeFile(settings, deployment));
        ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    }));
    EXPECT_TRUE(waitFor([&] { return daemonTrace().contains("Proxy Failure: SendNotification Reports failed"); }, 30000))
        << daemonTrace().right(2000).constData();
    EXPECT_TRUE(readAll(root.file("/proxy.log")).contains("CONNECT " + stage.service.host().toUtf8()))
        << readAll(root.file("/proxy.log")).constData();
    EXPECT_FALSE(QFile::exists(outbox()));
    EXPECT_FALSE(daemonTrace().contains("Email notification has been sent"));
    proxy.kill();
    proxy.waitForFinished(5000);
}

#endif


} // namespace
