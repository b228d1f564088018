// The change watcher's lower half: the event filter, the kernel readers
// (fanotify as root, the inotify fallback) on real files, the self-filter
// and the walk after a queue overflow.
#include "enumeration/DataFilter.h"
#include "enumeration/FSWatcher.h"

#include "platform/FileSystemEvents.h"
#include "platform/OwnProcesses.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = FileSystemEvents::ChangeKind;

// A verdict of 1 lets a path through and -1 turns it away. Each SetFolderWatchList call replaces
// the list before it, so every block below starts from its own folders.
TEST(DataFilterTest, ContainmentByFolderBoundaryExactCaseAndFileTypes)
{
    DataFilter f;
    EXPECT_EQ(f.FileChangeEvent("/home/a/Docs/x"), DataFilter::kReject) << "no folders: everything rejected";

    f.SetFolderWatchList({"/home/a/Docs", "/home/a/Music", "/srv/one.txt"});
    // The near misses differ just after the shared prefix: "/home/a/Docs2/x.txt" starts with
    // "/home/a/Docs", but the next character is "2" and not "/", so it is outside. An entry may
    // also be a single file, which then holds its own path and not "/srv/one.txt2".
    struct Case {
        const char *path;
        int verdict;
    } cases[] = {
        {"/home/a/Docs", 1},         {"/home/a/Docs/x.txt", 1},   {"/home/a/Docs/", 1},
        {"/home/a/Docs/s/t/u", 1},   {"/home/a/Music/m.mp3", 1},  {"/srv/one.txt", 1},
        {"/home/a/Docs2/x.txt", -1}, {"/home/a/docs/x.txt", -1},  {"/HOME/a/Docs", -1},
        {"/home/a", -1},             {"/home/a/Doc", -1},         {"/srv/one.txt2", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(f.FileChangeEvent(c.path), c.verdict) << c.path;

    // The root is a case of its own: after the prefix "/" of "/etc/x" comes "e", not another
    // slash, so a plain boundary test would turn every path away.
    f.SetFolderWatchList({"/"});
    EXPECT_EQ(f.FileChangeEvent("/etc/x"), 1);
    f.SetFolderWatchList({"/home/a/Docs/"});
    EXPECT_EQ(f.FileChangeEvent("/home/a/Docs/x.txt"), -1) << "a trailing slash holds only itself";
    EXPECT_EQ(f.FileChangeEvent("/home/a/Docs/"), 1);

    f.SetFolderWatchList({"/x"});
    // The types are given unsorted and include their dot. A path's type begins at the last dot of
    // its name, so "/x/.DS_Store" and "/x/a.DS_Store" both have the type ".DS_Store", while
    // "/x/DS_Store" has none.
    f.SetExcludeFiles({".b", ".DS_Store", ".a"});
    EXPECT_EQ(f.FileChangeEvent("/x/.DS_Store"), -1);
    EXPECT_EQ(f.FileChangeEvent("/x/a.DS_Store"), -1);
    EXPECT_EQ(f.FileChangeEvent("/x/y.b"), -1);
    EXPECT_EQ(f.FileChangeEvent("/x/a.ds_store"), 1) << "file types compare with case";
    EXPECT_EQ(f.FileChangeEvent("/x/DS_Store"), 1);
    EXPECT_EQ(f.FileChangeEvent("/x/folder.b/"), 1) << "a folder path has no file type";
    // The whole type must be equal: ".b" does not exclude ".bb".
    EXPECT_EQ(f.FileChangeEvent("/x/y.bb"), 1);
}

// The type tree is balanced over the sorted types, and the folder search
// goes on from the folder that matched last.
TEST(DataFilterTest, TheTypeTreeAndTheFolderSearchOrder)
{
    const auto root = FileTypeNode::CreateTree({".b", ".a", ".c"});
    // An assertion and not an expectation, because the lines below dereference both children.
    ASSERT_TRUE(root && root->LChild() && root->RChild());
    EXPECT_EQ(root->Data(), ".b");
    EXPECT_EQ(root->LChild()->Data(), ".a");
    EXPECT_EQ(root->RChild()->Data(), ".c");
    EXPECT_EQ(root->LChild()->Parent(), root.get());
    EXPECT_EQ(root->data().length(), 2);
    EXPECT_EQ(root->data().characterAtIndex(1), 'b');
    // The length counts the dot, so ".b" has the valid indexes 0 and 1, and an index equal to the
    // length throws.
    EXPECT_THROW(root->data().characterAtIndex(2), IndexOutOfBound);
    EXPECT_EQ(CStr().length(), -1);
    // FileRef gets a pointer and a length, so the byte arrays are named locals that outlive the
    // look-ups.
    const QByteArray c = "/x/y.c", d = "/x/y.d", none = "/x/y";
    const FileRef rc(c.constData(), int(c.size())), rd(d.constData(), int(d.size())), rn(none.constData(), int(none.size()));
    // As with strcmp, 0 means found and any other value means not found; a caller that tests the
    // result as a bool would have it backwards.
    EXPECT_EQ(FileTypeNode::TreeLookUp(root.get(), rc, rc.FileTypeLocation()), 0);
    EXPECT_NE(FileTypeNode::TreeLookUp(root.get(), rd, rd.FileTypeLocation()), 0);
    EXPECT_EQ(rn.FileTypeLocation(), -1);
    // The -1 of a path without a type can be passed straight on: it matches no node.
    EXPECT_NE(FileTypeNode::TreeLookUp(root.get(), rn, -1), 0);
    // A bare name with neither dot nor slash gives 0, while a name without a dot behind a slash,
    // as in "/x/y" above, gives -1. Callers can't take every result from 0 up as the place of a
    // dot.
    EXPECT_EQ(FileRef::LocateFileType("name", 4), 0);
    EXPECT_EQ(FileRef::LocateFileType("/x/", 3), -1);
    EXPECT_EQ(FileRef::LocateFileType("/x/.DS_Store", 12), 3);

    FolderPath folders;
    folders.SetFolders({"/f1", "/f2", "/f3"});
    int found = -1;
    const QByteArray in3 = "/f3/a", in1 = "/f1/b", out = "/f4/c";
    EXPECT_EQ(folders.Compare(FileRef(in3.constData(), int(in3.size())), &found), 0);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(folders.Compare(FileRef(in1.constData(), int(in1.size())), &found), 0);
    EXPECT_EQ(found, 0) << "wrapped from the last match to the first folder";
    // The search wraps, so it must also end: a path in none of the three folders gives a non-zero
    // result after one round.
    EXPECT_NE(folders.Compare(FileRef(out.constData(), int(out.size())), &found), 0);
}

// Records what the watcher delivers, for the test thread to wait on.
class Recorder : public FSWatcherDelegate {
public:
    // Usually called on the watcher's thread while the test thread reads the list, hence the lock
    // around each access to it.
    void eventOccured(const FSData &d) override
    {
        std::lock_guard<std::mutex> g(mLock);
        mEvents.push_back(d);
        mCond.notify_all();
    }
    // Looks through everything recorded so far, so an event that came before the call counts too
    // and order is not checked. An empty path2 accepts any second path.
    bool waitFor(FileSystemEvents::ChangeKind type, const QString &path1, const QString &path2 = {}, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(mLock);
        // The predicate is tested before any waiting, so with ms = 0 this is a plain look at what
        // has already arrived.
        return mCond.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const auto &e : mEvents)
                if (e.type == type && e.path1 == path1 && (path2.isEmpty() || e.path2 == path2))
                    return true;
            return false;
        });
    }
    // Matches a part of either path. A false result only means something once the event in
    // question would have had time to arrive, so callers first wait for a later event or pause.
    bool sawPath(const QString &needle)
    {
        std::lock_guard<std::mutex> g(mLock);
        for (const auto &e : mEvents)
            if (e.path1.contains(needle) || e.path2.contains(needle))
                return true;
        return false;
    }
    // Takes the lock itself, so it must not be called with the lock held; in the failure messages
    // waitFor has already given it back.
    QString dump()
    {
        std::lock_guard<std::mutex> g(mLock);
        QString s;
        for (const auto &e : mEvents)
            s += QStringLiteral("%1 %2 %3\n").arg(int(e.type)).arg(e.path1, e.path2);
        return s;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    std::vector<FSData> mEvents;
};

