// The older driver's readers: transfer records into counters and progress
// dictionaries, error text into flags, codes and failed files, and the
// retry delays.
#include "older/OlderEngineRun.h"
#include "foundation/UserDS.h"

#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QString record(const QString &name, qint64 size, qint64 offset, int per, const QString &type = QStringLiteral("FULL"),
               qint64 runBytes = -1, const QString &rate = QStringLiteral("12.00kB/s"))
{
    QString line = QStringLiteral("<item offset=\"%1\" size=\"%2\" tottrf_sz=\"%3\" cum_size=\"0\" per=\"%4\" rate_trf=\"%5\" "
                                  "trf_type=\"%6\" fname=\"%7\" file_ver=\"1\"")
                       .arg(offset)
                       .arg(size)
                       .arg(runBytes < 0 ? offset : runBytes)
                       .arg(per)
                       .arg(rate, type, name);
    return line + QStringLiteral(" />");
}

TEST(OlderEngineProgress, CountsEachFileOnceAndShowsTheSetsShare)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    run.totalBytes = 1000;
    run.filesConsidered = 3;
    run.startMs = clock.monotonicMs();
    run.retryFlag = {true, true};
    clock.advance(10000);

    // A partial record, the same file complete twice (on two reads), and an
    // in-sync file.
    QList<QVariantMap> out = OlderEngineProgress::update(run, record("a", 600, 300, 50), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("fileTransferedStatus").toString(), "Inprogress");
    EXPECT_EQ(out.first().value("filename").toString(), "/a"); // online paths get their root
    EXPECT_EQ(out.first().value("percentage").toString(), "30");
    EXPECT_FALSE(run.retryFlag[0]) << "records from an engine clear its retry mark";
    EXPECT_TRUE(run.retryFlag[1]);
    out = OlderEngineProgress::update(run, record("a", 600, 600, 100) + u'\n' + record("a", 600, 600, 100), 0);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out.last().value("fileTransferedStatus").toString(), "Done");
    EXPECT_EQ(out.last().value("tansferMode").toString(), "[Full Backup]");
    EXPECT_EQ(run.successCount, 1);
    EXPECT_EQ(run.totalBackedupSize, 600u);
    out = OlderEngineProgress::update(run, record("b", 395, 0, 100, "FILE IN SYNC", 600), 1);
    EXPECT_EQ(run.incSuccessCount, 1);
    EXPECT_EQ(run.totalSyncSize, 395u);
    // 995 of 1000 bytes is 99.5 %: shown as 99, never rounded up to done.
    EXPECT_EQ(out.last().value("percentage").toString(), "99");
    EXPECT_EQ(out.last().value("tansferMode").toString(), "[Sync File]");
    // 10 s in, 995 bytes done: the rest takes trunc(10 * 5 / 995) = 0 -> 5 s.
    EXPECT_EQ(out.last().value("estimatedTime").toString(), "00:00:05");
    EXPECT_EQ(out.last().value("elapsedtime").toString(), "00:00:10");

    // Reaching the whole set shows it all and clears every retry mark.
    run.retryFlag = {true, true};
    run.retryInProgress = {true, true};
    out = OlderEngineProgress::update(run, record("c", 50, 50, 100, "INCREMENTAL", 650), 0);
    EXPECT_EQ(out.last().value("percentage").toString(), "100");
    EXPECT_EQ(out.last().value("RemoteCumulativeSize").toString(), "1000");
    EXPECT_FALSE(run.retryFlag[0] || run.retryFlag[1] || run.retryInProgress[0] || run.retryInProgress[1]);
    EXPECT_EQ(run.successCount, 2);
    Timing::setClock(nullptr);
}

// The time left: 5 while nothing can be told, the plain figure up to twelve
// hours, and never more than twelve hours (a slow first second of a large
// set would give years).
TEST(OlderEngineProgress, TheTimeLeftIsHeldWithinTwelveHours)
{
    struct Case {
        double remaining, done;
        qint64 elapsed, expected;
    };
    const Case cases[] = {
        {1000, 0, 10, 5},          // nothing sent yet
        {-50, 100, 10, 5},         // past the set's total
        {5, 995, 10, 5},           // truncates to 0
        {100, 10, 10, 100},
        {43200, 1, 1, 43200},
        {43201, 1, 1, 43200},
        {20, 1, 3600, 43200},
        {1e30, 1, 1, 43200},       // a quotient past any integer
    };
    for (const Case &c : cases)
        EXPECT_EQ(OlderEngineProgress::estimatedSeconds(c.remaining, c.done, c.elapsed), c.expected)
            << c.remaining << " / " << c.done << " after " << c.elapsed;
}

