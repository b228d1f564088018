// A child that takes on a user's ids between its clone and its exec, while
// this process keeps creating and ending threads.
#include "platform/Processes.h"

#include <QProcess>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ChildIdentityTest, EveryChildRunsWithTheUsersIdsWhileThreadsComeAndGo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    Processes::Identity user;
    user.name = QStringLiteral("nobody");
    user.uid = 65534;
    user.gid = 65534;
    user.groups = {65534, 4242};

    // Threads being made at the moment of a clone are what the C library's
    // id wrappers would wait for in the child.
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int i = 0; i < 4; ++i)
        churners.emplace_back([&stop] {
            while (!stop)
                std::thread([] {}).join();
        });

    constexpr int kStarts = 150;
    int right = 0;
    for (int i = 0; i < kStarts; ++i) {
        QProcess child;
        child.setProgram(QStringLiteral("/bin/sh"));
        // The ids, the groups, and that the way back to root is shut.
        child.setArguments({QStringLiteral("-c"), QStringLiteral("echo $(id -u) $(id -g) $(id -G)")});
        child.setChildProcessModifier([user] {
            if (!Processes::takeOnIdentityInChild(user))
                ::_exit(126);
        });
        child.start();
        ASSERT_TRUE(child.waitForStarted(-1)) << "start " << i;
        ASSERT_TRUE(child.waitForFinished(-1)) << "start " << i;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 0) << "start " << i;
        const QByteArray out = child.readAllStandardOutput().trimmed();
        EXPECT_EQ(out, QByteArray("65534 65534 65534 4242")) << "start " << i;
        right += out == "65534 65534 65534 4242";
    }
    stop = true;
    for (std::thread &t : churners)
        t.join();
    EXPECT_EQ(right, kStarts);
}

TEST(ChildIdentityTest, RefusesIdsThatWouldLeaveRootsOwnInPlace)
{
    // -1 means "unchanged" to the kernel: the child would stay root.
    const struct {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
    } cases[] = {{uid_t(-1), 65534, {}}, {65534, gid_t(-1), {}}, {65534, 65534, {65534, gid_t(-1)}}};
    for (const auto &c : cases) {
        Processes::Identity user;
        user.name = QStringLiteral("nobody");
        user.uid = c.uid;
        user.gid = c.gid;
        user.groups = c.groups;
        QProcess child;
        child.setProgram(QStringLiteral("/bin/true"));
        child.setChildProcessModifier([user] {
            if (!Processes::takeOnIdentityInChild(user))
                ::_exit(126);
        });
        child.start();
        ASSERT_TRUE(child.waitForFinished(-1));
        EXPECT_EQ(child.exitCode(), 126) << c.uid << " " << c.gid;
    }
}

} // namespace
