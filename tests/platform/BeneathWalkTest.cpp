#include "platform/BeneathWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

QByteArray bytesOf(const QString &path) { return QFile::encodeName(path); }

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

void link(const QByteArray &target, const QString &at)
{
    ASSERT_EQ(::symlink(target.constData(), bytesOf(at).constData()), 0) << at.toStdString();
}

QByteArray readAll(int fd)
{
    QByteArray all;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}

// A user's top folder (owned by nobody, as a home is its user's) and,
// beside it, a root-only folder the links point at.
//   top/plain.txt, top/dir/inner.txt, top/dir/deeper/leaf.txt,
//   top/end-link -> ../secret/key.txt, top/mid-link -> ../secret,
//   top/abs-link -> <abs>/secret, top/fifo
class BeneathWalkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        BeneathWalk::forceComponentWalk(GetParam());
        ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/dir/deeper")));
        ASSERT_TRUE(QDir().mkpath(secret));
        ::chmod(bytesOf(secret).constData(), 0700);
        writeFile(secret + QStringLiteral("/key.txt"), "root only");
        ::chmod(bytesOf(secret + QStringLiteral("/key.txt")).constData(), 0600);
        writeFile(top + QStringLiteral("/plain.txt"), "plain");
        writeFile(top + QStringLiteral("/dir/inner.txt"), "inner");
        writeFile(top + QStringLiteral("/dir/deeper/leaf.txt"), "leaf");
        link("../secret/key.txt", top + QStringLiteral("/end-link"));
        link("../secret", top + QStringLiteral("/mid-link"));
        link(bytesOf(secret), top + QStringLiteral("/abs-link"));
        ASSERT_EQ(::mkfifo(bytesOf(top + QStringLiteral("/fifo")).constData(), 0600), 0);
        ASSERT_EQ(::lchown(bytesOf(top).constData(), kNobody, kNobody), 0);
        topFd = BeneathWalk::Fd(::open(bytesOf(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(topFd.valid());
    }
    void TearDown() override { BeneathWalk::forceComponentWalk(false); }

    QTemporaryDir dir;
    QString top = dir.path() + QStringLiteral("/top");
    QString secret = dir.path() + QStringLiteral("/secret");
    BeneathWalk::Fd topFd;
};

struct Case {
    const char *relative;
    int flags;
    int error;   // 0: opens
    const char *content;
};

TEST_P(BeneathWalkTest, OpensOnlyWhatLiesBeneathWithoutLinks)
{
    const Case cases[] = {
        {"plain.txt", O_RDONLY, 0, "plain"},
        {"dir/deeper/leaf.txt", O_RDONLY, 0, "leaf"},
        {"./dir//inner.txt", O_RDONLY, 0, "inner"},
        {"dir", O_RDONLY | O_DIRECTORY, 0, nullptr},
        {"", O_RDONLY | O_DIRECTORY, 0, nullptr},
        {"end-link", O_RDONLY, ELOOP, nullptr},          // a link at the end
        {"end-link", O_RDONLY | O_DIRECTORY, ELOOP, nullptr},
        {"mid-link/key.txt", O_RDONLY, ELOOP, nullptr},  // a link in the middle
        {"mid-link", O_RDONLY | O_DIRECTORY, ELOOP, nullptr},
        {"abs-link/key.txt", O_RDONLY, ELOOP, nullptr},  // a link to an absolute path
        {"../secret/key.txt", O_RDONLY, EXDEV, nullptr}, // ".." out of the top
        {"dir/../plain.txt", O_RDONLY, EXDEV, nullptr},
        {"/etc/passwd", O_RDONLY, EXDEV, nullptr},       // absolute
        {"missing.txt", O_RDONLY, ENOENT, nullptr},
        {"plain.txt/x", O_RDONLY, ENOTDIR, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.relative);
        errno = 0;
        BeneathWalk::Fd fd = BeneathWalk::openBeneath(topFd.get(), c.relative, c.flags);
        if (c.error) {
            EXPECT_FALSE(fd.valid());
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
            continue;
        }
        ASSERT_TRUE(fd.valid()) << std::strerror(errno);
        if (c.content) {
            EXPECT_EQ(readAll(fd.get()), QByteArray(c.content));
        }
    }
}

TEST_P(BeneathWalkTest, AFolderSwappedForALinkAfterTheTopWasOpenedIsNotFollowed)
{
    // The walk holds the top; the user then swaps a folder of it for a
    // link to the root-only folder, holding a file of the same name.
    writeFile(secret + QStringLiteral("/inner.txt"), "root only");
    ASSERT_EQ(::rename(bytesOf(top + QStringLiteral("/dir")).constData(), bytesOf(top + QStringLiteral("/old")).constData()), 0);
    link(bytesOf(secret), top + QStringLiteral("/dir"));
    errno = 0;
    EXPECT_FALSE(BeneathWalk::openBeneath(topFd.get(), "dir/inner.txt", O_RDONLY).valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(BeneathWalk::openRegularFileAt(topFd.get(), "dir/inner.txt").valid());
    EXPECT_FALSE(BeneathWalk::openPath(top + QStringLiteral("/dir/inner.txt"), O_RDONLY).valid());
    struct statx stx {};
    EXPECT_FALSE(BeneathWalk::statPath(top + QStringLiteral("/dir/inner.txt"), &stx));
    EXPECT_EQ(errno, ELOOP);
    // The link itself is seen as the link it is.
    ASSERT_TRUE(BeneathWalk::statPath(top + QStringLiteral("/dir"), &stx));
    EXPECT_TRUE(S_ISLNK(stx.stx_mode));
}

TEST_P(BeneathWalkTest, AFifoNeitherBlocksNorPassesForAFile)
{
    // Nobody writes to the FIFO: an open that waited would hang here.
    BeneathWalk::Fd fd = BeneathWalk::openBeneath(topFd.get(), "fifo", O_RDONLY);
    ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    struct statx stx {};
    ASSERT_TRUE(BeneathWalk::statAt(topFd.get(), "fifo", &stx));
    EXPECT_TRUE(S_ISFIFO(stx.stx_mode));
    errno = 0;
    EXPECT_FALSE(BeneathWalk::openRegularFileAt(topFd.get(), "fifo").valid());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(BeneathWalk::openBeneath(topFd.get(), "fifo", O_RDONLY | O_DIRECTORY).valid());
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_P(BeneathWalkTest, RegularFilesOnlyAreOpenedForTheirContent)
{
    BeneathWalk::Fd file = BeneathWalk::openRegularFileAt(topFd.get(), "dir/inner.txt");
    ASSERT_TRUE(file.valid()) << std::strerror(errno);
    EXPECT_EQ(readAll(file.get()), QByteArray("inner"));
    errno = 0;
    EXPECT_FALSE(BeneathWalk::openRegularFileAt(topFd.get(), "end-link").valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(BeneathWalk::openRegularFileAt(topFd.get(), "dir").valid());
    EXPECT_EQ(errno, EINVAL);
}

TEST_P(BeneathWalkTest, AWholePathFollowsNoLinkBelowAFolderSomeoneElseCanChange)
{
    // Below the user's top (and the shared temporary folder above it) no
    // link is followed, at the end or on the way.
    EXPECT_TRUE(BeneathWalk::openPath(top + QStringLiteral("/dir/inner.txt"), O_RDONLY).valid());
    EXPECT_FALSE(BeneathWalk::openPath(top + QStringLiteral("/mid-link/key.txt"), O_RDONLY).valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(BeneathWalk::openPath(top + QStringLiteral("/abs-link"), O_RDONLY | O_DIRECTORY).valid());
    EXPECT_FALSE(BeneathWalk::openPath(top + QStringLiteral("/dir/../plain.txt"), O_RDONLY).valid());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(BeneathWalk::openPath(QStringLiteral("relative/path"), O_RDONLY).valid());
    struct statx stx {};
    ASSERT_TRUE(BeneathWalk::statPath(top + QStringLiteral("/end-link"), &stx));
    EXPECT_TRUE(S_ISLNK(stx.stx_mode));
    ASSERT_TRUE(BeneathWalk::statPath(QStringLiteral("/"), &stx));
    EXPECT_TRUE(S_ISDIR(stx.stx_mode));
}

TEST_P(BeneathWalkTest, ALinkInAFolderOnlyRootCanChangeIsTheSystemsOwn)
{
    // A root-only folder (as /home or /media/<user> are) may hold a link
    // of the system's layout: a home reached through it is walked.
    const QString system = dir.path() + QStringLiteral("/system");
    ASSERT_TRUE(QDir().mkpath(system));
    ::chmod(bytesOf(system).constData(), 0755);
    ::chmod(bytesOf(dir.path()).constData(), 0755);
    link(bytesOf(top), system + QStringLiteral("/home-link"));
    // The temporary folder above is shared (1777) unless TMPDIR says
    // otherwise: the anchor then stops there and refuses the link too.
    struct stat tmp {};
    ASSERT_EQ(::stat(bytesOf(QFileInfo(dir.path()).path()).constData(), &tmp), 0);
    const bool sharedAbove = tmp.st_uid != 0 || (tmp.st_mode & (S_IWGRP | S_IWOTH));
    BeneathWalk::Fd fd = BeneathWalk::openPath(system + QStringLiteral("/home-link/plain.txt"), O_RDONLY);
    if (sharedAbove) {
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(errno, ELOOP);
    } else {
        ASSERT_TRUE(fd.valid()) << std::strerror(errno);
        EXPECT_EQ(readAll(fd.get()), QByteArray("plain"));
    }
    // "/proc/self" is a link in a root-only folder: followed.
    EXPECT_TRUE(BeneathWalk::openPath(QStringLiteral("/proc/self/status"), O_RDONLY).valid()) << std::strerror(errno);
}

TEST_P(BeneathWalkTest, AFolderIsListedFromItsDescriptor)
{
    BeneathWalk::Fd folder = BeneathWalk::openBeneath(topFd.get(), "dir", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder.valid());
    QByteArrayList names;
    ASSERT_TRUE(BeneathWalk::entryNames(folder.get(), &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QByteArrayList{"deeper", "inner.txt"}));
    // Renaming the folder away keeps the listing on the opened one.
    ASSERT_EQ(::rename(bytesOf(top + QStringLiteral("/dir")).constData(), bytesOf(top + QStringLiteral("/moved")).constData()), 0);
    ASSERT_TRUE(BeneathWalk::entryNames(folder.get(), &names));
    EXPECT_EQ(names.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathWalkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("ComponentWalk") : std::string("Openat2");
                         });

} // namespace