// Returns nothing because ASSERT_TRUE needs a void function; a failed open ends this helper but
// not the calling test. The file is closed on return, so its data is written by then. The default
// mode empties an existing file.
void writeFile(const QString &path, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    ASSERT_TRUE(f.open(mode)) << path.toStdString();
    f.write(data);
}

// The parameter is true for inotify and false for fanotify. SetUp runs startMonitoring on a thread
// of its own and returns once the started callback has come, so a test's first change is made with
// the watcher already listening.
class LiveWatcher : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        forceInotify = GetParam();
        // A skip here leaves out the test body but not TearDown, which then finds a thread that
        // was never started.
        if (!forceInotify && ::geteuid() != 0)
            GTEST_SKIP() << "fanotify needs root";
        docs = root.makeDir("/home/u/Docs");
        docs2 = root.makeDir("/home/u/Docs2");
        temp = root.makeDir("/tmp");
        // Everything is set before the thread starts, so the watcher is not configured while it
        // runs.
        watcher.addPaths({docs});
        watcher.SetExcludeFiles({".DS_Store"});
        watcher.setDelegate(&rec);
        watcher.setForceInotify(forceInotify);
        // The test writes its files itself: only the self-filter test lets
        // the real filter see this process.
        watcher.setSelfFilter([this](qint64 pid) { return realSelfFilter && OwnProcesses::isOwn(pid); });
        std::mutex m;
        std::condition_variable cv;
        bool started = false;
        watcher.setStartedCallback([&](const QList<FileSystemEvents::Source> &s) {
            std::lock_guard<std::mutex> g(m);
            sources = s;
            started = true;
            // Notified with the lock held, so the waiting thread can't leave SetUp and destroy cv
            // during this call.
            cv.notify_all();
        });
        thread = std::thread([this] { watcher.startMonitoring(); });
        std::unique_lock<std::mutex> g(m);
        // The flag covers a callback that comes before the wait begins; a notification alone would
        // be lost.
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return started; }));
        ASSERT_EQ(sources.size(), 1);
        // Checks that the wanted reader was really opened: a quiet fallback to inotify would
        // otherwise run the fanotify tests on the wrong one.
        EXPECT_EQ(sources.first(),
                  forceInotify ? FileSystemEvents::Source::Inotify : FileSystemEvents::Source::Fanotify);
    }
    void TearDown() override
    {
        // The stop must come before the join, which waits for startMonitoring to return.
        watcher.stopMonitoring();
        // Not joinable after a skipped SetUp, or when the test has joined the thread itself.
        if (thread.joinable())
            thread.join();
    }

    bool forceInotify = false;
    // Atomic because the test sets it while the watcher's thread may be reading it in the
    // self-filter.
    std::atomic<bool> realSelfFilter{false};
    TestRoot root;
    QString docs, docs2, temp;
    // Declared before the watcher and so destroyed after it, since the watcher holds a pointer to
    // it.
    Recorder rec;
    FSWatcher watcher;
    std::thread thread;
    QList<FileSystemEvents::Source> sources;
};

