/*
 * Checks that a program is not started as root when another user could change a path it names, its
 * working directory or the program itself. The fixture lays out folders with different owners and
 * modes under a test root. The tests then go from judging one path, through judging a whole
 * command line, to real starts with QProcess. Handing files to other uids takes root, so without
 * it the tests are skipped.
 */
#include "platform/ProcessStarts.h"

#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The expected texts "uid 65534" below spell out this number, so the two must change together.
const uid_t kNobody = 65534;

// lchown would change a link itself, but chmod follows it to its target, so pass only real files
// and folders here.
bool own(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0
           && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// gtest builds a new fixture object for each test, so the links and files one test adds are laid
// out on its own TestRoot and do not carry over to the next.
class ProcessStartsTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT in here also keeps the test body from running, so the bodies can
    // rely on the whole tree being there.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the check is root's: run as root";
        // The test root lies in the temporary folder (sticky, everyone's):
        // its own folder is root's, as a run folder of the daemon is.
        top = root.path();
        ASSERT_TRUE(own(top, 0, 0, 0700));
        ASSERT_TRUE(QDir().mkpath(top + "/runs/acct"));
        ASSERT_TRUE(own(top + "/runs", 0, 0, 0711));
        ASSERT_TRUE(QDir().mkpath(top + "/home/nobody/.local"));
        ASSERT_TRUE(own(top + "/home/nobody", kNobody, kNobody, 0700));
        ASSERT_TRUE(QDir().mkpath(top + "/shared"));
        // Owned by root but writable by its group, which is why a path below it is expected to be
        // reported as reachable by "group 100".
        ASSERT_TRUE(own(top + "/shared", 0, 100, 0775));
        ASSERT_TRUE(QDir().mkpath(top + "/sticky/roots"));
        // In a sticky folder anyone may add a name, but only the owner of an entry, the folder's
        // owner or root may rename or remove it. So root's existing folder roots counts as out of
        // reach, while "not made yet" could be created first by anyone.
        ASSERT_TRUE(own(top + "/sticky", 0, 0, 01777));
        QFile f(top + "/runs/acct/list.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
    }

    TestRoot root;
    QString top;
};

