// Backups of an account whose deduplication is enabled, through the real
// daemon and the utility stand-in: each content goes up once, the other
// files with it become links, and the account database lets later backups
// link to what the account already holds.
#include "DedupBackupFixture.h"
#include "UtilityRunLog.h"

#include <sys/xattr.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// Another computer stored ten of the fixture's forty contents on the
// account, under its own paths.
bool storeOtherComputersContents(const QString &store)
{
    for (int c = 0; c < 10; ++c) {
        const QString path = store + QStringLiteral("/files/other/x%1.txt").arg(c);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(QByteArray("content number ") + QByteArray::number(c) + QByteArray(200 + c, 'x')) < 0)
            return false;
    }
    return true;
}

TEST_F(DedupBackupEndToEnd, EachContentGoesUpOnceAndLaterBackupsLinkToWhatTheAccountHolds)
{
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountConsideredForEngine"), "80");
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "80");
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size(), 40);
    EXPECT_EQ(linked.size(), 40);
    QStringList both = uploaded + linked;
    both.sort();
    both.removeDuplicates();
    EXPECT_EQ(both.size(), 80);
    QMap<QString, QString> held = accountDatabase();
    EXPECT_EQ(held.size(), 80);
    for (auto it = held.constBegin(); it != held.constEnd(); ++it) {
        QFile f(it.key());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(it.value(), QString(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex()));
    }

    // Nothing changed: nothing is sent.
    const QVariantMap second = backup();
    EXPECT_EQ(second.value("completionStatus").toInt(), 0);
    auto [uploaded2, linked2] = transfers(&mark);
    EXPECT_EQ(uploaded2, QStringList());
    EXPECT_EQ(linked2, QStringList());

    // Five copies of stored contents link to them; one new content goes up.
    for (int i = 0; i < 5; ++i)
        write(QStringLiteral("copies/c%1.txt").arg(i),
              QByteArray("content number ") + QByteArray::number(i * 7) + QByteArray(200 + i * 7, 'x'));
    write("new.txt", "a content the account does not hold");
    const QVariantMap third = backup();
    EXPECT_EQ(third.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(third, "fileCountConsideredForEngine"), "86");
    auto [uploaded3, linked3] = transfers(&mark);
    EXPECT_EQ(uploaded3, QStringList{docs + "/new.txt"});
    linked3.sort();
    EXPECT_EQ(linked3.size(), 5);
    for (const QString &p : linked3)
        EXPECT_TRUE(p.startsWith(docs + "/copies/")) << p.toStdString();
    EXPECT_EQ(accountDatabase().size(), 86);
    // The ends of backups that made links read the profile's login details
    // off the daemon's main thread.
    QFile daemonTrace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(daemonTrace.open(QIODevice::ReadOnly));
    for (const QByteArray &line : daemonTrace.readAll().split('\n'))
        EXPECT_FALSE(line.contains("A read below a home on the main thread") && line.contains("LastUserLoginDetails"))
            << line.toStdString();

    // The source gone, the folder comes back whole: links restore as the
    // content they refer to.
    const QMap<QString, QByteArray> original = tree(docs);
    ASSERT_EQ(original.size(), 86);
    ASSERT_TRUE(QDir(docs).removeRecursively());
    // The store as a service would keep it for the account: the restore's
    // utility runs as the profile's user and reads it so.
    const QString storeTop = store.section('/', 0, -3);
    QDirIterator it(storeTop, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    ASSERT_EQ(::lchown(QFile::encodeName(storeTop).constData(), kOwner, kOwner), 0);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
    const QString target = home + "/Restored";
    const QVariantMap restored = run(2, {{"restoreLocation", target},
                                         {"restoreSetDictionary", QVariantMap()},
                                         {"restoreSetSize", QVariantList{QVariantMap{{"FileName", docs}, {"FileType", "Folder"}, {"fileSize", 0}}}}});
    EXPECT_EQ(restored.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(restored, "fileCountSuccessForEngine"), "86");
    // The folder comes back below the restore folder (under the computer's
    // folder name, as restores of these accounts place it).
    QString restoredDocs;
    QDirIterator folders(target, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext() && restoredDocs.isEmpty())
        if (const QString f = folders.next(); QFileInfo(f).fileName() == "docs")
            restoredDocs = f;
    ASSERT_FALSE(restoredDocs.isEmpty());
    EXPECT_EQ(tree(restoredDocs), original);
}

// A restore whose utility cannot start fails with that cause: it searched
// nothing, so "no files to restore" would tell the user something false.
// A backup whose only new files are copies of contents the account holds
// writes no upload list: its links are all it has to do, and they are made.
TEST_F(DedupBackupEndToEnd, ABackupOfCopiesAloneLinksThemWithoutAnUpload)
{
    qsizetype mark = 0;
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    transfers(&mark);
    for (int i = 0; i < 3; ++i)
        write(QStringLiteral("copies/c%1.txt").arg(i),
              QByteArray("content number ") + QByteArray::number(i * 7) + QByteArray(200 + i * 7, 'x'));
    const QVariantMap second = backup();
    EXPECT_EQ(second.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(second, "fileCountConsideredForEngine"), "83");
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded, QStringList());
    linked.sort();
    EXPECT_EQ(linked, (QStringList{docs + "/copies/c0.txt", docs + "/copies/c1.txt", docs + "/copies/c2.txt"}));
    EXPECT_EQ(accountDatabase().size(), 83);
}

TEST_F(DedupBackupEndToEnd, ARestoreWhoseUtilityCannotStartFailsWithTheCause)
{
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
    ASSERT_TRUE(QFile::setPermissions(utility, QFile::ReadOwner | QFile::WriteOwner));   // not executable
    const QString target = home + "/Restored";
    const QVariantMap restored = run(2, {{"restoreLocation", target},
                                         {"restoreSetDictionary", QVariantMap()},
                                         {"restoreSetSize", QVariantList{QVariantMap{{"FileName", docs}, {"FileType", "Folder"}, {"fileSize", 0}}}}});
    EXPECT_EQ(restored.value("completionStatus").toInt(), 1);
    const QString error = restored.value("statsData").toMap().value("errorString").toString()
                          + restored.value("errorString").toString();
    EXPECT_TRUE(error.contains("Could not start svvorn-dedup")) << error.toStdString();
    EXPECT_FALSE(error.contains("There are no files to restore")) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target + "/docs"));
}

