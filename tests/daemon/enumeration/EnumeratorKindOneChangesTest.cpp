// The change handling of an account whose deduplication is enabled (kind 1)
// on real database files and the utility stand-in: an idle tick merges the
// changes, a checksum pass of their own gives the changed files their
// checksums and marks them for the continuous run, and then the daemon is
// asked whether that run may start.
#include "ChannelTestSupport.h"
#include "RecordingEnumerationController.h"

#include "enumeration/DedupFileEnumeration.h"

#include "db/Database.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

namespace {

#if defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("root");
const QString kUser = QStringLiteral("kindone@example.com");

class EnumeratorKindOneChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the account folders are root's own here";
        ASSERT_TRUE(installStandinUtility(root.path(), QStringLiteral(SVVORN_STANDIN)));
        ASSERT_TRUE(QFile::copy(root.file("/usr/lib/solvane/svvorn"), root.file("/usr/lib/solvane/svvorn-dedup")));
        UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, kUser, kProfile);
        const QString accounts = root.makeDir("/home/root/.local/share/Solvane/Accounts/" + kUser);
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/DeviceInfo.plist", QVariantMap{{"device_id", "d1"}, {"server_root", "/"}}));
        docs = root.makeDir("/home/root/docs");
        ASSERT_TRUE(PropertyList::writeFile(accounts + "/Backupset.plist", QVariantList{docs}));
        write("a.txt", "first a");
        db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::DedupBySettings);
        ASSERT_TRUE(db->initializeMainDataBase(true));
        // a.txt is in the index and backed up.
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{docs + "/a.txt", "01-02-2026 10:00:00", 7, false}},
                                                        kProfile, "Online"));
        db->dbq()->inDatabase([](Database &d) {
            d.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0, HASH_VALUE = 'abcdef', CDP_CONSIDERED = 0");
        });
        e = std::make_shared<DedupFileEnumeration>(kUser, kProfile, "Online");
        e->setDatabaseController(db);
        e->setSender([](const QVariantMap &) {});
        e->setMainController(&controller);
        e->excludeController().initializeExcludeDictionary();
        e->setChecksumCreationStatus(2);  // idle
    }
    void TearDown() override
    {
        // Checksum passes run on threads that keep the enumerator alive and
        // call back into this fixture; the fixture and the test root must
        // outlive them.
        if (!e)
            return;
        e->stopEnumeration();
        EXPECT_TRUE(waitFor([&] { return e.use_count() == 1; }, 60000)) << "a checksum pass is still running";
    }
    void write(const QString &name, const QByteArray &content)
    {
        QFile f(docs + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // path -> (checksum, CDP_CONSIDERED, BACKUP_STATUS)
    std::map<std::string, std::tuple<std::string, int, int>> rows()
    {
        db->waitForQueuedWork();
        std::map<std::string, std::tuple<std::string, int, int>> out;
        db->dbq()->inDatabase([&](Database &d) {
            ResultSet r = d.executeQuery("SELECT hvfolder.NAME, hvfile.NAME, hvfile.HASH_VALUE, hvfile.CDP_CONSIDERED, "
                                         "hvfile.BACKUP_STATUS FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID");
            while (r.next()) {
                QString folder = r.stringForColumnIndex(0).mid(1).chopped(1);
                if (!folder.endsWith('/'))
                    folder += '/';
                out[QString(folder + r.stringForColumnIndex(1).mid(1).chopped(1)).mid(docs.size() + 1).toStdString()] =
                    {r.stringForColumnIndex(2).toStdString(), r.intForColumnIndex(3), r.intForColumnIndex(4)};
            }
        });
        return out;
    }
    static CDPChangeEvent event(const QString &type, const QString &path, qint64 size)
    {
        CDPChangeEvent ev;
        ev.Type = type;
        ev.backUpType = "Online";
        ev.data.filePath = path;
        ev.data.LMD = "03-04-2026 11:00:00";
        ev.data.fileSize = size;
        return ev;
    }

    TestRoot root;
    QString docs;
    RecordingEnumerationController controller;
    std::shared_ptr<DataBaseController> db;
    std::shared_ptr<DedupFileEnumeration> e;
};

TEST_F(EnumeratorKindOneChanges, ChangesGetTheirChecksumsAndAreMarkedForTheContinuousRun)
{
    write("a.txt", "changed a");
    write("new.txt", "a new file");
    e->updateCDP(event("Content_Modified", docs + "/a.txt", 9));
    e->updateCDP(event("Creation", docs + "/new.txt", 10));
    e->CDP();
    ASSERT_TRUE(waitFor([&] { return !controller.asked().isEmpty(); }, 30000)) << "no checksum pass for the changes";
    EXPECT_EQ(controller.asked().first(), (QStringList{kUser, kProfile, "pass"}));
    const auto after = rows();
    ASSERT_EQ(after.size(), 2u);
    for (const auto &[path, row] : after) {
        const auto &[checksum, cdp, status] = row;
        EXPECT_FALSE(checksum.empty()) << path;
        EXPECT_NE(checksum, "abcdef") << path;
        EXPECT_EQ(cdp, 1) << path;
        EXPECT_EQ(status, 1) << path;
    }
    EXPECT_TRUE(db->checkCDPChangesAvailablity(kProfile, "Online"));
    // Nothing waits in the change queue, and no whole-set backup is armed:
    // the continuous run takes the marked files.
    for (int t = 0; t <= 4; ++t)
        EXPECT_TRUE(db->fetchCdp_tempDataForUpdateType(CdpUpdateType(t), kProfile, "Online").isEmpty()) << t;
    EXPECT_TRUE(controller.requests.isEmpty());
}

TEST_F(EnumeratorKindOneChanges, AChecksumPassIsAskedForOnlyOnceChangesWereMerged)
{
    write("new.txt", "a new file");
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{docs + "/new.txt", "03-04-2026 11:00:00", 10, false}},
                                                    kProfile, "Online"));
    e->cdpCheckSumCalculation(false);
    EXPECT_FALSE(e->isBackupInitiatedChecksum()) << "nothing merged yet: no pass";
    EXPECT_TRUE(std::get<0>(rows().at("new.txt")).empty());

    write("a.txt", "changed a");
    e->updateCDP(event("Content_Modified", docs + "/a.txt", 9));
    e->CDP();
    ASSERT_TRUE(waitFor([&] { return !controller.asked().isEmpty(); }, 30000)) << "no checksum pass for the change";
    ASSERT_TRUE(e->shouldStartChecksumCalculationAfterCDP());
    e->cdpCheckSumCalculation(true);
    ASSERT_TRUE(waitFor([&] { return !e->isBackupInitiatedChecksum(); }, 30000)) << "the pass did not end";
    EXPECT_FALSE(std::get<0>(rows().at("new.txt")).empty()) << "the file without a checksum got none";
    EXPECT_EQ(e->checksumCreationStatus(), 2);
}

