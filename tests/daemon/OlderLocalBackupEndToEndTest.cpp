// Backups to a local drive on the older job path: progress, index,
// refused destinations, Wi-Fi drives' zip batches, pause and stop, and
// deduplicating accounts.
#include "LocalDriveFixture.h"
#include "DaemonStop.h"
#include "PeerConnection.h"
#include "utility/HavrelExtension.h"

#include <pwd.h>

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

TEST_F(OlderLocalBackupEndToEnd, BacksUpTheLocalSetToTheDriveWithProgressAndIndex)
{
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er/still", "with space", "it's", "100%", "plain"};
    for (int i = 0; i < 306; ++i)
        writeFile(folders.at(i % folders.size()) + (i % 2 ? QStringLiteral("/o'f_%1%.dat") : QStringLiteral("/file %1.txt")).arg(i),
                  QByteArray("older path ") + QByteArray::number(i) + QByteArray(i * 7, 'y'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 306);
    startDaemon();
    // The profile's monitor hears of the run's start and end.
    ChannelTestClient monitor(daemon.port);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(monitor.waitForType("PingFromMonitor"));

    const QList<QVariantMap> frames = runOlder(start("drive"));
    const QStringList seen = states(frames);
    ASSERT_GE(seen.size(), 3) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.at(0), "Start");
    EXPECT_EQ(seen.at(1), "BandwidthChanged");
    EXPECT_EQ(frames.at(1).value("data").toList().size(), 2);
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Success");
    EXPECT_TRUE(seen.contains("InProgress")) << seen.join(' ').toStdString();
    // The set is sized before the utility starts: the application may show
    // a percentage from the first record on.
    EXPECT_EQ(seen.count("SizeCalculated"), 1) << seen.join(' ').toStdString();
    EXPECT_LT(seen.indexOf("SizeCalculated"), seen.indexOf("InProgress")) << seen.join(' ').toStdString();
    for (const QVariantMap &f : frames)
        if (f.value("State").toString() == QLatin1String("InProgress"))
            EXPECT_EQ(f.value("data").toMap().value("showPercentage").toString(), "Yes");
    for (const QVariantMap &f : frames) {
        EXPECT_EQ(f.value("operation").toString(), "IntLocalBackup");
        EXPECT_EQ(f.value("UserName").toString(), kUser);
    }
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "306");
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    // Only a failure's end tells the files considered.
    EXPECT_FALSE(done.contains("filesConsideredForBackup"));
    ASSERT_TRUE(waitFor([&] { return monitor.indexOf("InProgressLog", monitor.indexOf("InProgressLog") + 1) >= 0; }, 15000));
    const QVariantMap running = monitor.first("InProgressLog").value("data").toMap();
    EXPECT_EQ(running.value("Status").toString(), "Inprogress");
    // The running row's start in the day records' form.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]{2} \\d{2}, \\d{4} \\d{2}:\\d{2}:\\d{2} [AP]M$")
                    .match(running.value("StartTime").toString())
                    .hasMatch())
        << running.value("StartTime").toString().toStdString();
    const QVariantMap ended = monitor.at("InProgressLog", monitor.indexOf("InProgressLog") + 1).value("data").toMap();
    EXPECT_EQ(ended.value("Status").toString(), "Success");
    EXPECT_EQ(ended.value("TotalFileCount").toString(), "306");
    EXPECT_TRUE(ended.contains("duration"));

    // On the drive: only the computer folder of the account and the index.
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    int stored = 0;
    for (const QString &path : filesBelow(drive->path)) {
        if (path.startsWith(machine + u'/'))
            stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
        else
            EXPECT_TRUE(path.startsWith(drive->path + QStringLiteral("/.SolvaneCatalogue/"))) << path.toStdString();
    }
    EXPECT_EQ(stored, 306);
    Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 306);
    count.close();
    for (const QString &folder : {QStringLiteral("a_b"), QStringLiteral("aXb"), QStringLiteral("A"), QStringLiteral("a")}) {
        ResultSet exact = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE substr(NAME, -?) = ?"),
                                          {folder.size() + 8, QStringLiteral("/docs/") + folder + QStringLiteral("/'")});
        ASSERT_TRUE(exact.next());
        EXPECT_EQ(exact.longLongIntForColumnIndex(0), 1) << folder.toStdString();
    }
    ResultSet docsRow = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\'"),
                                        {QStringLiteral("'%/docs/'")});
    ASSERT_TRUE(docsRow.next());
    QString storedDocs = docsRow.stringForColumnIndex(0);
    docsRow.close();
    db.close();
    storedDocs = storedDocs.mid(1, storedDocs.size() - 3);

    // The drive restores what this path stored, with the source gone.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    const QVariantList set{QVariantMap{{"FileName", storedDocs}, {"FileType", "Folder"}, {"fileSize", 0}}};
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QVariantMap restored = completionData(runToCompletion(localRestore(10, data)));
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0)
        << restored.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(hashesBelow(target + docs, target + docs + u'/'), original);

    // No secret by value on a utility's command line; no job left listed.
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const QList<QStringList> portable = utilityRunsWith(runs, QStringLiteral("--portable"));
    ASSERT_FALSE(portable.isEmpty());
    // The restore's runs (the profile's user's, logged like the backup's)
    // belong to the other job path; the rest are this backup's.
    int backupRuns = 0;
    for (const QStringList &run : portable) {
        EXPECT_FALSE(run.join(' ').contains(QLatin1String("secret-pw"))) << run.join(' ').toStdString();
        if (!run.filter(QRegularExpression("^--files-from=.*/Restore/File_")).isEmpty())
            continue;
        ++backupRuns;
        // The account has no key checksum files: no default-key argument.
        EXPECT_TRUE(run.filter(QRegularExpression("^--def-local=")).isEmpty()) << run.join(' ').toStdString();
        // The run's own files lie in the daemon's folders, never elsewhere.
        EXPECT_FALSE(run.filter(QRegularExpression("^--o=" + QRegularExpression::escape(root.path()) + "/")).isEmpty())
            << run.join(' ').toStdString();
    }
    EXPECT_GT(backupRuns, 0);
    // The restore's entry leaves the jobs list as the restore ends, beside
    // its last frame.
    EXPECT_TRUE(waitFor([&] { return !PropertyList::readDictionary(jobsFile()).contains(kUser); }, 20000))
        << "a job is left listed";
    // The drive-usage report hears that a backup completed.
    EXPECT_TRUE(QFileInfo::exists(accounts + "/localBackup"));

    // The session log, its summary and the day's record, the profile's own.
    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew");
    const QStringList summaries = QDir(logs + "/Backup").entryList({"*.summary"}, QDir::Files);
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(logs + "/Backup/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("Files backed up now: 306 "));
    QFile session(summary.fileName().chopped(8));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray sessionText = session.readAll();
    for (const QByteArray &part : {QByteArray("Username: ") + kUser.toUtf8(), QByteArray("\nBackup set content:\n") + docs.toUtf8(),
                                   QByteArray("Current bandwidth throttle value: 100"), QByteArray("Backed up successfully"),
                                   // A file's line gives its size as its progress showed it.
                                   QByteArray("/plain/file 8.txt File size: 68 bytes\n")})
        EXPECT_TRUE(sessionText.contains(part)) << part.toStdString() << "\n" << sessionText.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(summary.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, kOwner);
    const QStringList days = QDir(logs + "/LOGXML").entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(days.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(logs + "/LOGXML/" + days.first());
    ASSERT_TRUE(day.ok) << day.error.toStdString();
    QList<LogNode> ours;
    for (const LogNode &node : day.records)
        if (node.optype() == QLatin1String("13"))
            ours << node;
    ASSERT_EQ(ours.size(), 1); // the restore after it keeps its own record
    EXPECT_EQ(ours.first().uname(), kUser);
    EXPECT_EQ(ours.first().status(), "Success");
    EXPECT_EQ(ours.first().backedupfiles(), "306");
    // The record in the local backup's own form: four-blank lines, the
    // session log's path in a CDATA section, no empty alert.
    QFile dayFile(logs + "/LOGXML/" + days.first());
    ASSERT_TRUE(dayFile.open(QIODevice::ReadOnly));
    const QByteArray dayAll = dayFile.readAll();
    const QByteArray dayText = dayAll.left(dayAll.indexOf("</record>")); // the restore's record follows it
    EXPECT_TRUE(dayText.contains("    <logfile><![CDATA[" + session.fileName().toUtf8() + "]]></logfile>\n    <logname>"))
        << dayText.toStdString();
    EXPECT_FALSE(dayText.contains("<alert>")) << dayText.toStdString();
    EXPECT_FALSE(dayText.contains("<mpc>")) << dayText.toStdString();

    // A second start runs again: the first job released its slot. An item
    // of the set on a drive that is not there is noted in the summary.
    writeFile("again.txt", "again");
    ASSERT_TRUE(PropertyList::writeFile(accounts + QStringLiteral("/LocalBackupset.plist"),
                                        QVariantList{docs, root.file(QStringLiteral("/media/nobody/gone/photos"))}));
    const QStringList again = states(runOlder(start("drive")));
    EXPECT_EQ(again.count("Success"), 1) << again.join(' ').toStdString();
    QStringList newer = QDir(logs + "/Backup").entryList({"*.summary"}, QDir::Files, QDir::Name);
    ASSERT_EQ(newer.size(), 2);
    QFile second(logs + "/Backup/" + newer.last());
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_TRUE(second.readAll().contains("NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected."));
    // The second session lists the one new file, not those already there.
    QFile secondLog(second.fileName().chopped(8));
    ASSERT_TRUE(secondLog.open(QIODevice::ReadOnly));
    const QByteArray secondText = secondLog.readAll();
    EXPECT_EQ(secondText.count(" File: "), 1) << secondText.toStdString();
    EXPECT_TRUE(secondText.contains("/again.txt File size: 5 bytes\n")) << secondText.toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(OlderLocalBackupEndToEnd, RefusedDestinationsFailBeforeAnyUtilityRuns)
{
    writeFile("one.txt", "one");
    startDaemon();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    struct Case {
        const char *what;
        QVariantMap request;
        QString text;
    };
    const Case cases[] = {
        {"a name with a path in it", start("../nobody/drive"), "Destination volume has been ejected"},
        {"a path that is no volume", start(home), "Destination volume has been ejected"},
        {"a name no volume has", start("other"), "Destination volume has been ejected"},
    };
    const QString permissions = QFileInfo(accounts).path() + QStringLiteral("/localDrivesPermissions.plist");
    auto check = [&](const char *what, const QVariantMap &request, const QString &text) {
        SCOPED_TRACE(what);
        const QList<QVariantMap> frames = runOlder(request);
        ASSERT_EQ(states(frames), QStringList{"FailWithError"});
        EXPECT_TRUE(frames.last().value("data").toMap().value("ErrorString").toString().startsWith(text))
            << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
        EXPECT_TRUE(utilityRunsWith(runs, QStringLiteral("--portable")).isEmpty());
        EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    };
    for (const Case &c : cases)
        check(c.what, c.request, c.text);
    // A drive the profile's permission list forbids (0) is refused and
    // releases the job; 1 allows it.
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 0}}));
    check("a forbidden drive", start("drive"), "Local backup to this drive is not permitted.");
    ASSERT_TRUE(PropertyList::writeFile(permissions, QVariantMap{{"drive", 1}}));
    // The drive's canonical path is accepted as well, and the pulled drive
    // refuses the next start without touching its empty mount folder.
    EXPECT_EQ(states(runOlder(start(drive->path))).last(), "Success");
    drive->pull();
    const qsizetype before = utilityRunsWith(runs, QStringLiteral("--portable")).size();
    EXPECT_EQ(states(runOlder(start("drive"))), QStringList{"FailWithError"});
    EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), before);
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The session log is there, with what the run is about, while the run goes;
// a file that failed makes the run say why, to the application and to the
// profile's monitor, which hears every frame of the run but its progress;
// a set that names nothing is no backup at all.
TEST_F(OlderLocalBackupEndToEnd, TheSessionLogIsThereFromTheStartAndAFailedRunSaysWhy)
{
    for (int i = 0; i < 8; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i)));
    writeFile("big/broken.bin", "x");
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}, {"SVVORN_LOCAL_FAIL", "broken.bin"}});
    ChannelTestClient monitor(daemon.port);
    monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(monitor.waitForType("PingFromMonitor"));
    // The same account signed in at another profile owns none of this run.
    ChannelTestClient elsewhere;
    ASSERT_TRUE(elsewhere.connectTo(daemon.port));
    elsewhere.send("PingMessage", QVariantMap{{"profileName", "root"}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !elsewhere.frames.isEmpty(); }, 15000));
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    auto sessionLogs = [&] {
        QStringList out;
        for (QDirIterator it(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup"), QDir::Files); it.hasNext();) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/SessionLogsNew/Backup/")) && !QFileInfo(path).fileName().contains(u'.')
                && !path.endsWith("_info"))
                out << path;
        }
        return out;
    };
    const QList<QVariantMap> frames = runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return !filesBelow(machine).isEmpty(); }, 30000)) << "nothing reached the drive";
        const QStringList logs = sessionLogs();
        ASSERT_EQ(logs.size(), 1) << logs.join(u' ').toStdString();
        QFile log(logs.first());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        EXPECT_TRUE(text.contains("Username: " + kUser.toUtf8())) << text.constData();
        EXPECT_TRUE(text.contains("\nBackup set content:\n" + docs.toUtf8())) << text.constData();
    });
    const QStringList seen = states(frames);
    ASSERT_EQ(seen.last(), "FailWithError") << seen.join(u' ').toStdString();
    const QVariantMap end = frames.last().value("data").toMap();
    EXPECT_EQ(end.value("failureFileCount").toString(), "1");
    EXPECT_EQ(end.value("ErrorString").toString(), "Some files / folders could not be backed up due to an unexpected error.");
    // A failed drive run's summary keeps its own wording for the files
    // already present.
    QFile summary(sessionLogs().value(0) + ".summary");
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QByteArray summaryText = summary.readAll();
    EXPECT_TRUE(summaryText.contains("\nFiles already present in your account: 0\n")) << summaryText.constData();
    EXPECT_TRUE(summaryText.contains("\nFiles failed to backup: 1\n")) << summaryText.constData();
    QStringList monitorStates;
    for (const QVariantMap &f : monitor.frames)
        if (f.value("type").toString() == QLatin1String("Progress"))
            monitorStates << f.value("State").toString();
    EXPECT_EQ(monitorStates.value(0), "Start") << monitorStates.join(u' ').toStdString();
    EXPECT_EQ(monitorStates.filter("FailWithError").size(), 1) << monitorStates.join(u' ').toStdString();
    EXPECT_FALSE(monitorStates.contains("InProgress")) << monitorStates.join(u' ').toStdString();
    EXPECT_TRUE(OlderJobFrames::progressFrames(elsewhere, 0).isEmpty());

    ASSERT_TRUE(QFile::remove(accounts + QStringLiteral("/LocalBackupset.plist")));
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const qsizetype before = utilityRunsWith(runs, QStringLiteral("--portable")).size();
    const QList<QVariantMap> none = runOlder(start("drive"));
    ASSERT_EQ(states(none), QStringList{"FailWithError"});
    EXPECT_TRUE(none.last().value("data").toMap().value("ErrorString").toString().startsWith("There are no items found in the backup set"))
        << none.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), before);
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
}