// A store's attribute lists go up as the device's, with the nickname and
// id the data runs of the same backup carry.
TEST_F(DedupBackupEndToEnd, AStoresAttributeListsGoUpWithTheDevicesNicknameAndId)
{
    write("Backups.backupdb/mac/x.txt", "x content");
    write("Backups.backupdb/top.txt", "top content");
    const QString tm = docs + "/Backups.backupdb";
    ASSERT_EQ(::lsetxattr(QFile::encodeName(tm + "/mac").constData(), "user.color", "red", 3, 0), 0);
    for (const QString &p : {tm, tm + "/mac", tm + "/mac/x.txt", tm + "/top.txt"})
        ASSERT_EQ(::lchown(QFile::encodeName(p).constData(), kOwner, kOwner), 0);
    ASSERT_TRUE(writeBackupSet({tm}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", tm}}));
    for (const QString &f : {accounts + "/Backupset.plist", accounts + "/DedupBackupsetOrder.plist"})
        ASSERT_EQ(::lchown(QFile::encodeName(f).constData(), kOwner, kOwner), 0);
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);

    // The device's arguments of the data runs, and those of the lists' run.
    QFile log(store.section('/', 0, -3) + "/runs.jsonl");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList dataDevice, listDevice;
    bool listRun = false;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonArray arguments = QJsonDocument::fromJson(line).object().value("arguments").toArray();
        const bool lists = line.contains("/TimeMachine/");
        listRun |= lists;
        for (const QJsonValue &a : arguments)
            if (a.toString().startsWith("--nick-name=") || a.toString().startsWith("--device-id="))
                (lists ? listDevice : dataDevice) << a.toString();
    }
    ASSERT_TRUE(listRun) << "no run sent the attribute lists";
    for (QStringList *device : {&dataDevice, &listDevice}) {
        device->removeDuplicates();
        device->sort();
    }
    ASSERT_TRUE(dataDevice.contains("--device-id=dev-dd")) << dataDevice.join(' ').toStdString();
    EXPECT_EQ(listDevice.join(' ').toStdString(), dataDevice.join(' ').toStdString());
}

// Files the checksum utility does not hash (at or below its lower size
// limit it answers "NA") have no content the account database could match:
// an unchanged one is known by its size and date from the last backup and
// stays in sync; a changed or new one still goes up, a deleted one leaves
// the set.
TEST_F(DedupBackupEndToEnd, UnhashedFilesGoUpAgainOnlyWhenChanged)
{
    // The utility's own limits: every file of the fixture is below the lower one.
    ASSERT_TRUE(QFile::remove(root.file("/var/lib/solvane-standin/store/checksum-limits.json")));
    qsizetype mark = 0;
    const QVariantMap first = backup();
    ASSERT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "80");
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size() + linked.size(), 80);

    const QVariantMap second = backup();
    EXPECT_EQ(second.value("completionStatus").toInt(), 0);
    auto [uploaded2, linked2] = transfers(&mark);
    EXPECT_EQ(uploaded2.size(), 0) << "unchanged files went up again: " << uploaded2.join(' ').toStdString();
    EXPECT_EQ(linked2.size(), 0) << linked2.join(' ').toStdString();

    // f1 changed (size and date), new.txt added, f2 deleted.
    const QString changed = docs + "/top/f1.txt";
    write("top/f1.txt", "a content that is new to the account");
    QFile f1(changed);
    ASSERT_TRUE(f1.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f1.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
    f1.close();
    write("new.txt", "a file the account does not hold");
    ASSERT_TRUE(QFile::remove(docs + "/top/f2.txt"));
    const QVariantMap third = backup();
    EXPECT_EQ(third.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(third, "fileCountConsideredForEngine"), "80");
    auto [uploaded3, linked3] = transfers(&mark);
    uploaded3.sort();
    EXPECT_EQ(uploaded3.join(' ').toStdString(), (docs + "/new.txt " + changed).toStdString());
    EXPECT_EQ(linked3.size(), 0) << linked3.join(' ').toStdString();
}

TEST_F(DedupBackupEndToEnd, AFileWhoseContentChangedGoesUpWithItsNewContent)
{
    qsizetype mark = 0;
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    transfers(&mark);

    // f1 takes a content no file had; f2 takes the content f3 already has.
    // Each keeps its name, with a later date.
    const QByteArray fresh("a content that is new to the account");
    const QString changed = docs + "/top/f1.txt", copied = docs + "/top/f2.txt";
    QFile f3(docs + "/top/f3.txt");
    ASSERT_TRUE(f3.open(QIODevice::ReadOnly));
    const QByteArray third = f3.readAll();
    write("top/f1.txt", fresh);
    write("top/f2.txt", third);
    const QDateTime later = QDateTime::currentDateTime().addSecs(120);
    for (const QString &p : {changed, copied}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(later, QFileDevice::FileModificationTime));
    }

    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded, QStringList{changed}) << "the new content goes up";
    EXPECT_EQ(linked, QStringList{copied}) << "the content the account holds is linked";
    const QMap<QString, QString> held = accountDatabase();
    EXPECT_EQ(held.value(changed), QString(QCryptographicHash::hash(fresh, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(held.value(copied), QString(QCryptographicHash::hash(third, QCryptographicHash::Md5).toHex()));
}

TEST_F(DedupBackupEndToEnd, TheFirstBackupDownloadsTheAccountDatabaseAndLinksToWhatTheAccountHeldBefore)
{
    ASSERT_TRUE(storeOtherComputersContents(store));
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "80");
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size(), 30);
    EXPECT_EQ(linked.size(), 50);
    // The account database holds the other computer's files and this one's.
    EXPECT_EQ(accountDatabase().size(), 90);
}

