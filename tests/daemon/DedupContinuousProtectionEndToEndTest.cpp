// Continuous protection of an account whose deduplication is enabled,
// through the real daemon and the utility stand-in: after a backup the
// account's enumerator still takes the changes, a changed file goes up in
// a continuous run on the timer, a tick while a backup runs starts nothing,
// and a sign-in enumerates the account's set.
#include "DaemonEndToEnd.h"
#include "FileStateTestSupport.h"

#include "db/Database.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("kone@example.com");
const QString kServer = QStringLiteral("store1.example");
// Continuous protection every 2 minutes; time runs 20 times faster, so a
// tick comes every 6 seconds.
constexpr int kTimeScale = 20;
constexpr int kTickMs = 120000 / kTimeScale;

class DedupContinuousProtectionEndToEnd : public DaemonEndToEndFixture {
protected:
    DedupContinuousProtectionEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        store = account;
        runsLog = store.section('/', 0, -3) + "/runs.jsonl";
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist", QVariantMap{{"deduplicationEnabled", true}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist",
                                            QVariantMap{{"device_id", "dev-kone"}, {"server_root", "/"}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist",
                                            QVariantMap{{"Enabled", 1}, {"Frequency", 2}, {"Username", kUser}}));
        docs = home + "/docs";
        for (int i = 0; i < 20; ++i)
            write(QStringLiteral("top/f%1.txt").arg(i), "content " + QByteArray::number(i) + QByteArray(100 + i, 'y'));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", docs}}));
        // The test root lies under /tmp, which the Linux default list leaves out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
        ASSERT_TRUE(handHomeToOwner(false));
    }
    // The console user signed in to the account before the daemon started
    // (its start-up then enumerates the set and watches it).
    void signedInBeforeStart()
    {
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}}));
    }
    void startDaemon(int timeScale = kTimeScale)
    {
        ASSERT_TRUE(DaemonEndToEndFixture::startDaemon({{"SOLVANE_TIME_SCALE", QString::number(timeScale)}}));
        ASSERT_TRUE(registerClient(kUser, 30000));
    }
    void write(const QString &name, const QByteArray &content)
    {
        const QString path = docs + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void startBackup()
    {
        client->send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                                        {"operationDetailedType", 0}, {"operationStartType", 0},
                                                        {"actionType", 0}, {"serverType", 1}});
    }
    qsizetype completions() const
    {
        qsizetype n = 0;
        for (const QVariantMap &f : client->frames)
            if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6)
                ++n;
        return n;
    }
    // A manual backup from start to completion.
    void backup()
    {
        const qsizetype before = completions();
        startBackup();
        ASSERT_TRUE(waitFor([&] { return completions() > before; }, 120000)) << "the backup did not complete";
        ASSERT_TRUE(waitFor([&] { return !running(); }, 10000));
    }
    bool running() const
    {
        return !PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).value(kUser).toList().isEmpty();
    }
    int traceCount(const QByteArray &needle, const QString &log = QStringLiteral("DaemonTrace.log")) const
    {
        QFile f(root.file("/var/log/solvane/" + log));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(needle)) : 0;
    }
    // The daemon started signed in, the set backed up, the continuous
    // protection timer running and nothing running.
    void backedUpWithTheTimerRunning()
    {
        signedInBeforeStart();
        startDaemon();
        backup();
        ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));
        ASSERT_TRUE(waitFor([&] { return !running(); }, 30000));
    }
    // Renames a file with the stand-in holding checksum-less runs until a
    // new gate file exists, and waits for the held seek-id run.
    void renameWithItsSeekIdRunHeld(const QString &from, const QString &to, QString *gate, qsizetype *mark)
    {
        const QString top = store.section('/', 0, -3);
        *gate = top + "/seek-gate-" + QFileInfo(to).fileName();
        QFile faults(top + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"match", "--no-checksum"}, {"hold_until", *gate}}}).toJson());
        faults.close();
        *mark = runCount();
        ASSERT_TRUE(QFile::rename(from, to));
        ASSERT_TRUE(waitFor([&] { return QFile::exists(*gate + ".waiting"); }, 3 * kTickMs + 60000)) << "no seek-id run";
    }
    int continuousRuns() const { return traceCount("Starting Vorn CDP backup"); }
    // The summary of the run that ended last.
    QString lastSummary() const
    {
        QString latest;
        QDateTime when;
        for (QDirIterator it(home + "/.local/share/Solvane/SessionLogsNew", {"*.summary"}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QFileInfo info(it.next());
            if (!when.isValid() || info.lastModified() >= when) {
                when = info.lastModified();
                latest = info.filePath();
            }
        }
        QFile file(latest);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The set's files the stand-in's runs uploaded, from run number from on.
    QStringList uploadedSince(qsizetype from) const { return runEntriesSince(from, "uploaded"); }
    QStringList linkedSince(qsizetype from) const { return runEntriesSince(from, "linked"); }
    QStringList runEntriesSince(qsizetype from, const QString &key) const
    {
        QStringList out;
        QFile log(runsLog);
        if (!log.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (qsizetype i = from; i < lines.size(); ++i)
            for (const QJsonValue &v : QJsonDocument::fromJson(lines.at(i)).object().value(key).toArray())
                if (v.toString().startsWith(docs + u'/'))
                    out << v.toString();
        return out;
    }
    // The stand-in's checksum runs, in order: {"paths", "no_checksum"}.
    QList<QVariantMap> checksumRuns() const
    {
        QList<QVariantMap> runs;
        QFile log(store.section('/', 0, -3) + "/create-chk.jsonl");
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    runs << QJsonDocument::fromJson(line).toVariant().toMap();
        return runs;
    }
    qsizetype runCount() const
    {
        QFile log(runsLog);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
    }
    // The stand-in's seek ids: stable for a path.
    static QString seekIdOf(const char *kind, const QString &path)
    {
        return QString(QCryptographicHash::hash(QByteArray(kind) + ':' + path.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    }
    // The given hvfile columns of a file's row, as texts (empty without a row).
    static QStringList fileRow(const QString &dbPath, const QString &columns, const QString &path)
    {
        Database db(dbPath);
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return {};
        ResultSet rows = db.executeQuery("SELECT hvfolder.NAME, hvfile.NAME, " + columns
                                         + " FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID");
        while (rows.next()) {
            if (rows.stringForColumnIndex(0).mid(1).chopped(1) + rows.stringForColumnIndex(1).mid(1).chopped(1) != path)
                continue;
            QStringList out;
            for (qsizetype i = 0; i <= columns.count(u','); ++i)
                out << rows.stringForColumnIndex(int(2 + i));
            return out;
        }
        return {};
    }
    // The content checksum the account database holds for a file.
    QString heldChecksum(const QString &path) const
    {
        return fileRow(accounts + "/LDBDedup/" + kUser + "_account.hv", "hvfile.HASH_VALUE", path).value(0);
    }
    static QString md5Of(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex())
                                           : QString();
    }
    qint64 indexRows() const { return indexFileRows(accounts + "/LDB/" + kUser + ".hv"); }
    // A file's row in the index: {BACKUP_STATUS, CDP_CONSIDERED, EXCLUDED}, empty without one.
    QVariantMap indexRow(const QString &path) const
    {
        const QStringList row = fileRow(accounts + "/LDB/" + kUser + ".hv",
                                        "hvfile.BACKUP_STATUS, hvfile.CDP_CONSIDERED, hvfile.EXCLUDED", path);
        if (row.isEmpty())
            return {};
        return {{"BACKUP_STATUS", row.at(0).toInt()}, {"CDP_CONSIDERED", row.at(1).toInt()}, {"EXCLUDED", row.at(2).toInt()}};
    }
    void writeSettings(const QVariantMap &entry)
    {
        QVariantMap all = entry;
        all.insert("Default Exclusion", QVariantMap{{"/proc", true}});
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist", QVariantMap{{kUser, all}}));
        ASSERT_TRUE(handHomeToOwner(false));
    }
    void TearDown() override
    {
        if (!HasFailure())
            return;
        for (const QString &name : QDir(root.file("/var/log/solvane")).entryList(QDir::Files)) {
            QFile f(root.file("/var/log/solvane/" + name));
            if (f.open(QIODevice::ReadOnly))
                std::cerr << "---- " << name.toStdString() << "\n" << f.readAll().right(5000).toStdString() << "\n";
        }
    }

    QString store, runsLog, docs;
};

TEST_F(DedupContinuousProtectionEndToEnd, AfterABackupAChangedFileGoesUpInAContinuousRunWithinTwoTicks)
{
    signedInBeforeStart();
    startDaemon();
    backup();
    ASSERT_EQ(continuousRuns(), 0);
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));

    const qsizetype mark = runCount();
    QElapsedTimer clock;
    clock.start();
    write("top/f3.txt", "changed after the backup");
    write("top/added.txt", "added after the backup");
    // Saved as editors save: written outside the set, then moved over a
    // backed-up file; its date older than the backed-up one's.
    const QString outside = home + "/outside.txt";
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("saved elsewhere, moved over f4");
    }
    const struct timeval old[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(outside).constData(), old), 0);
    ASSERT_EQ(::rename(QFile::encodeName(outside).constData(), QFile::encodeName(docs + "/top/f4.txt").constData()), 0);
    const QStringList changed{docs + "/top/added.txt", docs + "/top/f3.txt", docs + "/top/f4.txt"};
    ASSERT_TRUE(waitFor([&] {
        QStringList up = uploadedSince(mark);
        up.sort();
        return up == changed;
    }, 2 * kTickMs + 30000)) << "uploaded: " << uploadedSince(mark).join(", ").toStdString();
    const qint64 took = clock.elapsed();
    RecordProperty("ChangeToStoreMs", QString::number(took).toStdString());
    // Two ticks, and the run itself.
    EXPECT_LT(took, 2 * kTickMs + 10000);
    EXPECT_GE(continuousRuns(), 1) << "the upload was not a continuous run";
    ASSERT_TRUE(waitFor([&] { return !running(); }, 30000));
    for (const QString &path : changed)
        EXPECT_EQ(heldChecksum(path), md5Of(path)) << path.toStdString();
    // Nothing else changed: the following ticks send nothing more.
    const qsizetype after = runCount();
    waitFor([] { return false; }, 2 * kTickMs);
    EXPECT_TRUE(uploadedSince(after).isEmpty()) << uploadedSince(after).join(", ").toStdString();
}

