// The classic-account side of the older engine driver, as tables: the
// command lines of every run kind, the bandwidth limit, what rsync's error
// phrases do to a run and its one outcome, and the size check's fit of a
// list into the free quota.
#include "older/RsyncOperationManager.h"

#include "utility/OlderEngineFilter.h"
#include "older/OlderRunOutcome.h"

#include "TestRoot.h"
#include "rsync/ClassicRsyncRules.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Kind = RsyncOperationManager::Kind;

RsyncOperationManager::Line line(Kind kind, bool restart, bool tunnel)
{
    RsyncOperationManager::Line l;
    l.kind = kind;
    l.restart = restart;
    l.tunnel = tunnel;
    l.executable = "/usr/lib/solvane/rsync-shim";
    l.user = "classic1";
    l.server = "10.0.0.5";
    // The port is what the caller already chose: 43720 for the tunnel, 65368 for a direct
    // connection. The command line is expected to print it as given in both cases.
    l.port = tunnel ? "43720" : "65368";
    l.destination = "/Mac";
    l.errorFile = "/run/ErrorData_0.txt";
    l.inputList = "/run/SourceA";
    l.cancelFile = "/run/intCancel";
    // Set for backups too. The expected backup lines don't mention it, which shows that only a
    // restore uses its target folder.
    l.restoreTarget = "/home/u/Restored";
    // The same figure that bandwidthLimit gives for the throttle text "100" in the bandwidth test
    // below.
    l.bandwidth = 32765;
    return l;
}

