// The processes of this program, as the change watcher's self-filter asks.
#include "platform/OwnProcesses.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(OwnProcessesTest, ThisProcessAndItsChildrenEvenJustAfterTheyEnded)
{
    EXPECT_TRUE(OwnProcesses::isOwn(::getpid()));
    EXPECT_FALSE(OwnProcesses::isOwn(1)) << "another program's process";
    EXPECT_FALSE(OwnProcesses::isOwn(0));

    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/true", "true", static_cast<char *>(nullptr));
        ::_exit(9);
    }
    ASSERT_GT(child, 0);
    OwnProcesses::add(child, "/bin/true");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    OwnProcesses::remove(child);
    // Its last changes reach the watcher after this point.
    EXPECT_TRUE(OwnProcesses::isOwn(child));
}

} // namespace