// Taken with pauses, the records stop before each file found in sync and
// the rest reads on as one call would: the same records and counts.
TEST(OlderEngineProgress, RecordsTakenWithInSyncPausesReadAsOneCall)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    auto fresh = [&] {
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::OnlineBackup;
        run.totalBytes = 1000;
        run.filesConsidered = 4;
        run.startMs = clock.monotonicMs();
        return run;
    };
    const QString text = QStringList{record("a", 300, 300, 100), record("b", 200, 0, 100, "FILE IN SYNC", 300),
                                     record("c", 100, 0, 100, "FILE IN SYNC", 300), record("d", 400, 400, 100, "FULL", 700, "")}
                             .join(u'\n');
    OlderEngineRun whole = fresh();
    const QList<QVariantMap> once = OlderEngineProgress::update(whole, text, 0);

    OlderEngineRun paused = fresh();
    OlderEngineProgress::InSyncPause pause;
    QList<QVariantMap> taken = OlderEngineProgress::update(paused, text, 0, &pause);
    int pauses = 0;
    while (pause.waiting()) {
        ++pauses;
        EXPECT_TRUE(pause.lines.at(pause.next).contains(QStringLiteral("FILE IN SYNC")));
        pause.resumed = true;
        taken += OlderEngineProgress::update(paused, QString(), 0, &pause);
    }
    Timing::setClock(nullptr);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(taken, once);
    EXPECT_EQ(paused.incSuccessCount, whole.incSuccessCount);
    EXPECT_EQ(paused.successCount, 2);
    EXPECT_EQ(paused.totalSyncSize, 300u);
    EXPECT_EQ(paused.syncFilesCountOnTheFly, 2);
}

// What a record's transfer type makes of it: a file in sync (in either of
// the utility's words) counts once its record is complete, once a path,
// with its size as sync size and never as sent bytes; a type the reader does
// not know has no mode and counts as a transfer, not as a file in sync.
TEST(OlderEngineProgress, TransferTypesDecideTheModeAndWhatAFileCountsAs)
{
    struct Case {
        const char *name;
        QStringList records; // of one path, in order
        const char *mode;    // of the last record
        qint64 inSync, success;
        quint64 syncSize, backedUp, sent;
    } cases[] = {
        {"in sync", {record("s", 40, 0, 100, "FILE IN SYNC", 40)}, "[Sync File]", 1, 0, 40, 0, 0},
        {"the other word", {record("s", 40, 0, 100, "Sync File", 40)}, "[Sync File]", 1, 0, 40, 0, 0},
        // A file found in sync is counted at its first record, whatever its
        // percentage; its size once it completes.
        {"in sync below 100", {record("s", 40, 0, 50, "FILE IN SYNC", 20)}, "[Sync File]", 1, 0, 0, 0, 0},
        {"counted once",
         {record("s", 40, 0, 50, "FILE IN SYNC", 20), record("s", 40, 0, 100, "FILE IN SYNC", 40),
          record("s", 40, 0, 100, "Sync File", 40)},
         "[Sync File]", 1, 0, 40, 0, 0},
        // Only the kinds of a sent file count as sent: any other is in sync.
        {"unknown type", {record("u", 40, 40, 100, "SOMETHING", 40)}, "[Sync File]", 1, 0, 40, 0, 0},
        {"sent, then reported in sync", {record("f", 40, 40, 100, "FULL", 40), record("f", 40, 0, 100, "FILE IN SYNC", 40)},
         "[Sync File]", 0, 1, 0, 40, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::OnlineBackup;
        run.totalBytes = 1000;
        QList<QVariantMap> out;
        for (const QString &r : c.records)
            out = OlderEngineProgress::update(run, r, 0);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out.last().value("tansferMode").toString(), QLatin1String(c.mode));
        EXPECT_EQ(run.incSuccessCount, c.inSync);
        EXPECT_EQ(run.successCount, c.success);
        EXPECT_EQ(run.totalSyncSize, c.syncSize);
        EXPECT_EQ(run.totalBackedupSize, c.backedUp);
        EXPECT_EQ(run.totalTransferredBytes, c.sent);
    }
}

