// Continuous protection through the real daemon and the storage-service
// stand-in: with continuous protection on, changed files reach the store
// with no backup asked for, what lies outside the set or is excluded never
// does, changes made while a backup runs go in one run after it, and what
// the daemon's own restore writes is not sent again.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"
#include "db/Database.h"

#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

using Decoder = ClientChannelMessage::Decoder;

// Core backups read the set as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kProfileUid = 65534;
const QString kUser = QStringLiteral("cdp@example.com");
const QString kServer = QStringLiteral("store1.example");
// Waits and intervals run ten times faster: the 30-second tick takes 3 s.
constexpr int kTimeScale = 10;
constexpr int kIntervalMs = 30000 / kTimeScale;

void writeFile(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(mode)) << path.toStdString();
    f.write(data);
}

class ContinuousProtectionEndToEnd : public DaemonEndToEndFixture {
protected:
    ContinuousProtectionEndToEnd() : DaemonEndToEndFixture(kProfile, kProfileUid) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + QStringLiteral("/Docs");
        docs2 = home + QStringLiteral("/Docs2");
        writeFile(docs + "/a.txt", "first a\n");
        writeFile(docs + "/b.txt", "first b\n");
        ASSERT_TRUE(QDir().mkpath(docs2));
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", 1}}));
        // The console user is signed in to the account.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}}));
        ASSERT_TRUE(handHomeToOwner(true));
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}}));
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            decoder.feed(socket.readAll());
            QVariantMap m;
            while (decoder.next(&m) == Decoder::Result::Frame)
                frames << m;
        });
        socket.connectToHost(QHostAddress::LocalHost, daemon.port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        waitFor([] { return false; }, 500);
    }
    void send(const QString &type, const QVariant &data)
    {
        socket.write(*ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}}));
        socket.flush();
    }
    // The settings changed: the daemon re-reads them and watches afresh.
    void settingsChanged()
    {
        send("CDPTimer", QVariantMap{{"userName", kUser}, {"profileName", kProfile}});
        waitFor([this] { return traceCount("Vorn CDP Timer started") >= 2; }, 10000);
        // The watcher starts after its pause.
        waitFor([] { return false; }, 1000);
    }
    QMap<QString, QByteArray> stored() const { return hashesBelow(account + "/files", "/Docs/"); }
    bool storeHolds(const QString &relative, const QByteArray &hash) const { return stored().value(relative) == hash; }
    int traceCount(const QByteArray &needle) const
    {
        // A trace past its limit moves to ".1": a count spans both.
        int count = 0;
        for (const char *name : {"/var/log/solvane/DaemonTrace.log.1", "/var/log/solvane/DaemonTrace.log"}) {
            QFile f(root.file(QString::fromLatin1(name)));
            if (f.open(QIODevice::ReadOnly))
                count += int(f.readAll().count(needle));
        }
        return count;
    }
    QList<QVariantMap> completions() const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : frames)
            if (f.value("type").toString() == QLatin1String("operationProgress") && f.value("progressType").toInt() == 6)
                out << f;
        return out;
    }

    QString docs, docs2;
    QTcpSocket socket;
    Decoder decoder;
    QList<QVariantMap> frames;
};

