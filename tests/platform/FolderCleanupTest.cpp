// Clearing folders without acting through links, and telling the atomic
// writer's temporary files from other files.
#include "platform/AtomicFile.h"
#include "platform/FolderCleanup.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Lists the names in a folder, sorted by character code so that dot files come before letters. The
// Hidden and System filters matter: without them dot files and dangling links would be left out,
// and a folder still holding them would look empty.
QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Gives each test a fresh tree with two separate folders: home, where the cleanup works, and
// outside, where the links point. Anything missing from outside afterwards means that a link was
// followed.
class FolderCleanupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = root.makeDir(QStringLiteral("/home/u"));
        outside = root.makeDir(QStringLiteral("/outside"));
        root.writeFile(QStringLiteral("/outside/keep.txt"), "keep");
        root.makeDir(QStringLiteral("/outside/sub"));
        root.writeFile(QStringLiteral("/outside/sub/keep.txt"), "keep");
    }
    // Compares the exact names on both levels, so a deletion inside sub shows up as well as one at
    // the top.
    void expectOutsideUntouched() const
    {
        EXPECT_EQ(entriesOf(outside), (QStringList{"keep.txt", "sub"}));
        EXPECT_EQ(entriesOf(outside + QStringLiteral("/sub")), QStringList{"keep.txt"});
    }

    TestRoot root;
    QString home, outside;
};

TEST_F(FolderCleanupTest, EmptiesATreeAndRemovesLinksAsLinks)
{
    // The helpers of root take paths inside the test tree, while the functions under test and
    // QFile::link get the path that makeDir returned.
    const QString folder = root.makeDir(QStringLiteral("/home/u/a/Operation"));
    root.writeFile(QStringLiteral("/home/u/a/Operation/OutData_0.txt"), "stale");
    root.writeFile(QStringLiteral("/home/u/a/Operation/.hidden"), "stale");
    root.writeFile(QStringLiteral("/home/u/a/Operation/deep/er/File_1"), "stale");
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/linked-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.txt"), folder + QStringLiteral("/linked-file")));
    // A link one level down checks that the descent into real subfolders also treats links as
    // entries to remove, not as folders to enter.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/deep/linked")));

    QString error;
    EXPECT_TRUE(FolderCleanup::emptyFolder(home, folder, &error)) << error.toStdString();
    // The folder itself has to survive; emptying concerns its contents.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(entriesOf(folder), QStringList());
    expectOutsideUntouched();
}

TEST_F(FolderCleanupTest, AFolderReachedThroughALinkIsNotEmptied)
{
    // A link at each place on the way, and a folder outside the base.
    struct Case {
        const char *name;
        QString link;    // made to point at outside
        QString folder;  // then asked to be emptied
        QString base;
    };
    // In the second case home/a is the link, so home/a/sub really is outside/sub although its last
    // part is an ordinary folder. The last case begins with the text of home, yet
    // /home/u/../../outside leads to /outside, so comparing prefixes alone would let it through.
    const Case cases[] = {
        {"the folder itself", home + "/op", home + "/op", home},
        {"a folder on the way", home + "/a", home + "/a/sub", home},
        {"outside the base", QString(), outside, home},
        {"a relative step out", QString(), home + "/../../outside", home},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.link.isEmpty()) {
            // QFile::link does not replace an existing entry. The result is ignored because there
            // is normally nothing to remove.
            QFile::remove(c.link);
            ASSERT_TRUE(QFile::link(outside, c.link));
        }
        QString error;
        EXPECT_FALSE(FolderCleanup::emptyFolder(c.base, c.folder, &error));
        EXPECT_FALSE(error.isEmpty());
        expectOutsideUntouched();
    }
}

