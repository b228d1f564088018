// A classic account's listing mirror through the real daemon: an older-path
// backup through the rsync shim asks for a mirror update, the 30-second
// poll (on a sped-up clock) asks the account-service stand-in for the list,
// which writes the listing file into the rsync module, and the daemon
// downloads it through its own TLS tunnel, parses it and replaces the
// mirror; the used quota follows from the mirror. A download that fails
// leaves the mirror as it was.
#include "DaemonEndToEnd.h"
#include "ClassicServerStage.h"
#include "ConsoleStandinSupport.h"
#include "CredentialProxy.h"
#include "OlderJobFrames.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "model/SolvaneScheduleItem.h"
#include "utility/HavrelExtension.h"
#include "operations/SolvaneDBManager.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(RSYNC_SHIM) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("listed@example.com");
const QString kLogin = QStringLiteral("listed1");
const QString kPassword = QStringLiteral("listed-pw 3");
const QString kComputer = QStringLiteral("Desk");
constexpr int kTimeScale = 40;

// FILEPATH -> FILE_SIZE.
QMap<QString, qint64> mirrorRows(const QString &path)
{
    QMap<QString, qint64> out;
    Database db(path);
    if (!QFileInfo::exists(path) || !db.openWithOutKey())
        return out;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH, FILE_SIZE FROM FILE_TABLE"));
    while (rows.next())
        out.insert(rows.stringForColumnIndex(0), rows.longLongIntForColumnIndex(1));
    return out;
}

bool fileHolds(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

class ClassicListingEndToEnd : public DaemonEndToEndFixture {
protected:
    ClassicListingEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const QString skip = ClassicServerStage::skipReason(); !skip.isEmpty())
            GTEST_SKIP() << skip.toStdString();
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        const QString shim = root.file("/usr/lib/solvane/rsync-shim");
        ASSERT_TRUE(QFile::copy(QStringLiteral(RSYNC_SHIM), shim));
        ASSERT_EQ(::chmod(QFile::encodeName(shim).constData(), 0755), 0);
        root.makeDir(QStringLiteral("/usr/bin"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/stunnel4"), root.file("/usr/bin/stunnel4")));
        const QString started = stage.start(root.makeDir(QStringLiteral("/classic-server")), kLogin, kPassword);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();

        accounts = writeClassicAccount(home, kUser, kLogin, kPassword, kComputer);
        ASSERT_FALSE(accounts.isEmpty());
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist",
                                            QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("1024.000000")},
                                                        {"USEDQUOTASIZE", HavrelExtension::encryptedString("0.000000")}}));
        // The listing details a sign-in leaves for a classic account; no
        // listing yet, so the first update lists it.
        ASSERT_TRUE(QDir().mkpath(accounts + "/LDB"));
        ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path()));
        ASSERT_TRUE(PropertyList::writeFile(details(), QVariantMap{{"User Name", kLogin},
                                                                   {"Password", HavrelExtension::encryptedString(kPassword)},
                                                                   {"Account Type", false},
                                                                   {"WebDAVServer", console.host()}}));
        // The same account at the account service, whose listing goes into
        // the rsync module.
        const QString serviceAccount = store() + "/127.0.0.1/" + kLogin;
        ASSERT_TRUE(QDir().mkpath(serviceAccount + "/files"));
        ASSERT_TRUE(PropertyList::writeFile(serviceAccount + "/account.plist", QVariantMap{{"password", kPassword}}));
        pointListingAt(stage.module);
        ASSERT_TRUE(console.writeDeploymentSettings(stage.settings()));
        for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(handHomeToOwner(false));
    }
    QString details() const { return accounts + "/LDB/Details.plist"; }
    QString mirror() const { return accounts + "/LDB/" + kUser + ".hv"; }
    QString requests() const { return home + "/.local/share/Solvane/BG.plist"; }
    QString store() const { return root.file("/var/lib/solvane-standin/store"); }
    void pointListingAt(const QString &module) const
    {
        QFile f(store() + "/listing-module");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(module.toUtf8());
    }
    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    bool cycleEnded() const
    {
        const QVariantMap d = PropertyList::readDictionary(details());
        return PropertyList::readDictionary(requests()).value("Users").toStringList().isEmpty() && d.contains("Login Date")
               && !d.value("isLDBOperationInProgress").toBool();
    }
    // Asks for an update as a finished backup does, with the listing due.
    void queueListing() const
    {
        QVariantMap d = PropertyList::readDictionary(details());
        d.remove("Login Date");
        ASSERT_TRUE(PropertyList::writeFile(details(), d));
        ASSERT_EQ(::chown(QFile::encodeName(details()).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(PropertyList::writeFile(requests(), QVariantMap{{"Users", QStringList{kUser}}}));
        ASSERT_EQ(::chown(QFile::encodeName(requests()).constData(), kOwner, kOwner), 0);
    }

    // Starts the daemon on the sped-up clock and runs an older-path backup
    // of the set to its success.
    void startAndBackUp()
    {
        ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile,
                                 {{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}}));
        client = std::make_unique<ChannelTestClient>(daemon.port);
        ASSERT_TRUE(client->connected);
        client->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        const QList<QVariantMap> frames = OlderJobFrames::runOlder(
            *client, QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}});
        ASSERT_EQ(OlderJobFrames::states(frames).last(), "Success") << OlderJobFrames::states(frames).join(' ').toStdString();
    }
    // The same, then waits until the poll has listed the file at relative
    // below the set.
    void backUpUntilListed(const QString &relative)
    {
        startAndBackUp();
        if (HasFatalFailure())
            return;
        const QString listed = MirrorPathForms::mirrorForm(u'/' + kComputer + docs + u'/' + relative, false);
        ASSERT_TRUE(waitFor([&] { return mirrorRows(mirror()).contains(listed) && cycleEnded(); }, 60000 / kTimeScale + 30000))
            << mirrorRows(mirror()).size() << " rows";
    }

    ClassicServerStage stage;
    QString docs;
};