// A folder moved while the changes before it still wait for the decision
// on their continuous run is held back, as during a backup, and walked
// once the batch is through.
TEST_F(EnumeratorKindOneChanges, AFolderMovedWhileABatchAwaitsItsContinuousRunIsWalkedAfterIt)
{
    std::atomic<bool> held{false}, release{false};
    controller.onCDPBackupAsked = [&] {
        held = true;
        waitFor([&] { return release.load(); }, 120000);
    };
    struct Release {
        std::atomic<bool> &flag;
        ~Release() { flag = true; }
    } releaseOnExit{release};
    write("a.txt", "changed a");
    e->updateCDP(event("Content_Modified", docs + "/a.txt", 9));
    e->CDP();
    ASSERT_TRUE(waitFor([&] { return held.load(); }, 30000)) << "no checksum pass for the change";
    EXPECT_TRUE(e->isCdpChecksumIsInProgress());
    EXPECT_EQ(e->checksumCreationStatus(), 2) << "the pass is over: only the batch holds the move back";

    ASSERT_TRUE(QDir().mkpath(docs + "/moved"));
    write("moved/m.txt", "moved in");
    CDPChangeEvent move;
    move.Type = "FolderMove";
    move.backUpType = "Online";
    move.data.newPath = docs + "/moved";
    move.data.isFolder = true;
    e->updateCDP(move);
    e->CDP();
    EXPECT_EQ(e->cdpFolderMoveDuringBackup(), QStringList{docs + "/moved"});
    EXPECT_TRUE(e->folderMoveChanges().isEmpty());
    EXPECT_EQ(rows().count("moved/m.txt"), 0u) << "the moved folder was walked beside the batch";

    release = true;
    ASSERT_TRUE(waitFor([&] { return !e->isCdpChecksumIsInProgress(); }, 30000));
    // The batch's completion hands the move back; the next tick walks it.
    e->performCDPOperationOnBackupOrEnumerationCompletion();
    EXPECT_EQ(e->folderMoveChanges(), QStringList{docs + "/moved"});
    e->CDP();
    EXPECT_TRUE(waitFor([&] { return rows().count("moved/m.txt") == 1; }, 30000));
}