// A file the drive's catalogue refuses is on the drive but no restore from
// it can find the file: the other files go in, and the run counts that one
// failed and names it, with the catalogue's own reason, instead of a success.
TEST_F(OlderLocalBackupEndToEnd, AFileTheDrivesCatalogueRefusesFailsTheRunByName)
{
    writeFile("first.txt", "first");
    startDaemon();
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    const QString catalogue = drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser);
    refuseInDriveCatalogue("refused.txt");
    writeFile("kept.txt", "kept");
    writeFile("sub/refused.txt", "refused");
    writeFile("sub/also.txt", "also");
    ASSERT_TRUE(handHomeToOwner(true));

    const QList<QVariantMap> frames = runOlder(start("drive"));
    const QStringList seen = states(frames);
    ASSERT_EQ(seen.last(), "FailWithError") << seen.join(u' ').toStdString();
    const QVariantMap end = frames.last().value("data").toMap();
    EXPECT_EQ(end.value("failureFileCount").toString(), "1");
    EXPECT_EQ(end.value("succesFileCount").toString(), "2");
    // The refused file's bytes leave the backed-up size with its count.
    EXPECT_EQ(end.value("TotalBackedupSize").toString(), "8") << end.value("TotalBackedupSize").toString().toStdString();
    EXPECT_EQ(indexRows(catalogue), 3); // first, kept and also

    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup");
    QByteArray sessionText;
    for (QDirIterator it(logs, QDir::Files); it.hasNext();) {
        QFile log(it.next());
        if (!QFileInfo(log).fileName().contains(u'.') && log.open(QIODevice::ReadOnly))
            sessionText += log.readAll();
    }
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(docs + "/sub/refused.txt")
                                   + " Reason : the destination's catalogue refused the file \\(DB Error 3 19 "
                                     "\\(refused by the drive\\)\\)")
                    .match(QString::fromUtf8(sessionText))
                    .hasMatch())
        << sessionText.constData();
    // Listed as failed only, never as backed up beside its error.
    EXPECT_TRUE(sessionText.contains(("File: " + docs + "/kept.txt").toUtf8())) << sessionText.constData();
    EXPECT_FALSE(sessionText.contains(("File: " + docs + "/sub/refused.txt").toUtf8())) << sessionText.constData();
    daemon.stop();
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    EXPECT_TRUE(traced.contains("DB Error 3 19 (refused by the drive): the catalogue passed over"));
    // The trace gives the end the run has: the first run's success only.
    QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    const QByteArray ends = interactive.readAll();
    EXPECT_EQ(ends.count("Successfully operationDidFinishSuccessfully"), 1) << ends.right(6000).constData();
    // Its counts too: the refused file failed, it was not backed up.
    EXPECT_TRUE(ends.contains("Run ended: 4 files, 2 transferred, 1 in sync, 1 failed")) << ends.right(6000).constData();
}

