// The two process runners against a real child: the scripted stand-in
// utility (fixtures/fake-utility.sh), with a fake clock driving the
// runners' one-second reads and delays; and the tailing of the files that
// the utility writes, on its own.
#include "ProcessRunnersTest.h"

#include "user/User.h"
#include "settingskeys/Program.h"
#include "processes/SVRProcessLib.h"
#include "processes/SolvaneProcessLib.h"
#include "processes/TailedOutput.h"
#include "processes/UtilityRetry.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cerrno>
#include <type_traits>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace RunnerTarget;

// Keeps the text of each callback in arrival order. The runner pointer is ignored, so a test gives
// each runner its own recorder; a shared one would mix their lines and add up their finishes.
struct EngineRecorder : SolvaneProcessLibController {
    QStringList progress;
    QStringList errors;
    int finished = 0;
    int cleanUps = 0;
    void updateProgress(const QString &lines, SolvaneProcessLib *) override { progress << lines; }
    void getError(const QString &text, SolvaneProcessLib *) override { errors << text; }
    void processFinishedOfEngine(SolvaneProcessLib *) override { ++finished; }
    void cleanUpSection() override { ++cleanUps; }
};

// The same recorder for the pipe runner's controller. It has no cleanup count, so the tests follow
// the cleanup of that runner through its own state.
struct PipeRecorder : SVRProcessLibController {
    QStringList progress;
    QStringList errors;
    int finished = 0;
    void updateProgress(const QString &lines, SVRProcessLib *) override { progress << lines; }
    void getError(const QString &text, SVRProcessLib *) override { errors << text; }
    void processFinishedOfEngine(SVRProcessLib *) override { ++finished; }
};

// The root folder, the scripted child and the clock come from the base fixture. The paths here lie
// in the test's own root, so one test's files cannot meet another's.
class RunnerTest : public FakeUtilityTest {
protected:
    QString outFile() const { return root.path() + QStringLiteral("/out.txt"); }
    QString errFile() const { return root.path() + QStringLiteral("/err.txt"); }
    // A storage-service argument list with the output and error files.
    QStringList utilityArguments(bool withPort = true) const
    {
        // The order matters to the tests below: the program is entry 0, the five options are
        // entries 1 to 5, and the port, if present, stands just before the target. What the child
        // receives is therefore compared with args.mid(1).
        QStringList args = {fake.program(), "--encode", "--password-file=/run/pw", "--xml-output",
                            "--o=" + outFile(), "--e=" + errFile()};
        if (withPort)
            args << kPort;
        return args << kTarget;
    }
    // The paths set here must be the same as those in the --o= and --e= arguments: the child is
    // told where to write by its arguments, the runner where to read by these setters.
    void prepare(SolvaneProcessLib &runner, const QStringList &args) const
    {
        runner.setArguments(args);
        runner.setOutDataText(outFile());
        runner.setErrorDataText(errFile());
    }
};

} // namespace

// ---------------------------------------------------------------------------
// SolvaneProcessLib

TEST_F(RunnerTest, TailedOutputArrivesInCompleteLines)
{
    // The first write leaves "b" without a line end, and the wait holds the child there, so the
    // first read meets a known file. The later "c\n" completes the held piece to "bc\n".
    fake.script(1, "printf 'a\\nb' >&3; signal first; wait_for go; printf 'c\\n' >&3\n");
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    prepare(runner, utilityArguments());
    runner.startProcess();
    ASSERT_TRUE(spinUntil([&] { return fake.exists("first"); }));

    clock.advance(1000); // one read of the files
    EXPECT_EQ(rec.progress, QStringList{"a\n"});
    fake.touch("go");
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(rec.progress, (QStringList{"a\n", "bc\n"}));
    EXPECT_TRUE(rec.errors.isEmpty());
    // Both files are gone by the time the controller hears of the finish, so a controller must
    // take the output from the callbacks and not from the files.
    EXPECT_FALSE(QFile::exists(outFile()));
    EXPECT_FALSE(QFile::exists(errFile()));
    EXPECT_FALSE(runner.isRunning());
    // Goes on moving the clock after the finish, so that a second finish from a leftover delay
    // would show in the count.
    spinFor(200, &clock, 200);
    EXPECT_EQ(rec.finished, 1);
}

