/*
 * Checks that file operations given a base folder refuse symbolic links below it, for SafeFs and
 * for AtomicFile with a trustedBase. The fixture makes a home, used as the base, and a folder
 * outside it; the tests plant links from one to the other, run the operations and then call
 * expectOutsideUntouched. The reason for a refusal is read from errno directly after the failing
 * call, so nothing may be put between the two. Ownership is changed and checked only when the
 * tests run as root.
 */
#include "platform/AtomicFile.h"
#include "platform/SafeFs.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves as both user and group number. chown takes plain numbers, so no account needs to exist
// for it.
const uid_t kNobody = 65534;

// Describes the entry itself, not what a link points at. On failure st_mode is 0, which a real
// entry can't have because its type bits are set; the tests compare with 0 to show that nothing is
// there.
struct stat lstatOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

mode_t modeOf(const QString &path) { return lstatOf(path).st_mode & 07777; }

// QDir::System adds what Qt would otherwise leave out, such as dangling links and sockets, so an
// unexpected entry of that kind is seen too.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A failed ASSERT returns from this helper only; the calling test goes on with its failure
// recorded. The bytes are flushed when f is destroyed at the end.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the target first, as symlink() does. The target need not exist, which is how a dangling
// link is made below.
void link(const QString &target, const QString &at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

// A home folder (the trusted base) and, outside it, a folder the links
// point at: it holds a file and a sub-folder and has mode 0750.
class SafeFsTest : public ::testing::Test {
protected:
    // The modes are set with chmod so that they don't depend on the umask; expectOutsideUntouched
    // compares with exactly these names, texts and modes.
    void SetUp() override
    {
        ::chmod(QFile::encodeName(outside).constData(), 0750);
        writeFile(outside + QStringLiteral("/precious.txt"), "keep me");
        ::chmod(QFile::encodeName(outside + QStringLiteral("/precious.txt")).constData(), 0644);
        QDir().mkpath(outside + QStringLiteral("/sub"));
        writeFile(outside + QStringLiteral("/sub/deep.txt"), "keep me too");
    }

    // Called after operations that met a link, to show that none of them had an effect behind it:
    // no entry added or removed, and no content, mode or owner changed.
    void expectOutsideUntouched() const
    {
        EXPECT_EQ(entries(outside), (QStringList{QStringLiteral("precious.txt"), QStringLiteral("sub")}));
        EXPECT_EQ(contents(outside + QStringLiteral("/precious.txt")), QByteArray("keep me"));
        EXPECT_EQ(contents(outside + QStringLiteral("/sub/deep.txt")), QByteArray("keep me too"));
        EXPECT_EQ(modeOf(outside), mode_t(0750));
        EXPECT_EQ(modeOf(outside + QStringLiteral("/precious.txt")), mode_t(0644));
        EXPECT_EQ(lstatOf(outside).st_uid, ::geteuid());
    }

    // Must stay the first member: the initialisers of home and outside call it, and members are
    // built in order of declaration.
    TestRoot root;
    QString home = root.makeDir(QStringLiteral("/home/alice"));
    QString outside = root.makeDir(QStringLiteral("/elsewhere"));
};

TEST_F(SafeFsTest, MakesAFolderChainWithTheModeAndOwnerAskedFor)
{
    const QString path = home + QStringLiteral("/.local/share/Solvane/Accounts/a+b@example.com/LDB");
    SafeFs::FolderOptions options;
    options.mode = 0700;
    // Giving the home another owner than the process lets the checks below tell who owns the
    // folders made on the way (the home's owner) from the one set through options.owner. Only root
    // can chown like this.
    if (::geteuid() == 0) {
        ::chown(QFile::encodeName(home).constData(), kNobody, kNobody);
        options.owner = 0;
    }
    QString error;
    SafeFs::Fd fd = SafeFs::makeFolders(home, path, options, &error);
    ASSERT_TRUE(fd.valid()) << error.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0700));
    struct stat opened {};
    ASSERT_EQ(::fstat(fd.get(), &opened), 0);
    // The same inode number shows that the returned descriptor is the last folder of the chain,
    // not one of its parents.
    EXPECT_EQ(opened.st_ino, lstatOf(path).st_ino);
    if (::geteuid() == 0) {
        // The folders on the way stay the home owner's; the last is root's.
        EXPECT_EQ(lstatOf(home + QStringLiteral("/.local")).st_uid, kNobody);
        EXPECT_EQ(lstatOf(home + QStringLiteral("/.local/share/Solvane/Accounts/a+b@example.com")).st_gid, kNobody);
        EXPECT_EQ(lstatOf(path).st_uid, uid_t(0));
    }

    // Again on the existing chain: the last folder's mode is set once more.
    ::chmod(QFile::encodeName(path).constData(), 0755);
    EXPECT_TRUE(SafeFs::makeFolders(home, path, options, &error).valid()) << error.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0700));

    // Unless only new folders are to get it.
    ::chmod(QFile::encodeName(path).constData(), 0755);
    options.onlyNew = true;
    EXPECT_TRUE(SafeFs::makeFolders(home, path, options, &error).valid()) << error.toStdString();
    EXPECT_EQ(modeOf(path), mode_t(0755));
    // The folder above already exists and keeps its 0755; new is created by this call and so does
    // get 0700.
    EXPECT_TRUE(SafeFs::makeFolders(home, path + QStringLiteral("/new"), options, &error).valid());
    EXPECT_EQ(modeOf(path + QStringLiteral("/new")), mode_t(0700));
}