// With the one-run recreation chosen in root's settings, the first
// backup's own fill of the account database is that run, never pages.
TEST_F(DedupBackupEndToEnd, WithTheRecreationRunChosenTheFirstBackupFillsTheAccountDatabaseInOneRun)
{
    ASSERT_TRUE(storeOtherComputersContents(store));
    restartDaemon({}, {{"AccountDBRecreationRun", "1"}});
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size(), 30);
    EXPECT_EQ(linked.size(), 50);
    EXPECT_EQ(accountDatabase().size(), 90);
    const QString runs = store.section('/', 0, -3) + "/runs.jsonl";
    EXPECT_EQ(utilityRunsWith(runs, "--dedup-search3").size(), 1);
    EXPECT_TRUE(utilityRunsWith(runs, "--dedup-search").isEmpty());
}

TEST_F(DedupBackupEndToEnd, AFailedUploadSendsTheNextCopyOfItsContentInstead)
{
    // Three copies of one new content; the store cannot take the first
    // (a folder stands where it would go), the other two are fine.
    const QByteArray content("a content with three copies, the first of which cannot be stored");
    write("blocked.txt", content);
    write("zz/copy1.txt", content);
    write("zz/copy2.txt", content);
    ASSERT_TRUE(QDir().mkpath(store + "/files" + docs + "/blocked.txt/in-the-way"));
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    auto [uploaded, linked] = transfers(&mark);
    // The blocked copy was the one chosen first, and it failed.
    ASSERT_TRUE(uploaded.contains(docs + "/blocked.txt"));
    EXPECT_EQ(stats(first, "fileCountFailureForEngine"), "1");
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "82");
    // The next copy went up in its place and the last one links to it.
    const QStringList copies{docs + "/zz/copy1.txt", docs + "/zz/copy2.txt"};
    EXPECT_EQ(uploaded.count(copies.at(0)) + uploaded.count(copies.at(1)), 1);
    EXPECT_EQ(linked.count(copies.at(0)) + linked.count(copies.at(1)), 1);
    for (const QString &copy : copies) {
        QFile stored(store + "/files" + copy);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << copy.toStdString();
        EXPECT_EQ(stored.readAll(), content);
    }
    const QMap<QString, QString> held = accountDatabase();
    EXPECT_TRUE(held.contains(copies.at(0)) && held.contains(copies.at(1)));
    EXPECT_FALSE(held.contains(docs + "/blocked.txt"));
    // The utility named the failed file with its seek id and checksum: the
    // failure was read whole and handed to the error queue once.
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_EQ(text.count("ERRORQUEUE-FLOW: Starting error queue logic from operation manager"), 1);
    EXPECT_FALSE(text.contains("PARSER-ERROR")) << text.toStdString();
    EXPECT_TRUE(text.contains("/docs/blocked.txt Reason: Is a directory")) << text.toStdString();
    // The next copy goes up once the pool's last engine has ended, before
    // the link lists are asked for: they then find it stored. The failed
    // file no batch took is the last pass's: its copy is found and sent,
    // and no round after it has anything left to send.
    const qsizetype waiting = text.indexOf("ERRORQUEUE-FLOW:Backup COMPLETED,Waiting for pending backup failed backup files");
    const qsizetype found = text.indexOf("ERRORQUEUE-FLOW: Associated Backup items count 1");
    const qsizetype sent = text.indexOf("ERRORQUEUE-FLOW: checksum count: 1");
    EXPECT_LT(waiting, found) << text.toStdString();
    EXPECT_LT(found, sent) << text.toStdString();
    EXPECT_FALSE(text.contains("ERRORQUEUE-FLOW: Completing error queue operation from files creator"));
    EXPECT_FALSE(text.contains("ERRORQUEUE-FLOW:Start backup of the next copies")) << text.toStdString();
    const qsizetype asked = text.indexOf("LINK-FLOW:shouldStartLinkFileGeneration YES");
    EXPECT_GE(waiting, 0) << text.toStdString();
    EXPECT_LT(waiting, sent) << text.toStdString();
    EXPECT_LT(sent, asked) << text.toStdString();
    // The pool asked whether failed contents wait (they did); the last pass
    // for them, having sent the copy, started the link lists itself, or left
    // them to the pool while an engine still ran. Their end was marked once.
    const qsizetype pending = text.indexOf("ERRORQUEUE-FLOW:BACKUP-MANAGER:Inside pending check status: YES");
    EXPECT_GE(pending, 0) << text.toStdString();
    EXPECT_LT(pending, waiting) << text.toStdString();
    qsizetype passEnd = text.indexOf("LINK-FLOW:Error file list creation completed,Completing pending link operation");
    if (passEnd < 0)
        passEnd = text.indexOf("LINK-FLOW:Error file list creation,Waiting for error queue backup flow");
    EXPECT_LT(asked, passEnd) << text.toStdString();
    const qsizetype listsEnd = text.indexOf("LINK-FLOW:didCompleteLinkFileCration set completion state");
    EXPECT_EQ(text.count("LINK-FLOW:didCompleteLinkFileCration set completion state"), 1) << text.toStdString();
    EXPECT_LT(passEnd, listsEnd) << text.toStdString();
    // The last copy waited in the index for a stored copy: the generation
    // finds it stored in the account database and writes one list for it
    // (the lists beside the uploads came before, its count includes theirs).
    // The next pass ends it: with every file turned out once that list's
    // run has ended, else at the empty page. It closes with its count and
    // completes the lists.
    const qsizetype started = text.indexOf("LINK-FLOW:Staring Link File generation", passEnd);
    QList<QByteArray> generation{"LINK-FLOW:Post backup Account db match found count:1",
                                 " Write Link files number of inputFile 1 ",
                                 "LINK-FLOW:Post backup pending hashvalues count 0 fetchedRecordsCount: 1 nextOffset:"};
    const qsizetype allDone = text.indexOf("LINK-FLOW:All file processing completed 1", started);
    generation << (allDone >= 0 ? QByteArray("LINK-FLOW:All file processing completed,stop link file generation")
                                : QByteArray("LINK-FLOW:Link File list creation is complete at this part"));
    generation << "================Backup Associated link Files Count 41 Should continue state :1 ================"
               << "LINK-FLOW:didCompleteLinkFileCration set completion state";
    EXPECT_GE(started, 0) << text.toStdString();
    qsizetype at = started;
    for (const QByteArray &line : generation) {
        const qsizetype found = text.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n" << text.toStdString();
        at = std::max(at, found);
    }
    EXPECT_EQ(text.count("LINK-FLOW:Staring Link File generation"), 1);
    EXPECT_FALSE(text.contains("LINK-FLOW:Post backup hvchecksum table match")) << "the account database answered";
}