// The profile's proxy reaches the utility, its password as a file only:
// never on a command line every local user can read.
TEST_F(OlderLocalBackupEndToEnd, TheProxyReachesTheUtilityWithItsPasswordInAFile)
{
    writeFile("one.txt", "one");
    const QString password = QStringLiteral("pr0xy:p@ss w0rd");
    ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/ProxySettings.plist",
                                        QVariantMap{{"ProxyEnable", 1},
                                                    {"ProxyAuthEnable", 1},
                                                    {"ProxyAddress", "127.0.0.1"},
                                                    {"ProxyPort", "3128"},
                                                    {"ProxyUserName", "carol"},
                                                    {"ProxyPassword", HavrelExtension::encryptedString(password)}}));
    startDaemon();
    EXPECT_EQ(states(runOlder(start("drive"))).last(), "Success");
    const QList<QStringList> runs =
        utilityRunsWith(root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl")), QStringLiteral("--portable"));
    ASSERT_FALSE(runs.isEmpty());
    for (const QStringList &run : runs) {
        const QString line = run.join(u' ');
        EXPECT_TRUE(run.contains("--proxy=carol:@127.0.0.1:3128")) << line.toStdString();
        EXPECT_FALSE(run.filter(QRegularExpression("^--proxy-password-file=/")).isEmpty()) << line.toStdString();
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    }
}