// A name a list cannot carry is recorded as not backed up, once, and the
// other files of the run still go up or link: a renamed file links to the
// content the account holds.
TEST_F(DedupContinuousProtectionEndToEnd, ANameWithALineFeedIsCountedOnceAndARenamedFileStillLinks)
{
    signedInBeforeStart();
    startDaemon();
    backup();
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));
    const qsizetype mark = runCount();
    const qsizetype from = client->frames.size();
    write("top/two\nlines.txt", "a name with a line feed");
    ASSERT_TRUE(QFile::rename(docs + "/top/f5.txt", docs + "/top/renamed.txt"));
    write("top/added.txt", "added after the backup");
    ASSERT_TRUE(waitFor([&] { return uploadedSince(mark).contains(docs + "/top/added.txt"); }, 2 * kTickMs + 60000))
        << "uploaded: " << uploadedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return linkedSince(mark).join('|').contains("renamed.txt"); }, 2 * kTickMs + 60000))
        << "linked: " << linkedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !running(); }, 30000));
    EXPECT_FALSE(uploadedSince(mark).join('|').contains("lines.txt"));
    EXPECT_FALSE(linkedSince(mark).join('|').contains("lines.txt"));
    // The run counts the skipped file once, as a failure of its own, and
    // the file that went up is not one.
    EXPECT_EQ(traceCount("failed 2 of"), 0);
    EXPECT_EQ(traceCount("skipped, the file name contains a line break", "InteractiveTrace.log"), 1);
    // Every file the run considered is counted once: the line-feed name
    // among the failed ones.
    const QString summary = lastSummary();
    EXPECT_TRUE(summary.contains("Files considered for backup: 3\n")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Files backed up now: 2  Size:")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Files failed to backup: 1\n")) << summary.toStdString();
}

