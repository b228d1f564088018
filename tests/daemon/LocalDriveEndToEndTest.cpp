// Backups to a local drive and restores from it through the channel's
// local backup requests: the index, the usage figure, a pulled or full
// drive.
#include "LocalDriveFixture.h"
#include "DayLogs.h"

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

TEST_F(LocalDriveEndToEnd, BacksUpToTheDriveWithItsIndexAndRestoresFromIt)
{
    // 300 files: nested, names with spaces, quotes and LIKE wildcards, and
    // folders that a case-blind or wildcard match would merge.
    const QStringList folders{"a_b", "aXb", "A", "a", "deep/er/still", "with space", "it's", "100%", "plain"};
    auto relativeName = [&folders](int i) {
        const QString name = i % 3 == 0 ? QStringLiteral("file %1.txt").arg(i)
                             : i % 3 == 1 ? QStringLiteral("o'f_%1%.dat").arg(i)
                                          : QStringLiteral("f%1.bin").arg(i);
        return folders.at(i % folders.size()) + u'/' + name;
    };
    for (int i = 0; i < 300; ++i)
        writeFile(relativeName(i), QByteArray("content of ") + QByteArray::number(i) + QByteArray(i, 'x'));
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 300);
    startDaemon();

    const QList<QVariantMap> backup = runToCompletion(localBackup());
    const QVariantMap done = completionData(backup);
    ASSERT_EQ(done.value("completionStatus").toInt(), 0) << done.value("statsData").toMap().value("errorString").toString().toStdString();
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "300");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "300");
    EXPECT_EQ(completions(backup), 1);
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_EQ(backup.first().value("progressType").toInt(), 0);
    for (const QVariantMap &m : backup)
        EXPECT_EQ(m.value("operationDetailedType").toInt(), 8) << "progress type " << m.value("progressType").toInt();

    // The files on the drive, in the folder local restores read.
    const QString userFolder = drive->path + QStringLiteral("/SolvaneLocal/") + kUser;
    int stored = 0;
    for (const QString &path : filesBelow(userFolder))
        stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 300);

    // The index: encrypted, one row per file, distinct folders.
    const QString indexPath = drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser);
    QFile raw(indexPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly)) << indexPath.toStdString();
    EXPECT_FALSE(raw.read(16).startsWith("SQLite format 3"));
    raw.close();
    EXPECT_EQ(QFileInfo(indexPath).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    Database db(indexPath);
    ASSERT_TRUE(db.open());
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), 300);
    count.close();
    for (const QString &folder : {QStringLiteral("a_b"), QStringLiteral("aXb"), QStringLiteral("A"), QStringLiteral("a")}) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE NAME LIKE ?"),
                                         {QStringLiteral("'%/docs/") + folder + QStringLiteral("/'")});
        ASSERT_TRUE(rows.next());
        EXPECT_GE(rows.longLongIntForColumnIndex(0), 1) << folder.toStdString();
        rows.close();
        ResultSet exact = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE substr(NAME, -?) = ?"),
                                          {folder.size() + 8, QStringLiteral("/docs/") + folder + QStringLiteral("/'")});
        ASSERT_TRUE(exact.next());
        EXPECT_EQ(exact.longLongIntForColumnIndex(0), 1) << folder.toStdString();
    }
    // The stored folder of the docs folder, as a restore names it.
    ResultSet docsRow = db.executeQuery(QStringLiteral("SELECT NAME FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\'"),
                                        {QStringLiteral("'%/docs/'")});
    ASSERT_TRUE(docsRow.next());
    QString storedDocs = docsRow.stringForColumnIndex(0);
    docsRow.close();
    db.close();
    storedDocs = storedDocs.mid(1, storedDocs.size() - 3); // "/<computer>/.../docs"

    // The source goes; the folder a_b and two single files come back.
    ASSERT_TRUE(QDir(docs).removeRecursively());
    const QString target = home + QStringLiteral("/Restored");
    const QString fileOne = relativeName(2);   // "A/f2.bin"
    const QString fileTwo = relativeName(7);   // "100%/o'f_7%.dat"
    const QVariantList set{
        QVariantMap{{"FileName", storedDocs + "/a_b"}, {"FileType", "Folder"}, {"fileSize", 0}},
        QVariantMap{{"FileName", storedDocs + u'/' + fileOne}, {"FileType", "File"}, {"fileSize", 1}},
        QVariantMap{{"FileName", storedDocs + u'/' + fileTwo}, {"FileType", "File"}, {"fileSize", 1}},
    };
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QVariantMap restored = completionData(runToCompletion(localRestore(10, data)));
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0)
        << restored.value("statsData").toMap().value("errorString").toString().toStdString();
    const QString restoredDocs = target + docs;
    QMap<QString, QByteArray> expected;
    for (auto it = original.begin(); it != original.end(); ++it)
        if (it.key().startsWith(QLatin1String("a_b/")) || it.key() == fileOne || it.key() == fileTwo)
            expected.insert(it.key(), it.value());
    EXPECT_EQ(expected.size(), 34 + 2); // a_b holds every ninth file, from the first
    EXPECT_EQ(hashesBelow(restoredDocs, restoredDocs + u'/'), expected);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The drive stores each file under hashed names ("<computer>/<folder id>/
// <encoded name>") and the utility reports those: the restore's progress,
// its session log and a file that failed name the user's file instead. A
// stored copy removed from the drive fails its file.
TEST_F(LocalDriveEndToEnd, ARestoresProgressLogAndFailuresNameTheUsersFilesNotTheDrives)
{
    writeFile(QStringLiteral("kept one.txt"), "first\n");
    writeFile(QStringLiteral("inner/kept two.txt"), "second\n");
    writeFile(QStringLiteral("lost.txt"), "gone from the drive\n");
    startDaemon();
    ASSERT_EQ(completionData(runToCompletion(localBackup())).value("completionStatus").toInt(), 0);
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());

    // The stored copy of lost.txt goes (the catalogue names its parts).
    QString lostStored;
    {
        Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
        ASSERT_TRUE(db.open());
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT NAME, ENC_NAME FROM hvfile"));
        while (rows.next())
            if (rows.stringForColumnIndex(0).remove(u'\'') == QLatin1String("lost.txt"))
                lostStored = rows.stringForColumnIndex(1).remove(u'\'');
        rows.close();
    }
    int removed = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal/") + kUser)) {
        QString name = QFileInfo(path).fileName();
        if (!lostStored.isEmpty() && name.startsWith(lostStored))
            removed += QFile::remove(path) ? 1 : 0;
    }
    ASSERT_GE(removed, 1) << lostStored.toStdString();

    const QString target = home + QStringLiteral("/Restored");
    const QVariantList set{QVariantMap{{"FileName", storedDocs}, {"FileType", "Folder"}, {"fileSize", 0}}};
    const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}};
    const QList<QVariantMap> messages = runToCompletion(localRestore(10, data));
    const QVariantMap done = completionData(messages);
    const QString docsAsStored = (storedDocs.startsWith(u'/') ? storedDocs : u'/' + storedDocs) + u'/';

    // Progress goes out for some of the files, each named as the tree
    // names it.
    QSet<QString> named;
    for (const QVariantMap &m : messages)
        if (const QString name = m.value("operationData").toMap().value("progressData").toMap().value("filename").toString();
            !name.isEmpty())
            named << name;
    EXPECT_FALSE(named.isEmpty());
    for (const QString &name : named)
        EXPECT_TRUE(name == docsAsStored + "kept one.txt" || name == docsAsStored + "inner/kept two.txt") << name.toStdString();

    // The file that did not come back, as the user knows it, where the
    // user looks.
    const QVariantMap stats = done.value("statsData").toMap();
    const QString problems = stats.value("problemFiles").toStringList().join(u'\n') + u'\n'
                             + stats.value("errorString").toString();
    EXPECT_TRUE(problems.contains(docsAsStored + "lost.txt")) << problems.toStdString();
    // A stored copy that is gone is a file that did not come back: failed,
    // not skipped, and the run does not end as a success.
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), 1)
        << QJsonDocument::fromVariant(done).toJson().toStdString();
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toLongLong(), 0);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "Failure";

    // The restore's record in the day log names its details log (the log
    // viewer's Details for the row), which names the files.
    const QString day = DayLogs::newestDay(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML"));
    const OperationLogDayFile::ReadResult read =
        OperationLogDayFile::read(home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/LOGXML/") + day + ".xml");
    ASSERT_TRUE(read.ok && !read.records.isEmpty());
    const QString details = read.records.last().logfile();
    ASSERT_FALSE(details.isEmpty()) << "the local restore's record names no details log";
    QString logs;
    waitFor([&] {
        QFile f(details);
        logs = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        return logs.contains(QLatin1String("Files restored now"));
    }, 10000);
    EXPECT_TRUE(logs.contains("File: " + docsAsStored + "kept one.txt")) << logs.toStdString();
    EXPECT_TRUE(logs.contains(docsAsStored + "lost.txt")) << logs.toStdString();
    EXPECT_FALSE(logs.contains(lostStored)) << logs.toStdString();
}

// A restore that asks for a file the drive's index has no row for, or a
// folder it finds nothing in, did not bring back what it was asked for:
// each is counted failed and named, and the run is no success.
TEST_F(LocalDriveEndToEnd, AChosenFileOrFolderTheDriveHasNothingOfFailsTheRestoreAndIsNamed)
{
    writeFile(QStringLiteral("kept one.txt"), "first\n");
    writeFile(QStringLiteral("inner/kept two.txt"), "second\n");
    startDaemon();
    ASSERT_EQ(completionData(runToCompletion(localBackup())).value("completionStatus").toInt(), 0);
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    const QString shownDocs = storedDocs.startsWith(u'/') ? storedDocs : u'/' + storedDocs;
    auto item = [&](const QString &name, const char *type) {
        return QVariantMap{{"FileName", storedDocs + u'/' + name}, {"FileType", type}, {"fileSize", 1}};
    };

    struct Case {
        const char *what;
        QVariantList set;
        int failed;
        QString named; // the item the summary names as not restored
        QString reason;
        QString logged; // what the details log says of it
        std::function<void()> before = {};
        bool foundToo = true; // the set holds a file the drive has
    };
    // A later backup that found the file gone marks its row absent.
    auto markAbsent = [&](const QString &name) {
        Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("UPDATE hvfile SET FILE_LMD = '0000/00/00 00:00:00' WHERE NAME = ?"),
                                     {u'\'' + name + u'\''}));
        db.close();
    };
    const QList<Case> cases{
        {"a missing file among found ones",
         {item("kept one.txt", "File"), item("never backed up.txt", "File"), item("inner/kept two.txt", "File")}, 1,
         shownDocs + "/never backed up.txt", "No such file or directory",
         shownDocs + "/never backed up.txt Reason: No such file or directory"},
        {"a folder with nothing found", {item("kept one.txt", "File"), item("no such folder", "Folder")}, 1,
         shownDocs + "/no such folder", "Nothing was found in the folder to restore",
         "] " + shownDocs + "/no such folder"},
        {"all found", {item("kept one.txt", "File"), item("inner", "Folder")}, 0, QString(), QString(), QString()},
        {"a file whose row is marked absent", {item("kept one.txt", "File"), item("inner/kept two.txt", "File")}, 1,
         shownDocs + "/inner/kept two.txt", "No such file or directory",
         shownDocs + "/inner/kept two.txt Reason: No such file or directory", [&] { markAbsent("kept two.txt"); }},
        // Nothing of the set is on the drive: each file is named once, and
        // nothing beside them; the run's text gives one reason.
        {"only missing files", {item("nope one.txt", "File"), item("nope two.txt", "File")}, 2,
         shownDocs + "/nope two.txt", "No such file or directory",
         shownDocs + "/nope one.txt Reason: No such file or directory", {}, false},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        const QString target = home + QStringLiteral("/Restored%1").arg(run++);
        const QVariantMap data{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", c.set}};
        const QVariantMap done = completionData(runToCompletion(localRestore(10, data)));
        const QVariantMap stats = done.value("statsData").toMap();
        const QString json = QString::fromUtf8(QJsonDocument::fromVariant(done).toJson());
        EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), c.failed) << json.toStdString();
        EXPECT_EQ(done.value("completionStatus").toInt(), c.failed ? 1 : 0) << json.toStdString();
        // What was found came back either way.
        if (c.foundToo)
            EXPECT_TRUE(QFileInfo::exists(target + docs + QStringLiteral("/kept one.txt"))) << json.toStdString();
        if (!c.failed)
            continue;
        // One problem line per item not restored, each naming it.
        EXPECT_EQ(stats.value("problemFileCount").toLongLong(), c.failed) << json.toStdString();
        for (const QString &line : stats.value("problemFiles").toStringList())
            EXPECT_TRUE(line.startsWith(shownDocs + u'/')) << line.toStdString();
        EXPECT_LE(stats.value("errorString").toString().count(QStringLiteral("Reason:")), 1) << json.toStdString();
        EXPECT_EQ(stats.value("fileCountConsideredForEngine").toLongLong(),
                  stats.value("fileCountSuccessForEngine").toLongLong() + c.failed)
            << json.toStdString();
        const QString problems = stats.value("problemFiles").toStringList().join(u'\n');
        EXPECT_TRUE(problems.contains(QStringLiteral("%1 (%2)").arg(c.named, c.reason))) << problems.toStdString();
        // The details log names it too, and the summary counts it.
        const QString logs = lastDetailsLog(QStringLiteral("End time:"));
        EXPECT_TRUE(logs.contains(c.logged)) << logs.toStdString();
        const QString summary = lastDetailsLog(QStringLiteral("Files restored now"), QStringLiteral(".summary"));
        EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles failed to restore: %1").arg(c.failed))) << summary.toStdString();
    }
}

