// The enumerate manager's refusals before any engine runs: Wi-Fi device
// backups, which this system does not serve, and a local backup whose
// drive is not mounted (its empty mount folder stays empty).
#include "operations/EnumerateBackupManager.h"

#include "platform/Volumes.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Records how an operation ended. The other callbacks stay empty because the tests look only at
// the completion, and the starting status of -1 keeps "never completed" apart from a reported
// status.
struct Outcome : SolvaneCoreOperationManagerProtocols {
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &) override {}
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int s, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &error) override
    {
        // Counted rather than flagged, so a refusal reported twice fails the tests' check for
        // exactly 1.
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
        // This setting is not tied to the fixture object, so TearDown has to reset it or later
        // tests would read this table. The table's one line mounts only "/", so the drive folder
        // exists without being a mount point.
        Volumes::setSources({table, root.makeDir("/fixture/sys")});
        data->setOperationType(1);
        data->setOperationSet({root.makeDir("/home/bob/docs")});
        data->setLocalBackupDrivePath(drive);
        SolvaneUserData user;
        user.setUserName("bob@example.com");
        manager.setUserObject(user);
        manager.setProfile("bob");
        manager.setOperationData(data);
        manager.setControllerDelegate(&outcome);
    }
    void TearDown() override { Volumes::setSources({}); }

    // The order matters: root comes before drive, which is made under it, and outcome comes before
    // manager, so it outlives the manager that holds its address.
    TestRoot root;
    QString drive = root.makeDir("/media/bob/drive");
    std::shared_ptr<SolvaneOperationDataModel> data = std::make_shared<SolvaneOperationDataModel>();
    Outcome outcome;
    SolvaneEnumerateBackupManager manager;
};

TEST_F(EnumerateManagerRefusals, WifiDeviceBackupsEndAtOnceWithTheirReason)
{
    data->setOperationDetailedType(9);
    manager.startOperationExecutionWithDetails({{"profileName", "bob"}});
    // No event loop runs in between, so the completion must arrive before the start call returns.
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.status, 2);
    // Both refusals give status 2 and the drive is unmounted here too, so only the text tells
    // which one happened.
    EXPECT_EQ(outcome.description, SolvaneEnumerateBackupManager::wifiNotSupportedText());
    EXPECT_EQ(manager.enginesController().numberOfEnginesLaunched(), 0);
}

TEST_F(EnumerateManagerRefusals, AnUnmountedDriveFailsTheBackupBeforeAnyEngineAndStaysEmpty)
{
    data->setOperationDetailedType(8);
    manager.startOperationExecutionWithDetails({{"profileName", "bob"}});
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(manager.enginesController().numberOfEnginesLaunched(), 0);
    // Hidden entries count too, so even a dot file written into the bare mount folder fails the
    // test.
    EXPECT_TRUE(QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

} // namespace
