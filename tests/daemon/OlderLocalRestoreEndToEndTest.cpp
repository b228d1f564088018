// Restores from a local drive on the older job path.
#include "LocalDriveFixture.h"
#include "UtilityRunLog.h"

#include <QRegularExpression>

namespace LocalDriveTests {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// A restore of the older path from the drive a backup of this path wrote:
// one folder and two single files, with the source gone, by either spelling
// of the job type; every file comes back with its content, the profile's.
TEST_F(OlderLocalBackupEndToEnd, ARestoreFromTheDriveBringsBackAFolderAndTwoFilesAsTheProfilesOwn)
{
    // The names cover a nested folder and one with a quote, a space and a percent sign, so a path
    // passed through quoting or formatting on its way to the utility has to survive unchanged.
    const QStringList folders{"keep", "keep/inner", "it's 100%", "other"};
    // Files go round the four folders, six to each: f_0 lands in keep, f_1 in keep/inner, f_2 in
    // "it's 100%", f_3 in other, f_4 in keep again. Each content differs in its number and length,
    // so a mix-up of two files shows in the hashes.
    for (int i = 0; i < 24; ++i)
        writeFile(folders.at(i % folders.size()) + QStringLiteral("/f_%1.txt").arg(i),
                  QByteArray("local restore ") + QByteArray::number(i) + QByteArray(i * 11, 'z'));
    // Two files with modes of their own, which the restore keeps.
    const QMap<QString, mode_t> modes{{QStringLiteral("keep/f_0.txt"), 0600}, {QStringLiteral("other/f_3.txt"), 0640}};
    // The modes are set before the backup, so that the drive can only have learned them from the
    // backup and the check at the end of each pass compares with the same map.
    for (auto it = modes.begin(); it != modes.end(); ++it)
        ASSERT_EQ(::chmod(QFile::encodeName(docs + u'/' + it.key()).constData(), it.value()), 0);
    // The keys are paths relative to docs, such as "keep/f_0.txt", which lets the same map be
    // compared later with a tree that lies below another folder.
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 24);
    startDaemon();
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");

    // The backup's catalogue names the stored docs folder as restores do.
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    // With the source gone, a matching hash later can only come from the copy on the drive.
    ASSERT_TRUE(QDir(docs).removeRecursively());

    const QString fileOne = QStringLiteral("it's 100%/f_2.txt");
    const QString fileTwo = QStringLiteral("other/f_3.txt");
    QMap<QString, QByteArray> expected;
    // The expected set is what the request below names: the prefix "keep/" takes in keep/inner as
    // well, so 6 + 6 files of the folder and the 2 single ones make 14. The other files of "it's
    // 100%" and of other must not come back.
    for (auto it = original.begin(); it != original.end(); ++it)
        if (it.key().startsWith(QLatin1String("keep/")) || it.key() == fileOne || it.key() == fileTwo)
            expected.insert(it.key(), it.value());
    ASSERT_EQ(expected.size(), 12 + 2);