TEST(RsyncOperationManagerTest, CommandLinesOfEveryRunKind)
{
    struct Case {
        const char *name;
        RsyncOperationManager::Line line;
        QString expected;
    };
    // Adds the two fields that only the restore rows vary. The parent becomes the source path
    // behind the module name, and byName brings in "--no-relative", so that a chosen file lands by
    // its bare name.
    auto restore = [](bool restart, bool tunnel, const QString &parent, bool byName) {
        RsyncOperationManager::Line l = line(Kind::Restore, restart, tunnel);
        l.parent = parent;
        l.byName = byName;
        return l;
    };
    // The arguments that all ten rows share, in this order. The rows are compared as one joined
    // text, so a change of spelling or order here has to match every run kind at once.
    const QString tail = "--progress --block-size=30720 --files-from=/run/SourceA --chk-cancel=/run/intCancel";
    // With runnerLine set, a backup gets another layout: "--relative -z" comes first, and the
    // error file is passed as "--errlog-from" instead of "--e".
    auto runner = [](bool restart, bool tunnel) {
        RsyncOperationManager::Line l = line(Kind::Backup, restart, tunnel);
        l.runnerLine = true;
        return l;
    };
    // The order of options is part of what is checked. A plain backup's restart differs from its
    // first start only in that "--relative" moves ahead of "--bwlimit". The restore rows expect
    // neither "--inplace" nor "--bwlimit", although the helper sets a bandwidth for them too.
    const QList<Case> cases = {
        {"backup, first start, direct", line(Kind::Backup, false, false),
         "--compress -v -t --inplace --bwlimit=32765 --relative --timeout=900 --port=65368 --e=/run/ErrorData_0.txt " + tail
             + " / classic1@10.0.0.5::havrel/Mac"},
        {"backup, first start, tunnel", line(Kind::Backup, false, true),
         "--compress -v -t --inplace --bwlimit=32765 --relative --timeout=900 --port=43720 --e=/run/ErrorData_0.txt " + tail
             + " / classic1@localhost::havrel/Mac"},
        {"backup, restart, direct", line(Kind::Backup, true, false),
         "--compress -v -t --inplace --relative --bwlimit=32765 --timeout=900 --port=65368 --e=/run/ErrorData_0.txt " + tail
             + " / classic1@10.0.0.5::havrel/Mac"},
        {"backup, restart, tunnel", line(Kind::Backup, true, true),
         "--compress -v -t --inplace --relative --bwlimit=32765 --timeout=900 --port=43720 --e=/run/ErrorData_0.txt " + tail
             + " / classic1@localhost::havrel/Mac"},
        // The job runner's own backup line, the same at a first start and
        // a restart but for the closing "/" of a relaunch's folder.
        {"runner backup, first start, tunnel", runner(false, true),
         "--relative -z --compress -v -t --inplace --bwlimit=32765 --timeout=900 --port=43720 --errlog-from=/run/ErrorData_0.txt "
             + tail + " / classic1@localhost::havrel/Mac"},
        {"runner backup, restart, direct", runner(true, false),
         "--relative -z --compress -v -t --inplace --bwlimit=32765 --timeout=900 --port=65368 --errlog-from=/run/ErrorData_0.txt "
             + tail + " / classic1@10.0.0.5::havrel/Mac/"},
        {"restore of a folder's files (read from the module's root), direct", restore(false, false, "/", false),
         "--compress -v -t --timeout=900 --port=65368 --e=/run/ErrorData_0.txt " + tail
             + " classic1@10.0.0.5::havrel/ /home/u/Restored"},
        {"restore of a folder's files, restart through the tunnel", restore(true, true, "/", false),
         "--compress -v -t --timeout=900 --port=43720 --e=/run/ErrorData_0.txt " + tail
             + " classic1@localhost::havrel/ /home/u/Restored"},
        {"a folder below the module's root keeps one slash", restore(false, false, "//Mac//docs", false),
         "--compress -v -t --timeout=900 --port=65368 --e=/run/ErrorData_0.txt " + tail
             + " classic1@10.0.0.5::havrel/Mac/docs/ /home/u/Restored"},
        {"restore of chosen files, by their names", restore(false, true, "/", true),
         "--compress -v -t --no-relative --timeout=900 --port=43720 --e=/run/ErrorData_0.txt " + tail
             + " classic1@localhost::havrel/ /home/u/Restored"},
    };
    for (const Case &c : cases) {
        // A copy, because takeFirst below removes the executable so that the remaining arguments
        // can be joined and compared. The check for an empty list has to come first, as takeFirst
        // needs at least one element.
        QStringList a = RsyncOperationManager::commandLine(c.line);
        ASSERT_FALSE(a.isEmpty());
        EXPECT_EQ(a.takeFirst(), "/usr/lib/solvane/rsync-shim") << c.name;
        EXPECT_EQ(a.join(' '), c.expected) << c.name;
    }

    // The size check: "-j" for engine 1, "-J" for engine 2, no "//" in the
    // target whatever the destination's slashes.
    RsyncOperationManager::Line check = line(Kind::Backup, false, true);
    // Slashes at both ends: "//Mac/" has to come out as "/Mac" behind the module name, with the
    // leading pair made one and the closing slash gone.
    check.destination = "//Mac/";
    // The second argument counts engines from 0, so 0 stands for engine 1 and gives "-j". mid(1)
    // skips the executable. Compared with a real backup line, the check has a timeout of 90
    // instead of 900 and carries no bandwidth limit, error file or cancel file.
    EXPECT_EQ(RsyncOperationManager::precheckCommandLine(check, 0).mid(1).join(' '),
              "-v -t -j --compress --inplace --port=43720 --timeout=90 --block-size=30720 --progress --relative "
              "--files-from=/run/SourceA / classic1@localhost::havrel/Mac");
    // Tunnel and port are changed together, since the port is not derived from the tunnel flag.
    // The same Line then yields the direct address, and engine index 1 yields "-J".
    check.tunnel = false;
    check.port = "65368";
    EXPECT_EQ(RsyncOperationManager::precheckCommandLine(check, 1).mid(1).join(' '),
              "-v -t -J --compress --inplace --port=65368 --timeout=90 --block-size=30720 --progress --relative "
              "--files-from=/run/SourceA / classic1@10.0.0.5::havrel/Mac");

    // A negative limit never reaches the utility.
    RsyncOperationManager::Line paused = line(Kind::Backup, true, false);
    // The text "-1" gives -327, as the bandwidth test shows. The limit keeps its sign up to this
    // point, and it is commandLine that raises it to 0.
    paused.bandwidth = RsyncOperationManager::bandwidthLimit("-1");
    EXPECT_TRUE(RsyncOperationManager::commandLine(paused).contains("--bwlimit=0"));
}

