// Backup Now run by the application itself ("ApplicationTransferDrivers"
// "1"), end to end in the program Solvane as "nobody" with the real daemon
// and the stand-ins: the two engines' utility runs, their lists and secret
// files, every file in the store, the panel and the summary with the
// driver's counts, the run's session log, and no core operation in the
// daemon.
#include "AppProgramEndToEnd.h"

#include "SvvornRuns.h"
#include "HttpStandInTest.h"
#include "utility/HavrelExtension.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

QMap<QString, QByteArray> hashes(const QString &folder, const QString &marker)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int at = path.indexOf(marker);
        if (at >= 0)
            out.insert(path.mid(at + marker.size()), program_test::sha256Of(path));
    }
    return out;
}

} // namespace

class AppTransferEndToEnd : public SolvaneProgramFixture {
protected:
    void SetUp() override
    {
        SolvaneProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        useApplicationDrivers();
    }

    QList<QStringList> runs() const { return svvornRuns(store()); }
    QString seen() const { return driverLines().join(u'\n'); }

    // alice signed in as nobody with folder ticked, once the daemon's
    // preferences (root's file) hold her account, so that setThrottle can
    // change its throttle.
    void signInWithFolderTicked(const QString &folder)
    {
        chownAll(store(), kNobody, mGid);
        chownAll(mHome, kNobody, mGid);
        ::chmod(QFile::encodeName(mHome).constData(), 0700);
        startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
        ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
        command("tick " + folder);
        ASSERT_EQ(waitForLine("ticked " + folder, 60000), "ticked " + folder + " checked") << qPrintable(seen());
        ASSERT_TRUE(waitFor([&] { return PropertyList::readDictionary(preferences()).contains("alice"); }, 30000));
    }
    // The account's throttle, in percent of the link, with the switch off.
    bool setThrottle(int percent)
    {
        QVariantMap all = PropertyList::readDictionary(preferences());
        QVariantMap entry = all.value("alice").toMap();
        entry.insert("EnableBandwidthThrottleKey", false);
        entry.insert("BandwidthThrottleKey", percent);
        all.insert("alice", entry);
        return PropertyList::writeFile(preferences(), all, PropertyList::Format::Xml, 0644);
    }
    QString preferences() const { return mRoot->file(QStringLiteral("/var/lib/solvane/DaemonPreferences.plist")); }
};

const QString kLogFolder = QStringLiteral("/backup_restore_logs_do_not_delete/");

