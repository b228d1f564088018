// The command executor against a real child: the scripted stand-in
// utility (fixtures/fake-utility.sh), with a fake clock driving the
// executor's pauses and delays.
#include "ProcessRunnersTest.h"

#include "user/User.h"
#include "settingskeys/Program.h"
#include "processes/SVCommandExcecuter.h"
#include "processes/UtilityRetry.h"

#include "platform/Processes.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace RunnerTarget;

struct CommandRecorder : SVCommandDelegate {
    QStringList outputs;
    QStringList errors;
    QStringList progress;
    int completions = 0;
    int finished = 0;
    int readOuts = 0;
    void getOutput(const QString &text) override { outputs << text; }
    void getError(const QString &text) override { errors << text; }
    void onTaskCompletion() override { ++completions; }
    void updateProgress(const QString &text, SVCommandExcecuter *) override { progress << text; }
    void vornTaskFinished(SVCommandExcecuter *) override { ++finished; }
    void readOutPut(SVCommandExcecuter *) override { ++readOuts; }
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ExecuterTest : public FakeUtilityTest {
protected:
    static QStringList arguments(bool withPort = true)
    {
        QStringList args = {"--encode", "--password-file=/run/pw", "--xml-output", "--list"};
        if (withPort)
            args << kPort;
        return args << kTarget;
    }
    void prepare(SVCommandExcecuter &ex, const QStringList &args, const FakeUtility &utility) const
    {
        ex.setCommandString(utility.program());
        ex.setCommandArguments(args);
        ex.setVornServerIP(kName);
        ex.setServerIP(kAddress);
    }
};

// The child takes on the given user's ids before it runs the utility;
// without an identity it runs as this process.
TEST(ExecuterIdentity, TheUtilityRunsAsTheGivenUserAndWithoutOneAsThisProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking on another user's ids needs root";
    const std::optional<Processes::Identity> nobody = Processes::identityOfUser(QStringLiteral("nobody"));
    if (!nobody)
        GTEST_SKIP() << "needs the local user nobody";
    auto ids = [](const std::optional<Processes::Identity> &identity) {
        SVCommandExcecuter ex;
        ex.setCommandString(QStringLiteral("/bin/sh"));
        ex.setCommandArguments({QStringLiteral("-c"), QStringLiteral("echo $(id -u) $(id -g) $(id -G)")});
        ex.setChildIdentity(identity);
        QString error;
        qint32 pid = 0;
        const QString out = ex.excecute(&error, &pid).trimmed();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return out;
    };
    QString expected = QStringLiteral("%1 %2").arg(nobody->uid).arg(nobody->gid);
    EXPECT_TRUE(ids(nobody).startsWith(expected)) << ids(nobody).toStdString();
    EXPECT_FALSE(ids(nobody).split(u' ').contains(QStringLiteral("0"))) << "root's group stayed: " << ids(nobody).toStdString();
    EXPECT_TRUE(ids(std::nullopt).startsWith(QStringLiteral("0 0"))) << ids(std::nullopt).toStdString();
}

} // namespace

TEST_F(ExecuterTest, SynchronousLookupFailureRetriesThreeTimesThenTheLastAttemptStands)
{
    fake.script(0, "printf 'out %s\\n' \"$n\" >&3; printf 'svvorn: getaddrinfo: failed %s\\n' \"$n\" >&4\n");
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setPassword(QStringLiteral("never-passed"));
    QString error;
    qint32 pid = 0;
    const QString out = ex.excecute(&error, &pid);

    ASSERT_EQ(fake.runs(), 4);
    EXPECT_EQ(out, QStringLiteral("out 4\n"));
    EXPECT_EQ(error, QStringLiteral("svvorn: getaddrinfo: failed 4\n"));
    EXPECT_EQ(pid, fake.pid(4));
    EXPECT_EQ(fake.argv(1), arguments());
    QStringList patched = arguments();
    patched[4] = QStringLiteral("--port=4437");
    patched[5] = kPatchedTarget;
    for (int run = 2; run <= 4; ++run)
        EXPECT_EQ(fake.argv(run), patched) << run;
    EXPECT_EQ(ex.commandArguments(), patched);
    // The synchronous run does not pass the password.
    EXPECT_EQ(fake.password(1), QStringLiteral("<unset>"));
}

