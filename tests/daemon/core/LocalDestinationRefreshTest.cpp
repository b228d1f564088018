// The local destinations' catalogue refresh: the release of closed Wi-Fi
// batch catalogues by exact name, running pieces kept, an unmounted drive
// left alone and one refresh at a time.
#include "core/LocalDestinationRefresh.h"

#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace LocalDestinationRefresh;

// Runs the refresh against small empty files: the release of Wi-Fi pieces, the merge of a
// destination that is not mounted, and the worker that admits one task at a time. The fixture
// keeps one catalogue folder, where touch() makes pieces, list() writes the wifiZov list of full
// paths, and files() gives the sorted names to compare. A piece that is still being written ends
// in .progress, while the list goes on naming it that way after it has closed.
class WifiPieces : public ::testing::Test {
protected:
    void SetUp() override { folder = root.makeDir("/drive/.SolvaneCatalogue/u@example.com"); }
    void touch(const QString &name) const
    {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void list(const QStringList &names) const
    {
        QStringList paths;
        for (const QString &n : names)
            paths << folder + u'/' + n;
        ASSERT_TRUE(PropertyList::writeFile(folder + "/wifiZov", paths));
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    TestRoot root;
    QString folder;
};

TEST_F(WifiPieces, ClosedBatchesAreReleasedByExactNameAndRunningOnesWait)
{
    for (const char *name : {"a.hvt.wifi_1", "e.hvt.wifi_11", "c.hvt.wifi_10.progress", "b.hvt.wifi_2"})
        touch(name);
    // The three entries cover the three states. Batch 1 is closed, as its file has lost .progress,
    // and becomes a.hvt; batch 10 still runs and waits; batch 3 has no file at all. Batches 2 and
    // 11 are unlisted and stay, because the list does not become empty in this pass.
    list({"a.hvt.wifi_1.progress", "c.hvt.wifi_10.progress", "gone.hvt.wifi_3.progress"});
    EXPECT_EQ(releaseWifiPieces(folder, false), 1);
    EXPECT_EQ(files(), (QStringList{"a.hvt", "b.hvt.wifi_2", "c.hvt.wifi_10.progress", "e.hvt.wifi_11", "wifiZov"}))
        << "batch 1 released batch 11 too";
    EXPECT_EQ(PropertyList::readFile(folder + "/wifiZov").toStringList(), QStringList{folder + "/c.hvt.wifi_10.progress"})
        << "the running batch stays listed, the vanished one is dropped";

    // The last batch closes while another local job's piece still runs.
    ASSERT_TRUE(QFile::rename(folder + "/c.hvt.wifi_10.progress", folder + "/c.hvt.wifi_10"));
    touch("d.hvt.wifi_4.progress");
    // Releasing batch 10 empties the list, and wifiZov itself goes with it. The unlisted closed
    // pieces b and e would now be removed too, were it not for the true argument, which says a
    // local job is running.
    EXPECT_EQ(releaseWifiPieces(folder, true), 1);
    EXPECT_EQ(files(), (QStringList{"a.hvt", "b.hvt.wifi_2", "c.hvt", "d.hvt.wifi_4.progress", "e.hvt.wifi_11"}))
        << "nothing stray goes while a local job runs";

    // The only entry has no file, so the list empties with nothing released and, with no local job
    // running, b and e are cleared away.
    list({"x.hvt.wifi_9.progress"});
    EXPECT_EQ(releaseWifiPieces(folder, false), 0);
    EXPECT_EQ(files(), (QStringList{"a.hvt", "c.hvt", "d.hvt.wifi_4.progress"}))
        << "an emptied list takes the closed strays and never a running piece";
}

// The folder and a pending piece both exist, so the refusal cannot come from an empty destination;
// the piece must still be there for a later merge.
TEST(LocalDestinationRefresh, AnUnmountedDriveIsNotMerged)
{
    TestRoot root;
    const QString folder = root.makeDir("/notmounted/.SolvaneCatalogue/u@example.com");
    for (const char *name : {"u@example.com.hvenc", "2026.hvt"}) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(mergeDestination(root.file("/notmounted"), "u@example.com", false));
    EXPECT_TRUE(QFileInfo::exists(folder + "/2026.hvt"));
}

TEST(LocalDestinationRefresh, OneRefreshAtATime)
{
    Worker worker;
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    int runs = 0;
    // The first task parks on the condition variable, which keeps the worker busy for as long as
    // the case needs. The predicate makes the order harmless: if release is set before the task
    // starts to wait, it does not wait.
    ASSERT_TRUE(worker.start([&] {
        std::unique_lock l(lock);
        ++runs;
        cv.wait(l, [&] { return release; });
    }));
    EXPECT_FALSE(worker.start([&] { ++runs; })) << "a tick while the last refresh runs starts none";
    {
        std::lock_guard l(lock);
        release = true;
    }
    cv.notify_all();
    worker.wait();
    EXPECT_FALSE(worker.isBusy());
    EXPECT_TRUE(worker.start([&] { std::lock_guard l(lock); ++runs; }));
    worker.wait();
    // The first and third tasks count one each; had the refused second one run, this would be 3.
    EXPECT_EQ(runs, 2);
}

} // namespace
