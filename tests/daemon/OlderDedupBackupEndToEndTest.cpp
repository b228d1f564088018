// Online backups of a deduplicating account on the older job path through
// the real daemon and the utility stand-in: each distinct content goes up
// once and its other copies become links to it; a later run sends only
// what changed, here or (told by the sync check) on the server; contents
// the service holds already are linked, not sent; a link the service
// cannot make fails the backup with the reason; the daemon keeps serving
// while a large set is sorted.
#include "BackupAsUserSupport.h"
#include "DaemonEndToEnd.h"
#include "older/OlderRunOutcome.h"
#include "ConsoleStandinSupport.h"
#include "FileStateTestSupport.h"
#include "OlderJobFrames.h"
#include "UtilityRunLog.h"

#include "utility/HavrelExtension.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <QRegularExpression>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("olderdd@example.com");
constexpr uid_t kOwner = 65534;

class OlderDedupBackupEndToEnd : public DaemonEndToEndFixture {
protected:
    OlderDedupBackupEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserInfo.plist", QVariantMap{{"dedup", "on"}, {"Username", kUser}}));
        // Without the settings' word the account is of the second kind.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeduplicationSettings.plist",
                                            QVariantMap{{"deduplicationEnabled", firstKind()}}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist",
                                            QVariantMap{{"device_id", "dev-older"}, {"server_root", "/"}}));
        docs = home + "/docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(writeLastLogin(kUser));
        ASSERT_TRUE(handHomeToOwner(false));
        // The utility runs as the profile's user: the account's store folder
        // and the stand-in's run log are that user's.
        ASSERT_TRUE(handStoreAccountToOwner(account, root.file("/var/lib/solvane-standin/store/runs.jsonl"), kOwner));
        ASSERT_TRUE(startConsole());
        ASSERT_TRUE(startDaemon());
        ASSERT_TRUE(registerClient(kUser));
    }
    virtual bool firstKind() const { return true; }

    void writeFile(const QString &relative, const QByteArray &content) const
    {
        const QString path = docs + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Two folders holding the same 20 contents under the same names.
    void writeTwinFolders() const
    {
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("%1 it's_%2%.txt").arg(i % 2 ? "sub/" : "").arg(i);
            const QByteArray content = QByteArray("content ") + QByteArray::number(i) + QByteArray(100 + i * 13, 'z');
            writeFile("one/" + name, content);
            writeFile("two/" + name, content);
        }
    }
    QVariantMap start() const
    {
        return QVariantMap{{"JobType", "IntBackup"}, {"State", "Start"}, {"UserName", kUser}, {"Profile", kProfile}};
    }
    // The final frame of one run.
    QVariantMap runOnce(QStringList *seen = nullptr)
    {
        const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
        if (seen)
            *seen = OlderJobFrames::states(frames);
        return frames.isEmpty() ? QVariantMap() : frames.last();
    }
    // What the stand-in's runs since the given line uploaded and linked.
    struct Sent {
        // withChecksum: the uploads whose list line named their checksum.
        QStringList uploaded, linked, withChecksum;
    };
    Sent sentSince(qsizetype line) const
    {
        Sent sent;
        QFile f(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return sent;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = line; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines.at(i)).object();
            for (const QJsonValue &v : o.value("uploaded").toArray())
                if (v.toString().contains(QLatin1String("/docs/")))
                    sent.uploaded << v.toString();
            for (const QJsonValue &v : o.value("linked").toArray())
                sent.linked << v.toString();
            for (const QJsonValue &v : o.value("withChecksum").toArray())
                if (v.toString().contains(QLatin1String("/docs/")))
                    sent.withChecksum << v.toString();
        }
        return sent;
    }
    // The stored copy of a local file (below the account's files).
    QString storedCopy(const QString &relative) const
    {
        QDirIterator it(account + "/files", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (const QString path = it.next(); path.endsWith("/docs/" + relative))
                return path;
        return QString();
    }
    QString fileIndex() const
    {
        QDirIterator it(home, {kUser + ".hv"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    // The index's rows of table that meet the condition (-1 when it
    // cannot be read).
    qint64 indexRows(const QString &table, const QString &condition = QStringLiteral("1 = 1")) const
    {
        Database db(fileIndex());
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return -1;
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, condition));
        return rows.next() ? rows.longLongIntForColumnIndex(0) : -1;
    }
    // File rows of the index marked in sync.
    qint64 inSyncRows() const { return indexRows(QStringLiteral("hvfile"), QStringLiteral("BACKUP_STATUS = 0")); }
    // The index's files that meet the condition, as paths below docs/, in
    // row order.
    QStringList indexFilesWhere(const QString &condition) const
    {
        Database db(fileIndex());
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return {};
        ResultSet rows = db.executeQuery(
            QStringLiteral("SELECT d.NAME, f.NAME FROM hvfile f JOIN hvfolder d USING (DIRID) WHERE %1 ORDER BY f.rowid").arg(condition));
        QStringList out;
        while (rows.next()) {
            const QString folder = rows.stringForColumnIndex(0).chopped(1).mid(1);
            out << folder.mid(docs.size() + 1) + rows.stringForColumnIndex(1).chopped(1).mid(1);
        }
        return out;
    }
    // The files of the index marked in sync.
    QStringList inSyncFiles() const
    {
        QStringList out = indexFilesWhere(QStringLiteral("f.BACKUP_STATUS = 0"));
        out.sort();
        return out;
    }
    // The daemon again, its index walk held once its first rows are in
    // (until the lists have ended, or for ms).
    void restartWithTheWalkHeld(const char *ms)
    {
        daemon.stop();
        ASSERT_TRUE(startDaemon({{"SOLVANE_TEST_WALK_HOLD_ROWS", "1"}, {"SOLVANE_TEST_WALK_HOLD_MS", ms}}));
        ASSERT_TRUE(registerClient(kUser));
    }
    void sendStop() const
    {
        QVariantMap stop = start();
        stop.insert("State", "Stop");
        client->send("BackupRestore", stop);
    }
    // The run's states from the frame at from on, once its final frame came
    // (empty when none came within ms).
    QStringList statesOnceEnded(qsizetype from, int ms) const
    {
        const bool ended = waitFor(
            [&] {
                const QList<QVariantMap> frames = OlderJobFrames::progressFrames(*client, from);
                return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
            },
            ms);
        return ended ? OlderJobFrames::states(OlderJobFrames::progressFrames(*client, from)) : QStringList();
    }
    // Checksum records left in the file index as another flow leaves them.
    void plantChecksumRecords() const
    {
        Database db(fileIndex());
        ASSERT_TRUE(db.openWithFlags(Database::kOpenReadWrite));
        for (const char *hash : {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"})
            ASSERT_TRUE(db.executeUpdate(QStringLiteral("INSERT OR REPLACE INTO hvchecksum (HASH_VALUE, BACKUP_STATUS) VALUES (?, 1)"),
                                         {QString::fromLatin1(hash)}));
    }
    qint64 checksumRecords() const { return indexRows(QStringLiteral("hvchecksum")); }
    QString accountDatabase() const
    {
        QDirIterator it(home, {kUser + "_account.hv"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    // How many utility runs since the given line had an argument that
    // answers is.
    int runsWhere(qsizetype line, const std::function<bool(const QString &)> &is) const
    {
        QFile f(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> lines = f.readAll().split('\n');
        int count = 0;
        for (qsizetype i = line; i < lines.size(); ++i) {
            const QJsonArray arguments = QJsonDocument::fromJson(lines.at(i)).object().value("arguments").toArray();
            count += std::any_of(arguments.begin(), arguments.end(), [&](const QJsonValue &v) { return is(v.toString()); });
        }
        return count;
    }
    int runsWith(const QString &option, qsizetype line) const
    {
        return runsWhere(line, [&](const QString &a) { return a.startsWith(option); });
    }
    // The dedup checks that asked about contents (the link runs are dedup
    // checks over link lists).
    int contentChecks(qsizetype line) const
    {
        return runsWhere(line, [](const QString &a) { return a.startsWith("--files-from=") && a.contains("/checksumLink"); });
    }
    // Every upload run is refused.
    bool refuseEveryUpload() const
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        return faults.open(QIODevice::WriteOnly)
               && faults.write(R"j([{"text": "svvorn error: [home/x] : Permission denied (code 23)", "fail": true, "exit": 23, "match": "Source", "count": 50}])j") > 0;
    }
    qsizetype runLines() const
    {
        QFile f(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }
    void expectAFileAnotherDeviceChangedIsSentAgain(bool replyMovesNoPosition);

    QString docs;
};

TEST_F(OlderDedupBackupEndToEnd, SendsEachContentOnceLinksTheCopiesAndLaterOnlyTheChangedFile)
{
    writeTwinFolders();
    const QMap<QString, QByteArray> original = hashesBelow(docs, docs + u'/');
    ASSERT_EQ(original.size(), 40);

    QStringList seen;
    const QVariantMap first = runOnce(&seen);
    EXPECT_EQ(seen.value(0), "Start") << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    // The set's size is known before any file of it is shown.
    EXPECT_EQ(seen.count("SizeCalculated"), 1) << seen.join(' ').toStdString();
    if (seen.contains("InProgress"))
        EXPECT_LT(seen.indexOf("SizeCalculated"), seen.indexOf("InProgress")) << seen.join(' ').toStdString();
    ASSERT_EQ(first.value("State").toString(), "Success") << first.value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap counts = first.value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), "40");
    // The 20 contents were sent; their 20 copies became links, which send
    // nothing: they count as already present.
    EXPECT_EQ(counts.value("succesFileCount").toString(), "20");
    EXPECT_EQ(counts.value("incSuccessFileCount").toString(), "20");
    EXPECT_EQ(counts.value("failureFileCount").toString(), "0");
    const Sent sent = sentSince(0);
    EXPECT_EQ(sent.uploaded.size(), 20) << sent.uploaded.join('\n').toStdString();
    EXPECT_EQ(sent.linked.size(), 20) << sent.linked.join('\n').toStdString();
    // The links read back as the files' own bytes.
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), original);
    // The copies were linked by a dedup check over a link list of their
    // dedup lines, with its own output and error files.
    const QList<QStringList> linkRuns = utilityRunsWith(root.file("/var/lib/solvane-standin/store/runs.jsonl"), "--dedup-check");
    QStringList linkLists;
    for (const QStringList &arguments : linkRuns) {
        // Both the content checks and the link runs, in one order.
        QStringList names;
        for (const QString &a : arguments)
            names << (a.contains("::home") ? QStringLiteral("account") : a.section(u'=', 0, 0));
        EXPECT_EQ(names.join(' ').toStdString(),
                  "--encode --port --dedup-check --files-from --o --e --device-id account --password-file --pvt-key");
        EXPECT_TRUE(arguments.contains("--port=443") && arguments.contains(kUser + "@store1.example::home/")) << arguments.join(' ').toStdString();
        if (arguments.filter(QRegularExpression("^--files-from=.*/dedupLink-0\\.txt$")).isEmpty())
            continue;
        linkLists << arguments.join(' ');
        EXPECT_EQ(arguments.filter(QRegularExpression("^--o=.*/dedupLink_OutData-0\\.txt$")).size(), 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(arguments.filter(QRegularExpression("^--e=.*/dedupLink_ErrorData-0\\.txt$")).size(), 1) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(linkLists.size(), 1) << linkLists.join('\n').toStdString();
    EXPECT_TRUE(utilityRunsWith(root.file("/var/lib/solvane-standin/store/runs.jsonl"), "--create-link").isEmpty());
    EXPECT_FALSE(PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).contains(kUser));
    // The upload lists came from the profile's file index, which the walk
    // filled: it holds the set's 40 files.
    EXPECT_EQ(indexFileRows(fileIndex()), 40) << fileIndex().toStdString();
    // The files the utility reported stored and the copies it linked are
    // all marked in sync there.
    EXPECT_TRUE(waitFor([&] { return inSyncRows() == sent.uploaded.size() + sent.linked.size(); }, 10000)) << inSyncRows();

    // One changed file is all the next run sends; its twin stays as it was.
    writeFile("one/sub/ it's_3%.txt", "changed since the first run");
    const QMap<QString, QByteArray> changed = hashesBelow(docs, docs + u'/');
    const qsizetype before = runLines();
    const QVariantMap second = runOnce();
    ASSERT_EQ(second.value("State").toString(), "Success") << second.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(second.value("data").toMap().value("filesConsideredForBackup").toString(), "40");
    EXPECT_EQ(second.value("data").toMap().value("incSuccessFileCount").toString(), "39");
    const Sent again = sentSince(before);
    ASSERT_EQ(again.uploaded.size(), 1) << again.uploaded.join('\n').toStdString();
    EXPECT_TRUE(again.uploaded.first().endsWith("one/sub/ it's_3%.txt")) << again.uploaded.first().toStdString();
    EXPECT_TRUE(again.linked.isEmpty()) << again.linked.join('\n').toStdString();
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), changed);

    // Nothing changed: no utility run, every file already present.
    const qsizetype settled = runLines();
    const QVariantMap third = runOnce();
    ASSERT_EQ(third.value("State").toString(), "Success") << third.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(third.value("data").toMap().value("incSuccessFileCount").toString(), "40");
    EXPECT_TRUE(sentSince(settled).uploaded.isEmpty());
    // The first backup's success is traced only after its links were made.
    const QByteArray lines = interactiveTraceOnceStopped();
    ASSERT_FALSE(lines.isEmpty());
    const qsizetype links = lines.indexOf("links to make");
    ASSERT_GE(links, 0) << lines.right(3000).constData();
    EXPECT_GT(lines.indexOf("Successfully operationDidFinishSuccessfully 2"), links) << lines.left(links + 200).right(3000).constData();
}

TEST_F(OlderDedupBackupEndToEnd, ProgressFramesSayHowManyFilesAreDoneAndHowManyRemain)
{
    // 40 files, 20 contents: 20 go up, their 20 copies are held back as
    // links and never reach the engines.
    writeTwinFolders();
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
    ASSERT_FALSE(frames.isEmpty());
    ASSERT_EQ(frames.last().value("State").toString(), "Success");
    qint64 shown = 0, lastDone = 0;
    for (const QVariantMap &frame : frames) {
        if (frame.value("State").toString() != QLatin1String("InProgress"))
            continue;
        const QVariantMap data = frame.value("data").toMap();
        // The elapsed time counts from the checks of the set (the service
        // is given 2 s after its check), not from the engines' start.
        if (shown == 0)
            EXPECT_GE(QTime::fromString(data.value("elapsedtime").toString(), "hh:mm:ss").msecsSinceStartOfDay(), 2000)
                << data.value("elapsedtime").toString().toStdString();
        ASSERT_TRUE(data.contains("dedupCompletedFiles") && data.contains("dedupRemainingFiles"))
            << QStringList(data.keys()).join(' ').toStdString();
        const qint64 done = data.value("dedupCompletedFiles").toLongLong();
        const qint64 remaining = data.value("dedupRemainingFiles").toLongLong();
        // What is done and what remains are the files the engines send; a
        // copy linked after the uploads is shown done against the whole set.
        if (data.value("tansferMode").toString() == QLatin1String("[Sync File]")) {
            EXPECT_EQ(done + remaining, 40) << done << " done, " << remaining << " remaining";
            EXPECT_GT(done, 20);
        } else {
            EXPECT_EQ(done + remaining, 20) << done << " done, " << remaining << " remaining";
        }
        EXPECT_GE(done, lastDone);
        lastDone = done;
        ++shown;
    }
    EXPECT_GT(shown, 0) << OlderJobFrames::states(frames).join(' ').toStdString();
    EXPECT_GT(lastDone, 0);
}

// A run whose files the server holds already shows each as done, no
// byte sent, with the set's counts.
TEST_F(OlderDedupBackupEndToEnd, ASecondRunShowsTheFilesTheServerHoldsAsSyncFiles)
{
    writeTwinFolders();
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    const qsizetype before = runLines();
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
    ASSERT_FALSE(frames.isEmpty());
    ASSERT_EQ(frames.last().value("State").toString(), "Success");
    EXPECT_EQ(frames.last().value("data").toMap().value("incSuccessFileCount").toString(), "40");
    EXPECT_TRUE(sentSince(before).uploaded.isEmpty());
    qint64 shown = 0;
    for (const QVariantMap &frame : frames) {
        if (frame.value("State").toString() != QLatin1String("InProgress"))
            continue;
        const QVariantMap data = frame.value("data").toMap();
        EXPECT_EQ(data.value("tansferMode").toString(), "[Sync File]");
        EXPECT_EQ(data.value("currentFilePercent").toString(), "100");
        EXPECT_TRUE(data.value("filename").toString().startsWith(docs + u'/')) << data.value("filename").toString().toStdString();
        EXPECT_EQ(data.value("dedupCompletedFiles").toLongLong() + data.value("dedupRemainingFiles").toLongLong(), 40);
        EXPECT_EQ(data.value("totalFileCount").toString(), "40");
        // A held file's record carries its own keys only.
        EXPECT_FALSE(data.contains("fileTransferedStatus"));
        ++shown;
    }
    EXPECT_GT(shown, 0) << OlderJobFrames::states(frames).join(' ').toStdString();
}

// A content the service holds elsewhere (another computer sent it) is
// linked by the dedup check and shown done at once, no byte sent.
TEST_F(OlderDedupBackupEndToEnd, AContentTheCheckFindsHeldIsShownAsASyncFile)
{
    const QString held = account + "/files/another computer/held.bin";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(held).path()));
    {
        QFile f(held);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a content the service holds");
    }
    ::chmod(QFile::encodeName(QFileInfo(held).path()).constData(), 0777);
    ::chmod(QFile::encodeName(held).constData(), 0644);
    writeFile("x.bin", "a content the service holds");
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start());
    ASSERT_FALSE(frames.isEmpty());
    ASSERT_EQ(frames.last().value("State").toString(), "Success")
        << frames.last().value("data").toMap().value("ErrorString").toString().toStdString();
    const Sent sent = sentSince(0);
    EXPECT_TRUE(sent.uploaded.isEmpty()) << sent.uploaded.join('\n').toStdString();
    EXPECT_EQ(contentChecks(0), 1);
    QStringList shown;
    for (const QVariantMap &frame : frames) {
        const QVariantMap data = frame.value("data").toMap();
        if (frame.value("State").toString() == QLatin1String("InProgress")
            && data.value("tansferMode").toString() == QLatin1String("[Sync File]"))
            shown << data.value("filename").toString();
    }
    EXPECT_EQ(shown, QStringList{docs + "/x.bin"}) << OlderJobFrames::states(frames).join(' ').toStdString();
}

