/*
 * Checks a folder once, through a descriptor it then keeps, and builds socket paths and listings
 * from it. A failed check leaves mFd at -1, and pathFor() and entries() then return empty results.
 * A path through the descriptor holds only in this process and while the object lives.
 */
#include "platform/SocketFolder.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

SocketFolder::SocketFolder(const QString &folder) : SocketFolder(folder, ::geteuid()) {}

SocketFolder::SocketFolder(const QString &folder, uid_t owner) : mFolder(folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    // Asked of the descriptor, so the answer concerns the folder actually opened. Mode 0700
    // passes; 0750 leaves 0050 under the mask and is refused.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & 0077) != 0) {
        ::close(fd);
        return;
    }
    mFd = fd;
}

SocketFolder::~SocketFolder()
{
    if (mFd >= 0)
        ::close(mFd);
}

bool SocketFolder::fits(const QString &path)
{
    // Counts encoded bytes, not characters; the strict comparison leaves room for the ending null,
    // so 107 of 108 bytes are usable.
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un{}.sun_path));
}

QString SocketFolder::pathFor(const QString &name) const
{
    if (mFd < 0 || name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    const QString plain = mFolder + u'/' + name;
    if (fits(plain))
        return plain;
    const QString through = QStringLiteral("/proc/self/fd/%1/%2").arg(mFd).arg(name);
    return fits(through) ? through : QString();
}

QStringList SocketFolder::entries() const
{
    QStringList names;
    if (mFd < 0)
        return names;
    // An O_PATH descriptor cannot be read: the folder is opened from it.
    const int fd = ::openat(mFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return names;
    // On success the stream owns fd and closedir closes it.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}