// A lost network that the utility reports and then gives up on is one
// retry, whether its text is read while the utility still runs or at its
// end: the retried run then sends both files and nothing counts as failed.
TEST_F(OlderLocalBackupEndToEnd, ALostNetworkReadWhileTheUtilityRunsIsARetryNotAFailedFile)
{
    writeFile("one.txt", "one");
    writeFile("two.txt", "two");
    startDaemon({{"SOLVANE_TIME_SCALE", "60"}});
    QFile faults(root.file(QStringLiteral("/var/lib/solvane-standin/store/faults.json")));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"match": "--portable", "text": "svvorn: Network is unreachable", "fail": true, "linger_ms": 1500}])");
    faults.close();
    ASSERT_EQ(::chown(QFile::encodeName(faults.fileName()).constData(), kOwner, kOwner), 0);

    const QList<QVariantMap> frames = runOlder(start("drive"));
    const QVariantMap end = frames.last().value("data").toMap();
    ASSERT_EQ(states(frames).last(), "Success") << end.value("ErrorString").toString().toStdString();
    EXPECT_EQ(end.value("failureFileCount").toString().toLongLong(), 0);
    EXPECT_FALSE(faults.exists()) << "the fault never fired";
    const QByteArray trace = interactiveTraceOnceStopped();
    EXPECT_TRUE(trace.contains("Retrying Engine")) << trace.constData();
    EXPECT_TRUE(trace.contains(" 0 failed")) << trace.constData();
}

// The daemon's end stops a running backup: its summary says it was
// stopped, not that the user cancelled it.
TEST_F(OlderLocalBackupEndToEnd, ARunTheDaemonsEndStopsIsNotRecordedAsTheUsersCancel)
{
    for (int i = 0; i < 8; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i)));
    startDaemon({{"SVVORN_LINK_RATE", "262144"}});
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    send("BackupRestore", start("drive"));
    ASSERT_TRUE(waitFor([&] { return !filesBelow(machine).isEmpty(); }, 30000)) << "nothing reached the drive";
    QByteArray session, summary;
    ASSERT_NO_FATAL_FAILURE(endDaemonAndReadTheRunsLogs(QStringLiteral("Backup"), session, summary));
    EXPECT_TRUE(summary.startsWith("Backup operation stopped as the backup service ended.\n")) << summary.constData();
    EXPECT_FALSE((summary + session).contains("by the user")) << summary.constData() << session.constData();
    // The window hears the same reason with the run's end: without it, it
    // would tell the user they cancelled.
    QVariantMap cancel;
    EXPECT_TRUE(waitFor([&] {
        for (const QVariantMap &f : progressFrames(0))
            if (f.value("State").toString() == "Cancel")
                cancel = f;
        return !cancel.isEmpty();
    }, 10000)) << "no Cancel frame";
    EXPECT_EQ(cancel.value("data").toMap().value("ErrorString").toString(), "Backup operation stopped as the backup service ended.")
        << ::testing::PrintToString(cancel);
}

// A set whose walk finds nothing to send ends done without the utility,
// and the trace tells how it concluded.
TEST_F(OlderLocalBackupEndToEnd, AnEmptyFolderEndsDoneWithoutTheUtility)
{
    startDaemon();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const QStringList seen = states(runOlder(start("drive")));
    EXPECT_EQ(seen.first(), "Start") << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    EXPECT_TRUE(utilityRunsWith(runs, QStringLiteral("--portable")).isEmpty());
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    const QByteArray trace = interactiveTraceOnceStopped();
    ASSERT_FALSE(trace.isEmpty());
    const qsizetype walkEnd = trace.indexOf("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)");
    ASSERT_GE(walkEnd, 0) << trace.right(3000).constData();
    EXPECT_GT(trace.indexOf("Successfully operationDidFinishSuccessfully 3"), walkEnd);
}

