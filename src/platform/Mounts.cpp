/*
 * Turns the text of a mountinfo table into Mount entries and answers questions about paths from
 * them. A table is read and parsed into a list, and path lookups pick the entry whose mount point
 * is the longest match by text. The type stored in that entry then decides between network and
 * local. The isLocalFileSystem forms also ask statfs, which catches NFS and SMB shares before the
 * table is consulted. Nothing is cached between calls, so a list passed in is only as fresh as its
 * last read.
 */
#include "platform/Mounts.h"

#include "platform/FileSystemKinds.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <linux/magic.h>
#include <sys/statfs.h>

namespace Mounts {

namespace {

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The path with symbolic links resolved; the path itself when that fails.
QString resolved(const QString &path)
{
    char buf[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buf))
        return QFile::decodeName(buf);
    return path;
}

bool holds(const QString &mountPoint, const QString &path)
{
    // The general test below would look for "//" here and match nothing but "/" itself.
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The added slash keeps /mnt/a from holding /mnt/ab.
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

QString defaultMountInfoPath()
{
    // A kernel interface, not a file of ours: never re-rooted.
    return QStringLiteral("/proc/self/mountinfo");
}

QString decodeField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1])
            && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            // For "\040" this is (0 << 6) | (4 << 3) | 0 = 32, a blank.
            out.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QFile::decodeName(out);
}

QList<Mount> parseMountInfo(const QByteArray &content)
{
    QList<Mount> mounts;
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super
        const qsizetype dash = f.indexOf(QByteArrayLiteral("-"), 6);
        // Optional fields vary in number, so type and source are found from the dash: with none it
        // is field 6, with two it is field 8.
        if (f.size() < 7 || dash < 0 || dash + 2 >= f.size())
            continue;
        const QList<QByteArray> dev = f[2].split(':');
        if (dev.size() != 2)
            continue;
        Mount m;
        m.root = decodeField(f[3]);
        m.mountPoint = decodeField(f[4]);
        m.fsType = decodeField(f[dash + 1]);
        m.source = decodeField(f[dash + 2]);
        m.major = dev[0].toUInt();
        m.minor = dev[1].toUInt();
        if (!m.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        mounts << m;
    }
    return mounts;
}

QList<Mount> mounted(const QString &mountInfoPath, bool *ok)
{
    QFile f(mountInfoPath.isEmpty() ? defaultMountInfoPath() : mountInfoPath);
    // The kernel reports a size of 0 for its tables: read to the end.
    if (!f.open(QIODevice::ReadOnly)) {
        setOk(ok, false);
        return {};
    }
    const QByteArray content = f.readAll();
    // An open that succeeds can still be followed by a failing read, hence the check after
    // readAll().
    setOk(ok, f.error() == QFileDevice::NoError);
    return parseMountInfo(content);
}

std::optional<Mount> mountForPath(const QString &path, const QList<Mount> &mounts)
{
    std::optional<Mount> best;
    for (const Mount &m : mounts) {
        // With >=, the later of two entries at the same mount point wins, being the one stacked on
        // top.
        if (holds(m.mountPoint, path) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = m;
    }
    return best;
}

bool isOnNetworkFileSystem(const QString &path, const QList<Mount> &mounts)
{
    const std::optional<Mount> m = mountForPath(path, mounts);
    // False also covers a path that no mount holds, so it does not prove the path local.
    return m && FileSystemKinds::isNetworkFileSystemType(m->fsType);
}

bool isOnKnownLocalFileSystem(const QString &path, const QList<Mount> &mounts)
{
    const std::optional<Mount> m = mountForPath(path, mounts);
    return m && FileSystemKinds::isKnownLocalFileSystemType(m->fsType);
}

bool isLocalFileSystem(const QString &path, bool *ok, const QString &mountInfoPath)
{
    if (path.isEmpty()) {
        setOk(ok, false);
        return false;
    }
    return isLocalFileSystem(path, mounted(mountInfoPath), ok);
}

bool isLocalFileSystem(const QString &path, const QList<Mount> &mounts, bool *ok)
{
    struct statfs sf;
    if (path.isEmpty() || ::statfs(QFile::encodeName(path).constData(), &sf) != 0) {
        setOk(ok, false);
        return false;
    }
    switch (static_cast<unsigned long>(sf.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        setOk(ok, true);
        return false;
    default:
        break;
    }
    // mountForPath compares text only, so an unresolved link would be matched to the mount holding
    // the link, not its target.
    if (const auto m = mountForPath(resolved(path), mounts)) {
        setOk(ok, true);
        return !FileSystemKinds::isNetworkFileSystemType(m->fsType);
    }
    // Reached only when no entry holds the path, for instance with an empty table.
    if (static_cast<unsigned long>(sf.f_type) == FUSE_SUPER_MAGIC) {
        setOk(ok, false);   // sshfs or a local FUSE file system: no way to tell
        return false;
    }
    setOk(ok, true);
    return true;
}

} // namespace Mounts
