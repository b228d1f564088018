// The progress and statistics records, the progress manager's figures
// (measured on a fake clock) and the progress message, its keys and its
// recipients over real loopback sockets.
#include "records/OperationProgressSender.h"
#include "operations/SolvaneCoreOperationProgressManager.h"
#include "records/SolvaneCoreOperationProgressModel.h"
#include "protocol/OperationProgressMessage.h"
#include "ChannelTestSupport.h"

#include "channel/ClientChannelMessage.h"
#include "foundation/UserDS.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Builds a statistics record with the three sizes that go into the transferred amount and the
// percentage. The file counts keep their defaults, and tests that need them set them afterwards.
SolvaneCoreOperationStatsModel stats(quint64 total, quint64 considered = 0, quint64 sync = 0)
{
    SolvaneCoreOperationStatsModel s;
    s.setTotalBackedUpFileSizeForEngine(total);
    s.setTotalBackedUpSizeConsideredForEngine(considered);
    s.setTotalSyncFileSizeForEngine(sync);
    return s;
}

// Builds an engine's report for one file. The name is set because a report without one yields no
// progress details, and the default speed is not zero so that the manager's own average does not
// replace it.
SolvaneCoreOperationProgressModel record(double bytes, const QString &speed = QStringLiteral("12.50kB/s"))
{
    SolvaneCoreOperationProgressModel r;
    r.setFilename(QStringLiteral("/home/bob/a.txt"));
    r.setTotalBytesTransferred(bytes);
    r.setTransferSpeed(speed);
    return r;
}

// Gives each test a manager whose time comes from a clock the test moves by hand, and two accounts
// of different types for the file counts.
class ProgressManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // The clock has to be in place before the start time is taken below, otherwise the start
        // would come from the real clock and the elapsed times would not match the fake one.
        Timing::setClock(&clock);
        // The keys combine profile and account name. The file count test relies on alice being a
        // plain storage account and dora a deduplicating one.
        UserDS::userDsObject()->setUserNameType({{UserDS::ownerKey("pprofile", "alice"), UserAccountType::Storage},
                                                 {UserDS::ownerKey("pprofile", "dora"), UserAccountType::DedupBySettings}});
        manager.setOperationStartTime(Timing::now());
    }
    // The user table and the clock are shared by the whole process, so both are put back. The
    // clock must be unset here because the member it points to is destroyed right after.
    void TearDown() override
    {
        UserDS::userDsObject()->setUserNameType({});
        Timing::setClock(nullptr);
    }

    TestRoot root;
    Timing::FakeClock clock;
    SolvaneCoreOperationProgressManager manager;
};

} // namespace

// ---- Records ------------------------------------------------------------------------

TEST(ProgressModelsTest, CopyLeavesQuotaAndParsedFlagToTheirReport)
{
    SolvaneCoreOperationProgressModel r = record(512);
    r.setEncFilename("enc");
    r.setFilesize(2048);
    r.setTansferMode("[Full Backup]");
    r.setSoft_link("1");
    r.setTotalQuotaSize(2.5);
    r.setGotParseOutPut(true);

    const SolvaneCoreOperationProgressModel c = r.copy();
    EXPECT_EQ(c.totalQuotaSize(), 0);
    EXPECT_FALSE(c.gotParseOutPut());
    // The expected record is the original with just the two excluded fields reset. Comparing whole
    // records therefore also catches a field that copy forgets, provided it was given a value
    // above.
    SolvaneCoreOperationProgressModel expected = r;
    expected.setTotalQuotaSize(0);
    expected.setGotParseOutPut(false);
    EXPECT_EQ(c, expected);

    const SolvaneCoreOperationProgressModel fresh;
    // A fresh record tells "not reported" from zero: the name is null and the sizes hold no value.
    EXPECT_TRUE(fresh.filename().isNull());
    EXPECT_FALSE(fresh.filesize().has_value());
    EXPECT_FALSE(fresh.totalBytesTransferred().has_value());
    // Setting the three sizes to zero must equal never setting them.
    EXPECT_EQ(SolvaneCoreOperationStatsModel(), stats(0));
    EXPECT_FALSE(SolvaneCoreOperationStatsModel().didFailureCountMismatchOccur());
}