// A Wi-Fi drive: the large files go to the drive as for any drive, the
// small ones (the largest exactly at the limit) in zip batches of 1,000
// unpacked on it; every file arrives once and the drive's catalogue lists
// every one, with no catalogue piece left waiting; all of them restore.
TEST_F(OlderLocalBackupEndToEnd, AWifiDriveGetsTheSmallFilesInZipBatchesAndListsEveryFile)
{
    const qint64 limit = 3145727;
    const QStringList names{"a b.txt", "100%.dat", "under_score", "čaj ünd.txt", "deep/er/x y%z.bin"};
    for (int i = 0; i < 1149; ++i)
        writeFile(QStringLiteral("%1/%2").arg(i % 9).arg(names.at(i % names.size()) + QString::number(i)),
                  QByteArray("small ") + QByteArray::number(i) + QByteArray(i % 200, char('a' + i % 26)));
    writeFile("edge/at limit", QByteArray(limit, 'L'));
    for (int i = 0; i < 50; ++i)
        writeFile(QStringLiteral("big/past limit %1 ü").arg(i), QByteArray(limit + 1 + i, char('A' + i % 26)));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 1200);
    startDaemon();

    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    const QList<QVariantMap> frames = runOlder(wifi);
    const QStringList seen = states(frames);
    EXPECT_EQ(seen.count("Start"), 1) << seen.join(' ').toStdString();
    ASSERT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap done = frames.last().value("data").toMap();
    EXPECT_EQ(done.value("succesFileCount").toString(), "1200");
    EXPECT_EQ(done.value("failureFileCount").toString(), "0");
    // A Wi-Fi drive that is not the dedicated device is written by one
    // engine only, also for a job the user started.
    {
        QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
        ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
        const QByteArray trace = interactive.readAll();
        EXPECT_TRUE(trace.contains("Will not start Engine Two for Local backup")) << trace.right(3000).constData();
        // As the run's set-up decides it, after the run began.
        EXPECT_LT(trace.indexOf("ExecuteBackup : start"), trace.indexOf("Will not start Engine Two for Local backup"))
            << trace.left(3000).constData();
        EXPECT_FALSE(trace.contains("Start Engine 2 ")) << trace.right(3000).constData();
    }

    // Every file's content on the drive once, and no batch left there.
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    QStringList storedSums;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal/"))) {
        EXPECT_FALSE(path.contains("zipFile_")) << path.toStdString();
        if (path.startsWith(machine + u'/') && !path.endsWith(QLatin1String("_.chk")))
            storedSums << QString::fromLatin1(sha256Of(path).toHex());
    }
    storedSums.sort();
    EXPECT_EQ(storedSums, sortedSums(original));

    // The catalogue lists all 1,200; the pieces of the two batches were
    // merged and the list of waiting pieces names none.
    const QString catalogue = drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser;
    Database db(catalogue + u'/' + kUser + QStringLiteral(".hvenc"));
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 1200);
    count.close();
    db.close();
    for (const QString &path : filesBelow(catalogue))
        EXPECT_FALSE(path.contains(".hvt")) << path.toStdString();
    EXPECT_EQ(PropertyList::readFile(catalogue + QStringLiteral("/wifiZov")).toList(), QVariantList{QString("")});
    QDirIterator left(root.path(), {"TempWifdEverizLocation"}, QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
    while (left.hasNext())
        EXPECT_TRUE(filesBelow(left.next()).isEmpty()) << left.filePath().toStdString();

    // What the batches put on the drive restores, with the source gone.
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    const QVariantMap request{
        {"JobType", "LocalIntRestore"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}, {"destDrive", "drive"},
        {"dragDrop", QVariantMap{{"restoreLocation", target},
                                 {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", storedDocs}, {"FileType", "Folder"}}}}}}};
    const QList<QVariantMap> restore = runOlder(request);
    ASSERT_FALSE(restore.isEmpty());
    EXPECT_EQ(states(restore).last(), "Success") << restore.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(hashesBelow(target + docs, target + docs + u'/'), original);
}

// A Wi-Fi drive job of small files only: the engine goes through the
// small files' lists one after the other under the number of its first.
TEST_F(OlderLocalBackupEndToEnd, AWifiDrivesSmallListsKeepTheEnginesFirstNumber)
{
    for (int i = 0; i < 3100; ++i)
        writeFile(QStringLiteral("%1/s%2.txt").arg(i % 7).arg(i), QByteArray("small ") + QByteArray::number(i));
    startDaemon();
    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    const QList<QVariantMap> frames = runOlder(wifi);
    ASSERT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "3100");
    const QByteArray trace = interactiveTraceOnceStopped();
    ASSERT_FALSE(trace.isEmpty());
    EXPECT_TRUE(trace.contains("ForFileCount : File_Wifi_0")) << trace.right(3000).constData();
    // The set is not empty: its files all went to the small files' lists.
    EXPECT_FALSE(trace.contains("did end calculation 3")) << trace.right(3000).constData();
    // Every next list (there are several) under the first one's number.
    const qsizetype next = trace.count("ProcessLoadsharing Engine 1 ForFileCount : ");
    EXPECT_GE(next, 2) << trace.right(3000).constData();
    EXPECT_EQ(trace.count("ProcessLoadsharing Engine 1 ForFileCount : 0 "), next) << trace.right(3000).constData();
}

TEST_F(OlderLocalBackupEndToEnd, AFileOnItsWayIsShownBeforeItIsDone)
{
    // A slow link makes the copy take seconds: the application sees the
    // file going, with the set's size known, before it sees it done.
    writeFile(QStringLiteral("big.bin"), QByteArray(3 * 1048576, 'b'));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QList<QVariantMap> frames = runOlder(start("drive"));
    const QStringList seen = states(frames);
    ASSERT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    int running = -1, done = -1;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames.at(i).value("State").toString() != QLatin1String("InProgress"))
            continue;
        const QVariantMap data = frames.at(i).value("data").toMap();
        const QString status = data.value("fileTransferedStatus").toString();
        if (status == QLatin1String("Inprogress") && running < 0) {
            running = i;
            EXPECT_EQ(data.value("showPercentage").toString(), "Yes");
            EXPECT_LT(data.value("percentage").toInt(), 100);
        }
        if (status == QLatin1String("Done"))
            done = i;
    }
    ASSERT_GE(running, 0) << seen.join(' ').toStdString();
    EXPECT_LT(seen.indexOf("SizeCalculated"), running);
    // At most a frame every 0.25 s goes out: the file's end may be folded
    // into the run's end, but never told before the file was seen going.
    EXPECT_LT(running, seen.lastIndexOf("Success"));
    if (done >= 0)
        EXPECT_GT(done, running);
}

TEST_F(OlderLocalBackupEndToEnd, AWifiDrivesProgressMeasuresTheWholeSetThroughBothStages)
{
    // Large files go first, then the small ones in a stage of their own.
    qint64 total = 0;
    for (int i = 0; i < 40; ++i) {
        const QByteArray content = QByteArray("small ") + QByteArray(1000 + i * 37, char('a' + i % 26));
        writeFile(QStringLiteral("small/%1.txt").arg(i), content);
        total += content.size();
    }
    for (int i = 0; i < 2; ++i) {
        const QByteArray content(3145728 + i, char('L' + i));
        writeFile(QStringLiteral("large/%1.bin").arg(i), content);
        total += content.size();
    }
    startDaemon();
    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    const QList<QVariantMap> frames = runOlder(wifi);
    ASSERT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    qint64 shown = -1;
    int seen = 0;
    for (const QVariantMap &frame : frames) {
        if (frame.value("State").toString() != QLatin1String("InProgress"))
            continue;
        const QVariantMap data = frame.value("data").toMap();
        // Either stage measures against the whole set, and what the first
        // stage did stays done in the second.
        EXPECT_EQ(data.value("RemoteTotalSize").toLongLong(), total) << data.value("filename").toString().toStdString();
        EXPECT_EQ(data.value("totalFileCount").toString(), "42") << data.value("filename").toString().toStdString();
        const qint64 done = data.value("RemoteCumulativeSize").toLongLong();
        EXPECT_GE(done, shown) << data.value("filename").toString().toStdString();
        shown = std::max(shown, done);
        ++seen;
    }
    EXPECT_GT(seen, 0);

    // One job, one end: the large files' stage hands over to the small
    // files' without a clean-up or a success of its own. The lines are on
    // disk once the daemon stops as its unit stops it.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile traceFile(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(traceFile.readAll());
    EXPECT_EQ(trace.count("Successfully operationDidFinishSuccessfully 2"), 1) << trace.right(6000).toStdString();
    EXPECT_GT(trace.indexOf("Successfully operationDidFinishSuccessfully 2"), trace.lastIndexOf("FireBackupProcessForEngine"));
    EXPECT_EQ(trace.count("CleanUpSection Normal"), 0) << trace.right(6000).toStdString();
    EXPECT_EQ(trace.count(QStringLiteral("Start of checkForOperationFinish Normal \n")), 1) << trace.right(4000).toStdString();
}

// A Wi-Fi drive job with no small file ends with its large files: their
// clean-up and success are the job's, traced once.
TEST_F(OlderLocalBackupEndToEnd, AWifiDriveJobWithoutSmallFilesEndsOnceWithItsLargeFiles)
{
    for (int i = 0; i < 2; ++i)
        writeFile(QStringLiteral("large/%1.bin").arg(i), QByteArray(3145728 + i, char('L' + i)));
    startDaemon();
    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    const QList<QVariantMap> frames = runOlder(wifi);
    ASSERT_EQ(states(frames).last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "2");
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile traceFile(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(traceFile.readAll());
    EXPECT_EQ(trace.count(QRegularExpression("Successfully operationDidFinishSuccessfully \\d")), 1) << trace.right(6000).toStdString();
    EXPECT_EQ(trace.count("Successfully operationDidFinishSuccessfully 2"), 1);
    EXPECT_EQ(trace.count("CleanUpSection Normal 5"), 1);
    // The set was not empty: no stage of it says it was.
    EXPECT_FALSE(trace.contains("did end calculation 3")) << trace.right(6000).toStdString();
}

// Catalogue pieces an interrupted run left on the drive, complete but never
// released: one numbered 10 beside the catalogue and one in a nested
// folder, and one it was still writing. The next run that goes well (its
// own batches 0 and 1) merges the complete ones once and lists the one
// being written; a run after it finds nothing more to merge.
TEST_F(OlderLocalBackupEndToEnd, PiecesAnInterruptedRunLeftAreMergedOnTheNextRunOnce)
{
    for (int i = 0; i < 1001; ++i)
        writeFile(QStringLiteral("%1/s %2.txt").arg(i % 7).arg(i), QByteArray("small ") + QByteArray::number(i));
    const QString catalogue = drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser;
    QString ten, nested, running;
    {
        LocalDBQueueWrapper index(catalogue, kUser, false, drive->path);
        auto plant = [&](const QString &name, const QString &piece, QString *path) {
            LocalIndexRow row;
            row.storedPath = QStringLiteral("/mpc/planted/") + name;
            row.modificationDate = QStringLiteral("01/01/2020 00:00:00");
            row.size = 5;
            row.folderId = QStringLiteral("999");
            row.mpcName = QStringLiteral("mpc");
            row.encName = name;
            QString error;
            ASSERT_TRUE(index.writePiece({row}, piece, path, &error)) << error.toStdString();
        };
        plant(QStringLiteral("ten"), QStringLiteral("10"), &ten);
        plant(QStringLiteral("nested"), QStringLiteral("3"), &nested);
        plant(QStringLiteral("running"), QStringLiteral("4"), &running);
    }
    ASSERT_TRUE(ten.endsWith(QLatin1String(".hvt.wifi_10"))) << ten.toStdString();
    ASSERT_TRUE(QDir().mkpath(catalogue + QStringLiteral("/older")));
    ASSERT_TRUE(QFile::rename(nested, catalogue + QStringLiteral("/older/") + QFileInfo(nested).fileName()));
    ASSERT_TRUE(QFile::rename(running, running + QStringLiteral(".progress")));
    running += QStringLiteral(".progress");
    startDaemon();

    auto rows = [&](const QString &where) {
        Database db(catalogue + u'/' + kUser + QStringLiteral(".hvenc"));
        EXPECT_TRUE(db.open());
        ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile WHERE ") + where);
        EXPECT_TRUE(count.next());
        const qint64 n = count.longLongIntForColumnIndex(0);
        count.close();
        db.close();
        return n;
    };
    QVariantMap wifi = start("drive");
    wifi.insert("isWifiDevice", true);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const QList<QVariantMap> frames = runOlder(wifi);
        ASSERT_EQ(states(frames).last(), "Success");
        EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "1001");
        EXPECT_EQ(rows(QStringLiteral("ENC_NAME IN ('ten', 'nested')")), 2);
        EXPECT_EQ(rows(QStringLiteral("ENC_NAME = 'running'")), 0);
        EXPECT_EQ(rows(QStringLiteral("1")), 1003);
        // Nothing complete waits any more; the piece being written is listed.
        for (const QString &path : filesBelow(catalogue))
            EXPECT_TRUE(path == running || !path.contains(QLatin1String(".hvt"))) << path.toStdString();
        EXPECT_EQ(PropertyList::readFile(catalogue + QStringLiteral("/wifiZov")).toList(), QVariantList{running});
    }
}