// A restored version's progress line names its file, never the stored
// version's name; a backup keeps the name it has.
TEST(OlderEngineProgress, ARestoredVersionShowsAsItsFile)
{
    for (const auto kind : {OlderEngineRun::Kind::Restore, OlderEngineRun::Kind::OnlineBackup}) {
        const bool restore = kind == OlderEngineRun::Kind::Restore;
        SCOPED_TRACE(restore ? "restore" : "backup");
        OlderEngineRun run;
        run.kind = kind;
        run.totalBytes = 1000;
        const QList<QVariantMap> out = OlderEngineProgress::update(run, record("vm/clip 1.mp4_HVVER001", 40, 40, 100), 0);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out.last().value("filename").toString(),
                  restore ? QStringLiteral("vm/clip 1.mp4") : QStringLiteral("/vm/clip 1.mp4_HVVER001"));
        EXPECT_EQ(out.last().value("tansferMode").toString(), restore ? "[Full Restore]" : "[Full Backup]");
    }
}

TEST(OlderEngineProgress, WhichTransferTypesCountAsSentAndWhichAsInSync)
{
    using K = OlderEngineProgress::TransferKind;
    const std::pair<const char *, K> cases[] = {
        {"FULL", K::Full},
        {"Full Backup", K::Full},
        {"Full Restore", K::Full},
        {"FULL BACKUP", K::Full},
        {"INCREMENTAL", K::Incremental},
        {"Incremental Backup", K::Incremental},
        {"Incremental Restore", K::Incremental},
        {"FILE IN SYNC", K::InSync},
        {"Sync File", K::InSync},
        {"SOMETHING", K::InSync},
        {"full", K::InSync},
        {"", K::InSync},
    };
    for (const auto &[type, kind] : cases)
        EXPECT_EQ(OlderEngineProgress::transferKind(QString::fromLatin1(type)), kind) << type;
}

TEST(OlderEngineProgress, ALineTheParserRefusesIsTracedAndSkipped)
{
    TestRoot root;
    root.makeDir("/var/log/solvane");
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    const QString junk = QStringLiteral("not a record at all, but long enough to be read as one: ") + QString(40, u'x');
    EXPECT_TRUE(OlderEngineProgress::update(run, junk, 0).isEmpty());
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("end of the test"), true);
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(trace.readAll()).contains(QStringLiteral("(updateProgress) Parsing failed FOR = ") + junk));
    EXPECT_EQ(run.successCount + run.incSuccessCount, 0);
}