// A file the drive's catalogue refuses is on the drive but cannot be
// restored from it: the run counts it failed and its details name it.
TEST_F(LocalDriveEndToEnd, AFileTheDrivesCatalogueRefusesIsCountedFailedAndNamed)
{
    writeFile("first.txt", "first");
    startDaemon();
    ASSERT_EQ(completionData(runToCompletion(localBackup())).value("completionStatus").toInt(), 0);
    refuseInDriveCatalogue("refused.txt");
    writeFile("kept.txt", "kept");
    writeFile("sub/refused.txt", "refused");
    ASSERT_TRUE(handHomeToOwner(true));

    const QVariantMap done = completionData(runToCompletion(localBackup()));
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), 1) << QJsonDocument::fromVariant(done).toJson().toStdString();
    EXPECT_NE(done.value("completionStatus").toInt(), 0) << "a refused file is no success";
    const QString problems = stats.value("problemFiles").toStringList().join(u'\n') + u'\n' + stats.value("errorString").toString();
    const QString logs = lastDetailsLog(QStringLiteral("refused.txt"));
    EXPECT_TRUE(logs.contains(QRegularExpression("/sub/refused.txt Reason : the destination's catalogue refused the file "
                                                 "\\(DB Error 3 19 \\(refused by the drive\\)\\)")))
        << logs.toStdString() << problems.toStdString();
    // The summary and the completion frame leave the refused file's bytes
    // out with its count: only kept.txt was backed up.
    EXPECT_EQ(stats.value("totalBackedUpFileSizeForEngine").toLongLong(), 4);
    const QString summary = lastDetailsLog(QStringLiteral("Files backed up now"), QStringLiteral(".summary"));
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles considered for backup: 3\n"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles backed up now: 1  Size: 4 bytes\n"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("\nFiles failed to backup: 1"))) << summary.toStdString();
}

