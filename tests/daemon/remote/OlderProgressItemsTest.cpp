// The older job path's progress items for the console: fourteen
// attributes ending with "prgtype", the account name cut at ": ", and the
// progress type a caller gives; the core path's keep their set name.
#include "remote/DashboardRecords.h"

#include <gtest/gtest.h>

namespace {

const QString kEmpty = QStringLiteral("fname=\"\" type=\"\" fsize=\"\" cumsize=\"\" totrfsize=\"\" trfrate=\"\" totpers=\"\" "
                                      "telapse=\"\" tleft=\"\" bckstart=\"0\" ");

TEST(OlderProgressItems, PreparingStopAndProgressItemsHaveExactlyTheOlderAttributes)
{
    DashboardRecords::OperationFacts older{CoreOperationType::OnlineBackup, "ann@example.com", "ann", true, QString()};
    EXPECT_EQ(DashboardRecords::preparingRecord(older),
              "<item desc=\"MSG_PREP_FILE_LIST\" " + kEmpty + "opType=\"Backup\" username=\"ann@example.com\" prgtype=\"1\" />");
    older.operationType = CoreOperationType::LocalBackup;
    older.progressType = "2";
    EXPECT_EQ(DashboardRecords::stopRecord(older),
              "<item desc=\"?stop\" " + kEmpty + "opType=\"Backup\" username=\"ann@example.com\" prgtype=\"2\" />");

    // A scheduled run of the job runner ends as one: only its stop item
    // names the scheduled progress type.
    DashboardRecords::OperationFacts runner{CoreOperationType::OnlineRestore, "ann@example.com", "ann", true, QString(), "4"};
    EXPECT_TRUE(DashboardRecords::preparingRecord(runner).endsWith("opType=\"Restore\" username=\"ann@example.com\" prgtype=\"3\" />"));
    EXPECT_EQ(DashboardRecords::stopRecord(runner),
              "<item desc=\"?stop\" " + kEmpty + "opType=\"Restore\" username=\"ann@example.com\" prgtype=\"4\" />");

    OperationProgressDetails progress;
    progress.RemotePercentage = "50";
    // A job runner's backup reports its files as a scheduled one, and its
    // preparing item keeps the backup's own type.
    DashboardRecords::OperationFacts runnerBackup{CoreOperationType::OnlineBackup, "ann@example.com", "ann", true, QString(), "2", "2"};
    EXPECT_TRUE(DashboardRecords::dataRecord(runnerBackup, progress).endsWith("opType=\"Backup\" username=\"ann@example.com\" prgtype=\"2\" />"));
    EXPECT_TRUE(DashboardRecords::preparingRecord(runnerBackup).endsWith("prgtype=\"1\" />"));

    progress.filename = "/home/ann/a&b.txt";
    progress.tansferMode = "[Sync File]";
    progress.Remotefilesize = "1 KB";
    progress.RemoteCumulativeSize = "2 KB";
    progress.RemoteTotalSize = "3 KB";
    progress.RemoteTransferSpeed = "4 KB/s";
    progress.RemotePercentage = "50";
    progress.elapsedtime = "00:00:05";
    progress.estimatedTime = "00:00:05";
    progress.dedupCompletedFiles = "7";
    const DashboardRecords::OperationFacts restore{CoreOperationType::OnlineRestore, "ann@example.com: Home", "ann", true, QString()};
    EXPECT_EQ(DashboardRecords::dataRecord(restore, progress),
              "<item desc=\"\" fname=\"/home/ann/a&amp;b.txt\" type=\"4\" fsize=\"1 KB\" cumsize=\"2 KB\" totrfsize=\"3 KB\" "
              "trfrate=\"4 KB/s\" totpers=\"50\" telapse=\"00:00:05\" tleft=\"00:00:05\" bckstart=\"0\" opType=\"Restore\" "
              "username=\"ann@example.com\" prgtype=\"3\" />");

    // The core path's items go on with the counts and the set's name.
    const DashboardRecords::OperationFacts core{CoreOperationType::OnlineBackup, "ann@example.com", "ann"};
    EXPECT_TRUE(DashboardRecords::stopRecord(core).endsWith(
        "prgtype=\"1\" backedupFilesCount=\"\" remainingFilesCount=\"\" bkpSetName=\"Default BackupSet_ann\" />"));
}

} // namespace
