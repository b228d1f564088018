// Enumeration through the real daemon: a registered application asks for
// the enumeration of a 10,000-file set over the channel, hears the scanning
// status and the counts of each 4,000-file batch, finds the files in the
// index, and removes a folder of the set from the index again.
#include "DaemonEndToEnd.h"
#include "FileStateTestSupport.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY)

// The checksum pass after the walk runs its utility as the profile's
// user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;
const QString kUser = QStringLiteral("en@example.com");

class EnumerationEndToEnd : public DaemonEndToEndFixture {
protected:
    EnumerationEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        accounts = home + "/.local/share/Solvane/Accounts/" + kUser;
        ASSERT_TRUE(QDir().mkpath(accounts));
        // A deduplicating storage-service account.
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/LoginDetails.plist",
                                            QVariantMap{{"isVorn", true}, {"Username", kUser}, {"dedup", "on"}}));
        set = home + "/set";
        ASSERT_TRUE(writeFolders(0, 10));
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", set}}));
        ASSERT_TRUE(writeBackupSet({set}));
        // The test root lies under /tmp, which the Linux default list leaves out.
        ASSERT_TRUE(PropertyList::writeFile(home + "/.local/share/Solvane/AppDefaultSettings.plist",
                                            QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
        ASSERT_TRUE(handHomeToOwner(true));

        ASSERT_TRUE(startDaemon({}, 20000));
        ASSERT_TRUE(connectClient(kUser));
        waitFor([] { return false; }, 500);
    }
    // Folders d<from> to d<to - 1> of the set, 1,000 files each, the files
    // of folder n n + 1 bytes long.
    bool writeFolders(int from, int to)
    {
        for (int folder = from; folder < to; ++folder) {
            const QString dir = set + QStringLiteral("/d%1").arg(folder);
            if (!QDir().mkpath(dir))
                return false;
            for (int i = 0; i < 1000; ++i) {
                QFile f(dir + QStringLiteral("/f%1.txt").arg(i));
                if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(folder + 1, 'x')) != folder + 1)
                    return false;
            }
        }
        return true;
    }
    void send(const QString &type, const QVariant &data) { client->send(type, data); }
    QList<QVariantMap> data(const QString &type) const
    {
        QList<QVariantMap> out;
        for (const QVariantMap &f : client->frames)
            if (f.value("type").toString() == type && f.value("data").typeId() == QMetaType::QVariantMap)
                out << f.value("data").toMap();
        return out;
    }
    QList<qint64> counts() const
    {
        QList<qint64> out;
        for (const QVariantMap &d : data("UpdateFileCount"))
            if (!d.contains("deleteAction"))
                out << d.value("fileCount").toLongLong();
        return out;
    }
    QString indexPath() const { return home + "/.local/share/Solvane/Accounts/" + kUser + "/LDB/" + kUser + ".hv"; }
    qint64 indexRows() const { return indexFileRows(indexPath()); }

    QString set;
};

TEST_F(EnumerationEndToEnd, AnEnumerationFillsTheIndexInBatchesAndADeleteRemovesTheRows)
{
    send("Enumeration", QVariantMap{{"Profile", kProfile},
                                    {"UserName", kUser},
                                    {"BackupsetType", "Online"},
                                    {"type", "NormalEnumeration"}});
    ASSERT_TRUE(waitFor([&] { return counts().contains(10000); }, 60000))
        << "counts seen: " << ::testing::PrintToString([&] { const auto seen = counts(); return std::vector<qint64>(seen.begin(), seen.end()); }());
    // The registration's count from the index, empty yet, then one count
    // per batch of 4,000 and the rest at the end.
    EXPECT_EQ(counts(), (QList<qint64>{0, 0, 4000, 8000, 10000})) << "one count per batch of 4,000, the rest at the end";

    QStringList states;
    for (const QVariantMap &d : data("scanningStatus"))
        states << d.value("state").toString();
    EXPECT_EQ(states, (QStringList{"dbCleaning", "start", "stop"}));

    bool sawDisplay = false;
    for (const QVariantMap &f : client->frames) {
        if (f.value("type") != "enumDisplayFile")
            continue;
        const QVariantList parts = f.value("data").toList();
        ASSERT_EQ(parts.size(), 2);
        EXPECT_TRUE(parts.at(0).toMap().value("fileName").toString().startsWith(set));
        EXPECT_EQ(parts.at(1).toMap().value("UserName").toString(), kUser);
        sawDisplay = true;
    }
    EXPECT_TRUE(sawDisplay);
    // The walk's end: its last batch is in, and the index is back in its
    // rollback journal.
    // (The index is opened only once it is: a reader polling a file in WAL
    // mode would keep the daemon from switching it back.)
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(indexPath() + "-wal") && indexRows() == 10000; }, 30000))
        << indexRows();

    // The entry's counts in the size list.
    const QVariantMap sizes = PropertyList::readDictionary(home + "/.local/share/Solvane/Accounts/" + kUser + "/DedupBackupsetSize.plist");
    const QVariantMap entry = sizes.value(set).toMap();
    EXPECT_EQ(entry.value("fileCount").toLongLong(), 10000);
    EXPECT_EQ(entry.value("fileSize").toLongLong(), 1000LL * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10));
    EXPECT_EQ(entry.value("IsFile").toString(), "0");

    // A folder leaves the set: its rows leave the index. (Once the walk's
    // checksum pass is over too: a delete that comes while the enumerator
    // still works starts a new walk instead.)
    ASSERT_TRUE(enumerationEnded())
        << "the enumeration did not end";
    const qsizetype before = client->frames.size();
    send("DeleteOperation", QVariantMap{{"Profile", kProfile},
                                        {"UserName", kUser},
                                        {"BackupsetType", "Online"},
                                        {"Delete", QVariantList{set + "/d3"}}});
    ASSERT_TRUE(waitFor([&] { return client->indexOf("UpdateFileCount", before) >= 0; }, 20000));
    const QVariantMap after = client->at("UpdateFileCount", before).value("data").toMap();
    EXPECT_EQ(after.value("deleteAction").toString(), "deleteAction");
    EXPECT_EQ(after.value("fileCount").toLongLong(), 9000);
    EXPECT_EQ(indexRows(), 9000);
}

