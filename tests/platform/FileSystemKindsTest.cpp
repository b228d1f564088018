/*
 * Checks how file system type names are sorted into network, virtual, local and unknown, and how a
 * path takes the kind of the mount that holds it. The first test runs a table of names through the
 * classifier and its three yes/no helpers, then compares the type lists with each other. The other
 * two turn mountinfo text into mounts and ask about paths below them, one about network shares and
 * one about known local file systems. The two questions are not opposites: a type of unknown kind
 * gets a no from both helpers.
 */
#include "platform/FileSystemKinds.h"
#include "platform/Mounts.h"

#include <gtest/gtest.h>

using FileSystemKinds::Kind;

TEST(FileSystemKinds, EachTypeHasOneKind)
{
    struct Case {
        const char *type;
        Kind kind;
    };
    // Names match as a whole and by case: "nfs4" is a network type, while "nfs4 " with its
    // trailing blank is not. A "fuse." prefix decides nothing by itself, as fuse.sshfs,
    // fuse.apfs-fuse and fuse.foo land in three different kinds.
    const Case cases[] = {
        {"nfs", Kind::Network},      {"nfs4", Kind::Network},       {"cifs", Kind::Network},
        {"smb3", Kind::Network},     {"sshfs", Kind::Network},      {"fuse.sshfs", Kind::Network},
        {"davfs", Kind::Network},    {"fuse.davfs", Kind::Network}, {"9p", Kind::Network},
        {"ceph", Kind::Network},     {"glusterfs", Kind::Network},  {"smbfs", Kind::Network},
        {"afs", Kind::Network},      {"fuse.glusterfs", Kind::Network}, {"fuse.rclone", Kind::Network},
        {"fuse.s3fs", Kind::Network}, {"fuse.ceph-fuse", Kind::Network},
        {"proc", Kind::Virtual},     {"sysfs", Kind::Virtual},      {"devtmpfs", Kind::Virtual},
        {"devpts", Kind::Virtual},   {"cgroup", Kind::Virtual},     {"cgroup2", Kind::Virtual},
        {"securityfs", Kind::Virtual}, {"debugfs", Kind::Virtual},  {"tracefs", Kind::Virtual},
        {"bpf", Kind::Virtual},      {"mqueue", Kind::Virtual},     {"hugetlbfs", Kind::Virtual},
        {"autofs", Kind::Virtual},   {"fusectl", Kind::Virtual},    {"pstore", Kind::Virtual},
        {"configfs", Kind::Virtual},
        // Local: this computer's disks, memory and images.
        {"ext2", Kind::Local},       {"ext3", Kind::Local},         {"ext4", Kind::Local},
        {"xfs", Kind::Local},        {"btrfs", Kind::Local},        {"f2fs", Kind::Local},
        {"jfs", Kind::Local},        {"reiserfs", Kind::Local},     {"vfat", Kind::Local},
        {"exfat", Kind::Local},      {"ntfs", Kind::Local},         {"ntfs3", Kind::Local},
        {"fuseblk", Kind::Local},    {"hfsplus", Kind::Local},      {"zfs", Kind::Local},
        {"fuse.apfs-fuse", Kind::Local}, {"tmpfs", Kind::Local},
        // Unknown: a FUSE file system nobody listed, and names that only
        // look like a listed one.
        {"fuse.foo", Kind::Unknown}, {"fuse", Kind::Unknown},       {"NFS", Kind::Unknown},
        {"nfsd", Kind::Unknown},     {"nfs4 ", Kind::Unknown},      {"EXT4", Kind::Unknown},
        {"", Kind::Unknown},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileSystemKinds::kindOfType(c.type), c.kind) << c.type;
        // Comparing with an equality tests the no answers too: an "ext4" row must get false,
        // false, true from the three helpers, and an Unknown row must get false from all three.
        EXPECT_EQ(FileSystemKinds::isNetworkFileSystemType(c.type), c.kind == Kind::Network) << c.type;
        EXPECT_EQ(FileSystemKinds::isVirtualFileSystemType(c.type), c.kind == Kind::Virtual) << c.type;
        EXPECT_EQ(FileSystemKinds::isKnownLocalFileSystemType(c.type), c.kind == Kind::Local) << c.type;
    }
    const QStringList network = FileSystemKinds::networkFileSystemTypes();
    const QStringList virtuals = FileSystemKinds::virtualFileSystemTypes();
    // Local is compared with both other lists here and network with virtual below, which covers
    // the three possible pairs. A type in two lists would have no single kind.
    for (const QString &t : FileSystemKinds::localFileSystemTypes())
        EXPECT_FALSE(network.contains(t) || virtuals.contains(t)) << t.toStdString();
    for (const QString &t : network)
        EXPECT_FALSE(virtuals.contains(t)) << t.toStdString();
}