// Names holding a line feed cannot go to the utility or the engines (one
// path a line): the names lists say which files the online and the
// continuous runs report as not backed up. A change keeps them true.
TEST_F(EnumeratorKindOneChanges, NamesWithALineFeedAreListedForTheRunsAndRenamesKeepTheListsTrue)
{
    const QString lists = root.file("/home/root/.local/share/Solvane/Accounts/" + kUser + "/NewlineFilesList.plist");
    const QString trash = root.makeDir("/home/root/.local/share/Trash/files");
    ASSERT_TRUE(e->isPathExcluded(trash + "/moved\nname.txt"));
    const auto rename = [&](const QString &from, const QString &to) {
        CDPChangeEvent ev = event("Rename", from, 4);
        ev.data.newPath = to;
        return ev;
    };
    struct Case {
        const char *what;
        QStringList listedBefore;   // in the online list
        QList<CDPChangeEvent> changes;
        QStringList listedAfter;    // in both lists
    };
    const QList<Case> cases{
        {"a new file, no lists yet", {}, {event("Creation", docs + "/new\nfile.txt", 4)}, {docs + "/new\nfile.txt"}},
        {"a changed file, listed once", {docs + "/ch\nanged.txt"}, {event("Content_Modified", docs + "/ch\nanged.txt", 4)},
         {docs + "/ch\nanged.txt"}},
        {"renamed away from the line feed", {docs + "/old\nname.txt"}, {rename(docs + "/old\nname.txt", docs + "/plain.txt")}, {}},
        {"renamed to a line feed", {}, {rename(docs + "/plain2.txt", docs + "/now\nsplit.txt")}, {docs + "/now\nsplit.txt"}},
        {"renamed into an excluded place", {docs + "/moved\nname.txt"},
         {rename(docs + "/moved\nname.txt", trash + "/moved\nname.txt")}, {}},
        {"a plain name", {}, {event("Creation", docs + "/ordinary.txt", 4)}, {}},
    };
    for (const Case &c : cases) {
        QFile::remove(lists);
        if (!c.listedBefore.isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(lists, QVariantMap{{"OnlineNewlineFilesList", c.listedBefore}}));
        for (const CDPChangeEvent &ev : c.changes) {
            const QString now = ev.data.newPath.isEmpty() ? ev.data.filePath : ev.data.newPath;
            QFile f(now);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.what;
            f.write("data");
            e->updateCDP(ev);
        }
        e->CDP();
        const QVariantMap after = PropertyList::readDictionary(lists);
        EXPECT_EQ(after.value("OnlineNewlineFilesList").toStringList(), c.listedAfter) << c.what;
        EXPECT_EQ(after.value("CDPBackupeNewlineFilesList").toStringList(), c.listedAfter) << c.what;
    }
    // Each name is one row of the index, never split at its line feed. The
    // rows are written behind the changes, so wait for both.
    std::map<std::string, std::tuple<std::string, int, int>> indexed;
    ASSERT_TRUE(waitFor(
        [&] {
            indexed = rows();
            return indexed.count("new\nfile.txt") && indexed.count("now\nsplit.txt");
        },
        30000));
    EXPECT_EQ(indexed.count("new\nfile.txt"), 1u);
    EXPECT_EQ(indexed.count("now\nsplit.txt"), 1u);
    for (const auto &[path, row] : indexed)
        EXPECT_TRUE(path != "new" && path != "file.txt" && path != "split.txt") << path;
}

#endif

} // namespace
