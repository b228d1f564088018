#include "Output.h"

#include "platform/Timing.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Svvorn {

OutputStream::OutputStream(int fd) : mFd(fd)
{
    mSplit = qEnvironmentVariable("SVVORN_SPLIT_WRITES") == QLatin1String("1");
    mSplitPauseMs = qMax(0, qEnvironmentVariableIntValue("SVVORN_SPLIT_PAUSE_MS"));
}

OutputStream::~OutputStream()
{
    flush();
    if (mOwned)
        ::close(mFd);
    if (mCopyFd >= 0)
        ::close(mCopyFd);
}

void OutputStream::writeLineGathered(const QString &line)
{
    if (mSplit) {
        writeLine(line);
        return;
    }
    mGathered += line.toUtf8();
    mGathered += '\n';
    if (mGathered.size() >= 64 * 1024)
        flush();
}

void OutputStream::flush()
{
    if (mGathered.isEmpty())
        return;
    writeAll(mGathered.constData(), mGathered.size());
    mGathered.clear();
}

namespace {

int openAppending(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        *error = QStringLiteral("cannot open \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return fd;
}

} // namespace

bool OutputStream::openCopy(const QString &path, QString *error)
{
    flush();
    const int fd = openAppending(path, error);
    if (fd < 0)
        return false;
    if (mCopyFd >= 0)
        ::close(mCopyFd);
    mCopyFd = fd;
    return true;
}

bool OutputStream::openFile(const QString &path, QString *error)
{
    flush();
    const int fd = openAppending(path, error);
    if (fd < 0)
        return false;
    if (mOwned)
        ::close(mFd);
    mFd = fd;
    mOwned = true;
    return true;
}

void writeFailure(Streams &streams, const QString &line)
{
    streams.err.writeLine(line);
    if (streams.failuresToStandardError && streams.err.isRedirected()) {
        OutputStream standardError(2);
        standardError.writeLine(line);
    }
}

void OutputStream::writeAll(const char *data, qsizetype size)
{
    for (qsizetype left = mCopyFd >= 0 ? size : 0, at = 0; left > 0;) {
        const ssize_t n = ::write(mCopyFd, data + at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        at += n;
        left -= n;
    }
    while (size > 0) {
        const ssize_t n = ::write(mFd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // a reader that went away; nothing sensible to do
        }
        data += n;
        size -= n;
    }
}

void OutputStream::writeLine(const QString &line)
{
    flush();   // keeps the order of gathered and direct lines
    const QByteArray bytes = line.toUtf8() + '\n';
    if (!mSplit || bytes.size() < 2) {
        writeAll(bytes.constData(), bytes.size());
        return;
    }
    // Cut after the lead byte of the first multi-byte character.
    qsizetype cut = bytes.size() / 2;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if ((uchar(bytes.at(i)) & 0xC0) == 0xC0) {
            cut = i + 1;
            break;
        }
    }
    writeAll(bytes.constData(), cut);
    if (mSplitPauseMs > 0)
        Timing::sleepMs(mSplitPauseMs);
    writeAll(bytes.constData() + cut, bytes.size() - cut);
}

QString escapeAttribute(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '\'': escaped += QLatin1String("&apos;"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                escaped += QStringLiteral("&#%1;").arg(c.unicode());
            else
                escaped += c;
        }
    }
    return escaped;
}

Record &Record::add(const QString &key, const QString &value)
{
    mAttributes.append({key, value});
    return *this;
}

Record &Record::add(const QString &key, qint64 value)
{
    return add(key, QString::number(value));
}

QString Record::toLine() const
{
    return toLine(kMinimumLength);
}

QString Record::toLine(qsizetype minimumLength) const
{
    QString line = QStringLiteral("<item");
    for (const auto &[key, value] : mAttributes)
        line += QStringLiteral(" %1=\"%2\"").arg(key, escapeAttribute(value));
    const QString end = QStringLiteral(" />");
    const qsizetype shortBy = minimumLength - (line.size() + end.size());
    if (shortBy > 0) {
        // ' pad=""' is 7 characters; the dots fill the rest.
        line += QStringLiteral(" pad=\"%1\"").arg(QString(qMax<qsizetype>(1, shortBy - 7), '.'));
    }
    return line + end;
}

} // namespace Svvorn