// An account of the second kind: what its sort leaves to send is marked
// pending in the file index and its uploads are paged from there.
class OlderDedupSecondKindEndToEnd : public OlderDedupBackupEndToEnd {
protected:
    bool firstKind() const override { return false; }
    QStringList consideredInRowOrder() const { return indexFilesWhere(QStringLiteral("f.CONSIDERED = 1")); }
    QByteArray traceText() const
    {
        QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
    }
    // The paths below docs/ each upload run since the line sent, in order.
    QList<QStringList> uploadRunsSince(qsizetype line) const
    {
        QList<QStringList> runs;
        QFile f(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return runs;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = line; i < lines.size(); ++i) {
            QStringList run;
            for (const QJsonValue &v : QJsonDocument::fromJson(lines.at(i)).object().value("uploaded").toArray())
                if (const qsizetype at = v.toString().indexOf(QLatin1String("/docs/")); at >= 0)
                    run << v.toString().mid(at + 6);
            if (!run.isEmpty())
                runs << run;
        }
        return runs;
    }
};

TEST_F(OlderDedupSecondKindEndToEnd, TheUploadsArePagedFromTheIndexsPendingRowsInRowOrder)
{
    // 30 contents, and a copy of one of them held back as a link.
    for (int i = 0; i < 30; ++i)
        writeFile(QStringLiteral("%1/file %2.txt").arg(i % 3).arg(i), QByteArray("content ") + QByteArray::number(i));
    writeFile("copy of 7.txt", "content 7");
    const QVariantMap first = runOnce();
    ASSERT_EQ(first.value("State").toString(), "Success") << first.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(first.value("data").toMap().value("filesConsideredForBackup").toString(), "31");
    // The 30 contents were marked pending and paged: one page with rows and
    // the two empty ones that end the paging.
    const QStringList pending = consideredInRowOrder();
    EXPECT_EQ(pending.size(), 30) << pending.join(", ").toStdString();
    EXPECT_EQ(int(pending.contains("copy of 7.txt")) + int(pending.contains("1/file 7.txt")), 1) << "a copy held back is never listed";
    EXPECT_TRUE(traceText().contains(QStringLiteral("Online backup of %1: 30 pending files paged from the file index in 3 pages")
                                         .arg(kUser)
                                         .toUtf8()))
        << traceText().right(3000).constData();
    // The paging's turns, in order: the walk's end seen, the loop left, the
    // list complete; then the same for the pending rows. Emptying the index
    // is the trace of an account that does not deduplicate.
    EXPECT_FALSE(traceText().contains("FetchRecordsFromDBAndUpload : Normal User : deleting all records"));
    qsizetype at = 0;
    for (const char *turn : {"Enumeration completed observed while fetching and creating file list",
                             "Enumeration completed processing while fetching and creating file list",
                             "FetchRecordsFromDBAndUpload : -------WHILE LOOP EXIT-------- "
                             "cleanUpSectionCalledAsRetryCountExceeded = 0 | mErrorCode = 0",
                             "------Fetching files and creating file list completed : mFilesEnumerationDone set-----------",
                             "Enumeration completed observed while fetching and creating file list",
                             "FetchRecordsFromDBAndUpload : -------WHILE LOOP EXIT--------",
                             "------Fetching files and creating file list completed"}) {
        const qsizetype next = traceText().indexOf(turn, at);
        EXPECT_GE(next, at) << turn << " missing or out of order";
        if (next >= 0)
            at = next + 1;
    }
    EXPECT_FALSE(traceText().contains("exit_Backup_Formally called from")) << "a run that was not stopped";
    // What went up is what was paged, each run's list in the index's order.
    const QList<QStringList> runs = uploadRunsSince(0);
    QStringList sent;
    for (const QStringList &run : runs) {
        qsizetype previous = -1;
        for (const QString &path : run) {
            const qsizetype at = pending.indexOf(path);
            EXPECT_GT(at, previous) << path.toStdString() << " out of row order";
            previous = at;
        }
        sent += run;
    }
    sent.sort();
    QStringList expected = pending;
    expected.sort();
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));

    // One changed file is the only pending row of the next run.
    writeFile("1/file 4.txt", "changed");
    const qsizetype before = runLines();
    const QVariantMap second = runOnce();
    ASSERT_EQ(second.value("State").toString(), "Success") << second.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(consideredInRowOrder(), QStringList{"1/file 4.txt"});
    EXPECT_EQ(uploadRunsSince(before), QList<QStringList>{QStringList{"1/file 4.txt"}});
    EXPECT_TRUE(traceText().contains(QStringLiteral("Online backup of %1: 1 pending files paged from the file index in 3 pages")
                                         .arg(kUser)
                                         .toUtf8()));
}

