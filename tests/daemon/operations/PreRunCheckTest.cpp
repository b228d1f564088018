// The managers' pre-run check of a local backup: the destination must be a
// mounted volume, usable, and carry the permission-check file.
#include "operations/SolvaneCoreOperationManager.h"
#include "CoreOperationsTestContext.h"

#include "platform/Volumes.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// shouldContinueOperation is not overridden, so the tests get the base class's own verdict.
class CheckingManager : public SolvaneCoreOperationManager {
public:
    // The test drives the manager itself: nothing starts or stops a run.
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return false; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};

// The tests change one condition at a time: check file without mount, both, then mount without
// check file. Only the second may go on.
class PreRunCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = root.makeDir("/media/bob/USBDRIVE");
        // Type 1 is a backup; a restore would be 2.
        data->setOperationType(1);
        data->setOperationSet({root.makeDir("/home/bob/docs")});
        data->setLocalBackupDrivePath(drive);
        manager.setContext(processOperationsContext());
        manager.setProfile("bob");
        manager.setOperationData(data);
        manager.filePathManager().setSolvaneUserName("bob@example.com");
    }
    // The sources are set through a static call and would outlast this fixture, leaving the next
    // test with a mount table from this one.
    void TearDown() override { Volumes::setSources({}); }

    // The mount table, with the drive mounted or not.
    void mountDrive(bool mounted)
    {
        // The lines follow the layout of Linux's mountinfo. The root entry is there in both cases,
        // so without the second line the drive's path is just a folder on the root file system.
        // With it, mount 90 sits on parent 22 at that path.
        QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        if (mounted)
            table += "90 22 8:17 / " + QFile::encodeName(drive) + " rw,relatime shared:5 - vfat /dev/sdb1 rw\n";
        const QString path = root.file("/fixture/mountinfo");
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(table);
        f.close();
        Volumes::setSources({path, root.makeDir("/fixture/sys")});
    }
    // The path comes from the manager's own path manager, so the file lands where the check looks
    // for it. Nothing is written to it: an empty file is enough for
    // AMountedUsableDestinationGoesOn to pass.
    void permissionCheckFile()
    {
        const QString path = manager.filePathManager().pathForApplicationFile(DaemonFileCode::DestinationDrivePermissionCheck);
        ASSERT_FALSE(path.isEmpty());
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    TestRoot root;
    QString drive;
    std::shared_ptr<SolvaneOperationDataModel> data = std::make_shared<SolvaneOperationDataModel>();
    CheckingManager manager;
};

TEST_F(PreRunCheck, ALocalBackupNeedsItsDestinationMounted)
{
    // With the check file in place, the missing mount is the only reason left to refuse.
    permissionCheckFile();
    mountDrive(false);
    EXPECT_FALSE(manager.shouldContinueOperation()) << "an empty mount folder is not the drive";
    // The manager was given this same shared object, so the state it sets can be read here.
    EXPECT_EQ(data->operationCurrentState(), SolvaneOperationDataModel::kFailed);
}

TEST_F(PreRunCheck, AMountedUsableDestinationGoesOn)
{
    permissionCheckFile();
    mountDrive(true);
    EXPECT_TRUE(manager.shouldContinueOperation());
}

TEST_F(PreRunCheck, AMountedDestinationWithoutItsPermissionCheckFails)
{
    mountDrive(true);
    EXPECT_FALSE(manager.shouldContinueOperation());
}

} // namespace