// In real time no tick ever clears the marks: the continuous run's own end
// takes the files it brought in sync out of the selection.
TEST_F(DedupContinuousProtectionEndToEnd, ARealTimeRunClearsTheMarksOfWhatItBackedUp)
{
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", 1}, {"Username", kUser}}));
    ASSERT_TRUE(handHomeToOwner(false));
    signedInBeforeStart();
    startDaemon();
    backup();
    const qsizetype mark = runCount();
    const QString changed = docs + "/top/f3.txt";
    write("top/f3.txt", "changed after the backup");
    ASSERT_TRUE(waitFor([&] { return uploadedSince(mark).contains(changed); }, 60000))
        << "uploaded: " << uploadedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !running(); }, 30000));
    // The run's end sets the status, then clears the mark, before the run
    // leaves the list of jobs.
    QVariantMap row;
    ASSERT_TRUE(waitFor([&] { row = indexRow(changed); return row.value("BACKUP_STATUS").toInt() == 0; }, 10000));
    EXPECT_EQ(row.value("CDP_CONSIDERED").toInt(), 0) << "a file in sync is still marked for continuous protection";
}

// A folder the user excluded before it existed: once made, what is made in
// it stays out of continuous protection and of the next backup, without a
// restart.
TEST_F(DedupContinuousProtectionEndToEnd, AFolderExcludedBeforeItExistedStaysOutOnceMade)
{
    const QString later = docs + "/later";
    writeSettings({{"User specified Exclusion", QVariantMap{{later, true}}}});
    signedInBeforeStart();
    startDaemon();
    backup();
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));
    const qsizetype mark = runCount();
    write("later/secret.txt", "made after the exclusion");
    write("later/deep/more.txt", "made after the exclusion too");
    // The marker goes last: once it is up, the change pass has seen the rest.
    write("top/f3.txt", "changed after the backup");
    ASSERT_TRUE(waitFor([&] { return uploadedSince(mark).contains(docs + "/top/f3.txt"); }, 2 * kTickMs + 30000))
        << "uploaded: " << uploadedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !running(); }, 30000));
    backup();
    for (const QString &name : {"later/secret.txt", "later/deep/more.txt"}) {
        EXPECT_FALSE(uploadedSince(mark).contains(docs + u'/' + name)) << name.toStdString();
        const QVariantMap row = indexRow(docs + u'/' + name);
        EXPECT_TRUE(row.isEmpty() || row.value("EXCLUDED").toInt() == 1) << name.toStdString();
    }
}