TEST_P(LiveWatcher, RealChangesGiveTheirTypes)
{
    const QString a = docs + "/a.txt", b = docs + "/b.txt";
    writeFile(a, "one");
    EXPECT_TRUE(rec.waitFor(Kind::Created, a)) << rec.dump().toStdString();
    writeFile(a, "two", QIODevice::Append);
    EXPECT_TRUE(rec.waitFor(Kind::ContentModified, a)) << rec.dump().toStdString();
    ASSERT_TRUE(QFile::rename(a, b));
    EXPECT_TRUE(rec.waitFor(Kind::Moved, a, b)) << rec.dump().toStdString();

    const QString outside = temp + "/in.txt", in = docs + "/in.txt";
    writeFile(outside, "new");
    ASSERT_TRUE(QFile::rename(outside, in));
    // fanotify knows where the file came from; inotify only where it went.
    EXPECT_TRUE(rec.waitFor(Kind::MovedIn, forceInotify ? QString() : outside, in)) << rec.dump().toStdString();

    const QString gone = temp + "/b.txt";
    ASSERT_TRUE(QFile::rename(b, gone));
    // Only the old path is checked; the empty second argument leaves open what the reader says
    // about the target.
    EXPECT_TRUE(rec.waitFor(Kind::MovedOut, b)) << rec.dump().toStdString();
    ASSERT_TRUE(QFile::remove(in));
    EXPECT_TRUE(rec.waitFor(Kind::Deleted, in)) << rec.dump().toStdString();
    ASSERT_TRUE(QDir().mkdir(docs + "/New"));
    EXPECT_TRUE(rec.waitFor(Kind::FolderCreated, docs + "/New")) << rec.dump().toStdString();

    // A file created in the new folder is seen (inotify watches it at once).
    writeFile(docs + "/New/deep.txt", "x");
    EXPECT_TRUE(rec.waitFor(Kind::Created, docs + "/New/deep.txt")) << rec.dump().toStdString();
    // A renamed folder is filtered as a folder on both sides.
    ASSERT_TRUE(QFile::rename(docs + "/New", docs + "/Newer"));
    EXPECT_TRUE(rec.waitFor(Kind::Moved, docs + "/New", docs + "/Newer")) << rec.dump().toStdString();
    writeFile(docs + "/Newer/after.txt", "x");
    // The event must carry the folder's new name, so a reader that remembers paths by watched
    // folder has to update them on a rename.
    EXPECT_TRUE(rec.waitFor(Kind::Created, docs + "/Newer/after.txt")) << rec.dump().toStdString();

    // Neither the sibling folder nor an excluded file type nor the temp folder.
    writeFile(docs2 + "/x.txt", "x");
    writeFile(docs + "/.DS_Store", "x");
    writeFile(docs + "/marker", "x");
    // The marker is written last: once it has arrived, events for the two files before it would be
    // recorded as well, and the checks below need no pause.
    EXPECT_TRUE(rec.waitFor(Kind::Created, docs + "/marker"));
    EXPECT_FALSE(rec.sawPath("Docs2")) << rec.dump().toStdString();
    EXPECT_FALSE(rec.sawPath(".DS_Store")) << rec.dump().toStdString();
    // sawPath would not do here, because fanotify rightly names this path as the source of the
    // MovedIn above.
    EXPECT_FALSE(rec.waitFor(Kind::Created, outside, {}, 0));
}