TEST(RsyncOperationManagerTest, TheLoginDryRunPassesOnlyOnACleanExit)
{
    // Built from an empty Line and not from the helper, to show that a login needs just the
    // executable, user, server and port. Its target is the bare module, with no folder behind it.
    RsyncOperationManager::Line l;
    l.executable = "/usr/bin/rsync";
    l.user = "classic1";
    l.server = "storage.example";
    l.port = "873";
    // "-n" keeps rsync from transferring anything, and "-vvv" makes it print the _exit_cleanup
    // line that loginSucceeded looks for. With less verbosity there would be no such line, and a
    // good login would count as failed.
    EXPECT_EQ(RsyncOperationManager::loginCommandLine(l),
              (QStringList{"/usr/bin/rsync", "-n", "-vvv", "-t", "-z", "--timeout=60", "--port=873", "classic1@storage.example::havrel"}));
    // The server field still says storage.example here. With the tunnel on it is passed over in
    // favour of localhost.
    l.tunnel = true;
    l.port = "40001";
    EXPECT_EQ(RsyncOperationManager::loginCommandLine(l).last(), "classic1@localhost::havrel");

    struct Case {
        const char *output;
        bool passed;
    };
    // The verdict rests on the code in the _exit_cleanup line and not on the exit status of a
    // process. A role in brackets, as in "[Receiver] ", may stand before it, but other text such
    // as "note: " may not.
    const Case cases[] = {
        {"opening tcp connection\n_exit_cleanup(code=0, file=main.c, line=1394): about to call exit(0)\n", true},
        {"[Receiver] _exit_cleanup(code=0, file=main.c, line=1394): about to call exit(0)\n", true},
        {"@ERROR: auth failed on module havrel\n_exit_cleanup(code=5, file=main.c, line=1394): about to call exit(5)\n", false},
        // The first exit line counts.
        {"_exit_cleanup(code=10, file=io.c, line=1)\n_exit_cleanup(code=0, file=main.c, line=2)\n", false},
        // Not at the start of its line, or no exit line at all.
        {"note: _exit_cleanup(code=0, file=main.c)\n", false},
        {"receiving file list ... done\n", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RsyncOperationManager::loginSucceeded(QByteArray(c.output)), c.passed) << c.output;
}

TEST(RsyncOperationManagerTest, RestoreListsAreReadFromTheModulesRoot)
{
    // The manager is built from an empty initialiser, and the results expected below follow from
    // the arguments of restoreInput alone.
    RsyncOperationManager manager({});
    // Every line ends with a line feed, the last one too: rsync's daemon
    // otherwise rejects the last name ("unrequested file-list name").
    for (const QString &ending : {QString(), QStringLiteral("\n")})
        EXPECT_EQ(manager.restoreInput("/Mac/home/u/docs", false, "it's/a b.txt\nsub/c" + ending),
                  "/Mac/home/u/docs/./it's/a b.txt\n/Mac/home/u/docs/./sub/c\n");
    // The "/./" tells rsync where the kept part of a relative path begins:
    // "/Mac/home/u/docs/./sub/c" is read from the docs folder and lands as "sub/c" in the target.
    // For the root the slash is not doubled, so the result is "/./x" and not "//./x".
    EXPECT_EQ(manager.restoreInput("/", false, "x"), "/./x\n");
    // Chosen files name themselves from the root and land by their names.
    EXPECT_EQ(manager.restoreInput(QString(), true, "/Mac/home/u/a"), "/Mac/home/u/a\n");
    // An empty list has to stay empty. A lone line feed, or a bare "/./", would be an entry of its
    // own in the file that "--files-from" reads.
    EXPECT_EQ(manager.restoreInput("/", false, QString()), QString());
}

TEST(RsyncOperationManagerTest, BandwidthLimitFromTheThrottleText)
{
    // The figures fit 32765 * percent / 100 with a half added and the fraction then cut off: 50
    // gives 16382.5 and so 16383, 75 gives 24573.75 and so 24574. Cutting goes towards zero, which
    // is why -1 gives -327 while 1 gives 328. Blanks around the number are ignored, and a text
    // without a number gives 0.
    const QList<QPair<QString, qint64>> cases = {{"100", 32765}, {"50", 16383}, {"1", 328}, {"-1", -327}, {"", 0}, {"x", 0}, {" 75\n", 24574}};
    for (const auto &[text, limit] : cases)
        EXPECT_EQ(RsyncOperationManager::bandwidthLimit(text), limit) << text.toStdString();
}

TEST(RsyncOperationManagerTest, ErrorPhrasesDecideRetriesFailuresAndTheOneOutcome)
{
    // One engine text with what it does to the run. The failures figure is used twice below, for
    // the run's counter and for the number of file errors returned, so a row fits only when the
    // two agree.
    struct Case {
        const char *name;
        QString text;
        int exitStatus;
        bool retry;
        int failures;
        OlderRunOutcome::Kind outcome;
        QString outcomeText;
    };
    // The retried rows still expect Success, because the retry flag is not handed on to the
    // outcome step. In the second row nothing but exit status 12 and the closed connection point
    // to a fault, as it has no "rsync error" line. Status 23 comes with a named file and is
    // therefore that file's failure.
    const QList<Case> cases = {
        {"a connection fault is retried, and is no failed file",
         "rsync: failed to connect to localhost (127.0.0.1): Connection refused (111)\n"
         "rsync error: error in socket IO (code 10) at clientserver.c(139) [sender=3.2.7]",
         10, true, 0, OlderRunOutcome::Kind::Success, ""},
        {"an exit status alone is retried", "rsync: connection unexpectedly closed (0 bytes received so far) [sender]", 12, true, 0,
         OlderRunOutcome::Kind::Success, ""},
        {"a vanished file fails that file and is not retried",
         "rsync: [sender] link_stat \"/home/u/gone.txt\" failed: No such file or directory (2)\n"
         "rsync error: some files could not be transferred (code 23) at main.c(1338) [sender=3.2.7]",
         23, false, 1, OlderRunOutcome::Kind::FailWithError, ""},
        {"a file the user cannot read fails that file and is not retried",
         "rsync: [sender] send_files failed to open \"/home/u/secret.txt\": Permission denied (13)\n"
         "rsync error: some files could not be transferred (code 23) at main.c(1338) [sender=3.2.7]",
         23, false, 1, OlderRunOutcome::Kind::FailWithError, ""},
        {"the utility's file errors count once each",
         "IOERROR: [/home/u/a], :Reason: permission denied\nSFERROR: [/home/u/b], :Reason: No such file or directory", 0, false, 2,
         OlderRunOutcome::Kind::FailWithError, ""},
        {"maintenance stops retries and fails the run", "@ERROR: account is under maintenance\nrsync error: error starting client-server protocol (code 5)",
         5, false, 0, OlderRunOutcome::Kind::FailWithError, "Account is under maintenance"},
        {"other text of a running engine only goes to the session log", "note: nothing in particular", 0, false, 0,
         OlderRunOutcome::Kind::Success, ""},
    };
    for (const Case &c : cases) {
        // A new run for each row, since classify writes its flags and counters into the run it is
        // given.
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::OnlineBackup;
        // The text is read as coming from engine index 1. That is why the checks below want
        // retryFlag[1] to follow the row and retryFlag[0] to stay clear: a fault of one engine
        // must not restart the other.
        const OlderEngineErrors::Finding f = RsyncOperationManager::classify(run, c.text, 1, c.exitStatus);
        EXPECT_EQ(f.retry, c.retry) << c.name;
        EXPECT_EQ(run.retryFlag[1], c.retry) << c.name;
        EXPECT_FALSE(run.retryFlag[0]) << c.name;
        EXPECT_EQ(run.failureCount, c.failures) << c.name;
        EXPECT_EQ(f.fileErrors.size(), c.failures) << c.name;
        // What the user reads never names the utility.
        for (const QString &line : f.sessionLines)
            EXPECT_FALSE(line.contains("rsync", Qt::CaseInsensitive)) << c.name << ": " << line.toStdString();
        for (const auto &error : f.fileErrors)
            EXPECT_FALSE(error.first.contains("rsync", Qt::CaseInsensitive)) << c.name << ": " << error.first.toStdString();
        // All three files count as dealt with, so an incomplete run can't be the reason for a
        // failure. What is left to decide the outcome is the failure count and the maintenance
        // flag that classify has just set. The maintenance row fails by that flag alone, with no
        // failed file.
        OlderRunOutcome::Run r;
        r.underMaintenance = run.underMaintenance;
        r.failureCount = int(run.failureCount);
        r.considered = 3;
        r.accountedFor = 3;
        const OlderRunOutcome outcome = OlderRunOutcome::decide(r);
        EXPECT_EQ(outcome.kind, c.outcome) << c.name;
        EXPECT_EQ(outcome.text, c.outcomeText) << c.name;
    }

    // A protocol error is what the server said, not a connection fault:
    // the run stops with its words and is not tried again.
    for (const int exitStatus : {0, 4}) {
        // Exit status 0 checks that the text is enough: the code 4 can then be known only from
        // "(code 4)" in the message. With status 4 both agree, and the result has to be the same.
        OlderEngineRun run;
        run.kind = OlderEngineRun::Kind::Restore;
        const OlderEngineErrors::Finding f = RsyncOperationManager::classify(
            run,
            "ERROR: rejecting unrequested file-list name: home/u/docs/f305.txt\n"
            "rsync error: requested action not supported (code 4) at flist.c(1027) [Receiver=3.2.7]",
            0, exitStatus);
        EXPECT_FALSE(f.retry) << exitStatus;
        EXPECT_FALSE(run.retryFlag[0]) << exitStatus;
        // The message is both returned and kept in the run, so that a later reader of the run sees
        // the same words as the caller of classify.
        EXPECT_EQ(f.critical, run.criticalText);
        EXPECT_TRUE(f.critical.contains("protocol error, code 4")) << f.critical.toStdString();
        EXPECT_TRUE(f.critical.contains("rejecting unrequested file-list name: home/u/docs/f305.txt"))
            << f.critical.toStdString();
    }

    // A vanished file's session line names it with the reason.
    OlderEngineRun run;
    // The path is taken from between the quotes, so the blank in "a b.txt" does not cut it short.
    // Each file error is a pair: the text for the user first, the bare path second.
    const OlderEngineErrors::Finding f =
        RsyncOperationManager::classify(run, "rsync: [sender] link_stat \"/home/u/a b.txt\" failed: No such file or directory (2)", 0, 0);
    ASSERT_EQ(f.fileErrors.size(), 1);
    EXPECT_EQ(f.fileErrors.at(0).first, "Error: /home/u/a b.txt Reason: No such file or directory");
    EXPECT_EQ(f.fileErrors.at(0).second, "/home/u/a b.txt");

    // After a cancel nothing counts.
    OlderEngineRun cancelled;
    // The text and status 10 that follow are those of a connection fault, which the table above
    // expects to be retried. With cancelling set, the retry flag stays clear.
    cancelled.cancelling = true;
    RsyncOperationManager::classify(cancelled, "rsync error: error in socket IO (code 10)", 0, 10);
    EXPECT_FALSE(cancelled.retryFlag[0]);

    // User texts: the first phrase that fits, ignoring case.
    EXPECT_EQ(RsyncOperationManager::description("rsync: write failed: No space left on device (28)"),
              "Reason: Not enough free space on device");
    // The "@ERROR:" mark is replaced by a plain "Error: ".
    EXPECT_EQ(RsyncOperationManager::description("@ERROR: Password Mismatch"), "Error: Password Mismatch");
    EXPECT_EQ(RsyncOperationManager::description("something else"), "something else");
    // The answer has the table's own spelling and not that of the input: "Path not Found" comes
    // back as "Path not found", and the bracketed path in front of it is gone.
    EXPECT_EQ(RsyncOperationManager::description("svvorn error: [a/b] : Path not Found"), "Reason: Path not found");
    // A phrase outside the classic table shows as itself, the utility renamed.
    EXPECT_EQ(RsyncOperationManager::description("rsync: failed to connect to h (10.0.0.1): Connection refused (111)"),
              "Solvane_Int_001: failed to connect to h (10.0.0.1): Connection refused (111)");
    OlderEngineRun unreadable;
    const OlderEngineErrors::Finding denied = RsyncOperationManager::classify(
        unreadable, "rsync: [sender] send_files failed to open \"/home/u/secret.txt\": Permission denied (13)", 0, 23);
    ASSERT_EQ(denied.fileErrors.size(), 1);
    // The reason is again the table's text, here in lower case and without rsync's "(13)".
    EXPECT_EQ(denied.fileErrors.at(0).first, "Error: /home/u/secret.txt Reason: permission denied");
}

TEST(RsyncOperationManagerTest, TheSizeCheckKeepsWhatFitsAndNamesWhatItLeavesOut)
{
    // Sizes in bytes around the megabyte limit: "/d" is one byte short of a megabyte, "/b" is half
    // of one, and "/a" and "/c" are 2 and 5 whole megabytes.
    const QHash<QString, qint64> sizes = {{"/a", 2 * 1048576}, {"/b", 512 * 1024}, {"/c", 5 * 1048576}, {"/d", 1048575}};
    // A path that is not in the table, such as "/x", has size 0, because QHash::value returns a
    // default value for a missing key.
    auto sizeOf = [&](const QString &p) { return sizes.value(p); };

    // No free quota: the changed files and what is under a megabyte.
    RsyncOperationManager::Fit fit = RsyncOperationManager::fitToQuota({"/x", "", " "}, {"a", "/b", "/c", "/d"}, 0, sizeOf);
    // "/x" comes from the first list and is kept whatever the quota, while the blank entries
    // beside it disappear. "/b" and "/d" come to 0 whole megabytes, and so fit even into a quota
    // of 0.
    EXPECT_EQ(fit.list, (QStringList{"/x", "/b", "/d"}));
    // The entry "a" is in neither list. It is not reported as left out, although sizeOf would give
    // it size 0.
    EXPECT_EQ(fit.dropped, (QStringList{"/a", "/c"}));

    // A gigabyte free: a 2 MB file is sent.
    fit = RsyncOperationManager::fitToQuota({}, {"/a", "/b"}, 1024, sizeOf);
    EXPECT_EQ(fit.list, (QStringList{"/a", "/b"}));
    EXPECT_TRUE(fit.dropped.isEmpty());
    // 1024 less 2 for "/a" and 0 for "/b", whose half megabyte is rounded down.
    EXPECT_EQ(fit.remainingMB, 1022);

    // Later files are still tried after one that did not fit.
    fit = RsyncOperationManager::fitToQuota({}, {"/c", "/a"}, 3, sizeOf);
    // With 3 MB free, "/c" needs 5 and is left out without using up anything. "/a" then needs 2
    // and fits.
    EXPECT_EQ(fit.list, QStringList{"/a"});
    EXPECT_EQ(fit.dropped, QStringList{"/c"});
}

// A list the size of the free quota: the job runner's check sends it whole
// and takes its size off; the older check fits it file by file.
TEST(RsyncOperationManagerTest, AListTheSizeOfTheQuotaIsSentWholeByTheRunner)
{
    TestRoot root;
    const QString folder = root.makeDir("/run/op");
    // Ten files of 0.9 MB: 9 MB in all, each costing 0 MB when fitted.
    QStringList list;
    for (int i = 0; i < 10; ++i) {
        // 943718 bytes is 0.9 of 1048576, cut to a whole number. Taken alone, each file rounds
        // down to 0 MB, while the ten together come to just under 9 MB. The two ways of counting
        // differ by this.
        const QString file = root.writeFile(QStringLiteral("/home/u/f%1").arg(i), QByteArray(943718, 'x'));
        list << file;
    }
    // Writes one result file of engine 0, as the size check would leave it. The file is closed
    // when the helper returns, so its content is complete before checkedFit reads it. A failed
    // ASSERT leaves only this helper, not the test.
    auto result = [&](const char *what, const QByteArray &text) {
        QFile f(ClassicRsync::resultFile(folder, what, 0));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // The total is given in bytes, exactly 9 MB, to meet the quota of 9.3 once that is rounded to
    // 9.
    result("Size", QByteArray::number(9 * 1048576));
    // The paths are separated by carriage returns, not line feeds.
    result("List", list.join(u'\r').toUtf8());
    result("IncList", QByteArray());
    for (const bool runner : {true, false}) {
        SCOPED_TRACE(runner ? "runner" : "older");
        // Set anew in each round, because checkedFit may change the quota it is given.
        double quota = 9.3; // rounds to 9
        bool reached = false;
        const std::optional<ClassicRsync::Fit> fit = ClassicRsync::checkedFit(folder, 0, quota, &reached, runner);
        EXPECT_TRUE(reached);
        if (runner) {
            // No fit means that there is no shortened list and the whole one is sent. The 9 MB are
            // taken from the unrounded quota, 9.3 - 9 = 0.3, so rounding affects the comparison
            // but not what is left.
            EXPECT_FALSE(fit.has_value());
            EXPECT_NEAR(quota, 0.3, 1e-9);
        } else {
            // Holds both when no fit is returned and when one is returned that drops nothing.
            EXPECT_FALSE(fit && !fit->dropped.isEmpty());
            EXPECT_NEAR(quota, 9.3, 1e-9) << "files under a megabyte cost nothing when fitted";
        }
    }
}

// A classic backup's set goes through the older driver's filter; these are
// the rules on the volume roots (where removable drives are mounted).
TEST(RsyncOperationManagerTest, TheRunnersFreeQuotaIsRoundedAndNeverBelowZero)
{
    struct Case {
        const char *what;
        QVariantMap quota;
        double free;
    };
    // Total less used, then rounded: 100 - 39.5 = 60.5 gives 61, 100 - 39.6 = 60.4 gives 60, and
    // 2048.4 - 1024 = 1024.4 gives 1024. A missing total counts as 0, and figures may come as
    // numbers or as texts.
    const Case cases[] = {
        {"rounded half away from zero", {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 39.5}}, 61},
        {"rounded down", {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 39.6}}, 60},
        {"a negative used figure counts as none", {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", -20.0}}, 100},
        {"used beyond the total", {{"TOTALQUOTASIZE", 100.0}, {"USEDQUOTASIZE", 250.0}}, 0},
        {"a total of 0", {{"TOTALQUOTASIZE", 0.0}, {"USEDQUOTASIZE", 0.0}}, 0},
        {"no total", {{"USEDQUOTASIZE", 10.0}}, 0},
        {"decimal texts", {{"TOTALQUOTASIZE", "2048.4"}, {"USEDQUOTASIZE", "1024"}}, 1024},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RsyncOperationManager::runnerFreeQuotaMB(c.quota), c.free) << c.what;
}

TEST(RsyncOperationManagerTest, VolumeRootsInTheClassicSetFilter)
{
    TestRoot root;
    // The volume root has a "%@" where the user name goes. cleanPath takes off a closing slash, so
    // that adding "/stick" below gives a path with single slashes that can be compared as text.
    const QString roots = QDir::cleanPath(HavrelExtension::volumeRoots().first().replace("%@", "u"));
    const QString volume = roots + "/stick";
    const QString home = root.makeDir("/home/u");
    // An entry maps the name of an exclusion set to its keys, and each key to whether it is
    // selected. The passing list is compared in order, so the filter must also keep the order of
    // the batch.
    struct Case {
        const char *what;
        QVariantMap entry;
        QStringList batch;
        QStringList passing;
    };
    // Default keys and user keys are treated differently on a volume: a default key, even "*",
    // leaves its content alone, while a user key excludes it. The root itself is not protected and
    // falls to a default key. Keys match whole path parts, so "Caches" takes "Caches/y" but not
    // "Caches2/z".
    const Case cases[] = {
        {"a default key on the volume root leaves the root itself out, not what lies on a volume",
         {{"Default Exclusion", QVariantMap{{roots, true}}}},
         {roots, volume + "/a", home + "/b"},
         {volume + "/a", home + "/b"}},
        {"an unselected default key on the volume root is no rule",
         {{"Default Exclusion", QVariantMap{{roots, false}}}},
         {roots, volume + "/a"},
         {roots, volume + "/a"}},
        {"a default key never reaches into a volume",
         {{"Default Exclusion", QVariantMap{{volume + "/a", true}, {home + "/Caches", true}}}},
         {volume + "/a/x", home + "/Caches/y", home + "/Caches2/z"},
         {volume + "/a/x", home + "/Caches2/z"}},
        {"a selected '*' keeps only what lies on a volume",
         {{"Default Exclusion", QVariantMap{{"*", true}}}},
         {home + "/b", roots, volume + "/a"},
         {volume + "/a"}},
        {"a user key on a volume folder does leave it out",
         {{"User specified Exclusion", QVariantMap{{volume + "/a", true}}}},
         {volume + "/a", volume + "/b"},
         {volume + "/b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OlderEngineFilter filter("u", "u");
        EXPECT_EQ(filter.filterWith(OlderEngineFilter::rulesFrom(c.entry), c.batch), c.passing);
    }
}

} // namespace