TEST_F(ClassicListingEndToEnd, ABackupsListingFillsTheMirrorAndTheQuotaAndAFailedDownloadKeepsIt)
{
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er", "it's", "with  space"};
    QMap<QString, qint64> expected;
    for (int i = 0; i < 42; ++i) {
        const QString relative = folders.at(i % folders.size()) + (i % 2 ? QStringLiteral("/o'f_%1.dat") : QStringLiteral("/file %1.txt")).arg(i);
        const QByteArray content = QByteArray("listed ") + QByteArray(i * 11, 'y');
        writeFile(relative, content);
        expected.insert(MirrorPathForms::mirrorForm(u'/' + kComputer + docs + u'/' + relative, false), content.size());
    }
    writeFile("large/three.bin", QByteArray(3 * 1048576, 'L'));
    expected.insert(MirrorPathForms::mirrorForm(u'/' + kComputer + docs + "/large/three.bin", false), 3 * 1048576);
    for (QDirIterator it(docs, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);

    startAndBackUp();
    if (HasFatalFailure())
        return;

    // Within 60 s (of the daemon's clock) the poll has listed the account.
    ASSERT_TRUE(waitFor([&] { return mirrorRows(mirror()) == expected && cycleEnded(); }, 60000 / kTimeScale + 30000))
        << mirrorRows(mirror()).size() << " rows";
    EXPECT_FALSE(QFileInfo::exists(stage.module + "/filelist_final.ldb")) << "the server was not asked to remove its list";
    EXPECT_TRUE(fileHolds(store() + "/listing-requests.jsonl", "/cgi-bin/localdb_list_files_server_long.cgi"));
    EXPECT_TRUE(fileHolds(store() + "/listing-requests.jsonl", "/cgi-bin/delete_mac_long_1206.cgi"));
    qint64 bytes = 0;
    for (const qint64 size : expected)
        bytes += size;
    const QVariantMap quota = SolvaneDBManager::getQuotaDetails(accounts + "/UserDetails.plist");
    EXPECT_NEAR(quota.value("USEDQUOTASIZE").toDouble(), double(bytes) / 1048576.0, 0.001);
    EXPECT_NEAR(quota.value("TOTALQUOTASIZE").toDouble(), 1024.0, 0.001);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(mirror()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(QDir(root.file("/var/lib/solvane")).entryList({"listing-*"}, QDir::Dirs).isEmpty());

    // The server writes no list now: every download attempt fails, and the
    // mirror stays as it was.
    pointListingAt(root.file("/nowhere"));
    const QDateTime before = QFileInfo(mirror()).lastModified();
    queueListing();
    ASSERT_TRUE(waitFor([&] { return cycleEnded(); }, 4 * 180000 / kTimeScale + 60000));
    EXPECT_EQ(mirrorRows(mirror()), expected);
    EXPECT_EQ(QFileInfo(mirror()).lastModified(), before);

    // The listing may follow the backup at once, so the TLS server's count
    // cannot tell the two apart (the download's own test counts them); the
    // daemon's trace, written out whole by its orderly stop, says which way
    // it went.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(60000));
    EXPECT_TRUE(fileHolds(root.file("/var/log/solvane/DaemonTrace.log"),
                          "The listing file of " + kUser.toUtf8() + " came through the tunnel"));
    for (const QString &name : QDir(root.file("/var/log/solvane")).entryList(QDir::Files))
        EXPECT_FALSE(fileHolds(root.file("/var/log/solvane/") + name, kPassword.toUtf8())) << name.toStdString();
}

// Where root's proxy asks for credentials, the listing's requests to the
// account's web server (the old lists' removal, the request, the probes)
// go through it with root's proxy user and password, and the list fills
// the mirror; so do the TLS tunnels of the backup and the download.
TEST_F(ClassicListingEndToEnd, TheListingGoesThroughRootsProxyWithItsCredentials)
{
    CredentialProxy proxy(QStringLiteral("rooted"), QStringLiteral("r00t: p@ss"));
    ASSERT_TRUE(proxy.start(root.makeDir("/root-proxy")));
    const QString rootList = root.file("/home/root/.local/share/Solvane/ProxySettings.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(rootList).path()));
    ASSERT_TRUE(PropertyList::writeFile(rootList, QVariantMap{{"ProxyEnable", 1},
                                                              {"ProxyAuthEnable", 1},
                                                              {"ProxyAddress", "127.0.0.1"},
                                                              {"ProxyPort", QString::number(proxy.port)},
                                                              {"ProxyUserName", "rooted"},
                                                              {"ProxyPassword", HavrelExtension::encryptedString("r00t: p@ss")}}));
    writeFile("proxied/one.txt", "listed through root's proxy");
    for (const QString &path : {docs + "/proxied", docs + "/proxied/one.txt"})
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);

    backUpUntilListed("proxied/one.txt");
    if (HasFatalFailure())
        return;

    // Each request is first sent without credentials; the proxy's
    // challenge is answered with root's.
    const QString toServer = QStringLiteral("CONNECT %1 ").arg(console.host());
    const QStringList tunnels = proxy.log().filter(toServer);
    EXPECT_GE(tunnels.filter("auth=ok").size(), 3) << "removal, request and probe: " << proxy.log().join('\n').toStdString();
    // The backup's and the download's TLS tunnels go through it too, with
    // the same credentials.
    EXPECT_GT(proxy.log().size(), tunnels.size()) << proxy.log().join('\n').toStdString();
    EXPECT_TRUE(proxy.log().filter("auth=bad").isEmpty()) << proxy.log().join('\n').toStdString();
}

// An account of the older web servers (its last sign-in maps the login to
// a "www." server) asks for its list and its list's removal with the
// scripts without "_long"; the listing still fills the mirror.
TEST_F(ClassicListingEndToEnd, AnOlderWebServerAccountListsWithItsOwnScripts)
{
    writeFile("w2/one.txt", "listed for an older web server");
    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    ASSERT_TRUE(PropertyList::writeFile(lastLogin, QVariantMap{{kLogin, "www.store.example"}}));
    for (const QString &path : {lastLogin, docs + "/w2", docs + "/w2/one.txt"})
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOwner, kOwner), 0);

    backUpUntilListed("w2/one.txt");
    if (HasFatalFailure())
        return;

    QStringList scripts;
    QFile log(store() + "/listing-requests.jsonl");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    for (const QByteArray &line : log.readAll().split('\n'))
        if (const QString path = QJsonDocument::fromJson(line).object().value("path").toString(); path.contains("cgi"))
            scripts << path.section('/', -1);
    EXPECT_TRUE(scripts.contains("localdb_list_files_server.cgi")) << scripts.join(' ').toStdString();
    EXPECT_TRUE(scripts.contains("delete_mac_1206.cgi")) << scripts.join(' ').toStdString();
    EXPECT_TRUE(scripts.filter("_long").isEmpty()) << scripts.join(' ').toStdString();
}