// A finished record that lacks the file's stored names (an answer the
// utility lost) is not catalogued with the previous file's: restoring the
// file must never bring another file back in its place.
TEST_F(LocalDriveEndToEnd, ARecordWithoutItsStoredNameIsNotCataloguedAsAnotherFile)
{
    // Enough files that each engine's list holds several, and two of that
    // name: whatever the lists' order, one of them has a record before it
    // in its engine's output.
    for (int i = 0; i < 20; ++i) {
        writeFile(QStringLiteral("one/f%1.txt").arg(i), "one " + QByteArray::number(i));
        writeFile(QStringLiteral("two/f%1.txt").arg(i), "two " + QByteArray::number(i));
    }
    writeFile("one/alpha.txt", "alpha one");
    writeFile("one/lost.txt", "lost one");
    writeFile("two/beta.txt", "beta two");
    writeFile("two/lost.txt", "lost two");
    {
        QFile lost(root.file(QStringLiteral("/var/lib/solvane-standin/store/unanswered-keys.txt")));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(lost).path()) && lost.open(QIODevice::WriteOnly));
        lost.write("lost.txt\tenc_name,mpc,folder_id,chk\n");
    }
    startDaemon();
    runToCompletion(localBackup());

    Database db(drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser));
    ASSERT_TRUE(db.open());
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile WHERE NAME = ?"), {QStringLiteral("'lost.txt'")});
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.longLongIntForColumnIndex(0), 0) << "a record without its stored name was catalogued";
    rows.close();
    db.close();

    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    const QString target = home + QStringLiteral("/Restored");
    QVariantList set;
    for (const char *name : {"one/alpha.txt", "one/lost.txt", "two/beta.txt", "two/lost.txt"})
        set << QVariantMap{{"FileName", storedDocs + u'/' + QLatin1String(name)}, {"FileType", "File"}, {"fileSize", 1}};
    runToCompletion(localRestore(10, {{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()}, {"restoreSetSize", set}}));
    const QString restoredDocs = target + docs;
    QMap<QString, QByteArray> restored;
    for (const QString &path : filesBelow(restoredDocs)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            restored.insert(path.mid(restoredDocs.size() + 1), f.readAll());
    }
    EXPECT_EQ(restored.value("one/alpha.txt"), "alpha one");
    EXPECT_EQ(restored.value("two/beta.txt"), "beta two");
    for (const char *name : {"one/lost.txt", "two/lost.txt"})
        EXPECT_FALSE(restored.contains(name)) << name << " restored as " << restored.value(name).toStdString();
}

