// The lists of a backup that walks its set: the local round robin, the
// two byte-balanced lists, the FAT limit, line-feed paths and the dealing
// of full blocks while the walk goes on, and the small-file lists of a
// Wi-Fi device backup.
#include "joblists/EngineInputList.h"
#include "joblists/SolvaneEnumerationBackupProcessesFilesCreator.h"
#include "records/SolvaneOperationDataModel.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>

#include <gtest/gtest.h>

namespace {

struct Recorder : SolvaneOperationProcessesFilesCreatorProtocol {
    SolvaneOperationDataModel data;
    // The indices are kept in the order of the calls; lists() uses them to find the files to read
    // back.
    QList<quint64> created;
    QStringList createdNames;
    QStringList skipped;
    int completions = 0;
    // The cast is valid because the recorder in the fixture is not itself a const object. It
    // serves the same end as a mutable member: the creator may write to the record through a const
    // call.
    SolvaneOperationDataModel *operationData() const override { return const_cast<SolvaneOperationDataModel *>(&data); }
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &, const QString &name) override
    {
        created << index;
        createdNames << QStringLiteral("%1_%2").arg(name).arg(index);
    }
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override { ++completions; }
    void didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &) override { skipped << path; }
    // Only the list name is kept for a failed list, while a failure of the whole run adds its
    // description to the same failed list.
    void didFailToCreateFileWithIndex(quint64, const QString &name, quint64, const SolvaneOperationErrorDataModel &) override
    {
        failed << name;
    }
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) override { failed << error.errorDescription(); }
    void updateOperationExtraDataWithKey(const QString &key) override { extraKeys << key; }
    QStringList failed;
    QStringList extraKeys;
};

class LiveWalkLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        creator.setDelegate(&recorder);
        creator.setUserName(QStringLiteral("walk@example.com"));
        creator.setProfileName(QStringLiteral("walkprofile"));
        creator.setPathForOperationFolder(folder);
        // Sizes come from the table instead of the disk, so paths such as /f1 need not exist. A
        // path not in the table counts as 1 byte. The table is looked up at each call, so a test
        // can fill it after this set-up.
        creator.setSizeReader([this](const QString &path) { return sizes.value(path, 1); });
    }
    // Type 1 is paired with detailed type 8, which is not the Wi-Fi kind, and other types with 0.
    // Setting the context does not reset the list numbering, so tests that loop over cases reset
    // it themselves.
    void use(int operationType, bool fat = false)
    {
        SolvaneEnumerationBackupProcessesFilesCreator::Context context;
        context.operationType = CoreOperationType(operationType);
        context.detailedType = CoreOperationDetailedType(operationType == 1 ? 8 : 0);
        context.fatDestination = fat;
        context.newlineListFile = newlineFile;
        creator.setContext(context);
    }
    // Reads back the regular lists in the order they were reported. A test that runs several cases
    // has to clear recorder.created in between, or lists of an earlier case are read again.
    QList<QStringList> lists() const
    {
        QList<QStringList> out;
        for (quint64 index : recorder.created) {
            QFile f(EngineInputList::filePath(folder, EngineInputList::backupListName(), index));
            // A file that can't be opened gives a marker text, so it can't pass for an empty list.
            // Skipping empty parts drops the piece after the last line feed.
            out << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList{"<missing>"});
        }
        return out;
    }

    // The order of these members matters: home is made from root, and folder and newlineFile are
    // built under that home, so each must be initialised after the one it uses.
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
    // With five paths the fifth wraps round to the first list. In the second case four paths
    // remain after the line-feed path is left out, so each list gets exactly one.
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
        // The cases share one property list file, so it is removed to keep a line-feed path of one
        // case from showing up in another.
        QFile::remove(newlineFile);
        // Numbering starts again at 0, so the case writes over the files of the case before and
        // the expected indices stay 0 to 3.
        creator.setProcessFilesCreatedCount(0);
        use(1);
        creator.dealLocalLists(c.paths);
        EXPECT_EQ(recorder.created, (QList<quint64>{0, 1, 2, 3}));
        EXPECT_EQ(lists(), c.expected);
        // When the key or the file is absent this reads as an empty list, which is what a case
        // without line-feed paths expects.
        EXPECT_EQ(PropertyList::readDictionary(newlineFile).value("LocalNewlineFilesList").toStringList(), c.newline);
    }
    // Checked after both cases: the one line-feed path is reported to the delegate once.
    EXPECT_EQ(recorder.skipped, QStringList{"/p\n2"});
}