// ---- Progress figures -------------------------------------------------------------------

TEST_F(ProgressManagerTest, PercentageAndTransferredSize)
{
    // The inputs are the size from finished slices, the bytes the engine reports now and the three
    // statistics sizes; the last two members are the expected results.
    struct Case {
        const char *name;
        double previous;
        double engineBytes;
        quint64 total, considered, sync;
        double cumulative;
        const char *percentage;
    };
    // The larger of reported and considered bytes counts (100 against 400 gives 400), then sizes
    // in sync (100 + 200 = 300) and finished slices (500 + 100 = 600) are added. The result is
    // capped at the total, so 1500 of 1000 becomes 1000, and a total of 0 gives 0. Percentages are
    // cut and not rounded: 996 of 1000 shows 99, so 100 does not appear early.
    const Case cases[] = {
        {"99.6 % shows as 99", 0, 996, 1000, 0, 0, 996, "99"},
        {"everything transferred", 0, 1000, 1000, 0, 0, 1000, "100"},
        {"more reported than the total", 0, 1500, 1000, 0, 0, 1000, "100"},
        {"considered size lifts the reported bytes", 0, 100, 1000, 400, 0, 400, "40"},
        {"sizes in sync count as done", 0, 100, 1000, 0, 200, 300, "30"},
        {"finished slices count", 500, 100, 1000, 0, 0, 600, "60"},
        {"no total", 0, 100, 0, 0, 0, 0, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A manager remembers bytes per engine between calls, so sharing one would carry figures
        // from row to row.
        SolvaneCoreOperationProgressManager m;
        m.setCumulativePreviousSessionTransferredSize(c.previous);
        m.showProgressDetailsForBackedUpData(record(c.engineBytes), stats(c.total, c.considered, c.sync), 1);
        EXPECT_DOUBLE_EQ(m.cumulativeTransferredSize(), c.cumulative);
        const auto d = m.progressDetailsForOperation();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->percentage, c.percentage);
        EXPECT_EQ(d->RemotePercentage, c.percentage);
        // The remote size is the bare number of bytes as text, without a unit.
        EXPECT_EQ(d->RemoteCumulativeSize, QString::number(qint64(c.cumulative)));
    }
}

// Follows two engines through the end of a slice. Bytes are kept per engine, so the sum is 300 +
// 200 = 500 whichever engine reported last.
TEST_F(ProgressManagerTest, EngineBytesOnlyGrowUntilTheSliceEnds)
{
    const auto s = stats(10000);
    manager.showProgressDetailsForBackedUpData(record(300), s, 1);
    manager.showProgressDetailsForBackedUpData(record(200), s, 2);
    // An earlier, smaller figure of engine 1 does not lower it.
    manager.showProgressDetailsForBackedUpData(record(100), s, 1);
    EXPECT_DOUBLE_EQ(manager.cumulativeTransferredSize(), 500);
    // The per-engine map is keyed by the engine number as text.
    EXPECT_EQ(manager.totalBytesTransferredDict().value("1"), 300);

    // When a slice ends, the engine's entry is dropped and its bytes move into the
    // previous-session size. The next slice then gives 300 + 50 + 200 = 550. With the entry left
    // in place, the old 300 would outrank the new 50 and the sum would be 800.
    manager.removeBytesTransferredDetailsforEngine(1);
    manager.setCumulativePreviousSessionTransferredSize(300);
    manager.showProgressDetailsForBackedUpData(record(50), s, 1);
    EXPECT_DOUBLE_EQ(manager.cumulativeTransferredSize(), 550);
}