TEST_F(ContinuousProtectionEndToEnd, ChangedFilesReachTheStoreAndNothingOutsideTheSetDoes)
{
    settingsChanged();
    QElapsedTimer clock;
    clock.start();
    writeFile(docs + "/new.txt", "a new file\n");
    writeFile(docs + "/a.txt", "changed a\n");
    ASSERT_TRUE(QFile::rename(docs + "/b.txt", docs + "/renamed b.txt"));
    writeFile(docs2 + "/beside.txt", "in the sibling folder\n");
    writeFile(docs + "/.hidden.txt", "excluded\n");
    ASSERT_TRUE(QFile::link(docs2 + "/beside.txt", docs + "/link.txt"));

    const QByteArray newHash = sha256Of(docs + "/new.txt"), aHash = sha256Of(docs + "/a.txt"),
                     bHash = sha256Of(docs + "/renamed b.txt");
    ASSERT_TRUE(waitFor([&] {
        return storeHolds("new.txt", newHash) && storeHolds("a.txt", aHash) && storeHolds("renamed b.txt", bHash);
    }, 60000)) << "in the store: " << QStringList(stored().keys()).join(", ").toStdString();
    const qint64 took = clock.elapsed();
    RecordProperty("ChangeToStoreMs", QString::number(took).toStdString());
    // Two ticks, and the run itself.
    EXPECT_LT(took, 2 * kIntervalMs + 10000);
    // A while longer: still nothing of what does not belong.
    waitFor([] { return false; }, 2 * kIntervalMs);
    const QMap<QString, QByteArray> inStore = stored();
    EXPECT_FALSE(inStore.contains(".hidden.txt"));
    EXPECT_FALSE(inStore.contains("link.txt"));
    EXPECT_TRUE(hashesBelow(account + "/files", "/Docs2/").isEmpty());
    EXPECT_FALSE(inStore.contains("b.txt")) << "the old name was never a change";
    // The day's continuous-protection log ends each run with its outcome.
    const auto cdpLogs = [&] {
        QByteArray text;
        QDirIterator it(home + "/.local/share/Solvane", {"*_cdplogs.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += f.readAll();
        }
        return text;
    };
    EXPECT_TRUE(waitFor([&] { return cdpLogs().contains("Files considered for backup: "); }, 30000))
        << cdpLogs().constData();
    EXPECT_TRUE(cdpLogs().contains("Start time: ")) << cdpLogs().constData();
    // Loading the rules made the account's interactive-backup folder, as
    // the user's own: root's would shut the user out of it.
    struct stat st{};
    EXPECT_EQ(::stat((accounts + "/InteractiveBackup").toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kProfileUid);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A folder's new mode is kept with the folder: changing it alone starts a
// continuous run.
TEST_F(ContinuousProtectionEndToEnd, AFoldersModeChangeStartsARun)
{
    settingsChanged();
    writeFile(docs + "/sub/in.txt", "inside\n");
    const QByteArray inHash = sha256Of(docs + "/sub/in.txt");
    ASSERT_TRUE(waitFor([&] { return storeHolds("sub/in.txt", inHash); }, 60000))
        << "in the store: " << QStringList(stored().keys()).join(", ").toStdString();
    // The run that took the file has ended before the mode changes.
    waitFor([] { return false; }, 2 * kIntervalMs);
    const int runs = traceCount("Starting Vorn CDP backup");
    ASSERT_EQ(::chmod((docs + "/sub").toUtf8().constData(), 0775), 0);
    EXPECT_TRUE(waitFor([&] { return traceCount("Starting Vorn CDP backup") > runs; }, 3 * kIntervalMs + 10000));
}

// A continuous run's stored files join the cleanup table (the list the
// archive cleanup offers) as production rows still to be confirmed by a
// full backup; a path already there keeps its row.
TEST_F(ContinuousProtectionEndToEnd, StoredFilesJoinTheCleanupTable)
{
    settingsChanged();
    writeFile(docs + "/new.txt", "a new file\n");
    writeFile(docs + "/photo.jpg", "not really a picture\n");
    writeFile(docs + "/deep/er/c.txt", "a new folder's file\n");
    const QByteArray newHash = sha256Of(docs + "/new.txt"), cHash = sha256Of(docs + "/deep/er/c.txt");
    ASSERT_TRUE(waitFor([&] { return storeHolds("new.txt", newHash) && storeHolds("deep/er/c.txt", cHash); }, 60000))
        << "in the store: " << QStringList(stored().keys()).join(", ").toStdString();

    // Path: BACKUP_STATUS, BKSET_LMD, SYNC_DATE, EXCLUDED, THUMB, BKSET_NAME, the folder's MPC_NAME.
    auto rows = [&] {
        QMap<QString, QStringList> out;
        QDir dir(accounts + QStringLiteral("/LDBProduction"));
        const QStringList found = dir.entryList({QStringLiteral("*_ac.hv")}, QDir::Files);
        if (found.isEmpty())
            return out;
        Database db(dir.filePath(found.first()));
        if (!db.openWithFlags(Database::kOpenReadOnly))
            return out;
        ResultSet r = db.executeQuery(
            "SELECT hvfolder.NAME, hvfile_cleanup.NAME, hvfile_cleanup.BACKUP_STATUS, hvfile_cleanup.BKSET_LMD, "
            "hvfile_cleanup.SYNC_DATE, hvfile_cleanup.EXCLUDED, hvfile_cleanup.THUMB, hvfile_cleanup.BKSET_NAME, "
            "hvfolder.MPC_NAME FROM hvfile_cleanup JOIN hvfolder ON hvfolder.DIRID = hvfile_cleanup.DIRID");
        while (r.next()) {
            const QString folder = r.stringForColumnIndex(0), name = r.stringForColumnIndex(1);
            QStringList values;
            for (int c = 2; c <= 8; ++c)
                values << r.stringForColumnIndex(c);
            out.insert(folder.mid(1, folder.size() - 2) + name.mid(1, name.size() - 2), values);
        }
        return out;
    };
    const QString set = "Default Backupset_" + kProfile;
    const struct {
        QString path;
        QString thumb;
    } cases[] = {{docs + "/new.txt", "0"}, {docs + "/photo.jpg", "1"}, {docs + "/deep/er/c.txt", "0"}};
    ASSERT_TRUE(waitFor([&] {
        const auto now = rows();
        for (const auto &c : cases)
            if (!now.contains(c.path))
                return false;
        return true;
    }, 30000)) << "in the cleanup table: " << QStringList(rows().keys()).join(", ").toStdString();
    const auto now = rows();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QStringList v = now.value(c.path);
        ASSERT_EQ(v.size(), 7);
        EXPECT_EQ(v[0], "1");
        EXPECT_EQ(v[1], "");
        EXPECT_EQ(v[2], "");
        EXPECT_EQ(v[3], "0");
        EXPECT_EQ(v[4], c.thumb);
        EXPECT_EQ(v[5], set);
        EXPECT_FALSE(v[6].isEmpty()) << "the folder row names the computer folder";
    }
    // A second run over a remembered file leaves its one row as it was.
    writeFile(docs + "/new.txt", "changed again\n");
    const QByteArray again = sha256Of(docs + "/new.txt");
    ASSERT_TRUE(waitFor([&] { return storeHolds("new.txt", again); }, 60000));
    waitFor([] { return false; }, 2000);
    EXPECT_EQ(rows().value(docs + "/new.txt"), now.value(docs + "/new.txt"));
    QFile dedupTrace(root.file("/var/log/solvane/DedupTrace.log"));
    if (dedupTrace.open(QIODevice::ReadOnly))
        EXPECT_FALSE(dedupTrace.readAll().contains("Cleanup DB InsertRecords Error code"));
}

// Changes an earlier run left in its list come back only when they lie in
// the backup set; one that does not is traced with the set it was held to.
TEST_F(ContinuousProtectionEndToEnd, AChangeLeftOutsideTheSetIsTracedWithTheSet)
{
    // Both written before the watch starts: they come only from the list.
    writeFile(docs + "/kept.txt", "kept from the last run\n");
    const QString outside = docs2 + "/beside.txt";
    writeFile(outside, "in the sibling folder\n");
    settingsChanged();
    const QString list = root.file("/var/lib/solvane/Accounts/" + kUser + "/CDPTemp.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(list).path()));
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((docs + "/kept.txt").toUtf8() + '\0' + outside.toUtf8() + '\0');
    }
    const QByteArray keptHash = sha256Of(docs + "/kept.txt");
    ASSERT_TRUE(waitFor([&] { return storeHolds("kept.txt", keptHash); }, 60000))
        << "in the store: " << QStringList(stored().keys()).join(", ").toStdString();
    EXPECT_EQ(traceCount(QStringLiteral("Skipping CDP as File: %1 is not part of backup set: %2").arg(outside, docs).toUtf8()), 1);
    EXPECT_TRUE(hashesBelow(account + "/files", "/Docs2/").isEmpty());
}

TEST_F(ContinuousProtectionEndToEnd, ChangesDuringABackupGoInOneRunAfterIt)
{
    // A set large enough that a backup takes a while.
    for (int i = 0; i < 3000; ++i)
        writeFile(QStringLiteral("%1/bulk/d%2/f%3.dat").arg(docs).arg(i / 300).arg(i), QByteArray(200, 'x'));
    settingsChanged();
    const int runsBefore = traceCount("Starting Vorn CDP backup");
    send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kProfile}, {"operationType", 0},
                                            {"operationDetailedType", 0}, {"operationStartType", 0}, {"actionType", 0},
                                            {"serverType", 0}});
    ASSERT_TRUE(waitFor([&] {
        QDirIterator it(account + "/files", QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }, 60000)) << "the backup did not get going";
    ASSERT_TRUE(completions().isEmpty()) << "the backup ended before the changes";
    for (int i = 0; i < 50; ++i)
        writeFile(QStringLiteral("%1/during/f%2.txt").arg(docs).arg(i), "during the backup " + QByteArray::number(i));
    ASSERT_TRUE(waitFor([&] { return !completions().isEmpty(); }, 120000)) << "the backup did not complete";
    ASSERT_TRUE(waitFor([&] { return hashesBelow(account + "/files", "/Docs/during/").size() == 50; }, 60000))
        << "the changes did not follow";
    EXPECT_EQ(hashesBelow(account + "/files", "/Docs/during/"), hashesBelow(docs + "/during", "/during/"));
    // The daemon writes its trace in batches: under load the run's line
    // may come a while after its uploads.
    EXPECT_TRUE(waitFor([&] { return traceCount("Starting Vorn CDP backup") - runsBefore >= 1; }, 60000))
        << "no continuous run after the backup";
    waitFor([] { return false; }, 2 * kIntervalMs);
    EXPECT_EQ(traceCount("Starting Vorn CDP backup") - runsBefore, 1) << "one continuous run after the backup";
}