TEST_F(AppTransferEndToEnd, BackupNowRunsThroughTheApplicationsTwoEngines)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 300, 3000));
    // The application runs the utility as nobody: the stand-in's store is
    // the user's to write.
    chownAll(store(), kNobody, mGid);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    // The dashboard is the stand-in too.
    const QString deployment = mRoot->file(QStringLiteral("/etc/solvane/settings.plist"));
    QVariantMap settings = PropertyList::readDictionary(deployment);
    settings.insert(QStringLiteral("DashboardServerHost"), QStringLiteral("127.0.0.1:%1").arg(mService->port()));
    ASSERT_TRUE(PropertyList::writeFile(deployment, settings, PropertyList::Format::Xml, 0644));
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    command("shot app-driver-idle.png");
    ASSERT_FALSE(waitForLine("saved app-driver-idle.png", 10000).isEmpty()) << qPrintable(seen());
    EXPECT_FALSE(waitForLine("file line ", 0).isEmpty()) << "the panel showed the driver's file line\n" << qPrintable(seen());
    for (const char *shot : {"backup-progress.png", "backup-summary.png"})
        keepScreenshot(QString::fromLatin1(shot), QStringLiteral("app-driver-") + QString::fromLatin1(shot));

    // The summary carries the driver's counts.
    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files considered for backup: 300 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: 300, Size: ")) << qPrintable(text);

    // Two utility runs, one per engine, each on its own list, with the
    // online backup's arguments in order and the secrets in files gone now.
    QList<QStringList> all;
    // (The session log's upload after the run is a run of its own.)
    for (const QStringList &args : runs())
        if (args.indexOf(QRegularExpression("^--files-from=.*")) >= 0 && !args.join(' ').contains(kLogFolder))
            all << args;
    QStringList extra;
    QDirIterator it(store() + "/server1/alice/files", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (!p.contains("/docs/") && !p.contains(kLogFolder))
            extra << p;
    }
    EXPECT_TRUE(extra.isEmpty()) << qPrintable(extra.join("\n")) << "\nset: "
                                 << qPrintable(PropertyList::readFile(mHome + "/.local/share/Solvane/Accounts/alice/Backupset.plist").toStringList().join(" "));
    ASSERT_EQ(all.size(), 2) << qPrintable(programTrace().right(3000));
    QStringList lists;
    for (const QStringList &args : all) {
        const QStringList order{"--relative", "--add-progress", "--xml-output", "--encode", "--timeout=900"};
        const qsizetype at = args.indexOf("--relative");
        ASSERT_GE(at, 0);
        EXPECT_EQ(args.mid(at, order.size()), order);
        for (const QString &a : args) {
            if (a.startsWith("--files-from="))
                lists << QFileInfo(a.mid(13)).fileName();
            if (a.startsWith("--password-file=") || a.startsWith("--pvt-key=")) {
                const QString file = a.mid(a.indexOf(u'=') + 1);
                EXPECT_FALSE(QFileInfo::exists(file)) << "a secret file outlived the run: " << qPrintable(file);
            }
            EXPECT_FALSE(a.contains("pa55")) << "no password on a command line";
        }
    }
    std::sort(lists.begin(), lists.end());
    EXPECT_EQ(lists, (QStringList{"SourceA", "SourceB"}));

    // Every file, byte for byte.
    const QString marker = QStringLiteral("/home/nobody/");
    const QMap<QString, QByteArray> source = hashes(docs, marker);
    ASSERT_EQ(source.size(), 300);
    EXPECT_EQ(hashes(store() + "/server1/alice/files", marker), source);

    // The run's session log: the head, the set and the end with the figures,
    // the user's alone.
    const QStringList logs = program_test::sessionLogs(mHome, "Backup");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    for (const QString &part : {QStringLiteral("Username: alice\n"), QStringLiteral("Start Time: "),
                                QStringLiteral("Backup set content:\n") + docs + "\n",
                                QStringLiteral("\nBackup completed successfully\nFiles considered for backup: 300\n"
                                               "Files backed up now: 300\nFiles failed to back up: 0\nEnd Time: ")})
        EXPECT_TRUE(log.contains(part)) << qPrintable(part) << "\n" << qPrintable(log);
    EXPECT_EQ(modeOf(logs.first()), mode_t(0600));
    EXPECT_EQ(ownerOf(logs.first()), kNobody);

    // The online log goes to the account with an "Interactive Backup"
    // record, and the dashboard hears of the run.
    UploadedLogs up;
    EXPECT_TRUE(waitFor([&] {
        up = uploadedSessionLogs("alice");
        return up.records.join('\n').contains("<optype>Interactive Backup</optype>")
               && up.logs.join('\n').contains("Backup completed successfully\r\n");
    }, 120000)) << qPrintable(up.records.join('\n')) << qPrintable(programTrace().right(3000));
    QJsonObject post;
    EXPECT_TRUE(waitFor([&] {
        QFile f(store() + "/backup-summaries.jsonl");
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (QJsonDocument::fromJson(line).object().value("backup_type").toString() == "1")
                    post = QJsonDocument::fromJson(line).object();
        return !post.isEmpty();
    }, 60000)) << qPrintable(programTrace().right(3000));
    EXPECT_EQ(post.value("username").toString(), "alice");
    EXPECT_EQ(post.value("backup_status").toString(), "S");
    EXPECT_EQ(post.value("backup_file_count").toString(), "300");
    EXPECT_EQ(post.value("backup_success_file_count").toString(), "300");
    EXPECT_FALSE(programTrace().contains("pa55 w&rd"));

    // The daemon ran no core operation for it.
    EXPECT_FALSE(interactiveTrace().contains("Received Message related top core operation from client"));
}

