/*
 * Checks the mount table parser and the lookups built on it, against tables written here and the
 * machine's own. Table text becomes a list of Mount entries, from which one is picked for a path;
 * its file system type then decides whether the path is local. The ok flag separates "not local"
 * from "could not be examined", so several checks first set it to the opposite of what they
 * expect.
 */
#include "platform/Mounts.h"

#include "TestRoot.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using Mounts::Mount;

TEST(Mounts, ParsesMountInfoWithOptionalFieldsAndEscapes)
{
    // Seven lines give four mounts: the garbage line, the one without a lone dash and the empty
    // one are dropped, so mounts[3] is id 38. The others carry zero, one or two optional fields,
    // so the type has no fixed column and must be found after the dash.
    const QByteArray table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "35 22 0:31 / /media/alice/My\\040Disk rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw\n"
        "36 22 0:32 /export /srv/tab\\011and\\134slash rw - nfs4 server:/export rw,vers=4.2\n"
        "garbage line\n"
        "37 22 0:33 / /no/dash rw shared:7 ext4 /dev/sdc1 rw\n"
        "\n"
        "38 22 0:34 / /mnt/x rw - fuse.sshfs alice@host: rw\n";
    const QList<Mount> mounts = Mounts::parseMountInfo(table);
    ASSERT_EQ(mounts.size(), 4);

    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(mounts[0].major, 8u);
    EXPECT_EQ(mounts[0].minor, 1u);

    EXPECT_EQ(mounts[1].mountPoint, "/media/alice/My Disk");
    EXPECT_EQ(mounts[1].fsType, "vfat");

    // Escapes are octal: \011 is 9, a tab, and \134 is 92, a backslash.
    EXPECT_EQ(mounts[2].mountPoint, "/srv/tab\tand\\slash");
    EXPECT_EQ(mounts[2].root, "/export");
    EXPECT_EQ(mounts[2].fsType, "nfs4");
    EXPECT_EQ(mounts[2].source, "server:/export");

    EXPECT_EQ(mounts[3].fsType, "fuse.sshfs");

    // A backslash not followed by three octal digits stays as it is.
    EXPECT_EQ(Mounts::decodeField("a\\x\\04"), "a\\x\\04");
}

TEST(Mounts, DeepestMountPointHoldsAPath)
{
    // Ids 2 and 3 share /mnt/a; the later entry must win, as it hides the earlier one.
    const QList<Mount> mounts = Mounts::parseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /mnt/a rw - ext4 /dev/sda2 rw\n"
        "3 1 0:40 / /mnt/a rw - nfs server:/x rw\n"      // stacked over the one before
        "4 1 8:3 / /mnt/a/b rw - vfat /dev/sdb1 rw\n");
    auto typeFor = [&](const char *p) {
        const auto m = Mounts::mountForPath(p, mounts);
        return m ? m->fsType : QString("none");
    };
    EXPECT_EQ(typeFor("/mnt/a/file"), "nfs");
    EXPECT_EQ(typeFor("/mnt/a"), "nfs");
    EXPECT_EQ(typeFor("/mnt/a/b/c"), "vfat");
    EXPECT_EQ(typeFor("/mnt/ab"), "ext4");     // folder boundary: not inside /mnt/a
    EXPECT_EQ(typeFor("/etc"), "ext4");
    // Without a leading slash not even the root entry matches.
    EXPECT_EQ(typeFor("relative"), "none");
    EXPECT_FALSE(Mounts::mountForPath("/x", {}).has_value());
}

TEST(Mounts, LocalFileSystemOfRealAndDescribedPaths)
{
    TestRoot root;
    const QString dir = root.makeDir("/data");
    const QString real = QFileInfo(dir).canonicalFilePath();

    // This machine's own table: a temporary folder is local.
    bool ok = false;
    const QList<Mount> own = Mounts::mounted(QString(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(own.isEmpty());
    EXPECT_TRUE(Mounts::isLocalFileSystem(dir, &ok));
    EXPECT_TRUE(ok);

    // Nothing there: it cannot be examined.
    ok = true;
    EXPECT_FALSE(Mounts::isLocalFileSystem(root.file("/missing"), &ok));
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_FALSE(Mounts::isLocalFileSystem("", &ok));
    EXPECT_FALSE(ok);

    // A table that says the folder is a network share (or sshfs) decides.
    const QByteArray escaped = QFile::encodeName(real).replace(" ", "\\040");
    for (const char *type : {"nfs4", "fuse.sshfs", "cifs"}) {
        // The share's entry is deeper than the ext4 root, so its type decides, even with a
        // trailing slash on the path asked for.
        const QString table = root.writeFile("/mountinfo",
            "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:50 / " + escaped + " rw - " + type + " srv:/x rw\n");
        ok = false;
        EXPECT_FALSE(Mounts::isLocalFileSystem(dir + "/", &ok, table)) << type;
        EXPECT_TRUE(ok) << type;
    }

    // A table that cannot be read leaves the kernel's own answer.
    bool tableOk = true;
    // An empty list alone would not show that reading failed; the flag does.
    EXPECT_TRUE(Mounts::mounted(root.file("/no-table"), &tableOk).isEmpty());
    EXPECT_FALSE(tableOk);
    EXPECT_TRUE(Mounts::isLocalFileSystem(dir, &ok, root.file("/no-table")));
    EXPECT_TRUE(ok);
}