// While continuous protection keeps the index, a manual backup reads it as
// it stands: the index check's marks decide what goes up, and when every
// file is in sync the backup completes in set-up, before any list is
// written or any upload run starts, with the set's counts.
TEST_F(DedupContinuousProtectionEndToEnd, AManualBackupOfAnIndexAllInSyncCompletesWithoutAList)
{
    backedUpWithTheTimerRunning();
    if (HasFatalFailure())
        return;
    const qsizetype mark = runCount();
    const QByteArray emptied = "FetchRecordsFromDBAndUpload : Normal User : deleting all records";
    const int emptiedBefore = traceCount(emptied, "InteractiveTrace.log");
    const QByteArray counted = "Total File count and Size: 20 ";
    const int countedBefore = traceCount(counted, "InteractiveTrace.log");
    const qsizetype from = client->frames.size();
    backup();

    QVariantMap done;
    for (qsizetype i = from; i < client->frames.size(); ++i)
        if (client->frames.at(i).value("type") == "operationProgress" && client->frames.at(i).value("progressType").toInt() == 6)
            done = client->frames.at(i).value("operationData").toMap();
    EXPECT_EQ(done.value("completionStatus").toInt(), 0);
    const QVariantMap stats = done.value("statsData").toMap();
    EXPECT_EQ(stats.value("fileCountConsideredForEngine").toString(), "20");
    EXPECT_EQ(stats.value("fileCountSyncForEngine").toString(), "20");
    EXPECT_EQ(traceCount(emptied, "InteractiveTrace.log"), emptiedBefore) << "the kept index was emptied";
    EXPECT_EQ(traceCount(counted, "InteractiveTrace.log"), countedBefore + 1);
    EXPECT_EQ(traceCount("Total Sync File count and Size: 20 ", "InteractiveTrace.log"), 1);
    // Only the index check ran the utility: no list, no upload run.
    QFile log(runsLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> runs = log.readAll().split('\n');
    for (qsizetype i = mark; i < runs.size(); ++i)
        EXPECT_FALSE(runs.at(i).contains("/Backup/File_")) << runs.at(i).toStdString();
}

TEST_F(DedupContinuousProtectionEndToEnd, ATickWhileAManualBackupRunsStartsNothing)
{
    // A set large enough that the backup outlasts a tick.
    for (int i = 0; i < 3000; ++i)
        write(QStringLiteral("bulk/d%1/f%2.dat").arg(i / 300).arg(i), "bulk " + QByteArray::number(i) + QByteArray(200, 'x'));
    signedInBeforeStart();
    // Ticks every 2 seconds here, so that several fall within the backup.
    startDaemon(60);
    const QByteArray tick = "isCalledFromTimer = [1]";
    ASSERT_TRUE(waitFor([&] { return traceCount(tick, "DedupTrace.log") >= 1; }, 30000)) << "the timer does not tick";
    // On a loaded machine a tick can miss a backup altogether; another
    // backup gives it another chance.
    int ticksHeldBack = 0;
    for (int attempt = 0; attempt < 3 && ticksHeldBack == 0; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return !running(); }, 60000));
        const qsizetype before = completions();
        const int heldBack = traceCount("isBackupRunning = [1]", "DedupTrace.log");
        const int runsBefore = continuousRuns();
        startBackup();
        ASSERT_TRUE(waitFor([&] { return running(); }, 30000));
        write("top/f5.txt", "changed during the backup " + QByteArray::number(attempt));
        // Counted before each look at the completion: a run the next tick
        // may start after the backup is no run beside it.
        int runsBeside = 0;
        ASSERT_TRUE(waitFor([&] {
            runsBeside = continuousRuns() - runsBefore;
            ticksHeldBack = traceCount("isBackupRunning = [1]", "DedupTrace.log") - heldBack;
            return completions() > before;
        }, 240000)) << "the backup did not complete";
        EXPECT_EQ(runsBeside, 0) << "a continuous run started beside the backup";
    }
    RecordProperty("TicksHeldBack", ticksHeldBack);
    // Without a tick inside a backup this run showed nothing either way.
    if (ticksHeldBack == 0)
        GTEST_SKIP() << "no tick came during any of the three backups";
}

