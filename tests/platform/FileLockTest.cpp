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