TEST_F(RunnerTest, TailedOutputKeepsCharactersWholeAndFallsBackToMacRoman)
{
    // A euro sign cut after its second byte, then a read in Mac OS Roman.
    fake.script(1, "printf 'ok\\n\\342\\202' >&3; signal first; wait_for go;"
                   " printf '\\254\\n' >&3; signal second; wait_for go2; printf 'caf\\216 \\245\\n' >&3\n");
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    prepare(runner, utilityArguments());
    runner.startProcess();
    ASSERT_TRUE(spinUntil([&] { return fake.exists("first"); }));
    clock.advance(1000);
    // The two bytes 0xE2 0x82 were read along with "ok\n", but they are only the start of a
    // character and stay behind until more arrives.
    EXPECT_EQ(rec.progress, QStringList{"ok\n"});
    fake.touch("go");
    ASSERT_TRUE(spinUntil([&] { return fake.exists("second"); }));
    clock.advance(1000);
    // The byte 0xAC completes the held pair to the three-byte euro sign, so a character split over
    // two reads comes out as one.
    EXPECT_EQ(rec.progress, (QStringList{"ok\n", QString::fromUtf8("€\n")}));
    fake.touch("go2");
    ASSERT_TRUE(runToFinish(rec.finished));
    // 0x8E cannot start a UTF-8 character, so this read is decoded as Mac OS Roman, where 0x8E is
    // é and 0xA5 is the bullet. The earlier lines were decoded on their own and stay as they were.
    EXPECT_EQ(rec.progress, (QStringList{"ok\n", QString::fromUtf8("€\n"), QString::fromUtf8("café •\n")}));
}

TEST_F(RunnerTest, LastLineWithoutLineEndIsStillDelivered)
{
    fake.script(1, "printf 'one\\ntwo' >&3\n");
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    prepare(runner, utilityArguments());
    runner.startProcess();
    ASSERT_TRUE(runToFinish(rec.finished));
    // "two" arrives as a piece of its own, without an added line end: the held rest is handed over
    // after the last whole lines.
    EXPECT_EQ(rec.progress, (QStringList{"one\n", "two"}));
}

TEST_F(RunnerTest, LookupFailureRetriesOnPortAndAddressAtMostThreeTimes)
{
    // Script 0 answers all the runs of this test, and $n puts the run's number in the message, so
    // the text of an error tells which run it came from.
    fake.script(0, "printf 'svvorn: getaddrinfo: Name or service not known (%s)\\n' \"$n\" >&4\n");
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    const QStringList args = utilityArguments();
    prepare(runner, args);
    runner.setServerName(kName);
    runner.setServerIP(kAddress);
    runner.startProcess();
    ASSERT_TRUE(runToFinish(rec.finished));
    // Keeps events and clock going after the finish, so that a fifth launch or a second finish
    // would be counted below.
    spinFor(300, &clock, 200);

    // One launch as asked plus three retries makes four runs.
    ASSERT_EQ(fake.runs(), 4);
    EXPECT_EQ(fake.argv(1), args.mid(1));
    for (int run = 2; run <= 4; ++run) {
        const QStringList argv = fake.argv(run);
        // The five options must come through a retry unchanged; only the two entries after them,
        // port and target, are replaced. Each retry gets the same replacements, so they do not
        // pile up from run to run.
        EXPECT_EQ(argv.mid(0, 5), args.mid(1, 5)) << run;
        EXPECT_EQ(argv.mid(5), (QStringList{"--port=4437", kPatchedTarget})) << run;
    }
    EXPECT_EQ(runner.retryCount(), 3);
    EXPECT_EQ(rec.finished, 1);
    // The retried failures stay quiet; the last one, not retried, is reported.
    EXPECT_EQ(rec.errors, QStringList{"svvorn: getaddrinfo: Name or service not known (4)\n"});
}

