#include "processes/TailedOutput.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// TailedFile

void TailedFile::setPath(const QString &path)
{
    close();
    mPath = path;
}

QByteArray TailedFile::readNew()
{
    if (mFd < 0) {
        if (mPath.isEmpty())
            return {};
        int flags = O_RDONLY | O_CLOEXEC;
        // A file another user can replace: no link followed, and nothing but
        // a regular file read (a pipe put there would hold the reader).
        if (mLinks == Links::Refuse)
            flags |= O_NOFOLLOW | O_NONBLOCK;
        mFd = ::open(QFile::encodeName(mPath).constData(), flags);
        if (mFd < 0)
            return {};
        struct stat st {};
        if (mLinks == Links::Refuse && (::fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close();
            return {};
        }
    }
    // Read to the current end: the utility may have written several reads'
    // worth since the last time.
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(mFd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return data;
}

void TailedFile::close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

// ---------------------------------------------------------------------------
// TailedOutput

void TailedOutput::begin(const QString &path)
{
    mFile.setPath(path);
    mDecoder.reset();
    mCarry.clear();
}

QString TailedOutput::readText()
{
    const QByteArray bytes = mFile.readNew();
    // Nothing new: a held part of a character stays held, since it can only
    // be completed by bytes still to come.
    if (bytes.isEmpty())
        return QStringLiteral("");
    return mDecoder.decode(bytes);
}

QString TailedOutput::readLines()
{
    const QString text = readText();
    return text.isEmpty() ? QString() : mCarry.append(text);
}

QString TailedOutput::finishText()
{
    return mDecoder.finish();
}

QString TailedOutput::finishLines()
{
    const QString text = finishText();
    return text.isEmpty() ? QString() : mCarry.append(text);
}