// An account of the first kind drops the file index's checksum records
// when a run has finished or was cancelled. The walk that starts a run
// makes the index anew: the records are planted while it is held.
TEST_F(OlderDedupBackupEndToEnd, AFinishedOrCancelledRunDropsTheChecksumRecords)
{
    for (int i = 0; i < 30; ++i)
        writeFile(QStringLiteral("file %1.txt").arg(i), QByteArray("content ") + QByteArray::number(i));
    ASSERT_NO_FATAL_FAILURE(restartWithTheWalkHeld("3000"));
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "cancelled" : "finished");
        // A new file each run: its walk's rows are told from the last run's.
        writeFile(stopped ? "file 31.txt" : "file 30.txt", stopped ? "new twice" : "new");
        const qsizetype from = client->frames.size();
        client->send("BackupRestore", start());
        ASSERT_TRUE(waitFor([&] { return indexFilesWhere(QStringLiteral("1 = 1")).size() == (stopped ? 32 : 31); }, 60000))
            << "the walk's rows";
        plantChecksumRecords();
        ASSERT_EQ(checksumRecords(), 2);
        if (stopped)
            sendStop();
        const QStringList states = statesOnceEnded(from, 120000);
        ASSERT_FALSE(states.isEmpty()) << "the run did not end";
        ASSERT_EQ(states.last(), stopped ? "Cancel" : "Success");
        EXPECT_TRUE(waitFor([&] { return checksumRecords() == 0; }, 30000)) << checksumRecords();
        ASSERT_TRUE(waitFor([&] { return !PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).contains(kUser); },
                            30000));
    }
}

