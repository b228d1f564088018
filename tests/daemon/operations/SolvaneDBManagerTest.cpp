// The online backup's index updater on a real index: stored files are
// marked in sync in batches of 2,000 or more, the rest at completion; and
// the account's quota record; for accounts of the rsync kind, the listing
// catalogue and the used quota worked out from it.
#include "operations/SolvaneDBManager.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "filestate/DataBaseController.h"
#include "utility/HavrelExtension.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"
#include "FileStateTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// An index of a storage account holding 2,001 files of the profile's
// home, none of them in sync yet.
std::shared_ptr<DataBaseController> indexOf2001Files(const TestRoot &root, const QString &user, QStringList *paths)
{
    root.makeDir("/home/nobody");
    auto db = std::make_shared<DataBaseController>(user, "nobody", UserAccountType::Storage);
    EXPECT_TRUE(db->initializeMainDataBase(false));
    QList<EnumeratedFileRecord> records;
    for (int i = 0; i < 2001; ++i) {
        *paths << root.writeFile(QStringLiteral("/home/nobody/d%1/f%2").arg(i % 9).arg(i), "x");
        records << EnumeratedFileRecord{paths->last(), QStringLiteral("01-01-2024 10:00:00"), 1, false};
    }
    EXPECT_TRUE(db->addFilestoDBWithFilePathDetails(records, "nobody", "Online"));
    return db;
}

TEST(SolvaneDBManager, StoredFilesGoToTheIndexInBatchesOf2000OrMore)
{
    PolledCallPace pace;
    TestRoot root;
    QStringList paths;
    auto db = indexOf2001Files(root, "dbm@example.com", &paths);
    auto inSync = [&] { return db->getSyncCountForProfile("nobody", "Online"); };

    SolvaneDBManager manager("dbm@example.com", "nobody", db, *HVBackupProgressLogger::progressLogger());
    for (int i = 0; i < 1999; ++i)
        manager.addBackedUpFile(paths.at(i));
    manager.addBackedUpFile("/private/var/x");
    manager.addBackedUpFile(root.file("/home/nobody/gone"));
    manager.updateDBinBackground();
    EXPECT_EQ(inSync(), 0);
    EXPECT_EQ(manager.pendingCount(), 1999);
    manager.addBackedUpFile(paths.at(1999));
    manager.updateDBinBackground();
    EXPECT_EQ(inSync(), 2000);
    // The completion flushes what is left, however little.
    manager.addBackedUpFile(paths.at(2000));
    manager.updateDBinBackground();
    EXPECT_EQ(inSync(), 2000);
    manager.updateDataIntoMainDB();
    EXPECT_EQ(inSync(), 2001);
    EXPECT_EQ(manager.pendingCount(), 0);
}

// Without ticks the 2,000th distinct path hands the batch over by itself;
// a path reported twice counts once.
TEST(SolvaneDBManager, WithoutTicksThe2000thDistinctPathHandsTheBatchOver)
{
    TestRoot root;
    QStringList paths;
    auto db = indexOf2001Files(root, "dbh@example.com", &paths);
    auto inSync = [&] { return db->getSyncCountForProfile("nobody", "Online"); };

    SolvaneDBManager manager("dbh@example.com", "nobody", db, *HVBackupProgressLogger::progressLogger());
    manager.startDBOperation();
    for (int i = 0; i < 1999; ++i)
        manager.addBackedUpFileHandingOver(paths.at(i));
    manager.addBackedUpFileHandingOver(paths.at(0));
    manager.addBackedUpFileHandingOver("/private/var/x");
    EXPECT_EQ(manager.pendingCount(), 1999);
    manager.addBackedUpFileHandingOver(paths.at(1999));
    manager.addBackedUpFileHandingOver(paths.at(2000));
    // The stop waits for the hand-over's write; the last path waits for
    // the completion's flush.
    manager.stopDBOperation();
    EXPECT_EQ(inSync(), 2000);
    EXPECT_EQ(manager.pendingCount(), 1);
    manager.updateDataIntoMainDB();
    EXPECT_EQ(inSync(), 2001);
}