TEST(OlderEngineProgress, DeduplicatingAccountsShowTheFilesDoneAndRemaining)
{
    struct Case {
        const char *name;
        int userType;
        qint64 dedupConsidered, dedupStored, listed;
        const char *completed, *remaining; // nullptr: the keys are absent
    } cases[] = {
        // 10 files, 4 already stored: 2 done of the 6 the engines send.
        {"considered by the job", 2, 10, 4, 6, "2", "4"},
        {"the first kind", 1, 10, 4, 6, "2", "4"},
        // The job set no count of its own: the files listed.
        {"listed files", 2, 0, 0, 5, "2", "3"},
        // More done than the count allows is never shown as negative.
        {"never below nothing", 1, 3, 2, 3, "2", "0"},
        {"other accounts", 0, 10, 4, 6, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::OnlineBackup;
        run.userType = UserAccountType(c.userType);
        run.totalBytes = 1000;
        run.filesConsidered = c.listed;
        run.dedupFilesConsidered = c.dedupConsidered;
        run.dedupSyncFileCount = c.dedupStored;
        // One file on its way, then one sent and one found in sync.
        const QList<QVariantMap> out = OlderEngineProgress::update(
            run, record("c", 40, 10, 25) + u'\n' + record("a", 40, 40, 100) + u'\n' + record("b", 40, 0, 100, "FILE IN SYNC", 40),
            0);
        ASSERT_EQ(out.size(), 3);
        const QVariantMap &last = out.last();
        if (!c.completed) {
            EXPECT_FALSE(last.contains("dedupCompletedFiles"));
            EXPECT_FALSE(last.contains("dedupRemainingFiles"));
            continue;
        }
        EXPECT_EQ(out.first().value("dedupCompletedFiles").toString(), "0");
        EXPECT_EQ(last.value("dedupCompletedFiles").toString(), QLatin1String(c.completed));
        EXPECT_EQ(last.value("dedupRemainingFiles").toString(), QLatin1String(c.remaining));
    }
}

// In-progress records reach the listeners once in three, over reads as
// within one; every completion does, and the count starts again after it.
TEST(OlderEngineProgress, InProgressRecordsAreThinnedToOneInThree)
{
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::Restore;
    run.totalBytes = 1000;
    QStringList lines;
    for (int offset = 10; offset <= 70; offset += 10)
        lines << record("big", 100, offset, offset);
    // The first, the fourth and the seventh of seven.
    QList<QVariantMap> out = OlderEngineProgress::update(run, lines.join(u'\n'), 0);
    QStringList shown;
    for (const QVariantMap &d : out)
        shown << d.value("currentFilePercent").toString();
    EXPECT_EQ(shown, (QStringList{"10", "40", "70"}));
    // Two more in the next read are held back; the completion is not.
    out = OlderEngineProgress::update(run, record("big", 100, 80, 80), 0);
    EXPECT_TRUE(out.isEmpty());
    out = OlderEngineProgress::update(run, record("big", 100, 90, 90) + u'\n' + record("big", 100, 100, 100), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("fileTransferedStatus").toString(), "Done");
    EXPECT_EQ(run.successCount, 1);
    // After it, the count runs 1, 2, 3 again.
    out = OlderEngineProgress::update(run, record("next", 100, 10, 10) + u'\n' + record("next", 100, 20, 20) + u'\n'
                                               + record("next", 100, 30, 30), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("currentFilePercent").toString(), "30");
}

TEST(OlderEngineProgress, ASecondStageCountsTheFirstStagesBytesAsDone)
{
    // The large files of a job (600 of its 1000 bytes) are done; its small
    // files (400 bytes) run as a second stage.
    OlderEngineRun first;
    first.kind = OlderEngineRun::Kind::LocalBackup;
    first.totalBytes = 1000;
    ASSERT_EQ(OlderEngineProgress::update(first, record("big", 600, 600, 100), 0).size(), 1);
    OlderEngineRun second;
    second.kind = OlderEngineRun::Kind::LocalBackup;
    second.totalBytes = 400;
    second.continueFrom(first);
    const QList<QVariantMap> out = OlderEngineProgress::update(second, record("small", 200, 200, 100), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("RemoteTotalSize").toString(), "1000");
    EXPECT_EQ(out.first().value("RemoteCumulativeSize").toString(), "800");
    EXPECT_EQ(out.first().value("percentage").toString(), "80");
}

// The small files' stage measures a zero speed by what it delivered in its
// own time, not by the bytes of the stage before it.
TEST(OlderEngineProgress, TheSmallFilesStageMeasuresItsOwnSpeed)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::LocalBackup;
    run.totalBytes = 16 * 1024 * 1024;
    run.startMs = clock.monotonicMs();
    run.transferredAtDelivery = true;
    run.otherStageBytes = 8 * 1024 * 1024;
    clock.advance(4000);
    const QList<QVariantMap> out =
        OlderEngineProgress::update(run, record("small", 4096, 4096, 100, "FULL", 4096, "0.00kB/s"), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("speed").toString(), "1.00kB/s");
    Timing::setClock(nullptr);
}

// A record line of exactly n characters (a filler attribute pads it).
QString recordOfLength(qsizetype n, const QString &name)
{
    const QString head = QStringLiteral("<item per=\"100\" size=\"4096\" trf_type=\"FULL\" fname=\"%1\"").arg(name);
    const qsizetype fill = n - head.size() - 3 - 5; // ' p=""' and ' />'
    return head + (fill >= 0 ? QStringLiteral(" p=\"%1\"").arg(QString(fill, u'.')) : QString()) + QStringLiteral(" />");
}