TEST_F(RunnerTest, FailuresThatCannotBeRetriedGoToTheController)
{
    // Each row withholds one thing that the retry needs: the server address for a lookup failure,
    // the port argument for a network failure. With it missing, the error is reported after a
    // single run.
    struct Case {
        const char *name;
        bool withAddress;
        bool withPort;
        QByteArray error;
    };
    const Case cases[] = {
        {"lookup without a server address", false, true, "svvorn: getaddrinfo: failed\n"},
        {"network failure without a port argument", true, false, "write: NETWORK IS DOWN\n"},
    };
    for (const Case &c : cases) {
        // A fresh root and child for each row, so that the run count starts at zero and the script
        // of one row cannot answer the next.
        TestRoot caseRoot;
        FakeUtility caseFake(caseRoot);
        // The real line end is taken off and written back as printf's own \n escape. The script
        // keeps to one line and the child still prints exactly c.error.
        caseFake.script(0, "printf '" + c.error.chopped(1) + "\\n' >&4\n");
        EngineRecorder rec;
        SolvaneProcessLib runner(&rec);
        QStringList args = utilityArguments(c.withPort);
        args[0] = caseFake.program();
        prepare(runner, args);
        runner.setServerName(kName);
        if (c.withAddress)
            runner.setServerIP(kAddress);
        runner.startProcess();
        ASSERT_TRUE(runToFinish(rec.finished)) << c.name;
        EXPECT_EQ(caseFake.runs(), 1) << c.name;
        EXPECT_EQ(rec.errors, QStringList{QString::fromUtf8(c.error)}) << c.name;
        EXPECT_EQ(rec.finished, 1) << c.name;
    }
}

TEST_F(RunnerTest, CommandFileModeRewritesTheFileForTheRetry)
{
    const QString cmd = root.path() + QStringLiteral("/args.txt");
    QStringList args = utilityArguments();
    args << cmd;
    // Leaves out the program at the front and the command file's own path at the end: of nine
    // entries, the seven between them are written.
    ASSERT_TRUE(UtilityRetry::writeArgumentFile(cmd, args.mid(1, args.size() - 2)));
    fake.script(1, "printf 'read: io timeout after 30 seconds\\n' >&4\n");
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    prepare(runner, args);
    runner.setArgDataText(cmd);
    runner.setIsUtf8Commnd(true);
    runner.startProcess();
    ASSERT_TRUE(runToFinish(rec.finished));

    ASSERT_EQ(fake.runs(), 2);
    // In this mode the child gets a single argument, the file's path. It is the same for both
    // runs, so the retry can only show in the file's content.
    EXPECT_EQ(fake.argv(1), QStringList{"--utf8-cmd=" + cmd});
    EXPECT_EQ(fake.argv(2), QStringList{"--utf8-cmd=" + cmd});
    EXPECT_EQ(fake.commandFile(1), args.mid(1, args.size() - 2).join('\n').toUtf8());
    QStringList retried = args.mid(1, args.size() - 2);
    // Of the seven entries the port is at index 5, just before the target. The target stays as it
    // was, since this runner was given no server name or address to patch it with.
    retried[retried.size() - 2] = QStringLiteral("--port=4437");
    EXPECT_EQ(fake.commandFile(2), retried.join('\n').toUtf8());
    EXPECT_TRUE(rec.errors.isEmpty());
    EXPECT_FALSE(QFile::exists(cmd)); // removed with the run

    // An argument that no command file can carry fails the run at once.
    EngineRecorder bad;
    SolvaneProcessLib badRunner(&bad);
    // The file holds one argument to a line, so "two\nlines" would be read back as two arguments.
    // The run count stays at 2 because the child is not launched, yet the controller still gets
    // its error and its finish.
    prepare(badRunner, {fake.program(), "--list", "two\nlines", kPort, kTarget, cmd});
    badRunner.setIsUtf8Commnd(true);
    badRunner.startProcess();
    ASSERT_TRUE(runToFinish(bad.finished));
    EXPECT_EQ(fake.runs(), 2);
    ASSERT_EQ(bad.errors.size(), 1);
    EXPECT_TRUE(bad.errors.first().contains(QStringLiteral("line break")));
}

