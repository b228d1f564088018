// A classic account's login check in a job runner run: between failed
// tries the account-details script is asked (at most once a minute, never
// in the daemon's first five minutes), the server names it gives reach the
// account's schedule records and login file with the host-map entries, and
// the next try connects to the server it named. The tries run a fake rsync
// that passes only against one server and logs what it was given.
#include "older/RsyncOperationManager.h"
#include "runner/RunnerLoginServers.h"

#include "model/SolvaneScheduleItem.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "older/OlderEngineRun.h"

#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account is used in three ways: it names the folder of the login file, picks the schedule
// records to change, and is itself a key in the login file, whose value is the mapped storage
// host.
const QString kAccount = QStringLiteral("classic@example.com");
const QString kProfile = QStringLiteral("nobody");
// Fixed here because ownership is compared with it; SetUp skips the tests where the local nobody
// has another uid.
constexpr uid_t kOwner = 65534;

// takeCall only answers whether a call is due and notes the time when it is. It does not run the
// script, so an empty function will do for the constructor.
TEST(RunnerLoginServersTest, TheScriptIsAskedAtMostOnceAMinuteAndNotRightAfterStartUp)
{
    const QDateTime start(QDate(2027, 1, 5), QTime(9, 0));
    RunnerLoginServers servers({}, start);
    struct Case {
        // Seconds since the daemon's start. 300 is the first moment allowed. After the call at
        // 300, 360 is exactly 60 seconds later and refused, and 361 is allowed. Account b may call
        // at 362, one second after a, but not at 400, which is 38 seconds after its own call.
        qint64 secs;
        QString account;
        bool due;
    } cases[] = {
        {299, "a", false}, // the daemon's first five minutes
        {300, "a", true},  {360, "a", false}, // one minute is not more than one
        {361, "a", true},  {362, "b", true},  // each account on its own
        {400, "b", false},
    };
    // The cases share one object and their order matters: each call granted starts the minute that
    // the later rows of that account are measured against.
    for (const Case &c : cases)
        EXPECT_EQ(servers.takeCall(c.account, start.addSecs(c.secs)), c.due) << c.secs << " " << c.account.toStdString();
}

TEST(RunnerLoginServersTest, TheLoginFileGetsTheServersAndTheHostMapEntries)
{
    // The two lookups go opposite ways between web and storage hosts. "www" belongs to store1, and
    // a host that is in no table gives an empty string, which withServers takes as a reason to
    // leave out the map entries.
    EXPECT_EQ(RunnerLoginServers::webHostOf("store2.solvane.invalid"), "web2.solvane.invalid");
    EXPECT_EQ(RunnerLoginServers::storageHostOf("www.solvane.invalid"), "store1.solvane.invalid");
    EXPECT_EQ(RunnerLoginServers::storageHostOf("elsewhere.example"), "");

    struct Case {
        const char *name;
        QVariantMap before;
        RunnerLoginServers::Servers servers;
        // The whole dictionary is compared, so a lost key fails as much as an extra one. In the
        // first row web2 leads to store2, which gives store2 to s9.example and the account to
        // store2. In the second the file's own web3 leads to store3, and there is no entry from
        // s9.example to a web host since none was named.
        QVariantMap after;
    } cases[] = {
        {"a mapped web host",
         {{"Username", kAccount}},
         {"s9.example", "web2.solvane.invalid"},
         {{"Username", kAccount},
          {"UserAtServer", "c1@s9.example::havrel"},
          {"quotaServername", "web2.solvane.invalid"},
          {"serverName", "s9.example"},
          {"store2.solvane.invalid", "s9.example"},
          {"s9.example", "web2.solvane.invalid"},
          {kAccount, "store2.solvane.invalid"}}},
        {"no web host named: the file's own is mapped, not rewritten",
         {{"quotaServername", "web3.solvane.invalid"}},
         {"s9.example", ""},
         {{"UserAtServer", "c1@s9.example::havrel"},
          {"quotaServername", "web3.solvane.invalid"},
          {"serverName", "s9.example"},
          {"store3.solvane.invalid", "s9.example"},
          {kAccount, "store3.solvane.invalid"}}},
        {"a web host of no table: no map entries",
         {},
         {"s9.example", "w.example"},
         {{"UserAtServer", "c1@s9.example::havrel"},
          {"quotaServername", "w.example"},
          {"serverName", "s9.example"},
          {"s9.example", "w.example"}}},
    };
    // The login target is passed in ready-made and lands under UserAtServer unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(RunnerLoginServers::withServers(c.before, kAccount, c.servers, "c1@s9.example::havrel"), c.after) << c.name;
}