TEST_F(OlderDedupBackupEndToEnd, ALinkTheServiceCannotMakeFailsTheBackupWithTheReason)
{
    writeFile("one/a.txt", "the only content");
    writeFile("two/b.txt", "the only content");
    // The service refuses the link run.
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "svvorn error: [home/x] : Permission denied (code 23)", "fail": true, "exit": 23, "match": "/dedupLink-"}])j");
    faults.close();

    QStringList seen;
    const QVariantMap ended = runOnce(&seen);
    EXPECT_EQ(seen.count("FailWithError"), 1) << seen.join(' ').toStdString();
    EXPECT_EQ(ended.value("State").toString(), "FailWithError");
    const QString reason = ended.value("data").toMap().value("ErrorString").toString();
    // The utility names why in its error file only: that reason is the run's.
    EXPECT_TRUE(reason.contains("ended with 23") && reason.contains(".txt (svvorn error: [home/x] : Permission denied (code 23))"))
        << reason.toStdString();
    // The copy whose link was not made counts as failed.
    EXPECT_EQ(ended.value("data").toMap().value("failureFileCount").toString(), "1");
    EXPECT_FALSE(PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).contains(kUser));
    // The job was released: a new start is taken.
    EXPECT_FALSE(runOnce().isEmpty());
    // The uploads went well, the backup did not: up to its failure its
    // trace tells no success.
    const QByteArray lines = interactiveTraceOnceStopped();
    ASSERT_FALSE(lines.isEmpty());
    const qsizetype failed = lines.indexOf(QStringLiteral("Online backup of %1 failed: ").arg(kUser).toUtf8());
    ASSERT_GE(failed, 0) << lines.right(3000).constData();
    EXPECT_FALSE(lines.left(failed).contains("operationDidFinishSuccessfully")) << lines.left(failed).right(3000).constData();
}

// A copy whose content the server no longer holds (another device removed
// the stored file) cannot be linked: the service answers "FAILURE" and the
// copy goes up as a file of its own, in the same backup. The next backup
// finds it stored.
TEST_F(OlderDedupBackupEndToEnd, ACopyTheServiceCannotLinkGoesUpItself)
{
    writeFile("one/a.txt", "the shared content");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    const QString lost = storedCopy("one/a.txt");
    ASSERT_FALSE(lost.isEmpty());
    ASSERT_TRUE(QFile::remove(lost));
    writeFile("two/b.txt", "the shared content");

    const qsizetype before = runLines();
    QStringList seen;
    const QVariantMap ended = runOnce(&seen);
    ASSERT_EQ(ended.value("State").toString(), "Success")
        << ended.value("data").toMap().value("ErrorString").toString().toStdString() << " " << seen.join(' ').toStdString();
    EXPECT_EQ(seen.count("Success"), 1) << seen.join(' ').toStdString();
    const QVariantMap counts = ended.value("data").toMap();
    EXPECT_EQ(counts.value("succesFileCount").toString(), "1");
    EXPECT_EQ(counts.value("failureFileCount").toString(), "0");
    const Sent sent = sentSince(before);
    EXPECT_EQ(sent.uploaded.size(), 1) << sent.uploaded.join('\n').toStdString();
    EXPECT_TRUE(sent.uploaded.value(0).endsWith("/docs/two/b.txt")) << sent.uploaded.join('\n').toStdString();
    QFile stored(storedCopy("two/b.txt"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << stored.fileName().toStdString();
    EXPECT_EQ(stored.readAll(), "the shared content");
    // One session log tells the whole backup, the copy's upload with it.
    const QString logs = home + "/.local/share/Solvane/SessionLogsNew/Backup/";
    int told = 0;
    for (const QString &name : QDir(logs).entryList({"*.summary"}, QDir::Files)) {
        QFile session(logs + name.chopped(8));
        if (!session.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = session.readAll();
        if (!text.contains("/docs/two/b.txt"))
            continue;
        ++told;
        EXPECT_EQ(text.count("Start Time: "), 1) << text.toStdString();
        EXPECT_EQ(text.count("/docs/two/b.txt"), 1) << text.toStdString();
    }
    EXPECT_EQ(told, 1);

    // Stored now under its own path: nothing more to send or link.
    const qsizetype again = runLines();
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    EXPECT_TRUE(sentSince(again).uploaded.isEmpty()) << sentSince(again).uploaded.join('\n').toStdString();
    EXPECT_EQ(runsWhere(again, [](const QString &a) { return a.contains("/dedupLink-"); }), 0);
}

// Empty files are neither asked about nor linked: each goes up as it is,
// listed before the other files, and the next backup finds them held.
TEST_F(OlderDedupBackupEndToEnd, EmptyFilesGoUpFirstAndOnce)
{
    writeFile("one/a.txt", "some content");
    writeFile("one/empty1", "");
    writeFile("two/empty2", "");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    const Sent sent = sentSince(0);
    ASSERT_EQ(sent.uploaded.size(), 3) << sent.uploaded.join('\n').toStdString();
    EXPECT_TRUE(sent.uploaded.at(0).contains("/empty") && sent.uploaded.at(1).contains("/empty")) << sent.uploaded.join('\n').toStdString();
    EXPECT_TRUE(sent.linked.isEmpty()) << sent.linked.join('\n').toStdString();

    const qsizetype again = runLines();
    const QVariantMap second = runOnce();
    ASSERT_EQ(second.value("State").toString(), "Success");
    EXPECT_TRUE(sentSince(again).uploaded.isEmpty()) << sentSince(again).uploaded.join('\n').toStdString();
    EXPECT_TRUE(sentSince(again).linked.isEmpty()) << sentSince(again).linked.join('\n').toStdString();
}

// A sync-check error ends the backup only when it is one of the account's
// own errors, told once in the user's words; any other error is tried
// again and the backup goes on. Some account errors are matched in the
// one form the service words them.
TEST_F(OlderDedupBackupEndToEnd, OnlyTheAccountsOwnSyncCheckErrorsEndTheBackup)
{
    // A failed check waits a minute before the next: sixty times faster here.
    daemon.stop();
    ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", "60"}}));
    ASSERT_TRUE(registerClient(kUser));
    writeFile("one/a.txt", "the content of a");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    const struct {
        const char *error;
        const char *state;
        const char *shown; // the failure text (none for a success)
        int times = 1;
    } cases[] = {
        {"svvorn error: ACCOUNT IS UNDER MAINTENANCE", "FailWithError", "Account is under maintenance."},
        {"svvorn error: account has been cancelled", "FailWithError", "Error: Account has been cancelled"},
        {"svvorn error: Account has been Cancelled", "Success", ""},
        // Its bare words have no message of their own: the code's is shown.
        {"svvorn error: device is deleted/removed.", "FailWithError",
         "\nUnable to perform backup operation.\nReason: Device is deleted/removed"},
        // Three failures in a row: every file counts as not held, and the
        // backup goes on.
        {"svvorn: connection timed out", "Success", "", 3},
    };
    for (const auto &c : cases) {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{
                                       {"text", c.error}, {"fail", true}, {"exit", 5}, {"match", "--file-index64"}, {"count", c.times}}})
                         .toJson());
        faults.close();
        ::chmod(QFile::encodeName(faults.fileName()).constData(), 0666);
        QStringList seen;
        const QVariantMap ended = runOnce(&seen);
        EXPECT_EQ(ended.value("State").toString().toStdString(), c.state) << c.error << " " << seen.join(' ').toStdString();
        EXPECT_EQ(seen.count(c.state), 1) << c.error << " " << seen.join(' ').toStdString();
        if (*c.shown)
            EXPECT_EQ(ended.value("data").toMap().value("ErrorString").toString().toStdString(), c.shown) << c.error;
        QFile::remove(faults.fileName());
    }
    // Every run of the check, the repeated ones too, names the account's
    // port and storage server: switching them is the utility runner's own
    // answer to a network failure within a run.
    QList<QStringList> checks = utilityRunsWith(root.file("/var/lib/solvane-standin/store/runs.jsonl"), "--app-index64");
    checks.removeIf([](const QStringList &arguments) { return arguments.filter("/indexCheck_OutData-0.txt").isEmpty(); });
    EXPECT_EQ(checks.size(), 9);
    for (const QStringList &arguments : checks)
        EXPECT_TRUE(arguments.contains("--port=443") && arguments.last() == kUser + "@store1.example::home/")
            << arguments.join(' ').toStdString();
    // The check's turns are in the dedup trace: every run of it (the retry
    // too), the backups it ended and those it let go on.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray dedup = trace.readAll();
    EXPECT_EQ(dedup.count("performSyncCheckWithIndexCommand for Interactive backup"), 9) << dedup.right(3000).constData();
    EXPECT_EQ(dedup.count("call performSyncCheckWithIndexCommand for creating LastCreateTime.txt \n"), 9);
    EXPECT_EQ(dedup.count("return from processChecksumData int backup"), 3);
    EXPECT_EQ(dedup.count(QStringLiteral("IntBackup:Processing Checksum Data for user: %1 \n").arg(kUser).toUtf8()), 3);
    // Each backup that went on tells the set's count and bytes from the
    // file index. What is not in sync is told by the first, whose file was
    // not held yet, and by the one whose checks all failed: that one set
    // every file back to pending there, held or not.
    EXPECT_EQ(dedup.count("Total File count and Size: 1 16 \n"), 3) << dedup.right(3000).constData();
    EXPECT_EQ(dedup.count("Total Non-Sync File count and Size: 1 16 \n"), 2) << dedup.right(3000).constData();
    QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    const QByteArray lines = interactive.readAll();
    EXPECT_TRUE(lines.contains("Resetting backup status of all files to 1 as retry count for sync check command "
                               "execeeded 3 (insertedSuccesfully = 1)"));
    // The run keeps the code its error stands for, and ends on it.
    const QByteArray ends = QStringLiteral("Online backup of %1 ends on the index check's error: mErrorCode = ").arg(kUser).toUtf8();
    EXPECT_EQ(lines.count(ends + "1004"), 1) << lines.right(3000).constData();
    EXPECT_EQ(lines.count(ends + "1001"), 1) << lines.right(3000).constData();
    EXPECT_EQ(lines.count(ends + "1009"), 1) << lines.right(3000).constData();
    EXPECT_EQ(lines.count(ends), 3);
    // Those two, with a file to consider, built their checksum records
    // afresh.
    EXPECT_EQ(lines.count(QStringLiteral("IntBackup:Insert unique checksum into DB success for user: %1 in profile: %2")
                              .arg(kUser, kProfile)
                              .toUtf8()),
              2);
}