TEST_F(DedupBackupEndToEnd, AFailedUploadWithNoOtherCopyEndsTheErrorQueueOnce)
{
    // One new content in one file, which the store cannot take: the last
    // pass for failed files finds no other copy and ends the error queue.
    write("only.txt", "a content with one copy only, which cannot be stored");
    ASSERT_TRUE(QDir().mkpath(store + "/files" + docs + "/only.txt/in-the-way"));
    const QVariantMap first = backup();
    EXPECT_EQ(stats(first, "fileCountFailureForEngine"), "1");
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "80");
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    const qsizetype pending = text.indexOf("ERRORQUEUE-FLOW:BACKUP-MANAGER:Inside pending check status: YES");
    const qsizetype counted = text.indexOf("ERRORQUEUE-FLOW: checksum count: 0");
    const qsizetype ended = text.indexOf("ERRORQUEUE-FLOW: Completing error queue operation from files creator");
    EXPECT_GE(pending, 0) << text.toStdString();
    EXPECT_LT(pending, counted) << text.toStdString();
    EXPECT_LT(counted, ended) << text.toStdString();
    EXPECT_EQ(text.count("Operation Did Complete With Status 0"), 1) << text.toStdString();
}

TEST_F(DedupBackupEndToEnd, ABatchOfFailedUploadsSendsTheNextCopiesWhileThePoolStillRuns)
{
    // 4,000 new contents with two copies each; the store cannot take the
    // first copy of any of them. A full batch of failed contents sends the
    // next copies to the running pool, not after it.
    // The copies lie in a second entry of the set, walked after the first:
    // the blocked copies are the ones listed first.
    constexpr int kContents = 4000;
    const QString copies = home + "/copies";
    for (int i = 0; i < kContents; ++i) {
        const QByteArray content = "failing content " + QByteArray::number(i);
        write(QStringLiteral("b%1.txt").arg(i), content);
        QDir().mkpath(copies);
        QFile c(copies + QStringLiteral("/c%1.txt").arg(i));
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(content);
        ASSERT_TRUE(QDir().mkpath(store + "/files" + docs + QStringLiteral("/b%1.txt/in-the-way").arg(i)));
    }
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs, copies}));
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", docs}, {"1", copies}}));
    // Thousands of failures would push the first lines out of a capped trace.
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/RetainDetails.plist"),
                                        QVariantMap{{"ShouldRetainLogs", "1"}}, PropertyList::Format::Xml, 0644));
    qsizetype mark = 0;
    const QVariantMap first = backup();
    auto [uploaded, linked] = transfers(&mark);
    ASSERT_TRUE(uploaded.contains(docs + "/b0.txt")) << "the blocked copies were not the ones listed first";
    // Every file counted once: the blocked copies failed, the others went up.
    EXPECT_EQ(stats(first, "fileCountConsideredForEngine").toInt(), 80 + 2 * kContents);
    EXPECT_EQ(stats(first, "fileCountFailureForEngine").toInt(), kContents);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine").toInt(), 80 + kContents);
    for (int i = 0; i < kContents; i += 397) {
        const QString copy = copies + QStringLiteral("/c%1.txt").arg(i);
        EXPECT_EQ(uploaded.count(copy), 1) << copy.toStdString();
        EXPECT_EQ(linked.count(copy), 0) << copy.toStdString();
    }
    qsizetype copiesUp = 0;
    for (const QString &p : std::as_const(uploaded))
        copiesUp += p.startsWith(copies + "/c") ? 1 : 0;
    EXPECT_EQ(copiesUp, kContents);
    // The batch went to the pool before its end; nothing was left for the
    // round after it.
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    const qsizetype batch = text.indexOf("ERRORQUEUE-FLOW: Found associated backup items count 4000 passed count:4000");
    const qsizetype poolEnd = text.indexOf("Engines Controller Completed All Engines Processing");
    ASSERT_GE(batch, 0);
    ASSERT_GE(poolEnd, 0);
    EXPECT_LT(batch, poolEnd);
    EXPECT_LT(text.indexOf("ERRORQUEUE-FLOW: Associated Backup items count 4000"), batch);
    EXPECT_FALSE(text.contains("ERRORQUEUE-FLOW:Start backup of the next copies"));
}

TEST_F(DedupBackupEndToEnd, CopiesOfStoredContentsLinkWhileLaterUploadsStillRun)
{
    // 3,000 more contents in two files each: their uploads take four lists,
    // two engines run them. The stand-in holds the third list's upload run
    // until a link run has started: only links that start while uploads
    // still go on let it on.
    constexpr int kContents = 3000;
    writeContentsInTwoCopies(kContents);
    QFile faults(store.section('/', 0, -3) + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"match": "Backup/File_2", "after_link_runs": 1}])");
    faults.close();
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine").toInt(), 80 + 2 * kContents);

    // The run log in the order the runs started.
    qsizetype firstLink = -1, heldUpload = -1, lastUpload = -1, line = 0;
    for (const QStringList &args : runArguments()) {
        const bool link = args.contains("--create-link");
        const bool upload = isUploadRun(args);
        if (link && firstLink < 0)
            firstLink = line;
        if (upload && !args.filter("Backup/File_2").isEmpty())
            heldUpload = line;
        if (upload)
            lastUpload = line;
        ++line;
    }
    ASSERT_GE(heldUpload, 0) << "the uploads took fewer than three lists";
    ASSERT_GE(firstLink, 0);
    EXPECT_LT(firstLink, heldUpload);
    EXPECT_LT(firstLink, lastUpload);

    // The same result as links after every upload.
    expectEachContentUpOnceAndTheCopiesLinked(kContents, &mark);
}