// The files the daemon's own restore writes into the set are its own
// changes: continuous protection does not send them again. The restore's
// utility runs as the profile's user, so the profile is a real one.
class ContinuousProtectionRestoreEndToEnd : public DaemonEndToEndFixture {
protected:
    static constexpr uid_t kOwner = 65534;
    const QString kRestoreProfile = QStringLiteral("nobody");

    ContinuousProtectionRestoreEndToEnd() : DaemonEndToEndFixture(QStringLiteral("nobody"), kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser, kServer));
        docs = home + "/Docs";
        writeFile(docs + "/a.txt", "first a\n");
        writeFile(docs + "/sub/c.txt", "first c\n");
        ASSERT_TRUE(writeBackupSet({docs}));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/CDP.plist", QVariantMap{{"Enabled", 1}, {"Frequency", 1}}));
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/LastUserLoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}}));
        // The user's own folders: the restore goes into one, and a folder
        // the user cannot write is no destination.
        for (const QString &folder : {home, docs, docs + "/sub"})
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOwner, kOwner), 0);
        if (watchWithInotify) {
            root.writeFile("/etc/solvane/settings.plist", "");
            ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"),
                                                QVariantMap{{"CDPWatchWithInotify", "1"}}));
        }
        ASSERT_TRUE(startDaemon({{"SOLVANE_TIME_SCALE", QString::number(kTimeScale)}}));
        ASSERT_TRUE(registerClient(kUser, 30000));
    }
    // One operation to its completion: its completion data.
    QVariantMap run(int operationType, const QVariantMap &operationData = {})
    {
        qsizetype from = client->frames.size();
        client->send("clientCoreOperation", QVariantMap{{"userName", kUser}, {"profileName", kRestoreProfile},
                                                        {"operationType", operationType},
                                                        {"operationDetailedType", operationType == 2 ? 2 : 0},
                                                        {"operationStartType", 0}, {"actionType", 0}, {"serverType", 0},
                                                        {"operationData", operationData}});
        QVariantMap done;
        EXPECT_TRUE(waitFor([&] {
            for (; from < client->frames.size(); ++from) {
                const QVariantMap &f = client->frames.at(from);
                if (f.value("type") == "operationProgress" && f.value("progressType").toInt() == 6) {
                    done = f.value("operationData").toMap();
                    return true;
                }
            }
            return false;
        }, 90000)) << "no completion";
        // The slot is freed just after the completion message.
        waitFor([] { return false; }, 500);
        return done;
    }
    int traceCount(const QByteArray &needle) const
    {
        // A trace past its limit moves to ".1": a count spans both.
        int count = 0;
        for (const char *name : {"/var/log/solvane/DaemonTrace.log.1", "/var/log/solvane/DaemonTrace.log"}) {
            QFile f(root.file(QString::fromLatin1(name)));
            if (f.open(QIODevice::ReadOnly))
                count += int(f.readAll().count(needle));
        }
        return count;
    }
    // The store as a service would keep it for the account: the restore's
    // utility runs as the profile's user and reads it so.
    void handStoreToProfile() const
    {
        const QString store = root.file("/var/lib/solvane-standin/store");
        ASSERT_EQ(::lchown(QFile::encodeName(store).constData(), kOwner, kOwner), 0);
        QDirIterator it(store, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), kOwner, kOwner), 0);
    }

    void restoreThenChange();

    QString docs;
    bool watchWithInotify = false;
};