// The set's sort leaves its findings in the profile's file index: each
// file's checksum, in sync where the account holds it at its path, else
// pending; the checksum records are the pending files' contents, there
// while the files go up and gone once the run has ended.
TEST_F(OlderDedupBackupEndToEnd, WhileTheFilesGoUpTheIndexHoldsTheirStatusesAndTheChecksumsToSend)
{
    writeTwinFolders();
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    // Slow enough to look at the index while the new file goes up.
    daemon.stop();
    ASSERT_TRUE(startDaemon({{"SVVORN_LINK_RATE", "65536"}}));
    ASSERT_TRUE(registerClient(kUser));
    const QByteArray big(600 * 1024, 'b');
    writeFile("one/big.bin", big);
    const QString bigSum = QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex());

    const qsizetype from = client->frames.size();
    client->send("BackupRestore", start());
    ASSERT_TRUE(waitFor([&] { return checksumRecords() > 0; }, 60000)) << checksumRecords();
    EXPECT_EQ(checksumRecords(), 1);
    EXPECT_EQ(indexRows("hvchecksum", QStringLiteral("HASH_VALUE = '%1'").arg(bigSum)), 1);
    EXPECT_EQ(indexRows("hvfile"), 41);
    EXPECT_EQ(indexRows("hvfile", "HASH_VALUE IS NOT NULL AND HASH_VALUE <> '' AND HASH_VALUE <> 'NA'"), 41);
    EXPECT_EQ(indexFilesWhere("f.BACKUP_STATUS = 1"), QStringList{"one/big.bin"});
    // Considered: the files in sync.
    EXPECT_EQ(indexRows("hvfile", "CONSIDERED = 1 AND BACKUP_STATUS = 0"), 40);

    const QStringList seen = statesOnceEnded(from, 120000);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Success") << seen.join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return checksumRecords() == 0; }, 10000)) << checksumRecords();
    EXPECT_TRUE(waitFor([&] { return inSyncRows() == 41; }, 10000)) << inSyncRows();
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray dedup = trace.readAll();
    EXPECT_TRUE(dedup.contains(QStringLiteral("Total Non-Sync File count and Size: 1 %1 \n").arg(big.size()).toUtf8()))
        << dedup.right(2000).constData();
}

// Another device puts other bytes at a.txt on the server and notes it in
// the account's change journal, as the service does; the next run sends
// the local a.txt again, also when the sync check's reply names the change
// but moves no position.
void OlderDedupBackupEndToEnd::expectAFileAnotherDeviceChangedIsSentAgain(bool replyMovesNoPosition)
{
    writeFile("one/a.txt", "the local content of a");
    writeFile("one/b.txt", "the local content of b");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    const QString stored = storedCopy("one/a.txt");
    ASSERT_FALSE(stored.isEmpty());
    QString fname;
    qint64 last = 0;
    {
        QFile journal(account + "/journal.jsonl");
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        for (const QByteArray &line : journal.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            last = std::max<qint64>(last, o.value("seq").toInteger());
            if (o.value("fname").toString().endsWith("/docs/one/a.txt"))
                fname = o.value("fname").toString();
        }
    }
    ASSERT_FALSE(fname.isEmpty());
    const QByteArray other = "written by another device";
    {
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(other);
        QFile journal(account + "/journal.jsonl");
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write(QJsonDocument(QJsonObject{{"seq", last + 1},
                                                {"device", "dev-other"},
                                                {"op", "upload"},
                                                {"restype", "F"},
                                                {"fname", fname},
                                                {"seekid", "77"},
                                                {"checksum", QString::fromLatin1(QCryptographicHash::hash(other, QCryptographicHash::Md5).toHex())}})
                          .toJson(QJsonDocument::Compact)
                      + '\n');
    }

    if (replyMovesNoPosition) {
        // The record stays as readable to the utility's user as it was.
        const QByteArray path = QFile::encodeName(account + "/account.plist");
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        QVariantMap record = PropertyList::readDictionary(account + "/account.plist");
        record.insert("index_without_position", true);
        ASSERT_TRUE(PropertyList::writeFile(account + "/account.plist", record));
        ASSERT_EQ(::chown(path.constData(), st.st_uid, st.st_gid), 0);
        ASSERT_EQ(::chmod(path.constData(), st.st_mode & 07777), 0);
    }

    const qsizetype before = runLines();
    const QVariantMap second = runOnce();
    ASSERT_EQ(second.value("State").toString(), "Success") << second.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(second.value("data").toMap().value("incSuccessFileCount").toString(), "1");
    const Sent sent = sentSince(before);
    ASSERT_EQ(sent.uploaded.size(), 1) << sent.uploaded.join('\n').toStdString();
    EXPECT_TRUE(sent.uploaded.first().endsWith("one/a.txt"));
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));
}

TEST_F(OlderDedupBackupEndToEnd, AFileAnotherDeviceChangedIsSentAgain)
{
    expectAFileAnotherDeviceChangedIsSentAgain(false);
}

TEST_F(OlderDedupBackupEndToEnd, AChangeTheSyncCheckNamesWithoutANewPositionIsSentAgain)
{
    expectAFileAnotherDeviceChangedIsSentAgain(true);
}