TEST(OlderEngineProgress, ShortLinesEmptySetsPauseAndMeasuredSpeed)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::Restore;
    run.startMs = clock.monotonicMs();
    clock.advance(4000);

    const QString at75 = recordOfLength(75, "r/w");
    const QString at76 = recordOfLength(76, "r/x");
    ASSERT_EQ(at75.size(), 75);
    ASSERT_EQ(at76.size(), 76);
    EXPECT_TRUE(OlderEngineProgress::update(run, at75, 0).isEmpty());
    QList<QVariantMap> out = OlderEngineProgress::update(run, at76, 0);
    ASSERT_EQ(out.size(), 1);
    // Restore paths stay as the utility wrote them.
    EXPECT_EQ(out.first().value("filename").toString(), "r/x");
    EXPECT_EQ(out.first().value("tansferMode").toString(), "[Full Restore]");
    // No set size: nothing is shown, against the placeholder total.
    EXPECT_EQ(out.first().value("percentage").toString(), "0");
    EXPECT_EQ(out.first().value("RemoteCumulativeSize").toString(), "0");

    // A zero speed is replaced by the measured one: 4096 bytes sent in 4 s.
    out = OlderEngineProgress::update(run, record("r/z", 4096, 4096, 100, "FULL", 4096, "0.00kB/s"), 1);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("speed").toString(), "1.00kB/s");
    EXPECT_EQ(out.first().value("transferSpeed").toString(),
              HVUtility::formatedFileSizeAsString(0.0) + " out of " + HVUtility::formatedFileSizeAsString(1053741824.0));

    // While paused a running file is not told, a finished one is: its
    // listener indexes and delivers it.
    run.paused = true;
    EXPECT_TRUE(OlderEngineProgress::update(run, record("r/z", 4096, 1024, 25), 1).isEmpty());
    out = OlderEngineProgress::update(run, recordOfLength(90, "r/y"), 1);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("filename").toString(), "r/y");
    EXPECT_EQ(out.first().value("fileTransferedStatus").toString(), "Done");
    EXPECT_EQ(run.successCount, 3) << "counters move while paused";
    Timing::setClock(nullptr);
}

// A job runner's run: sizes as numbers and size text, the share of a set
// of unknown size taken of 2 GiB (a local backup's bytes unclamped there),
// no 99 % hold, and a record due while paused leaves the count going on.
TEST(OlderEngineProgress, AJobRunnersRunGivesItsOwnFormsAndShares)
{
    struct Case {
        const char *what;
        OlderEngineRun::Kind kind;
        qint64 total;
        qint64 sent;
        const char *percentage;
    };
    const Case cases[] = {
        {"a sized set, 999 of 1000 bytes", OlderEngineRun::Kind::OnlineBackup, 1000, 999, "100"},
        {"a sized set, 500 of 1000 bytes", OlderEngineRun::Kind::OnlineBackup, 1000, 500, "50"},
        {"an online set of unknown size", OlderEngineRun::Kind::OnlineBackup, 0, 1073741824, "0"},
        {"a local set of unknown size", OlderEngineRun::Kind::LocalBackup, 0, 1073741824, "50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OlderEngineRun run;
        run.runnerProgress = true;
        run.kind = c.kind;
        run.totalBytes = c.total;
        const QList<QVariantMap> out = OlderEngineProgress::update(run, record("f", c.sent, c.sent, 100), 0);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out.first().value("percentage").toString(), c.percentage);
        EXPECT_EQ(out.first().value("Remotefilesize").typeId(), QMetaType::ULongLong);
        EXPECT_EQ(out.first().value("Remotefilesize").toLongLong(), c.sent);
        EXPECT_EQ(out.first().value("totalsize").toString(), HVUtility::formatedFileSizeAsString(double(c.total)));
    }
    // The local set of unknown size reads "done out of done".
    OlderEngineRun local;
    local.runnerProgress = true;
    local.totalBytes = 0;
    QList<QVariantMap> out = OlderEngineProgress::update(local, record("f", 2048, 2048, 100), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("transferSpeed").toString(),
              HVUtility::formatedFileSizeAsString(2048.0) + " out of " + HVUtility::formatedFileSizeAsString(2048.0));
    // A small file delivered to a Wi-Fi drive, the set's size unknown:
    // no share at all, where the utility's own record shows one.
    OlderEngineRun wifi;
    wifi.runnerProgress = true;
    wifi.kind = OlderEngineRun::Kind::LocalBackup;
    QVariantMap delivery;
    const OlderEngineProgress::Share none =
        OlderEngineProgress::insertShare(wifi, 1073741824, delivery, OlderEngineProgress::UnknownTotal::NoShare);
    EXPECT_EQ(none.shown, 0u);
    EXPECT_FALSE(none.whole);
    EXPECT_EQ(delivery.value("percentage").toString(), "0");
    EXPECT_EQ(delivery.value("RemoteCumulativeSize").toString(), "0");
    EXPECT_EQ(delivery.value("cumulativetransfersize").toString(), HVUtility::formatedFileSizeAsString(0.0));

    // Paused: the first record (due) is held and counted, a finished file
    // still comes out; after the resume the count goes on, so the next
    // record due is the third one after the pause's first.
    OlderEngineRun run;
    run.runnerProgress = true;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    run.totalBytes = 1000;
    run.paused = true;
    EXPECT_TRUE(OlderEngineProgress::update(run, record("g", 100, 10, 10), 0).isEmpty());
    out = OlderEngineProgress::update(run, record("h", 50, 50, 100), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first().value("fileTransferedStatus").toString(), "Done");
    run.paused = false;
    QStringList shown;
    for (int offset = 20; offset <= 70; offset += 10)
        for (const QVariantMap &d : OlderEngineProgress::update(run, record("g", 100, offset, offset), 0))
            shown << d.value("currentFilePercent").toString();
    EXPECT_EQ(shown, (QStringList{"30", "60"}));
}