// Lays out nobody's login file and schedule archive below the test root, with a fake rsync and a
// fake clock. runLogin then drives the manager's login check, which turns to the installed
// RunnerLoginServers between tries; the tests read the result from the rsync log, the run's
// criticalText and the files.
class RunnerLoginTries : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (the profile's files belong to nobody)";
        const std::optional<uid_t> nobody = Processes::uidForUserName(kProfile);
        if (!nobody || *nobody != kOwner)
            GTEST_SKIP() << "needs the local user nobody (uid 65534)";
        // From here on Timing reads the fixture's clock. No test moves it, so all tries of a run
        // fall at the same moment.
        Timing::setClock(&clock);
        work = root.makeDir("/run/work");
        log = work + "/rsync.log";
        rsync = work + "/rsync";
        QFile script(rsync);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each run logs its arguments and the password from its environment. With -n first it
        // prints code=0 if the arguments end in the good server, else code=5. The script itself
        // exits with 0 in both cases, so the check has to read the answer from the printed text.
        script.write("#!/bin/sh\n"
                     "echo \"$* pw=$RSYNC_PASSWORD\" >> '" + log.toUtf8() + "'\n"
                     "[ \"$1\" = -n ] || exit 0\n"
                     "case \"$*\" in\n"
                     "  *@good.example::havrel) echo '_exit_cleanup(code=0, file=main.c, line=1): about to call exit(0)' ;;\n"
                     "  *) echo '_exit_cleanup(code=5, file=main.c, line=1): about to call exit(5)' ;;\n"
                     "esac\n");
        // Closing flushes the script, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        ASSERT_EQ(::chmod(QFile::encodeName(rsync).constData(), 0755), 0);

        const QString home = root.file("/home/nobody");
        archive = home + "/.local/share/Solvane/Schedules.archive";
        login = home + "/.local/share/Solvane/Accounts/" + kAccount + "/LoginDetails.plist";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(login).path()));
        // Walks up from the account's folder to the home folder, which is included, as the path
        // gets shorter with each step. mkpath ran as root, so without this the folders would be
        // root's and not the profile's.
        for (QString f = QFileInfo(login).path(); f.size() >= home.size(); f = QFileInfo(f).path())
            ASSERT_EQ(::chown(QFile::encodeName(f).constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(PropertyList::writeFile(login, QVariantMap{{"Username", kAccount}}));
        ASSERT_EQ(::chown(QFile::encodeName(login).constData(), kOwner, kOwner), 0);
        // Both records have the same profile and the same old server and differ in the account, so
        // an update that picks records by profile or server would change the wrong one.
        SolvaneScheduleItem mine, other;
        mine.setProfileName(kProfile);
        other.setProfileName(kProfile);
        mine.setSolvaneUserName(kAccount);
        mine.setUsername(kAccount + ": " + kProfile);
        mine.setServerName("old.example");
        other.setSolvaneUserName("other@example.com");
        other.setUsername("other@example.com: " + kProfile);
        other.setServerName("old.example");
        // The order counts: the tests expect the account's own record at index 0 and the other one
        // at index 1.
        ASSERT_TRUE(writeScheduleArchive(archive, {mine, other}, kOwner));
    }
    // Runs after a skipped SetUp as well. The clock is a member of the fixture, so Timing must let
    // go of it before the fixture is destroyed.
    void TearDown() override { Timing::setClock(nullptr); }

    RsyncOperationManager::Setup setup() const
    {
        RsyncOperationManager::Setup s;
        s.kind = RsyncOperationManager::Kind::Backup;
        s.executable = rsync;
        s.user = "c1";
        s.server = "old.example";
        s.password = "pw-1";
        s.ssl = false;
        s.directPort = "65368";
        s.loginCheck = true;
        s.account = kAccount;
        s.profile = kProfile;
        return s;
    }
    // Runs the login check of one engine start; the try lines of the log.
    QStringList runLogin(OlderEngineRun &run, bool tunnel = false, QStringList *sessionLines = nullptr)
    {
        RsyncOperationManager::Setup s = setup();
        s.ssl = tunnel;
        s.tunnelBase = work + "/tunnel";
        RsyncOperationManager manager(s);
        // Connected before the run starts so that no session line is missed.
        if (sessionLines)
            manager.sessionLine = [sessionLines](const QString &line) { *sessionLines << line; };
        manager.runStarts();
        bool went = false;
        // The callback comes when the check has ended, whether it passed or failed;
        // run.criticalText tells which. It may come after beforeLaunch has returned, hence the
        // wait of up to 30 seconds.
        manager.beforeLaunch(run, 0, work + "/SourceA", [&] { went = true; });
        EXPECT_TRUE(waitFor([&] { return went; }, 30000)) << "the login check did not end";
        QFile f(log);
        QStringList tries;
        // A log that does not exist gives an empty list: no rsync ran.
        if (f.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(f.readAll()).split('\n'))
                if (line.startsWith("-n "))
                    tries << line;
        return tries;
    }

    Timing::FakeClock clock{QDateTime(QDate(2027, 1, 5), QTime(9, 0))};
    TestRoot root;
    QString work, log, rsync, archive, login;
};

