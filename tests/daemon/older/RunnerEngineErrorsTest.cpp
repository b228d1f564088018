// The job runner's reading of its engines' error text: what each text
// does to the run (retry, stop, record), the account messages, and the
// failed files named as the utility wrote them.
#include "older/RunnerEngineErrors.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Group = RunnerEngineErrors::Group;

// The test's own summary of a finding. Retry stands for its retry flag, Stop for stopped engines
// or an account message, and Record for neither of them.
enum class Verdict { Retry, Stop, Record };

// The rows fill these fields by position, so their order matters, and a new field belongs at the
// end. The defaults let a row stop at the last value that matters to it.
struct Case {
    const char *what;
    QString text;
    // Sets both the account type of the run and the last argument of the reading, so that the two
    // always fit together.
    bool rsync = false;
    // Whether the text is read after the engine has ended or while it still runs. "Network is
    // down" is retried only in the first case, and two rows differ in nothing else.
    bool ended = false;
    int exitStatus = 0;
    OlderEngineRun::Kind kind = OlderEngineRun::Kind::OnlineBackup;
    Verdict verdict = Verdict::Record;
    // For a stop: the account message, when the stop is an account's.
    QString critical;
    // Not the same as the number of paths. A file name that is too long, or a file gone before an
    // online backup, is reported with its path but counts 0, while a wrong password counts 1
    // without any path.
    qint64 failures = 0;
    // (path) of each failed file reported.
    QStringList paths;
};