TEST_F(ExecuterTest, SynchronousRunsRetryOnlyWhatCanBeMended)
{
    struct Case {
        const char *name;
        QByteArray firstError;
        bool withPort;
        bool forDelete;
        int runs;          // runs made
        bool errorAtEnd;   // the last attempt's error text is returned
    };
    const Case cases[] = {
        {"network failure, port argument", "write: NETWORK IS DOWN", true, false, 2, false},
        {"network failure, no port argument", "connect: Network is unreachable", false, false, 1, true},
        {"lookup failure, delete run", "svvorn: getaddrinfo: failed", true, true, 2, false},
        {"other error text", "svvorn error: password mismatch", true, false, 1, true},
    };
    for (const Case &c : cases) {
        TestRoot caseRoot;
        FakeUtility utility(caseRoot);
        utility.script(1, "printf 'first\\n' >&3; printf '" + c.firstError + "\\n' >&4\n");
        utility.script(2, "printf 'second\\n' >&3\n");
        SVCommandExcecuter ex;
        prepare(ex, arguments(c.withPort), utility);
        QString error;
        qint32 pid = 0;
        const QString out = c.forDelete ? ex.excecuteForDelete(&error, &pid) : ex.excecute(&error, &pid);
        EXPECT_EQ(utility.runs(), c.runs) << c.name;
        if (c.errorAtEnd) {
            EXPECT_EQ(out, QStringLiteral("first\n")) << c.name;
            EXPECT_EQ(error, QString::fromUtf8(c.firstError + "\n")) << c.name;
        } else {
            EXPECT_EQ(out, QStringLiteral("second\n")) << c.name;
            EXPECT_TRUE(error.isNull()) << c.name;
            EXPECT_EQ(utility.argv(2).at(4), QStringLiteral("--port=4437")) << c.name;
        }
    }
}

TEST_F(ExecuterTest, SynchronousOutputThatIsNotUtf8IsReadAsMacRoman)
{
    fake.script(1, "printf 'caf\\216 \\245\\n' >&3\n");
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    QString error;
    qint32 pid = 0;
    EXPECT_EQ(ex.excecute(&error, &pid), QString::fromUtf8("café •\n"));
    EXPECT_TRUE(error.isNull());
}

TEST_F(ExecuterTest, CommandFileModeCarriesTheArgumentsAndIsRewrittenForTheRetry)
{
    const QString cmd = root.path() + QStringLiteral("/cmd.txt");
    QStringList args = arguments();
    args << cmd;
    ASSERT_TRUE(UtilityRetry::writeArgumentFile(cmd, arguments()));
    fake.script(1, "printf 'svvorn: getaddrinfo: failed\\n' >&4\n");
    fake.script(2, "printf 'ok\\n' >&3\n");
    SVCommandExcecuter ex;
    prepare(ex, args, fake);
    ex.setIsUtf8Commnd(true);
    QString error;
    qint32 pid = 0;
    EXPECT_EQ(ex.excecute(&error, &pid), QStringLiteral("ok\n"));
    ASSERT_EQ(fake.runs(), 2);
    EXPECT_EQ(fake.argv(1), (QStringList{fake.program(), "--utf8-cmd=" + cmd}));
    EXPECT_EQ(fake.commandFile(1), arguments().join('\n').toUtf8());
    QStringList patched = arguments();
    patched[4] = QStringLiteral("--port=4437");
    patched[5] = kPatchedTarget;
    EXPECT_EQ(fake.commandFile(2), patched.join('\n').toUtf8());

    // An argument with a line break cannot be carried: the run fails plainly.
    ex.setCommandArguments({"--list", "a\nb", cmd});
    EXPECT_EQ(ex.excecute(&error, &pid), QStringLiteral(""));
    EXPECT_TRUE(error.contains(QStringLiteral("line break")));
    EXPECT_EQ(fake.runs(), 2);
}