// The user's proxy end to end: the service is reachable only through a
// real proxy stand-in asking for a login; Backup Now through the
// application's driver carries the proxy from the user's settings (the
// password in a 0600 file gone after the run, never on a command line), and
// every utility run reaches the service through the proxy, logged in.
TEST_F(AppTransferEndToEnd, BackupNowReachesTheServiceThroughTheUsersProxy)
{
    const QString user = QStringLiteral("proxyuser"), password = QStringLiteral("pr0xy s3cret");
    const QString auth = mRoot->file("/proxy-auth.txt");
    {
        QFile f(auth);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((user + u':' + password).toUtf8());
    }
    std::unique_ptr<StandIn> proxy = StandIn::start(mRoot->path(), QStringLiteral("proxy"), {QStringLiteral("--auth-file"), auth});
    ASSERT_TRUE(proxy);
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 40, 2000));
    chownAll(store(), kNobody, mGid);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    // Signed in, the service becomes reachable only through the proxy, and
    // the user sets the proxy.
    {
        QFile f(store() + "/network.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("127.0.0.1:%1").arg(mService->port())}, {"proxy_required", true}})
                    .toJson());
    }
    // The user's proxy settings as the settings window writes them.
    const QString settings = mHome + "/.local/share/Solvane/ProxySettings.plist";
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"ProxyEnable", 1},
                                                              {"ProxyAuthEnable", 1},
                                                              {"ProxyAddress", "127.0.0.1"},
                                                              {"ProxyPort", QString::number(proxy->port())},
                                                              {"ProxyUserName", user},
                                                              {"ProxyPassword", HavrelExtension::encryptedString(password)}}));
    ::chown(QFile::encodeName(settings).constData(), kNobody, mGid);
    ::chown(QFile::encodeName(store() + "/network.json").constData(), kNobody, mGid);
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files backed up now: 40, Size: ")) << qPrintable(text);
    const QString marker = QStringLiteral("/home/nobody/");
    EXPECT_EQ(hashes(store() + "/server1/alice/files", marker), hashes(docs, marker));

    // The backup's two engine runs; the run log's upload may follow them at
    // any moment after the summary, and goes through the proxy the same way.
    QList<QStringList> engines, withLog;
    for (const QStringList &args : runs())
        if (args.indexOf(QRegularExpression("^--files-from=.*")) >= 0) {
            withLog << args;
            if (!args.join(' ').contains(kLogFolder))
                engines << args;
        }
    ASSERT_EQ(engines.size(), 2) << qPrintable(programTrace().right(3000));
    for (const QStringList &args : withLog) {
        EXPECT_TRUE(args.contains(QStringLiteral("--proxy=%1:@127.0.0.1:%2").arg(user).arg(proxy->port()))) << qPrintable(args.join(' '));
        const qsizetype at = args.indexOf(QRegularExpression("^--proxy-password-file=.*"));
        ASSERT_GE(at, 0) << qPrintable(args.join(' '));
        // The log's upload may still run: its file goes when it ends.
        const QString passwordFile = args.at(at).mid(22);
        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(passwordFile); }, 60000))
            << "the proxy password's file outlived the run";
        EXPECT_FALSE(args.join(' ').contains(password)) << "no proxy password on a command line";
    }
    // Each of them went through the proxy, logged in.
    const QString tunnel = QStringLiteral("CONNECT 127.0.0.1:%1 auth=ok").arg(mService->port());
    EXPECT_GE(proxy->log().count(tunnel), 2) << qPrintable(proxy->log().join('\n'));
    int viaProxy = 0;
    QFile attempts(store() + "/network.jsonl");
    ASSERT_TRUE(attempts.open(QIODevice::ReadOnly));
    for (const QByteArray &line : attempts.readAll().split('\n')) {
        const QJsonObject a = QJsonDocument::fromJson(line).object();
        viaProxy += a.value("route").toString() == "proxy" && a.value("result").toString() == "ok" && a.value("user").toString() == user;
    }
    EXPECT_GE(viaProxy, 2);
    EXPECT_FALSE(programTrace().contains(password)) << "no proxy password in the trace";
}

