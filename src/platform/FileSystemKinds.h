#pragma once
// File systems by kind, told by the type the mount table gives them: the
// one table every part of the system asks.
//
// Network shares hold another machine's files: a file missing from one may
// only be out of reach. Virtual file systems are the kernel's views of
// itself and hold no user data: they are never offered for a backup set.
// Local file systems are the disks, memory and disk images of this
// computer, each named in the table.
//
// Two questions are asked of it. Lists of volumes leave out the known
// network shares. Whatever deletes a server copy, dates a file as missing
// or takes it for deleted asks the opposite, stricter question: is it on a
// file system known to be local? A type the table does not name (a FUSE
// file system "fuse.<name>", a share of a kind nobody listed) may be
// another machine's, and is treated as a network share there.
#include <QString>
#include <QStringList>

namespace FileSystemKinds {

enum class Kind { Local, Network, Virtual, Unknown };

// The kind of a mount table type ("nfs4", "fuse.sshfs", "proc", ...),
// compared exactly as the kernel writes it; Unknown for a type not listed.
Kind kindOfType(const QString &fsType);

// A known network share: nfs, nfs4, cifs, smb3, smbfs, sshfs, davfs, 9p,
// ceph, glusterfs, afs and the FUSE clients of such services (fuse.sshfs,
// fuse.rclone, fuse.s3fs, fuse.glusterfs, fuse.ceph-fuse, ...).
bool isNetworkFileSystemType(const QString &fsType);

// proc, sysfs, devtmpfs, devpts, cgroup, cgroup2, securityfs, debugfs,
// tracefs, bpf, mqueue, hugetlbfs, autofs, fusectl, pstore, configfs and
// the kernel's other views of itself (binfmt_misc, efivarfs, rpc_pipefs,
// nsfs, selinuxfs).
bool isVirtualFileSystemType(const QString &fsType);

// The allow-list: ext2/3/4, xfs, btrfs, f2fs, jfs, reiserfs, vfat, exfat,
// ntfs, ntfs3, fuseblk (a FUSE driver of a local block device), hfsplus,
// zfs, apfs through FUSE, tmpfs, overlay and the like. The only types on
// which a file may be taken for deleted.
bool isKnownLocalFileSystemType(const QString &fsType);

// The types of each kind, in the table's order.
QStringList networkFileSystemTypes();
QStringList virtualFileSystemTypes();
QStringList localFileSystemTypes();

} // namespace FileSystemKinds