// The daemon killed with SIGKILL in the middle of a first walk: the index
// keeps its rollback journal, so its committed batches are in the file and
// a batch cut short is rolled back when the next daemon opens it; that
// daemon's walk completes into an index that passes SQLite's quick check
// and holds every file once.
TEST_F(EnumerationEndToEnd, ADaemonKilledMidWalkLeavesAnIndexTheNextWalkCompletes)
{
    // 40,000 files, so that the kill comes long before the walk's end.
    ASSERT_TRUE(writeFolders(10, 40));
    ASSERT_TRUE(handHomeToOwner(true));
    const QString index = indexPath();
    const QVariantMap request{{"Profile", kProfile}, {"UserName", kUser}, {"BackupsetType", "Online"},
                              {"type", "NormalEnumeration"}};
    send("Enumeration", request);
    // Killed as soon as the first batch is in the index.
    ASSERT_TRUE(waitFor([&] { const QList<qint64> c = counts(); return !c.isEmpty() && c.last() > 0; }, 60000));
    ASSERT_TRUE(waitFor([&] { return indexRows() > 0; }, 30000));
    // (A daemon that already ended has no id: kill(0) would end the test
    // runner's whole process group.)
    ASSERT_EQ(daemon.process.state(), QProcess::Running) << "the daemon ended during the walk";
    ASSERT_GT(daemon.process.processId(), 0);
    ASSERT_EQ(::kill(pid_t(daemon.process.processId()), SIGKILL), 0);
    ASSERT_TRUE(daemon.process.waitForFinished(10000));
    EXPECT_FALSE(counts().contains(40000)) << "the walk ended before the kill";
    EXPECT_FALSE(QFileInfo::exists(index + "-wal")) << "the walk wrote its batches through a write-ahead log";
    const qint64 leftRows = indexRows();
    EXPECT_GT(leftRows, 0);

    QFile::remove(daemon.portFile);
    client.reset();
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), kProfile, {}, 20000));
    client = std::make_unique<ChannelTestClient>(daemon.port);
    ASSERT_TRUE(client->connected);
    send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    waitFor([] { return false; }, 500);
    send("Enumeration", request);
    ASSERT_TRUE(waitFor([&] { return counts().contains(40000); }, 120000))
        << "counts seen: " << ::testing::PrintToString([&] { const auto seen = counts(); return std::vector<qint64>(seen.begin(), seen.end()); }());
    auto stopped = [&] {
        for (const QVariantMap &d : data("scanningStatus"))
            if (d.value("state").toString() == "stop")
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(stopped, 60000));
    // No "-wal" appears while the walk and the checksum pass that follows
    // it write.
    QElapsedTimer away;
    ASSERT_TRUE(waitFor(
        [&] {
            if (QFileInfo::exists(index + "-wal"))
                away.invalidate();
            else if (!away.isValid())
                away.start();
            return away.isValid() && away.elapsed() >= 1500;
        },
        120000))
        << "the walk's and the pass's ends left the -wal";
    ASSERT_TRUE(waitFor([&] { return indexRows() == 40000; }, 60000)) << indexRows() << " rows";

    Database db(index);
    ASSERT_TRUE(db.openWithFlags(Database::kOpenReadOnly));
    auto one = [&](const char *sql) {
        ResultSet r = db.executeQuery(QString::fromLatin1(sql));
        return r.next() ? r.stringForColumnIndex(0).toStdString() : std::string();
    };
    EXPECT_EQ(one("PRAGMA quick_check"), "ok");
    EXPECT_EQ(one("PRAGMA journal_mode"), "delete") << "the index keeps its rollback journal";
    EXPECT_EQ(one("SELECT COUNT(*) FROM (SELECT DIRID, NAME FROM hvfile GROUP BY DIRID, NAME HAVING COUNT(*) > 1)"), "0")
        << "a file is in the index twice";
}

#endif

} // namespace