TEST_F(LiveWalkLists, OtherBackupsBalanceTwoListsByBytes)
{
    // The trace: f1 goes to the first list (10 to 0), f2 and f3 to the second (10 to 5, then 10 to
    // 10), and f4 meets a tie. The first list ends at 11 bytes and the second at 10.
    sizes = {{"/f1", 10}, {"/f2", 5}, {"/f3", 5}, {"/f4", 1}};
    use(0);
    creator.dealTwoLists({"/f1", "/f2", "/f3", "/f4"});
    // f4 goes to the first list: its 10 bytes are not more than 10.
    EXPECT_EQ(lists(), (QList<QStringList>{{"/f1", "/f4"}, {"/f2", "/f3"}}));
    // The total covers both lists: 10 + 5 + 5 + 1.
    EXPECT_EQ(creator.totalFileSizeConsidered(), 21u);
}

TEST_F(LiveWalkLists, FatDrivesTakeFilesUpTo4GiBAndOtherDrivesAnySize)
{
    // This is 4 times 1024 to the third power. The limit itself still fits, and one byte more does
    // not.
    const qint64 limit = 4294967296LL;
    for (bool fat : {true, false}) {
        SCOPED_TRACE(fat ? "fat" : "other");
        recorder.created.clear();
        creator.setProcessFilesCreatedCount(0);
        use(1, fat);
        creator.addFoundFile("/fits", limit);
        creator.addFoundFile("/toolarge", limit + 1);
        // Two files are far below a full block, so nothing is written until the rest is dealt
        // here.
        creator.dealRemaining();
        QStringList listed;
        // The lists are joined and sorted, since this test asks which files are listed and not
        // which list each one went to.
        for (const QStringList &list : lists())
            listed << list;
        listed.sort();
        const QStringList expected = fat ? QStringList{"/fits"} : QStringList{"/fits", "/toolarge"};
        EXPECT_EQ(listed, expected);
    }
    EXPECT_TRUE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("vfat"));
    EXPECT_TRUE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("msdos"));
    // The type names are not matched by their ending: exfat ends like vfat but is not limited.
    EXPECT_FALSE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("exfat"));
    EXPECT_FALSE(SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType("ext4"));
}

TEST_F(LiveWalkLists, TheFourThousandthFoundFileDealsABlockAndTheWalkEndDealsTheRest)
{
    use(1);
    // The numbers 0 to 3998 make 3999 files, one short of a block, so no list may exist yet.
    for (int i = 0; i < 3999; ++i)
        creator.addFoundFile(QStringLiteral("/f%1").arg(i), 1);
    EXPECT_TRUE(recorder.created.isEmpty());
    creator.addFoundFile(QStringLiteral("/f3999"), 1);
    ASSERT_EQ(recorder.created, (QList<quint64>{0, 1, 2, 3}));
    // The block of 4000 is dealt in turn over four lists, which gives 1000 each.
    for (const QStringList &list : lists())
        EXPECT_EQ(list.size(), 1000);
    // The waiting files were emptied by the deal, so this one starts a new block and waits for the
    // end of the walk.
    creator.addFoundFile(QStringLiteral("/last"), 1);
    EXPECT_EQ(recorder.created.size(), 4);
    // The end of the walk deals what is left and then reports completion once. The numbering goes
    // on from the first block, so the new list doesn't overwrite lists 0 to 3.
    creator.didEndEnumeration();
    EXPECT_EQ(lists().last(), QStringList{"/last"});
    EXPECT_EQ(recorder.completions, 1);
    EXPECT_EQ(creator.totalFilesConsidered(), 4001u);
}

