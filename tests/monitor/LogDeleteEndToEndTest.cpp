// The web console's log deletion reaching the real monitor, run as "nobody"
// with the real daemon and the console of the account-service stand-in:
// the daemon removes the session log and tells the monitor, whose log
// viewer removes the summary and the record from the day file, keeping the
// other records whole, one the daemon appended after the viewer's read
// among them. The console's install request reaches the monitor the same
// way: it asks for the newest version and installs only a newer one.
#include "MonitorEndToEndSupport.h"

#include "DebPackage.h"
#include "OpensslTool.h"

#include "ConsoleStandinSupport.h"
#include "logs/LogNode.h"

#include <QJsonArray>
#include <sys/stat.h>

namespace {

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("ld@example.com");
constexpr uid_t kNobody = 65534;

QString day(const QDate &d)
{
    return QLocale::c().toString(d, QStringLiteral("MM-dd-yyyy"));
}

// The monitor with the daemon and the console: the machine registered and
// a browser's channels open.
class ConsoleMonitorEndToEnd : public WindowEndToEndFixture {
protected:
    void SetUp() override
    {
        WindowEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root.makeDir("/var/log/solvane");
        ASSERT_TRUE(stageAccount(kUser));
        share = home + "/.local/share/Solvane";
        // The sign-in as both the daemon's console session and the monitor
        // read it.
        ASSERT_TRUE(PropertyList::writeFile(share + "/LastUserLoginDetails.plist",
                                            QVariantMap{{"isZOZ", true},
                                                        {"isVorn", true},
                                                        {"Username", kUser},
                                                        {"SolvaneUsername", kUser},
                                                        {"profileName", kProfile},
                                                        {"serverName", "store1.example"},
                                                        {"Password", HavrelExtension::encryptedString("secret-pw")},
                                                        {"EPassword", HavrelExtension::encryptedString("secret-pw")},
                                                        {"remote_manage_server_https", "127.0.0.1"}}));
        // No conversion of older logs at this first start.
        QDir().mkpath(home + "/.config/Solvane");
        QFile conf(home + "/.config/Solvane/SolvaneMonitor.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nonlyonce=1\n");
        conf.close();
        ASSERT_TRUE(startConsole());
    }
    void TearDown() override
    {
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(10000);
        }
        WindowEndToEndFixture::TearDown();
    }
    QString sessions() const { return share + "/SessionLogsNew"; }
    QString dayFile() const { return sessions() + "/LOGXML/" + day(today) + ".xml"; }
    // A finished backup's record as the daemon writes it, with its session
    // log and summary.
    LogNode addRecord(const QTime &at)
    {
        LogNode n;
        const QDateTime when(today, at);
        const QString stamp = QLocale::c().toString(when, QStringLiteral("MM-dd-yyyy-HH-mm-ss"));
        n.setDatetime(QLocale::c().toString(when, QStringLiteral("MM-dd-yyyy HH:mm:ss")));
        n.setUname(kUser);
        n.setOptype(QStringLiteral("1"));
        n.setFiles(QStringLiteral("4"));
        n.setStatus(QStringLiteral("Success"));
        n.setDuration(QStringLiteral("00:00:07"));
        n.setAlert(QStringLiteral("1"));
        n.setSize(QStringLiteral("1024"));
        n.setBackedupfiles(QStringLiteral("4"));
        n.setMpc(QStringLiteral("desk"));
        n.setLogfile(sessions() + "/Backup/" + stamp);
        n.setLogname(day(today));
        for (const QString &path : {n.logfile(), n.logfile() + ".summary"}) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("log of " + stamp.toUtf8() + "\n");
        }
        QDir().mkpath(sessions() + "/LOGXML");
        EXPECT_TRUE(OperationLogDayFile::append(dayFile(), n, {}));
        return n;
    }
    QString dayText() const
    {
        QFile f(dayFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString channel(const QString &suffix) const { return kUser + mid + kProfile + suffix; }
    // The daemon, the machine on the console and a browser's channels.
    void startDaemonAndBrowser()
    {
        ASSERT_EQ(handHomeToUser(), QString());
        ASSERT_TRUE(startDaemon());
        // The application's registration, as the application sends it.
        ASSERT_TRUE(connectClient(kUser));
        mid = registeredMachine(60000);
        ASSERT_FALSE(mid.isEmpty()) << "the machine did not register";
        console.browser(kUser + "_browser", "b1", mid + kProfile);
        ASSERT_TRUE(waitFor([&] { return !console.received(channel("b1_progress")).filter("?fullstop").isEmpty(); }, 60000))
            << "the browser's channels did not start";
    }
    void startMonitor()
    {
        prepareAsNobody(monitor, root.path(), home, {});
        monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
        ASSERT_TRUE(monitor.waitForStarted(10000));
    }
    QString daemonTrace() const
    {
        QFile f(root.file("/var/log/solvane/DaemonTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(3000) : QString();
    }

    QProcess monitor;
    QString share, mid;
    const QDate today = QDate::currentDate();
};

using LogDeleteEndToEnd = ConsoleMonitorEndToEnd;

TEST_F(LogDeleteEndToEnd, TheConsolesDeletionRemovesTheRecordAndKeepsTheOthers)
{
    // Early in the day, so that a run near midnight keeps one day file.
    const LogNode first = addRecord(QTime(0, 0, 1));
    const LogNode second = addRecord(QTime(0, 0, 2));
    startDaemonAndBrowser();
    startMonitor();
    // A backup the daemon records once the monitor runs (as the daemon
    // does, the file stays the user's).
    const LogNode later = addRecord(QTime(0, 0, 3));
    ASSERT_EQ(::chown(QFile::encodeName(dayFile()).constData(), kNobody, kNobody), 0);

    // The monitor may not have joined the daemon yet: the deletion is asked
    // for again until the record goes (the daemon tells the monitor each time).
    const QString name = QFileInfo(first.logfile()).fileName();
    ASSERT_TRUE(waitFor([&] {
        console.send(channel("b1_websock"),
                     QStringLiteral("<item channel=\"log\" cmd=\"logdelete\" filename=\"%1\" optype=\"Backup\"/>").arg(name));
        return waitFor([&] { return !dayText().contains(first.datetime()); }, 5000);
    }, 120000)) << dayText().toStdString() << daemonTrace().toStdString();

    EXPECT_FALSE(QFileInfo::exists(first.logfile())) << "the daemon removes the log";
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(first.logfile() + ".summary"); }, 30000)) << "the viewer its summary";
    const QString text = dayText();
    for (const LogNode &kept : {second, later}) {
        EXPECT_TRUE(text.contains("<datetime>" + kept.datetime() + "</datetime>")) << text.toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept.logfile()));
        EXPECT_TRUE(QFileInfo::exists(kept.logfile() + ".summary"));
    }
    for (const char *element : {"<alert>1</alert>", "<size>1024</size>", "<backedupfiles>4</backedupfiles>", "<mpc>desk</mpc>"})
        EXPECT_EQ(text.count(QLatin1String(element)), 2) << element << "\n" << text.toStdString();
}