TEST_F(DedupBackupEndToEnd, TheFirstUploadsStartWhileLaterChecksumRunsStillGo)
{
    // One checksum run at a time, and 6,080 files: the pass takes them in
    // two runs, 4,000 rows and the rest. The stand-in holds the second run
    // until an upload run has started: only uploads of the rows the first
    // run settled, started while the pass still goes on, let it on.
    ASSERT_NO_FATAL_FAILURE(restartWithOneChecksumRunAtATime());

    constexpr int kContents = 3000;
    writeContentsInTwoCopies(kContents);
    QFile faults(store.section('/', 0, -3) + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"match": "/input_1.txt", "after_run_with": "/Backup/File_"}])");
    faults.close();
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine").toInt(), 80 + 2 * kContents);

    qsizetype firstUpload = -1, lastChecksumRun = -1, checksumRuns = 0, line = 0;
    for (const QStringList &args : runArguments()) {
        if (isUploadRun(args) && firstUpload < 0)
            firstUpload = line;
        if (args.contains("--create-chk")) {
            ++checksumRuns;
            lastChecksumRun = line;
        }
        ++line;
    }
    EXPECT_EQ(checksumRuns, 2);
    ASSERT_GE(firstUpload, 0);
    // The held run logs itself once it is let on: the first upload came
    // before the last checksum run started, let alone ended.
    EXPECT_LT(firstUpload, lastChecksumRun);

    expectEachContentUpOnceAndTheCopiesLinked(kContents, &mark);
}

TEST_F(DedupBackupEndToEnd, ALinkThatCannotBeMadeIsUploadedInstead)
{
    qsizetype mark = 0;
    const QVariantMap first = backup();
    ASSERT_EQ(first.value("completionStatus").toInt(), 0);
    transfers(&mark);
    // The links made left their marker, which the backup's end took up.
    // The daemon hands that on to its main thread after the completion
    // frame has gone out, so the line may follow the frame a little.
    const QString tracePath = root.file("/var/log/solvane/DaemonTrace.log");
    EXPECT_TRUE(waitFor(
        [&] {
            QFile trace(tracePath);
            return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("Start of recreateRepoDBPostBackupCompletion");
        },
        30000));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(home + "/.local/share/Solvane/Root/" + kUser + "/tempSoftLink.plist"); },
                        30000));

    // The store lost both copies of content 0 without the account database
    // hearing of it: a new copy of that content cannot link there.
    for (const char *lost : {"/deep/er/f0.txt", "/deep/er/f40.txt"})
        ASSERT_TRUE(QFile::remove(store + "/files" + docs + lost)) << lost;
    const QByteArray content = QByteArray("content number 0") + QByteArray(200, 'x');
    write("copies/c0.txt", content);
    const QVariantMap second = backup();
    EXPECT_EQ(second.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(second, "fileCountFailureForEngine").toInt(), 0);
    EXPECT_EQ(stats(second, "fileCountSuccessForEngine").toInt(), 1);
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded, QStringList{docs + "/copies/c0.txt"});
    EXPECT_EQ(linked, QStringList());
    QFile stored(store + "/files" + docs + "/copies/c0.txt");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), content);
    EXPECT_TRUE(accountDatabase().contains(docs + "/copies/c0.txt"));
}

TEST_F(DedupBackupEndToEnd, FilesWhoseLinksFailedGoUpInBatchesOf2000AndTheRestEachCountedOnce)
{
    constexpr int kContents = 2500;
    for (int i = 0; i < kContents; ++i)
        write(QStringLiteral("many/m%1.txt").arg(i), "many content " + QByteArray::number(i));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/RetainDetails.plist"),
                                        QVariantMap{{"ShouldRetainLogs", "1"}}, PropertyList::Format::Xml, 0644));
    qsizetype mark = 0;
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    transfers(&mark);
    // The store lost those contents without the account database hearing
    // of it: new copies of them cannot link there.
    for (int i = 0; i < kContents; ++i)
        ASSERT_TRUE(QFile::remove(store + "/files" + docs + QStringLiteral("/many/m%1.txt").arg(i)));
    for (int i = 0; i < kContents; ++i)
        write(QStringLiteral("again/a%1.txt").arg(i), "many content " + QByteArray::number(i));
    const QVariantMap second = backup();
    EXPECT_EQ(second.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(second, "fileCountFailureForEngine").toInt(), 0);
    EXPECT_EQ(stats(second, "fileCountSuccessForEngine").toInt(), kContents);
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(linked, QStringList());
    uploaded.sort();
    EXPECT_EQ(uploaded.size(), kContents);
    uploaded.removeDuplicates();
    EXPECT_EQ(uploaded.size(), kContents);
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_TRUE(text.contains("Link-Failed-Flow:Start bakcup for link failed files count 2000 "));
    EXPECT_TRUE(text.contains("Link-Failed-Flow:Start bakcup for link failed files count 500 "));
}

