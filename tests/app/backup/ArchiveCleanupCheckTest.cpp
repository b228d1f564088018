// The archive cleanup's check: the share guard, the existence test of
// classic accounts on real files and fixture mount tables, and the merge
// and count of the storage-service list files.
#include "ArchiveCleanupCheck.h"

#include "FailingFileSystem.h"
#include "TestRoot.h"

#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ArchiveCleanupCheck;

// The guard weighs the listed share, in whole percent, against the limit: 2 of 3 gives 66, above
// 50, so it is refused, while 1 of 2 gives 50 and proceeds because the limit itself is still
// allowed. An empty list is NoItems whatever was considered.
TEST(ArchiveCleanupGuard, Table)
{
    struct Case {
        qint64 listed, considered, limit;
        Verdict::Kind kind;
        const char *why;
    } cases[] = {
        {3, 3, 100, Verdict::Proceed, "all of the set at the default limit"},
        {2, 3, 50, Verdict::Refused, "66 % is above 50"},
        {1, 2, 50, Verdict::Proceed, "exactly the limit"},
        {4, 3, 100, Verdict::Refused, "more listed than considered: a stale list"},
        {2, 0, 100, Verdict::Refused, "lines with nothing considered"},
        {0, 5, 100, Verdict::NoItems, "nothing listed"},
        {0, 0, 100, Verdict::NoItems, "nothing at all"},
        {1, 50000000000LL, 0, Verdict::Proceed, "a share below one percent rounds down"},
        {3000000000LL, 3000000000LL, 100, Verdict::Proceed, "counts beyond 32 bits"},
    };
    for (const Case &c : cases) {
        const Verdict v = guard(c.listed, c.considered, c.limit);
        EXPECT_EQ(v.kind, c.kind) << c.why;
    }
    // The verdict carries its own text for the user: the totals at its end name the considered
    // count first, then the listed one.
    const Verdict refused = guard(2, 3, 50);
    EXPECT_TRUE(refused.alert.startsWith(kAbortedMessage));
    EXPECT_TRUE(refused.alert.endsWith("\n\nTotal files in your backup set: 3\nTotal files listed for deletion: 2"));
    EXPECT_EQ(guard(0, 3, 100).alert, "There are no items to delete.");
}

TEST(ArchiveCleanupGuard, ComputerFolderName)
{
    // A lone slash is valid and stands for no computer folder. Otherwise exactly one component
    // after one leading slash is accepted, and dot names are refused since they would point at
    // another folder.
    EXPECT_TRUE(isComputerFolderName("/"));
    EXPECT_TRUE(isComputerFolderName("/My Mac_1%"));
    for (const char *bad : {"", "Mac", "/a/b", "/..", "/.", "//"})
        EXPECT_FALSE(isComputerFolderName(bad)) << bad;
}

class ClassicExistence : public ::testing::Test {
protected:
    // The sources are set through a static call and outlive the fixture object, so without this
    // reset a later test would still see this test's mount table.
    void TearDown() override { Volumes::setSources({}); }
    TestRoot root;
};

TEST_F(ClassicExistence, OnlyFilesKnownGoneAreListed)
{
    const QString docs = root.makeDir("/home/ann/docs");
    root.writeFile("/home/ann/docs/here.txt", "x");
    // The link itself exists but its target does not. The check follows links, so this path counts
    // as gone.
    ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(docs + "/dangling").constData()), 0);
    // A removable volume that is not mounted now.
    const QString drive = root.file("/media/ann/Stick");
    // Each path is one case: present, gone, prefix in lower case, on an absent volume, without the
    // leading slash, and below a regular file, where the lookup fails with ENOTDIR instead of
    // ENOENT.
    const QStringList considered{"/Mac" + docs + "/here.txt", "/Mac" + docs + "/gone.txt", "/mac" + docs + "/dangling",
                                 "/Mac" + drive + "/a.txt", "Mac" + docs + "/gone too.txt", "/Mac" + docs + "/here.txt/x"};
    // Results are rebuilt with the folder name passed in: both "/mac" and "Mac" come back as
    // "/Mac", in the order of the input.
    EXPECT_EQ(getFilesToDeleteForSync(considered, "/Mac"),
              (QStringList{"/Mac" + docs + "/gone.txt", "/Mac" + docs + "/dangling", "/Mac" + docs + "/gone too.txt"}))
        << "the unplugged volume and ENOTDIR never list; the folder name matches without regard to case";
    // Without a computer folder the local path is the server path.
    EXPECT_EQ(getFilesToDeleteForSync({docs + "/gone.txt", docs + "/here.txt"}, "/"), QStringList{docs + "/gone.txt"});
    // The callback answers false once and true from then on. The first path exists and adds
    // nothing, so the result stays empty only if the run stops before the second, which is gone.
    int asked = 0;
    EXPECT_TRUE(getFilesToDeleteForSync(considered, "/Mac", [&] { return ++asked > 1; }).isEmpty())
        << "a cancelled test stops between paths";
}