// A drive whose catalogue is junk is there: the restore says the catalogue
// is damaged, not that the drive is not connected.
TEST_F(LocalDriveEndToEnd, AJunkCatalogueIsReportedAsDamagedNotAsAMissingDrive)
{
    writeFile(QStringLiteral("a.txt"), "a file\n");
    startDaemon();
    ASSERT_EQ(completionData(runToCompletion(localBackup())).value("completionStatus").toInt(), 0);
    const QString indexPath = drive->path + QStringLiteral("/.SolvaneCatalogue/%1/%1.hvenc").arg(kUser);
    ASSERT_TRUE(QFileInfo::exists(indexPath));
    for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(indexPath + companion);
    {
        QFile junk(indexPath);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write(QByteArray("this is no catalogue ").repeated(300));
    }
    const QVariantList set{QVariantMap{{"FileName", QStringLiteral("/pc") + docs + QStringLiteral("/a.txt")},
                                       {"FileType", "File"},
                                       {"fileSize", 1}}};
    const QVariantMap data{{"restoreLocation", home + QStringLiteral("/Restored")},
                           {"restoreSetDictionary", QVariantMap()},
                           {"restoreSetSize", set}};
    const QVariantMap restored = completionData(runToCompletion(localRestore(10, data)));
    const QString error = restored.value("statsData").toMap().value("errorString").toString();
    EXPECT_EQ(restored.value("completionStatus").toInt(), 1);
    EXPECT_TRUE(error.contains(QLatin1String("catalogue of the backup drive is damaged"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("not connected"))) << error.toStdString();
}

TEST_F(LocalDriveEndToEnd, ABackupWithNoApplicationConnectedMeasuresTheDrivesUsageAndReportsIt)
{
    const qint64 totalBytes = writePartsAndSignIn(1000, 'u');
    // The account service takes the report only with the account's own
    // password.
    ASSERT_TRUE(startConsole());
    startDaemon();
    // The backup starts, then the application goes: the daemon measures on
    // its own when the backup ends.
    const qsizetype from = client->frames.size();
    send("clientCoreOperation", localBackup());
    ASSERT_TRUE(waitFor([&] { return !progressFrom(from).isEmpty(); }, 30000));
    client.reset();
    const QString usage = accounts + QStringLiteral("/LocalDriveUsedSpace.plist");
    auto usageText = [&usage] {
        QFile f(usage);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_TRUE(waitFor([&] { return usageText() == QByteArray::number(totalBytes); }, 60000))
        << "usage file holds \"" << usageText().constData() << "\", expected " << totalBytes;

    // The completed backup's marker makes one report, which the service
    // accepted; the marker is used up.
    const QString reports = root.file(QStringLiteral("/var/lib/solvane-standin/store/local-backup-info.jsonl"));
    auto reported = [&reports] {
        QFile f(reports);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readLine()).object() : QJsonObject();
    };
    ASSERT_TRUE(waitFor([&] { return !reported().isEmpty(); }, 60000)) << "no report accepted";
    EXPECT_EQ(reported().value("username").toString(), kUser);
    EXPECT_EQ(reported().value("quota_used").toString(), QString::number(totalBytes) + QStringLiteral(".000000"));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(accounts + QStringLiteral("/localBackup")); }, 10000));
    // The password is in no trace or log (the daemon's orderly end
    // flushes them).
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(60000));
    bool traced = false;
    for (QDirIterator it(root.file(QStringLiteral("/var/log")), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile log(it.next());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
        const QByteArray text = log.readAll();
        traced = traced || text.contains("called update_local_backup_info");
        EXPECT_FALSE(text.contains("secret-pw")) << log.fileName().toStdString();
    }
    EXPECT_TRUE(traced) << "the report's trace line is missing";
}