TEST_F(DedupContinuousProtectionEndToEnd, AChangedSetDecidesWhetherTheNextWalkChecksTheCacheCopy)
{
    signedInBeforeStart();
    startDaemon();
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));
    const QString other = home + "/other";
    ASSERT_TRUE(QDir().mkpath(other));
    // The skip flag each walk starts with, as its first trace line says.
    auto walkAfterChange = [&](const QVariantList &set) -> QByteArray {
        const QByteArray entry = "StartEnumeration Method Entry ShouldSkipCacheDB:";
        const int before = traceCount(entry, "DedupTrace.log");
        // Counted before the change: the daemon may take it before this
        // thread runs again.
        const int resets = traceCount("Reset file fetcher on change of backup set array");
        EXPECT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", set));
        client->send("BackupSetChanged", QVariantMap{{"ChangeType", "Online"}});
        // The reload has taken the new set once continuous protection
        // restarted its watcher.
        EXPECT_TRUE(waitFor([&] { return traceCount("Reset file fetcher on change of backup set array") > resets; }, 30000));
        backup();
        QFile f(root.file("/var/log/solvane/DedupTrace.log"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        int seen = 0;
        for (const QByteArray &line : lines)
            if (const qsizetype at = line.indexOf(entry); at >= 0 && ++seen > before)
                return line.mid(at + entry.size(), 1);
        return {};
    };
    // No watched path is left: the cache copy no longer describes the set.
    EXPECT_EQ(walkAfterChange({other}), "1");
    // A watched path stays: the cache copy serves again.
    EXPECT_EQ(walkAfterChange({other, docs}), "0");
}

// A folder moved into the set is walked again for continuous protection
// alone: the application hears nothing of that walk (no scanning status,
// no counts, no file in progress), and its files reach the index.
// The re-walk of the moved folder leaves the lists of the full walk as
// they were: no key for the moved folder beside its entry (its files would
// count twice) and the folder the full walk was refused still listed.
TEST_F(DedupContinuousProtectionEndToEnd, AFolderMovedInIsWalkedWithoutProgressFrames)
{
    const QString closed = docs + "/closed";
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_EQ(::chown(QFile::encodeName(closed).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    const QString sizeList = accounts + "/DedupBackupsetSize.plist";
    const QString deniedList = accounts + "/PermissionDeniedFolders.plist";
    signedInBeforeStart();
    startDaemon();
    backup();
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));
    ASSERT_EQ(PropertyList::readDictionary(sizeList).keys(), QStringList{docs});
    ASSERT_EQ(PropertyList::readFile(deniedList).toStringList(), QStringList{closed});
    const QString outside = home + "/outside/moved";
    ASSERT_TRUE(QDir().mkpath(outside));
    for (int i = 0; i < 3; ++i) {
        QFile f(outside + QStringLiteral("/m%1.txt").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("moved in " + QByteArray::number(i));
    }
    ASSERT_EQ(::chown(QFile::encodeName(home + "/outside").constData(), kOwner, kOwner), 0);
    const QByteArray walked = "Enumeration process completed with stopEnum : 0";
    const int walksBefore = traceCount(walked, "DedupTrace.log");
    const qsizetype from = client->frames.size();
    ASSERT_TRUE(QFile::rename(outside, docs + "/moved"));
    ASSERT_TRUE(waitFor([&] { return traceCount("Starting reenumeration of folders moved", "DedupTrace.log") >= 1; },
                        2 * kTickMs + 30000));
    ASSERT_TRUE(waitFor([&] { return traceCount(walked, "DedupTrace.log") > walksBefore; }, 30000));
    ASSERT_TRUE(waitFor([&] { return indexRows() == 23; }, 30000)) << indexRows();
    waitFor([] { return false; }, 2000);
    QStringList progress;
    for (qsizetype i = from; i < client->frames.size(); ++i) {
        const QString type = client->frames.at(i).value("type").toString();
        if (type == "scanningStatus" || type == "UpdateFileCount" || type == "enumDisplayFile")
            progress << type;
    }
    EXPECT_TRUE(progress.isEmpty()) << progress.join(", ").toStdString();
    EXPECT_EQ(PropertyList::readDictionary(sizeList).keys(), QStringList{docs});
    EXPECT_EQ(PropertyList::readFile(deniedList).toStringList(), QStringList{closed});
}

TEST_F(DedupContinuousProtectionEndToEnd, ASignInEnumeratesTheAccountsSet)
{
    startDaemon();
    waitFor([] { return false; }, 2000);
    ASSERT_LE(indexRows(), 0) << "nothing enumerates before the sign-in";
    client->send("NormalLogin", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 1},
                                            {"dedup_enabled", true}});
    ASSERT_TRUE(waitFor([&] { return indexRows() == 20; }, 30000)) << indexRows();
}

