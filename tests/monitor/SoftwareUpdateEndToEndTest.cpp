// The software update as it happens on a machine: the monitor program as
// nobody, the real daemon and the account-service stand-in offering a
// package. At its start the monitor fetches and checks the package and
// leaves the install request, and the daemon's installer (the helper stub)
// is started for it; a package whose signature fails gets nowhere. An
// offer that needs the user shows the update alert in the running monitor
// (its test driver answers): "Remind Me Later" moves the next check, and
// "Update" downloads with the progress window for the daemon to install.
#include "MonitorEndToEndSupport.h"

#include "DebPackage.h"
#include "OpensslTool.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kNobody = QStringLiteral("nobody");

QStringList helperRuns(const TestRoot &root)
{
    QFile f(root.file("/var/log/solvane/helper-runs.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class SoftwareUpdateEndToEnd : public WindowEndToEndFixture {
protected:
    void SetUp() override
    {
        WindowEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        install = root.makeDir("/usr/lib/solvane");
        for (const char *name : {"installApp", "launchApp"}) {
            const QString to = install + "/" + name;
            ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_STUB), to));
            ASSERT_EQ(::chmod(QFile::encodeName(to).constData(), 0755), 0);
        }
        root.makeDir("/var/log/solvane");
        ASSERT_TRUE(installPackageReader(root.path()));
        privateKey = root.makeDir("/keys") + "/private.pem";
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "ED25519", "-out", privateKey}), 0);
        ASSERT_EQ(openssl({"pkey", "-in", privateKey, "-pubout", "-out", install + "/update-signing.pem"}), 0);
        ::chmod(QFile::encodeName(install + "/update-signing.pem").constData(), 0644);

        store = root.makeDir("/store");
        QDir().mkpath(store + "/downloads");
        ASSERT_TRUE(service.start(QStringLiteral(ACCOUNTSVC_STANDIN), store, root.file("/accountsvc.port")));
        // The deployment's hosts, as root leaves them for every program.
        root.makeDir("/etc/solvane");
        ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"),
                                            QVariantMap{{"ApplicationHost", service.host()},
                                                        {"UpdateDownloadLocation", "https://" + service.host() + "/downloads/"}},
                                            PropertyList::Format::Xml, 0644));

        root.makeDir("/home/nobody");
        share = home + "/.local/share/Solvane";
        ASSERT_TRUE(QDir().mkpath(share + "/Logs"));
        // With the account's own login details, so the daemon takes the
        // monitor's registration and can tell it about the install.
        ASSERT_TRUE(writeStandinLoginDetails(home, "alice@example.com", kNobody, "store1.example"));
    }
    void TearDown() override
    {
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(10000);
        }
        WindowEndToEndFixture::TearDown();
    }
    void offer(const QString &version, const QByteArray &content, bool tampered, const QString &installType = {})
    {
        QFile v(store + "/app-version.json");
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        QJsonObject o{{"version", version}, {"setupname", "Solvane-" + version + ".deb"}};
        if (!installType.isEmpty())
            o.insert("InstallType", installType);
        v.write(QJsonDocument(o).toJson());
        const QString file = store + "/downloads/Solvane-" + version + ".deb";
        ASSERT_TRUE(writeSignedFile(file, content, privateKey, tampered));
    }
    void startBoth()
    {
        ASSERT_EQ(handHomeToUser(), QString());
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "10"}}));
        startMonitor();
    }
    // The monitor, with the test driver when drive() named a folder (and on
    // a clock starting at clockStart when given).
    void startMonitor(const QDateTime &clockStart = {})
    {
        QMap<QString, QString> env;
        if (ui.isOpen()) {
            ui.addTo(env);
            env.insert("SOLVANE_TIME_SCALE", "10");
        }
        if (clockStart.isValid())
            env.insert("SOLVANE_CLOCK_START", clockStart.toString("yyyy-MM-ddTHH:mm:ss"));
        prepareAsNobody(monitor, root.path(), home, env);
        monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
        ASSERT_TRUE(monitor.waitForStarted(10000));
    }
    void stopMonitor()
    {
        monitor.kill();
        monitor.waitForFinished(10000);
    }
    // The next monitor started reports into a new folder (a fresh command
    // list for each start).
    void drive(const QString &prefix, const QString &folder) { ui.open(root, folder, prefix); }
    QStringList driverLines() const { return ui.lines(); }
    bool waitForLine(const QString &line, int ms = 120000) const { return ui.waitForLine(line, ms); }
    void command(const QString &line) const { ui.command(line); }
    QString driverText() const { return driverLines().join('\n') + "\nmonitor trace:\n" + monitorTrace().right(2000); }
    // The next check the monitor wrote ("updatedate.xml", local time).
    QDateTime nextCheck() const
    {
        const QVariantMap d = PropertyList::readDictionary(share + "/updatedate.xml");
        return QDateTime(QDate(d.value("year").toInt(), d.value("month").toInt(), d.value("date").toInt()),
                         QTime(d.value("hour").toInt(), d.value("min").toInt(), d.value("sec").toInt()));
    }
    int versionQueries() const
    {
        QFile f(store + "/update-requests.jsonl");
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("getAppVersionAndSetup")) : 0;
    }
    int downloads() const
    {
        QFile f(store + "/update-requests.jsonl");
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("/downloads/")) : 0;
    }
    QString monitorTrace() const
    {
        QFile f(share + "/Logs/MonitorTrace.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    AccountServiceUnderTest service;
    QProcess monitor;
    MonitorDriver ui;
    QString install, privateKey, store, share;
};

TEST_F(SoftwareUpdateEndToEnd, TheMonitorFetchesANewerSignedPackageAndTheDaemonInstallsIt)
{
    const QByteArray package = debPackage("solvane", "1.0.1", QByteArray(50000, 'u'));
    ASSERT_FALSE(package.isEmpty());
    offer("1.0.1", package, false);
    startBoth();
    ASSERT_TRUE(waitFor([&] { return helperRuns(root).size() >= 2; }, 90000))
        << monitorTrace().right(2000).toStdString() << monitor.readAll().toStdString();
    const QString daemonRoot = root.file("/var/lib/solvane");
    // A silent install: the launcher first, then the installer of the package.
    EXPECT_EQ(helperRuns(root), (QStringList{"launchApp\t" + daemonRoot + "\tSolvane",
                                             "installApp\t" + daemonRoot + "\tSolvane\tSolvane"}));
    EXPECT_EQ(downloads(), 2);
    QFile staged(root.file("/var/lib/solvane/Updates/Solvane"));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), package);
    EXPECT_FALSE(QFileInfo::exists(share + "/checkfile.plist")) << "the daemon consumed the request";

    // The daemon told the monitor it is installing: the marker is left for
    // the next start, which takes it and says the product is up to date.
    const QString marker = share + "/silentInstall.txt";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 60000)) << monitorTrace().right(2000).toStdString();
    monitor.kill();
    monitor.waitForFinished(10000);
    prepareAsNobody(monitor, root.path(), home, {});
    monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
    ASSERT_TRUE(monitor.waitForStarted(10000));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(marker); }, 60000));
}