// A file missing from a share mounted in the set is out of reach, not
// gone: only a file system known to be local lists it.
TEST_F(ClassicExistence, AFileMissingFromAShareOfAnyKindIsNotListed)
{
    const QString docs = root.makeDir("/home/ann/docs");
    const QString share = root.makeDir("/home/ann/docs/share");
    for (const char *type : {"nfs4", "cifs", "smbfs", "afs", "fuse.glusterfs", "fuse.rclone", "fuse.s3fs", "fuse.ceph-fuse",
                             "fuse.foo", "ext4"}) {
        // Names the file system type in the output, as the expectations below are the same text
        // for nearly every pass.
        SCOPED_TRACE(type);
        // Two mountinfo lines: the root on ext4, and the share mounted below it with the type
        // under test after the " - ". The share is really a plain folder, so no mount and no root
        // rights are needed.
        const QByteArray table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n90 22 0:50 / " + QFile::encodeName(share)
                                 + " rw - " + type + " server:/x rw\n";
        Volumes::setSources({root.writeFile("/fixture/mountinfo", table), root.makeDir("/fixture/sys")});
        const QStringList listed = getFilesToDeleteForSync({share + "/gone.txt", docs + "/gone.txt"}, "/");
        // The ext4 pass is the counter-check: only the type differs, the source still reads
        // "server:/x", and now the share's missing file is listed too. An unknown type such as
        // fuse.foo is treated as out of reach.
        if (QByteArray(type) == "ext4")
            EXPECT_EQ(listed, (QStringList{share + "/gone.txt", docs + "/gone.txt"}));
        else
            EXPECT_EQ(listed, QStringList{docs + "/gone.txt"});
    }
}

TEST_F(ClassicExistence, UnreadableFolderAndFailingDiskNeverList)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to nobody and to mount";
    FailingFileSystem failing(root.file("/home/ann/broken"));
    // If the mount did not succeed, only the EIO part is left out; the permission part below still
    // runs.
    if (failing.mounted)
        EXPECT_TRUE(getFilesToDeleteForSync({failing.path + "/a.txt"}, "/").isEmpty()) << "EIO";

    const QString closed = root.makeDir("/closed");
    // The test's root must be open to others, or the child would already be stopped there and the
    // closed folder would not be what is tested.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
    // Dropping root cannot be undone within a process, so a child does it. It leaves by _exit,
    // which skips the exit handlers and stream buffers inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: after setuid the process no longer has the right to change it.
        // Exit code 2 marks a failed drop, 1 a path wrongly listed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(getFilesToDeleteForSync({closed + "/x.txt"}, "/").isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a folder nobody may search";
}

TEST(ArchiveCleanupLists, MergeAndCount)
{
    TestRoot root;
    // The old thumbnails list is named but not written, so the merge also meets a missing source.
    ListFiles f;
    const QString dir = root.makeDir("/lists");
    f.newConsidered = dir + "/nc";
    f.newDeleted = dir + "/nd";
    f.newThumbnails = dir + "/nt";
    f.oldConsidered = dir + "/oc";
    f.oldDeleted = dir + "/od";
    f.oldThumbnails = dir + "/ot";
    f.totalConsidered = dir + "/tc";
    f.cleanupList = dir + "/cl";
    f.totalThumbnails = dir + "/tt";
    // The file closes when the lambda returns, so the text is on disk before the next call reads
    // it. A failed ASSERT leaves only the lambda, not the test.
    auto write = [](const QString &p, const QByteArray &text) {
        QFile out(p);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    };
    write(f.oldConsidered, "/a\n/b\n/c\n");
    write(f.newConsidered, "/b\n/d\n/e");   // the last line has no "\n"
    write(f.oldDeleted, "/c\n");
    write(f.newDeleted, "/e\n/c\n");
    write(f.newThumbnails, "/e_THSML\n");

    EXPECT_EQ(getConsideredFilesAndCompareDeletedFilesList(f), 5) << "a, b, c, d, e once each";
    EXPECT_FALSE(QFile::exists(f.totalConsidered)) << "counted, then removed";
    QFile list(f.cleanupList);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), "/c\n/e\n") << "older lines first, each once";
    EXPECT_EQ(calculateCountOfLinesInFile(f.totalThumbnails), 1) << "a single list is copied";
    // The merge consumes its sources, so a second run cannot count the same lines again.
    for (const QString &source : {f.oldConsidered, f.newConsidered, f.oldDeleted, f.newDeleted, f.newThumbnails})
        EXPECT_FALSE(QFile::exists(source)) << source.toStdString();

    // The count goes by line ends: "/x\n/y" holds one. The merge above did count its unterminated
    // "/e".
    write(f.newDeleted, "/x\n/y");
    EXPECT_EQ(calculateCountOfLinesInFile(f.newDeleted), 1) << "a list without final \"\\n\" counts one line fewer";
    EXPECT_EQ(calculateCountOfLinesInFile(dir + "/missing"), 0);

    removeExistingFileList(f);
    EXPECT_FALSE(QFile::exists(f.cleanupList));
    EXPECT_FALSE(QFile::exists(f.totalThumbnails));
}

TEST(ArchiveCleanupLists, BackupSetPaths)
{
    // Entries flagged true get a closing slash, except the root, which has one already. That makes
    // the three spellings of /home/a equal, and one is kept, at its first place.
    EXPECT_EQ(backupSetPaths({{"/", true}, {"/home/a", true}, {"/home/a/", true}, {"/home/b.txt", false}, {"/home/a", true}}),
              (QStringList{"/", "/home/a/", "/home/b.txt"}));
}