// Names a list cannot carry, alone in a tick: the one in the set is marked
// for the continuous run, starts it and is counted by it once as not
// backed up; the one in an excluded folder is neither counted nor marked;
// a folder of such a name goes on no list. No checksum run is made for
// names it could not read.
TEST_F(DedupContinuousProtectionEndToEnd, LineFeedNamesAloneStartTheContinuousRunAndAnExcludedOneIsNotCounted)
{
    writeSettings({{"User specified Exclusion", QVariantMap{{docs + "/later", true}}}});
    write("later/keep.txt", "excluded from the start");
    backedUpWithTheTimerRunning();
    if (HasFatalFailure())
        return;
    const int runsBefore = continuousRuns();
    const int failedBefore = traceCount("Checksum update failed", "DedupTrace.log");
    const QString inSet = docs + "/top/two\nlines.txt";
    const QString excluded = docs + "/later/also\nout.txt";
    const QString folder = docs + "/top/a\nfolder";
    write("top/two\nlines.txt", "a name with a line feed");
    write("later/also\nout.txt", "excluded, with a line feed");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(waitFor([&] { return continuousRuns() > runsBefore; }, 3 * kTickMs + 60000))
        << "no continuous run started for the new file";
    // The run has listed the file once it has said so: the job table may
    // still be empty just after the run's first line.
    const QByteArray skipped("skipped, the file name contains a line break");
    ASSERT_TRUE(waitFor([&] { return traceCount(skipped, "InteractiveTrace.log") >= 1 && !running(); }, 3 * kTickMs + 60000))
        << "the file with a line feed was not listed";
    const QVariantMap row = indexRow(inSet);
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row.value("BACKUP_STATUS").toInt(), 1);
    EXPECT_EQ(row.value("EXCLUDED").toInt(), 0);
    const QVariantMap out = indexRow(excluded);
    if (!out.isEmpty()) {
        EXPECT_EQ(out.value("EXCLUDED").toInt(), 1);
        EXPECT_EQ(out.value("BACKUP_STATUS").toInt(), 0);
        EXPECT_EQ(out.value("CDP_CONSIDERED").toInt(), 0);
    }
    const QVariantMap lists = PropertyList::readDictionary(accounts + "/NewlineFilesList.plist");
    for (const char *key : {"OnlineNewlineFilesList", "CDPBackupeNewlineFilesList"}) {
        const QStringList names = lists.value(key).toStringList();
        EXPECT_FALSE(names.contains(excluded)) << key;
        EXPECT_FALSE(names.contains(folder)) << key;
    }
    // Renamed to a name a list can carry, the file leaves its old row and
    // the newline lists and goes up under its new name.
    const qsizetype mark = runCount();
    const QString renamed = docs + "/top/one line.txt";
    ASSERT_TRUE(QFile::rename(inSet, renamed));
    ASSERT_TRUE(waitFor([&] { return uploadedSince(mark).contains(renamed); }, 3 * kTickMs + 60000))
        << "uploaded: " << uploadedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !running(); }, 60000));
    EXPECT_TRUE(indexRow(inSet).isEmpty());
    EXPECT_FALSE(PropertyList::readDictionary(accounts + "/NewlineFilesList.plist")
                     .value("OnlineNewlineFilesList")
                     .toStringList()
                     .contains(inSet));
    // The runs' ends cleared the marks: the next ticks start nothing more.
    const int runsAfter = continuousRuns();
    waitFor([] { return false; }, 2 * kTickMs);
    EXPECT_EQ(continuousRuns(), runsAfter);
    // Stopped, the daemon has written out its traces.
    daemon.stop();
    EXPECT_EQ(traceCount(skipped, "InteractiveTrace.log"), 1);
    EXPECT_EQ(traceCount("also\nout.txt] Reason: skipped", "InteractiveTrace.log"), 0);
    EXPECT_EQ(traceCount("Checksum update failed", "DedupTrace.log"), failedBefore);
}