// A child that runs `touch file` once released through its pipe.
pid_t touchChild(const QString &file, int *releaseFd)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // Converted before the fork: the watcher's thread is running, and the child of a process with
    // several threads should not allocate memory before its exec.
    const QByteArray path = file.toUtf8();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        // The child blocks here until release writes its byte. If the pipe closes without one,
        // read gives 0 and the child exits with 3, leaving the file untouched.
        char c;
        if (::read(fds[0], &c, 1) != 1)
            ::_exit(3);
        ::execl("/usr/bin/touch", "touch", path.constData(), static_cast<char *>(nullptr));
        ::_exit(4);
    }
    ::close(fds[0]);
    *releaseFd = fds[1];
    // The child is still waiting at this point, so the caller can register its pid before it
    // changes anything.
    return pid;
}

void release(pid_t pid, int fd)
{
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    // Waiting for the child's end means its change has been made when release returns; the status
    // check also catches the exit codes 3 and 4 of a child that never ran touch.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_P(LiveWatcher, ChangesOfOurOwnProcessesAreLeftOut)
{
    if (forceInotify)
        GTEST_SKIP() << "inotify does not say which process made a change";
    realSelfFilter = true;
    int fd = -1;
    const pid_t own = touchChild(docs + "/own.txt", &fd);
    ASSERT_GT(own, 0);
    OwnProcesses::add(own, "/usr/bin/touch");
    release(own, fd);
    OwnProcesses::remove(own);

    // The same program, not started by us, is seen.
    const pid_t other = touchChild(docs + "/other.txt", &fd);
    ASSERT_GT(other, 0);
    release(other, fd);
    EXPECT_TRUE(rec.waitFor(Kind::Created, docs + "/other.txt")) << rec.dump().toStdString();
    // This process's own writes are ours as well.
    writeFile(docs + "/self.txt", "x");
    // self.txt is the last change and should give no event, so there is nothing to wait for but
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(rec.sawPath("own.txt")) << rec.dump().toStdString();
    EXPECT_FALSE(rec.sawPath("self.txt")) << rec.dump().toStdString();
}

// A stop ends the read loop without waiting for a change to wake it, and a
// record decoded after the stop is not delivered.
TEST_P(LiveWatcher, AStopEndsTheLoopAndWhatComesLaterIsDropped)
{
    watcher.stopMonitoring();
    // No file was changed since the stop, so this join returns only if the stop itself wakes the
    // loop. TearDown then calls stopMonitoring a second time, which must do no harm.
    thread.join();
    EXPECT_FALSE(watcher.isRunning());
    FileSystemEvents::Event late;
    late.type = Kind::Created;
    // The path lies in the watched folder and has no excluded type, so only the stop can be the
    // reason for dropping it.
    late.path1 = (docs + "/late.txt").toUtf8();
    watcher.handleEvent(late);
    EXPECT_FALSE(rec.sawPath("late.txt")) << rec.dump().toStdString();
}

// The owner's stop can come before the thread it started reaches the
// loop (a busy machine): the loop must not begin, or the owner's join
// waits for ever.
TEST(FSWatcherStop, AStopBeforeTheLoopBeginsEndsIt)
{
    TestRoot root;
    const QString docs = root.makeDir("/home/u/Docs");
    FSWatcher watcher;
    watcher.addPaths({docs});
    watcher.setForceInotify(true);
    // No loop exists yet, so the watcher has to remember the stop for the startMonitoring call
    // that follows.
    watcher.stopMonitoring();
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread thread([&] {
        watcher.startMonitoring();
        std::lock_guard<std::mutex> g(m);
        returned = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    // A bounded wait in place of a bare join, so that a loop that never ends fails the test and
    // does not hang it.
    const bool ended = cv.wait_for(g, std::chrono::seconds(30), [&] { return returned; });
    g.unlock();
    if (!ended) {
        // Destroying a std::thread that is still joinable ends the whole process, and the failure
        // below would not be reported.
        thread.detach();
        FAIL() << "the loop began after the stop and never ended";
    }
    thread.join();
    EXPECT_FALSE(watcher.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Kernels, LiveWatcher, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Inotify" : "Fanotify"; });

// Has no watcher, unlike LiveWatcher: a running read loop would empty the queue while the test
// tries to fill it.
class Overflow : public ::testing::TestWithParam<bool> {};

// More changes than the kernel queue holds, none read meanwhile: the reader
// says events were dropped.
TEST_P(Overflow, AFullKernelQueueIsReported)
{
    const bool forceInotify = GetParam();
    if (!forceInotify && ::geteuid() != 0)
        GTEST_SKIP() << "fanotify needs root";
    TestRoot root;
    const QString docs = root.makeDir("/home/u/Docs");
    QString error;
    auto reader = FileSystemEvents::openReader({docs}, forceInotify, &error);
    ASSERT_TRUE(reader) << error.toStdString();
    // The default queue limit of both interfaces is 16384 events, and each new file gives at least
    // one. The names differ, so the kernel can't merge the events of different files.
    for (int i = 0; i < 17000; ++i) {
        QFile f(QStringLiteral("%1/f%2").arg(docs).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    bool dropped = false;
    for (int round = 0; round < 100 && !dropped; ++round) {
        std::vector<FileSystemEvents::Event> events;
        ASSERT_TRUE(reader->read(events, 200));
        // Nothing is being changed any more, so an empty batch means the queue has been read to
        // its end.
        if (events.empty())
            break;
        for (const auto &e : events)
            dropped = dropped || e.type == FileSystemEvents::ChangeKind::EventsDropped;
    }
    EXPECT_TRUE(dropped);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Overflow, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Inotify" : "Fanotify"; });

TEST(FSWatcherTest, DroppedEventsStartAWalkThatReportsTheFilesOfTheSet)
{
    TestRoot root;
    const QString docs = root.makeDir("/home/u/Docs");
    root.makeDir("/home/u/Docs/sub");
    // These files exist before the watcher starts, so only the walk can report them, not the
    // kernel reader.
    writeFile(docs + "/a.txt", "a");
    writeFile(docs + "/sub/b.txt", "b");
    writeFile(root.makeDir("/home/u/Docs2") + "/c.txt", "c");
    FSWatcher w;
    Recorder rec;
    w.addPaths({docs});
    w.setDelegate(&rec);
    // The walk runs on a watching watcher, whatever its reader saw.
    std::thread t([&] { w.startMonitoring(); });
    // Waits for state 0 for at most about a second (100 times 10 ms).
    for (int i = 0; i < 100 && w.getState() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FileSystemEvents::Event dropped;
    dropped.type = FileSystemEvents::ChangeKind::EventsDropped;
    w.handleEvent(dropped);
    w.stopMonitoring();
    t.join();
    EXPECT_EQ(w.overflowWalks(), 1);
    // The walk reports files that were already there as Created, so a receiver can't take that
    // type to mean a new file. The wait of 0 ms requires the reports to be in once the watcher has
    // stopped.
    EXPECT_TRUE(rec.waitFor(Kind::Created, docs + "/a.txt", {}, 0)) << rec.dump().toStdString();
    EXPECT_TRUE(rec.waitFor(Kind::Created, docs + "/sub/b.txt", {}, 0)) << rec.dump().toStdString();
    EXPECT_FALSE(rec.sawPath("Docs2"));
}

TEST(FileSystemEventsTest, OneTableMapsKernelEventsToChangeTypes)
{
    using namespace FileSystemEvents;
    EXPECT_EQ(kindForFanotifyMask(FAN_CREATE), ChangeKind::Created);
    // The directory bit is no event of its own; it turns a creation into FolderCreated, here and
    // in the inotify mask below.
    EXPECT_EQ(kindForFanotifyMask(FAN_CREATE | FAN_ONDIR), ChangeKind::FolderCreated);
    EXPECT_EQ(kindForFanotifyMask(FAN_DELETE), ChangeKind::Deleted);
    // One fanotify record covers both ends of a rename, so its mask alone gives Moved; inotify
    // splits a rename into a "from" and a "to" event.
    EXPECT_EQ(kindForFanotifyMask(FAN_RENAME), ChangeKind::Moved);
    EXPECT_EQ(kindForFanotifyMask(FAN_MODIFY), ChangeKind::ContentModified);
    EXPECT_EQ(kindForFanotifyMask(FAN_ATTRIB), ChangeKind::AttributesChanged);
    EXPECT_EQ(kindForInotifyMask(IN_CREATE), ChangeKind::Created);
    EXPECT_EQ(kindForInotifyMask(IN_CREATE | IN_ISDIR), ChangeKind::FolderCreated);
    EXPECT_EQ(kindForInotifyMask(IN_DELETE), ChangeKind::Deleted);
    EXPECT_EQ(kindForInotifyMask(IN_MODIFY), ChangeKind::ContentModified);
    EXPECT_EQ(kindForInotifyMask(IN_ATTRIB), ChangeKind::AttributesChanged);
}

} // namespace