TEST(OlderEngineErrors, CriticalStopsAreReportedOnceWithTheirCodes)
{
    struct Case {
        const char *text;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"@ERROR: account has been cancelled", 1001, "Error: Account has been cancelled"},
        {"@ERROR: account has been expired", 1001, "Error: Account has been expired"},
        {"svvorn: password mismatch", 1005, "Error: Password Mismatch"},
        {"@ERROR: failed to get the device information", 1007,
         "\nUnable to perform backup operation.\nReason: Failed to get the device information"},
        {"Invalid device id", 1007, "\nUnable to perform backup operation.\nReason: Failed to get the device information"},
        {"@ERROR: device is deleted/removed.", 1009, "@ERROR: device is deleted/removed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        OlderEngineRun run;
        const OlderEngineErrors::Finding f = OlderEngineErrors::read(run, QString::fromUtf8(c.text), 0, 0);
        EXPECT_EQ(run.errorCode, c.code);
        EXPECT_EQ(f.critical, QString::fromUtf8(c.message));
        EXPECT_FALSE(f.retry);
        // A second critical text is no second report.
        EXPECT_TRUE(OlderEngineErrors::read(run, QStringLiteral("@ERROR: account has been cancelled"), 1, 0).critical.isEmpty());
    }

    // Codes found by the known-error scan, and the flags of the live reader.
    struct Scan {
        const char *text;
        int code;
    };
    const Scan scans[] = {
        {"@ERROR: account has been blocked", 1006},
        {"@ERROR: protocol version mismatch", 1003},
        {"account is under maintenance", 1004},
        {"encryption verification failed", 1008},
    };
    for (const Scan &s : scans) {
        SCOPED_TRACE(s.text);
        OlderEngineRun run;
        EXPECT_TRUE(OlderEngineErrors::parseKnown(run, QString::fromUtf8(s.text)));
        EXPECT_EQ(run.errorCode, s.code);
    }
    OlderEngineRun run;
    EXPECT_TRUE(OlderEngineErrors::read(run, QStringLiteral("encryption verification failed"), 0, 0).critical.isEmpty());
    EXPECT_TRUE(run.wrongEncryptionKey);
    EXPECT_EQ(run.failureCount, 1);
    OlderEngineRun blocked;
    OlderEngineErrors::read(blocked, QStringLiteral("account has been blocked"), 0, 0);
    EXPECT_TRUE(blocked.accountBlocked);
    EXPECT_EQ(blocked.errorCode, 0);
}

