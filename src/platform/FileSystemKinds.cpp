/*
 * Classifies mount table file system types as network, local or virtual by means of one static
 * table. A lookup scans it from the top and returns the kind of the first row whose name equals
 * the given string; the yes/no questions compare that result with one kind, and the lists are the
 * same rows filtered by kind. Since both sides read the table, one new row changes an answer and
 * its list together. A name without a row is Unknown, and all three questions then answer false.
 */
#include "platform/FileSystemKinds.h"

namespace FileSystemKinds {

namespace {

struct Entry {
    const char *type;
    Kind kind;
};

// Names are compared whole, so a FUSE client needs a row of its own: "sshfs" does not cover
// "fuse.sshfs". Keep each name to one row; with a second row of another kind, kindOfType would see
// only the first while the lists of both kinds would name it.
constexpr Entry kTable[] = {
    // Another machine's files.
    {"nfs", Kind::Network},
    {"nfs4", Kind::Network},
    {"cifs", Kind::Network},
    {"smb3", Kind::Network},
    {"sshfs", Kind::Network},
    {"fuse.sshfs", Kind::Network},
    {"davfs", Kind::Network},
    {"fuse.davfs", Kind::Network},
    {"9p", Kind::Network},
    {"ceph", Kind::Network},
    {"glusterfs", Kind::Network},
    {"smbfs", Kind::Network},
    {"afs", Kind::Network},
    {"ncpfs", Kind::Network},
    {"coda", Kind::Network},
    {"lustre", Kind::Network},
    {"gpfs", Kind::Network},
    {"beegfs", Kind::Network},
    {"orangefs", Kind::Network},
    {"fuse.glusterfs", Kind::Network},
    {"fuse.rclone", Kind::Network},
    {"fuse.s3fs", Kind::Network},
    {"fuse.ceph-fuse", Kind::Network},
    {"fuse.ceph", Kind::Network},
    {"fuse.gcsfuse", Kind::Network},
    {"fuse.goofys", Kind::Network},
    {"fuse.smbnetfs", Kind::Network},
    {"fuse.curlftpfs", Kind::Network},
    {"fuse.moosefs", Kind::Network},
    {"fuse.lizardfs", Kind::Network},
    // This computer's disks, memory and images.
    {"ext2", Kind::Local},
    {"ext3", Kind::Local},
    {"ext4", Kind::Local},
    {"xfs", Kind::Local},
    {"btrfs", Kind::Local},
    {"f2fs", Kind::Local},
    {"jfs", Kind::Local},
    {"reiserfs", Kind::Local},
    {"nilfs2", Kind::Local},
    {"bcachefs", Kind::Local},
    {"vfat", Kind::Local},
    {"msdos", Kind::Local},
    {"exfat", Kind::Local},
    {"ntfs", Kind::Local},
    {"ntfs3", Kind::Local},
    {"fuseblk", Kind::Local},
    {"hfs", Kind::Local},
    {"hfsplus", Kind::Local},
    {"zfs", Kind::Local},
    {"fuse.apfs-fuse", Kind::Local},
    {"fuse.apfs", Kind::Local},
    {"udf", Kind::Local},
    {"iso9660", Kind::Local},
    {"squashfs", Kind::Local},
    {"erofs", Kind::Local},
    {"tmpfs", Kind::Local},
    {"ramfs", Kind::Local},
    {"overlay", Kind::Local},
    // The kernel's views of itself.
    {"proc", Kind::Virtual},
    {"sysfs", Kind::Virtual},
    {"devtmpfs", Kind::Virtual},
    {"devpts", Kind::Virtual},
    {"cgroup", Kind::Virtual},
    {"cgroup2", Kind::Virtual},
    {"securityfs", Kind::Virtual},
    {"debugfs", Kind::Virtual},
    {"tracefs", Kind::Virtual},
    {"bpf", Kind::Virtual},
    {"mqueue", Kind::Virtual},
    {"hugetlbfs", Kind::Virtual},
    {"autofs", Kind::Virtual},
    {"fusectl", Kind::Virtual},
    {"pstore", Kind::Virtual},
    {"configfs", Kind::Virtual},
    {"binfmt_misc", Kind::Virtual},
    {"efivarfs", Kind::Virtual},
    {"rpc_pipefs", Kind::Virtual},
    {"nsfs", Kind::Virtual},
    {"selinuxfs", Kind::Virtual},
};

QStringList typesOf(Kind kind)
{
    // Keeps the order of the rows, so moving a row moves it in the public lists as well.
    QStringList out;
    for (const Entry &e : kTable)
        if (e.kind == kind)
            out << QLatin1String(e.type);
    return out;
}

} // namespace

Kind kindOfType(const QString &fsType)
{
    // The match is exact and case-sensitive: "nfs4" stops at the second row, while "NFS4",
    // "fuse.other" and an empty string run through to Unknown.
    for (const Entry &e : kTable)
        if (fsType == QLatin1String(e.type))
            return e.kind;
    return Kind::Unknown;
}

bool isNetworkFileSystemType(const QString &fsType) { return kindOfType(fsType) == Kind::Network; }

bool isVirtualFileSystemType(const QString &fsType) { return kindOfType(fsType) == Kind::Virtual; }

// Not the opposite of isNetworkFileSystemType: for "fuse.other" both are false, so code that needs
// a local disk has to ask this one.
bool isKnownLocalFileSystemType(const QString &fsType) { return kindOfType(fsType) == Kind::Local; }

QStringList networkFileSystemTypes() { return typesOf(Kind::Network); }

QStringList virtualFileSystemTypes() { return typesOf(Kind::Virtual); }

QStringList localFileSystemTypes() { return typesOf(Kind::Local); }

} // namespace FileSystemKinds
