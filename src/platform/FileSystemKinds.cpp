#include "platform/FileSystemKinds.h"

namespace FileSystemKinds {

namespace {

struct Entry {
    const char *type;
    Kind kind;
};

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
    QStringList out;
    for (const Entry &e : kTable)
        if (e.kind == kind)
            out << QLatin1String(e.type);
    return out;
}

} // namespace

Kind kindOfType(const QString &fsType)
{
    for (const Entry &e : kTable)
        if (fsType == QLatin1String(e.type))
            return e.kind;
    return Kind::Local;
}

bool isNetworkFileSystemType(const QString &fsType) { return kindOfType(fsType) == Kind::Network; }

bool isVirtualFileSystemType(const QString &fsType) { return kindOfType(fsType) == Kind::Virtual; }

QStringList networkFileSystemTypes() { return typesOf(Kind::Network); }

QStringList virtualFileSystemTypes() { return typesOf(Kind::Virtual); }

} // namespace FileSystemKinds