// What the user's exclusions leave out of a run the application drives is
// named in the run's session log, and never reaches the account.
TEST_F(AppTransferEndToEnd, TheRunsLogNamesWhatTheExclusionsLeftOut)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 5, 500));
    {
        QFile f(docs + "/tax-papers.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private");
    }
    chownAll(store(), kNobody, mGid);
    chownAll(mHome, kNobody, mGid);
    ::chmod(QFile::encodeName(mHome).constData(), 0700);
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(seen());
    command("tick " + docs);
    ASSERT_EQ(waitForLine("ticked " + docs, 60000), "ticked " + docs + " checked") << qPrintable(seen());
    // A partial-name exclusion, as the settings window stores it.
    const QString defaults = mHome + "/.local/share/Solvane/AppDefaultSettings.plist";
    QVariantMap all = PropertyList::readDictionary(defaults);
    QVariantMap entry = all.value("alice").toMap();
    entry.insert("Partial File Exclusion", QVariantMap{{"TAX-PAPERS", 1}});
    all.insert("alice", entry);
    ASSERT_TRUE(PropertyList::writeFile(defaults, all, PropertyList::Format::Xml, 0600));
    ASSERT_EQ(::chown(QFile::encodeName(defaults).constData(), kNobody, mGid), 0);
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("summary ", 170000).isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));

    const QStringList logs = program_test::sessionLogs(mHome, "Backup");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    EXPECT_TRUE(log.contains("Excluded files set form Backup:\n" + docs + "/tax-papers.txt\n")) << qPrintable(log);
    EXPECT_TRUE(QFileInfo(mHome + "/.local/share/Solvane/Accounts/alice/InteractiveBackup").isDir());
    // The program's trace names the exclusions by name, its block ending
    // with a line of one blank.
    const QString trace = programTrace();
    const QString head = QStringLiteral("Files/Folders exclusion based on full/partial name:\n");
    const qsizetype at = trace.indexOf(head);
    ASSERT_GE(at, 0) << qPrintable(trace.right(3000));
    const qsizetype end = trace.indexOf(QStringLiteral("\n  \n"), at);
    ASSERT_GT(end, at) << qPrintable(trace.mid(at, 3000));
    EXPECT_TRUE((trace.mid(at, end - at) + u'\n').contains("\nTAX-PAPERS\n")) << qPrintable(trace.mid(at, end - at));
    EXPECT_TRUE(log.contains("Files considered for backup: 5\n")) << qPrintable(log);
    QStringList stored;
    QDirIterator it(store() + "/server1/alice/files", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        stored << it.next();
    EXPECT_EQ(stored.filter("/docs/").size(), 5) << qPrintable(stored.join('\n'));
    EXPECT_TRUE(stored.filter("tax-papers").isEmpty()) << qPrintable(stored.join('\n'));
}

// The bandwidth setting changed while the application's own backup runs is
// taken up within the run: the throttle file the utility reads follows it.
TEST_F(AppTransferEndToEnd, AChangedBandwidthSettingReachesTheRunningBackup)
{
    const QString docs = mHome + "/docs";
    // 1% of the stand-in's link: long enough a run to change it during.
    ASSERT_TRUE(writeNumberedFiles(docs, 20, 1 << 20));
    ASSERT_NO_FATAL_FAILURE(signInWithFolderTicked(docs));
    ASSERT_TRUE(setThrottle(1));
    const QString throttle = mHome + "/.local/share/Solvane/Accounts/alice/Operation/Backup/HVThrottle";
    const auto throttleText = [&] {
        QFile f(throttle);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    command("press Backup Now");
    ASSERT_TRUE(waitFor([&] { return throttleText() == QLatin1String("1"); }, 60000)) << qPrintable(throttleText());
    ASSERT_FALSE(waitForLine("file line ", 120000).isEmpty()) << qPrintable(seen());
    ASSERT_TRUE(setThrottle(100));
    EXPECT_TRUE(waitFor([&] { return throttleText() == QLatin1String("100"); }, 60000))
        << "the run kept " << qPrintable(throttleText());
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    EXPECT_TRUE(summary.contains("Files backed up now: 20, Size: ")) << qPrintable(summary);
    // Each engine run read that file.
    int engineRuns = 0;
    for (const QStringList &run : runs())
        if (run.indexOf(QRegularExpression("^--files-from=.*/Operation/Backup/Source[AB]$")) >= 0) {
            ++engineRuns;
            EXPECT_TRUE(run.contains("--bw-file=" + throttle)) << qPrintable(run.join(u' '));
        }
    EXPECT_GE(engineRuns, 1);
}

// Files removed while the application's own backup runs are named in the
// run's log with the utility's reason, and count neither as considered nor
// as failed: the run completes.
TEST_F(AppTransferEndToEnd, FilesRemovedDuringTheBackupAreNamedButNotFailed)
{
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 40, 1 << 20));
    ASSERT_NO_FATAL_FAILURE(signInWithFolderTicked(docs));
    // 1% of the stand-in's link while the files go: each engine's list
    // takes some 20 seconds.
    ASSERT_TRUE(setThrottle(1));
    command("press Backup Now");
    ASSERT_FALSE(waitForLine("file line ", 120000).isEmpty()) << qPrintable(seen());
    // The second half of each engine's list goes before the engine reaches it.
    const QString operation = mHome + "/.local/share/Solvane/Accounts/alice/Operation/Backup";
    QStringList removed;
    for (const char *source : {"/SourceA", "/SourceB"}) {
        // Engine two starts a second after engine one.
        QFile f(operation + QLatin1String(source));
        ASSERT_TRUE(waitFor([&] { return f.exists(); }, 60000)) << source;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << source;
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 16) << source;
        for (const QString &path : lines.mid(lines.size() / 2)) {
            ASSERT_TRUE(QFile::remove(path)) << qPrintable(path);
            removed << path;
        }
    }
    ASSERT_TRUE(setThrottle(100));
    const QString summary = waitForLine("summary ", 170000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    const QString text = summary.mid(8).replace("\\n", "\n");
    const QString left = QString::number(40 - removed.size());
    EXPECT_TRUE(text.contains("Files considered for backup: " + left + " \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: " + left + ", Size: ")) << qPrintable(text);

    const QStringList logs = program_test::sessionLogs(mHome, "Backup");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    for (const QString &path : removed)
        EXPECT_TRUE(log.contains("\nInfo: " + path + " Reason: No such file or directory\n")) << qPrintable(path) << "\n"
                                                                                               << qPrintable(log);
    EXPECT_TRUE(log.contains("\nBackup completed successfully\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Files failed to back up: 0\n")) << qPrintable(log);
    // The program's own trace says which way the run ended.
    QFile trace(mHome + "/.local/share/Solvane/Logs/InteractiveTrace.log");
    EXPECT_TRUE(waitFor([&] {
        trace.close();
        return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("Successfully operationDidFinishSuccessfully 2");
    }, 30000));
}