// The end of a backup leaves in the trace what the index still holds: the
// files without a checksum always, and the counts and the files that did
// not go up while the operations' files are kept for a support case.
TEST_F(DedupBackupEndToEnd, TheEndOfABackupTracesWhatTheIndexStillHolds)
{
    const struct {
        const char *retain;
        bool counts;
    } cases[] = {{"0", false}, {"1", true}};
    const QString tracePath = root.file("/var/log/solvane/InteractiveTrace.log");
    auto traceText = [&] {
        QFile f(tracePath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.retain);
        ASSERT_TRUE(PropertyList::writeFile(root.file("/var/lib/solvane/RetainDetails.plist"),
                                            QVariantMap{{"ShouldRetainLogs", "0"}, {"ShouldRetainCoreOperationFiles", c.retain}}));
        const qsizetype from = traceText().size();
        ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
        const QByteArray text = traceText().mid(from);
        EXPECT_EQ(text.count("[OnlineBackup] get EmptyChecksum total file count for profile after backup 0 "), 1)
            << text.right(4000).toStdString();
        EXPECT_EQ(text.contains("[OnlineBackup] Total files in DB : 80\n Files backedup count : "), c.counts)
            << text.right(4000).toStdString();
        // Deduplication from the settings: the considered files are not listed.
        EXPECT_FALSE(text.contains("Considered failed Files"));
    }
}

TEST_F(DedupBackupEndToEnd, EveryFileBackedUpIsARowOfTheAccountDatabaseWhateverTheLastBatchHolds)
{
    // 99 files (19 new contents beside the fixture's 80 files), then 250:
    // partial last batches of uploads and of links each time.
    for (int i = 0; i < 19; ++i)
        write(QStringLiteral("more/n%1.txt").arg(i), "new content " + QByteArray::number(i));
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    QMap<QString, QString> held = accountDatabase();
    EXPECT_EQ(held.size(), 99);
    EXPECT_EQ(tree(docs).size(), 99);
    for (int i = 0; i < 151; ++i)
        write(QStringLiteral("most/m%1.txt").arg(i), "most content " + QByteArray::number(i % 75));
    const QVariantMap second = backup();
    ASSERT_EQ(second.value("completionStatus").toInt(), 0);
    held = accountDatabase();
    ASSERT_EQ(held.size(), 250);
    const QMap<QString, QByteArray> files = tree(docs);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        EXPECT_TRUE(held.contains(docs + u'/' + it.key())) << it.key().toStdString();
}

TEST_F(DedupBackupEndToEnd, NoRowGoesIntoAnAccountDatabaseThatWasNotDownloadedAndTheNextBackupHoldsEveryFile)
{
    // The download cannot make its folder (in the daemon's own runs of the
    // account): the account database stays one that was not downloaded.
    const QString blocker = root.file("/var/lib/solvane/core-runs/" + kProfile + "/" + kUser + "/Operation");
    QDir().mkpath(QFileInfo(blocker).path());
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qsizetype mark = 0;
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "80");
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size() + linked.size(), 80);
    EXPECT_TRUE(accountDatabase().isEmpty());
    // The uploads waited beside the checksum table, the links were left to
    // the download, and the run's checksum state was cleared after them.
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_TRUE(text.contains("ServerDBUpdater:Starting for user :" + kUser.toUtf8() + " profile:" + kProfile.toUtf8()));
    EXPECT_TRUE(text.contains("CheckSumUpdater:Insert/Update records count:"));
    EXPECT_TRUE(text.contains("ServerDBUpdater:Link:Account database not downloaded"));
    EXPECT_TRUE(text.contains("MasterDBUpdater:Clear checksum result 1"));
    EXPECT_TRUE(text.contains("MasterDBUpdater:reset flag status 1"));

    // Downloaded by the next backup, it holds every file (and the session
    // logs the runs sent up, which the download lists too).
    ASSERT_TRUE(QFile::remove(blocker));
    const QVariantMap second = backup();
    EXPECT_EQ(second.value("completionStatus").toInt(), 0);
    const QStringList held = accountDatabase().keys();
    EXPECT_EQ(held.filter(QRegularExpression("^" + QRegularExpression::escape(docs + "/"))).size(), 80);
}

// Another connection holds the account database for writing while a
// backup downloads it: no page can be stored, so the download ends failed
// and stays due, never taken for complete; the next backup downloads the
// account's list whole.
TEST_F(DedupBackupEndToEnd, AnAccountDatabaseThatTakesNoPageLeavesTheDownloadDue)
{
    // Another computer stored ten contents under its own paths.
    for (int c = 0; c < 10; ++c) {
        const QString path = store + QStringLiteral("/files/other/x%1.txt").arg(c);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("another computer's ") + QByteArray::number(c));
    }
    // The first backup cannot download (its folder, in the daemon's runs
    // of the account, is taken by a file): the account database is made,
    // and not filled.
    const QString blocker = root.file("/var/lib/solvane/core-runs/" + kProfile + "/" + kUser + "/Operation");
    QDir().mkpath(QFileInfo(blocker).path());
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    ASSERT_TRUE(QFile::remove(blocker));
    const QString marker = accounts + "/LDBDedup/AccountDBDownloading.txt";
    ASSERT_TRUE(QFileInfo::exists(marker));

    Database lock(accountDatabasePath());
    ASSERT_TRUE(lock.openWithFlags(Database::kOpenReadWrite));
    ASSERT_TRUE(lock.executeUpdate("BEGIN IMMEDIATE"));
    start(0);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    QByteArray traced;
    const bool downloadEnded = waitFor([&] {
        trace.close();
        traced = trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
        return traced.contains("Server Account DB Failed to insert in DB") || traced.contains("Account DB download completed");
    }, 90000);
    ASSERT_TRUE(lock.rollback());
    ASSERT_TRUE(downloadEnded) << "the download never ended";
    completion();
    trace.close();
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    traced = trace.readAll();
    EXPECT_TRUE(
        traced.contains("Server Account DB Failed to insert in DB for user: " + kUser.toUtf8() + " in profile: " + kProfile.toUtf8()));
    // The run hears it, and goes on with what the database holds.
    QFile runTrace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(runTrace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(runTrace.readAll().contains("The account database download did not complete"));
    EXPECT_FALSE(traced.contains("Account DB download completed")) << "a download that stored nothing was taken for complete";
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the download is no longer due";

    // Free again, the next backup downloads the account's list.
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    EXPECT_EQ(accountDatabase().keys().filter(QRegularExpression("^/other/")).size(), 10)
        << accountDatabase().keys().join(' ').toStdString();
}