TEST(OlderEngineErrors, FileErrorsRetriesAndSkippedFiles)
{
    // A file that went away is reported, then taken off the counts, not
    // counted as a failure.
    OlderEngineRun run;
    run.filesConsidered = 10;
    run.shouldDecreaseCount = true;
    OlderEngineErrors::Finding f =
        OlderEngineErrors::read(run, QStringLiteral("IOERROR: [/home/u/gone.txt], :Reason: No such file or directory"), 0, 11);
    ASSERT_EQ(f.fileErrors.size(), 1);
    EXPECT_EQ(f.fileErrors.first().second, "/home/u/gone.txt");
    EXPECT_TRUE(f.fileErrors.first().first.endsWith("/home/u/gone.txt Reason: No such file or directory"))
        << f.fileErrors.first().first.toStdString();
    EXPECT_EQ(run.failureCount, 0);
    EXPECT_EQ(run.filesConsidered, 9);

    // A write error is a failed file.
    f = OlderEngineErrors::read(run, QStringLiteral("IOERROR: [/home/u/a.txt], :Reason: error in file write"), 1, 11);
    EXPECT_EQ(run.failureCount, 1);
    EXPECT_EQ(f.fileErrors.size(), 1);
    EXPECT_FALSE(f.retry);

    // An unclassified utility error after a failed exit asks for a retry;
    // the same text while the utility still runs is a failure of the run.
    OlderEngineRun retry;
    f = OlderEngineErrors::read(retry, QStringLiteral("svvorn error: connection unexpectedly closed (code 12)"), 1, 12);
    EXPECT_TRUE(f.retry);
    EXPECT_TRUE(retry.retryFlag[1] && retry.retryInProgress[1]);
    EXPECT_FALSE(retry.retryFlag[0]);
    EXPECT_EQ(retry.failureCount, 0);
    OlderEngineRun running;
    EXPECT_FALSE(OlderEngineErrors::read(running, QStringLiteral("something odd happened"), 0, 0).retry);
    EXPECT_EQ(running.failureCount, 1);

    // Network texts retry an online backup only.
    OlderEngineRun online;
    online.kind = OlderEngineRun::Kind::OnlineBackup;
    EXPECT_TRUE(OlderEngineErrors::read(online, QStringLiteral("rsync: Network is unreachable"), 0, 0).retry);

    // Messages: the first rule in the table wins, ignoring case.
    EXPECT_EQ(OlderEngineErrors::description("Permission Denied: x"), "Reason: permission denied");
    EXPECT_EQ(OlderEngineErrors::description("write: No space left on device"), "Reason: Not enough free space on device");
    EXPECT_EQ(OlderEngineErrors::description("nothing known"), "nothing known");
    EXPECT_EQ(OlderEngineErrors::pathInBrackets("x [a] b [c] d"), "a] b [c");
    EXPECT_EQ(OlderEngineErrors::pathInBrackets("no brackets"), "");
}

// A deduplicating account of the first kind learns which files its
// engines failed to send (to mark them not held); others keep no list.
TEST(OlderEngineErrors, AFirstKindDedupAccountKeepsTheFilesItsEnginesFailed)
{
    // b.txt's list line carried its checksum: the engine names it with its
    // seek id and checksum after the path.
    const QString text = QStringLiteral("IOERROR: [/home/u/a.txt], :Reason: permission denied\n"
                                        "IOERROR: [/home/u/b.txt$$$5eed$$$c0ffee], :Reason: error in file write");
    for (const UserAccountType type : {UserAccountType::DedupBySettings, UserAccountType::Storage, UserAccountType::Dedup}) {
        SCOPED_TRACE(int(type));
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::OnlineBackup;
        run.userType = type;
        OlderEngineErrors::read(run, text, 0, 0);
        OlderEngineErrors::read(run, QStringLiteral("IOERROR: [/home/u/a.txt], :Reason: permission denied"), 1, 0);
        EXPECT_EQ(run.failureCount, 3) << "each failed line counts as before";
        const QSet<QString> expected = type == UserAccountType::DedupBySettings ? QSet<QString>{"/home/u/a.txt", "/home/u/b.txt"}
                                                                                 : QSet<QString>{};
        EXPECT_EQ(run.failedFiles, expected);
    }
}