// The normal end has two pauses of 1000 ms: one from the exit to the cleanup, when isRunning turns
// false, and one from the cleanup to the finish. Stepping 999 and then 1 pins both edges.
TEST_F(RunnerTest, FinishWaitsTwoSecondsUnlessTheRunWasCancelled)
{
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    prepare(runner, utilityArguments());
    runner.startProcess();
    runner.waitUntilExit();
    // Lets the runner notice the exit while the clock stands still. The first pause must have
    // begun before the clock is moved, or the 999 ms would not be counted from it.
    spinFor(100);
    clock.advance(999); // still the pause after the exit
    EXPECT_TRUE(runner.isRunning());
    clock.advance(1); // cleanup
    EXPECT_FALSE(runner.isRunning());
    clock.advance(999);
    EXPECT_EQ(rec.finished, 0);
    clock.advance(1);
    EXPECT_EQ(rec.finished, 1);

    // Cancelled: killed, cleaned up and finished without the clock moving.
    fake.script(2, "signal up; wait_for never\n");
    EngineRecorder cancelled;
    SolvaneProcessLib killed(&cancelled);
    prepare(killed, utilityArguments());
    killed.startProcess();
    ASSERT_TRUE(spinUntil([&] { return fake.exists("up"); }));
    const qint64 before = clock.monotonicMs();
    // The flag is set before the stop, so that it already holds when the child's exit is handled
    // and the pauses are chosen.
    killed.setIsCancelled(true);
    killed.stopProcess();
    ASSERT_TRUE(spinUntil([&] { return cancelled.finished == 1; }, 5000));
    EXPECT_EQ(clock.monotonicMs(), before);
    EXPECT_EQ(cancelled.cleanUps, 0); // a child had been launched
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH also shows that the
    // child was reaped, since an unreaped one would still be found.
    EXPECT_EQ(::kill(pid_t(fake.pid(2)), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(RunnerTest, StopBeforeAnyLaunchCleansUpTheController)
{
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    runner.stopProcess();
    // With no child there is no exit to lead to a cleanup, so stopProcess calls the controller
    // itself. The count stays at one after the second kind of stop, and no finish is reported.
    EXPECT_EQ(rec.cleanUps, 1);
    runner.stopProcessForDedup();
    EXPECT_EQ(rec.cleanUps, 1);
    EXPECT_EQ(rec.finished, 0);
}

TEST_F(RunnerTest, ApplicationFormPassesEveryErrorOnAndNeverRetries)
{
    // With name, address and port all given, this failure would be retried in the other form. Only
    // the program kind differs, so the single run below is due to it.
    Program::setKind(ProgramKind::Application);
    fake.script(0, "printf 'svvorn: getaddrinfo: failed\\n' >&4\n");
    EngineRecorder rec;
    SolvaneProcessLib runner(&rec);
    prepare(runner, utilityArguments());
    runner.setServerName(kName);
    runner.setServerIP(kAddress);
    runner.setIsCancelled(true); // no cancelled flag in this form: the delays stay
    runner.startProcess();
    runner.waitUntilExit();
    spinFor(100);
    // The child has exited and the clock has not moved. A run that heeded the cancelled flag would
    // have finished by now.
    EXPECT_EQ(rec.finished, 0);
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(fake.runs(), 1);
    EXPECT_EQ(rec.errors, QStringList{"svvorn: getaddrinfo: failed\n"});
}

// ---------------------------------------------------------------------------
// SVRProcessLib

TEST_F(RunnerTest, PipeRunnerJoinsLinesAndPassesErrorPiecesOn)
{
    fake.script(1, "printf 'x' >&3; signal a; wait_for b; printf 'y\\n' >&3; printf 'err one' >&4;"
                   " signal c; wait_for d; printf ' err two' >&4\n");
    PipeRecorder rec;
    SVRProcessLib runner(&rec);
    runner.setArguments({fake.program(), "--list"});
    runner.startProcess();
    ASSERT_TRUE(spinUntil([&] { return fake.exists("a"); }));
    // Gives the pipe time to be read, so that the empty progress means that "x" is held for its
    // line end and not merely unread.
    spinFor(100);
    EXPECT_TRUE(rec.progress.isEmpty());
    fake.touch("b");
    // Waits for the first error piece before releasing the second. Written back to back, both
    // could arrive in one read and be passed on as one piece. The output is a separate pipe, so it
    // is waited for as well.
    ASSERT_TRUE(spinUntil([&] { return fake.exists("c") && rec.errors.size() == 1 && !rec.progress.isEmpty(); }));
    EXPECT_EQ(rec.progress, QStringList{"xy\n"});
    fake.touch("d");
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(rec.progress, QStringList{"xy\n"});
    EXPECT_EQ(rec.errors, (QStringList{"err one", " err two"}));
    EXPECT_EQ(fake.argv(1), QStringList{"--list"});
}

TEST_F(RunnerTest, PipeRunnerWithoutOutputFinishesOnceASecondAfterCleanup)
{
    PipeRecorder rec;
    SVRProcessLib runner(&rec);
    runner.setArguments({fake.program()});
    runner.startProcess();
    // The clock is not passed in and stands still here. The child is gone while the operation
    // still counts as running, until the cleanup 20 ms later; the finish follows 1000 ms after
    // that, at 1020 ms in all.
    ASSERT_TRUE(spinUntil([&] { return !runner.isRunning(); }));
    EXPECT_TRUE(runner.IsOperationIsRunning());
    clock.advance(20); // the pause before the cleanup
    EXPECT_FALSE(runner.IsOperationIsRunning());
    clock.advance(999);
    EXPECT_EQ(rec.finished, 0);
    clock.advance(1);
    EXPECT_EQ(rec.finished, 1);
    spinFor(200, &clock, 200);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_TRUE(rec.progress.isEmpty());
    EXPECT_TRUE(rec.errors.isEmpty());
}

TEST_F(RunnerTest, PipeRunnerLosesNoOutputAtTheEnd)
{
    // A last line without its line end, ending in a character never completed.
    fake.script(1, "printf 'done\\nlast\\342\\202' >&3\n");
    PipeRecorder rec;
    SVRProcessLib runner(&rec);
    runner.setArguments({fake.program()});
    runner.startProcess();
    ASSERT_TRUE(runToFinish(rec.finished));
    // The unfinished bytes 0xE2 0x82 end as Mac OS Roman, the low quote and Ç. The pieces are
    // joined because the test leaves open how the unfinished end is divided between calls; only
    // the first piece is fixed, by its line end.
    EXPECT_EQ(rec.progress.join(QString()), QString::fromUtf8("done\nlast\u201A\u00C7"));
    EXPECT_EQ(rec.progress.first(), QStringLiteral("done\n"));
}

TEST_F(RunnerTest, PipeRunnerEnvironmentIsTheChildsWholeEnvironment)
{
    // The form ${HOME-unset} prints "unset" only when HOME is absent, not when it is empty, so it
    // shows that nothing was inherited.
    fake.script(1, "printf '%s|%s\\n' \"${HOME-unset}\" \"$RSYNC_PASSWORD\" >&3\n");
    QProcessEnvironment env;
    // The environment given replaces the test's own and is not added to it. What the script needs
    // to run, such as PATH and its folder, must therefore be copied in by hand.
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("FAKE_UTILITY_DIR"), fake.dir());
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    env.insert(QStringLiteral("RSYNC_PASSWORD"), QStringLiteral("pipe-secret"));
    PipeRecorder rec;
    SVRProcessLib runner(&rec);
    runner.setArguments({fake.program()});
    runner.setEnvironment(env);
    runner.startProcess();
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(rec.progress, QStringList{"unset|pipe-secret\n"});
    // The password is set for the child alone and must not appear in the environment of the
    // process that started it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("RSYNC_PASSWORD"));
}

TEST_F(RunnerTest, PipeRunnerStopKillsItsChildAndStillFinishes)
{
    fake.script(1, "printf 'started\\n' >&3; signal up; wait_for never\n");
    PipeRecorder rec;
    SVRProcessLib runner(&rec);
    runner.setArguments({fake.program()});
    runner.startProcess();
    ASSERT_TRUE(spinUntil([&] { return fake.exists("up"); }));
    runner.stopProcess();
    ASSERT_TRUE(runToFinish(rec.finished));
    // What the child wrote before it was killed is still delivered, ahead of the finish.
    EXPECT_EQ(rec.progress, QStringList{"started\n"});
    EXPECT_NE(runner.terminationStatus(), 0);
    EXPECT_EQ(::kill(pid_t(fake.pid(1)), 0), -1);
}

// ---------------------------------------------------------------------------
// Both runners

// The child of either runner is started from the argument vector as it
// stands, in the working folder given, and its exit status is the run's:
// one child part (UtilityRunSettings) serves both runners.
TEST_F(RunnerTest, BothRunnersStartTheArgumentVectorAsItStands)
{
    // A shell would change each of these: split "a b" in two, run the touch, end with status 9,
    // expand the star, and trip over the lone quote. Arriving unchanged, with status 3, they show
    // that no shell came between.
    const QStringList odd = {"a b", "$(touch pwned)", "; exit 9", "*", "it's"};
    fake.script(1, "pwd > \"$FAKE_UTILITY_DIR/cwd\"; exit 3\n");
    // One fake serves both runners and counts on across them, so the tailing runner is run 1 and
    // the pipe runner run 2.
    fake.script(2, "pwd > \"$FAKE_UTILITY_DIR/cwd\"; exit 3\n");
    auto check = [&](auto &runner, const int &finished, int run) {
        // The template argument is the controller type, taken from what controller() points to.
        // Binding the runner to this reference compiles only if it derives from the shared child
        // part, through which the folder, the wait and the status are then used.
        UtilityRunSettings<std::remove_pointer_t<decltype(runner.controller())>> &child = runner;
        child.setWorkingDirectory(root.path());
        runner.startProcess();
        ASSERT_TRUE(runToFinish(finished)) << run;
        child.waitUntilExit();
        EXPECT_EQ(child.terminationStatus(), 3) << run;
        // Only the end of the list is compared, because the tailing runner has its --o= and --e=
        // arguments in front. The folder set above is also where an executed touch would have left
        // its file.
        EXPECT_EQ(fake.argv(run).mid(fake.argv(run).size() - odd.size()), odd) << run;
        EXPECT_FALSE(QFile::exists(root.path() + "/pwned"));
        QFile cwd(fake.dir() + "/cwd");
        ASSERT_TRUE(cwd.open(QIODevice::ReadOnly));
        // The root's path is resolved first, since a temporary folder may be reached through a
        // link while the child reports the real path.
        EXPECT_EQ(QString::fromUtf8(cwd.readAll()).trimmed(), QFileInfo(root.path()).canonicalFilePath()) << run;
    };
    EngineRecorder engine;
    SolvaneProcessLib tailing(&engine);
    prepare(tailing, QStringList{fake.program(), "--o=" + outFile(), "--e=" + errFile()} + odd);
    check(tailing, engine.finished, 1);
    PipeRecorder pipe;
    SVRProcessLib piped(&pipe);
    piped.setArguments(QStringList{fake.program()} + odd);
    check(piped, pipe.finished, 2);
}

// ---------------------------------------------------------------------------
// TailedOutput

namespace {

// The file is closed on return, so the bytes are there for the next read. The function must return
// void for ASSERT_TRUE, which on failure leaves only this function and not the test.
void appendTo(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(bytes);
}

} // namespace

TEST(TailedOutputTest, ReadsOnlyWhatWasAddedAndCutsWholeLines)
{
    TestRoot root;
    const QString path = root.path() + QStringLiteral("/out.txt");
    TailedOutput tail;
    tail.begin(path);
    EXPECT_EQ(tail.path(), path);
    // Not written yet: nothing to read, and the first read that finds the
    // file opens it.
    EXPECT_TRUE(tail.readLines().isNull());
    appendTo(path, "one\ntw");
    EXPECT_EQ(tail.readLines(), QStringLiteral("one\n"));
    // Null means that no whole line is ready. The "tw" already read is kept inside and joined with
    // what follows, here to "two €\n".
    EXPECT_TRUE(tail.readLines().isNull());
    // A euro sign cut after its second byte waits for its last one.
    appendTo(path, "o \342\202");
    EXPECT_TRUE(tail.readLines().isNull());
    appendTo(path, "\254\nthree");
    EXPECT_EQ(tail.readLines(), QString::fromUtf8("two €\n"));
    // Ending the lines does not give out the unfinished one: "three" stays until takeRest hands it
    // over and empties the store.
    EXPECT_TRUE(tail.finishLines().isNull());
    EXPECT_EQ(tail.takeRest(), QStringLiteral("three"));
    EXPECT_EQ(tail.takeRest(), QStringLiteral(""));

    // A new run starts at the beginning of its file with nothing held.
    appendTo(path, "\342");
    EXPECT_TRUE(tail.readLines().isNull());
    // Beginning again on the same path drops both the held "three" and the pending 0xE2 and goes
    // back to the first byte. Without that, the old rest would stand in front of "one".
    tail.begin(path);
    EXPECT_EQ(tail.readLines(), QString::fromUtf8("one\ntwo €\n"));
    // The pending byte and the held line are kept apart: finishText gives only the decoded byte,
    // and "three" is still there for takeRest.
    EXPECT_EQ(tail.finishText(), QString::fromUtf8("\u201A")); // 0xE2 in Mac OS Roman
    EXPECT_EQ(tail.takeRest(), QStringLiteral("three"));
    tail.close();
}

TEST(TailedOutputTest, TextIsNotCutAndAnUnfinishedCharacterEndsAsMacRoman)
{
    TestRoot root;
    const QString path = root.path() + QStringLiteral("/err.txt");
    TailedOutput tail;
    tail.begin(path);
    appendTo(path, "err one");
    // Unlike the line reads, this hands text on without waiting for a line end. Only an unfinished
    // character is held back, as with "end" below.
    EXPECT_EQ(tail.readText(), QStringLiteral("err one"));
    EXPECT_EQ(tail.readText(), QStringLiteral(""));
    appendTo(path, " caf\216\n");
    EXPECT_EQ(tail.readText(), QString::fromUtf8(" café\n"));
    appendTo(path, "end\342\202");
    EXPECT_EQ(tail.readText(), QStringLiteral("end"));
    EXPECT_EQ(tail.finishText(), QString::fromUtf8("\u201A\u00C7"));
    EXPECT_EQ(tail.finishText(), QStringLiteral(""));

    // Read in one go, the byte that is not UTF-8 makes the whole read Mac
    // OS Roman; the line cut still holds the last line back.
    TailedOutput lines;
    lines.begin(path);
    // The byte 0x8E decides for the whole read, so the final 0xE2 0x82 are decoded at once too and
    // do not wait as a cut character. They come out with the held last line, as "end" plus two
    // characters.
    EXPECT_EQ(lines.readLines(), QString::fromUtf8("err one café\n"));
    EXPECT_TRUE(lines.finishLines().isNull());
    EXPECT_EQ(lines.takeRest(), QString::fromUtf8("end\u201A\u00C7"));
}

TEST(TailedOutputTest, ALinkInTheFilesPlaceIsReadOnlyWhenLinksAreFollowed)
{
    TestRoot root;
    const QString real = root.path() + QStringLiteral("/elsewhere.txt");
    const QString link = root.path() + QStringLiteral("/out.txt");
    appendTo(real, "not ours\n");
    ASSERT_TRUE(QFile::link(real, link));

    TailedOutput follow;
    follow.begin(link);
    EXPECT_EQ(follow.readLines(), QStringLiteral("not ours\n"));

    TailedOutput refuse(TailedFile::Links::Refuse);
    refuse.begin(link);
    // A refused link looks to the caller like a file that is not there yet: null lines, and an
    // empty rest at the end.
    EXPECT_TRUE(refuse.readLines().isNull());
    EXPECT_TRUE(refuse.finishLines().isNull());
    EXPECT_EQ(refuse.takeRest(), QStringLiteral(""));
    // A plain file is read all the same.
    refuse.begin(real);
    // The refusal belongs to the path and not to the reader: the same object reads on normally
    // after a new begin.
    EXPECT_EQ(refuse.readLines(), QStringLiteral("not ours\n"));
}

// A tick takes at most its share of a file that grew by far more, each
// chunk's lines handed on before the next is read; the end of the run reads
// as far as the file reached then, and no further.
TEST(TailedOutputTest, ATickReadsABoundedShareAndTheEndReadsToWhereTheFileReached)
{
    TestRoot root;
    const QString path = root.path() + QStringLiteral("/out.txt");
    // Twenty chunks of whole lines, 1 KiB each.
    const QByteArray line = QByteArray(1023, 'r') + '\n';
    // The expected counts need a chunk to be a multiple of 1024 bytes, so that no line is cut at
    // its end, and twenty chunks to be well over one tick's share, so that the end has some left
    // to read.
    const qint64 total = 20 * TailedOutput::kChunkBytes;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (qint64 n = 0; n < total / line.size(); ++n)
            f.write(line);
    }
    TailedOutput tail;
    tail.begin(path);
    qsizetype longest = 0, read = 0;
    // The callback runs once for each chunk's lines. The longest piece shows that the chunks were
    // not gathered into one large text first.
    tail.readChunks(TailedOutput::Reach::Tick, [&](const QString &lines) {
        longest = qMax(longest, lines.size());
        read += lines.size();
    });
    EXPECT_EQ(read, TailedOutput::kChunksPerTick * TailedOutput::kChunkBytes);
    EXPECT_LE(longest, TailedOutput::kChunkBytes);

    // Grown while the run ends: the end reads what was there when it began.
    tail.readChunks(TailedOutput::Reach::End, [&](const QString &lines) {
        // True in the second callback of this read: the tick left the count at kChunksPerTick
        // chunks and the first callback added one. The 2048 bytes appended then lie past the end
        // fixed at the start, so the sum is still the old total.
        if (read == (TailedOutput::kChunksPerTick + 1) * TailedOutput::kChunkBytes)
            appendTo(path, line + line);
        read += lines.size();
    });
    EXPECT_EQ(read, total);
}

// A sparse gigabyte (what a user's truncate makes of the engine's output):
// the first tick meets a line past the cap and stops there, having read a
// chunk, not the file.
TEST(TailedOutputTest, ASparseGigabyteEndsInALineTooLongAfterOneChunk)
{
    TestRoot root;
    const QString path = root.path() + QStringLiteral("/out.txt");
    appendTo(path, "first record\n");
    // Extends the file with zero bytes that take up no disk space. They hold no line end, so all
    // that follows the first record is one endless line.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 1024LL * 1024 * 1024), 0);
    TailedOutput tail(TailedFile::Links::Refuse);
    tail.begin(path);
    QStringList delivered;
    tail.readChunks(TailedOutput::Reach::Tick, [&](const QString &lines) { delivered << lines; });
    EXPECT_EQ(delivered, QStringList{QStringLiteral("first record\n")});
    EXPECT_TRUE(tail.lineTooLong());
    // After a line that is too long, the end of the run delivers nothing more and leaves no rest.
    // A caller must ask lineTooLong to tell this from an output that simply ended.
    tail.readChunks(TailedOutput::Reach::End, [&](const QString &lines) { delivered << lines; });
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_TRUE(tail.takeRest().isEmpty());
}