    // The engines' runs on their own lists so far.
    const QString runs = root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl"));
    // Counts the logged runs that have an argument such as --files-from=<folder>/SourceB; a run
    // adds 1 however many of its arguments match. The log grows over the whole test, so a count
    // means something only as a difference between two calls.
    auto runsOn = [&](const QString &list) {
        qsizetype n = 0;
        for (const QStringList &run : utilityRunsWith(runs, QStringLiteral("--portable")))
            n += !run.filter(QRegularExpression(QStringLiteral("^--files-from=.*/%1$").arg(list))).isEmpty();
        return n;
    };
    // The trace also grows from pass to pass, so callers compare a count before and after a run. A
    // trace that can't be opened counts as 0.
    auto searchWaits = [&] {
        QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll().count("-------return from search did finish--") : qsizetype(0);
    };
    // The same restore told it reads a wireless drive that is not the
    // maker's own device: one engine reads it.
    for (const QString &type : {QStringLiteral("LocalIntRestore"), QStringLiteral("IntLocalRestore"), QStringLiteral("wireless")}) {
        // "wireless" is a label of this loop and not a job type: that pass sends LocalIntRestore
        // with isWifiRestore added.
        SCOPED_TRACE(type.toStdString());
        const bool wireless = type == QLatin1String("wireless");
        const qsizetype secondEngine = runsOn(QStringLiteral("SourceB"));
        // Each pass restores into a folder of its own, so files of an earlier pass can neither
        // count as already present nor hide a missing one.
        const QString target = home + QStringLiteral("/Restored ") + type;
        // The names are those the backup's catalogue uses, not the paths under docs. The sizes are
        // nominal: f_2.txt is sent as 1 but holds 37 bytes (15 of text and 22 of padding), and its
        // whole content is still expected.
        const QVariantList set{
            QVariantMap{{"FileName", storedDocs + "/keep"}, {"FileType", "Folder"}, {"fileSize", 0}},
            QVariantMap{{"FileName", storedDocs + u'/' + fileOne}, {"FileType", "File"}, {"fileSize", 1}},
            QVariantMap{{"FileName", storedDocs + u'/' + fileTwo}, {"FileType", "File"}, {"fileSize", 1}},
        };
        QVariantMap request{{"JobType", wireless ? QStringLiteral("LocalIntRestore") : type},
                            {"State", "Start"},
                            {"UserName", kUser},
                            {"Profile", kProfile},
                            {"destDrive", "drive"},
                            {"dragDrop", QVariantMap{{"restoreLocation", target}, {"restoreFilesSize", set}}}};
        // The flag is left out for the two wired passes instead of being sent as false.
        if (wireless)
            request.insert("isWifiRestore", true);
        // Read just before the run, as the difference afterwards must belong to this restore
        // alone.
        const qsizetype waits = searchWaits();
        const QList<QVariantMap> frames = runOlder(request);
        // Two file groups and one folder: the first two searches each leave
        // one to go.
        EXPECT_EQ(searchWaits() - waits, 2);
        // For the wireless pass the count of SourceB runs must stay where it was; for a wired one
        // it must grow, by how much is left open.
        if (wireless)
            EXPECT_EQ(runsOn(QStringLiteral("SourceB")), secondEngine);
        else
            EXPECT_GT(runsOn(QStringLiteral("SourceB")), secondEngine) << "both engines read a wired drive";
        const QStringList seen = states(frames);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), "Start");
        EXPECT_EQ(seen.last(), "Success") << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
        // The reply uses this one spelling whichever of the two the request had.
        EXPECT_EQ(frames.last().value("operation").toString(), "IntLocalRestore");
        // The count arrives as text under a key spelled with a single s at its end, and it must
        // agree with the 12 + 2 expected files.
        EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "14");
        // The summary counts what the user's device already held.
        const QString restoreLogs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew/Restore");
        // Earlier passes leave their summaries in the same folder. QDir::Time sorts the newest
        // first, so the first entry is the one of this pass.
        const QStringList summaries = QDir(restoreLogs).entryList({"*.summary"}, QDir::Files, QDir::Time);
        ASSERT_FALSE(summaries.isEmpty());
        QFile summary(restoreLogs + u'/' + summaries.first());
        ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
        EXPECT_EQ(summary.readAll(),
                  "Files considered for restore: 14\nFiles already present in your device: 0\nFiles restored now: 14\n");
        // The restore rebuilds the full source path below the target, so the files are looked for
        // at the target followed by docs, although the request named the stored folder.
        const QString restored = target + docs;
        // Comparing whole maps fails for a missing file, a changed one and an extra one alike.
        EXPECT_EQ(hashesBelow(restored, restored + u'/'), expected);
        for (const QString &path : filesBelow(target)) {
            // The word struct is needed because stat is also the name of a function. lstat looks
            // at the entry itself, so a link in place of a file would not pass on the owner of
            // what it points to.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, kOwner) << path.toStdString();
            // The bit 0002 is write access for others, which no restored file may have.
            EXPECT_EQ(st.st_mode & 0002, 0u) << path.toStdString();
        }
        for (auto it = modes.begin(); it != modes.end(); ++it) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(restored + u'/' + it.key()).constData(), &st), 0);
            // The mask drops the file type and keeps the permission bits: a regular file of mode
            // 0600 reports 0100600, and & 07777 leaves 0600.
            EXPECT_EQ(st.st_mode & 07777, it.value()) << it.key().toStdString();
        }
    }
    // Every list of a restore from a drive has the root line "//": the
    // utility takes its lines whole, below the drive's folder.
    const QList<QStringList> restores = utilityRunsWith(runs, QStringLiteral("--mask-name"));
    ASSERT_FALSE(restores.isEmpty());
    // The source is the last argument but one, ahead of the destination. value() gives an empty
    // string for an index out of range, so a run with too few arguments fails the check and does
    // not crash the test.
    for (const QStringList &run : restores) {
        EXPECT_TRUE(run.contains("--relative") && !run.contains("--no-relative")) << run.join(' ').toStdString();
        EXPECT_TRUE(run.value(run.size() - 2).endsWith(QLatin1String("//"))) << run.join(' ').toStdString();
    }

    // A finished job must leave no entry for the user in the jobs file, as that entry is what
    // holds the user's slot.
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A drive that is not mounted ends the restore before any utility runs.
TEST_F(OlderLocalBackupEndToEnd, ARestoreFromADriveThatIsNotThereFailsAtOnce)
{
    // No backup is made first and the requested name is made up: the run has to fail on the drive,
    // before the set matters.
    startDaemon();
    const QString target = home + QStringLiteral("/Restored");
    const QVariantMap request{
        {"JobType", "LocalIntRestore"}, {"State", "Start"},        {"UserName", kUser},
        {"Profile", kProfile},          {"destDrive", "no-drive"},
        {"dragDrop", QVariantMap{{"restoreLocation", target},
                                 {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", "/x/y"}, {"FileType", "File"}}}}}}};
    const QList<QVariantMap> frames = runOlder(request);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(states(frames).last(), "FailWithError");
    // The target must not even be created, and the slot must be free again although the run failed
    // early.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(PropertyList::readDictionary(jobsFile()).contains(kUser));
}

// A deduplicating account's drive keeps this computer's files in the folder
// of its server root: a restore finds a folder named as the user knows it
// and one named with that folder alike.
TEST_F(OlderLocalBackupEndToEnd, ADedupAccountsRestoreFindsNamesWithOrWithoutItsServerRoot)
{
    for (int i = 0; i < 5; ++i)
        writeFile(QStringLiteral("d/file %1.txt").arg(i), QByteArray("dedup restore ") + QByteArray::number(i));
    // The account is changed before the daemon starts, so the backup and both restores run under
    // the same kind of account.
    makeDedupAccount();
    startDaemon();
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    const QMap<QString, QByteArray> original = hashesBelow(docs + "/d", docs + "/d/");
    ASSERT_EQ(original.size(), 5);
    // The second name is the first with "/root7" in front. Both must give the same five files.
    for (const QString &name : {docs + "/d", "/root7" + docs + "/d"}) {
        SCOPED_TRACE(name.toStdString());
        // The length of the name tells the targets apart: the prefix adds 6 characters, so a first
        // target ending in 30 would be followed by one ending in 36.
        const QString target = home + "/Restored" + QString::number(name.size());
        const QVariantMap request{
            {"JobType", "LocalIntRestore"}, {"State", "Start"},     {"UserName", kUser},
            {"Profile", kProfile},          {"destDrive", "drive"}, {"device_id", "abcd1234wxyz"},
            {"dragDrop", QVariantMap{{"restoreLocation", target},
                                     {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", name}, {"FileType", "Folder"}, {"fileSize", 0}}}}}}};
        const QList<QVariantMap> frames = runOlder(request);
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_EQ(states(frames).last(), "Success") << QJsonDocument::fromVariant(frames.last()).toJson().toStdString();
        EXPECT_EQ(frames.last().value("data").toMap().value("succesFileCount").toString(), "5");
        QStringList found = filesBelow(target);
        ASSERT_EQ(found.size(), 5) << found.join(u' ').toStdString();
        // The test does not fix where below the target the folder appears. It takes the directory
        // of the first file found, and the comparison then holds only if all five files lie below
        // it under their own names.
        const QString restored = QFileInfo(found.first()).path();
        EXPECT_EQ(hashesBelow(restored, restored + u'/'), original) << restored.toStdString();
    }
}

// The drive pulled while a restore reads it: the daemon's unmount notice
// stops the run, which ends once as a cancel whose summary says the source
// disk was ejected and whose day's record is a failure; the slot is free.
// The daemon's end stops a running restore: its logs say it was stopped,
// not that the user cancelled it.
TEST_F(OlderLocalBackupEndToEnd, ARestoreTheDaemonsEndStopsIsNotRecordedAsTheUsersCancel)
{
    // Eight files of 256 KiB make 2 MiB, and the link rate is a quarter of the one in the next
    // test, so that the restore is still running when the daemon ends.
    for (int i = 0; i < 8; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i)));
    startDaemon({{"SVVORN_LINK_RATE", "262144"}});
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    const QString target = home + QStringLiteral("/Restored");
    // Sent directly and not through runOlder, which hands back the frames of a run up to its end;
    // here the daemon has to go down in the middle of it.
    send("BackupRestore",
         QVariantMap{{"JobType", "LocalIntRestore"}, {"State", "Start"},     {"UserName", kUser},
                     {"Profile", kProfile},          {"destDrive", "drive"},
                     {"dragDrop", QVariantMap{{"restoreLocation", target},
                                              {"restoreFilesSize", QVariantList{QVariantMap{{"FileName", storedDocs + "/big"},
                                                                                            {"FileType", "Folder"},
                                                                                            {"fileSize", 0}}}}}}});
    // The daemon may be ended only after a first file has arrived. Ended sooner, it might stop
    // before the restore had begun and the logs would prove nothing.
    ASSERT_TRUE(waitFor([&] { return !filesBelow(target).isEmpty(); }, 60000)) << "nothing was restored";
    QByteArray sessionText, summaryText;
    // An ASSERT that fails inside a helper only returns from that helper. The macro makes such a
    // failure end this test too, before the two texts are read.
    ASSERT_NO_FATAL_FAILURE(endDaemonAndReadTheRunsLogs(QStringLiteral("Restore"), sessionText, summaryText));
    EXPECT_TRUE(summaryText.startsWith("Restore operation stopped as the backup service ended.\n")) << summaryText.constData();
    EXPECT_TRUE(sessionText.contains("Restore operation stopped as the backup service ended.")) << sessionText.constData();
    // Both logs are searched at once, since the wording for a user's cancel may appear in neither.
    EXPECT_FALSE((summaryText + sessionText).contains("by the user")) << sessionText.constData();
}

// The drive goes away once the first restored file is seen. The run must then end exactly once, as
// a cancel to the client, while the summary names the ejected disk and the day's record says
// failure.
TEST_F(OlderLocalBackupEndToEnd, ADrivePulledDuringARestoreEndsItAsEjected)
{
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("big/%1.bin").arg(i), QByteArray(256 * 1024, char('a' + i % 26)));
    startDaemon({{"SVVORN_LINK_RATE", "1048576"}});
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());

    const QString target = home + QStringLiteral("/Restored");
    const QVariantMap request{
        {"JobType", "LocalIntRestore"}, {"State", "Start"},     {"UserName", kUser},
        {"Profile", kProfile},          {"destDrive", "drive"},
        {"dragDrop", QVariantMap{{"restoreLocation", target},
                                 {"restoreFilesSize", QVariantList{QVariantMap{
                                                          {"FileName", storedDocs + "/big"}, {"FileType", "Folder"}, {"fileSize", 0}}}}}}};
    // The callback acts while the run is going on. It uses EXPECT, so the drive is pulled even if
    // no file came in time and the run does not simply go on to its normal end.
    const QList<QVariantMap> frames = runOlder(request, [&] {
        EXPECT_TRUE(waitFor([&] { return !filesBelow(target).isEmpty(); }, 60000)) << "nothing was restored";
        drive->pull();
    });
    const QStringList seen = states(frames);
    // The anchors make the pattern match whole state names, so this counts final states only: a
    // second ending after the cancel would give 2.
    EXPECT_EQ(seen.filter(QRegularExpression("^(Success|FailWithError|Cancel|FailWithOverQuota)$")).size(), 1)
        << seen.join(u' ').toStdString();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Cancel") << seen.join(u' ').toStdString();
    EXPECT_EQ(frames.last().value("operation").toString(), "IntLocalRestore");
    // Fewer than the 40 files shows that the pull really cut the restore short.
    EXPECT_LT(filesBelow(target).size(), 40);

    const QString logs = home + QStringLiteral("/.local/share/Solvane/SessionLogsNew");
    const QStringList summaries = QDir(logs + "/Restore").entryList({"*.summary"}, QDir::Files, QDir::Time);
    ASSERT_FALSE(summaries.isEmpty());
    QFile summary(logs + "/Restore/" + summaries.first());
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    const QString summaryText = QString::fromUtf8(summary.readAll());
    // The reason must come first and the counts after it. The numbers are not compared, as they
    // depend on the moment of the pull.
    EXPECT_TRUE(summaryText.startsWith("Restore failed as the source disk was ejected. Load the disk to continue with restore.\n"
                                       "Files considered for restore: "))
        << summaryText.toStdString();
    EXPECT_TRUE(summaryText.contains("\nFiles already present in your device: ")) << summaryText.toStdString();
    // ".summary" has 8 characters; without them the name is that of the session log beside it, so
    // both texts belong to the same run.
    QFile session(summary.fileName().chopped(8));
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    EXPECT_TRUE(session.readAll().contains("Restore operation cancelled by the user\n" + QByteArray(50, '-') + "\n\nEnd time: "));

    const QStringList days = QDir(logs + "/LOGXML").entryList({"*.xml"}, QDir::Files);
    ASSERT_EQ(days.size(), 1);
    const OperationLogDayFile::ReadResult day = OperationLogDayFile::read(logs + "/LOGXML/" + days.first());
    ASSERT_TRUE(day.ok) << day.error.toStdString();
    QStringList restoreStatuses;
    // Records of other kinds may share the day's file, so the restore's are picked by their type.
    // Comparing with a list of one item also fails if the run was recorded twice.
    for (const LogNode &node : day.records)
        if (node.optype() == QLatin1String("15"))
            restoreStatuses << node.status();
    EXPECT_EQ(restoreStatuses, QStringList{"Failure"});
    // Polled, as the entry may go away only after the last frame has been sent.
    EXPECT_TRUE(waitFor([&] { return !PropertyList::readDictionary(jobsFile()).contains(kUser); }, 10000))
        << "the job kept its slot";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A drive keeps one copy of each file (its backups run without versions):
// a folder-version restore of the newest state brings the folder back, and
// one asking for an earlier version finds none and says so.
TEST_F(OlderLocalBackupEndToEnd, AFolderVersionRestoreFromADriveFindsOnlyWhatTheDriveKeeps)
{
    // a.txt changes before each of the three backups, with 3, 7 and 17 bytes, so each one has a
    // new content to store; b.txt stays the same throughout.
    writeFile("ver/a.txt", "one");
    writeFile("ver/b.txt", "bee");
    startDaemon();
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    writeFile("ver/a.txt", "two two");
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    writeFile("ver/a.txt", "three three three");
    ASSERT_EQ(states(runOlder(start("drive"))).last(), "Success");
    // Taken after the last change, so a.txt is expected as "three three three" and an older copy
    // would not match.
    const QMap<QString, QByteArray> original = hashesBelow(docs + "/ver", docs + "/ver/");
    const QString storedDocs = storedDocsFolder();
    ASSERT_FALSE(storedDocs.isEmpty());
    // Version 0 asks for the newest state and 1 for the one before it. Each call gets its own
    // target, so the files of the first cannot be taken for a result of the second.
    const auto restore = [&](int version, const QString &target) {
        const QVariantList set{QVariantMap{{"FileName", storedDocs + "/ver"}, {"FileType", "Folder"}, {"fileSize", 0}}};
        return runOlder(QVariantMap{{"JobType", "LocalIntRestore"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile},
                                    {"destDrive", "drive"}, {"isFolderVersionRestore", true}, {"folderVersion", version},
                                    {"dragDrop", QVariantMap{{"restoreLocation", target}, {"restoreFilesSize", set}}}});
    };
    const QList<QVariantMap> newest = restore(0, home + "/Newest");
    ASSERT_FALSE(newest.isEmpty());
    EXPECT_EQ(states(newest).last(), "Success") << newest.last().value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(hashesBelow(home + "/Newest" + docs + "/ver", home + "/Newest" + docs + "/ver/"), original);

    // Two older contents were backed up, yet the drive holds just the last. The restore must fail
    // with this reason and write nothing, and not hand over the newest copy as if it were the
    // earlier one.
    const QList<QVariantMap> earlier = restore(1, home + "/Earlier");
    ASSERT_FALSE(earlier.isEmpty());
    EXPECT_EQ(states(earlier).last(), "FailWithError");
    EXPECT_EQ(earlier.last().value("data").toMap().value("ErrorString").toString(),
              "[Failed to continue the Restore operation. Reason: There are no files to restore]");
    EXPECT_TRUE(filesBelow(home + "/Earlier").isEmpty());
}

#endif

} // namespace LocalDriveTests