// Every utility run of the backup's lists ends at once without a word (the
// program's clock sped up for the retries' waits): Backup Now retries each
// engine's list and, the retries spent, fails with the connection text;
// the summary and the run's log count no file as backed up and every one
// as failed, never a "success" for 3,000 files only considered.
TEST_F(AppTransferEndToEnd, EnginesThatSendNothingFailTheBackup)
{
    mProgramTimeScale = 20;
    const QString docs = mHome + "/docs";
    ASSERT_TRUE(writeNumberedFiles(docs, 3000, 10));
    const QJsonArray faults = {
        QJsonObject{{"silent", true}, {"fail", true}, {"count", 1000}, {"match", "/Operation/Backup/Source"}}};
    QFile faultFile(store() + "/faults.json");
    ASSERT_TRUE(faultFile.open(QIODevice::WriteOnly));
    faultFile.write(QJsonDocument(faults).toJson());
    faultFile.close();
    ASSERT_NO_FATAL_FAILURE(signInWithFolderTicked(docs));
    command("press Backup Now");
    const QString summary = waitForLine("summary ", 240000);
    ASSERT_FALSE(summary.isEmpty()) << qPrintable(seen()) << qPrintable(programTrace().right(3000));
    // (The driver saves the summary's picture just after its line, then the
    // window's.)
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(mShots + "/backup-summary-window.png"); }, 10000));
    keepScreenshot(QStringLiteral("backup-summary.png"), QStringLiteral("app-driver-silent-engines-summary.png"));
    const QString text = summary.mid(8).replace("\\n", "\n");
    EXPECT_TRUE(text.contains("Files considered for backup: 3000 \n")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Files backed up now: 0")) << qPrintable(text);

    const QStringList logs = program_test::sessionLogs(mHome, "Backup");
    ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(u','));
    QFile logFile(logs.first());
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    EXPECT_TRUE(log.contains("\nBackup failed. Unable to continue the operation. Reason: Connection Failed. "
                             "Unable to connect to the server. Try later\n"))
        << qPrintable(log.right(2000));
    EXPECT_TRUE(log.contains("Files backed up now: 0\nFiles failed to back up: 3000\n")) << qPrintable(log.right(2000));
    EXPECT_FALSE(log.contains("Backup completed successfully")) << qPrintable(log.right(2000));
    // Each engine tried its list again before the run gave up.
    int engineRuns = 0;
    for (const QStringList &args : runs())
        if (args.join(' ').contains("/Operation/Backup/Source"))
            ++engineRuns;
    EXPECT_GE(engineRuns, 11) << qPrintable(programTrace().right(3000));
    EXPECT_FALSE(QFileInfo::exists(store() + "/server1/alice/files" + mHome.mid(mHome.lastIndexOf(u'/')) + "/docs/f0"));
}