TEST_F(DedupBackupEndToEnd, AnAccountListPageThatMovesNoFurtherEndsTheDownloadAndTheBackupGoesOn)
{
    // The service's page holds a row without a row reference: the next page
    // would start where this one did. Served so up to 50 times.
    const QString row = R"(<item fname="/ghost/x.txt" checksum="0123456789abcdef0123456789abcdef" version="1" )"
                        R"(soft_link="0" fullpath_seekid="77" offset="0000000000000000000000000000" />)";
    ASSERT_GT(row.size(), 100);
    const QString faultFile = store.section('/', 0, -3) + "/faults.json";
    {
        QFile faults(faultFile);
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"text", row}, {"stream", "output"}, {"fail", true},
                                                          {"match", "AccountServerDBDownload"}, {"count", 50}}})
                         .toJson());
    }
    ASSERT_EQ(::chown(QFile::encodeName(faultFile).constData(), kOwner, kOwner), 0);
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    EXPECT_EQ(stats(first, "fileCountSuccessForEngine"), "80");
    // One page, not page after page from row 0.
    int pages = 0;
    for (const QStringList &args : runArguments())
        if (!args.filter("AccountServerDBDownload").isEmpty()) {
            ++pages;
            EXPECT_TRUE(args.contains("--rowid=0")) << args.join(' ').toStdString();
        }
    EXPECT_EQ(pages, 1);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("the page after row 0 gave no further row reference; the download ends"));
    // The download did not complete: it is due again, from the row reached.
    EXPECT_TRUE(QFileInfo::exists(accounts + "/LDBDedup/AccountDBDownloading.txt"));
    QFile rowId(accounts + "/LDBDedup/AccountDBLastRowID.txt");
    ASSERT_TRUE(rowId.open(QIODevice::ReadOnly));
    EXPECT_EQ(rowId.readAll(), "0");
}

// The service refuses the computer's device: the download is not tried
// again at once with the same device id; it ends, failed, keeps the time
// for the 30-minute wait and the row reached, and the backup goes on.
TEST_F(DedupBackupEndToEnd, ADeviceRefusedByTheAccountListEndsTheDownloadForTheWait)
{
    const QString faultFile = store.section('/', 0, -3) + "/faults.json";
    {
        QFile faults(faultFile);
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"text", "svvorn error: Invalid device id"}, {"fail", true},
                                                          {"match", "AccountServerDBDownload"}, {"count", 1}}})
                         .toJson());
    }
    ASSERT_EQ(::chown(QFile::encodeName(faultFile).constData(), kOwner, kOwner), 0);
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    int pages = 0;
    for (const QStringList &args : runArguments())
        pages += args.filter("AccountServerDBDownload").isEmpty() ? 0 : 1;
    EXPECT_EQ(pages, 1);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    // A refused device is the download's failure, not an error to retry.
    EXPECT_TRUE(traced.contains("SVServerDatabaseDownlaoder : sever database download failed:svvorn error: Invalid device id"));
    EXPECT_FALSE(traced.contains("Retry error received during server database download"));
    EXPECT_FALSE(traced.contains("Will retry server database download"));
    // The download's thread writes the time just after the trace.
    EXPECT_TRUE(waitFor([&] {
        return PropertyList::readDictionary(accounts + "/LDBDedup/AccountDBDownloadError.plist")
            .value("lastServerDownloadTime")
            .toDateTime()
            .isValid();
    }, 30000)) << QDir(accounts + "/LDBDedup").entryList(QDir::Files).join(u',').toStdString();
    EXPECT_TRUE(QFileInfo::exists(accounts + "/LDBDedup/AccountDBDownloading.txt"));
}

// A network failure of the account list's page is a passing one: the
// daemon runs the page again on the retry port, the download completes and
// the backup goes on with the account database.
TEST_F(DedupBackupEndToEnd, APassingNetworkFailureOfTheAccountListIsRunAgainAndTheDownloadCompletes)
{
    const QString faultFile = store.section('/', 0, -3) + "/faults.json";
    {
        QFile faults(faultFile);
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"text", "svvorn: connect: Network is unreachable"}, {"fail", true},
                                                          {"exit", 10}, {"match", "AccountServerDBDownload"}, {"count", 1}}})
                         .toJson());
    }
    ASSERT_EQ(::chown(QFile::encodeName(faultFile).constData(), kOwner, kOwner), 0);
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    QStringList ports;
    for (const QStringList &args : runArguments())
        if (!args.filter("AccountServerDBDownload").isEmpty())
            ports << args.filter("--port=").value(0);
    EXPECT_EQ(ports, (QStringList{"--port=443", "--port=4437"}));
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    EXPECT_FALSE(traced.contains("sever database download failed")) << traced.right(3000).toStdString();
    EXPECT_TRUE(traced.contains("SVServerDatabaseDownlaoder: Account DB download completed"));
    EXPECT_FALSE(QFileInfo::exists(accounts + "/LDBDedup/AccountDBDownloading.txt"));
    EXPECT_FALSE(QFileInfo::exists(accounts + "/LDBDedup/AccountDBDownloadError.plist"));
    EXPECT_EQ(accountDatabase().size(), 80);
}

// Deduplication switched on for a new account: the daemon downloads the
// account database and the repository database, both.
TEST_F(DedupBackupEndToEnd, DeduplicationSwitchedOnDownloadsBothDatabases)
{
    const QString folder = accounts + "/LDBDedup/";
    send("DeduplicationState", QVariantMap{{"UserName", kUser}, {"Profile", kProfile}, {"DeviceId", "dev-dd"}, {"Deduplication", true}});
    const auto downloaded = [&](const char *database, const char *marker) {
        return QFileInfo::exists(folder + kUser + database) && !QFileInfo::exists(folder + marker);
    };
    EXPECT_TRUE(waitFor([&] { return downloaded("_account.hv", "AccountDBDownloading.txt"); }, 60000));
    EXPECT_TRUE(waitFor([&] { return downloaded("_repo.hv", "RepoDBDownloading.txt"); }, 60000))
        << QDir(folder).entryList(QDir::Files).join(u',').toStdString();
    int repositoryPages = 0;
    for (const QStringList &args : runArguments())
        repositoryPages += args.contains("--dedup-search2") ? 1 : 0;
    EXPECT_EQ(repositoryPages, 1);
    // The enable check and the per-profile start read the user's files off
    // the daemon's main thread.
    QFile daemonTrace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(daemonTrace.open(QIODevice::ReadOnly));
    const QByteArray traced = daemonTrace.readAll();
    EXPECT_TRUE(traced.contains("StartServerDBAsyncOperation method , Usertype : 1"));
    for (const QByteArray &line : traced.split('\n'))
        EXPECT_FALSE(line.contains("A read below a home on the main thread") && line.contains(accounts.toUtf8()))
            << line.toStdString();
}

