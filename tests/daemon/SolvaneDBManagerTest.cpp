// The online backup's index updater on a real index: stored files are
// marked in sync in batches of 2,000 or more, the rest at completion; and
// the account's quota record.
#include "operations/SolvaneDBManager.h"

#include "filestate/DataBaseController.h"
#include "model/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Drives SolvaneDBManager against a real index below a TestRoot, then its static quota reader and
// writer against a property list. In the first test, paths queued with addBackedUpFile reach the
// index through updateDBinBackground, which holds back a short queue, or through
// updateDataIntoMainDB, which does not. The index's own sync count and pendingCount are compared
// after each step, so the order of the calls matters. The second test needs no index: its table
// cases each start from a removed record, while the updates after them build on one another.
TEST(SolvaneDBManager, StoredFilesGoToTheIndexInBatchesOf2000OrMore)
{
    TestRoot root;
    root.makeDir("/home/nobody");
    auto db = std::make_shared<DataBaseController>("dbm@example.com", "nobody", UserAccountType::Storage);
    ASSERT_TRUE(db->initializeMainDataBase(false));
    QList<EnumeratedFileRecord> records;
    QStringList paths;
    // One file more than a full batch, so that a single path is left over for the completion. The
    // running number keeps names unique within the nine folders: 2000 becomes d2/f2000.
    for (int i = 0; i < 2001; ++i) {
        paths << root.writeFile(QStringLiteral("/home/nobody/d%1/f%2").arg(i % 9).arg(i), "x");
        records << EnumeratedFileRecord{paths.last(), QStringLiteral("01-01-2024 10:00:00"), 1, false};
    }
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, "nobody", "Online"));
    auto inSync = [&] { return db->getSyncCountForProfile("nobody", "Online"); };

    SolvaneDBManager manager("dbm@example.com", "nobody", db);
    for (int i = 0; i < 1999; ++i)
        manager.addBackedUpFile(paths.at(i));
    // Neither this path nor the missing file below may enter the queue. If both did, 1999 + 2
    // would pass the batch size and the sync count would no longer be 0.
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

TEST(SolvaneDBManager, TheQuotaRecordReadsAndWritesWithoutMakingUpATotal)
{
    TestRoot root;
    const QString home = root.makeDir("/home/nobody");
    const QString path = home + "/.local/share/Solvane/Accounts/q@example.com/UserDetails.plist";
    // Figures are stored as encrypted text with six decimals: 12.5 is written as "12.500000"
    // before encryption.
    auto scrambled = [](double v) { return HavrelExtension::encryptedString(QString::asprintf("%lf", v)); };
    struct Case {
        const char *name;
        std::optional<QVariantMap> stored;
        QVariantMap expected;
    };
    // A missing record reads as two zeros, but a record without a total leaves that key out, so
    // callers can tell the two apart. A used size of -3 is raised to 0.
    const Case cases[] = {
        {"no record", std::nullopt, {{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 0.0}}},
        {"scrambled figures", QVariantMap{{"TOTALQUOTASIZE", scrambled(2048)}, {"USEDQUOTASIZE", scrambled(12.5)}},
         {{"TOTALQUOTASIZE", 2048.0}, {"USEDQUOTASIZE", 12.5}}},
        {"plain numbers, used below 0", QVariantMap{{"TOTALQUOTASIZE", 100}, {"USEDQUOTASIZE", -3}},
         {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 0.0}}},
        {"no total", QVariantMap{{"USEDQUOTASIZE", scrambled(7)}}, {{"USEDQUOTASIZE", 7.0}}},
    };
    for (const Case &c : cases) {
        QFile::remove(path);
        if (c.stored) {
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(PropertyList::writeFile(path, *c.stored));
        }
        EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), c.expected) << c.name;
    }

    // A record given no total keeps none; a total of 0 writes nothing.
    EXPECT_TRUE(SolvaneDBManager::updateQuotaDetails(path, {{"USEDQUOTASIZE", 9.0}}, home));
    // The last case left a used size of 7 in the file; reading 9 proves the update replaced it.
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), (QVariantMap{{"USEDQUOTASIZE", 9.0}}));
    EXPECT_FALSE(SolvaneDBManager::updateQuotaDetails(path, {{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 1.0}}, home));
    // Still 9 and not 1: the refused update left the used size alone too.
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), (QVariantMap{{"USEDQUOTASIZE", 9.0}}));
    EXPECT_TRUE(SolvaneDBManager::updateQuotaDetails(path, {{"TOTALQUOTASIZE", 4096.0}, {"USEDQUOTASIZE", 10.0}}, home));
    EXPECT_EQ(SolvaneDBManager::getQuotaDetails(path), (QVariantMap{{"TOTALQUOTASIZE", 4096.0}, {"USEDQUOTASIZE", 10.0}}));
}

} // namespace
