#include "utility/HVUtility.h"

#include "TestRoot.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void chmodPath(const QString &path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); }

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Permission answers are only meaningful for a user the mode bits bind:
// under root the check runs in a child that has become "nobody".
// Returns 1 for YES, 0 for NO, -1 when the child could not drop privileges.
int asUnprivileged(const std::function<bool()> &check)
{
    if (::geteuid() != 0)
        return check() ? 1 : 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return -1;
    return WEXITSTATUS(status);
}

// A tree under a test root that an unprivileged user may walk.
class FilesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        chmodPath(root.path(), 0755);
        base = root.makeDir("/t");
    }
    QString dir(const QString &rel) const { return root.makeDir("/t/" + rel); }
    QString file(const QString &rel, const QByteArray &content = "x") const
    {
        return root.writeFile("/t/" + rel, content);
    }
    QString at(const QString &rel) const { return base + "/" + rel; }

    TestRoot root;
    QString base;
};

} // namespace

TEST_F(FilesFixture, ExistenceAndKindFollowLinks)
{
    const QString f = file("plain.txt");
    const QString d = dir("folder");
    ASSERT_TRUE(makeLink(f, at("toFile")));
    ASSERT_TRUE(makeLink(d, at("toFolder")));
    ASSERT_TRUE(makeLink(at("gone"), at("dangling")));

    struct Case {
        QString path;
        bool exists, directory, oneItem;
    };
    const Case cases[] = {
        {f, true, false, true},
        {d, true, true, false},
        {at("toFile"), true, false, true},
        {at("toFolder"), true, true, false},
        {at("dangling"), false, false, false},
        {at("missing"), false, false, false},
        {QString(), false, false, false},
        {QString(""), false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(HVUtility::isFileExists(c.path), c.exists);
        EXPECT_EQ(HVUtility::isDirectory(c.path), c.directory);
        EXPECT_EQ(HVUtility::isMacDirectory(c.path), c.oneItem);
    }
}

TEST_F(FilesFixture, AutoSyncExistenceIsNoOnlyForNotFound)
{
    const QString f = file("plain.txt");
    EXPECT_TRUE(HVUtility::isFileExistsForAutoSync(f));
    EXPECT_TRUE(HVUtility::isFileExistsForAutoSync(base));
    EXPECT_FALSE(HVUtility::isFileExistsForAutoSync(at("missing")));
    EXPECT_FALSE(HVUtility::isFileExistsForAutoSync(f + "/below")); // ENOTDIR
    EXPECT_FALSE(HVUtility::isFileExistsForAutoSync(QString()));
    EXPECT_FALSE(HVUtility::isFileExistsForAutoSync(QString("")));

    // Behind a folder nobody else may enter, stat fails with EACCES: the
    // file may well be there, so it must not be treated as gone.
    const QString closed = dir("closed");
    file("closed/inside.txt");
    chmodPath(closed, 0700);
    const int answer = asUnprivileged([&] { return HVUtility::isFileExistsForAutoSync(closed + "/inside.txt"); });
    if (answer < 0)
        GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(asUnprivileged([&] { return HVUtility::isFileExists(closed + "/inside.txt"); }), 0);
}

TEST_F(FilesFixture, EmptyFolderAndContainsFile)
{
    const QString empty = dir("empty");
    const QString hidden = dir("hidden");
    file("hidden/.profile");
    const QString onlyJunk = dir("junk");
    dir("junk/sub/deeper");
    file("junk/.DS_Store");
    file("junk/sub/.DS_Store");
    const QString real = dir("real");
    dir("real/a/b");
    file("real/a/b/.DS_Store");
    file("real/a/b/photo.jpg");

    // isEmptyFolder: anything that cannot be listed counts as empty.
    EXPECT_TRUE(HVUtility::isEmptyFolder(empty));
    EXPECT_FALSE(HVUtility::isEmptyFolder(hidden));
    EXPECT_TRUE(HVUtility::isEmptyFolder(at("missing")));
    EXPECT_TRUE(HVUtility::isEmptyFolder(at("hidden/.profile")));

    EXPECT_FALSE(HVUtility::doesContainsFile(empty));
    EXPECT_FALSE(HVUtility::doesContainsFile(onlyJunk));
    EXPECT_TRUE(HVUtility::doesContainsFile(real));
    EXPECT_TRUE(HVUtility::doesContainsFile(hidden));
    EXPECT_TRUE(HVUtility::doesContainsFile(at("missing")));
    EXPECT_TRUE(HVUtility::doesContainsFile(at("hidden/.profile")));
}

TEST_F(FilesFixture, PermissionsForAnUnprivilegedUser)
{
    const QString open = dir("open");
    const QString mine = file("open/mine.txt");
    chmodPath(mine, 0666);
    const QString readOnly = file("open/readonly.txt");
    chmodPath(readOnly, 0444);
    const QString secret = file("open/secret.txt");
    chmodPath(secret, 0000);
    const QString closed = dir("closed");
    dir("closed/inner");
    chmodPath(closed, 0711); // enterable, not listable

    struct Case {
        QString path;
        bool writable, readPermission;
    };
    const Case cases[] = {
        {mine, true, true},
        {readOnly, false, true},
        // The last component is tested as "secret.txt/", which is no
        // folder, so only its ancestors decide.
        {secret, false, true},
        {closed, false, false},
        {closed + "/inner", false, false},
        {at("missing/x"), false, true},
        {"/", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const int writable = asUnprivileged([&] { return HVUtility::isWritableFileAtPath(c.path); });
        if (writable < 0)
            GTEST_SKIP() << "cannot drop privileges";
        EXPECT_EQ(writable, c.writable ? 1 : 0);
        EXPECT_EQ(asUnprivileged([&] { return HVUtility::hasReadPermissionForFile(c.path); }),
                  c.readPermission ? 1 : 0);
    }
    EXPECT_TRUE(HVUtility::hasReadPermissionForFile("/"));
    EXPECT_TRUE(HVUtility::hasReadPermissionForFile(QString()));
}

TEST_F(FilesFixture, RemovalDeletesTreesButNeverFollowsLinks)
{
    const QString outside = dir("outside");
    const QString keep = file("outside/keep.txt");
    const QString tree = dir("tree");
    file("tree/a/b/c.txt");
    file("tree/.hidden");
    ASSERT_TRUE(makeLink(outside, tree + "/a/linkToOutside"));
    ASSERT_TRUE(makeLink(keep, tree + "/linkToFile"));

    HVUtility::removeFolder(tree);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(keep));

    // A link given as the path is removed itself, not what it points to.
    ASSERT_TRUE(makeLink(outside, at("topLink")));
    HVUtility::removeFile(at("topLink"));
    EXPECT_FALSE(QFileInfo(at("topLink")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(keep));

    const QString single = file("single.txt");
    HVUtility::removeFile(single);
    EXPECT_FALSE(QFileInfo::exists(single));
    HVUtility::removeFile(at("missing")); // ignored
    HVUtility::removeFile(QString());
}

TEST_F(FilesFixture, RemovalRefusesDotAndDotDot)
{
    const QString work = dir("work");
    const QString content = file("work/sub/content.txt");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work + "/sub"));
    HVUtility::removeFolder(".");
    HVUtility::removeFolder("..");
    HVUtility::removeFile(".");
    HVUtility::removeFile("./");
    QDir::setCurrent(previous);
    EXPECT_TRUE(QFileInfo::exists(content));

    HVUtility::removeFolder(work + "/sub/..");
    HVUtility::removeFile(work + "/sub/.");
    HVUtility::removeFolder(work + "/sub/../");
    EXPECT_TRUE(QFileInfo::exists(content));
}