// Automatic sync after a backup the scheduler started (not the job
// runner, which names the computer's folder in the mirror's details): the
// classic account keeps this computer's files under the folder the user's
// choice names, recorded without the switch as a sign-in leaves it. The
// file found missing a day ago goes from the rsync module and from the
// mirror, and so does a folder gone with all it held, sent whole (the
// server confirms it with "rmdir"); the files still here stay in both.
TEST_F(ClassicListingEndToEnd, AScheduledBackupsAutomaticSyncDeletesBelowTheComputersFolder)
{
    // A backup the scheduler starts runs the core path, whose classic
    // engines are the deduplicating accounts' utility.
    ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
    ASSERT_TRUE(QFile(root.file("/usr/lib/solvane/svvorn-dedup")).setPermissions(QFile(root.file("/usr/lib/solvane/svvorn")).permissions()));
    for (const char *name : {"keep1.txt", "keep2.txt", "keep3.txt"})
        writeFile(QString::fromLatin1(name), "still here");
    const QString gone = docs + "/gone.txt";
    const QString serverCopy = stage.module + u'/' + kComputer + gone;
    ASSERT_TRUE(writeFileWithMode(serverCopy, "stored by an earlier backup", 0644));
    const QString goneFolder = stage.module + u'/' + kComputer + docs + "/old";
    for (const char *name : {"/a.txt", "/deep/b.txt"})
        ASSERT_TRUE(writeFileWithMode(goneFolder + QString::fromLatin1(name), "stored by an earlier backup", 0644));
    // The mirror as the earlier backup's listing left it, the gone file
    // found missing by the last run, a day ago. A listing is due as well
    // (none is dated): the sync goes first, on the mirror with its dates,
    // and the listing that follows no longer finds the file in the module.
    {
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", kUser, true));
        for (const char *name : {"/keep1.txt", "/keep2.txt", "/keep3.txt", "/gone.txt", "/old/a.txt", "/old/deep/b.txt"})
            ASSERT_TRUE(db.insertRecord({MirrorPathForms::mirrorForm(u'/' + kComputer + docs + QString::fromLatin1(name), false), "d",
                                         1, "NA", "NA", false, "older", "NA"},
                                        true));
        db.unInitializeDatabase();
        Database mirrorDb(mirror());
        ASSERT_TRUE(mirrorDb.openWithOutKey());
        for (const QString &path : {gone, docs + "/old/a.txt", docs + "/old/deep/b.txt"})
            ASSERT_TRUE(mirrorDb.executeUpdate("UPDATE FILE_TABLE SET SYNC_DATE = '2027-01-04 09:00:00 +0000' WHERE FILEPATH = ?",
                                               {MirrorPathForms::mirrorForm(u'/' + kComputer + path, false)})
                        && mirrorDb.changes() == 1);
    }
    // The account service deletes in the module it serves.
    const QString serviceAccount = store() + "/127.0.0.1/" + kLogin;
    ASSERT_TRUE(PropertyList::writeFile(serviceAccount + "/account.plist",
                                        QVariantMap{{"password", kPassword}, {"rsync_module_path", stage.module}}));
    ASSERT_TRUE(PropertyList::writeFile(
        home + "/.local/share/Solvane/AppDefaultSettings.plist",
        QVariantMap{{kUser, QVariantMap{{"AutomaticSync", true}, {"mNumberOfDays", 0}, {"mPercentageOfFiles", 50}}}}));
    const QString error = writeProfileScheduleArchive(
        home, kOwner,
        {waitingOnlineBackup(kProfile, kUser, ScheduleFrequency::Daily, QDateTime::fromString("2027-01-05 09:00:00", "yyyy-MM-dd HH:mm:ss"))});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);

    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile,
                             {{"SOLVANE_TIME_SCALE", "60"}, {"SOLVANE_CLOCK_START", "2027-01-05T08:59:00"}}));
    const QString goneRow = MirrorPathForms::mirrorForm(u'/' + kComputer + gone, false);
    const QString goneFolderRow = MirrorPathForms::mirrorForm(u'/' + kComputer + docs + "/old/deep/b.txt", false);
    ASSERT_TRUE(waitFor([&] {
        const QMap<QString, qint64> rows = mirrorRows(mirror());
        return !QFileInfo::exists(serverCopy) && !rows.contains(goneRow) && !rows.contains(goneFolderRow) && cycleEnded();
    }, 180000))
        << QStringList(mirrorRows(mirror()).keys()).join(",").toStdString();
    EXPECT_FALSE(QFileInfo::exists(goneFolder));
    EXPECT_EQ(mirrorRows(mirror()).size(), 3);
    EXPECT_TRUE(fileHolds(store() + "/listing-requests.jsonl", "localdb_list_files_server")) << "the listing was due";
    for (const char *name : {"/keep1.txt", "/keep2.txt", "/keep3.txt"}) {
        EXPECT_TRUE(QFileInfo::exists(stage.module + u'/' + kComputer + docs + QString::fromLatin1(name))) << name;
        EXPECT_TRUE(mirrorRows(mirror()).contains(MirrorPathForms::mirrorForm(u'/' + kComputer + docs + QString::fromLatin1(name), false)))
            << name;
    }
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(60000));
    QFile schedule(root.file("/var/log/solvane/ScheduleTrace.log"));
    ASSERT_TRUE(schedule.open(QIODevice::ReadOnly));
    EXPECT_FALSE(schedule.readAll().contains("started through the job runner"));
    const QString dayLogs = home + "/.local/share/Solvane/SessionLogsNew/LOGXML/";
    QStringList records;
    for (const QString &day : QDir(dayLogs).entryList({"*.xml"}, QDir::Files))
        if (fileHolds(dayLogs + day, "<optype>10</optype>"))
            records << day;
    ASSERT_EQ(records.size(), 1) << "the run's record in the day log";
    EXPECT_TRUE(fileHolds(dayLogs + records.first(), "<status>Success</status>")) << "every deletion was confirmed";
    QByteArray session;
    for (QDirIterator it(home + "/.local/share/Solvane/SessionLogsNew/Archive Cleanup", QDir::Files); it.hasNext();) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            session += f.readAll();
    }
    EXPECT_TRUE(session.contains(("Deleted the file: /" + kComputer + docs + "/old\n").toUtf8())) << session.toStdString();
}

#endif

} // namespace