// While the application runs for the profile's user, signed in or not,
// the end of a local backup leaves the usage file to it: the daemon only
// marks the backup completed, for the report that follows the next
// measurement.
TEST_F(LocalDriveEndToEnd, ABackupWhileTheApplicationRunsLeavesTheUsageToIt)
{
    writePartsAndSignIn(1000, 'u');
    ASSERT_TRUE(startConsole());
    // A program of the profile's user under the application's name, with
    // no connection to the daemon.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(bin.path()).constData(), 0755), 0);
    const QString program = bin.path() + QStringLiteral("/Solvane");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    QProcess application;
    application.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0)
            ::_exit(10);
    });
    application.start(program, {QStringLiteral("600")});
    ASSERT_TRUE(application.waitForStarted(10000));

    startDaemon();
    const qsizetype from = client->frames.size();
    send("clientCoreOperation", localBackup());
    ASSERT_TRUE(waitFor([&] { return !progressFrom(from).isEmpty(); }, 30000));
    client.reset();
    auto traced = [&] {
        QFile f(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("is left to the application of nobody");
    };
    const QString usage = accounts + QStringLiteral("/LocalDriveUsedSpace.plist");
    ASSERT_TRUE(waitFor([&] { return traced() || QFileInfo::exists(usage); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(usage)) << "the daemon measured while the application ran";
    EXPECT_TRUE(QFileInfo::exists(accounts + QStringLiteral("/localBackup"))) << "the completed backup is still to be reported";
    QFile reports(root.file(QStringLiteral("/var/lib/solvane-standin/store/local-backup-info.jsonl")));
    EXPECT_FALSE(reports.exists());
}

// A set folder its user cannot read (the walk runs as that user, and
// lists it in the account's permission-denied list) fails the session with
// that reason, not a plain success.
TEST_F(LocalDriveEndToEnd, ASetFolderItsUserCouldNotReadFailsTheSessionWithThatReason)
{
    writeFile("readable/a.txt", "a");
    writeFile("locked/b.txt", "b");
    ASSERT_EQ(::chmod(QFile::encodeName(docs + QStringLiteral("/locked")).constData(), 0), 0);
    startDaemon();
    runToCompletion(localBackup());
    QString logs;
    EXPECT_TRUE(waitFor([&] {
        logs = sessionLogs();
        return logs.contains(QLatin1String("operation failed")) || logs.contains(QLatin1String("completed successfully"));
    }, 30000));
    EXPECT_TRUE(logs.contains(
        QLatin1String("Missing permission for one or more files / folders in the backup set content.")))
        << logs.right(3000).toStdString();
    EXPECT_FALSE(logs.contains(QLatin1String("completed successfully")));
    const QVariant denied = PropertyList::readFile(accounts + QStringLiteral("/PermissionDeniedLocalFolders.plist"));
    EXPECT_EQ(denied.toList(), QVariantList{docs + QStringLiteral("/locked")});
    ::chmod(QFile::encodeName(docs + QStringLiteral("/locked")).constData(), 0700);
}

// A file that goes away between the list and its copy is the utility's
// "No such file or directory": the backup counts it skipped and takes it
// off the files considered, and the drive holds only the other file.
TEST_F(LocalDriveEndToEnd, AFileGoneBeforeItsCopyIsSkippedAndNotConsidered)
{
    writeFile("kept.txt", "kept");
    writeFile("gone/away.txt", "goes away");
    ASSERT_NO_FATAL_FAILURE(reportGoneWhenCopied("gone/away.txt"));
    startDaemon();

    const QVariantMap done = completionData(runToCompletion(localBackup()));
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0) << stats.value("errorString").toString().toStdString();
    EXPECT_EQ(stats.value("fileCountSkippedForEngine").toString(), "1");
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "1");
    EXPECT_EQ(stats.value("fileCountSuccessForEngine").toString(), "1");
    EXPECT_EQ(stats.value("fileCountFailureForEngine").toLongLong(), 0);
    int stored = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal")))
        stored += path.endsWith(QLatin1String("_.chk")) ? 0 : 1;
    EXPECT_EQ(stored, 1);
}