TEST_F(DedupBackupEndToEnd, DeduplicationSwitchedOffOnANewBucketEmptiesTheDedupFolder)
{
    const QVariantMap first = backup();
    EXPECT_EQ(first.value("completionStatus").toInt(), 0);
    const QString folder = home + "/.local/share/Solvane/Accounts/" + kUser + "/LDBDedup";
    ASSERT_TRUE(QFileInfo::exists(folder + "/" + kUser + "_account.hv"));
    send("DeduplicationState",
         QVariantMap{{"UserName", kUser}, {"Profile", kProfile}, {"Deduplication", false}, {"isNewlyBucketCreated", true}});
    EXPECT_TRUE(waitFor([&] { return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }, 30000));
}

TEST_F(DedupBackupEndToEnd, ALockedAccountDatabaseIsWaitedForAndOnlyTheNewFilesGoUpWithTrueCounts)
{
    qsizetype mark = 0;
    // Another connection holds the account database locked until the sync
    // check has found it busy; then it lets go.
    Database lock(accountDatabasePath());
    lockAfterABackupAndFiftyNewFiles(lock, &mark);
    if (HasFatalFailure())
        return;
    start(0);
    const bool waited = waitFor(
        [&] {
            QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
            return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("the account database is busy");
        },
        90000);
    ASSERT_TRUE(lock.rollback());
    const QVariantMap done = completion();
    EXPECT_TRUE(waited) << "the sync check never waited for the lock";
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size(), 50);
    EXPECT_EQ(linked.size(), 0);
    for (const QString &p : std::as_const(uploaded))
        EXPECT_TRUE(p.startsWith(docs + "/new/")) << p.toStdString();
    EXPECT_EQ(stats(done, "fileCountConsideredForEngine"), "130");
    EXPECT_EQ(stats(done, "fileCountSuccessForEngine"), "50");
    EXPECT_EQ(accountDatabase().size(), 130);
}

TEST_F(DedupBackupEndToEnd, AnAccountDatabaseLockedForTheWholeRunSendsNothingAgainAndTheRunFails)
{
    qsizetype mark = 0;
    Database lock(accountDatabasePath());
    lockAfterABackupAndFiftyNewFiles(lock, &mark);
    if (HasFatalFailure())
        return;
    start(0);
    const QVariantMap done = completion();
    ASSERT_TRUE(lock.rollback());
    // Unchecked files are not taken for new: nothing goes up again, and
    // the run is no success.
    auto [uploaded, linked] = transfers(&mark);
    EXPECT_EQ(uploaded.size() + linked.size(), 0);
    EXPECT_EQ(done.value("completionStatus").toInt(), 1);
    EXPECT_EQ(stats(done, "fileCountSuccessForEngine"), "0");
    // A failed run says how many of its files failed.
    EXPECT_TRUE(done.value("statsData").toMap().value("errorString").toString().contains(
        QStringLiteral("of 130 files could not be backed up")))
        << done.value("statsData").toMap().value("errorString").toString().toStdString();
    EXPECT_EQ(accountDatabase().size(), 80);
}


// The account database refuses a run's records after its files were
// stored; it is still held when the next backup starts, so they stay kept
// while that backup rebuilds its file index. The files count as backed up
// from then on and never go up again: the kept records are their only way
// into the account database.
TEST_F(DedupBackupEndToEnd, RecordsTheAccountDatabaseRefusedOutliveTheNextBackupsNewIndex)
{
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    for (int i = 0; i < 50; ++i)
        write(QStringLiteral("new/n%1.txt").arg(i), "a new content " + QByteArray::number(i));
    const QString top = store.section('/', 0, -3);
    const QString gate = top + "/gate";
    QFile faults(top + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(QByteArray("[{\"match\": \"/Backup/File_\", \"hold_until\": \"") + gate.toUtf8() + "\"}]");
    faults.close();
    start(0);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(gate + ".waiting"); }, 90000));
    Database lock(accountDatabasePath());
    ASSERT_TRUE(lock.openWithFlags(Database::kOpenReadWrite));
    ASSERT_TRUE(lock.beginTransaction());
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_EQ(completion().value("completionStatus").toInt(), 0);
    const QString daemonTrace = root.file("/var/log/solvane/DaemonTrace.log");
    auto refusedKeptWrites = [&] {
        QFile f(daemonTrace);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("ServerDBUpdater:Kept records count:50 result:0") : 0;
    };
    // The run's own end could not write them either.
    ASSERT_TRUE(waitFor([&] { return refusedKeptWrites() >= 1; }, 30000));
    start(0);
    // The next backup's first try is refused as well; then the account
    // database is free for the rest of that backup.
    ASSERT_TRUE(waitFor([&] { return refusedKeptWrites() >= 2; }, 90000));
    ASSERT_TRUE(lock.rollback());
    ASSERT_EQ(completion().value("completionStatus").toInt(), 0);
    QMap<QString, QString> held;
    EXPECT_TRUE(waitFor([&] { return (held = accountDatabase()).size() == 130; }, 30000)) << held.size();
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(held.contains(docs + QStringLiteral("/new/n%1.txt").arg(i))) << i;
}

#endif

} // namespace
