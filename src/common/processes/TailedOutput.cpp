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

QByteArray TailedFile::readNew(qint64 most)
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
    // Up to the current end or most bytes, whichever comes first: the
    // utility may have written several reads' worth since the last time.
    QByteArray data(qsizetype(qMax<qint64>(0, most)), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(mFd, data.data() + got, size_t(data.size() - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    data.truncate(got);
    return data;
}

qint64 TailedFile::unreadBytes() const
{
    if (mFd < 0)
        return 0;
    struct stat st {};
    const off_t at = ::lseek(mFd, 0, SEEK_CUR);
    if (at < 0 || ::fstat(mFd, &st) != 0)
        return 0;
    return qMax<qint64>(0, qint64(st.st_size) - qint64(at));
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
    mReadFull = false;
}

QString TailedOutput::readText()
{
    const QByteArray bytes = mFile.readNew(kChunkBytes);
    mReadFull = bytes.size() == kChunkBytes;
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