TEST_F(ExecuterTest, AsynchronousLookupFailureRetriesThenFinishesOnceASecondLater)
{
    fake.script(0, "printf 'listing %s\\n' \"$n\" >&3; printf 'svvorn: getaddrinfo: failed\\n' >&4\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setDelegate(&rec);
    ex.performAsynchronousExecutionFor(0, QString());
    ASSERT_TRUE(spinUntil([&] { return fake.runs() == 4 && !ex.isRunning(); }, 15000, &clock, 10));
    const qint64 lastExit = clock.monotonicMs();
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_GE(clock.monotonicMs() - lastExit, 1000);
    spinFor(300, &clock, 200);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(fake.runs(), 4);
    EXPECT_EQ(fake.argv(4).mid(4), (QStringList{"--port=4437", kPatchedTarget}));
    EXPECT_EQ(ex.outStr(), QStringLiteral("listing 4\n"));
    EXPECT_EQ(ex.errorStr(), QStringLiteral("svvorn: getaddrinfo: failed\n"));
    EXPECT_EQ(ex.retryCount(), 3);
}

TEST_F(ExecuterTest, AsynchronousOutputKeepsCharactersWholeAndFallsBackToMacRoman)
{
    fake.script(1, "printf 'x\\342' >&3; sleep 0.2; printf '\\202\\254\\n' >&3; sleep 0.2; printf '\\245 caf\\216\\n' >&3\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setDelegate(&rec);
    ex.performAsynchronousExecutionFor(3, QString());
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(ex.outStr(), QString::fromUtf8("x€\n• café\n"));
    EXPECT_EQ(ex.errorStr(), QStringLiteral(""));
}

TEST_F(ExecuterTest, RunWhoseStreamsEndBeforeItExitsCompletesExactlyOnce)
{
    fake.script(1, "printf 'early\\n' >&3; printf 'note\\n' >&4; exec 1>&- 2>&- 3>&- 4>&-; sleep 0.3\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setDelegate(&rec);
    ex.performAsynchronousExecutionFor(0, QString());
    ASSERT_TRUE(spinUntil([&] { return ex.outStr() == QLatin1String("early\n"); }));
    EXPECT_TRUE(ex.isRunning());
    ASSERT_TRUE(runToFinish(rec.finished));
    spinFor(400, &clock, 200);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(ex.errorStr(), QStringLiteral("note\n"));
    EXPECT_FALSE(ex.taskDidTerminate());
}

TEST_F(ExecuterTest, SearchRepliesAreSpooledIntoChunkFilesNamedByTime)
{
    // Two replies of more than 51,200 characters; the first ends right after
    // a whole element, without its line end.
    QByteArray first;
    QByteArray second;
    for (int i = 0; i < 1400; ++i) {
        first += QStringLiteral("<item name=\"entry-%1\" size=\"1234\"/>\n").arg(i, 5, 10, QChar('0')).toUtf8();
        second += QStringLiteral("<item name=\"other-%1\" size=\"1234\"/>\n").arg(i, 5, 10, QChar('0')).toUtf8();
    }
    ASSERT_GE(first.size(), 51200);
    fake.write("A", first + "<item name=\"last\"/>");
    fake.write("B", second);
    fake.script(1, "cat \"$dir/A\" >&3; wait_for go; printf '\\n' >&3; cat \"$dir/B\" >&3; wait_for go2; printf 'tail' >&3\n");

    const QString folder = root.path() + QStringLiteral("/spool/search");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setDelegate(&rec);
    ex.performAsynchronousExecutionFor(2, folder);
    ASSERT_TRUE(spinUntil([&] { return rec.readOuts == 1; }));

    const QString stamp = QStringLiteral("2026-01-01 12-00-00-000");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{stamp});
    EXPECT_EQ(readFile(folder + u'/' + stamp), first.chopped(1));
    // The kept element is whole, so it gets its line end now.
    EXPECT_EQ(ex.outStr(), QStringLiteral("<item name=\"last\"/>\n"));

    // A second spool within the same millisecond gets a name of its own.
    fake.touch("go");
    ASSERT_TRUE(spinUntil([&] { return rec.readOuts == 2; }));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{stamp, stamp + "-1"}));
    const QByteArray chunk = readFile(folder + u'/' + stamp + "-1");
    EXPECT_TRUE(chunk.startsWith("<item name=\"last\"/>\n\n<item name=\"other-00000\""));
    EXPECT_TRUE(chunk.endsWith("<item name=\"other-01399\" size=\"1234\"/>"));
    EXPECT_EQ(readFile(folder + u'/' + stamp), first.chopped(1)); // not overwritten

    fake.touch("go2");
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(ex.outStr(), QStringLiteral("tail"));
    EXPECT_EQ(rec.readOuts, 2);
}