// A reported speed of "0.00kB/s" is replaced by the average since the start, as long as there is a
// total to work with.
TEST_F(ProgressManagerTest, SpeedOfItemsInSyncIsTheMeasuredAverage)
{
    clock.advance(10'000);
    // 100 KiB moved in 10 s; the file itself moved nothing.
    manager.setCumulativePreviousSessionTransferredSize(100 * 1024);
    // 102400 bytes in 10 s are 10240 bytes per second, or 10.00kB/s at 1024 bytes per kB. The
    // 50000 bytes in sync were not moved and must stay out of it; with them the figure would be
    // about 14.88kB/s.
    manager.showProgressDetailsForBackedUpData(record(0, QStringLiteral("0.00kB/s")), stats(1'000'000, 0, 50'000), 1);
    auto d = manager.progressDetailsForOperation();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->speed, "10.00kB/s");
    EXPECT_EQ(d->RemoteTransferSpeed, "10.00kB/s");

    // The same again gives the same figure: nothing random.
    manager.showProgressDetailsForBackedUpData(record(0, QStringLiteral("0.00kB/s")), stats(1'000'000, 0, 50'000), 1);
    EXPECT_EQ(manager.progressDetailsForOperation()->speed, "10.00kB/s");

    // The utility's own figure stands.
    manager.showProgressDetailsForBackedUpData(record(4096, QStringLiteral("55.10kB/s")), stats(1'000'000), 1);
    EXPECT_EQ(manager.progressDetailsForOperation()->speed, "55.10kB/s");

    // Nothing moved yet: the average is zero.
    SolvaneCoreOperationProgressManager idle;
    // The start is the present moment, so this also covers an average taken before any time has
    // passed.
    idle.setOperationStartTime(Timing::now());
    idle.showProgressDetailsForBackedUpData(record(0, QStringLiteral("0.00kB/s")), stats(1000), 1);
    EXPECT_EQ(idle.progressDetailsForOperation()->speed, "0.00kB/s");
    // Without a total the speed text is left alone.
    SolvaneCoreOperationProgressManager noTotal;
    noTotal.showProgressDetailsForBackedUpData(record(0, QStringLiteral("0.00kB/s")), stats(0), 1);
    EXPECT_EQ(noTotal.progressDetailsForOperation()->speed, "0.00kB/s");
}

TEST_F(ProgressManagerTest, ElapsedAndRemainingTimesAreMeasured)
{
    // Each row gives the time that passes after the start, the bytes done and the total, followed
    // by the two texts expected.
    struct Case {
        const char *name;
        qint64 elapsedMs;
        double done;
        quint64 total;
        const char *estimate;
        const char *elapsed;
    };
    // The estimate is remaining bytes times elapsed whole seconds divided by bytes done: 750 * 10
    // / 250 = 30 s, or 990 * 4 / 10 = 396 s, shown as 00:06:36. It is capped at twelve hours, so
    // 980 * 1000 / 20 = 49000 s shows 12:00:00, while 96 * 450 / 1 = 43200 s meets the limit
    // exactly. A result under one second, such as 50 * 10 / 950, shows as five seconds. With
    // nothing done there is no rate to divide by, hence the dashes.
    const Case cases[] = {
        {"nothing transferred yet", 10'000, 0, 1000, "--:--:--", "00:00:10"},
        {"a quarter in 10 s", 10'000, 250, 1000, "00:00:30", "00:00:10"},
        // Estimated from the first report on, however little it measured.
        {"7 bytes of 315 KB after 3 s", 3'000, 7, 315'000, "12:00:00", "00:00:03"},
        {"under 1 % after 100 s", 100'000, 2, 1002, "12:00:00", "00:01:40"},
        {"under 1 % after 2 s", 2'000, 4, 1000, "00:08:18", "00:00:02"},
        {"exactly 1 % after 4 s", 4'000, 10, 1000, "00:06:36", "00:00:04"},
        {"half in 1.5 s counts whole seconds", 1'500, 500, 1000, "00:00:01", "00:00:01"},
        {"at 2 s a steady rate shows the true remaining time", 2'000, 500, 1000, "00:00:02", "00:00:02"},
        {"twelve hours", 450'000, 1, 97, "12:00:00", "00:07:30"},
        {"more than twelve hours shows twelve", 1'000'000, 20, 1000, "12:00:00", "00:16:40"},
        {"all done shows the shortest", 5'000, 1000, 1000, "00:00:05", "00:00:05"},
        {"under a second to go shows the shortest", 10'000, 950, 1000, "00:00:05", "00:00:10"},
        {"nothing elapsed counts one second", 0, 500, 1000, "00:00:01", "00:00:01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SolvaneCoreOperationProgressManager m;
        // The clock runs on from row to row, so each manager takes its own start before the clock
        // is advanced.
        m.setOperationStartTime(Timing::now());
        clock.advance(c.elapsedMs);
        m.showProgressDetailsForBackedUpData(record(c.done), stats(c.total), 1);
        const auto d = m.progressDetailsForOperation();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->estimatedTime, c.estimate);
        EXPECT_EQ(d->elapsedtime, c.elapsed);
    }

    // Turning the wall clock back changes nothing: time runs on the
    // monotonic clock.
    SolvaneCoreOperationProgressManager m;
    m.setOperationStartTime(Timing::now());
    clock.setNow(Timing::now().addSecs(-3600));
    // A difference of wall clock times would give 7 - 3600 = -3593 s here.
    clock.advance(7'000);
    m.showProgressDetailsForBackedUpData(record(100), stats(1000), 1);
    EXPECT_EQ(m.elapsedtime(), "00:00:07");
    EXPECT_DOUBLE_EQ(m.timeElapsedSeconds(), 7);
}

// Checks the counts for both account types, including more finished files than considered ones and
// no considered count at all.
TEST_F(ProgressManagerTest, CompletedAndRemainingFileCounts)
{
    struct Case {
        const char *user;
        quint64 success, sync, fetched, considered;
        const char *completed, *remaining;
    };
    // Completed is success plus sync, and for dora also the fetched files: 10 + 5 + 3 = 18.
    // Remaining takes the fetched files off for both accounts: 20 - 15 - 3 = 2. In the last row
    // that would give 20 - 15 - 9 = -4, so the fetched files are left out and 5 remain. With 12
    // considered and 15 done, remaining stops at 0.
    const Case cases[] = {
        {"alice", 10, 5, 0, 12, "15", "0"},
        {"alice", 10, 5, 0, 20, "15", "5"},
        {"alice", 10, 5, 3, 20, "15", "2"},
        {"alice", 10, 5, 0, 0, "15", "0"},
        // Taken from the database only counts as done for deduplicating
        // accounts.
        {"dora", 10, 5, 3, 20, "18", "2"},
        // Fetched files beyond the considered ones never make it negative.
        {"dora", 10, 5, 9, 20, "24", "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        SolvaneCoreOperationProgressManager m;
        m.setUsers(UserDS::userDsObject());
        // The account comes first and the profile second. Together they must match an entry made
        // in SetUp, or the account type would not be the one the row expects.
        m.setUserNameForDedup(c.user, "pprofile");
        SolvaneCoreOperationStatsModel s = stats(1000);
        s.setFileCountSuccessForEngine(c.success);
        s.setFileCountSyncForEngine(c.sync);
        s.setFileCountSyncFetchedFromDB(c.fetched);
        s.setFileCountConsideredForEngine(c.considered);
        m.showProgressDetailsForBackedUpData(record(10), s, 1);
        const auto d = m.progressDetailsForOperation();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->dedupCompletedFiles, c.completed);
        EXPECT_EQ(d->dedupRemainingFiles, c.remaining);
        // A considered count of zero means the total is not known, so the field is left unset
        // instead of showing 0.
        EXPECT_EQ(d->totalFileCount, c.considered ? std::optional<quint64>(c.considered) : std::nullopt);
    }
}

// Checks the whole record for one file, then how it changes for an item in sync and for a report
// without a name.
TEST_F(ProgressManagerTest, RecordOfTheCurrentFile)
{
    SolvaneCoreOperationProgressModel r = record(600, QStringLiteral("80.00kB/s"));
    r.setEncFilename("ENC");
    r.setMpcName("/bobs-laptop");
    r.setFolderID("F1");
    r.setCheckSum("c0ffee");
    // The size is given both as a number and as text, because they feed different fields: the
    // number gives filesize and fileSizeInBytes, the text goes into Remotefilesize unchanged.
    r.setFilesize(2'500'000);
    r.setFileSizeString("2500000");
    r.setFileVersionNumber("3");
    // This is the percentage of the single file and is passed through as it stands. The overall
    // percentage is worked out from the sizes, and 600 of 2500000 bytes is cut to 0.
    r.setPercentageStr("24%");
    r.setFileTransferedStatus("Inprogress");
    r.setTansferMode("[Incremental Backup]");
    r.setSoft_link("0");
    SolvaneCoreOperationStatsModel s = stats(2'500'000);
    s.setFileCountConsideredForEngine(4);
    manager.showProgressDetailsForBackedUpData(r, s, 1);

    const auto d = manager.progressDetailsForOperation();
    ASSERT_TRUE(d);
    const QVariantMap map = d->toMap();
    // The whole map is compared, so a missing key fails as much as an extra one. The clock has not
    // moved since SetUp, and no elapsed time counts as one second, hence 00:00:01.
    const QVariantMap expected{
        {"totalsize", quint64(2'500'000)},
        {"cumulativetransfersize", HVUtility::formatedFileSizeAsString(600)},
        {"percentage", "0"},
        {"RemoteCumulativeSize", "600"},
        {"RemotePercentage", "0"},
        {"RemoteTotalSize", "2500000"},
        {"transferSpeed", HVUtility::formatedFileSizeAsString(600) + " out of " +
                              HVUtility::formatedFileSizeAsString(2'500'000)},
        {"speed", "80.00kB/s"},
        {"RemoteTransferSpeed", "80.00kB/s"},
        {"estimatedTime", manager.estimatedTimeString()},
        {"elapsedtime", "00:00:01"},
        {"dedupCompletedFiles", "0"},
        {"dedupRemainingFiles", "4"},
        {"encFilename", "ENC"},
        {"mpcName", "/bobs-laptop"},
        {"folderID", "F1"},
        {"checkSum", "c0ffee"},
        {"filename", "/home/bob/a.txt"},
        {"Remotefilesize", "2500000"},
        {"VersionNumber", "3"},
        {"currentFilePercent", "24%"},
        {"fileTransferedStatus", "Inprogress"},
        {"tansferMode", "[Incremental Backup]"},
        {"filesize", HVUtility::formatedFileSizeAsString(2'500'000)},
        {"fileSizeInBytes", qint64(2'500'000)},
        {"totalFileCount", quint64(4)},
        {"soft_link", "0"},
    };
    EXPECT_EQ(map, expected);
    // Reading the map back must give an equal record, so a field added to toMap needs its
    // counterpart in fromMap.
    EXPECT_EQ(OperationProgressDetails::fromMap(map), *d);

    // An item already in sync.
    manager.setProgressDetailsForfileName("/home/bob/same.txt", 1234);
    const auto same = manager.progressDetailsForOperation();
    ASSERT_TRUE(same);
    EXPECT_EQ(same->filename, "/home/bob/same.txt");
    EXPECT_EQ(same->fileTransferedStatus, "Done");
    EXPECT_EQ(same->tansferMode, "[Sync File]");
    EXPECT_EQ(same->VersionNumber, "-1");
    EXPECT_EQ(same->currentFilePercent, "100%");
    EXPECT_EQ(same->speed, "0.00kB/s");
    EXPECT_EQ(same->fileSizeInBytes, 1234);
    // Here the remote size is the formatted text, unlike the plain byte count of a transferred
    // file above.
    EXPECT_EQ(same->Remotefilesize, HVUtility::formatedFileSizeAsString(1234));

    // A record without a file name gives no record at all.
    manager.showProgressDetailsForBackedUpData(SolvaneCoreOperationProgressModel(), s, 1);
    EXPECT_FALSE(manager.progressDetailsForOperation());
}

// ---- The message --------------------------------------------------------------------------

TEST(OperationProgressMessageTest, FieldsStandAtTheTopLevel)
{
    // The base message holds what stays the same during an operation. Messages for the single
    // stages are made from it with withProgressType.
    OperationProgressMessage base =
        OperationProgressMessage::initializeOpProgressDict(CoreOperationType::OnlineRestore, CoreOperationDetailedType::ERestoreVersionOp,
                                                           CoreOperationStartType::InteractiveStartType, "alice", "bob",
                                                           /*versionRestoreType=*/1);
    // Identity and type fields stand beside each other at the top, while what belongs to a stage
    // is nested under operationData. The progress type is 0 until another is chosen.
    EXPECT_EQ(base.toMap(), (QVariantMap{{"type", "operationProgress"},
                                         {"operationType", 2},
                                         {"operationDetailedType", 6},
                                         {"operationStartType", 0},
                                         {"userName", "alice"},
                                         {"profileName", "bob"},
                                         {"progressType", 0},
                                         {"operationData", QVariantMap{{"versionRestoreType", 1}}}}));
    // Only version restores of that kind carry it.
    EXPECT_FALSE(OperationProgressMessage::initializeOpProgressDict(CoreOperationType::OnlineRestore,
                                                                    CoreOperationDetailedType::OnlineRestoreOp,
                                                                    CoreOperationStartType::InteractiveStartType, "a", "b", 1)
                     .versionRestoreType);
    // A value of 2 is passed in, but this detailed type does not carry it, so the field stays
    // unset.
    EXPECT_FALSE(OperationProgressMessage::initializeOpProgressDict(CoreOperationType::OnlineRestore,
                                                                    CoreOperationDetailedType::ERestoreVersionTrashOp,
                                                                    CoreOperationStartType::InteractiveStartType, "a", "b", 2)
                     .versionRestoreType);

    // withProgressType returns a new message, so the fields set on this one do not reach the base,
    // which is used again below.
    OperationProgressMessage file = base.withProgressType(OperationProgressType::FileProgress);
    OperationProgressDetails details;
    details.filename = "/home/bob/a.txt";
    details.totalsize = 10;
    file.progressData = details;
    file.enumCompleted = true;
    file.pauseState = true;
    const QVariantMap fileMap = file.toMap();
    EXPECT_EQ(fileMap.value("progressType"), 1);
    EXPECT_FALSE(fileMap.contains("data"));
    // Details that were not set leave no key behind: of all the progress fields just the name and
    // the total size appear.
    EXPECT_EQ(fileMap.value("operationData").toMap(),
              (QVariantMap{{"versionRestoreType", 1},
                           {"progressData", QVariantMap{{"filename", "/home/bob/a.txt"}, {"totalsize", quint64(10)}}},
                           {"enumCompleted", true},
                           {"pauseState", true}}));

    OperationProgressMessage done = base.withProgressType(OperationProgressType::Completed);
    // Nothing from the file stage may show up here, neither the progress data nor the pause state.
    EXPECT_EQ(done.operationData(), (QVariantMap{{"versionRestoreType", 1}}));
    // The manager's status numbers differ from those in the message: its 3 is sent as 2.
    done.completionStatus = OperationProgressMessage::completionStatusForManagerStatus(3);
    done.statsData = QVariantMap{{"fileCountSuccessForEngine", "4"}};
    done.shouldShowDisplaySummary = OperationProgressMessage::shouldShowDisplaySummaryFor(CoreOperationStartType::InteractiveStartType, false,
                                                                                 CoreOperationCancelType::User);
    done.restoreLocation = "/home/bob/Restored";
    // These entries are merged into operationData beside the fixed keys, not nested under a key of
    // their own.
    done.otherOperationData = {{"extra", "kept"}};
    const QVariantMap doneMap = done.toMap();
    EXPECT_EQ(doneMap.value("operationData").toMap(),
              (QVariantMap{{"versionRestoreType", 1},
                           {"completionStatus", 2},
                           {"statsData", QVariantMap{{"fileCountSuccessForEngine", "4"}}},
                           {"shouldShowDisplaySummary", "1"},
                           {"restoreLocation", "/home/bob/Restored"},
                           {"extra", "kept"}}));

    // Through the frame's JSON and back.
    QVariantMap wire;
    // JSON does not keep the C++ number types, so a quint64 may come back as another type. The
    // comparison is therefore made on messages rebuilt by fromMap and not on the raw maps.
    ClientChannelMessage::Decoder decoder;
    decoder.feed(*ClientChannelMessage::encode(doneMap));
    ASSERT_EQ(decoder.next(&wire), ClientChannelMessage::Decoder::Result::Frame);
    EXPECT_EQ(OperationProgressMessage::fromMap(wire), done);
    // The same decoder takes the second frame, which also shows that it is ready for more after a
    // complete one.
    decoder.feed(*ClientChannelMessage::encode(fileMap));
    ASSERT_EQ(decoder.next(&wire), ClientChannelMessage::Decoder::Result::Frame);
    EXPECT_EQ(OperationProgressMessage::fromMap(wire), file);

    EXPECT_EQ(OperationProgressMessage::completionStatusForManagerStatus(0), OperationCompletionStatus::Success);
    EXPECT_EQ(OperationProgressMessage::completionStatusForManagerStatus(2), OperationCompletionStatus::Failure);
    using Cancel = CoreOperationCancelType;
    using Start = CoreOperationStartType;
    for (int cancel : {3, 4, 5, 9})
        EXPECT_EQ(OperationProgressMessage::shouldShowDisplaySummaryFor(Start::InteractiveStartType, false, Cancel(cancel)), "0");
    // Cancel type 6 stands for the kinds that do not suppress the summary. The two lines after it
    // show that a scheduled start, or true as the second argument, suppresses it even with cancel
    // type 0.
    EXPECT_EQ(OperationProgressMessage::shouldShowDisplaySummaryFor(Start::InteractiveStartType, false, Cancel(6)), "1");
    EXPECT_EQ(OperationProgressMessage::shouldShowDisplaySummaryFor(Start::ScheduleStartType, false, Cancel(0)), "0");
    EXPECT_EQ(OperationProgressMessage::shouldShowDisplaySummaryFor(Start::InteractiveStartType, true, Cancel(0)), "0");
}

// ---- Recipients over loopback sockets ------------------------------------------------------

namespace {


// One connection with both of its ends: the client socket the test reads from, and the accepted
// socket that is registered as the recipient. The latter belongs to the server, so it is held as a
// plain pointer.
struct Peer {
    QTcpSocket client;
    QTcpSocket *daemonSide = nullptr;
    ClientChannelMessage::Decoder decoder;
    QList<QVariantMap> messages;

    // Returns the start types of the progress messages in order of arrival. The routing test sends
    // one message per start type, so the number tells which message came through.
    QList<int> progressStartTypes() const
    {
        QList<int> out;
        for (const QVariantMap &m : messages) {
            if (m.value("type") == "operationProgress")
                out << m.value("operationStartType").toInt();
        }
        return out;
    }
    bool received(const QString &type) const
    {
        for (const QVariantMap &m : messages) {
            if (m.value("type") == type)
                return true;
        }
        return false;
    }
};

// Runs a real server on the loopback address, so that routing is judged by what arrives at each
// socket and not by calls recorded in a substitute.
class ProgressRoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }
    // Closes the client ends while the server, which owns the accepted sockets, still exists.
    void TearDown() override { peers.clear(); }

    // Connects one client and waits until both ends are up. Connecting one at a time is what makes
    // the next pending connection certain to be this client's. The returned pointer stays valid
    // until TearDown, because the vector holds pointers and its growth does not move the peers.
    Peer *connectPeer()
    {
        auto peer = std::make_unique<Peer>();
        Peer *p = peer.get();
        // The lambda captures the plain pointer because the unique_ptr is moved into the vector
        // before any data arrives.
        QObject::connect(&p->client, &QTcpSocket::readyRead, [p] {
            p->decoder.feed(p->client.readAll());
            QVariantMap m;
            // One read may bring several frames or part of one, so frames are taken until the
            // decoder has no complete one left.
            while (p->decoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                p->messages << m;
        });
        p->client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(waitFor([&] { return server.hasPendingConnections(); }));
        p->daemonSide = server.nextPendingConnection();
        EXPECT_TRUE(waitFor([&] { return p->client.state() == QAbstractSocket::ConnectedState; }));
        peers.push_back(std::move(peer));
        return p;
    }

    TestRoot root;
    QTcpServer server;
    std::vector<std::unique_ptr<Peer>> peers;
};

} // namespace

// Five sockets cover the combinations that matter: the operation's account at its own profile, the
// same account at another profile, a different account, and a monitor for each of two profiles.
TEST_F(ProgressRoutingTest, OnlyTheOperationsOwnProfileAndForScheduledJobsItsMonitor)
{
    UserDS *ds = UserDS::userDsObject();
    Peer *aliceAtOne = connectPeer();
    Peer *aliceAtTwo = connectPeer();
    Peer *daveApp = connectPeer();
    Peer *oneMonitor = connectPeer();
    Peer *threeMonitor = connectPeer();
    // The last argument tells the entries apart: true registers a signed-in application, false a
    // monitor.
    ds->addEntryForUser("palice", "pg-one", aliceAtOne->daemonSide, true);
    ds->addEntryForUser("palice", "pg-two", aliceAtTwo->daemonSide, true);
    ds->addEntryForUser("pdave", "pg-three", daveApp->daemonSide, true);
    ds->addEntryForUser("palice", "pg-one", oneMonitor->daemonSide, false);
    ds->addEntryForUser("pdave", "pg-three", threeMonitor->daemonSide, false);

    // Each start type is sent once to the same account and profile, so any difference in who
    // receives it comes from the start type alone.
    for (int startType : {0, 1, 2, 3}) {
        OperationProgressMessage m =
            OperationProgressMessage::initializeOpProgressDict(CoreOperationType::OnlineBackup, CoreOperationDetailedType::OnlineBackupOp,
                                                               CoreOperationStartType(startType), "palice", "pg-one");
        sendToClients(m.withProgressType(OperationProgressType::Started), *ds, 7);
    }
    // End markers: every earlier frame to a socket arrives before them.
    const QVariantMap end{{"type", "end"}, {"data", ""}};
    ds->sendData(end, 0, "pg-one", "palice");
    ds->sendData(end, 0, "pg-two", "palice");
    ds->sendData(end, 0, "pg-three", "pdave");
    // Sent without an account name, for the two monitor entries.
    ds->sendData(end, 0, "pg-one");
    ds->sendData(end, 0, "pg-three");
    // Waiting for the marker lets the checks below claim that a message did not arrive, without
    // relying on a pause of some length.
    for (Peer *p : {aliceAtOne, aliceAtTwo, daveApp, oneMonitor, threeMonitor})
        ASSERT_TRUE(waitFor([&] { return p->received("end"); }));

    // Start type 2 is missing here and reaches none of the other peers either. Start type 1 goes
    // to the application and also to the monitor of the same profile, but not to the monitor of
    // pg-three.
    EXPECT_EQ(aliceAtOne->progressStartTypes(), QList<int>({0, 1, 3}));
    // The same account signed in at another profile is another user's
    // session: it hears nothing of this operation.
    EXPECT_EQ(aliceAtTwo->progressStartTypes(), QList<int>());
    EXPECT_EQ(daveApp->progressStartTypes(), QList<int>());
    EXPECT_EQ(oneMonitor->progressStartTypes(), QList<int>({1}));
    EXPECT_EQ(threeMonitor->progressStartTypes(), QList<int>());

    // The frame as the application reads it: the fields at the top level.
    const QVariantMap got = aliceAtOne->messages.first();
    // QVariantMap keeps its keys sorted, so the expected list is in alphabetical order and not in
    // the order the fields are written.
    EXPECT_EQ(got.keys(), QStringList({"operationData", "operationDetailedType", "operationStartType", "operationType",
                                       "profileName", "progressType", "type", "userName"}));
    EXPECT_EQ(got.value("profileName"), "pg-one");
    // A message with nothing to add still carries operationData, as an empty map.
    EXPECT_EQ(got.value("operationData").toMap(), QVariantMap());
}