// The application cannot read the drive's index (root's own), so it asks:
// the daemon measures, leaves the figure in the account's usage file (the
// user's own) and answers; requests during a measurement are answered by
// the next one, not one by one.
TEST_F(LocalDriveEndToEnd, TheApplicationsRequestMeasuresTheDriveAndAnswers)
{
    const qint64 totalBytes = writePartsAndSignIn(2000, 'r');
    startDaemon();
    const QVariantMap request{{"profileName", kProfile}, {"solvaneUserName", kUser}};
    const auto answersFrom = [&](qsizetype from) {
        QList<QVariantMap> out;
        for (qsizetype i = from; i < client->frames.size(); ++i)
            if (client->frames.at(i).value("type").toString() == QLatin1String("LocalDriveUsedSpace"))
                out << client->frames.at(i).value("data").toMap();
        return out;
    };
    const QString usage = accounts + QStringLiteral("/LocalDriveUsedSpace.plist");

    // Nothing backed up yet: no index to measure.
    qsizetype from = client->frames.size();
    send("LocalDriveUsedSpace", request);
    ASSERT_TRUE(waitFor([&] { return !answersFrom(from).isEmpty(); }, 30000));
    EXPECT_EQ(answersFrom(from).first().value("Status").toString(), QStringLiteral("Failure"));
    EXPECT_EQ(answersFrom(from).first().value("ErrorMssg").toString(), QStringLiteral("LDB cannot be accessed"));
    EXPECT_FALSE(QFile::exists(usage));

    const QList<QVariantMap> run = runToCompletion(localBackup());
    ASSERT_EQ(completionData(run).value("completionStatus").toInt(), 0);
    from = client->frames.size();
    for (int i = 0; i < 3; ++i)
        send("LocalDriveUsedSpace", request);
    ASSERT_TRUE(waitFor([&] { return !answersFrom(from).isEmpty(); }, 30000));
    waitFor([] { return false; }, 4000);
    const QList<QVariantMap> answers = answersFrom(from);
    EXPECT_LE(answers.size(), 2);
    EXPECT_EQ(answers.last(), (QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"Status", "Success"}}));
    QFile file(usage);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::number(totalBytes));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(usage).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LocalDriveEndToEnd, PullingTheDriveFailsTheBackupOnceAndAnUnmountedDriveIsRefused)
{
    // Large enough files, sent slowly, that the drive goes mid-run.
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});

    const QList<QVariantMap> backup = runToCompletion(localBackup(), [&] {
        EXPECT_TRUE(waitFor([&] { return !filesBelow(drive->path + QStringLiteral("/SolvaneLocal")).isEmpty(); }, 30000))
            << "nothing reached the drive";
        drive->pull();
    });
    const QVariantMap done = completionData(backup);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << "Failure";
    EXPECT_EQ(completions(backup), 1);
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
        QStringLiteral("Local backup failed as the target disk was ejected")))
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    waitFor([] { return false; }, 2000);
    EXPECT_TRUE(filesBelow(drive->path).isEmpty()) << "written to the empty mount folder: "
                                                   << filesBelow(drive->path).join(u' ').toStdString();
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(daemon.process.state(), QProcess::Running);

    // With no volume there, the next backup ends before any engine runs.
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    const qsizetype runsBefore = utilityRunsWith(runs, QStringLiteral("--portable")).size();
    EXPECT_GT(runsBefore, 0);
    const QVariantMap refused = completionData(runToCompletion(localBackup()));
    EXPECT_NE(refused.value("completionStatus").toInt(), 0);
    EXPECT_EQ(utilityRunsWith(runs, QStringLiteral("--portable")).size(), runsBefore);
    EXPECT_TRUE(QDir(drive->path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A drive too small for the set: the backup ends failed with the reason
// the system gave, and what is on the drive under a real name is a whole
// file with its sidecar, never a part.
TEST_F(LocalDriveEndToEnd, ABackupToAFullDriveFailsWithItsReasonAndLeavesNoPartOfAFile)
{
    const QString mountPoint = drive->path;
    drive->pull();
    drive = std::make_unique<TmpfsDrive>(mountPoint, QStringLiteral("8m"));
    ASSERT_TRUE(drive->mounted);
    for (int i = 0; i < 8; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(2 * 1024 * 1024, char('a' + i)));
    QSet<QByteArray> sources;
    for (const QByteArray &sum : hashesBelow(docs, docs + u'/'))
        sources.insert(sum);
    startDaemon();

    const QVariantMap done = completionData(runToCompletion(localBackup()));
    const QString error = done.value("statsData").toMap().value("errorString").toString();
    EXPECT_EQ(done.value("completionStatus").toInt(), 1) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("Not enough free space on device"))) << error.toStdString();
    int whole = 0;
    for (const QString &path : filesBelow(drive->path + QStringLiteral("/SolvaneLocal"))) {
        EXPECT_FALSE(path.endsWith(QLatin1String(".part"))) << path.toStdString();
        if (path.endsWith(QLatin1String("_.chk")) || path.endsWith(QLatin1String(".part")))
            continue;
        EXPECT_TRUE(sources.contains(sha256Of(path))) << "a part under a real name: " << path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("_.chk"))) << path.toStdString();
        ++whole;
    }
    EXPECT_LT(whole, 8);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A deduplicating account's backup records it in the drive's catalogue