TEST_F(SoftwareUpdateEndToEnd, ABadSignatureOrNoNewerVersionLeavesNoFileNoRequestNoInstall)
{
    offer("1.0.1", "changed after signing", true);
    startBoth();
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("not taken"); }, 60000))
        << monitorTrace().right(2000).toStdString() << monitor.readAll().toStdString();
    EXPECT_EQ(downloads(), 2);
    EXPECT_FALSE(QFileInfo::exists(share + "/checkfile.plist"));
    EXPECT_TRUE(QDir(share + "/Updates").entryList(QDir::Files).isEmpty());

    // The same version as the running one: the next start fetches nothing.
    monitor.kill();
    monitor.waitForFinished(10000);
    QFile::remove(share + "/updatedate.xml");
    offer("1.0.0", "same version", false);
    const int before = downloads();
    prepareAsNobody(monitor, root.path(), home, {});
    monitor.start(QStringLiteral(SOLVANE_MONITOR_BINARY), QStringList());
    ASSERT_TRUE(monitor.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("appversion 1.0.0"); }, 60000))
        << monitorTrace().right(2000).toStdString();
    // Two daemon ticks go by: nothing to install.
    QElapsedTimer t;
    t.start();
    waitFor([&] { return t.elapsed() > 8000; }, 10000);
    EXPECT_EQ(downloads(), before);
    EXPECT_TRUE(helperRuns(root).isEmpty());
}