TEST_F(ProcessStartsTest, APathIsRootsOnlyWhenNoFolderOnTheWayCanBeChangedByAnotherUser)
{
    // A link in a root folder into the user's home, and one the user made.
    ASSERT_EQ(::symlink(QFile::encodeName(top + "/home/nobody").constData(),
                        QFile::encodeName(top + "/runs/to-home").constData()),
              0);
    // This link leads to root's own folder, yet it lies in the user's folder, where the user can
    // point it elsewhere. The path through it is therefore reachable although its target is not.
    ASSERT_EQ(::symlink(QFile::encodeName(top + "/runs/acct").constData(),
                        QFile::encodeName(top + "/home/nobody/to-runs").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(top + "/runs/acct").constData(),
                        QFile::encodeName(top + "/runs/to-acct").constData()),
              0);
    // A file of the user's in a root folder.
    QFile f(top + "/runs/acct/users.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(own(top + "/runs/acct/users.txt", kNobody, kNobody, 0600));

    // A path need not exist: "not yet there/out.txt" is judged by the folders above it that do.
    // who is the text expected back, empty when no other user can reach the path.
    struct Case {
        const char *path;
        bool reachable;
        const char *who;
    } cases[] = {
        {"/runs/acct/list.txt", false, ""},
        {"/runs/acct/not yet there/out.txt", false, ""},
        {"/runs/to-acct/list.txt", false, ""},
        {"/home/nobody", true, "uid 65534"},
        {"/home/nobody/.local/out.txt", true, "uid 65534"},
        {"/home/nobody/to-runs/list.txt", true, "uid 65534"},
        {"/runs/to-home/.local/out.txt", true, "uid 65534"},
        {"/runs/acct/users.txt", true, "uid 65534"},
        {"/shared/out.txt", true, "group 100"},
        {"/sticky/roots/out.txt", false, ""},
        {"/sticky/not made yet", true, "everyone"},
        {"/sticky", true, "everyone"},
    };
    for (const Case &c : cases) {
        QString where, who;
        EXPECT_EQ(ProcessStarts::reachableByUsers(top + c.path, &where, &who), c.reachable) << c.path;
        EXPECT_EQ(who, QString::fromLatin1(c.who)) << c.path;
    }
}

TEST_F(ProcessStartsTest, AStartAsRootIsRefusedForAnyPathItNamesThatAUserCanChange)
{
    const QString program = QStringLiteral("/bin/true");
    const QString own = top + "/runs/acct/list.txt";
    const QString users = top + "/home/nobody/.local/out.txt";
    // A path is an argument that starts with a slash, or the part after "=" when that does. The
    // remote user@host::home/e contains a slash but does not start with one, so it is left out, as
    // are the empty value and the port.
    EXPECT_EQ(ProcessStarts::pathsNamed({"--encode", "--o=/a/b", "-x=/c", "/d", "user@host::home/e", "--proxy=",
                                         "--port=443"}),
              (QStringList{"/a/b", "/c", "/d"}));
    // The fifth case repeats an argument that the first one admits, so its refusal comes from the
    // working directory alone.
    struct Case {
        QStringList arguments;
        QString workingDirectory;
        bool asUser;
        bool admitted;
    } cases[] = {
        {{"--files-from=" + own, "--o=" + own, own}, QString(), false, true},
        {{"--files-from=" + own, "--o=" + users}, QString(), false, false},
        {{"--temp=" + top + "/home/nobody"}, QString(), false, false},
        {{users}, QString(), false, false},
        {{"--o=" + own}, top + "/home/nobody", false, false},
        // As the user, the user's rights bound the child.
        {{"--o=" + users}, top + "/home/nobody", true, true},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(ProcessStarts::admit("test", program, c.arguments, c.workingDirectory, c.asUser, &why), c.admitted)
            << c.arguments.join(' ').toStdString();
        EXPECT_EQ(why.isEmpty(), c.admitted) << why.toStdString();
    }
    // A program a user can replace is never run as root.
    ASSERT_TRUE(QFile::copy("/bin/true", top + "/home/nobody/true"));
    // The copy belongs to root, but it lies in the user's folder, where the user can swap it for
    // another file. With no arguments and no working directory, only the program can cause this
    // refusal.
    EXPECT_FALSE(ProcessStarts::admit("test", top + "/home/nobody/true", {}, QString(), false, nullptr));
}

TEST_F(ProcessStartsTest, ARefusedStartRunsNothingIsTracedAndReachesTheCaller)
{
    QStringList traced;
    ProcessStarts::setTrace([&](const QString &line) { traced << line; });
    const QString marker = top + "/home/nobody/.local/made-by-root";

    QProcess touch;
    touch.setProgram("/usr/bin/touch");
    touch.setArguments({marker});
    QString why;
    ASSERT_FALSE(ProcessStarts::start("the test's touch", touch, false, &why));
    EXPECT_TRUE(why.contains(marker)) << why.toStdString();
    EXPECT_TRUE(why.contains("uid 65534")) << why.toStdString();
    EXPECT_TRUE(ProcessStarts::wasRefused(touch));
    EXPECT_EQ(touch.state(), QProcess::NotRunning);
    EXPECT_FALSE(touch.waitForStarted(1000));
    // Counted before the further attempts below, so it shows that one refusal writes one line.
    ASSERT_EQ(traced.size(), 1);
    EXPECT_TRUE(traced.first().startsWith("Start refused (the test's touch): touch is not started as root"))
        << traced.first().toStdString();

    // A caller that hears of failed starts through the signal hears it.
    bool failed = false;
    QObject::connect(&touch, &QProcess::errorOccurred, [&](QProcess::ProcessError e) { failed = e == QProcess::FailedToStart; });
    ASSERT_FALSE(ProcessStarts::start("the test's touch", touch, false, nullptr, QIODevice::ReadWrite,
                                      ProcessStarts::OnRefusal::Signal));
    // The signal may come during start() or later from the event loop. The loop covers both: it
    // ends as soon as failed is set and gives up after 100 rounds.
    for (int i = 0; i < 100 && !failed; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(failed);
    QProcess detached;
    detached.setProgram("/usr/bin/touch");
    detached.setArguments({marker});
    EXPECT_FALSE(ProcessStarts::startDetached("the test's touch", detached, false, nullptr));
    // Looked at only after all three refused attempts, so it covers the plain, the signalling and
    // the detached start together.
    EXPECT_FALSE(QFile::exists(marker));

    // A start on root's own folder goes, and a later refusal is not left
    // on the object.
    touch.setArguments({top + "/runs/acct/made"});
    ASSERT_TRUE(ProcessStarts::start("the test's touch", touch, false, &why));
    EXPECT_FALSE(ProcessStarts::wasRefused(touch));
    // The file is made by the child process, so the test waits for its end before looking for it.
    ASSERT_TRUE(touch.waitForFinished(30000));
    EXPECT_TRUE(QFile::exists(top + "/runs/acct/made"));
    // The trace function writes to the local list traced, so it is taken off before that list goes
    // out of scope. A later start in this process could otherwise write to a list that is gone.
    ProcessStarts::setTrace(nullptr);
}

} // namespace
