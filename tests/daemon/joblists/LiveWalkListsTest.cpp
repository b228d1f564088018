// The lists of a backup that walks its set: the local round robin, the
// two byte-balanced lists, the FAT limit, line-feed paths and the dealing
// of full blocks while the walk goes on.
#include "joblists/EngineInputList.h"
#include "joblists/EnumerationBackupProcessesFilesCreator.h"
#include "records/SolvaneOperationDataModel.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

struct Recorder : SolvaneOperationProcessesFilesCreatorProtocol {
    SolvaneOperationDataModel data;
    QList<quint64> created;
    QStringList skipped;
    int completions = 0;
    SolvaneOperationDataModel *operationData() const override { return const_cast<SolvaneOperationDataModel *>(&data); }
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &, const QString &) override
    {
        created << index;
    }
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override { ++completions; }
    void didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &) override { skipped << path; }
};

class LiveWalkLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        creator.setDelegate(&recorder);
        creator.setUserName(QStringLiteral("walk@example.com"));
        creator.setProfileName(QStringLiteral("walkprofile"));
        creator.setPathForOperationFolder(folder);
        creator.setSizeReader([this](const QString &path) { return sizes.value(path, 1); });
    }
    void use(int operationType, bool fat = false)
    {
        SolvaneEnumerationBackupProcessesFilesCreator::Context context;
        context.operationType = operationType;
        context.detailedType = operationType == 1 ? 8 : 0;
        context.fatDestination = fat;
        context.newlineListFile = newlineFile;
        creator.setContext(context);
    }
    QList<QStringList> lists() const
    {
        QList<QStringList> out;
        for (quint64 index : recorder.created) {
            QFile f(EngineInputList::filePath(folder, EngineInputList::backupListName(), index));
            out << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n') : QStringList{"<missing>"});
        }
        return out;
    }

    TestRoot root;
    QString home = root.makeDir("/home/walkprofile");
    QString folder = root.makeDir("/home/walkprofile/operation") + u'/';
    QString newlineFile = home + QStringLiteral("/NewlineFilesList.plist");
    QHash<QString, qint64> sizes;
    Recorder recorder;
    SolvaneEnumerationBackupProcessesFilesCreator creator;
};

TEST_F(LiveWalkLists, LocalBackupsDealFourListsInTurnAndKeepLineFeedPathsOut)
{
    const struct {
        QStringList paths;
        QList<QStringList> expected;
        QStringList newline;
    } cases[] = {
        {{"/p1", "/p2", "/p3", "/p4", "/p5"}, {{"/p1", "/p5"}, {"/p2"}, {"/p3"}, {"/p4"}}, {}},
        // The line-feed path takes no turn.
        {{"/p1", "/p\n2", "/p3", "/p4", "/p5"}, {{"/p1"}, {"/p3"}, {"/p4"}, {"/p5"}}, {"/p\n2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paths.join(u',').toStdString());
        recorder.created.clear();
        QFile::remove(newlineFile);
        creator.setProcessFilesCreatedCount(0);
        use(1);
        creator.dealLocalLists(c.paths);
        EXPECT_EQ(recorder.created, (QList<quint64>{0, 1, 2, 3}));
        EXPECT_EQ(lists(), c.expected);
        EXPECT_EQ(PropertyList::readDictionary(newlineFile).value("LocalNewlineFilesList").toStringList(), c.newline);
    }
    EXPECT_EQ(recorder.skipped, QStringList{"/p\n2"});
}

TEST_F(LiveWalkLists, OtherBackupsBalanceTwoListsByBytes)
{
    sizes = {{"/f1", 10}, {"/f2", 5}, {"/f3", 5}, {"/f4", 1}};
    use(0);
    creator.dealTwoLists({"/f1", "/f2", "/f3", "/f4"});
    // f4 goes to the first list: its 10 bytes are not more than 10.
    EXPECT_EQ(lists(), (QList<QStringList>{{"/f1", "/f4"}, {"/f2", "/f3"}}));
    EXPECT_EQ(creator.totalFileSizeConsidered(), 21u);
}

TEST_F(LiveWalkLists, FatDrivesTakeFilesUpTo4GiBAndOtherDrivesAnySize)
{
    const qint64 limit = 4294967296LL;
    for (bool fat : {true, false}) {
        SCOPED_TRACE(fat ? "fat" : "other");
        recorder.created.clear();
        creator.setProcessFilesCreatedCount(0);
        use(1, fat);
        creator.addFoundFile("/fits", limit);
        creator.addFoundFile("/toolarge", limit + 1);
        creator.dealRemaining();
        QStringList listed;
        for (const QStringList &list : lists())
            listed << list;
        listed.sort();
        const QStringList expected = fat ? QStringList{"/fits"} : QStringList{"/fits", "/toolarge"};
        EXPECT_EQ(listed, expected);
    }
    EXPECT_TRUE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("vfat"));
    EXPECT_TRUE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("msdos"));
    EXPECT_FALSE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("exfat"));
    EXPECT_FALSE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("ext4"));
}

TEST_F(LiveWalkLists, TheFourThousandthFoundFileDealsABlockAndTheWalkEndDealsTheRest)
{
    use(1);
    for (int i = 0; i < 3999; ++i)
        creator.addFoundFile(QStringLiteral("/f%1").arg(i), 1);
    EXPECT_TRUE(recorder.created.isEmpty());
    creator.addFoundFile(QStringLiteral("/f3999"), 1);
    ASSERT_EQ(recorder.created, (QList<quint64>{0, 1, 2, 3}));
    for (const QStringList &list : lists())
        EXPECT_EQ(list.size(), 1000);
    creator.addFoundFile(QStringLiteral("/last"), 1);
    EXPECT_EQ(recorder.created.size(), 4);
    creator.didEndEnumeration();
    EXPECT_EQ(lists().last(), QStringList{"/last"});
    EXPECT_EQ(recorder.completions, 1);
    EXPECT_EQ(creator.totalFilesConsidered(), 4001u);
}

} // namespace