TEST_F(OlderDedupBackupEndToEnd, ContentsTheServiceHoldsAreLinkedAndAMissingAccountDatabaseIsFetched)
{
    writeFile("one/a.txt", "alpha content");
    writeFile("one/b.txt", "beta content");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    // This computer's account database is gone: the next run fetches it
    // from the service and finds both files there, and the copy of one of
    // them becomes a link without asking the service.
    daemon.stop();
    const QString database = accountDatabase();
    ASSERT_FALSE(database.isEmpty());
    ASSERT_TRUE(QFile::remove(database));
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile, {}));
    client = std::make_unique<ChannelTestClient>(daemon.port);
    ASSERT_TRUE(client->connected);
    client->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !client->frames.isEmpty(); }, 15000));
    writeFile("two/copy of a.txt", "alpha content");
    qsizetype before = runLines();
    const QVariantMap second = runOnce();
    ASSERT_EQ(second.value("State").toString(), "Success") << second.value("data").toMap().value("ErrorString").toString().toStdString();
    const QVariantMap counts = second.value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), "3");
    // The copy became a link: nothing was sent.
    EXPECT_EQ(counts.value("incSuccessFileCount").toString(), "3");
    EXPECT_EQ(counts.value("succesFileCount").toString(), "0");
    const Sent sent = sentSince(before);
    EXPECT_TRUE(sent.uploaded.isEmpty()) << sent.uploaded.join('\n').toStdString();
    EXPECT_EQ(sent.linked.size(), 1) << sent.linked.join('\n').toStdString();
    // The download: the page of the account's rows, then the page after
    // the list's end, without rows.
    EXPECT_EQ(runsWith("--dedup-search", before), 2);
    EXPECT_EQ(contentChecks(before), 0);
    // The linked copy is marked in sync in the file index.
    EXPECT_TRUE(waitFor([&] { return inSyncFiles().contains("two/copy of a.txt"); }, 10000))
        << inSyncFiles().join(", ").toStdString();
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), hashesBelow(docs, docs + u'/'));

    // A content the service holds where this computer's database does not
    // know it (laid out by another computer) is linked by the dedup check;
    // a content the service has never seen goes up, and its copy is linked.
    const QString elsewhere = QFileInfo(storedCopy("one/a.txt")).path() + "/from another computer.bin";
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("delta content");
    }
    writeFile("three/delta.bin", "delta content");
    writeFile("three/new.txt", "gamma content");
    writeFile("three/new copy.txt", "gamma content");
    before = runLines();
    const QVariantMap third = runOnce();
    ASSERT_EQ(third.value("State").toString(), "Success") << third.value("data").toMap().value("ErrorString").toString().toStdString();
    const Sent again = sentSince(before);
    ASSERT_EQ(again.uploaded.size(), 1) << again.uploaded.join('\n').toStdString();
    EXPECT_TRUE(again.uploaded.first().contains("/three/new")) << again.uploaded.first().toStdString();
    EXPECT_EQ(again.linked.size(), 2) << again.linked.join('\n').toStdString();
    EXPECT_EQ(contentChecks(before), 1);
    EXPECT_EQ(hashesBelow(account + "/files", docs + "/three/"), hashesBelow(docs + "/three", docs + "/three/"));
    // Both links name the seek ids the utility gave their paths, not "NA"
    // (the stand-in's: of its own making, stable for a path).
    QFile journal(account + "/journal.jsonl");
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    QHash<QString, QString> linkSeeks;
    for (const QByteArray &line : journal.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("op").toString() == QLatin1String("link"))
            linkSeeks.insert(o.value("fname").toString().section(QLatin1String("/docs/"), -1), o.value("seekid").toString());
    }
    // ("new copy.txt" comes first in the walk: it is the one sent.)
    for (const QString &linked : {QStringLiteral("three/delta.bin"), QStringLiteral("three/new.txt")})
        EXPECT_EQ(linkSeeks.value(linked),
                  QString::fromLatin1(QCryptographicHash::hash("full:" + (docs + u'/' + linked).toUtf8(), QCryptographicHash::Sha1).toHex().left(16)))
            << linked.toStdString();
    // The file sent, the one the check linked and the copy the link run
    // linked are all marked in sync in the file index.
    const QStringList three{"three/delta.bin", "three/new copy.txt", "three/new.txt"};
    EXPECT_TRUE(waitFor([&] {
        const QStringList marked = inSyncFiles();
        return std::all_of(three.begin(), three.end(), [&](const QString &f) { return marked.contains(f); });
    }, 10000)) << inSyncFiles().join(", ").toStdString();
}

TEST_F(OlderDedupBackupEndToEnd, NoRowGoesIntoAnAccountDatabaseThatWasNotDownloaded)
{
    // The account database's download cannot make its folder (in the
    // daemon's own runs of the account).
    const QString blocker = root.file("/var/lib/solvane/core-runs/" + kProfile + "/" + kUser + "/Operation");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blocker).path()));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    writeTwinFolders();
    const QVariantMap first = runOnce();
    ASSERT_EQ(first.value("State").toString(), "Success") << first.value("data").toMap().value("ErrorString").toString().toStdString();
    const Sent sent = sentSince(0);
    EXPECT_EQ(sent.uploaded.size() + sent.linked.size(), 40);
    // The files of the set, as the account database holds them.
    auto held = [&] {
        Database db(accountDatabase());
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return qint64(-1);
        const QString top = "'" + docs + "/";
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile JOIN hvfolder USING (DIRID) "
                                                        "WHERE substr(hvfolder.NAME, 1, ?) = ?"),
                                         {top.size(), top});
        return rows.next() ? rows.longLongIntForColumnIndex(0) : qint64(-1);
    };
    EXPECT_EQ(held(), 0);

    // Downloaded by the next run, it holds every file.
    ASSERT_TRUE(QFile::remove(blocker));
    writeFile("three/new.txt", "a content for the next run");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    EXPECT_EQ(held(), 41);
}