TEST_F(SafeFsTest, ALinkAnywhereBelowTheBaseStopsEveryStep)
{
    // Where the link sits: the last component, or one on the way.
    struct Case {
        const char *linkAt;  // below home, points at outside
        const char *target;  // the path each step is asked for, below home
    };
    // In the first case the target resolves to outside itself, where precious.txt really exists.
    // In the other two the rest of the path does not exist behind the link, so the answer has to
    // be ELOOP from the link and not ENOENT from beyond it.
    const Case cases[] = {
        {"/Accounts/alice/CheckSum", "/Accounts/alice/CheckSum"},
        {"/Accounts/alice", "/Accounts/alice/CheckSum"},
        {"/Accounts", "/Accounts/alice/sub"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.linkAt);
        // Clears what the case before left, so that each link is planted in fresh, real folders.
        // Nothing is there the first time, and the failure is ignored.
        QDir(home + QStringLiteral("/Accounts")).removeRecursively();
        ::unlink(QFile::encodeName(home + QStringLiteral("/Accounts")).constData());
        const QString at = home + QLatin1String(c.linkAt);
        QDir().mkpath(QFileInfo(at).path());
        link(outside, at);
        const QString target = home + QLatin1String(c.target);
        const QString file = target + QStringLiteral("/precious.txt");

        QString error;
        SafeFs::FolderOptions options;
        options.mode = 0700;
        EXPECT_FALSE(SafeFs::makeFolders(home, target + QStringLiteral("/new"), options, &error).valid());
        EXPECT_EQ(errno, ELOOP);
        // The message has to name the link itself, which in two of the cases is not the last
        // folder asked for.
        EXPECT_TRUE(error.contains(at + QStringLiteral(" is a symbolic link"))) << error.toStdString();

        EXPECT_FALSE(SafeFs::openFolder(home, target, &error).valid());
        EXPECT_EQ(errno, ELOOP);

        // Emptied so that the text checked below comes from removeTree and not from the calls
        // above.
        error.clear();
        // In the first case the link is the very folder to remove, and that is refused too.
        // removeFile differs: given a link as its last component, it deletes the link, as the next
        // test shows.
        EXPECT_FALSE(SafeFs::removeTree(home, target, &error));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();

        EXPECT_FALSE(SafeFs::setAttributes(home, target, 0700, std::nullopt, std::nullopt, &error));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_FALSE(SafeFs::setAttributes(home, file, 0600, std::nullopt, std::nullopt, &error));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_FALSE(SafeFs::removeFile(home, file, &error));
        EXPECT_EQ(errno, ELOOP);
        // The source lies behind the link while the destination is directly in the home, so
        // checking the destination alone would let the file out.
        EXPECT_FALSE(SafeFs::rename(home, file, home + QStringLiteral("/stolen.txt"), &error));
        EXPECT_EQ(errno, ELOOP);

        AtomicFile::Options atomic;
        atomic.trustedBase = home;
        EXPECT_FALSE(AtomicFile::write(target + QStringLiteral("/planted.txt"), "x", atomic, &error));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();

        expectOutsideUntouched();
    }
}