// The console's install request: nothing for a version that is not newer,
// an ordinary install of a newer one without asking the user (even when
// the offer would have asked).
class RemoteInstallEndToEnd : public ConsoleMonitorEndToEnd {
protected:
    void SetUp() override
    {
        ConsoleMonitorEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        store = root.file("/var/lib/solvane-standin/store");
        ASSERT_TRUE(QDir().mkpath(store + "/downloads"));
        ASSERT_TRUE(console.writeDeploymentSettings(
            {{"ApplicationHost", console.host()}, {"UpdateDownloadLocation", "https://" + console.host() + "/downloads/"}}));
        const QString install = root.makeDir("/usr/lib/solvane");
        ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_STUB), install + "/installApp"));
        ASSERT_EQ(::chmod(QFile::encodeName(install + "/installApp").constData(), 0755), 0);
        privateKey = root.makeDir("/keys") + "/private.pem";
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "ED25519", "-out", privateKey}), 0);
        ASSERT_EQ(openssl({"pkey", "-in", privateKey, "-pubout", "-out", install + "/update-signing.pem"}), 0);
        ::chmod(QFile::encodeName(install + "/update-signing.pem").constData(), 0644);
        ASSERT_TRUE(installPackageReader(root.path()));
    }
    void offer(const QString &version)
    {
        QFile v(store + "/app-version.json");
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write(QJsonDocument(QJsonObject{{"version", version},
                                          {"setupname", "Solvane-" + version + ".deb"},
                                          {"InstallType", "Default"}})
                    .toJson());
        // The daemon installs only a package whose own version is newer.
        const QByteArray package = debPackage("solvane", version, "package " + version.toUtf8());
        ASSERT_FALSE(package.isEmpty());
        ASSERT_TRUE(writeSignedFile(store + "/downloads/Solvane-" + version + ".deb", package, privateKey, false));
    }
    int count(const QString &what) const
    {
        QFile f(share + "/Logs/MonitorTrace.log");
        return f.open(QIODevice::ReadOnly) ? int(QString::fromUtf8(f.readAll()).count(what)) : 0;
    }
    QStringList downloads() const
    {
        QFile f(store + "/update-requests.jsonl");
        QStringList out;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.contains("/downloads/"))
                    out << QJsonDocument::fromJson(line).object().value("path").toString();
        return out;
    }
    // The console's plain install request (a record marked as a software
    // update would also have to carry "value" 1 and name this machine),
    // until the daemon hands it to the
    // monitor (before the monitor has joined it the daemon leaves its
    // marker instead, and the request is sent again); then the monitor's
    // query of the version on offer.
    bool askToInstall(const QString &version)
    {
        const QString seen = "appversion " + version;
        const int before = count(seen);
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int handed = remoteCount("Intsall the new update available");
            const int left = remoteCount("Intsall the newupdate available");
            console.send(channel("b1_req"), "<item channel=\"startstop\" install=\"1\"/>");
            if (!waitFor([&] { return remoteCount("Intsall the new update available") > handed
                                      || remoteCount("Intsall the newupdate available") > left; }, 60000))
                return false;
            if (remoteCount("Intsall the new update available") > handed)
                return waitFor([&] { return count(seen) > before; }, 60000);
        }
        return false;
    }
    int remoteCount(const QString &what) const
    {
        QFile f(root.file("/var/log/solvane/RemoteTrace.log"));
        return f.open(QIODevice::ReadOnly) ? int(QString::fromUtf8(f.readAll()).count(what)) : 0;
    }

    // The console channels' trace, where the install request shows.
    QString remoteTrace() const
    {
        QFile f(root.file("/var/log/solvane/RemoteTrace.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(3000) : QString();
    }

    QString store, privateKey;
};

TEST_F(RemoteInstallEndToEnd, OnlyANewerVersionIsInstalledAtTheConsolesRequest)
{
    offer("0.9");
    startDaemonAndBrowser();
    startMonitor();
    // The start's own check first.
    ASSERT_TRUE(waitFor([&] { return count("appversion 0.9") == 1; }, 60000)) << daemonTrace().toStdString();

    ASSERT_TRUE(askToInstall("0.9")) << remoteTrace().toStdString();
    offer("1.0.0");
    ASSERT_TRUE(askToInstall("1.0.0")) << remoteTrace().toStdString();
    EXPECT_TRUE(downloads().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(share + "/checkfile.plist"));

    // A newer one: fetched, checked and installed, with no window.
    offer("1.0.1");
    ASSERT_TRUE(askToInstall("1.0.1")) << remoteTrace().toStdString();
    ASSERT_TRUE(waitFor([&] { return count("Install request written: Default Solvane-1.0.1") == 1; }, 60000));
    EXPECT_EQ(count("offered to the user"), 0);
    EXPECT_EQ(downloads(), (QStringList{"/downloads/Solvane-1.0.1.deb", "/downloads/Solvane-1.0.1.deb.sig"}));
    // The ordinary install: the installer alone, no launcher.
    const auto runs = [&] {
        QFile f(root.file("/var/log/solvane/helper-runs.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    ASSERT_TRUE(waitFor([&] { return !runs().isEmpty(); }, 120000)) << daemonTrace().toStdString();
    EXPECT_EQ(runs(), (QStringList{"installApp\t" + root.file("/var/lib/solvane") + "\tSolvane\tSolvane"}));
}

// A console request made while no monitor is connected: the daemon leaves
// its marker in the user's own folder, and the monitor started afterwards
// takes it away and installs the newer version it finds.
TEST_F(RemoteInstallEndToEnd, ARequestMadeWithoutAMonitorIsCarriedOutAtItsStart)
{
    offer("1.0.1");
    startDaemonAndBrowser();
    const QString marker = share + "/remoteInstall";
    console.send(channel("b1_req"), "<item channel=\"startstop\" install=\"1\"/>");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 60000)) << remoteTrace().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(marker).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << "the user's monitor must be able to take it away";
    EXPECT_EQ(st.st_mode & 0077, 0u);

    startMonitor();
    ASSERT_TRUE(waitFor([&] { return count("Install request written: Default Solvane-1.0.1") == 1; }, 120000))
        << daemonTrace().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker)) << "acted on once";
    EXPECT_EQ(count("offered to the user"), 0);
}

#endif

} // namespace