// The account list's download and the index check run the utility as
// root. A user who swaps the folders those runs once used below the home
// for links to a folder of root's, while the runs are held before they
// open their files, gets nothing written there: the runs' files lie in
// root's own run folders, and nothing of root's appears in the user's tree.
TEST_F(OlderDedupBackupEndToEnd, RootsRunsNeverWriteThroughAFolderTheUserSwappedForALink)
{
    writeTwinFolders();
    const QString rootOnly = root.file("/var/lib/root-only");
    ASSERT_TRUE(QDir().mkpath(rootOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    struct Hold {
        QString release;
        QString folder;
        bool swapped = false;
    };
    std::vector<Hold> holds{{root.file("/release-list"), accounts + "/Operation/AccountServerDBDownload"},
                            {root.file("/release-index"), accounts + "/Operation/IntCheckSumLink"}};
    {
        QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QJsonDocument(QJsonArray{QJsonObject{{"hold_until", holds[0].release}, {"match", "--dedup-search"}},
                                              QJsonObject{{"hold_until", holds[1].release}, {"match", "--app-index64"}}})
                         .toJson());
    }
    // The user's part: each held run's folder becomes a link to root's.
    std::atomic<bool> ended{false};
    std::thread user([&] {
        QDeadlineTimer deadline(240000);
        while (!ended && !deadline.hasExpired()) {
            for (Hold &h : holds) {
                if (h.swapped || !QFileInfo::exists(h.release + ".waiting"))
                    continue;
                QDir().mkpath(QFileInfo(h.folder).path());
                if (QFileInfo(h.folder).isDir())
                    QDir().rename(h.folder, h.folder + ".moved");
                h.swapped = ::symlink(QFile::encodeName(rootOnly).constData(), QFile::encodeName(h.folder).constData()) == 0;
                QFile release(h.release);
                release.open(QIODevice::WriteOnly);
            }
            QThread::msleep(20);
        }
    });
    const QVariantMap first = runOnce();
    ended = true;
    user.join();
    EXPECT_EQ(first.value("State").toString(), "Success") << first.value("data").toMap().value("ErrorString").toString().toStdString();
    for (const Hold &h : holds)
        EXPECT_TRUE(h.swapped) << "no held run for " << h.folder.toStdString();

    EXPECT_TRUE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        << QDir(rootOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ").toStdString();
    // Nothing the runs wrote is a file of root's below the user's folder.
    QStringList rootsFiles;
    for (QDirIterator it(accounts + "/Operation", QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0)
            rootsFiles << path;
    }
    EXPECT_TRUE(rootsFiles.isEmpty()) << rootsFiles.join('\n').toStdString();
    // The two runs named nothing below the home.
    for (const QStringList &arguments : utilityRunsWith(root.file("/var/lib/solvane-standin/store/runs.jsonl"), "--search"))
        for (const QString &a : arguments)
            EXPECT_FALSE(a.contains(home + u'/')) << a.toStdString();
}

// A stop that comes while the file index is still paged (the walk filling
// it held once its rows are in) ends the paging at its next pass, which
// traces the run's conditions as they are (a cancel, no error code) and
// its formal end; the loop's own end is never reached.
TEST_F(OlderDedupSecondKindEndToEnd, AStopWhileTheIndexIsPagedTracesTheRunsConditionsAndItsFormalEnd)
{
    for (int i = 0; i < 30; ++i)
        writeFile(QStringLiteral("file %1.txt").arg(i), QByteArray("content ") + QByteArray::number(i));
    ASSERT_NO_FATAL_FAILURE(restartWithTheWalkHeld("100000"));
    const qsizetype from = client->frames.size();
    client->send("BackupRestore", start());
    ASSERT_TRUE(waitFor([&] { return indexFilesWhere(QStringLiteral("1 = 1")).size() == 30; }, 60000)) << "the walk's rows";
    sendStop();
    const QStringList states = statesOnceEnded(from, 60000);
    ASSERT_FALSE(states.isEmpty()) << "the run did not end";
    EXPECT_EQ(states.last(), "Cancel");
    // An orderly stop writes out what the trace holds.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    const QByteArray trace = traceText();
    const qsizetype conditions = trace.indexOf("mIsBackupCancel = 1 |mErrorCode = 0 |backupstopped = 0|  "
                                               "cleanUpSectionCalledAsRetryCountExceeded = 0");
    ASSERT_GE(conditions, 0) << trace.right(3000).constData();
    EXPECT_EQ(trace.count("mIsBackupCancel = "), 1);
    EXPECT_GT(trace.indexOf("exit_Backup_Formally called from fetchRecordsFromDBAndUploadForNonDedupUser if "
                            "(mIsBackupCancel || (mErrorCode !=0) || backupstopped)"),
              conditions);
    EXPECT_FALSE(trace.contains("WHILE LOOP EXIT")) << "the paging ran to its end";
}

TEST_F(OlderDedupBackupEndToEnd, CopiesHeldBackCountAsFailedWhenTheUploadsFail)
{
    writeFile("one/a.txt", "one content");
    writeFile("one/b.txt", "one content");
    writeFile("one/c.txt", "one content");
    ASSERT_TRUE(refuseEveryUpload());
    QStringList seen;
    const QVariantMap ended = runOnce(&seen);
    EXPECT_EQ(seen.count("FailWithError"), 1) << seen.join(' ').toStdString();
    const QVariantMap counts = ended.value("data").toMap();
    EXPECT_EQ(counts.value("filesConsideredForBackup").toString(), "3");
    EXPECT_EQ(counts.value("succesFileCount").toString(), "0");
    // The two copies held back; the refused run names no file of its own.
    EXPECT_EQ(counts.value("failureFileCount").toString(), "2") << ended.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_TRUE(sentSince(0).linked.isEmpty());
}

// Failed uploads stop only the links that needed them: a copy of a content
// the account held already is linked all the same, and the run still fails.
TEST_F(OlderDedupBackupEndToEnd, FailedUploadsStillLinkTheCopiesOfContentsTheAccountHolds)
{
    writeFile("one/a.txt", "held content");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    writeFile("two/b.txt", "held content");
    writeFile("two/c.txt", "new content");
    writeFile("two/d.txt", "new content");
    ASSERT_TRUE(refuseEveryUpload());
    const qsizetype before = runLines();
    QStringList seen;
    const QVariantMap ended = runOnce(&seen);
    EXPECT_EQ(seen.count("FailWithError"), 1) << seen.join(' ').toStdString();
    // The copy of the new content is held back and failed with its upload.
    EXPECT_EQ(ended.value("data").toMap().value("failureFileCount").toString(), "1")
        << ended.value("data").toMap().value("ErrorString").toString().toStdString();
    const Sent sent = sentSince(before);
    EXPECT_TRUE(sent.uploaded.isEmpty());
    ASSERT_EQ(sent.linked.size(), 1) << sent.linked.join('\n').toStdString();
    EXPECT_TRUE(sent.linked.first().endsWith("two/b.txt")) << sent.linked.first().toStdString();
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/').value("two/b.txt"), hashesBelow(docs, docs + u'/').value("two/b.txt"));
}

// A dedup check and a link run that fail to look the server up are run
// again with the server named by its address, and the backup goes on.
TEST_F(OlderDedupBackupEndToEnd, ALookupFailureOfTheChecksAndLinksIsRetriedWithTheServersAddress)
{
    writeFile("one/a.txt", "alpha content");
    writeFile("one/b.txt", "alpha content");
    // The address names the same account in the stand-in's store.
    const QString serverFolder = QFileInfo(account).path();
    const QString byAddress = QFileInfo(serverFolder).path() + "/127.0.0.1";
    if (QFileInfo(serverFolder).fileName() != QLatin1String("127.0.0.1"))
        ASSERT_TRUE(QFile::link(serverFolder, byAddress));
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"j([{"text": "svvorn: getaddrinfo: Name or service not known", "fail": true, "exit": 10, "match": "checksumLink"},
                      {"text": "svvorn: getaddrinfo: Name or service not known", "fail": true, "exit": 10, "match": "dedupLink"}])j");
    faults.close();
    const qsizetype before = runLines();
    const QVariantMap ended = runOnce();
    ASSERT_EQ(ended.value("State").toString(), "Success") << ended.value("data").toMap().value("ErrorString").toString().toStdString();
    EXPECT_EQ(contentChecks(before), 2);
    const auto byIp = [](const QString &a) { return a.contains("@127.0.0.1::home/"); };
    EXPECT_GE(runsWhere(before, byIp), 2);
    const Sent sent = sentSince(before);
    EXPECT_EQ(sent.uploaded.size(), 1);
    EXPECT_EQ(sent.linked.size(), 1);
}

// A file whose upload failed is not taken as held: the next run sends it
// again though it did not change, and nothing else.
TEST_F(OlderDedupBackupEndToEnd, AFileWhoseUploadFailedIsSentAgainByTheNextRun)
{
    writeFile("one/a.txt", "alpha content");
    writeFile("one/b.txt", "beta content");
    ASSERT_EQ(runOnce().value("State").toString(), "Success");
    writeFile("one/a.txt", "alpha content 2");
    writeFile("one/b.txt", "beta content 2");
    const QString refusals = root.file("/var/lib/solvane-standin/store/failing-uploads.txt");
    {
        QFile f(refusals);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a.txt\tpermission denied\n");
    }
    qsizetype before = runLines();
    const QVariantMap failed = runOnce();
    EXPECT_EQ(failed.value("State").toString(), "FailWithError");
    EXPECT_EQ(failed.value("data").toMap().value("failureFileCount").toString(), "1")
        << "one refused file counted more than once";
    // The service holds the new b.txt and still the old a.txt.
    const QMap<QString, QByteArray> now = hashesBelow(docs, docs + u'/');
    QMap<QString, QByteArray> held = hashesBelow(account + "/files", docs + u'/');
    EXPECT_EQ(held.value("one/b.txt"), now.value("one/b.txt"));
    EXPECT_NE(held.value("one/a.txt"), now.value("one/a.txt"));

    ASSERT_TRUE(QFile::remove(refusals));
    before = runLines();
    const QVariantMap again = runOnce();
    ASSERT_EQ(again.value("State").toString(), "Success") << again.value("data").toMap().value("ErrorString").toString().toStdString();
    // Only the refused file is listed again, though it did not change.
    const Sent sent = sentSince(before);
    ASSERT_EQ(sent.uploaded.size(), 1) << sent.uploaded.join('\n').toStdString();
    EXPECT_TRUE(sent.uploaded.first().endsWith("one/a.txt")) << sent.uploaded.first().toStdString();
    EXPECT_EQ(hashesBelow(account + "/files", docs + u'/'), now);
}