TEST_F(SafeFsTest, ALinkInPlaceOfAFileIsRefusedOrRemovedItself)
{
    const QString folder = root.makeDir(QStringLiteral("/home/alice/LDB"));
    const QString linked = folder + QStringLiteral("/alice.hv");
    link(outside + QStringLiteral("/precious.txt"), linked);

    QString error;
    EXPECT_FALSE(SafeFs::setAttributes(home, linked, 0600, std::nullopt, std::nullopt, &error));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();

    SafeFs::Fd dir = SafeFs::openFolder(home, folder, &error);
    ASSERT_TRUE(dir.valid()) << error.toStdString();
    EXPECT_TRUE(SafeFs::existsAt(dir.get(), QStringLiteral("alice.hv")));
    // True means that no link is in the way. A name that does not exist also gives true, as the
    // check of missing.hv shows, so a file can then be created under it.
    EXPECT_FALSE(SafeFs::refuseLinkAt(dir.get(), QStringLiteral("alice.hv"), &error));
    // With O_CREAT a plain open would follow the link and open precious.txt for writing.
    EXPECT_FALSE(SafeFs::openFileAt(dir.get(), QStringLiteral("alice.hv"), O_RDWR | O_CREAT, 0600, &error).valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(SafeFs::refuseLinkAt(dir.get(), QStringLiteral("missing.hv"), &error));
    expectOutsideUntouched();

    // Removing the file removes the link, never what it points at.
    EXPECT_TRUE(SafeFs::removeFile(home, linked, &error)) << error.toStdString();
    EXPECT_EQ(lstatOf(linked).st_mode, mode_t(0));
    expectOutsideUntouched();
}

TEST_F(SafeFsTest, RemovesATreeWithoutDescendingThroughTheLinksInIt)
{
    const QString tree = root.makeDir(QStringLiteral("/home/alice/CheckSum"));
    QDir().mkpath(tree + QStringLiteral("/a/b/c"));
    writeFile(tree + QStringLiteral("/input_0.txt"), "x");
    writeFile(tree + QStringLiteral("/a/b/c/OutData_0.txt"), "y");
    // The three links differ in what following them would do: enter a folder outside, reach a file
    // outside, or fail because the target is missing. Each has to be removed as an entry of the
    // tree.
    link(outside, tree + QStringLiteral("/a/to-folder"));
    link(outside + QStringLiteral("/precious.txt"), tree + QStringLiteral("/a/b/to-file"));
    link(QStringLiteral("/nowhere"), tree + QStringLiteral("/dangling"));

    QString error;
    EXPECT_TRUE(SafeFs::removeTree(home, tree, &error)) << error.toStdString();
    EXPECT_EQ(lstatOf(tree).st_mode, mode_t(0));
    expectOutsideUntouched();

    // Nothing there is not an error, and the base itself is never removed.
    EXPECT_TRUE(SafeFs::removeTree(home, tree, &error));
    // Here even the parent folder is gone, and the removal still counts as done.
    EXPECT_TRUE(SafeFs::removeFile(home, tree + QStringLiteral("/x"), &error));
    EXPECT_FALSE(SafeFs::removeTree(home, home, &error));
    EXPECT_TRUE(QFileInfo(home).isDir());
}

TEST_F(SafeFsTest, PathsOutsideTheBaseAreRefused)
{
    // A comparison of text alone would not do: the second path begins with the home but climbs out
    // through "..", and the third shares its letters but names a sibling, as /home/alicex/y does
    // beside /home/alice. The last one is not absolute.
    const QString paths[] = {outside, home + QStringLiteral("/../elsewhere"), home + QStringLiteral("x/y"),
                             QStringLiteral("relative/path")};
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(SafeFs::makeFolders(home, path + QStringLiteral("/new"), {}, &error).valid());
        // EINVAL marks a path that doesn't belong below the base, as distinct from ELOOP for a
        // link met on the way.
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(SafeFs::removeTree(home, path, &error));
        EXPECT_EQ(errno, EINVAL);
    }
    expectOutsideUntouched();
}

TEST_F(SafeFsTest, SetsModeAndOwnerThroughTheDescriptor)
{
    const QString file = home + QStringLiteral("/pause.txt");
    writeFile(file, "1");
    ::chmod(QFile::encodeName(file).constData(), 0666);
    QString error;
    // Only root may give a file away, so without root the owner is left out and just the mode is
    // tested.
    const std::optional<uid_t> owner = ::geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt;
    EXPECT_TRUE(SafeFs::setAttributes(home, file, 0640, owner, std::nullopt, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(file), mode_t(0640));
    if (owner) {
        EXPECT_EQ(lstatOf(file).st_uid, kNobody);
    }
    // A missing file is reported as ENOENT.
    EXPECT_FALSE(SafeFs::setAttributes(home, home + QStringLiteral("/missing"), 0600, std::nullopt, std::nullopt, &error));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