TEST_F(SoftwareUpdateEndToEnd, AnOfferForTheUserIsPutOffWithRemindMeLater)
{
    offer("1.0.1", QByteArray(50000, 'l'), false, "Default");
    drive("update-later-", "driver1");
    startBoth();
    ASSERT_TRUE(waitForLine("window updateAlertWindow shown")) << driverText().toStdString();
    command("text updateMessage");
    command("shot updateAlertWindow update-alert.png");
    ASSERT_TRUE(waitForLine("saved update-later-update-alert.png")) << driverText().toStdString();
    EXPECT_TRUE(driverLines().contains("text updateMessage A newer version of the Solvane application is available.\\n"
                                       "\t\tIt's time for you to update it!"))
        << driverText().toStdString();
    EXPECT_EQ(downloads(), 0) << "nothing fetched before the user answers";

    command("choose mremindmelater 15 days");
    command("click remindMeLaterButton");
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("postponed by 1296000 s"); }, 60000))
        << driverText().toStdString();
    const QDateTime postponedAt = QDateTime::currentDateTime();
    // The monitor's clock runs ten times as fast from its start: a little
    // more than fifteen days from now.
    EXPECT_GT(nextCheck(), postponedAt.addSecs(1296000 - 60));
    EXPECT_LT(nextCheck(), postponedAt.addSecs(1296000 + 3600));
    command("state updateAlertWindow");
    EXPECT_TRUE(waitForLine("state updateAlertWindow hidden enabled")) << driverText().toStdString();
    EXPECT_EQ(downloads(), 0);
    EXPECT_FALSE(QFileInfo::exists(share + "/checkfile.plist"));

    // The menu's check still answers, and offers the setup in the browser.
    command("answer Yes");
    command("menu Check for Updates\u2026");
    ASSERT_TRUE(waitFor([&] { return driverLines().contains("alert Do you want to download the latest version 1.0.1 of Solvane?"); },
                        60000))
        << driverText().toStdString();
    ASSERT_TRUE(waitForLine("opened https://" + service.host() + "/downloads/Solvane-1.0.1.deb"))
        << driverText().toStdString();
    EXPECT_EQ(downloads(), 0);
    EXPECT_TRUE(helperRuns(root).isEmpty());
    collectScreenshots(ui.folder());

    // Fourteen days on the next start does not ask; sixteen days on it
    // offers the version again.
    stopMonitor();
    const int queries = versionQueries();
    drive("update-later-14-", "driver2");
    startMonitor(postponedAt.addDays(14));
    ASSERT_TRUE(waitFor([&] { return monitorTrace().contains("Update check not due before"); }, 60000))
        << driverText().toStdString();
    EXPECT_EQ(versionQueries(), queries);
    stopMonitor();
    drive("update-later-16-", "driver3");
    startMonitor(postponedAt.addDays(16));
    ASSERT_TRUE(waitForLine("window updateAlertWindow shown")) << driverText().toStdString();
    EXPECT_EQ(versionQueries(), queries + 1);
    EXPECT_EQ(downloads(), 0);
}

TEST_F(SoftwareUpdateEndToEnd, UpdateDownloadsWithProgressAndTheDaemonInstallsIt)
{
    const QByteArray package = debPackage("solvane", "1.0.1", QByteArray(40 * 1000 * 1000, 'i'));
    ASSERT_FALSE(package.isEmpty());
    offer("1.0.1", package, false, "Default");
    drive("update-install-", "driver1");
    startBoth();
    ASSERT_TRUE(waitForLine("window updateAlertWindow shown")) << driverText().toStdString();
    command("click updateButton");
    command("await updateProgressWindow update-progress.png");
    ASSERT_TRUE(waitFor([&] {
        return driverLines().contains("saved update-install-update-progress.png")
               || driverLines().contains("await no progress updateProgressWindow");
    }, 120000)) << driverText().toStdString();
    EXPECT_TRUE(driverLines().contains("saved update-install-update-progress.png")) << driverText().toStdString();
    EXPECT_TRUE(driverLines().contains("window updateProgressWindow shown"));

    // The ordinary install: the daemon starts the installer alone.
    ASSERT_TRUE(waitFor([&] { return !helperRuns(root).isEmpty(); }, 90000)) << driverText().toStdString();
    const QString daemonRoot = root.file("/var/lib/solvane");
    EXPECT_EQ(helperRuns(root), (QStringList{"installApp\t" + daemonRoot + "\tSolvane\tSolvane"}));
    EXPECT_TRUE(monitorTrace().contains("Install request written: Default Solvane-1.0.1"));
    EXPECT_EQ(downloads(), 2);
    QFile staged(root.file("/var/lib/solvane/Updates/Solvane"));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(staged.readAll() == package);
    EXPECT_FALSE(QFileInfo::exists(share + "/checkfile.plist")) << "the daemon consumed the request";
    collectScreenshots(ui.folder());
}
#endif