TEST(RunnerEngineErrors, EachTextRetriesStopsOrRecordsWithItsFailedFiles)
{
    const QString acct = QStringLiteral("a@example.com");
    // A dedup line carries the path, a seek id and a checksum, separated by "$$$". Counting
    // separators is not enough to split it, since a path may hold them too:
    // "/home/u/$$$.txt$$$$$$93abef1d" has an empty seek id and gives "/home/u/$$$.txt", while
    // "/home/u/a$$$b$$$c.txt" is a plain path and stays whole. A named file also wins over the
    // utility's own error line, so that row is recorded and not retried.
    const QList<Case> cases = {
        {"a dropped connection of the storage utility", "svvorn error: connection unexpectedly closed (code 12)", false,
         false, 0, OlderEngineRun::Kind::OnlineBackup, Verdict::Retry},
        {"a refused connection", "connect to 10.0.0.1: Connection refused", false, false, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Retry},
        {"a name that does not resolve", "getaddrinfo: nodename nor servname provided, or not known", false, false, 0,
         OlderEngineRun::Kind::Restore, Verdict::Retry},
        {"rsync's socket error", "rsync error: error in socket IO (code 10) at io.c(226)", true, false, 10,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Retry},
        {"a network that went down, read at the engine's end", "io: Network is down", false, true, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Retry},
        {"the same text while the engine runs is not the connection's", "io: Network is down", false, false, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Record},
        {"a file error is never retried, even with the utility's error line",
         "IOERROR [/home/u/svvorn-rsync/c.txt], : error in file IO\nsvvorn error: unexpected end (code 11)", false, false,
         11, OlderEngineRun::Kind::OnlineBackup, Verdict::Record, {}, 1, {"/home/u/svvorn-rsync/c.txt"}},
        {"the closing batch line alone says nothing", "svvorn error: some files could not be transferred (code 23)", false,
         false, 23, OlderEngineRun::Kind::OnlineBackup, Verdict::Record},
        {"rsync's missing file keeps its path, \"rsync\" and all",
         "rsync: link_stat \"/home/u/rsync-notes/a.txt\" failed: No such file or directory (2)\n"
         "rsync error: some files/attrs were not transferred (see previous errors) (code 23)",
         true, false, 23, OlderEngineRun::Kind::LocalBackup, Verdict::Record, {}, 1, {"/home/u/rsync-notes/a.txt"}},
        {"a dedup list line's file is known by its path, not its seek id and checksum",
         "IOERROR: [/home/u/y.txt$$$9714d54e$$$93abef1d], :Reason: File name too long", false, false, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Record, {}, 0, {"/home/u/y.txt"}},
        {"one whose line had no seek id, and a path holding \"$$$\" itself",
         "IOERROR: [/home/u/$$$.txt$$$$$$93abef1d], :Reason: read error", false, false, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Record, {}, 1, {"/home/u/$$$.txt"}},
        {"a plain path holding \"$$$\" twice stays whole",
         "IOERROR: [/home/u/a$$$b$$$c.txt], :Reason: read error", false, false, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Record, {}, 1, {"/home/u/a$$$b$$$c.txt"}},
        {"a file gone before an online backup sent it is left out, not failed",
         "SFERROR [/home/u/gone.txt], : failed: No such file or directory (2)", false, false, 0,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Record, {}, 0, {"/home/u/gone.txt"}},
        {"a protocol mismatch at the engine's end stops the run", "@ERROR: protocol version mismatch -- is your shell clean?",
         false, true, 2, OlderEngineRun::Kind::OnlineBackup, Verdict::Stop, "Error: Protocol version mismatch."},
        {"maintenance", "@ERROR: account is under maintenance", false, false, 5, OlderEngineRun::Kind::OnlineBackup,
         Verdict::Stop},
        {"an unauthorised user", "@ERROR: unauthorized user", false, false, 5, OlderEngineRun::Kind::OnlineBackup,
         Verdict::Stop},
        {"a cancelled account", "@ERROR: account has been cancelled", false, false, 5, OlderEngineRun::Kind::OnlineBackup,
         Verdict::Stop, "Unable to connect to the server.\nReason: Account 'a@example.com' has been canceled."},
        {"an expired account", "@ERROR: account has been expired", false, false, 5, OlderEngineRun::Kind::OnlineBackup,
         Verdict::Stop, "Unable to connect to the server.\nReason: Account 'a@example.com' has been expired."},
        {"a blocked account", "@ERROR: account has been blocked", false, false, 5, OlderEngineRun::Kind::OnlineBackup,
         Verdict::Stop, "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator."},
        {"a wrong password counts one failure", "@ERROR: password mismatch", false, false, 5,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Stop, "Unable to login to account 'a@example.com'.\nReason: Password mismatch.", 1},
        {"a refused device id", "@ERROR: Invalid device id", false, false, 5, OlderEngineRun::Kind::OnlineBackup,
         Verdict::Stop, "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information"},
        {"a deleted device wins over the device information",
         "@ERROR: failed to get the device information\ndevice is deleted/removed.", false, false, 5,
         OlderEngineRun::Kind::OnlineBackup, Verdict::Stop,
         "Unable to perform backup operation.Please Re-Login.\nReason: Device is deleted/removed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new run for each row. Counters and known failures stay in the run, and would change
        // what the next text does.
        OlderEngineRun run;
        run.kind = c.kind;
        run.userType = c.rsync ? UserAccountType::Rsync : UserAccountType::Storage;
        // The rows don't end in a line feed, so one is added here. The text is read as that of
        // engine index 1, which leaves index 0 to show that the other engine is not touched.
        const OlderEngineErrors::Finding f =
            RunnerEngineErrors::read(run, c.text + u'\n', 1, c.exitStatus, c.ended, acct, c.rsync);
        EXPECT_EQ(f.retry, c.verdict == Verdict::Retry);
        // A retry sets both flags. For the other verdicts it is enough that one of them is clear.
        EXPECT_EQ(run.retryFlag[1] && run.retryInProgress[1], c.verdict == Verdict::Retry);
        EXPECT_FALSE(run.retryFlag[0]) << "only the engine that wrote it";
        // The maintenance and unauthorised user rows have no account message, so their stop can
        // only show in stopEngines. The other stops may show in either.
        EXPECT_EQ(f.stopEngines || !f.critical.isEmpty(), c.verdict == Verdict::Stop);
        EXPECT_EQ(run.criticalText, c.critical);
        EXPECT_EQ(run.failureCount, c.failures);
        QStringList paths;
        for (const auto &[message, path] : f.fileErrors) {
            paths << path;
            // The message has to hold the path unchanged. This matters for
            // "/home/u/svvorn-rsync/c.txt" and "/home/u/rsync-notes/a.txt", where the utility's
            // name is part of the path and must not be replaced.
            EXPECT_TRUE(message.contains(path)) << message.toStdString();
        }
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(RunnerEngineErrors, TheAccountsStopsAndTheQuotaEndRetrying)
{
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    // The quota refused files: even the utility's connection text is not
    // retried, and the engines stop.
    OlderEngineErrors::Finding f = RunnerEngineErrors::read(
        run, "some files could not be transferred due to quota over limit\nsvvorn error: (code 23)", 0, 23, false, "a", false);
    // The quota text and the utility's error line stand in the same reading. The first sets the
    // flag and so decides against the retry.
    EXPECT_TRUE(run.quotaExceeded);
    EXPECT_FALSE(f.retry);
    EXPECT_TRUE(f.stopEngines);
    // A refused key ends the run at once, before anything else is read.
    OlderEngineRun keyed;
    // The finding is assigned anew for each run, so the checks that follow speak of the latest
    // reading only.
    f = RunnerEngineErrors::read(keyed, "encryption verification failed\nsvvorn error: x", 0, 1, false, "a", false);
    EXPECT_TRUE(keyed.wrongEncryptionKey);
    EXPECT_TRUE(f.stopEngines);
    EXPECT_FALSE(f.retry);
    // A wrong password counts once, though both engines and their ends
    // report it.
    OlderEngineRun password;
    password.kind = OlderEngineRun::Kind::OnlineBackup;
    RunnerEngineErrors::read(password, "@ERROR: password mismatch\n", 0, 0, false, "a", false);
    RunnerEngineErrors::read(password, "@ERROR: password mismatch\n", 1, 0, false, "a", false);
    // The third reading of the same refusal: engine 0 while running, engine 1 while running, and
    // now engine 1 at its end with status 5. The count below has to stay at 1.
    RunnerEngineErrors::read(password, "@ERROR: password mismatch\n", 1, 5, true, "a", false);
    EXPECT_TRUE(password.wrongPassword);
    EXPECT_EQ(password.failureCount, 1);
    // A cancelled run reads nothing more.
    OlderEngineRun cancelled;
    // The text that follows, with status 12, is a dropped connection, which would be retried in a
    // run that is not being cancelled.
    cancelled.cancelling = true;
    f = RunnerEngineErrors::read(cancelled, "svvorn error: connection unexpectedly closed", 0, 12, false, "a", false);
    EXPECT_FALSE(f.retry);
    EXPECT_FALSE(cancelled.retryFlag[0]);
}

// A running engine's text is traced around its reading, an account's stop
// with its message and the reports' mark, an ended engine's retry with the
// text it is retried on.
TEST(RunnerEngineErrors, TheReadingsAreTraced)
{
    TestRoot root;
    // The folder has to exist before the first line is traced, because the trace files are read
    // back from it.
    root.makeDir("/var/log/solvane");
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    // Adds a line to both traces before it opens the one asked for. A file that can't be opened
    // reads as empty, so that a search in it finds nothing and the check fails instead of passing
    // unnoticed.
    auto read = [&](const char *name) {
        log->logDaemonTrace(QStringLiteral("flush"), true);
        log->logScheduleTrace(QStringLiteral("flush"), true);
        QFile f(root.file(QStringLiteral("/var/log/solvane/") + name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    RunnerEngineErrors::read(run, "@ERROR: account has been blocked\n", 0, 0, false, "a", false);
    const QString daemon = read("DaemonTrace.log");
    // The last occurrence is taken, so that lines already in the trace don't matter.
    const qsizetype start = daemon.lastIndexOf("Start of getError:  ");
    const qsizetype stop = daemon.lastIndexOf("The scheduled backup has failed. Reason: Your account has been blocked.");
    const qsizetype reports = daemon.lastIndexOf("sendNotificationReports 02");
    const qsizetype end = daemon.lastIndexOf("End of getError In DaruzuraziVerController");
    // Fixes the order and the presence in one step. lastIndexOf gives -1 for a missing text, so
    // requiring the start to be at least 0 and each later position to be greater covers all four.
    // On a failure the end of the trace is printed.
    EXPECT_TRUE(start >= 0 && start < stop && stop < reports && reports < end) << daemon.right(2000).toStdString();
    // An ended engine's error file is no running engine's text.
    OlderEngineRun retried;
    retried.kind = OlderEngineRun::Kind::OnlineBackup;
    // The same kind of reading, but with the engine ended. It has to come after the trace was
    // copied into "daemon", because the next check compares the number of start lines before and
    // after it.
    EXPECT_TRUE(RunnerEngineErrors::read(retried, "svvorn error: connection unexpectedly closed\n", 1, 12, true, "a", false).retry);
    EXPECT_EQ(read("DaemonTrace.log").count("Start of getError:  "), daemon.count("Start of getError:  "));
    // Engine index 1 is written as "two" here. The line feed that ended the text is missing
    // between the brackets.
    EXPECT_TRUE(read("ScheduleTrace.log")
                    .contains("Engine two encountered an error slashNFilteredErrorString - (svvorn error: connection unexpectedly closed) "));
}

TEST(RunnerEngineErrors, AFailedFileIsCountedOnceAndAKeptCopyKeepsItsWholeName)
{
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::LocalBackup;
    const QString line = QStringLiteral("IOERROR [/home/u/rsync/x.txt], : error in file IO\n");
    RunnerEngineErrors::read(run, line, 0, 0, false, "a", false);
    // The same path, now from engine 1 and at its end. Neither the other engine nor the later
    // reading makes it a second failure, so failed files are told apart by path within a run.
    RunnerEngineErrors::read(run, line, 1, 0, true, "a", false);
    EXPECT_EQ(run.failureCount, 1) << "the other engine's report of the same file";
    // A name made only of letters of the warning's own text stays whole.
    const OlderEngineErrors::Finding f = RunnerEngineErrors::read(
        run, "WARNING: /d/rate.txt failed verification -- update retained (will try again).\n", 0, 0, false, "a", false);
    // Kept copies have a counter of their own, apart from the failure count checked above.
    EXPECT_EQ(run.verificationFailedCount, 1);
    // An exact match of one whole line, with no blank after "Error:". The file name "rate.txt"
    // would lose letters if the warning's words were stripped from it as a set of characters.
    EXPECT_TRUE(f.sessionLines.contains("Error:/d/rate.txt Reason: failed verification -- update retained"))
        << f.sessionLines.join(" | ").toStdString();
}

// What was classified while an engine ran is not counted again when the
// same text comes back: at its engine's end, or from the other engine. An
// account's stop counts and is logged once, a kept copy once.
TEST(RunnerEngineErrors, AnAccountStopAndAKeptCopyCountOnceHoweverOftenTheyAreRead)
{
    OlderEngineRun run;
    run.kind = OlderEngineRun::Kind::OnlineBackup;
    const QString mismatch = QStringLiteral("@ERROR: password mismatch\n");
    // The first reading does all the work: it returns the account message, gives one line for the
    // session log and counts one failure. The readings in the loop below return none of these, so
    // a caller has to act on the message when it first gets it.
    OlderEngineErrors::Finding f = RunnerEngineErrors::read(run, mismatch, 0, 0, false, "ann@example.com", false);
    ASSERT_FALSE(f.critical.isEmpty());
    EXPECT_EQ(f.sessionLines.size(), 1);
    EXPECT_EQ(run.failureCount, 1);
    // The remaining ways the same refusal can come back: from engine 0 at its end, and from engine
    // 1 while running and at its end. An ended engine reports status 5, a running one 0.
    for (const auto &[engine, ended] : {std::pair{0, true}, {1, false}, {1, true}}) {
        SCOPED_TRACE(engine);
        f = RunnerEngineErrors::read(run, mismatch, engine, ended ? 5 : 0, ended, "ann@example.com", false);
        EXPECT_TRUE(f.critical.isEmpty());
        EXPECT_TRUE(f.sessionLines.isEmpty()) << f.sessionLines.join(" | ").toStdString();
        EXPECT_FALSE(f.retry);
    }
    EXPECT_EQ(run.failureCount, 1);
    EXPECT_TRUE(run.wrongPassword);

    OlderEngineRun kept;
    kept.kind = OlderEngineRun::Kind::OnlineBackup;
    const QString warning = QStringLiteral("WARNING: /d/a.txt failed verification -- update retained (will try again).\n");
    RunnerEngineErrors::read(kept, warning, 0, 0, false, "a", false);
    f = RunnerEngineErrors::read(kept, warning, 0, 0, true, "a", false);
    EXPECT_TRUE(f.sessionLines.isEmpty()) << f.sessionLines.join(" | ").toStdString();
    // One text with a known file and a new one. "/d/a.txt" was counted in the first reading and
    // "/d/b.txt" is added now, so the count is 2 and not 3 or 4. Knowing one line of a text must
    // not hide the others.
    RunnerEngineErrors::read(kept, warning + "WARNING: /d/b.txt failed verification -- update retained (will try again).\n", 1, 0,
                             false, "a", false);
    EXPECT_EQ(kept.verificationFailedCount, 2);

    // A failed file's line again at its engine's end: nothing new to log.
    const QString failed = QStringLiteral("IOERROR: [/d/c.txt], :Reason: read error\n");
    // Uses the same run as the kept copies. The failure count of 1 at the end therefore also shows
    // that the two kept copies were not counted as failures.
    f = RunnerEngineErrors::read(kept, failed, 0, 0, false, "a", false);
    EXPECT_EQ(f.fileErrors.size(), 1);
    f = RunnerEngineErrors::read(kept, failed, 0, 0, true, "a", false);
    EXPECT_TRUE(f.fileErrors.isEmpty());
    EXPECT_TRUE(f.sessionLines.isEmpty()) << f.sessionLines.join(" | ").toStdString();
    EXPECT_EQ(kept.failureCount, 1);
}

TEST(RunnerEngineErrors, TheMarkerTableAndTheReasons)
{
    // Counts the markers per group, with operator[] starting each group at 0. Adding a marker to
    // the table or moving it to another group means changing the figure here.
    QMap<Group, int> perGroup;
    for (const RunnerEngineErrors::Marker &m : RunnerEngineErrors::markers())
        ++perGroup[m.group];
    EXPECT_EQ(perGroup.value(Group::Account), 8);
    EXPECT_EQ(perGroup.value(Group::Quota), 2);
    EXPECT_EQ(perGroup.value(Group::Batch), 2);
    EXPECT_EQ(perGroup.value(Group::Network), 8);
    EXPECT_EQ(perGroup.value(Group::File), 14);
    EXPECT_EQ(perGroup.value(Group::Other), 8);
    // Any-case markers match in any case.
    const QList<RunnerEngineErrors::Marker> found = RunnerEngineErrors::markersIn("FILE NAME TOO LONG");
    // The text is in capitals and has to match one marker only, the one for a file's error.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().group, Group::File);

    // The blanks are part of the result: most reasons start with one, but "Reason: Directory not
    // empty" and "Error: ..." do not. The first two rows share the same failure text, and the
    // mkdir in front makes it a missing restore location instead of a missing file. A line that
    // matches nothing comes back unchanged.
    const std::pair<const char *, const char *> reasons[] = {
        {"mkdir \"/restore/here\" failed: No such file or directory (2)", " Reason: Restore location does not exist"},
        {"[/a/b] failed: No such file or directory (2)", " Reason: No such file or directory"},
        {"File name too long (36)", " Reason: file name too long"},
        {"[/a] [skipped-over limit]", " Reason: Quota exceeded. For further backups, upgrade your account"},
        {"write failed: No space left on device", " Reason: Not enough free space on device"},
        {"delete_file: rmdir(/a) failed: Directory not empty", "Reason: Directory not empty"},
        {"@ERROR: account has been blocked", "Error: Account has been blocked"},
        {"something else entirely", "something else entirely"},
    };
    for (const auto &[line, reason] : reasons)
        EXPECT_EQ(RunnerEngineErrors::reason(line), reason) << line;

    // Takes what lies between the first "[" and the last "]", so brackets inside a file name
    // survive. When the closing one comes first there is nothing between them, and the result is
    // empty.
    EXPECT_EQ(RunnerEngineErrors::between("x [a [b] c] y"), "a [b] c");
    EXPECT_EQ(RunnerEngineErrors::between("x ] [ y"), "");
    // The flag says that the line comes from rsync. This differs from
    // RsyncOperationManager::classify, which does take the path from a "send_files failed to open"
    // line, so the two readings can't stand in for each other.
    EXPECT_EQ(RunnerEngineErrors::failedPath("rsync: send_files failed to open \"/a\": Permission denied (13)", true), "")
        << "rsync names a path only on its link_stat and mkdir lines";
}

} // namespace