TEST(FileSystemKinds, APathIsOnANetworkShareByTheMountHoldingIt)
{
    // The mount point is the fifth field of a line and the type is the first one after the dash.
    const QList<Mounts::Mount> mounts = Mounts::parseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:40 / /mnt/nas rw - nfs4 server:/x rw\n"
        "3 2 8:17 / /mnt/nas/disk rw - ext4 /dev/sdb1 rw\n"   // a local disk mounted inside the share
        "4 1 0:41 / /home/a/share rw - cifs //srv/s rw\n");
    EXPECT_TRUE(Mounts::isOnNetworkFileSystem("/mnt/nas", mounts));
    EXPECT_TRUE(Mounts::isOnNetworkFileSystem("/mnt/nas/f.txt", mounts));
    EXPECT_TRUE(Mounts::isOnNetworkFileSystem("/home/a/share/x/y", mounts));
    // The mounts at /, /mnt/nas and /mnt/nas/disk all lie on the way to this file. The deepest one
    // decides, so the answer comes from ext4 and not from the share around it.
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/mnt/nas/disk/f.txt", mounts));
    // A mount holds a path by whole path components. "/mnt/nasty" starts with the letters of
    // "/mnt/nas" but belongs to the root mount.
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/mnt/nasty/f.txt", mounts));
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/home/a/shared", mounts));
    // With no mounts nothing holds the path, and the answer is no.
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/mnt/nas/f.txt", {}));
}

// Taking a file for deleted asks the stricter question: only a kind known
// to be local answers yes; a FUSE file system of unknown kind, an unlisted
// type and a path no mount holds answer no.
TEST(FileSystemKinds, OnlyAKnownLocalKindMayHoldADeletedFile)
{
    const QList<Mounts::Mount> mounts = Mounts::parseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:40 / /mnt/fuse rw - fuse.foo foo rw\n"
        "3 2 8:17 / /mnt/fuse/disk rw - xfs /dev/sdb1 rw\n"
        "4 1 0:41 / /mnt/cloud rw - fuse.rclone remote: rw\n"
        "5 1 0:42 / /mnt/odd rw - weirdfs x rw\n");
    EXPECT_TRUE(Mounts::isOnKnownLocalFileSystem("/home/a/f.txt", mounts));
    // The known xfs mount decides even though the mount around it is of unknown kind.
    EXPECT_TRUE(Mounts::isOnKnownLocalFileSystem("/mnt/fuse/disk/f.txt", mounts));
    EXPECT_FALSE(Mounts::isOnKnownLocalFileSystem("/mnt/fuse/f.txt", mounts));
    EXPECT_FALSE(Mounts::isOnKnownLocalFileSystem("/mnt/cloud/f.txt", mounts));
    EXPECT_FALSE(Mounts::isOnKnownLocalFileSystem("/mnt/odd/f.txt", mounts));
    // An empty mount list gives no here as well, so missing mount data never makes a path count as
    // local.
    EXPECT_FALSE(Mounts::isOnKnownLocalFileSystem("/mnt/fuse/f.txt", {}));
}
