// The account-database updater of a deduplicating account's backups, over
// real account and file-state databases: batches of 100 and the rest at the
// run's end, records kept beside the checksum table while the account
// database is not downloaded or refuses them, links only into a downloaded
// one, and the end-of-backup clean-up on its serial queue.
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "foundation/UserDS.h"

#include "db/Database.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

const QString kProfile = QStringLiteral("nobody");

QVariantMap record(int i, bool link = false)
{
    QVariantMap r{{"FILE_PATH", QStringLiteral("/home/nobody/data/d%1/f%2.txt").arg(i % 7).arg(i)},
                  {"CHECKSUM", QStringLiteral("c%1").arg(i)},
                  {"VERSION", 1},
                  {"FULLPATH_SEEKID", QStringLiteral("s%1").arg(i)}};
    if (link)
        r.insert("SOFT_LINK", "1");
    return r;
}

class AccountDatabaseUpdater : public ::testing::Test {
protected:
    void SetUp() override { root.makeDir("/home/nobody"); }

    // A fresh account's databases and its updater.
    std::unique_ptr<SVServerDatabaseUpdater> make(const QString &user)
    {
        UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, user, kProfile);
        account = std::make_shared<SVServerDatabaseController>(user, kProfile);
        EXPECT_TRUE(account->initializeAccountServerDatabase(true));
        fileState = std::make_shared<DataBaseController>(user, kProfile, UserAccountType::DedupBySettings);
        EXPECT_TRUE(fileState->initializeMainDataBase(true));
        return std::make_unique<SVServerDatabaseUpdater>(
            user, kProfile,
            SVServerDatabaseUpdater::Hooks{[this] { return account; },
                                           [this] {
                                               if (gated)
                                                   gate.wait();
                                               return fileState;
                                           },
                                           [this] { return downloaded.load(); }});
    }
    qsizetype rows() { return account->allFiles().size(); }
    qsizetype kept() { return fileState->keptAccountRecords().size(); }

    TestRoot root;
    std::shared_ptr<SVServerDatabaseController> account;
    std::shared_ptr<DataBaseController> fileState;
    std::atomic<bool> downloaded{true};
    std::atomic<bool> gated{false};
    std::shared_future<void> gate;
};

TEST_F(AccountDatabaseUpdater, EveryRecordOfARunIsARowOnceTheRunEnds)
{
    struct Case {
        int records;
        int rowsBeforeTheEnd;
        bool uploadsWaiting;
    };
    // Every fifth file was linked (99 files: 80 uploads, 19 links); uploads
    // and links are cut into batches apart.
    for (const Case c : {Case{99, 0, true}, Case{100, 0, true}, Case{125, 100, false}, Case{250, 200, false},
                         Case{500, 500, false}}) {
        SCOPED_TRACE(c.records);
        auto updater = make(QStringLiteral("batch%1@example.com").arg(c.records));
        updater->startServerDBWatcher();
        for (int i = 0; i < c.records; ++i)
            updater->addRecord(record(i, i % 5 == 4));
        updater->waitForAllUpdates();
        EXPECT_EQ(rows(), c.rowsBeforeTheEnd);
        EXPECT_EQ(updater->hasPendingBackupRecords(), c.uploadsWaiting);
        updater->setCompletionStatus();
        updater->waitForAllUpdates();
        EXPECT_EQ(rows(), c.records);
        EXPECT_FALSE(updater->hasPendingBackupRecords());
        EXPECT_EQ(updater->updateCount(), c.records);
        EXPECT_EQ(kept(), 0);
    }
}

TEST_F(AccountDatabaseUpdater, WithoutADownloadedAccountDatabaseUploadsWaitBesideTheChecksumTableAndLinksAreNotWritten)
{
    auto updater = make("nodl@example.com");
    downloaded = false;
    // The run's checksum table lists one of the contents as not yet stored.
    {
        Database w(fileState->dbPath());
        ASSERT_TRUE(w.openWithOutKey());
        ASSERT_TRUE(w.executeUpdate("INSERT INTO hvchecksum (HASH_VALUE, BACKUP_STATUS) VALUES ('c3', 1)"));
    }
    updater->startServerDBWatcher();
    for (int i = 0; i < 130; ++i)
        updater->addRecord(record(i));
    for (int i = 1000; i < 1120; ++i)
        updater->addRecord(record(i, true));
    updater->setCompletionStatus();
    updater->waitForAllUpdates();
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(kept(), 130);
    // The run's links find the stored copy there.
    const QVariantMap stored =
        fileState->fetchMatchingFilesInChecksumTableForChecksums({"c3"}, true).value("checksumTableBackedUpFiles").toMap();
    EXPECT_EQ(stored.value("c3").toMap().value("FILE_PATH").toString(), record(3).value("FILE_PATH").toString());

    // The end-of-backup clean-up clears the checksum table, not what waits.
    updater->updateMasterDBOnBackupCompletion();
    updater->waitForAllUpdates();
    EXPECT_TRUE(fileState->fetchMatchedCheckSums({"c3"}).isEmpty());
    EXPECT_EQ(kept(), 130);

    // The next run finds the account database downloaded: what waited goes in.
    downloaded = true;
    updater->startServerDBWatcher();
    updater->waitForAllUpdates();
    EXPECT_EQ(rows(), 130);
    EXPECT_EQ(kept(), 0);
}