TEST_F(OlderLocalBackupEndToEnd, PauseHoldsTheRunStopCancelsItAndAPulledDriveEndsItOnce)
{
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    auto storedCount = [&] { return filesBelow(machine).size(); };
    QVariantMap control = start("drive");

    // Pause holds the utility; resume lets it go on and says so; stop cancels.
    const QList<QVariantMap> stopped = runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return storedCount() > 0; }, 30000)) << "nothing reached the drive";
        control.insert("State", "Pause");
        send("BackupRestore", control);
        waitFor([] { return false; }, 500);
        const qsizetype held = storedCount();
        waitFor([] { return false; }, 4000);
        EXPECT_EQ(storedCount(), held) << "files arrived while paused";
        control.insert("State", "Resume");
        send("BackupRestore", control);
        EXPECT_TRUE(waitFor([&] { return storedCount() > held; }, 10000)) << "the run did not go on";
        control.insert("State", "Stop");
        send("BackupRestore", control);
    });
    QStringList seen = states(stopped);
    EXPECT_EQ(seen.count("Resume"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Cancel"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "Cancel");
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));

    // A pulled drive: one final frame, no success, nothing in the mount folder.
    const qsizetype before = storedCount();
    const QList<QVariantMap> pulled = runOlder(start("drive"), [&] {
        EXPECT_TRUE(waitFor([&] { return storedCount() > before; }, 30000));
        drive->pull();
    });
    seen = states(pulled);
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel)$")).size(), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(seen.last(), "FailWithError");
    EXPECT_TRUE(pulled.last().value("data").toMap().value("ErrorString").toString().contains("the target disk was ejected"))
        << seen.join(u' ').toStdString() << QJsonDocument::fromVariant(pulled.last()).toJson().toStdString();
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(filesBelow(drive->path).isEmpty()) << filesBelow(drive->path).join(u' ').toStdString();
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The walk of a large set takes long: it runs on a thread of its own, so
// another user's program is answered while it goes on, and it comes after
// the run's start lines (a deduplicating account's catalogue list first).
// A stop during the walk ends the run as a cancel, with what was still to
// be dealt dropped and no utility started.
TEST_F(OlderLocalBackupEndToEnd, TheSetsWalkLeavesTheDaemonFreeAndAStopDuringItCancels)
{
    for (int i = 0; i < 30; ++i)
        writeFile(QStringLiteral("w/%1.txt").arg(i), QByteArray("walked ") + QByteArray::number(i));
    makeDedupAccount();
    const QString release = root.file(QStringLiteral("/walk-released"));
    startDaemon({{"SOLVANE_TEST_LOCAL_WALK_HOLD", "5"}, {"SOLVANE_TEST_LOCAL_WALK_RELEASE", release}});
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const passwd *other = ::getpwuid(1);
    // The held walk says so in the trace, at once.
    auto walksHeld = [&] {
        QFile f(root.file("/var/log/solvane/InteractiveTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("The walk of the set is held") : 0;
    };
    auto answeredMeanwhile = [&] {
        // The walk cannot end before the release exists.
        if (other) {
            PeerConnection peer(daemon.port, 1, other->pw_gid);
            ASSERT_TRUE(peer.started());
            ASSERT_TRUE(peer.send("PingMessage", QVariantMap{{"profileName", QString::fromLocal8Bit(other->pw_name)},
                                                             {"solvaneUserName", ""}}));
            EXPECT_TRUE(waitFor([&] { return peer.has("PingMessage"); }, 20000)) << "another user's program went unanswered";
        } else {
            ChannelTestClient monitor(daemon.port);
            monitor.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
            EXPECT_TRUE(monitor.waitForType("PingFromMonitor"));
        }
    };

    const QList<QVariantMap> done = runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return walksHeld() == 1; }, 30000));
        answeredMeanwhile();
        const QList<QVariantMap> sofar = progressFrames(0);
        EXPECT_FALSE(std::any_of(sofar.begin(), sofar.end(), isFinal));
        EXPECT_TRUE(utilityRunsWith(runs, QStringLiteral("--portable")).isEmpty());
        QFile(release).open(QIODevice::WriteOnly);
    });
    ASSERT_FALSE(done.isEmpty());
    EXPECT_EQ(done.last().value("State").toString(), "Success") << states(done).join(' ').toStdString();
    EXPECT_EQ(done.last().value("data").toMap().value("succesFileCount").toString(), "30");
    ASSERT_TRUE(QFile::remove(release));

    // Stopped while the walk is held: a cancel, and the utility never ran.
    const qsizetype ran = utilityRunsWith(runs, QStringLiteral("--portable")).size();
    const qsizetype from = client->frames.size();
    QVariantMap control = start("drive");
    const QList<QVariantMap> stopped = runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return walksHeld() == 2; }, 30000));
        control.insert("State", "Stop");
        send("BackupRestore", control);
    });
    ASSERT_FALSE(stopped.isEmpty());
    EXPECT_EQ(states(stopped).last(), "Cancel") << states(stopped).join(' ').toStdString();
    EXPECT_EQ(states(stopped).count("Cancel"), 1);
    EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), ran);
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup/");
    const QStringList summaries = QDir(logs).entryList({"*.summary"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(summaries.isEmpty());
    QFile summary(logs + summaries.last());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("Backup operation cancelled by the user\n"));

    stopDaemonAsItsUnitDoes(daemon.process);
    QFile traceFile(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
    const QByteArray trace = traceFile.readAll();
    // The first run: start lines, the catalogue list, then the walk and its lists.
    qsizetype at = 0;
    for (const char *line : {"StartBackup : fetch DeviceId And ServerRoot", "start create dbpaths.xml", "======getDiskId disid = ",
                             "StartBackup : Executing Backup", "ExecuteBackup : start", "The walk of the set is held",
                             "In writeBackupSetList", "Exit of ExecuteBackup"}) {
        const qsizetype next = trace.indexOf(line, at);
        ASSERT_GE(next, 0) << line << "\n" << trace.mid(at, 4000).constData();
        at = next;
    }
    // The second: held, stopped, what the walk had found dropped.
    for (const char *line : {"StartBackup : Executing Backup", "The walk of the set is held",
                             "Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)",
                             "Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)",
                             "Local backup of " }) {
        const qsizetype next = trace.indexOf(line, at);
        ASSERT_GE(next, 0) << line << "\n" << trace.mid(at, 4000).constData();
        at = next;
    }
    EXPECT_TRUE(trace.mid(at).startsWith("Local backup of " + kUser.toUtf8() + " ended: Cancel")) << trace.mid(at, 200).constData();
    const qsizetype secondStart = trace.lastIndexOf("StartBackup : Executing Backup");
    EXPECT_EQ(trace.indexOf("Exit of ExecuteBackup", secondStart), -1);
    // Nothing of the account's was read on the daemon's thread.
    QFile daemonTrace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(daemonTrace.open(QIODevice::ReadOnly));
    const QByteArray daemonLines = daemonTrace.readAll();
    EXPECT_FALSE(daemonLines.contains("A read below a home on the main thread")) << daemonLines.right(3000).constData();
}

// A stop that gives the local backup up for the account's online backup
// says so: the application hears the cancel as the start of another run,
// and the summary does not blame the user.
TEST_F(OlderLocalBackupEndToEnd, AStopForAnOnlineBackupIsToldAsThatNotAsTheUsersCancel)
{
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    const QString machine = drive->path + QStringLiteral("/SolvaneLocal/") + kUser + QStringLiteral("/mpc");
    QVariantMap control = start("drive");
    const QList<QVariantMap> stopped = runOlder(start("drive"), [&] {
        ASSERT_TRUE(waitFor([&] { return !filesBelow(machine).isEmpty(); }, 30000)) << "nothing reached the drive";
        control.insert("State", "Stop");
        control.insert("isBackupStoppedDueToTimer", true);
        send("BackupRestore", control);
    });
    ASSERT_FALSE(stopped.isEmpty());
    EXPECT_EQ(states(stopped).last(), "Cancel");
    EXPECT_EQ(stopped.last().value("data").toMap().value("IsBackupSetChange").toString(), "Progress");
    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Backup/");
    const QStringList summaries = QDir(logs).entryList({"*.summary"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(summaries.isEmpty());
    QFile summary(logs + summaries.last());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QByteArray text = summary.readAll();
    EXPECT_TRUE(text.contains("Local backup cancelled due to initialization of Online backup\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("cancelled by the user"));
    QFile session(summary.fileName().chopped(8));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    const QByteArray sessionText = session.readAll();
    EXPECT_TRUE(sessionText.contains("\nBackup operation cancelled\n\nEnd Time: ")) << sessionText.toStdString();
}

TEST_F(OlderLocalBackupEndToEnd, ADedupAccountStoresUnderItsServerRootAndRecordsItselfInTheDrivesList)
{
    for (int i = 0; i < 12; ++i)
        writeFile(QStringLiteral("d/file %1.txt").arg(i), QByteArray("dedup ") + QByteArray::number(i));
    makeDedupAccount();
    auto deviceInfo = [&](const QString &id, const QString &serverRoot) { writeDeviceInfo(id, serverRoot); };
    // The drive's list already names another computer and an older entry
    // of this one.
    const QString userFolder = drive->path + QStringLiteral("/SolvaneLocal/") + kUser;
    const QString list = plantDriveList({{"rootA", "ffff", "/LDBNEW/rootA/other_Dedup.hvenc", "other's mac"},
                                         {"root7", "old", "/LDBNEW/root7/old.hvenc", "mpc"}});
    startDaemon();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));

    const QList<QVariantMap> frames = runOlder(start("drive"));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().value("State").toString(), "Success")
        << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
    EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "12");
    int stored = 0;
    for (const QString &path : filesBelow(userFolder + "/root7"))
        stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 12);
    EXPECT_FALSE(QFileInfo::exists(userFolder + "/mpc"));
    const QList<DbPathsFile::Entry> expected{{"rootA", "ffff", "/LDBNEW/rootA/other.hvenc", "other's mac"},
                                             {"root7", "1234", "/LDBNEW/root7/" + kUser + ".hvenc", "mpc"}};
    EXPECT_EQ(DbPathsFile::read(list), expected);
    const QList<QStringList> portable = utilityRunsWith(runs, QStringLiteral("--portable"));
    ASSERT_FALSE(portable.isEmpty());
    for (const QStringList &run : portable) {
        EXPECT_TRUE(run.contains("--def-local=0")) << run.join(' ').toStdString();
        EXPECT_TRUE(run.filter(QRegularExpression("^--chk-cancel=")).isEmpty()) << run.join(' ').toStdString();
    }

    // Without a usable server root or device id nothing starts.
    struct Case {
        const char *id, *serverRoot, *text;
    } cases[] = {
        {"abcd1234", "root7", "The backup could not start: the device id of this computer is not valid."},
        {"abcd1234wxyz", "", "The backup could not start: the device information of this computer is missing."},
        {"abcd1234wxyz", "../../elsewhere", "The backup could not start: the device information of this computer is missing."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id + std::string(" ") + c.serverRoot);
        deviceInfo(c.id, c.serverRoot);
        const qsizetype before = utilityRunsWith(runs, QStringLiteral("--portable")).size();
        const QList<QVariantMap> refused = runOlder(start("drive"));
        ASSERT_EQ(states(refused), QStringList{"FailWithError"});
        EXPECT_EQ(refused.last().value("data").toMap().value("ErrorString").toString(), QLatin1String(c.text));
        EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), before);
    }
    EXPECT_EQ(DbPathsFile::read(list), expected);
}