// Without this computer's server root a deduplicating account has no
// place for its copies: the backup fails at once with the reason and
// sends nothing.
TEST_F(OlderDedupBackupEndToEnd, ABackupWithoutTheServerRootFailsWithTheReason)
{
    writeFile("one/a.txt", "some content");
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "dev-older"}}));
    ASSERT_EQ(::chown(QFile::encodeName(accounts + "/DeviceInfo.plist").constData(), kOwner, kOwner), 0);
    const qsizetype line = runLines();
    QStringList seen;
    const QVariantMap ended = runOnce(&seen);
    EXPECT_EQ(seen.last(), "FailWithError") << seen.join(' ').toStdString();
    EXPECT_EQ(ended.value("data").toMap().value("ErrorString").toString(), OlderRunOutcome::noServerRootText());
    EXPECT_EQ(runsWith("--files-from=", line), 0);
}

// The account's status file chooses how a run lists its set: held back
// ("EnumerationStatus" "0") the run walks the set and sends every file,
// with no checksum sort and no "--seekid"; otherwise (no file) the
// checksum sort lists the files and the uploads read their index ids.
TEST_F(OlderDedupBackupEndToEnd, TheStatusFileChoosesBetweenTheWalkAndTheChecksumSort)
{
    writeTwinFolders();
    const QString status = accounts + "/DedupStatus.plist";
    ASSERT_TRUE(PropertyList::writeFile(status, QVariantMap{{"EnumerationStatus", "0"}}));
    ASSERT_EQ(::chown(QFile::encodeName(status).constData(), kOwner, kOwner), 0);
    const auto uploadsWithSeekId = [&](qsizetype line, bool *anyUpload) {
        *anyUpload = runsWith("--files-from=", line) > 0;
        return runsWhere(line, [](const QString &a) { return a == QLatin1String("--seekid"); });
    };

    QStringList seen;
    const QVariantMap walked = runOnce(&seen);
    ASSERT_EQ(walked.value("State").toString(), "Success") << seen.join(' ').toStdString();
    EXPECT_EQ(walked.value("data").toMap().value("filesConsideredForBackup").toString(), "40");
    const Sent all = sentSince(0);
    EXPECT_EQ(all.uploaded.size(), 40) << "the walk sends every copy itself";
    EXPECT_TRUE(all.linked.isEmpty());
    EXPECT_TRUE(all.withChecksum.isEmpty()) << "the walk's lists are bare paths";
    EXPECT_EQ(contentChecks(0), 0);
    bool uploaded = false;
    EXPECT_EQ(uploadsWithSeekId(0, &uploaded), 0);
    EXPECT_TRUE(uploaded);

    ASSERT_TRUE(QFile::remove(status));
    writeFile("one/new.txt", "a file the walk never saw");
    const qsizetype line = runLines();
    const QVariantMap sorted = runOnce(&seen);
    ASSERT_EQ(sorted.value("State").toString(), "Success") << seen.join(' ').toStdString();
    EXPECT_GT(contentChecks(line), 0);
    const int withSeekId = uploadsWithSeekId(line, &uploaded);
    ASSERT_TRUE(uploaded);
    // The sort's uploads name the content they send: each list line is the
    // file's dedup line.
    const Sent afterSort = sentSince(line);
    EXPECT_FALSE(afterSort.uploaded.isEmpty());
    EXPECT_EQ(afterSort.withChecksum.join(u'\n').toStdString(), afterSort.uploaded.join(u'\n').toStdString());
    EXPECT_EQ(withSeekId, runsWhere(line, [](const QString &a) { return a.startsWith("--files-from=") && a.contains("/Source"); }));

    // The traces are on disk once the daemon stops as its unit stops it.
    daemon.process.terminate();
    ASSERT_TRUE(daemon.process.waitForFinished(30000));
    QFile interactive(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(interactive.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(interactive.readAll());
    EXPECT_EQ(trace.count("ExecuteBackup : Follow old Backup flow"), 1);
    // The checksum flow leaves its start without the walk's exit line.
    EXPECT_EQ(trace.count("Exit of ExecuteBackup") - trace.count("Exit of ExecuteBackup:"), 1);
    QFile dedup(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(dedup.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(dedup.readAll()).count("ExecuteBackup : check new vorn Status From Plist = 1"), 1);
}

// A pause reaches the sort: while the run is paused no further contents are
// asked about; the resume lets the sort and the run go on to their end.
TEST_F(OlderDedupBackupEndToEnd, APausedRunAsksTheServiceNothingUntilResumed)
{
    // 1,001 contents: two dedup checks.
    for (int i = 0; i < 1001; ++i)
        writeFile(QStringLiteral("many/%1.txt").arg(i), QByteArray("content ") + QByteArray::number(i));
    const QString gate = root.file("/var/lib/solvane-standin/store/first-check-gate");
    QFile faults(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(QJsonDocument(QJsonArray{QJsonObject{{"match", "/checksumLink0.txt"}, {"hold_until", gate}}}).toJson());
    faults.close();
    QVariantMap control = start();
    const QList<QVariantMap> frames = OlderJobFrames::runOlder(*client, start(), [&] {
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(gate + ".waiting"); }, 60000)) << "no dedup check";
        control.insert("State", "Pause");
        client->send("BackupRestore", control);
        // The pause has landed once a client registering now is told of it.
        ChannelTestClient late(daemon.port);
        ASSERT_TRUE(late.connected);
        late.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return OlderJobFrames::toldPaused(late, "IntBackup"); }, 20000)) << "the pause was not taken";
        client->send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        QFile open(gate);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
        open.close();
        waitFor([] { return false; }, 5000);
        EXPECT_EQ(contentChecks(0), 1) << "a paused run asked the service again";
        control.insert("State", "Resume");
        client->send("BackupRestore", control);
    });
    const QStringList seen = OlderJobFrames::states(frames);
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().value("State").toString(), "Success") << seen.join(' ').toStdString();
    EXPECT_EQ(contentChecks(0), 2);
    EXPECT_EQ(sentSince(0).uploaded.size(), 1001);
}

TEST_F(OlderDedupBackupEndToEnd, TheDaemonServesWhileALargeSetIsSortedAndAStopThenEndsIt)
{
    // A large file takes seconds to checksum.
    writeFile("big.bin", "");
    ASSERT_EQ(::truncate(QFile::encodeName(docs + "/big.bin").constData(), 3LL << 30), 0);
    const qsizetype from = client->frames.size();
    client->send("BackupRestore", start());
    // The second application registers once the set is sized and its sort
    // under way: one registering earlier rightly hears the run's first
    // frames too.
    ASSERT_TRUE(waitFor([&] { return OlderJobFrames::progressFrames(*client, from).size() >= 2; }, 60000));
    ChannelTestClient other(daemon.port);
    ASSERT_TRUE(other.connected);
    other.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    ASSERT_TRUE(waitFor([&] { return !other.frames.isEmpty(); }, 60000)) << "the daemon did not answer during the sort";
    // While the set is still being sorted the application has its run's
    // row and knows the set is sized, and nothing more: the checks with the
    // service come after those two frames.
    EXPECT_EQ(OlderJobFrames::states(OlderJobFrames::progressFrames(*client, from)), (QStringList{"Start", "SizeCalculated"}))
        << "the daemon answered only after the sort";
    // The application registered last hears the rest of the run.
    other.send("BackupRestore", QVariantMap{{"JobType", "IntBackup"}, {"State", "Stop"}, {"UserName", kUser}, {"Profile", kProfile}});
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<QVariantMap> frames = OlderJobFrames::progressFrames(other, 0);
            return std::any_of(frames.begin(), frames.end(), OlderJobFrames::isFinal);
        },
        120000));
    waitFor([] { return false; }, 700);
    const QStringList seen = OlderJobFrames::states(OlderJobFrames::progressFrames(other, 0));
    EXPECT_EQ(seen, QStringList{"Cancel"}) << seen.join(' ').toStdString();
    EXPECT_TRUE(sentSince(0).uploaded.isEmpty());
    EXPECT_FALSE(PropertyList::readDictionary(root.file("/var/lib/solvane/CurrentJobs.plist")).contains(kUser));
}

#endif

} // namespace