// The restore, then what a user does afterwards: the restore's own files
// stay out of the store, a new file and a change to a restored one (of
// the same size) go.
void ContinuousProtectionRestoreEndToEnd::restoreThenChange()
{
    ASSERT_TRUE(waitFor([&] { return traceCount("Vorn CDP Timer started") >= 1; }, 30000));
    ASSERT_EQ(run(0).value("completionStatus").toInt(), 0);
    QString serverDocs;
    for (const QString &stored : storedDataFiles(account + "/files"))
        if (stored.endsWith("/Docs/a.txt"))
            serverDocs = QFileInfo(stored.mid(account.size() + QStringLiteral("/files").size())).path();
    ASSERT_FALSE(serverDocs.isEmpty());
    handStoreToProfile();
    // Whatever the backup's own run left for continuous protection is over.
    waitFor([] { return false; }, 2 * kIntervalMs);
    const int runsBefore = traceCount("Starting Vorn CDP backup");

    const QString target = docs + "/Restored";
    const QVariantMap restored = run(2, {{"restoreLocation", target},
                                         {"restoreSetDictionary", QVariantMap()},
                                         {"restoreSetSize", QVariantList{QVariantMap{{"FileName", serverDocs + "/sub"},
                                                                                     {"FileType", "Folder"},
                                                                                     {"fileSize", 0}},
                                                                         QVariantMap{{"FileName", serverDocs + "/a.txt"},
                                                                                     {"FileType", "File"},
                                                                                     {"fileSize", 8}}}}});
    ASSERT_EQ(restored.value("completionStatus").toInt(), 0);
    const QMap<QString, QByteArray> restoredHere = hashesBelow(target, "/Restored/");
    ASSERT_FALSE(restoredHere.isEmpty()) << "the restore wrote nothing into the set";
    waitFor([] { return false; }, 3 * kIntervalMs);
    EXPECT_EQ(traceCount("Starting Vorn CDP backup"), runsBefore) << "a continuous run followed the restore";
    EXPECT_TRUE(hashesBelow(account + "/files", "/Docs/Restored/").isEmpty());

    // What someone else writes there still goes, and so does their change
    // of a restored file.
    QString restoredA;
    for (const QString &name : restoredHere.keys())
        if (name.endsWith("a.txt"))
            restoredA = name;
    ASSERT_FALSE(restoredA.isEmpty());
    writeFile(target + "/" + restoredA, "FIRST A\n");
    writeFile(target + "/later.txt", "written after the restore\n");
    const QByteArray later = sha256Of(target + "/later.txt"), changedA = sha256Of(target + "/" + restoredA);
    EXPECT_TRUE(waitFor([&] {
        const QMap<QString, QByteArray> stored = hashesBelow(account + "/files", "/Docs/Restored/");
        return stored.value("later.txt") == later && stored.value(restoredA) == changedA;
    }, 2 * kIntervalMs + 20000));
    QStringList sent{restoredA, "later.txt"};
    sent.sort();
    EXPECT_EQ(hashesBelow(account + "/files", "/Docs/Restored/").keys().join(", ").toStdString(),
              sent.join(", ").toStdString());
}

TEST_F(ContinuousProtectionRestoreEndToEnd, FilesTheDaemonsRestoreWritesAreNotSentAgain) { restoreThenChange(); }

// Watched through inotify, which names no process: the daemon knows its
// restore's files by what the restore noted of them alone.
class ContinuousProtectionRestoreInotifyEndToEnd : public ContinuousProtectionRestoreEndToEnd {
protected:
    ContinuousProtectionRestoreInotifyEndToEnd() { watchWithInotify = true; }
};

TEST_F(ContinuousProtectionRestoreInotifyEndToEnd, FilesTheDaemonsRestoreWritesAreNotSentAgain) { restoreThenChange(); }

#else

TEST(ContinuousProtectionEndToEnd, ChangedFilesReachTheStoreAndNothingOutsideTheSetDoes)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace
