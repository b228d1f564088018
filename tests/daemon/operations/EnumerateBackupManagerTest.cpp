// The enumerate manager's refusals before any engine runs: a local backup
// whose drive is not mounted (its empty mount folder stays empty); and the
// drive's list of the backup sets it keeps, as a backup of a deduplicating
// account rewrites it.
#include "operations/SolvaneEnumerateBackupManager.h"
#include "CoreOperationsTestContext.h"

#include "catalogue/DbPathsFile.h"
#include "registries/FileCodes.h"
#include "registries/FileRegistry.h"

#include "platform/Volumes.h"

#include "TestRoot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

struct Outcome : SolvaneCoreOperationManagerProtocols {
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &) override {}
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int s, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &error) override
    {
        ++completions;
        status = s;
        description = error ? error->errorDescription() : QString();
    }
    int completions = 0;
    int status = -1;
    QString description;
};

class EnumerateManagerRefusals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A mount table without the drive.
        const QString table = root.file("/fixture/mountinfo");
        QDir().mkpath(root.file("/fixture"));
        QFile f(table);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
        f.close();
        Volumes::setSources({table, root.makeDir("/fixture/sys")});
        data->setOperationType(1);
        data->setOperationSet({root.makeDir("/home/bob/docs")});
        data->setLocalBackupDrivePath(drive);
        SolvaneUserData user;
        user.setUserName("bob@example.com");
        manager.setUserObject(user);
        manager.setContext(processOperationsContext());
        manager.setProfile("bob");
        manager.setOperationData(data);
        manager.setControllerDelegate(&outcome);
    }
    void TearDown() override { Volumes::setSources({}); }

    TestRoot root;
    QString drive = root.makeDir("/media/bob/drive");
    std::shared_ptr<SolvaneOperationDataModel> data = std::make_shared<SolvaneOperationDataModel>();
    Outcome outcome;
    SolvaneEnumerateBackupManager manager;
};

TEST_F(EnumerateManagerRefusals, AnUnmountedDriveFailsTheBackupBeforeAnyEngineAndStaysEmpty)
{
    data->setOperationDetailedType(8);
    manager.startOperationExecutionWithDetails(CoreOperationRequest::fromMap({{"profileName", "bob"}}));
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(manager.enginesController().numberOfEnginesLaunched(), 0);
    EXPECT_TRUE(QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The entries of other accounts come through whatever characters they hold
// and however the list is laid out; the account's own old entry is
// replaced, also when its server root holds a character XML escapes.
TEST_F(EnumerateManagerRefusals, TheDriveListKeepsOtherAccountsAndReplacesTheOwnEntry)
{
    SolvaneUserData user;
    user.setUserName("bob@example.com");
    user.setServerRoot("root&b");
    user.setDeviceID("ABCDdev-bWXYZ");
    user.setMpcName("bob's pc");
    manager.setContext(processOperationsContext());
    manager.setUserObject(user);
    const QString path = FileRegistry::fillPlaceholders(
        manager.filePathManager().pathForApplicationFile(DaemonFileCode::DBPathXMLFilePath), {drive});
    ASSERT_TRUE(path.startsWith(drive + u'/')) << path.toStdString();
    const QList<DbPathsFile::Entry> others{{"root-a", "dev-a", "/LDBNEW/root-a/alice.hvenc", "say \"hi\" & <bye>"},
                                           {"root-c", "dev-c", "/LDBNEW/root-c/carol_Dedup.hvenc", "carol"}};
    const QList<DbPathsFile::Entry> expected{others.at(0),
                                             {"root-c", "dev-c", "/LDBNEW/root-c/carol.hvenc", "carol"},
                                             {"root&b", "dev-b", "/LDBNEW/root&b/bob@example.com.hvenc", "bob's pc"}};
    const QByteArray laidOut = DbPathsFile::format(others + QList<DbPathsFile::Entry>{{"root&b", "old", "/x", "old"}});
    QByteArray oneLine = laidOut;
    oneLine.replace('\n', ' ');
    for (const QByteArray &before : {laidOut, oneLine}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(before);
        f.close();
        ASSERT_TRUE(manager.initializeLocalBackupForDedupUser(drive));
        bool ok = false;
        EXPECT_EQ(DbPathsFile::read(path, &ok), expected) << before.constData();
        EXPECT_TRUE(ok);
    }
}

// The application records the account in the drive's list when the drive
// is chosen; a backup then rewrites that same list, beside the catalogue
// folders, so the restore side finds both in one place.
TEST_F(EnumerateManagerRefusals, TheDriveListIsTheOneTheApplicationRecordsIn)
{
    SolvaneUserData user;
    user.setUserName("bob@example.com");
    user.setServerRoot("root-b");
    user.setDeviceID("ABCDdev-bWXYZ");
    user.setMpcName("bob-pc");
    manager.setContext(processOperationsContext());
    manager.setUserObject(user);
    // The catalogue folder as the application forms it (LDBLocalFolder with
    // the drive and the account); the list lies in its parent folder.
    const QString list = DbPathsFile::pathForCatalogueFolder(drive + "/.SolvaneCatalogue/bob@example.com");
    ASSERT_TRUE(DbPathsFile::recordAccount(list, "root-a", "ABCDdev-aWXYZ", "alice@example.com", "/alice-pc"));

    ASSERT_TRUE(manager.initializeLocalBackupForDedupUser(drive));
    EXPECT_EQ(DbPathsFile::read(list),
              (QList<DbPathsFile::Entry>{{"root-a", "dev-a", "/LDBNEW/root-a/alice@example.com.hvenc", "alice-pc"},
                                         {"root-b", "dev-b", "/LDBNEW/root-b/bob@example.com.hvenc", "bob-pc"}}));
    // The application reads it too.
    EXPECT_EQ(QFileInfo(list).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
    // No second list anywhere on the drive.
    QStringList lists;
    QDirIterator it(drive, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        lists << it.next();
    EXPECT_EQ(lists, QStringList{list});
}

} // namespace