TEST_F(AccountDatabaseUpdater, ABatchTheAccountDatabaseRefusesIsKeptForTheNextRun)
{
    auto updater = make("refused@example.com");
    updater->startServerDBWatcher();
    account->setShouldStopAccountDBOperation(true);
    for (int i = 0; i < 1250; ++i)
        updater->addRecord(record(i));
    for (int i = 5000; i < 5010; ++i)
        updater->addRecord(record(i, true));
    updater->setCompletionStatus();
    updater->waitForAllUpdates();
    EXPECT_EQ(rows(), 0);
    auto allKept = [&] { return fileState->keptAccountRecords(1 << 20).size(); };
    ASSERT_EQ(allKept(), 1260);
    // A later record of a kept file replaces it.
    ASSERT_TRUE(fileState->keepAccountRecordsInChecksumTable({record(7)}));
    EXPECT_EQ(allKept(), 1260);

    // The next run finds the database writable: what was kept goes in, a
    // page at a time.
    account->setShouldStopAccountDBOperation(false);
    updater->startServerDBWatcher();
    updater->waitForAllUpdates();
    EXPECT_EQ(rows(), 1260);
    EXPECT_EQ(allKept(), 0);
    const QVariantList all = account->allFiles();
    qsizetype links = 0;
    for (const QVariant &v : all)
        links += v.toMap().value("SOFT_LINK").toString() == "1";
    EXPECT_EQ(links, 10);
}

TEST_F(AccountDatabaseUpdater, QueuesAreBusyUntilTheEndOfBackupCleanUpHasRun)
{
    auto updater = make("busy@example.com");
    updater->startServerDBWatcher();
    updater->waitForAllUpdates();
    EXPECT_FALSE(updater->isDBUpdateRunning());
    std::promise<void> open;
    gate = open.get_future().share();
    gated = true;
    downloaded = false;
    for (int i = 0; i < 5; ++i)
        updater->addRecord(record(i));
    // Flushed: nothing waits in the array, the batch waits on its queue.
    updater->completePedingBackupRecordsUpdates();
    updater->updateMasterDBOnBackupCompletion();
    EXPECT_FALSE(updater->hasPendingBackupRecords());
    EXPECT_TRUE(updater->isBackupUpdatesRunning());
    EXPECT_TRUE(updater->isDBUpdateRunning());
    open.set_value();
    updater->waitForAllUpdates();
    EXPECT_FALSE(updater->isDBUpdateRunning());
    EXPECT_EQ(kept(), 5);
}

TEST_F(AccountDatabaseUpdater, TheRegistryKeepsOneUpdaterPerUserAndProfile)
{
    int made = 0;
    auto hooks = [&] {
        ++made;
        return SVServerDatabaseUpdater::Hooks{[] { return std::shared_ptr<SVServerDatabaseController>(); },
                                              [] { return std::shared_ptr<DataBaseController>(); }, [] { return false; }};
    };
    const auto first = SVServerDatabaseUpdater::updaterForUser("reg@example.com", kProfile, hooks);
    EXPECT_EQ(SVServerDatabaseUpdater::updaterForUser("reg@example.com", kProfile, hooks), first);
    EXPECT_NE(SVServerDatabaseUpdater::updaterForUser("reg@example.com", "other", hooks), first);
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(UserDS::userDsObject()->databaseUpdaters().contains("reg@example.com_nobody_dBUpdater"));
    UserDS::userDsObject()->removeDataBaseUpdaterForUser("reg@example.com", kProfile);
    UserDS::userDsObject()->removeDataBaseUpdaterForUser("reg@example.com", "other");
}

} // namespace