TEST(HVUtilityFiles, FilterUndeletableFilesKeepsOnlySafePathsInOrder)
{
    QStringList paths = {
        "/home/u/a.txt",     "/home/u/a/../b",  "/home/u/x=1",    "/home/u/run;rm",     "/home/u/./c",
        "/home/u/d/e.tar.gz", "/home/u/dots.", "/home/u/a././b", "/home/u/.hidden/f",  "../escape",
    };
    HVUtility::filterUndeletableFiles(paths);
    EXPECT_EQ(paths, QStringList({"/home/u/a.txt", "/home/u/d/e.tar.gz", "/home/u/dots.", "/home/u/.hidden/f"}));

    QStringList none;
    HVUtility::filterUndeletableFiles(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(FilesFixture, PartialReads)
{
    const QString ten = file("ten.bin", "0123456789");
    const QString empty = file("empty.bin", "");

    struct Case {
        qint64 offset, size;
        std::optional<QByteArray> expected;
    };
    const Case ranged[] = {
        {0, 100, QByteArray("0123456789")},
        {0, 4, QByteArray("0123")},
        {3, 4, QByteArray("3456")},
        {8, 100, QByteArray("89")},
        {10, 5, QByteArray("")},
        {50, 5, QByteArray("")},
        {0, 0, QByteArray("")},
        {-1, 5, std::nullopt},
    };
    for (const Case &c : ranged) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffsetWithSize(ten, c.offset, c.size), c.expected);
    }
    EXPECT_EQ(HVUtility::dataWithContentsOfFileWithSize(ten, 100), QByteArray("0123456789"));
    EXPECT_EQ(HVUtility::dataWithContentsOfFileWithSize(ten, 3), QByteArray("012"));

    EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffset(ten, 0), QByteArray("0123456789"));
    EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffset(ten, 7), QByteArray("789"));
    EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffset(ten, 10), QByteArray(""));
    EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffset(ten, 11), std::nullopt);
    EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffset(empty, 0), QByteArray(""));

    for (const QString &bad : {at("missing"), base, QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffsetWithSize(bad, 0, 10), std::nullopt);
        EXPECT_EQ(HVUtility::dataWithContentsOfFileWithSize(bad, 10), std::nullopt);
        EXPECT_EQ(HVUtility::dataWithContentsOfFileAtOffset(bad, 0), std::nullopt);
    }
}

TEST(HVUtilityFiles, HomeAndPreferenceFolders)
{
    TestRoot root;
    EXPECT_EQ(HVUtility::getConsoleUserPathForUser("alice"), root.path() + "/home/alice");
    EXPECT_TRUE(HVUtility::getConsoleUserPathForUser(QString()).isNull());
    EXPECT_TRUE(HVUtility::getConsoleUserPathForUser("").isNull());
    EXPECT_TRUE(HVUtility::getConsoleUserPathForUser("../etc").isNull());

    const QString me = Paths::currentUserName();
    ASSERT_FALSE(me.isEmpty());
    EXPECT_EQ(HVUtility::userPreferencePath(), root.path() + "/home/" + me + "/.config/");
}
