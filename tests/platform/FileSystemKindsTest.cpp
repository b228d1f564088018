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
    const Case cases[] = {
        {"nfs", Kind::Network},      {"nfs4", Kind::Network},       {"cifs", Kind::Network},
        {"smb3", Kind::Network},     {"sshfs", Kind::Network},      {"fuse.sshfs", Kind::Network},
        {"davfs", Kind::Network},    {"fuse.davfs", Kind::Network}, {"9p", Kind::Network},
        {"ceph", Kind::Network},     {"glusterfs", Kind::Network},
        {"proc", Kind::Virtual},     {"sysfs", Kind::Virtual},      {"devtmpfs", Kind::Virtual},
        {"devpts", Kind::Virtual},   {"cgroup", Kind::Virtual},     {"cgroup2", Kind::Virtual},
        {"securityfs", Kind::Virtual}, {"debugfs", Kind::Virtual},  {"tracefs", Kind::Virtual},
        {"bpf", Kind::Virtual},      {"mqueue", Kind::Virtual},     {"hugetlbfs", Kind::Virtual},
        {"autofs", Kind::Virtual},   {"fusectl", Kind::Virtual},    {"pstore", Kind::Virtual},
        {"configfs", Kind::Virtual},
        // Local: disks, memory, a FUSE file system of unknown kind, and
        // names that only look like a listed one.
        {"ext4", Kind::Local},       {"btrfs", Kind::Local},        {"vfat", Kind::Local},
        {"tmpfs", Kind::Local},      {"fuse", Kind::Local},         {"NFS", Kind::Local},
        {"nfsd", Kind::Local},       {"nfs4 ", Kind::Local},        {"", Kind::Local},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileSystemKinds::kindOfType(c.type), c.kind) << c.type;
        EXPECT_EQ(FileSystemKinds::isNetworkFileSystemType(c.type), c.kind == Kind::Network) << c.type;
        EXPECT_EQ(FileSystemKinds::isVirtualFileSystemType(c.type), c.kind == Kind::Virtual) << c.type;
    }
    for (const QString &t : FileSystemKinds::networkFileSystemTypes())
        EXPECT_FALSE(FileSystemKinds::virtualFileSystemTypes().contains(t)) << t.toStdString();
}

TEST(FileSystemKinds, APathIsOnANetworkShareByTheMountHoldingIt)
{
    const QList<Mounts::Mount> mounts = Mounts::parseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:40 / /mnt/nas rw - nfs4 server:/x rw\n"
        "3 2 8:17 / /mnt/nas/disk rw - ext4 /dev/sdb1 rw\n"   // a local disk mounted inside the share
        "4 1 0:41 / /home/a/share rw - cifs //srv/s rw\n");
    EXPECT_TRUE(Mounts::isOnNetworkFileSystem("/mnt/nas", mounts));
    EXPECT_TRUE(Mounts::isOnNetworkFileSystem("/mnt/nas/f.txt", mounts));
    EXPECT_TRUE(Mounts::isOnNetworkFileSystem("/home/a/share/x/y", mounts));
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/mnt/nas/disk/f.txt", mounts));
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/mnt/nasty/f.txt", mounts));
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/home/a/shared", mounts));
    EXPECT_FALSE(Mounts::isOnNetworkFileSystem("/mnt/nas/f.txt", {}));
}
