// The lists of a backup read from the file-state index: the four-way size
// balance, what each server type lists, a list that cannot be written, and
// the fetch loop over a real index (its end after two empty pages, a read
// that fails). Time is a fake clock: the pauses after pages and full lists
// only move it.
#include "joblists/SolvaneDBFetchBackupProcessFileCreator.h"
#include "joblists/EngineInputList.h"
#include "records/SolvaneOperationDataModel.h"

#include "filestate/DataBaseController.h"
#include "platform/Timing.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include "records/SolvaneEnginePoolOperationData.h"

#include <gtest/gtest.h>

namespace {

const QString kProfile = QStringLiteral("dbfprofile");

struct Recorder : SolvaneOperationProcessesFilesCreatorProtocol {
    SolvaneOperationDataModel data;
    QList<quint64> created;
    // The (fake) time of each report.
    QList<qint64> reportedAt;
    // Called at each report.
    std::function<void()> onCreated;
    QList<std::optional<FileListStatistics>> statistics;
    QList<quint64> failedLists;
    QList<QPair<quint64, QString>> failedFiles;
    QStringList skipped;
    QList<QVariantMap> inSync;
    QStringList failures;
    int completions = 0;

    SolvaneOperationDataModel *operationData() const override { return const_cast<SolvaneOperationDataModel *>(&data); }
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &s, const QString &) override
    {
        created << index;
        reportedAt << Timing::monotonicMs();
        statistics << s;
        if (onCreated)
            onCreated();
    }
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override { ++completions; }
    void didFailToCreateFileWithIndex(quint64 index, const QString &, quint64 lines, const SolvaneOperationErrorDataModel &error) override
    {
        failedLists << index;
        failedFiles << qMakePair(lines, error.errorFileName());
    }
    void didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &) override { skipped << path; }
    void updateSyncFilesCount(const QVariantMap &record) override { inSync << record; }
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) override { failures << error.errorDescription(); }
};

QVariantMap record(const QString &path, quint64 size)
{
    return {{QStringLiteral("FILE_PATH"), path}, {QStringLiteral("FILE_SIZE"), size}};
}

QStringList listLines(const QString &folder, quint64 index)
{
    QFile f(EngineInputList::filePath(folder, EngineInputList::backupListName(), index));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

class DBFetchLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&clock);
        folder = root.makeDir("/operation") + u'/';
        creator.setDelegate(&recorder);
        creator.setUserName(QStringLiteral("dbf@example.com"));
        creator.setProfileName(kProfile);
        creator.setPathForOperationFolder(folder);
        // No enumeration runs: the index is complete.
        creator.setEnumerationRunningCheck([] { return false; });
    }
    void TearDown() override { Timing::setClock(nullptr); }

    TestRoot root;
    // The profile's home exists, as it does for a real user.
    QString home = root.makeDir("/home/" + kProfile);
    Timing::FakeClock clock;
    QString folder;
    Recorder recorder;
    SolvaneDBFetchBackupProcessFileCreator creator;
};