// A folder whose name a list cannot carry, renamed to one it can: its
// files leave the newline lists and go up under the new name.
TEST_F(DedupContinuousProtectionEndToEnd, AFolderRenamedFromALineFeedNameSendsItsFiles)
{
    backedUpWithTheTimerRunning();
    if (HasFatalFailure())
        return;
    const QString inner = docs + "/top/lf\nfolder/inner.txt";
    write("top/lf\nfolder/inner.txt", "inside a folder with a line feed");
    const auto listed = [&](const QString &path) {
        return PropertyList::readDictionary(accounts + "/NewlineFilesList.plist")
            .value("OnlineNewlineFilesList")
            .toStringList()
            .contains(path);
    };
    ASSERT_TRUE(waitFor([&] { return listed(inner); }, 3 * kTickMs + 60000)) << "the file was not recorded";
    ASSERT_TRUE(waitFor([&] { return !running(); }, 60000));
    const qsizetype mark = runCount();
    ASSERT_TRUE(QFile::rename(docs + "/top/lf\nfolder", docs + "/top/plain"));
    const QString moved = docs + "/top/plain/inner.txt";
    ASSERT_TRUE(waitFor([&] { return uploadedSince(mark).contains(moved); }, 3 * kTickMs + 60000))
        << "uploaded: " << uploadedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !running(); }, 60000));
    EXPECT_FALSE(listed(inner));
    EXPECT_TRUE(indexRow(inner).isEmpty());
}