// A Wi-Fi device backup sends files up to 3,145,727 bytes by another way:
// they get lists of their own, numbered apart, dealt at 1,000 while the
// walk goes on; any other backup keeps every size in its regular lists.
TEST_F(LiveWalkLists, WifiDeviceBackupsListSmallFilesApart)
{
    const qint64 limit = 3145727;
    // Type 9 is the Wi-Fi device backup and 8 stands for the others. Both passes use the same
    // files, so the differences below come from the type alone.
    for (int detailed : {9, 8}) {
        SCOPED_TRACE(detailed);
        recorder.created.clear();
        recorder.createdNames.clear();
        // Each pass gets its own creator, so its waiting files, totals and both numberings start
        // at zero.
        SolvaneEnumerationBackupProcessesFilesCreator other;
        other.setDelegate(&recorder);
        other.setUserName(QStringLiteral("walk@example.com"));
        other.setProfileName(QStringLiteral("walkprofile"));
        other.setPathForOperationFolder(folder);
        SolvaneEnumerationBackupProcessesFilesCreator::Context context;
        context.operationType = CoreOperationType::LocalBackup;
        context.detailedType = CoreOperationDetailedType(detailed);
        other.setContext(context);
        other.addFoundFile("/small", limit);
        other.addFoundFile("/large", limit + 1);
        // Together with /small these make 1000 small files. /large is one byte over the limit and
        // does not count towards that block.
        for (int i = 0; i < 999; ++i)
            other.addFoundFile(QStringLiteral("/s%1").arg(i), 1);
        if (detailed == 9) {
            // The thousandth small file deals its block at once.
            EXPECT_EQ(recorder.createdNames, (QStringList{"Wifi_File_0", "Wifi_File_1", "Wifi_File_2", "Wifi_File_3"}));
            other.didEndEnumeration();
            // After the four Wi-Fi lists comes the one regular list for /large. It is File_0
            // because the two kinds are numbered apart, and a single path makes a single list.
            EXPECT_EQ(recorder.createdNames.mid(4), QStringList{"File_0"});
            QFile large(EngineInputList::filePath(folder, EngineInputList::backupListName(), 0));
            ASSERT_TRUE(large.open(QIODevice::ReadOnly));
            EXPECT_EQ(large.readAll(), "/large\n");
            QFile small(EngineInputList::filePath(folder, EngineInputList::wifiSmallListName(), 0));
            ASSERT_TRUE(small.open(QIODevice::ReadOnly));
            // Splitting at the line feeds compares whole lines, so a longer path that merely
            // contains /small would not match.
            EXPECT_TRUE(QString::fromUtf8(small.readAll()).split(u'\n').contains("/small"));
            EXPECT_EQ(other.smallFileListsCreatedCount(), 4u);
        } else {
            // All 1001 files wait as regular ones here, well below the 4000 that deal a block, so
            // nothing is written before the walk ends.
            EXPECT_TRUE(recorder.createdNames.isEmpty());
            other.didEndEnumeration();
            EXPECT_EQ(recorder.createdNames, (QStringList{"File_0", "File_1", "File_2", "File_3"}));
        }
        // The total counts both sizes in either pass: 999 numbered files, /small and /large.
        EXPECT_EQ(other.totalFilesConsidered(), 1001u);
    }
}

} // namespace

// A set file missing when the run checked its set but made before the walk
// reached it is backed up: the run must not report it as missing too.
TEST_F(LiveWalkLists, ASetFileTheWalkMeetsIsNoLongerMissing)
{
    use(1);
    // The check reads the operation type from the delegate's record, so it is set here besides the
    // context that use(1) gives the creator.
    recorder.data.setOperationType(CoreOperationType::LocalBackup);
    const QString late = home + QStringLiteral("/late.txt");
    const QString gone = home + QStringLiteral("/gone.txt");
    creator.setOperationSet({late, gone});
    creator.checkForMissingBackupsetContent();
    ASSERT_EQ(creator.missingFileBackupsetContent(), (QStringList{late, gone}));
    // The file appears only after the check has run, so it stays in the missing list until the
    // next call reports that the walk met it.
    root.writeFile(QStringLiteral("/home/walkprofile/late.txt"), "x");
    creator.didConsiderBackupsetContentFileForBackup(late);
    // Only the path that was met is taken out; the other entry stays missing.
    EXPECT_EQ(creator.missingFileBackupsetContent(), QStringList{gone});
}

// A set entry gone from a drive that is unplugged, or mounted read-only,
// notes the ejected drive; one gone from a drive that is there and
// writable is only missing.
TEST_F(LiveWalkLists, AGoneEntryOnAReadOnlyOrUnpluggedDriveNotesTheEjectedDrive)
{
    const QString readOnly = root.makeDir("/media/walkprofile/ro");
    const QString writable = root.makeDir("/media/walkprofile/rw");
    // Mounting needs privileges a test run may lack. If the first mount fails the second is not
    // tried, and if only the second fails the first is undone before the test is skipped.
    if (::mount("tmpfs", QFile::encodeName(readOnly).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0
        || ::mount("tmpfs", QFile::encodeName(writable).constData(), "tmpfs", 0, "size=64k") != 0) {
        ::umount(QFile::encodeName(readOnly).constData());
        GTEST_SKIP() << "no tmpfs mounts here";
    }
    use(1);
    // The third entry lies under a drive folder that was never made, which stands for an unplugged
    // drive.
    const struct {
        QString entry;
        bool ejected;
    } cases[] = {
        {readOnly + "/gone.txt", true},
        {writable + "/gone.txt", false},
        {root.file("/media/walkprofile/unplugged/gone.txt"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        recorder.extraKeys.clear();
        // The callback is called directly with the entry, so no walk is needed and the result
        // depends only on the state of the drive.
        creator.backupsetFileFolderDoesNotExistDuringEnumeration(c.entry);
        // This check is not fatal, so a failing case still lets the loop finish and the two drives
        // below be unmounted.
        EXPECT_EQ(recorder.extraKeys, c.ejected ? QStringList{SolvaneOperationDataModel::kEDEjectedDriveDuringEnumeration}
                                                : QStringList{});
    }
    ::umount(QFile::encodeName(readOnly).constData());
    ::umount(QFile::encodeName(writable).constData());
}