TEST(OlderEngineErrors, TheEndOfRunPassOfAnOnlineBackupCountsEachVerificationFailureOnce)
{
    const QString kept = QStringLiteral("WARNING: /home/u/a.txt failed verification -- update retained (will try again).");
    const QString discarded = QStringLiteral("WARNING: /home/u/b.txt failed verification -- update discarded.");
    // The live reader sees the texts while the engines run, then the pass
    // at the end classifies what was gathered.
    OlderEngineRun online;
    online.kind = OlderEngineRun::Kind::OnlineBackup;
    OlderEngineErrors::read(online, kept, 0, 0);
    OlderEngineErrors::read(online, discarded, 1, 0);
    OlderEngineErrors::read(online, kept, 0, 0); // read before: not gathered again
    EXPECT_EQ(online.failureCount, 0) << "counted by the live reader";
    OlderEngineErrors::endOfRun(online);
    EXPECT_EQ(online.failureCount, 2);
    EXPECT_EQ(online.verificationFailedCount, 1);
    EXPECT_EQ(online.errorCode, OlderEngineErrors::VerificationFailed);
    EXPECT_TRUE(online.gatheredError[0].isEmpty() && online.gatheredError[1].isEmpty());
    OlderEngineErrors::endOfRun(online);
    EXPECT_EQ(online.failureCount, 2) << "a second pass finds nothing";

    // Account states and codes from the gathered lines, the first match of
    // each line deciding.
    struct Case {
        const char *line;
        int code;
        bool maintenance, unauthorised;
    } cases[] = {
        {"svvorn error: unauthorized user account is under maintenance", 0, false, true},
        {"svvorn: account is under maintenance", OlderEngineErrors::Maintenance, true, false},
        {"@ERROR: protocol version mismatch -- is your shell clean?", OlderEngineErrors::ProtocolMismatch, false, false},
        {"@ERROR: failed to get the device information", OlderEngineErrors::DeviceIdRefused, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::OnlineBackup;
        run.gatheredError[1] = QString::fromLatin1(c.line);
        OlderEngineErrors::endOfRun(run);
        EXPECT_EQ(run.errorCode, c.code);
        EXPECT_EQ(run.underMaintenance, c.maintenance);
        EXPECT_EQ(run.unauthorised, c.unauthorised);
        EXPECT_EQ(run.failureCount, 0);
    }

    // A local backup's pass only empties what was gathered: its files were
    // counted as they were read.
    OlderEngineRun local;
    OlderEngineErrors::read(local, kept, 0, 0);
    const qint64 counted = local.failureCount;
    OlderEngineErrors::endOfRun(local);
    EXPECT_EQ(local.failureCount, counted);
    EXPECT_EQ(local.errorCode, 0);
    EXPECT_TRUE(local.gatheredErrorShared.isEmpty());
}

TEST(OlderEngineRetry, SixtySecondsNineTimesThenTenSecondsWhileTheOtherRetries)
{
    struct Case {
        int count, other;
        std::optional<int> delay;
    };
    const Case cases[] = {
        {1, 0, 60}, {9, 0, 60}, {9, 12, 60}, {10, 0, std::nullopt}, {10, 2, 10}, {11, 9, 10},
        {10, 10, std::nullopt}, {11, 0, std::nullopt}, {12, 2, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " / " << c.other);
        EXPECT_EQ(olderEngineRetryDelaySeconds(c.count, c.other), c.delay);
    }
}

TEST(OlderEngineRetry, TheJobRunnersRetriesWaitTenSecondsSixTimesThenTwoMinutesThirteenTimes)
{
    const EngineRetryPolicy runner = EngineRetryPolicy::runner();
    std::array<int, 2> counts{};
    QList<int> delays;
    while (counts[0] <= runner.retriedUpTo)
        delays << runner.next(counts, 0).value_or(-1);
    QList<int> expected;
    for (int i = 1; i <= 21; ++i)
        expected << (i >= 7 && i <= 19 ? 120 : 10);
    EXPECT_EQ(delays, expected);
    EXPECT_GT(counts[0], runner.limit) << "the 21st retry spends them";

    // An engine's first retry gives the other, retried ten times or more,
    // its longer waits again; a later one leaves it.
    struct Case {
        std::array<int, 2> before, after;
    };
    const Case cases[] = {{{0, 12}, {1, 5}}, {{0, 10}, {1, 5}}, {{0, 9}, {1, 9}}, {{3, 12}, {4, 12}}};
    for (const Case &c : cases) {
        std::array<int, 2> n = c.before;
        runner.next(n, 0);
        EXPECT_EQ(n, c.after) << c.before[0] << "/" << c.before[1];
    }
}

// A classic account's progress reads its sizes in the quota form, as its
// file sizes, and its transfer line carries the rate.
TEST(OlderEngineProgress, AClassicRunsSizesAreInTheQuotaFormWithTheRate)
{
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    run.userType = UserAccountType::Rsync;
    run.totalBytes = 3246582;
    const QList<QVariantMap> out = OlderEngineProgress::update(run, record("/a.bin", 3246573, 3246573, 100, "FULL", 3246573, "5.00MB/s"), 0);
    ASSERT_EQ(out.size(), 1);
    const auto quota = [](double bytes) { return HVUtility::quotaUsedFormatedSizeAsString(bytes); };
    EXPECT_EQ(out.first().value("filesize").toString(), quota(3246573));
    EXPECT_EQ(out.first().value("cumulativetransfersize").toString(), quota(3246573));
    EXPECT_EQ(out.first().value("transferSpeed").toString(), quota(3246573) + " out of " + quota(3246582) + " (5.00MB/s)");
}

} // namespace