// The user swaps a folder of the home for a link to a folder elsewhere
// holding the same names: the paths through it are not followed (root
// would look at the link's target) and do not count as files present.
TEST(SolvaneDBManager, APathThroughALinkTheUserPutOnTheWayIsNotCounted)
{
    TestRoot root;
    QStringList paths;
    auto db = indexOf2001Files(root, "dbl@example.com", &paths);
    const QString swapped = root.file("/home/nobody/d0");
    const QString elsewhere = root.file("/elsewhere");
    ASSERT_TRUE(QDir().rename(swapped, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, swapped));
    ASSERT_TRUE(QFileInfo::exists(paths.first())) << "the path names a file through the link";

    SolvaneDBManager manager("dbl@example.com", "nobody", db, *HVBackupProgressLogger::progressLogger());
    qsizetype throughLink = 0;
    for (const QString &path : paths) {
        manager.addBackedUpFile(path);
        throughLink += path.startsWith(swapped + u'/');
    }
    ASSERT_GT(throughLink, 0);
    EXPECT_EQ(manager.pendingCount(), paths.size() - throughLink);
}

TEST(SolvaneDBManager, TheQuotaRecordReadsAndWritesAndARecordWithoutATotalReadsAsThePlansStart)
{
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    const QString path = home + "/.local/share/Solvane/Accounts/q@example.com/UserDetails.plist";
    auto scrambled = [](double v) { return HavrelExtension::encryptedString(QString::asprintf("%lf", v)); };
    struct Case {
        const char *name;
        std::optional<QVariantMap> stored;
        QVariantMap expected;
    };
    const Case cases[] = {
        {"no record", std::nullopt, {{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 0.0}}},
        {"scrambled figures", QVariantMap{{"TOTALQUOTASIZE", scrambled(2048)}, {"USEDQUOTASIZE", scrambled(12.5)}},
         {{"TOTALQUOTASIZE", 2048.0}, {"USEDQUOTASIZE", 12.5}}},
        {"plain numbers, used below 0", QVariantMap{{"TOTALQUOTASIZE", 100}, {"USEDQUOTASIZE", -3}},
         {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 0.0}}},
        {"no total", QVariantMap{{"USEDQUOTASIZE", scrambled(7)}}, {{"TOTALQUOTASIZE", 5120.0}, {"USEDQUOTASIZE", 7.0}}},
    };
    for (const Case &c : cases) {
        QFile::remove(path);
        if (c.stored) {
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(PropertyList::writeFile(path, *c.stored));
        }
        EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), c.expected) << c.name;
    }

    // A record given no total keeps none (and reads as the plan's start);
    // a total of 0 writes nothing.
    EXPECT_TRUE(SolvaneDBManager::updateQuotaDetails(path, {{"USEDQUOTASIZE", 9.0}}, home));
    EXPECT_FALSE(PropertyList::readFile(path).toMap().contains("TOTALQUOTASIZE"));
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), (QVariantMap{{"TOTALQUOTASIZE", 5120.0}, {"USEDQUOTASIZE", 9.0}}));
    EXPECT_FALSE(SolvaneDBManager::updateQuotaDetails(path, {{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 1.0}}, home));
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), (QVariantMap{{"TOTALQUOTASIZE", 5120.0}, {"USEDQUOTASIZE", 9.0}}));
    EXPECT_TRUE(SolvaneDBManager::updateQuotaDetails(path, {{"TOTALQUOTASIZE", 4096.0}, {"USEDQUOTASIZE", 10.0}}, home));
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), (QVariantMap{{"TOTALQUOTASIZE", 4096.0}, {"USEDQUOTASIZE", 10.0}}));

    // Written by root in a user's home, the record stays the user's, who
    // reads the quota from it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        EXPECT_TRUE(SolvaneDBManager::updateQuotaDetails(path, {{"USEDQUOTASIZE", 11.0}}, home));
        EXPECT_EQ(QFileInfo(path).ownerId(), 65534u);
        EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
    }
}

