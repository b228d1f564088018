#include "CreateChk.h"

#include "Commands.h"
#include "Control.h"
#include "ExitCodes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Svvorn {

namespace {

// A seek identifier of the stand-in's own making: stable for a path.
QString seekId(const char *kind, const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash((QByteArray(kind) + ':' + path.toUtf8()), QCryptographicHash::Sha1)
                                   .toHex()
                                   .left(16));
}

// The MD5 of a regular file's content, read once from its descriptor; no
// value when it cannot be opened (*why: the system's reason), is not a
// regular file or fails to read.
std::optional<QByteArray> contentMd5(const QString &path, struct stat *st, QString *why)
{
    // Not blocking on open: a FIFO in the list must not hold the run.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    std::optional<QByteArray> digest;
    if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode)) {
        QCryptographicHash md5(QCryptographicHash::Md5);
        static thread_local char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0) {
                digest = md5.result();
                break;
            }
            md5.addData(QByteArrayView(buffer, n));
        }
    }
    ::close(fd);
    return digest;
}

// The checksum field of a file the utility does not hash: a file of zero
// bytes has the marker the index keeps for it, and with size limits
// ("--lower-limit=", "--size-limit=") a file at or below the lower one or
// at or above the upper one has "NA". No value for the others.
struct SizeLimits {
    std::optional<qint64> lower, upper;
};

// The run's limits. A store's "checksum-limits.json" ({"lower_limit": n,
// "size_limit": n}) puts other values in place of those the run names, so
// that a test's small files can stand for files inside the real limits.
SizeLimits sizeLimitsOf(const Invocation &invocation, const QString &store)
{
    SizeLimits limits;
    bool ok = false;
    if (const qint64 v = invocation.value(QStringLiteral("--lower-limit")).toLongLong(&ok); ok)
        limits.lower = v;
    if (const qint64 v = invocation.value(QStringLiteral("--size-limit")).toLongLong(&ok); ok)
        limits.upper = v;
    QFile file(store + QStringLiteral("/checksum-limits.json"));
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject scaled = QJsonDocument::fromJson(file.readAll()).object();
        if (limits.lower && scaled.contains(QStringLiteral("lower_limit")))
            limits.lower = scaled.value(QStringLiteral("lower_limit")).toInteger();
        if (limits.upper && scaled.contains(QStringLiteral("size_limit")))
            limits.upper = scaled.value(QStringLiteral("size_limit")).toInteger();
    }
    return limits;
}

std::optional<QString> unhashedChecksum(const SizeLimits &limits, qint64 size)
{
    if ((limits.lower && size <= *limits.lower) || (limits.upper && size >= *limits.upper))
        return QStringLiteral("NA");
    if (size == 0)
        return QStringLiteral("000000000000000000000000000000NA");
    return std::nullopt;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

int runCreateChk(const Invocation &invocation, Streams &streams, const QString &store)
{
    holdForChecksumRuns(store, invocation.arguments);
    if (const std::optional<Fault> fault = takeFault(store, invocation.arguments, 0)) {
        if (fault->toOutput)
            streams.out.writeLine(fault->text);
        else if (fault->fail)
            writeFailure(streams, fault->text);
        else
            streams.err.writeLine(fault->text);
        if (fault->fail)
            return fault->exitCode;
    }
    const QString listPath = invocation.value(QStringLiteral("--files-from"));
    QFile list(listPath);
    if (listPath.isEmpty() || !list.open(QIODevice::ReadOnly)) {
        writeFailure(streams, QStringLiteral("svvorn error: cannot read the file list \"%1\"").arg(listPath));
        return kExitFileIo;
    }
    const QStringList paths = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The size of each run and whether it asked for seek ids alone, for
    // tests that count the callers' batches.
    if (QFileInfo(store).isDir()) {
        QFile log(store + QStringLiteral("/create-chk.jsonl"));
        if (log.open(QIODevice::Append))
            log.write(QStringLiteral("{\"paths\": %1, \"no_checksum\": %2}\n")
                          .arg(paths.size())
                          .arg(invocation.has(QStringLiteral("--no-checksum")) ? QStringLiteral("true") : QStringLiteral("false"))
                          .toUtf8());
    }
    const SizeLimits limits = sizeLimitsOf(invocation, store);
    // The callers read the output once the run has ended: it is gathered.
    for (const QString &path : paths) {
        struct stat st;
        QString why = QStringLiteral("No such file or directory");
        const std::optional<QByteArray> md5 = contentMd5(path, &st, &why);
        if (!md5) {
            streams.err.writeLine(fileError("IOERROR", path, why));
            continue;
        }
        const QString checksum = unhashedChecksum(limits, qint64(st.st_size)).value_or(QString::fromLatin1(md5->toHex()));
        // The size carries leading zeros, as the real utility's may.
        streams.out.writeLineGathered(QStringLiteral("%1:%2$%3$%4$%5$%6$%7")
                                  .arg(path, checksum)
                                  .arg(qint64(st.st_mtim.tv_sec))
                                  .arg(qint64(st.st_size), 12, 10, QLatin1Char('0'))
                                  .arg(seekId("file", path), seekId("folder", parentOf(path)), seekId("full", path)));
    }
    streams.out.flush();
    return kExitOk;
}

} // namespace Svvorn