// list, which every user's application reads (the restore browser's
// devices): the list's folder is left readable. The drive is the one the
// profile saved, whatever folder the request names, and that file is not
// read on the daemon's main thread.
TEST_F(LocalDriveEndToEnd, ADedupBackupLeavesTheDrivesListReadableAndUsesTheSavedDrive)
{
    writeFile(QStringLiteral("one.txt"), "one\n");
    writeFile(QStringLiteral("two.txt"), "two\n");
    makeDedupAccount();
    const QString elsewhere = home + QStringLiteral("/NotTheDrive");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The drive's list names another computer and an older entry of this
    // account.
    const QString list =
        plantDriveList({{"rootA", "ffff", "/LDBNEW/rootA/a.hvenc", "other mac"}, {"root7", "old", "/LDBNEW/root7/old.hvenc", "mpc"}});
    startDaemon();

    QVariantMap request = localBackup();
    request.insert("serverType", 2);
    request.insert("operationData", QVariantMap{{"localBackupDestination", elsewhere}});
    const QVariantMap done = completionData(runToCompletion(request));
    ASSERT_EQ(done.value("completionStatus").toInt(), 0)
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(done.value("statsData").toMap().value("fileCountSuccessForEngine").toString(), "2");
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(list).path()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    // Read back as the drive's user, as the application reads it.
    QProcess cat;
    cat.setChildProcessModifier([] {
        if (::setgid(kOwner) != 0 || ::setuid(kOwner) != 0)
            ::_exit(99);
    });
    cat.start(QStringLiteral("/bin/cat"), {list});
    ASSERT_TRUE(cat.waitForFinished(60000));
    EXPECT_EQ(cat.exitCode(), 0) << cat.readAllStandardError().toStdString();
    // One element a line, the kept entry first and this account's last.
    const QByteArray listed = cat.readAllStandardOutput();
    EXPECT_TRUE(listed.startsWith("<dbpaths> \n \n <dbpathinfo serverroot=\"rootA\" deviceid=\"ffff\" "
                                  "dbpath=\"/LDBNEW/rootA/a.hvenc\" nickname=\"other mac\"  />\n  \n  <dbpathinfo  "
                                  "serverroot=\"root7\" "))
        << listed.toStdString();
    EXPECT_TRUE(listed.endsWith("  />\n </dbpaths> ")) << listed.toStdString();

    QFile trace(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    EXPECT_FALSE(traced.contains("on the main thread") && traced.contains("DestinationDrive.txt"))
        << "the saved drive was read on the main thread";
    // The list's trace holds what was kept of it, before this account's
    // entry was added.
    QFile interactive(root.file(QStringLiteral("/var/log/solvane/InteractiveTrace.log")));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    const QByteArray interactiveText = interactive.readAll();
    const QByteArray kept = "======databasePathInfo 2 <dbpaths> \n \n <dbpathinfo serverroot=\"rootA\" deviceid=\"ffff\" "
                            "dbpath=\"/LDBNEW/rootA/a.hvenc\" nickname=\"other mac\"  />\n ";
    const qsizetype at = interactiveText.indexOf(kept);
    ASSERT_GE(at, 0) << interactiveText.right(3000).toStdString();
    EXPECT_FALSE(interactiveText.mid(at + kept.size(), 120).contains("root7")) << interactiveText.mid(at, 400).toStdString();
}

#endif

} // namespace LocalDriveTests
