/*
 * Opens the file first and judges the open descriptor, so the checks and the read concern the same
 * file even if the path is replaced in between. A refused file yields its reason, a missing one an
 * empty reason.
 */
#include "settingskeys/RootOwnedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RootOwnedFile {

std::optional<QByteArray> read(const QString &path, QString *refusal, qint64 maxBytes)
{
    if (refusal)
        refusal->clear();
    if (path.isEmpty())
        return std::nullopt;
    // O_NOFOLLOW makes a link as the last path component fail here, and O_NONBLOCK keeps a FIFO
    // without a writer from hanging the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && refusal)
            *refusal = QStringLiteral("%1 not read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = QStringLiteral("%1 ignored: not a regular file").arg(path);
    else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        why = QStringLiteral("%1 ignored: not owned by root or writable by others").arg(path);
    else if (st.st_size > maxBytes)
        why = QStringLiteral("%1 ignored: larger than %2 bytes").arg(path).arg(maxBytes);
    QByteArray data;
    if (why.isEmpty()) {
        QFile f;
        // Asking for one byte past the limit exposes a file that grew after fstat, so it is
        // refused rather than cut short.
        if (f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            data = f.read(maxBytes + 1);
        if (data.size() > maxBytes)
            why = QStringLiteral("%1 ignored: larger than %2 bytes").arg(path).arg(maxBytes);
    }
    ::close(fd);
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    }
    return data;
}

} // namespace RootOwnedFile
