// A thread that takes on a user's file-system identity opens what that
// user may open, and only that thread does: the rest of the process keeps
// root's rights, and the thread gets its own back at the end of the scope
// and for a pause inside it.
#include "platform/ThreadFsIdentity.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// errno of an open of path for reading, 0 when it opened.
int openError(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

TEST(ThreadFsIdentity, OnlyTheThreadTakesOnTheUsersRightsUntilItsScopeEnds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::optional<Processes::Identity> nobody = Processes::identityOfUser(QStringLiteral("nobody"));
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    TestRoot root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    // Root's own file, and one the user may read only through their group.
    const QString rootOnly = root.writeFile("/root-only.txt", "secret");
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0600), 0);
    const QString groupOnly = root.writeFile("/group-only.txt", "shared");
    ASSERT_EQ(::chown(QFile::encodeName(groupOnly).constData(), 0, nobody->gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(groupOnly).constData(), 0040), 0);

    std::mutex lock;
    std::condition_variable changed;
    int step = 0;
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return step >= s; });
    };
    auto advance = [&] {
        std::lock_guard<std::mutex> l(lock);
        ++step;
        changed.notify_all();
    };
    int asUser = -1, asUserGroup = -1, paused = -1, afterPause = -1, after = -1;
    bool taken = false;
    std::thread walker([&] {
        {
            ThreadFsIdentity identity(*nobody);
            taken = identity.taken();
            EXPECT_EQ(ThreadFsIdentity::current(), &identity);
            asUser = openError(rootOnly);
            asUserGroup = openError(groupOnly);
            advance();   // the other thread looks while this one is the user
            waitFor(2);
            {
                const ThreadFsIdentity::Pause own(&identity);
                {
                    // A pause inside a pause leaves root's rights in force.
                    const ThreadFsIdentity::Pause again(ThreadFsIdentity::current());
                }
                paused = openError(rootOnly);
            }
            afterPause = openError(rootOnly);
        }
        EXPECT_EQ(ThreadFsIdentity::current(), nullptr);
        after = openError(rootOnly);
    });
    waitFor(1);
    const int otherThread = openError(rootOnly);
    advance();
    walker.join();

    ASSERT_TRUE(taken);
    EXPECT_EQ(asUser, EACCES);
    EXPECT_EQ(asUserGroup, 0) << "the user's group gave no rights";
    EXPECT_EQ(otherThread, 0) << "another thread lost root's rights";
    EXPECT_EQ(paused, 0) << "a pause inside a pause took the user's rights back";
    EXPECT_EQ(afterPause, EACCES) << "the pause did not give the user's rights back";
    EXPECT_EQ(after, 0);
    EXPECT_EQ(openError(rootOnly), 0);
}

} // namespace
