#include "platform/FileLock.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kRounds = 100;

bool increment(const QString &path)
{
    return updatePropertyList(
        path,
        [](QVariant &value) {
            QVariantMap map = value.toMap();
            map["counter"] = map.value("counter").toLongLong() + 1;
            value = map;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Whether another open of the lock file could take the lock now.
bool lockIsFree(const QString &path)
{
    const int fd = ::open(QFile::encodeName(FileLock::lockPath(path)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Runs fn in a forked child as the "nobody" user; its exit code.
template <typename Fn>
int asNobody(Fn fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

} // namespace

TEST(FileLock, TwoThreadsIncrementingUnderTheLockLoseNoUpdate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("counter.plist");
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i)
            if (!increment(path))
                ++failures;
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(PropertyList::readDictionary(path).value("counter").toLongLong(), 2 * kRounds);
    EXPECT_EQ(modeOf(path), mode_t(0644));
    // Only the file and its lock file are left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"counter.plist", "counter.plist.lock"}));
}

TEST(FileLock, TwoProcessesIncrementingUnderTheLockLoseNoUpdate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("counter.plist");
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kRounds; ++i)
                failures += increment(path) ? 0 : 1;
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(PropertyList::readDictionary(path).value("counter").toLongLong(), 2 * kRounds);
}

TEST(FileLock, KeyedArchiveUpdatesUnderTheLockLoseNoUpdate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("schedules.archive");
    auto work = [&] {
        for (int i = 0; i < kRounds / 2; ++i) {
            EXPECT_TRUE(updateKeyedArchive(path, "root", [](QVariant &value) {
                QVariantList list = value.toList();
                list.append(qint64(list.size()));
                value = list;
                return true;
            }));
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    const QVariantList list = KeyedArchive::readFile(path, "root").toList();
    ASSERT_EQ(list.size(), kRounds);
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(list.at(i).toLongLong(), i);
    EXPECT_EQ(modeOf(path), mode_t(0600));
}

TEST(FileLock, ALockExcludesAnotherUntilReleased)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.plist");
    std::atomic<bool> released{false};
    std::atomic<bool> acquiredEarly{false};
    auto first = std::make_unique<FileLock>(path);
    ASSERT_TRUE(first->isLocked());
    EXPECT_FALSE(lockIsFree(path));
    EXPECT_FALSE(QFileInfo::exists(path));   // only the lock file is made

    std::thread other([&] {
        FileLock second(path);
        if (!released)
            acquiredEarly = true;
        EXPECT_TRUE(second.isLocked());
    });
    QThread::msleep(100);
    released = true;
    first.reset();
    other.join();
    EXPECT_FALSE(acquiredEarly);
    EXPECT_TRUE(lockIsFree(path));
}

// A lock taken without waiting: held by another, it is not taken, at once,
// and that is told apart from a failure; free, it is taken.
TEST(FileLock, WithoutWaitingALockHeldByAnotherIsNotTaken)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("records");
    {
        auto first = std::make_unique<FileLock>(path);
        ASSERT_TRUE(first->isLocked());
        std::thread other([&] {
            FileLock second(path, FileLock::Wait::Never);
            EXPECT_FALSE(second.isLocked());
            EXPECT_TRUE(second.heldByAnother());
        });
        other.join();
    }
    FileLock free(path, FileLock::Wait::Never);
    EXPECT_TRUE(free.isLocked());
    EXPECT_FALSE(free.heldByAnother());
}

TEST(FileLock, TheChangeDecidesWhetherTheFileIsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("day.plist");
    bool sawInvalid = false;
    EXPECT_FALSE(updatePropertyList(path, [&](QVariant &value) {
        sawInvalid = !value.isValid();
        value = QVariantMap{{"x", qint64(1)}};
        return false;
    }));
    EXPECT_TRUE(sawInvalid);
    EXPECT_FALSE(QFileInfo::exists(path));

    EXPECT_TRUE(updatePropertyList(path, [](QVariant &value) {
        value = QVariantMap{{"x", qint64(1)}};
        return true;
    }, PropertyList::Format::Binary, 0600));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_TRUE(before.startsWith("bplist00"));

    QVariant seen;
    EXPECT_FALSE(updatePropertyList(path, [&](QVariant &value) {
        seen = value;
        value = QString("not written");
        return false;
    }));
    EXPECT_EQ(seen.toMap(), (QVariantMap{{"x", qint64(1)}}));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();

    // A value with no plist form is not written either.
    EXPECT_FALSE(updatePropertyList(path, [](QVariant &value) {
        value = QVariant();
        return true;
    }));
    EXPECT_EQ(PropertyList::readDictionary(path), (QVariantMap{{"x", qint64(1)}}));
}

TEST(FileLock, NoLockWithoutItsFolderOrThroughASymlink)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("no/such/folder/file.plist");
    FileLock lock(missing);
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(updatePropertyList(missing, [](QVariant &v) {
        v = QVariantMap{{"a", qint64(1)}};
        return true;
    }));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(FileLock(QString()).isLocked());

    const QString path = dir.filePath("linked.plist");
    const QString target = dir.filePath("elsewhere");
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(FileLock::lockPath(path)).constData()), 0);
    EXPECT_FALSE(FileLock(path).isLocked());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(FileLock, TheLockFileModeIsFixedWhateverTheUmask)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.plist");
    const mode_t old = umask(077);
    {
        FileLock lock(path);
        ASSERT_TRUE(lock.isLocked());
    }
    umask(old);
    EXPECT_EQ(modeOf(FileLock::lockPath(path)), geteuid() == 0 ? mode_t(0644) : mode_t(0600));
    // Locking again reuses the lock file.
    FileLock again(path);
    EXPECT_TRUE(again.isLocked());
}

TEST(FileLock, RootsLockFileCanBeLockedByAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString rootFile = dir.filePath("root.plist");
    { FileLock lock(rootFile); }
    ASSERT_EQ(modeOf(FileLock::lockPath(rootFile)), mode_t(0644));

    // The other user opens root's lock file read-only and locks it.
    EXPECT_EQ(asNobody([&] { return FileLock(rootFile).isLocked() ? 0 : 1; }), 0);
    // And the lock it holds excludes root's.
    FileLock held(rootFile);
    ASSERT_TRUE(held.isLocked());
    EXPECT_EQ(asNobody([&] {
        const int fd = ::open(QFile::encodeName(FileLock::lockPath(rootFile)).constData(), O_RDONLY);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
    }), 0);

    // A lock file another user creates is 0600.
    const QString userFile = dir.filePath("user.plist");
    EXPECT_EQ(asNobody([&] { return FileLock(userFile).isLocked() ? 0 : 1; }), 0);
    EXPECT_EQ(modeOf(FileLock::lockPath(userFile)), mode_t(0600));
}

namespace {

// A folder of the "nobody" user's own below a folder of root's, as a home
// is: <dir>/home/nobody.
QString nobodysHome(const QTemporaryDir &dir)
{
    const QString home = dir.filePath("home/nobody");
    if (!QDir().mkpath(home) || chown(QFile::encodeName(home).constData(), 65534, 65534) != 0)
        return QString();
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    chmod(QFile::encodeName(dir.filePath("home")).constData(), 0755);
    return home;
}

struct Owner {
    uid_t uid = uid_t(-1);
    mode_t mode = 0;
    nlink_t links = 0;
};

Owner ownerOf(const QString &path)
{
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_uid, mode_t(st.st_mode & 07777), st.st_nlink};
}

} // namespace