TEST(DBFetchListChoice, EachRecordGoesToTheLowestListNotHeavierThanTheListsAfterIt)
{
    using Totals = std::array<quint64, 4>;
    using Open = std::array<bool, 4>;
    const struct {
        Totals totals;
        Open open;
        int chosen;
    } cases[] = {
        {{10, 10, 10, 10}, {true, true, true, true}, 0},   // ties go to the lower number
        {{0, 0, 0, 0}, {true, true, true, true}, 0},
        {{50, 30, 30, 40}, {true, true, true, true}, 1},   // L2 is not greater than L3 and L4
        {{20, 0, 5, 9}, {true, false, true, true}, 2},     // a written L2 counts with 0
        {{5, 0, 0, 3}, {true, false, false, true}, 3},     // L4 whenever the walk reaches it
        {{100, 0, 0, 0}, {true, false, false, false}, 0},  // no later list open
        {{9, 1, 1, 1}, {true, true, true, true}, 1},
        {{0, 0, 0, 0}, {false, false, false, false}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SolvaneDBFetchBackupProcessFileCreator::chooseList(c.totals, c.open), c.chosen)
            << c.totals[0] << " " << c.totals[1] << " " << c.totals[2] << " " << c.totals[3];
}

TEST_F(DBFetchLists, ABlockOf3999EqualFilesGivesThreeFullListsDuringTheCallAndOneAtItsEnd)
{
    QVariantList block;
    for (int i = 0; i < 3999; ++i)
        block << record(QStringLiteral("/home/u/f%1").arg(i), 10);
    const qint64 before = clock.monotonicMs();
    creator.splitFileListWithFilesArray(block);

    EXPECT_EQ(recorder.created, (QList<quint64>{0, 1, 2, 3}));
    EXPECT_EQ(creator.processFilesCreatedCount(), 4u);
    // Round robin for equal sizes: L1 takes records 0, 4, 8, ...
    const QStringList first = listLines(folder, 0);
    ASSERT_EQ(first.size(), 1000);
    EXPECT_EQ(first.at(0), "/home/u/f0");
    EXPECT_EQ(first.at(1), "/home/u/f4");
    EXPECT_EQ(listLines(folder, 1).size(), 1000);
    EXPECT_EQ(listLines(folder, 2).size(), 1000);
    const QStringList last = listLines(folder, 3);
    ASSERT_EQ(last.size(), 999);
    EXPECT_EQ(last.at(0), "/home/u/f3");
    // 3 s after each full list, none after the short one. The pause comes
    // before the report, so a full list's engine starts after it.
    EXPECT_EQ(clock.monotonicMs() - before, 9000);
    QList<qint64> reported;
    for (qint64 at : std::as_const(recorder.reportedAt))
        reported << at - before;
    EXPECT_EQ(reported, (QList<qint64>{3000, 6000, 9000, 9000}));
}

TEST_F(DBFetchLists, AShortBlockWritesEachListItDealt)
{
    // The last files of a set: every list that took a record is written as
    // it is, however short, whatever the number of engines.
    const struct {
        int records;
        QList<qsizetype> sizes;
    } cases[] = {
        {1, {1}},
        {3, {1, 1, 1}},
        {100, {25, 25, 25, 25}},
        {3999, {1000, 1000, 1000, 999}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records");
        const QString caseFolder = root.makeDir(QStringLiteral("/op-%1").arg(c.records)) + u'/';
        Recorder caseRecorder;
        SolvaneDBFetchBackupProcessFileCreator caseCreator;
        caseCreator.setDelegate(&caseRecorder);
        caseCreator.setProfileName(kProfile);
        caseCreator.setPathForOperationFolder(caseFolder);
        QVariantList block;
        QSet<QString> paths;
        for (int i = 0; i < c.records; ++i) {
            block << record(QStringLiteral("/home/u/f%1").arg(i), 10);
            paths << QStringLiteral("/home/u/f%1").arg(i);
        }
        caseCreator.splitFileListWithFilesArray(block);
        QList<qsizetype> sizes;
        QSet<QString> listed;
        for (quint64 i = 0; i < caseCreator.processFilesCreatedCount(); ++i) {
            const QStringList lines = listLines(caseFolder, i);
            sizes << lines.size();
            for (const QString &line : lines)
                listed << line;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(listed, paths);
    }
}

// A written list carries the running totals while they are the page
// totals; once every engine list is written they are final and none goes.
TEST_F(DBFetchLists, AWrittenListCarriesTotalsOnlyUntilEveryEngineListIsWritten)
{
    creator.splitFileListWithFilesArray({record("/home/u/a", 10)});
    recorder.data.setEngineFileCreationState(SolvaneEnginePoolOperationData::kAllInputListsWritten);
    creator.splitFileListWithFilesArray({record("/home/u/b", 10)});
    ASSERT_EQ(recorder.statistics.size(), 2);
    EXPECT_TRUE(recorder.statistics.at(0).has_value());
    EXPECT_FALSE(recorder.statistics.at(1).has_value());
}

TEST_F(DBFetchLists, WhatEachServerTypeListsAndLeavesOut)
{
    const QString home = root.makeDir("/home/u");
    creator.setScope(std::make_shared<ProfileScope>(QStringLiteral("u")));
    // Storage-service account: paths; a line feed or a place outside the
    // home keeps a file out of every list and every total.
    recorder.data.setServerType(AccountServerType::Storage);
    creator.splitFileListWithFilesArray({record(home + "/a", 5), record(home + "/b\nc", 7), record("/etc/shadow", 9),
                                         record(home + "/d", 6)});
    EXPECT_EQ(listLines(folder, 0), (QStringList{home + "/a"}));
    EXPECT_EQ(listLines(folder, 1), (QStringList{home + "/d"}));
    EXPECT_EQ(recorder.skipped, (QStringList{home + "/b\nc"}));
    EXPECT_EQ(creator.skippedLineBreakPathCount(), 1u);
    EXPECT_EQ(creator.skippedOutsideCount(), 1u);
    EXPECT_EQ(creator.skippedBytes(), 16u);

    // Deduplicating account: in-sync records are counted, records without
    // a checksum are failed files (never listed), the others become dedup
    // lines.
    recorder.data.setServerType(AccountServerType::Dedup);
    QVariantMap inSync = record(home + "/s", 3);
    inSync.insert("BACKUP_STATUS", 0);
    inSync.insert("CHECKSUM_VALUE", "abc");
    QVariantMap noChecksum = record(home + "/n", 3);
    noChecksum.insert("BACKUP_STATUS", 1);
    QVariantMap upload = record(home + "/x:y", 42);
    upload.insert("BACKUP_STATUS", 1);
    upload.insert("CHECKSUM_VALUE", "0123abcd");
    upload.insert("CHECKSUM_FILELMD", "not a date");
    upload.insert("CHECKSUM_FILESEEKID", "1");
    upload.insert("CHECKSUM_FOLDERSEEKID", "2");
    upload.insert("CHECKSUM_FULLPATHSEEKID", "3");
    creator.splitFileListWithFilesArray({inSync, noChecksum, upload});
    ASSERT_EQ(recorder.inSync.size(), 1);
    EXPECT_EQ(recorder.inSync.first().value("FILE_PATH").toString(), home + "/s");
    EXPECT_EQ(listLines(folder, 2), (QStringList{EngineInputList::dedupChecksumLine(upload)}));
    EXPECT_EQ(recorder.created.size(), 3);
    ASSERT_EQ(recorder.failedFiles.size(), 1);
    EXPECT_EQ(recorder.failedFiles.first(), qMakePair(quint64(1), "[" + home + "/n]"));
}

TEST_F(DBFetchLists, AListThatCannotBeWrittenGoesToNoEngineAndLeavesItsNumberToTheNext)
{
    creator.setPathForOperationFolder(root.file("/missing/folder/"));
    creator.splitFileListWithFilesArray({record("/home/u/a", 1)});
    EXPECT_TRUE(recorder.created.isEmpty());
    EXPECT_EQ(recorder.failedLists, (QList<quint64>{0}));
    EXPECT_EQ(creator.processFilesCreatedCount(), 0u);

    creator.setPathForOperationFolder(folder);
    creator.splitFileListWithFilesArray({record("/home/u/b", 1)});
    EXPECT_EQ(recorder.created, (QList<quint64>{0}));
    EXPECT_EQ(listLines(folder, 0), (QStringList{"/home/u/b"}));
}

TEST_F(DBFetchLists, TheLoopListsTheWholeIndexAndEndsAtTheSecondEmptyPage)
{
    auto db = std::make_shared<DataBaseController>(creator.userName(), kProfile, UserAccountType::Storage);
    ASSERT_TRUE(db->initializeMainDataBase(false)) << db->openError().toStdString();
    QList<EnumeratedFileRecord> records;
    QStringList paths;
    for (int i = 0; i < 4500; ++i) {
        paths << QStringLiteral("/home/u/d%1/f %2.txt").arg(i % 7).arg(i);
        records << EnumeratedFileRecord{paths.last(), QStringLiteral("01-01-2024 10:00:00"), 10, false};
    }
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
    creator.setDatabaseController(db);
    recorder.data.setServerType(AccountServerType::Storage);

    const qint64 before = clock.monotonicMs();
    creator.startProcessFileCreation();

    EXPECT_EQ(recorder.completions, 1);
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_FALSE(creator.isBackupInitiatedWhenEnumInProgress());
    QStringList listed;
    for (quint64 i : std::as_const(recorder.created))
        listed += listLines(folder, i);
    listed.sort();
    paths.sort();
    EXPECT_EQ(listed, paths);
    // The totals are the index's.
    EXPECT_EQ(creator.totalFilesConsidered(), 4500u);
    EXPECT_EQ(creator.totalFilesFetchFromDB(), 4500u);
    // Two pages (2 s each), four full lists (3 s each), then two empty
    // polls 1 s apart.
    EXPECT_GE(clock.monotonicMs() - before, 2 * 2000 + 4 * 3000 + 1000);
}

TEST_F(DBFetchLists, ASlowEnumerationsRecordsAreDealtInWholeBlocksOf4000)
{
    auto db = std::make_shared<DataBaseController>(creator.userName(), kProfile, UserAccountType::Storage);
    ASSERT_TRUE(db->initializeMainDataBase(false)) << db->openError().toStdString();
    // A slow enumeration: 1,000 rows reach the index every 2 s, five times.
    // The first file is large, so the other three lists fill up one after
    // another (the second after 2,999 records) while the first stays short.
    constexpr int kBatches = 5;
    int batches = 0;
    qint64 lastBatchAt = 0;
    QStringList paths;
    auto addBatch = [&] {
        QList<EnumeratedFileRecord> records;
        for (int i = 0; i < 1000; ++i) {
            const int n = batches * 1000 + i;
            paths << QStringLiteral("/home/u/f%1").arg(n, 5, 10, QLatin1Char('0'));
            records << EnumeratedFileRecord{paths.last(), QStringLiteral("01-01-2024 10:00:00"), n == 0 ? 1u << 30 : 10u, false};
        }
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
        ++batches;
        lastBatchAt = clock.monotonicMs();
    };
    addBatch();
    creator.setEnumerationRunningCheck([&] {
        if (batches < kBatches && clock.monotonicMs() - lastBatchAt >= 2000)
            addBatch();
        return batches < kBatches;
    });
    int batchesAtFirstList = -1;
    recorder.onCreated = [&] {
        if (batchesAtFirstList < 0)
            batchesAtFirstList = batches;
    };
    creator.setDatabaseController(db);
    recorder.data.setServerType(AccountServerType::Storage);
    creator.startProcessFileCreation();

    EXPECT_EQ(recorder.completions, 1);
    EXPECT_TRUE(recorder.failures.isEmpty());
    // No list before the block's 4,000 records were there, although three
    // lists would have been full after 3,000.
    EXPECT_EQ(batchesAtFirstList, 4);
    // The lists are those of the same records dealt in blocks of 4,000:
    // lists 2-4, then list 1 (the large file and records 3,001-3,999),
    // then the four lists of the short last block.
    ASSERT_EQ(recorder.created, (QList<quint64>{0, 1, 2, 3, 4, 5, 6, 7}));
    const QStringList second = listLines(folder, 0);
    ASSERT_EQ(second.size(), 1000);
    EXPECT_EQ(second.first(), paths.at(1));
    EXPECT_EQ(second.at(1), paths.at(4));
    EXPECT_EQ(second.last(), paths.at(2998));
    const QStringList first = listLines(folder, 3);
    ASSERT_EQ(first.size(), 1000);
    EXPECT_EQ(first.first(), paths.at(0));
    EXPECT_EQ(first.at(1), paths.at(3001));
    EXPECT_EQ(first.last(), paths.at(3999));
    for (quint64 i = 4; i < 8; ++i)
        EXPECT_EQ(listLines(folder, i).size(), 250) << i;
    EXPECT_EQ(listLines(folder, 4).first(), paths.at(4000));
    EXPECT_EQ(listLines(folder, 7).last(), paths.at(4999));
}

TEST_F(DBFetchLists, AnIndexThatCannotBeReadFailsTheCreationInsteadOfEndingIt)
{
    // Never opened: every read fails.
    creator.setDatabaseController(
        std::make_shared<DataBaseController>(creator.userName(), kProfile, UserAccountType::Storage));
    recorder.data.setServerType(AccountServerType::Storage);
    creator.startProcessFileCreation();
    EXPECT_EQ(recorder.completions, 0);
    ASSERT_EQ(recorder.failures.size(), 1);
    EXPECT_TRUE(recorder.failures.first().contains("the file index could not be read")) << recorder.failures.first().toStdString();
    EXPECT_TRUE(recorder.created.isEmpty());
}

TEST_F(DBFetchLists, AStoppedOperationEndsTheLoopWithoutCompletion)
{
    auto db = std::make_shared<DataBaseController>(creator.userName(), kProfile, UserAccountType::Storage);
    ASSERT_TRUE(db->initializeMainDataBase(false));
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{"/home/u/a", "", 1, false}}, kProfile, "Online"));
    creator.setDatabaseController(db);
    ASSERT_TRUE(recorder.data.requestStop());
    creator.startProcessFileCreation();
    EXPECT_EQ(recorder.completions, 0);
    EXPECT_TRUE(recorder.created.isEmpty());
    EXPECT_TRUE(recorder.failures.isEmpty());
}

} // namespace
