// Restored items handed to their user by root: everything below each
// named item of the restore folder, but never through a link (a planted
// link keeps its owner and its target is untouched) and never outside the
// folder's own entries.
#include "runner/RunnerRestoredItems.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

uid_t ownerOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_uid;
}

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

// A user's home with its restore location, and a root folder outside it.
class RunnerRestoredItemsHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        home = root.makeDir("/home/nobody");
        restored = home + "/Restored";
        outside = root.makeDir("/etc-like");
    }
    TestRoot root;
    QString home, restored, outside;
};

TEST_F(RunnerRestoredItemsHandOver, OwnersChangeBelowTheNamedItemsAndNeverThroughALink)
{
    touch(outside + "/secret");
    ASSERT_TRUE(QDir().mkpath(restored + "/docs/sub"));
    touch(restored + "/docs/a.txt");
    touch(restored + "/docs/sub/b.txt");
    touch(restored + "/single.txt");
    touch(restored + "/not-asked.txt");
    // Links the user planted: inside an item, and as an item of its own.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/secret").constData(), QFile::encodeName(restored + "/docs/sub/link").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(restored + "/linked").constData()), 0);

    const RunnerRestoredItems::Result result = RunnerRestoredItems::handOver(
        home, restored, {"docs", "single.txt", "linked", "..", "docs/../..", "", "missing"}, kNobody, kNobody);
    EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_EQ(result.changed, 5) << "docs, docs/sub, the two files below them and single.txt";
    for (const char *path : {"/docs", "/docs/a.txt", "/docs/sub", "/docs/sub/b.txt", "/single.txt"})
        EXPECT_EQ(ownerOf(restored + path), kNobody) << path;
    EXPECT_EQ(ownerOf(restored + "/not-asked.txt"), 0u) << "only the named items";
    EXPECT_EQ(ownerOf(restored + "/docs/sub/link"), 0u) << "the link itself is left alone";
    EXPECT_EQ(ownerOf(restored + "/linked"), 0u);
    EXPECT_EQ(ownerOf(outside), 0u) << "a link's target is never reached";
    EXPECT_EQ(ownerOf(outside + "/secret"), 0u);
    EXPECT_EQ(result.refused, (QStringList{"docs/sub/link", "linked", "..", "docs/../..", ""}));

    // A restore folder reached through a link is not opened at all.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(home + "/Elsewhere").constData()), 0);
    const RunnerRestoredItems::Result through = RunnerRestoredItems::handOver(home, home + "/Elsewhere", {"secret"}, kNobody, kNobody);
    EXPECT_FALSE(through.error.isEmpty());
    EXPECT_EQ(through.changed, 0);
    EXPECT_EQ(ownerOf(outside + "/secret"), 0u);
}

// A restore location holding, beside the restore's own writes, a root
// file that was there before and second names of a root file outside it.
TEST_F(RunnerRestoredItemsHandOver, AHardLinkAndWhatWasThereBeforeTheRestoreKeepTheirOwners)
{
    touch(outside + "/shadow");
    ASSERT_EQ(::chmod(QFile::encodeName(outside + "/shadow").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(restored + "/docs"));
    // There before the restore, root's: the folder and a file in it.
    touch(restored + "/docs/before.txt");
    const qint64 since = qint64(::time(nullptr)) + 2;
    // The restore's own writes come after since; a wait for the clock to
    // pass it, not for a process.
    while (qint64(::time(nullptr)) < since + 1)
        ::usleep(100000);
    touch(restored + "/docs/restored.txt");
    touch(restored + "/single.txt");
    // A second name of a root file outside the folder, planted below an
    // item and as an item.
    ASSERT_EQ(::link(QFile::encodeName(outside + "/shadow").constData(), QFile::encodeName(restored + "/docs/hard").constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(outside + "/shadow").constData(), QFile::encodeName(restored + "/hard-item").constData()), 0);

    const RunnerRestoredItems::Result result =
        RunnerRestoredItems::handOver(home, restored, {"docs", "single.txt", "hard-item"}, kNobody, kNobody, since);
    EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_EQ(ownerOf(outside + "/shadow"), 0u) << "a hard-linked file outside is never handed over";
    EXPECT_EQ(ownerOf(restored + "/docs/before.txt"), 0u) << "what was there before keeps its owner";
    EXPECT_EQ(ownerOf(restored + "/docs/restored.txt"), kNobody);
    EXPECT_EQ(ownerOf(restored + "/single.txt"), kNobody);
    EXPECT_EQ(result.changed, 3) << "docs (changed by the restore's write), restored.txt, single.txt";
    EXPECT_EQ(result.kept, 1);
    EXPECT_EQ(result.refused, (QStringList{"docs/hard", "hard-item"}));
}

} // namespace