// The rows of the temporary catalogues in folder: "<type> <stored path> <size>".
QStringList temporaryRows(const QString &folder)
{
    QStringList rows;
    QDirIterator it(folder, {"*.hvt"}, QDir::Files);
    while (it.hasNext()) {
        Database db(it.next());
        EXPECT_TRUE(db.openWithFlags(Database::kOpenReadOnly));
        ResultSet r = db.executeQuery("SELECT OPERATION_TYPE, FILEPATH, FILE_SIZE FROM FILE_TABLE_TEMP ORDER BY FILEPATH");
        while (r.next())
            rows << r.stringForColumnIndex(0) + ' ' + r.stringForColumnIndex(1) + ' ' + r.stringForColumnIndex(2);
    }
    rows.sort();
    return rows;
}

TEST(SolvaneDBManager, RsyncAccountsRecordStoredAndDeletedFilesInTheCatalogueAndWorkOutTheQuota)
{
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    const QString accounts = home + "/.local/share/Solvane/Accounts/rs@example.com";
    const QString ldb = root.makeDir("/home/nobody/.local/share/Solvane/Accounts/rs@example.com/LDB");
    SolvaneDBManager manager("rs@example.com", "nobody", nullptr, *HVBackupProgressLogger::progressLogger());
    manager.setCatalogue({ldb, "Mac", ldb + "/Details.plist", accounts + "/UserDetails.plist", home});
    ASSERT_TRUE(manager.isCatalogue());

    // The stored form: the computer name in front once; apostrophes
    // doubled, as the server's listings store them.
    EXPECT_EQ(manager.ldbWindowsPathWithString("/Users/ann/it's.txt"), "\\\\Mac\\Users\\ann\\it''s.txt");
    EXPECT_EQ(manager.ldbWindowsPathWithString("/Mac/Users/x"), "\\\\Mac\\Users\\x");
    EXPECT_EQ(manager.ldbWindowsPathWithString(QString()), "\\\\Mac");

    const QString a = root.writeFile("/home/nobody/docs/a.txt", "12345");
    const QString b = root.writeFile("/home/nobody/docs/b'c.txt", "12");
    manager.addBackedUpFile(a);
    manager.addBackedUpFile(b);
    manager.addBackedUpFile(a);
    manager.addBackedUpFile(root.file("/home/nobody/docs")); // a folder: not recorded
    manager.addBackedUpFile(root.file("/home/nobody/gone"));
    manager.updateCatalogue();
    EXPECT_EQ(temporaryRows(ldb), (QStringList{"INSERT " + manager.ldbWindowsPathWithString(a) + " 5",
                                               "INSERT " + manager.ldbWindowsPathWithString(b) + " 2"}));

    // Deletions: the used quota comes from the catalogue, the total stays.
    {
        SVDatabaseWrapper catalogue;
        ASSERT_TRUE(catalogue.initializeDatabaseAtPath(ldb, "rs@example.com", true));
        ASSERT_TRUE(catalogue.insertRecord({"\\Mac\\x", "d", 2 * 1048576, "NA", "NA", false, "t", "NA"}, true));
        ASSERT_TRUE(catalogue.insertRecord({"\\Mac\\y", "d", 1048576, "NA", "NA", false, "t", "NA"}, true));
        catalogue.unInitializeDatabase();
    }
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/UserDetails.plist", QVariantMap{{"TOTALQUOTASIZE", 100}}));
    struct Case {
        const char *name;
        bool details;
        bool rebuilding;
        QVariantMap quota;
    };
    for (const Case &c : {Case{"no listing details", false, false, {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 0.0}}},
                          Case{"the listing is being rebuilt", true, true, {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 0.0}}},
                          Case{"worked out", true, false, {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 3.0}}}}) {
        QFile::remove(ldb + "/Details.plist");
        if (c.details)
            ASSERT_TRUE(PropertyList::writeFile(ldb + "/Details.plist", QVariantMap{{"isLDBOperationInProgress", c.rebuilding}}));
        manager.addFileToDelete("/Users/ann/old.txt");
        manager.updateCatalogue();
        EXPECT_EQ(SolvaneDBManager::getQuotaDetails(accounts + "/UserDetails.plist"), c.quota) << c.name;
    }
    EXPECT_TRUE(temporaryRows(ldb).contains("DELETE \\\\Mac\\Users\\ann\\old.txt 0"));

    // While the listing tools build the catalogue afresh in the temporary
    // folder, the quota is worked out from that one.
    const QString temp = root.makeDir("/home/nobody/.local/share/Solvane/Accounts/rs@example.com/LDB/Temp");
    {
        SVDatabaseWrapper catalogue;
        ASSERT_TRUE(catalogue.initializeDatabaseAtPath(temp, "rs@example.com", true));
        ASSERT_TRUE(catalogue.insertRecord({"\\Mac\\z", "d", 5 * 1048576, "NA", "NA", false, "t", "NA"}, true));
        catalogue.unInitializeDatabase();
    }
    manager.setCatalogue({ldb, "Mac", ldb + "/Details.plist", accounts + "/UserDetails.plist", home, temp});
    manager.addFileToDelete("/Users/ann/older.txt");
    manager.updateCatalogue();
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(accounts + "/UserDetails.plist"),
              (QVariantMap{{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 5.0}}));

    // A stop lets the last tick take what still waits.
    for (const QString &f : QDir(ldb).entryList({"*.hvt"}))
        QFile::remove(ldb + '/' + f);
    manager.startDBOperation();
    manager.addBackedUpFile(a);
    manager.stopDBOperation();
    EXPECT_EQ(temporaryRows(ldb), QStringList{"INSERT " + manager.ldbWindowsPathWithString(a) + " 5"});
}