// The run's checksums of the account's key and name are the daemon's own
// files: they lie in the run's folder, never in the home, and the stored
// ones there are only read. A key that no longer matches its stored
// checksum leaves the default-key argument out.
TEST_F(OlderLocalBackupEndToEnd, TheRunsKeyChecksumsLieInItsOwnFolderAndTheHomeIsOnlyRead)
{
    writeFile(QStringLiteral("d/one.txt"), QByteArray("one"));
    makeDedupAccount();
    startDaemon();
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    auto temporaryInHome = [&] {
        return filesBelow(home).filter(QRegularExpression(QStringLiteral("(TEMP|temp)\\.chk$")));
    };

    QList<QVariantMap> frames = runOlder(start("drive"));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().value("State").toString(), "Success");
    QList<QStringList> portable = utilityRunsWith(runs, QStringLiteral("--portable"));
    ASSERT_FALSE(portable.isEmpty());
    for (const QStringList &run : portable)
        EXPECT_TRUE(run.contains("--def-local=0")) << run.join(' ').toStdString();
    EXPECT_TRUE(temporaryInHome().isEmpty()) << temporaryInHome().join(u' ').toStdString();

    // The user changes the key file: its stored checksum no longer holds.
    const QString key = accounts + "/Keys/EncKeyENCL";
    {
        QFile f(key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("another key");
    }
    ASSERT_EQ(::chown(QFile::encodeName(key).constData(), kOwner, kOwner), 0);
    writeFile(QStringLiteral("d/two.txt"), QByteArray("two"));
    ASSERT_EQ(::chown(QFile::encodeName(docs + "/d/two.txt").constData(), kOwner, kOwner), 0);
    const qsizetype before = portable.size();
    frames = runOlder(start("drive"));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().value("State").toString(), "Success");
    portable = utilityRunsWith(runs, QStringLiteral("--portable"));
    ASSERT_GT(portable.size(), before);
    for (qsizetype i = before; i < portable.size(); ++i)
        EXPECT_TRUE(portable.at(i).filter(QRegularExpression("^--def-local=")).isEmpty())
            << portable.at(i).join(' ').toStdString();
    EXPECT_TRUE(temporaryInHome().isEmpty()) << temporaryInHome().join(u' ').toStdString();
}