// Root locking a file in a user's folder: the lock file is the user's own
// and 0600 (an older one of root's is handed over), and nothing on the way
// is followed through a link the user put there: not a folder on the way,
// not the lock file itself, not a second name of a file of root's.
TEST(FileLock, BelowAUsersFolderTheLockIsTheirsAndNoLinkIsFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to lock in another user's folder";
    QTemporaryDir dir;
    const QString home = nobodysHome(dir);
    ASSERT_FALSE(home.isEmpty());
    const QString accounts = home + "/Accounts/a@example.com";
    ASSERT_TRUE(QDir().mkpath(accounts));
    ASSERT_EQ(chown(QFile::encodeName(home + "/Accounts").constData(), 65534, 65534), 0);
    ASSERT_EQ(chown(QFile::encodeName(accounts).constData(), 65534, 65534), 0);

    const QString details = accounts + "/UserDetails.plist";
    {
        FileLock lock(details);
        ASSERT_TRUE(lock.isLocked()) << lock.error().toStdString();
        EXPECT_EQ(lock.trustedBase(), QDir::cleanPath(home));
    }
    EXPECT_EQ(ownerOf(FileLock::lockPath(details)).uid, 65534u);
    EXPECT_EQ(ownerOf(FileLock::lockPath(details)).mode, mode_t(0600));
    // The write under the lock hands the file to its user too.
    AtomicFile::Options options;
    options.owner = 65534;
    EXPECT_TRUE(updatePropertyList(details, [](QVariant &v) { v = QVariantMap{{"k", "v"}}; return true; },
                                   PropertyList::Format::Xml, options));
    EXPECT_EQ(ownerOf(details).uid, 65534u);

    // An older root's lock file there becomes the user's.
    const QString older = accounts + "/BG.plist";
    {
        QFile f(FileLock::lockPath(older));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(chmod(QFile::encodeName(f.fileName()).constData(), 0644), 0);
    }
    EXPECT_TRUE(FileLock(older).isLocked());
    EXPECT_EQ(ownerOf(FileLock::lockPath(older)).uid, 65534u);
    EXPECT_EQ(ownerOf(FileLock::lockPath(older)).mode, mode_t(0600));

    // What the links would lead to: a folder and a file of root's.
    const QString rootsFolder = dir.filePath("roots");
    ASSERT_TRUE(QDir().mkpath(rootsFolder));
    const QString rootsFile = rootsFolder + "/secret";
    {
        QFile f(rootsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root's\n");
    }
    ASSERT_EQ(chmod(QFile::encodeName(rootsFile).constData(), 0640), 0);
    struct Case {
        const char *name;
        QString path;
        std::function<bool()> plant;
    };
    const QString swapped = home + "/Swapped";
    const std::vector<Case> cases = {
        {"a folder on the way", swapped + "/UserDetails.plist",
         [&] { return symlink(QFile::encodeName(rootsFolder).constData(), QFile::encodeName(swapped).constData()) == 0; }},
        {"the lock file", accounts + "/Linked.plist",
         [&] {
             return symlink(QFile::encodeName(rootsFile).constData(),
                            QFile::encodeName(FileLock::lockPath(accounts + "/Linked.plist")).constData()) == 0;
         }},
        {"a second name of root's file", accounts + "/Hard.plist",
         [&] {
             return link(QFile::encodeName(rootsFile).constData(),
                         QFile::encodeName(FileLock::lockPath(accounts + "/Hard.plist")).constData()) == 0;
         }},
        {"a fifo", accounts + "/Fifo.plist",
         [&] { return mkfifo(QFile::encodeName(FileLock::lockPath(accounts + "/Fifo.plist")).constData(), 0600) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.plant());
        FileLock lock(c.path);
        EXPECT_FALSE(lock.isLocked());
        EXPECT_FALSE(lock.error().isEmpty());
        EXPECT_FALSE(updatePropertyList(c.path, [](QVariant &v) { v = QVariantMap{{"k", "v"}}; return true; }));
        // What the link leads to is as it was, and nothing was made beside it.
        EXPECT_EQ(QDir(rootsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"secret"});
        EXPECT_EQ(ownerOf(rootsFile).uid, 0u);
        EXPECT_EQ(ownerOf(rootsFile).mode, mode_t(0640));
    }
}

// Root's update of a file in a user's folder reads what is there as the
// user's own file: a link there to a property list only root may read, or
// a file of a third uid's, is refused and nothing is written, so that
// root's keys never reach the user's file.
TEST(FileLock, BelowAUsersFolderTheUpdateReadsOnlyTheUsersOwnFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to update another user's file";
    QTemporaryDir dir;
    const QString home = nobodysHome(dir);
    ASSERT_FALSE(home.isEmpty());
    const QString rootsFile = dir.filePath("roots.plist");
    ASSERT_TRUE(PropertyList::writeFile(rootsFile, QVariantMap{{"secret", "root's"}}, PropertyList::Format::Xml, 0600));
    const QString linked = home + "/Linked.plist";
    ASSERT_EQ(symlink(QFile::encodeName(rootsFile).constData(), QFile::encodeName(linked).constData()), 0);
    ASSERT_EQ(lchown(QFile::encodeName(linked).constData(), 65534, 65534), 0);
    const QString third = home + "/Third.plist";
    ASSERT_TRUE(PropertyList::writeFile(third, QVariantMap{{"secret", "uid 1's"}}, PropertyList::Format::Xml, 0600));
    ASSERT_EQ(chown(QFile::encodeName(third).constData(), 1, 1), 0);
    for (const QString &path : {linked, third}) {
        SCOPED_TRACE(path.toStdString());
        bool changed = false;
        EXPECT_FALSE(updatePropertyList(path, [&](QVariant &v) {
            changed = true;
            QVariantMap m = v.toMap();
            m["k"] = "v";
            v = m;
            return true;
        }));
        EXPECT_FALSE(changed) << "the change was handed what the user's entry leads to";
    }
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(PropertyList::readDictionary(rootsFile), (QVariantMap{{"secret", "root's"}}));
    // The user's own file is updated as ever.
    const QString own = home + "/Own.plist";
    AtomicFile::Options options;
    options.owner = 65534;
    ASSERT_TRUE(PropertyList::writeFile(own, QVariantMap{{"a", 1}}, PropertyList::Format::Xml, options));
    EXPECT_TRUE(updatePropertyList(own, [](QVariant &v) { QVariantMap m = v.toMap(); m["k"] = "v"; v = m; return true; },
                                   PropertyList::Format::Xml, options));
    EXPECT_EQ(PropertyList::readDictionary(own), (QVariantMap{{"a", 1}, {"k", "v"}}));
}

// A user holding the lock of their own file does not hold root for longer
// than the bound: root gives up, says so, and writes nothing; the user's
// own programs still wait for each other as long as it takes.
TEST(FileLock, RootWaitsForALockAUserHoldsOnlySoLong)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    const QString home = nobodysHome(dir);
    ASSERT_FALSE(home.isEmpty());
    const QString path = home + "/UserDetails.plist";
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        const int fd = ::open(QFile::encodeName(FileLock::lockPath(path)).constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(98);
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            _exit(97);
        (void)read(release[0], &c, 1);   // held until the test lets go (or ends)
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the user's program did not take its lock";

    QString traced;
    static QString *sink = nullptr;
    sink = &traced;
    const FileLock::TraceSink previous = FileLock::setTraceSink([](const QString &line) { *sink += line; });
    {
        FileLock lock(path);
        EXPECT_FALSE(lock.isLocked());
        EXPECT_TRUE(lock.heldByAnother());
    }
    EXPECT_FALSE(updatePropertyList(path, [](QVariant &v) { v = QVariantMap{{"k", "v"}}; return true; }));
    EXPECT_FALSE(QFileInfo::exists(path));
    FileLock::setTraceSink(previous);
    EXPECT_TRUE(traced.contains("held by another program")) << traced.toStdString();

    // Let go: root has it at once.
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(FileLock(path).isLocked());
}