TEST(SolvaneDBManager, TheCatalogueListsItsFilesAllBelowAPathOrOfThisComputer)
{
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    const QString ldb = root.makeDir("/home/nobody/.local/share/Solvane/Accounts/ls@example.com/LDB");
    SolvaneDBManager manager("ls@example.com", "nobody", nullptr, *HVBackupProgressLogger::progressLogger());
    // No catalogue yet: nothing listed, no details.
    EXPECT_TRUE(manager.getAllEntriesFromMainDB().isEmpty());
    manager.setCatalogue({ldb, "Mac", ldb + "/Details.plist", ldb + "/UserDetails.plist", home});
    EXPECT_FALSE(manager.backupUserDetailForKey("Subaccount Path").isValid());
    EXPECT_TRUE(manager.getAllEntriesFromMainDB().isEmpty());
    {
        SVDatabaseWrapper catalogue;
        ASSERT_TRUE(catalogue.initializeDatabaseAtPath(ldb, "ls@example.com", true));
        for (const QString &p : {manager.ldbWindowsPathWithString("/Users/ann/a.txt"), manager.ldbWindowsPathWithString("/Users/bob/b.txt"),
                                 QStringLiteral("\\\\MacBook\\Users\\ann\\c.txt")})
            ASSERT_TRUE(catalogue.insertRecord({p, "d", 1, "NA", "NA", false, "t", "NA"}, true));
        catalogue.unInitializeDatabase();
    }
    ASSERT_TRUE(PropertyList::writeFile(ldb + "/Details.plist", QVariantMap{{"Subaccount Path", "/Mac/Users"}}));
    EXPECT_EQ(manager.backupUserDetailForKey("Subaccount Path").toString(), "/Mac/Users");

    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    EXPECT_EQ(sorted(manager.getAllEntriesFromMainDB()),
              (QStringList{"Mac/Users/ann/a.txt", "Mac/Users/bob/b.txt", "MacBook/Users/ann/c.txt"}));
    EXPECT_EQ(manager.getAllEntriesFromMainDBWithPathLike("/Users/ann"), QStringList{"Mac/Users/ann/a.txt"});
    // (The catalogue gives its paths back without the leading "/".) This
    // computer's files, not those of one whose name starts the same.
    EXPECT_EQ(sorted(manager.getAllEntriesFromMainDBForMPC()), (QStringList{"Mac/Users/ann/a.txt", "Mac/Users/bob/b.txt"}));
}

} // namespace