TEST_F(FolderCleanupTest, RemoveFileRemovesALinkAndRefusesALinkedFolder)
{
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.txt"), home + QStringLiteral("/out.txt")));
    EXPECT_TRUE(FolderCleanup::removeFile(home + QStringLiteral("/out.txt")));
    // isSymLink() looks at the entry itself, whereas exists() would follow the link and answer for
    // its target.
    EXPECT_FALSE(QFileInfo(home + QStringLiteral("/out.txt")).isSymLink());
    // A file that is already gone counts as removed.
    EXPECT_TRUE(FolderCleanup::removeFile(home + QStringLiteral("/missing.txt")));

    ASSERT_TRUE(QFile::link(outside, home + QStringLiteral("/linked")));
    // The last part is a regular file here, but the way to it passes through a link, and that is
    // enough for a refusal.
    EXPECT_FALSE(FolderCleanup::removeFile(home + QStringLiteral("/linked/keep.txt")));
    expectOutsideUntouched();
}

TEST_F(FolderCleanupTest, RemovesMatchingFilesBelowAFolderWithoutEnteringLinks)
{
    const QString own = root.makeDir(QStringLiteral("/var/lib/own"));
    root.writeFile(QStringLiteral("/var/lib/own/.a.plist.x1.tmp"), "");
    root.writeFile(QStringLiteral("/var/lib/own/a.plist"), "");
    root.writeFile(QStringLiteral("/var/lib/own/sub/.b.plist.y2.tmp"), "");
    root.writeFile(QStringLiteral("/outside/.c.plist.z3.tmp"), "");
    ASSERT_TRUE(QFile::link(outside, own + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/.c.plist.z3.tmp"), own + QStringLiteral("/.d.plist.w4.tmp")));

    // The two removed files are .a.plist.x1.tmp and sub/.b.plist.y2.tmp. The link .d.plist.w4.tmp
    // has a matching name but stays, unlike in emptyFolder, where links are removed.
    EXPECT_EQ(FolderCleanup::removeFilesMatching(own, &AtomicFile::isTemporaryName), 2);
    EXPECT_EQ(entriesOf(own), (QStringList{".d.plist.w4.tmp", "a.plist", "linked", "sub"}));
    EXPECT_EQ(entriesOf(own + QStringLiteral("/sub")), QStringList());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/.c.plist.z3.tmp")));
}

TEST(AtomicFileNames, OnlyTheWritersTemporaryNamesAreTemporary)
{
    struct Case {
        const char *name;
        bool temporary;
    };
    // A temporary name is a dot, a name that is not empty, another dot, 1 to 13 digits or
    // lowercase letters, and ".tmp" at the very end. ".x.tmp" lacks one of the parts, "..k2.tmp"
    // has an empty name, and the suffix with 14 characters is one too long.
    const Case cases[] = {
        {".CurrentJobs.plist.3w5e11264sgsf.tmp", true},
        {".a.0.tmp", true},
        {".name.with.dots.k2.tmp", true},
        {"CurrentJobs.plist", false},
        {"CurrentJobs.plist.3w5e.tmp", false},
        {".x.tmp", false},
        {"..k2.tmp", false},
        {".a.K2.tmp", false},
        {".a.k-2.tmp", false},
        {".a.3w5e11264sgsf0.tmp", false},
        {".a.k2.tmp~", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AtomicFile::isTemporaryName(c.name), c.temporary) << c.name;
}

// A program that holds the writes and exits while another thread writes
// without pause never leaves a temporary file.
TEST(AtomicFileNames, HoldingWritesForTheExitLeavesNoTemporaryFile)
{
    TestRoot root;
    const QString folder = root.makeDir(QStringLiteral("/w"));
    const QString path = folder + QStringLiteral("/state.plist");
    // The pause before the hold grows from 2 ms in the first round to 21 ms in the last, so the
    // exit meets the writer at different points of its work.
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::thread writer([&] {
                for (;;)
                    AtomicFile::write(path, QByteArray(4096, 'x'), AtomicFile::Options());
            });
            // The loop has no end, so joining the thread would block forever.
            writer.detach();
            ::usleep(useconds_t(2000 + 1000 * round));
            // Has to come before the exit: a process ending between the creation of a temporary
            // file and its rename would leave that file behind. _exit then runs no destructors or
            // exit handlers that could tidy up and hide it.
            AtomicFile::holdWritesForExit();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that crashed or was killed by a signal must not count as a good round.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const QString &name : entriesOf(folder))
            ASSERT_FALSE(AtomicFile::isTemporaryName(QFile::encodeName(name))) << "round " << round << ": " << name.toStdString();
    }
}

} // namespace