TEST_F(ExecuterTest, PasswordReachesOnlyTheChildsEnvironment)
{
    const QString password = QStringLiteral("s3cret-Pw");
    fake.script(1, "signal up; wait_for go; printf 'done\\n' >&3\n");
    fake.script(2, "printf 'out\\n' >&3; printf 'err\\n' >&4\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setPassword(password);
    ex.setDelegate(&rec);

    ex.performAsynchronousExecution();
    ASSERT_TRUE(spinUntil([&] { return fake.exists("up"); }));
    const QString proc = QStringLiteral("/proc/%1/").arg(ex.processId());
    const QByteArray cmdline = readFile(proc + "cmdline");
    const QByteArray environ = readFile(proc + "environ");
    ASSERT_FALSE(cmdline.isEmpty());
    EXPECT_TRUE(cmdline.contains(kTarget.toUtf8()));
    EXPECT_FALSE(cmdline.contains(password.toUtf8()));
    EXPECT_TRUE(environ.split('\0').contains("RSYNC_PASSWORD=" + password.toUtf8()));
    EXPECT_FALSE(qEnvironmentVariableIsSet("RSYNC_PASSWORD"));
    fake.touch("go");
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(ex.outStr(), QStringLiteral("done\n"));

    // The streaming run passes it as well and reports on this thread.
    ex.excecute();
    EXPECT_EQ(fake.password(2), password);
    EXPECT_EQ(rec.outputs, QStringList{"out\n"});
    EXPECT_EQ(rec.errors, QStringList{"err\n"});
    EXPECT_EQ(rec.completions, 1);
    EXPECT_FALSE(qEnvironmentVariableIsSet("RSYNC_PASSWORD"));
}

TEST_F(ExecuterTest, StoppingKillsOnlyItsOwnChild)
{
    fake.script(0, "signal \"up.$n\"; wait_for never\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    prepare(ex, arguments(), fake);
    ex.setDelegate(&rec);
    ex.stopProcess(); // nothing running: nothing happens
    ex.setListingPath(root.path());
    ex.setListingPath(QString());
    EXPECT_EQ(ex.listingFolderPath(), root.path());

    // The daemon's stop: killed, and no completion follows.
    ex.performAsynchronousExecutionFor(0, QString());
    ASSERT_TRUE(spinUntil([&] { return fake.exists("up.1"); }));
    ex.stopProcess();
    ASSERT_TRUE(spinUntil([&] { return !ex.isRunning(); }));
    spinFor(400, &clock, 200);
    EXPECT_EQ(rec.finished, 0);
    EXPECT_EQ(::kill(pid_t(fake.pid(1)), 0), -1);

    // The restore stop: killed, and the run still completes (not retried).
    ex.performAsynchronousExecutionFor(0, QString());
    ASSERT_TRUE(spinUntil([&] { return fake.exists("up.2"); }));
    ex.stopProcessForRestore();
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(fake.runs(), 2);

    // A synchronous run stopped from another thread.
    QString error;
    qint32 pid = 0;
    std::thread stopper([&] {
        for (int i = 0; i < 1000 && !fake.exists("up.3"); ++i)
            QThread::msleep(10);
        ex.stopProcess();
    });
    ex.excecute(&error, &pid);
    stopper.join();
    EXPECT_EQ(fake.runs(), 3);
    EXPECT_FALSE(ex.isRunning());
}

TEST_F(ExecuterTest, ApplicationFormUsesTheAccountRecordAndReportsProgress)
{
    Program::setKind(ProgramKind::Application);
    User::sharedUser()->setVornServerIP(kName);
    User::sharedUser()->setServerIP(kAddress);
    fake.script(1, "printf 'part one\\n' >&3; sleep 0.3; printf 'part two\\n' >&3; printf 'svvorn: getaddrinfo: x\\n' >&4\n");
    fake.script(2, "printf 'fine\\n' >&3\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    ex.setCommandString(fake.program());
    ex.setCommandArguments(arguments());
    ex.setDelegate(&rec);
    ex.shouldShowprogress(true);
    QString error;
    qint32 pid = 0;
    EXPECT_EQ(ex.excecute(&error, &pid), QStringLiteral("fine\n"));
    ASSERT_EQ(fake.runs(), 2);
    // A lookup failure changes the name only; the port stays.
    QStringList patched = arguments();
    patched[5] = kPatchedTarget;
    EXPECT_EQ(fake.argv(2), patched);
    EXPECT_EQ(rec.progress.join(QString()), QStringLiteral("part one\npart two\nfine\n"));
    EXPECT_GE(rec.progress.size(), 4);
    EXPECT_EQ(rec.progress.last(), QStringLiteral("")); // the end of each run's output

    // Its asynchronous run reports without the one-second delay.
    fake.script(3, "printf 'listed\\n' >&3\n");
    ex.performAsynchronousExecutionFor(0, QString());
    ASSERT_TRUE(spinUntil([&] { return !ex.isRunning(); }));
    const qint64 ended = clock.monotonicMs();
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_LT(clock.monotonicMs() - ended, 1000);
    EXPECT_EQ(ex.outStr(), QStringLiteral("listed\n"));
}

TEST_F(ExecuterTest, UtilityWritingItsOwnFilesIsReadWhenItHasEnded)
{
    Program::setKind(ProgramKind::Application);
    const QString out = root.path() + QStringLiteral("/o.txt");
    const QString err = root.path() + QStringLiteral("/e.txt");
    fake.script(1, "printf 'row 1\\nrow 2\\n' >&3; printf 'warning\\n' >&4\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    ex.setCommandString(fake.program());
    ex.setCommandArguments({"--encode", "--password-file=/run/pw", "--xml-output", "--a", "--b", "--c", "--d", "--f",
                            "--o=" + out, "--e=" + err, kPort, kTarget});
    ex.setDelegate(&rec);
    ex.performSynchronousExecutionFor(3, QString());
    ASSERT_TRUE(runToFinish(rec.finished));
    EXPECT_EQ(ex.outStr(), QStringLiteral("row 1\nrow 2\n"));
    EXPECT_EQ(ex.errorStr(), QStringLiteral("warning\n"));
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(err));
    EXPECT_EQ(ex.processId(), fake.pid(1));
}

// An output file larger than one 5 MiB slice, with a two-byte character
// split by the slice boundary: the character arrives whole, not as two
// Mac OS Roman characters or a replacement mark.
TEST_F(ExecuterTest, AnOutputFileReadInSlicesKeepsACharacterSplitAtTheBoundary)
{
    Program::setKind(ProgramKind::Application);
    const QString out = root.path() + QStringLiteral("/o.txt");
    const QString err = root.path() + QStringLiteral("/e.txt");
    // 5,242,879 bytes of "a", then "é" (C3 A9) across the boundary.
    fake.script(1, "head -c 5242879 /dev/zero | tr '\\000' a >&3; printf '\\303\\251\\nend\\n' >&3\n");
    CommandRecorder rec;
    SVCommandExcecuter ex;
    ex.setCommandString(fake.program());
    ex.setCommandArguments({"--encode", "--password-file=/run/pw", "--xml-output", "--a", "--b", "--c", "--d", "--f",
                            "--o=" + out, "--e=" + err, kPort, kTarget});
    ex.setDelegate(&rec);
    ex.performSynchronousExecutionFor(3, root.path());
    ASSERT_TRUE(runToFinish(rec.finished));
    const QString text = ex.outStr();
    EXPECT_TRUE(text.endsWith(QStringLiteral("a\u00e9\nend\n"))) << text.right(12).toStdString();
    EXPECT_FALSE(text.contains(QChar(0xFFFD)));
    EXPECT_FALSE(QFile::exists(out));
}

// Stop asks the utility to terminate, so it can end its work cleanly (a
// child that traps TERM sees it); one that ignores TERM still ends, killed
// after the grace. Both stops, for asynchronous runs and for synchronous
// runs stopped from another thread, on the system clock.
TEST(ExecuterStop, TheUtilityIsAskedToTerminateAndEndsEvenWhenItIgnoresIt)
{
    Program::setKind(ProgramKind::Daemon);
    TestRoot root;
    const QString script = root.path() + "/utility.sh";
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "if [ \"$2\" = trap ]; then trap 'echo TERM > \"$1/term\"; exit 7' TERM; else trap '' TERM; fi\n"
                "echo $$ > \"$1/up\"\n"
                "while :; do sleep 0.05; done\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    enum class Stop { Process, ForRestore };
    struct Case {
        Stop stop;
        bool synchronous;
        bool trapsTerm;
    };
    const Case cases[] = {
        {Stop::Process, false, true},  {Stop::Process, false, false},  {Stop::ForRestore, false, true},
        {Stop::ForRestore, false, false}, {Stop::Process, true, true}, {Stop::ForRestore, true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString folder = root.path() + QStringLiteral("/run%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(folder));
        SCOPED_TRACE(n);
        SVCommandExcecuter ex;
        CommandRecorder rec;
        ex.setDelegate(&rec);
        ex.setCommandString(script);
        ex.setCommandArguments({folder, c.trapsTerm ? "trap" : "ignore"});
        const auto up = [&] { return QFile::exists(folder + "/up"); };
        const auto stop = [&] { c.stop == Stop::Process ? ex.stopProcess() : ex.stopProcessForRestore(); };
        if (c.synchronous) {
            std::thread stopper([&] {
                for (int i = 0; i < 3000 && !up(); ++i)
                    QThread::msleep(10);
                stop();
            });
            QString error;
            qint32 pid = 0;
            ex.excecute(&error, &pid);
            stopper.join();
        } else {
            ex.performAsynchronousExecutionFor(0, QString());
            ASSERT_TRUE(spinUntil(up, 30000));
            stop();
            ASSERT_TRUE(spinUntil([&] { return !ex.isRunning(); }, 30000));
        }
        EXPECT_EQ(QFile::exists(folder + "/term"), c.trapsTerm);
        const pid_t pid = pid_t(readFile(folder + "/up").trimmed().toInt());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(spinUntil([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }, 30000));
    }
}
