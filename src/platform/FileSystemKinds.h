#pragma once
// File systems by kind, told by the type the mount table gives them: the
// one table every part of the system asks.
//
// Network shares hold another machine's files: a file missing from one may
// only be out of reach, so nothing there is ever taken for deleted here,
// and the cleanups never walk them. Virtual file systems are the kernel's
// views of itself and hold no user data: they are never offered for a
// backup set. Every other type (ext4, btrfs, xfs, vfat, tmpfs, a FUSE file
// system not listed here, ...) is a local file system.
#include <QString>
#include <QStringList>

namespace FileSystemKinds {

enum class Kind { Local, Network, Virtual };

// The kind of a mount table type ("nfs4", "fuse.sshfs", "proc", ...),
// compared exactly as the kernel writes it.
Kind kindOfType(const QString &fsType);

// nfs, nfs4, cifs, smb3, sshfs, fuse.sshfs, davfs, fuse.davfs, 9p, ceph and
// glusterfs.
bool isNetworkFileSystemType(const QString &fsType);

// proc, sysfs, devtmpfs, devpts, cgroup, cgroup2, securityfs, debugfs,
// tracefs, bpf, mqueue, hugetlbfs, autofs, fusectl, pstore, configfs and
// the kernel's other views of itself (binfmt_misc, efivarfs, rpc_pipefs,
// nsfs, selinuxfs).
bool isVirtualFileSystemType(const QString &fsType);

// The types of each kind, in the table's order.
QStringList networkFileSystemTypes();
QStringList virtualFileSystemTypes();

} // namespace FileSystemKinds