// A deduplicating account's index on the drive lies in the folder of its
// disk (LDBNEW/<server root>, where the drive's dbpaths.xml points); an
// index an earlier version left in the single layout is moved there once,
// and the next backup adds to the same index.
TEST_F(OlderLocalBackupEndToEnd, ADedupAccountsIndexLivesInItsDiskFolderAndAnOldOneMovesThereOnce)
{
    for (int i = 0; i < 6; ++i)
        writeFile(QStringLiteral("d/file %1.txt").arg(i), QByteArray("dedup ") + QByteArray::number(i));
    makeDedupAccount();
    const QString single = drive->path + QStringLiteral("/.SolvaneCatalogue/") + kUser;
    const QString own = drive->path + QStringLiteral("/.SolvaneCatalogue/LDBNEW/root7");
    const QString name = u'/' + kUser + QStringLiteral(".hvenc");
    {
        // The single-layout index of an earlier version, with one file.
        LocalDBQueueWrapper old(single, kUser, true, drive->path);
        LocalIndexRow row;
        row.storedPath = QStringLiteral("/root7/earlier/kept.txt");
        row.checksum = QStringLiteral("c0ffee");
        row.modificationDate = QStringLiteral("01/02/2026 10:00:00");
        row.size = 5;
        row.folderId = QStringLiteral("f1");
        row.mpcName = QStringLiteral("root7");
        row.encName = QStringLiteral("e1");
        ASSERT_TRUE(old.updateLocalDatabase({row}));
    }
    ASSERT_EQ(indexRows(single + name), 1);
    startDaemon();

    QList<QVariantMap> frames = runOlder(start("drive"));
    ASSERT_EQ(states(frames).last(), "Success") << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
    EXPECT_FALSE(QFileInfo::exists(single + name)) << "moved, not copied";
    EXPECT_EQ(indexRows(own + name), 7) << "the earlier file and the six of this backup";

    // The next backup finds the index there and adds its new file to it.
    writeFile(QStringLiteral("d/later.txt"), "later");
    frames = runOlder(start("drive"));
    ASSERT_EQ(states(frames).last(), "Success") << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
    EXPECT_EQ(indexRows(own + name), 8);
    EXPECT_FALSE(QFileInfo::exists(single + name));
}

#endif

} // namespace LocalDriveTests