TEST_F(RunnerLoginTries, TheScriptNamesTheServerAndTheNextTryPasses)
{
    // Atomic, so the count holds even if the script function is called from another thread.
    std::atomic<int> calls{0};
    RunnerLoginServers servers(
        [&](const QString &account, const QString &profile) -> std::optional<RunnerLoginServers::Servers> {
            ++calls;
            EXPECT_EQ(account, kAccount);
            EXPECT_EQ(profile, kProfile);
            return RunnerLoginServers::Servers{"good.example", "web2.solvane.invalid"};
        },
        clock.now().addSecs(-600));
    // The manager is not handed this object; it finds it through the installation, which therefore
    // comes before runLogin.
    ClassicLoginServers::install(&servers);
    OlderEngineRun run;
    const QStringList tries = runLogin(run);
    EXPECT_TRUE(run.criticalText.isEmpty()) << run.criticalText.toStdString();
    // An assertion, since the lines below index both tries: the first fails at old.example, the
    // script then names good.example, and the second passes there.
    ASSERT_EQ(tries.size(), 2) << tries.join('\n').toStdString();
    EXPECT_TRUE(tries[0].contains("c1@old.example::havrel"));
    EXPECT_TRUE(tries[1].contains("c1@good.example::havrel"));
    EXPECT_EQ(calls.load(), 1);
    // The password only in the child's environment.
    EXPECT_TRUE(tries[1].endsWith("pw=pw-1"));
    // In the log the arguments are followed by a space and "pw=". A password among them would show
    // as "pw-1 " with that space, while the one from the environment ends the line.
    EXPECT_FALSE(tries[1].contains("pw-1 "));
    // The variable must not be left in the environment of the daemon's own process either.
    EXPECT_FALSE(qEnvironmentVariableIsSet("RSYNC_PASSWORD"));

    const QList<SolvaneScheduleItem> items = readScheduleArchive(archive, kOwner, kProfile).items;
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].serverName(), "good.example");
    EXPECT_EQ(items[0].quotaServername(), "web2.solvane.invalid");
    EXPECT_EQ(items[0].userAtServer(), "c1@good.example::havrel");
    EXPECT_EQ(items[1].serverName(), "old.example") << "another account's record changed";
    const QVariantMap details = PropertyList::readDictionary(login);
    EXPECT_EQ(details.value("serverName").toString(), "good.example");
    // Not named by the script: store2 is derived from the web host web2 and stored under the
    // account as key.
    EXPECT_EQ(details.value(kAccount).toString(), "store2.solvane.invalid");
    struct stat st{};
    // The file is rewritten by a process running as root and must still belong to the profile's
    // user, or the user's own programs could lose access to it.
    ASSERT_EQ(::stat(QFile::encodeName(login).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
}

TEST_F(RunnerLoginTries, NoScriptRightAfterStartUpAndOneCallAMinuteAtMost)
{
    struct Case {
        const char *name;
        // Counted back from the fixed clock: 120 seconds is inside the first five minutes, 600 is
        // past them.
        qint64 startedSecsAgo;
        int calls;
    } cases[] = {
        {"the daemon's first five minutes: no call", 120, 0},
        // The clock stands still: the one call of the minute, then none.
        {"a script that names nothing: one call", 600, 1},
    };
    for (const Case &c : cases) {
        // The script appends to its log, so without this the second case would count the tries of
        // the first as well.
        QFile::remove(log);
        std::atomic<int> calls{0};
        RunnerLoginServers servers(
            [&](const QString &, const QString &) -> std::optional<RunnerLoginServers::Servers> {
                ++calls;
                // Naming nothing leaves the server as it was, so each try goes to old.example
                // again.
                return std::nullopt;
            },
            clock.now().addSecs(-c.startedSecsAgo));
        // Each case installs an object of its own, with no calls noted yet, so the cases do not
        // share a minute.
        ClassicLoginServers::install(&servers);
        OlderEngineRun run;
        const QStringList tries = runLogin(run);
        EXPECT_EQ(run.criticalText, RsyncOperationManager::loginFailedText()) << c.name;
        EXPECT_EQ(tries.size(), RsyncOperationManager::kLoginAttempts) << c.name;
        EXPECT_EQ(calls.load(), c.calls) << c.name;
        for (const QString &t : tries)
            EXPECT_TRUE(t.contains("c1@old.example::havrel")) << c.name;
    }
    // value(0) gives a default item if the archive could not be read, so the test then fails on
    // the name instead of on a bad index.
    EXPECT_EQ(readScheduleArchive(archive, kOwner, kProfile).items.value(0).serverName(), "old.example");
}

// The tries are numbered 0 to 5: a login through the tunnel that keeps
// failing is still tunnelled at its third try and goes direct, with one
// session line, from its fourth on. Here no tunnel starts: a tunnelled try
// then fails without rsync, which only the direct tries run.
TEST_F(RunnerLoginTries, ATunnelledCheckGoesDirectFromItsFourthTry)
{
    // The trace read below is written in this folder.
    ASSERT_TRUE(QDir().mkpath(root.file("/var/log/solvane")));
    // The daemon counts as just started, so no call is due and the empty script function is not
    // reached.
    RunnerLoginServers servers({}, clock.now());
    ClassicLoginServers::install(&servers);
    OlderEngineRun run;
    QStringList sessionLines;
    const QStringList tries = runLogin(run, true, &sessionLines);
    EXPECT_EQ(run.criticalText, RsyncOperationManager::loginFailedText());
    // Of the six tries the first three need the tunnel and never reach rsync, which leaves 6 - 3 =
    // 3 lines in the log.
    ASSERT_EQ(tries.size(), RsyncOperationManager::kLoginAttempts - 3) << tries.join('\n').toStdString();
    for (const QString &t : tries)
        EXPECT_TRUE(t.contains("--port=65368 c1@old.example::havrel")) << t.toStdString();
    // Exactly one: the line belongs to the switch and is not repeated for the fifth and sixth try.
    EXPECT_EQ(sessionLines.count(QStringLiteral("Primary connection has failed. Switching to alternate connection. Reason : "
                                                "Connection may fail if the firewall settings do not allow necessary "
                                                "privileges for the application to run.")),
              1)
        << sessionLines.join('\n').toStdString();
    // One line for each of the three tunnelled tries.
    EXPECT_EQ(sessionLines.filter("The secure connection to the server could not be opened for login attempt").size(), 3)
        << sessionLines.join('\n').toStdString();
    // Each try's output is read as the login's answer; a tunnelled try
    // without its tunnel says so.
    QFile trace(root.file("/var/log/solvane/InteractiveTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray text = trace.readAll();
    EXPECT_EQ(text.count(": Start of isLoginSuccess  "), RsyncOperationManager::kLoginAttempts - 3) << text.right(3000).toStdString();
    // The trace counts these tries from 1, so 1 to 3 here are the tries numbered 0 to 2.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(text.contains(QByteArray("Login check ") + QByteArray::number(i) + " of c1: failed (its tunnel did not start)"))
            << i << text.right(3000).toStdString();
    EXPECT_TRUE(text.contains("The login through the TLS tunnel failed 3 times; the run tries directly"));
}

} // namespace