// A renamed file and a file moved to another folder keep the checksum of
// their content, but not the seek ids of their old paths: a checksum-less
// run gives the rows those of the new paths before the continuous run
// links them, and no run reads their content again.
TEST_F(DedupContinuousProtectionEndToEnd, RenamedAndMovedFilesGetTheSeekIdsOfTheirNewPaths)
{
    backedUpWithTheTimerRunning();
    if (HasFatalFailure())
        return;
    const QString index = accounts + "/LDB/" + kUser + ".hv";
    const QString columns = "hvfile.HASH_VALUE, hvfile.SEEK_ID, hvfile.FULLPATHSEEK_ID";
    // The last moves over another file: the content at its place is then
    // the moved one's.
    const QList<QPair<QString, QString>> moves{{docs + "/top/f5.txt", docs + "/top/renamed.txt"},
                                               {docs + "/top/f6.txt", docs + "/other/f6.txt"},
                                               {docs + "/top/f8.txt", docs + "/top/f9.txt"}};
    QStringList checksums;
    for (const auto &[from, to] : moves) {
        const QStringList row = fileRow(index, columns, from);
        ASSERT_EQ(row.value(0), md5Of(from)) << from.toStdString();
        ASSERT_EQ(row.value(2), seekIdOf("full", from)) << from.toStdString();
        checksums << row.value(0);
    }
    ASSERT_TRUE(QDir().mkpath(docs + "/other"));
    const qsizetype mark = runCount();
    const qsizetype checksumRunsBefore = checksumRuns().size();
    for (const auto &[from, to] : moves)
        ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    ASSERT_TRUE(waitFor([&] {
        const QString linked = linkedSince(mark).join('|');
        return std::all_of(moves.cbegin(), moves.cend(), [&](const auto &m) { return linked.contains(m.second); });
    }, 3 * kTickMs + 60000)) << "linked: " << linkedSince(mark).join(", ").toStdString()
                             << " uploaded: " << uploadedSince(mark).join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !running(); }, 30000));
    for (qsizetype i = 0; i < moves.size(); ++i) {
        const QString &to = moves[i].second;
        const QStringList row = fileRow(index, columns, to);
        EXPECT_EQ(row.value(0), checksums[i]) << to.toStdString();
        EXPECT_EQ(row.value(1), seekIdOf("file", to)) << to.toStdString();
        EXPECT_EQ(row.value(2), seekIdOf("full", to)) << to.toStdString();
        EXPECT_TRUE(fileRow(index, columns, moves[i].first).isEmpty()) << moves[i].first.toStdString();
    }
    const QList<QVariantMap> since = checksumRuns().mid(checksumRunsBefore);
    ASSERT_FALSE(since.isEmpty()) << "no run gave the new paths their seek ids";
    for (const QVariantMap &run : since)
        EXPECT_TRUE(run.value("no_checksum").toBool()) << "a run read the content of a renamed file again";
}

// A run that starts while the renamed files' seek-id run goes (the service
// slow to answer it) neither stops that run nor links the renamed rows
// before they have the new paths' seek ids, and still sends them: a manual
// backup, and the timer's continuous run, whose own short checksum pass
// ending meanwhile does not take the files' mark away.
TEST_F(DedupContinuousProtectionEndToEnd, ARunStartedDuringTheSeekIdRunLinksTheNewPathsSeekIds)
{
    backedUpWithTheTimerRunning();
    if (HasFatalFailure())
        return;
    const struct {
        bool manual;
        const char *from, *to;
    } cases[] = {{true, "top/f5.txt", "top/moved5.txt"}, {false, "top/f6.txt", "top/moved6.txt"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.manual ? "a manual backup" : "the timer's continuous run");
        const QString to = docs + u'/' + c.to;
        QString gate;
        qsizetype mark = 0;
        renameWithItsSeekIdRunHeld(docs + u'/' + c.from, to, &gate, &mark);
        if (HasFatalFailure())
            return;
        const int passesBefore = traceCount("ENUMERATION COMPLETED", "DedupTrace.log");
        const int ticksBefore = traceCount("CDP_> Initiating CDP backup", "DedupTrace.log");
        const qsizetype completionsBefore = completions();
        if (c.manual)
            startBackup();
        else
            ASSERT_TRUE(waitFor([&] { return traceCount("CDP_> Initiating CDP backup", "DedupTrace.log") > ticksBefore; },
                                3 * kTickMs + 60000))
                << "no continuous run started during the seek-id run";
        // The run's own checksum pass ends while the seek-id run is held.
        ASSERT_TRUE(waitFor([&] { return traceCount("ENUMERATION COMPLETED", "DedupTrace.log") > passesBefore; }, 60000));
        EXPECT_FALSE(linkedSince(mark).join('|').contains(to)) << "linked before its seek ids were the new path's";
        QFile(gate).open(QIODevice::WriteOnly);
        if (c.manual)
            ASSERT_TRUE(waitFor([&] { return completions() > completionsBefore; }, 120000)) << "the backup did not complete";
        ASSERT_TRUE(waitFor([&] { return linkedSince(mark).join('|').contains(to) && !running(); }, 3 * kTickMs + 60000))
            << "linked: " << linkedSince(mark).join(", ").toStdString();
        const QStringList row = fileRow(accounts + "/LDB/" + kUser + ".hv", "hvfile.SEEK_ID, hvfile.FULLPATHSEEK_ID", to);
        EXPECT_EQ(row.value(0), seekIdOf("file", to));
        EXPECT_EQ(row.value(1), seekIdOf("full", to));
    }
    EXPECT_EQ(traceCount("Stopping seek id calculation Utility", "DedupTrace.log"), 0);
}
#endif

} // namespace
