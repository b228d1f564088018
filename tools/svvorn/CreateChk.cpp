#include "CreateChk.h"

#include "Commands.h"
#include "Control.h"
#include "ExitCodes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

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
        (fault->toOutput ? streams.out : streams.err).writeLine(fault->text);
        if (fault->fail)
            return fault->exitCode;
    }
    const QString listPath = invocation.value(QStringLiteral("--files-from"));
    QFile list(listPath);
    if (listPath.isEmpty() || !list.open(QIODevice::ReadOnly)) {
        streams.err.writeLine(QStringLiteral("svvorn error: cannot read the file list \"%1\"").arg(listPath));
        return kExitFileIo;
    }
    const QStringList paths = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The size of each run, for tests that count the callers' batches.
    if (QFileInfo(store).isDir()) {
        QFile log(store + QStringLiteral("/create-chk.jsonl"));
        if (log.open(QIODevice::Append))
            log.write(QStringLiteral("{\"paths\": %1}\n").arg(paths.size()).toUtf8());
    }
    // The callers read the output once the run has ended: it is gathered.
    for (const QString &path : paths) {
        struct stat st;
        QString why = QStringLiteral("No such file or directory");
        const std::optional<QByteArray> md5 = contentMd5(path, &st, &why);
        if (!md5) {
            streams.err.writeLine(fileError("IOERROR", path, why));
            continue;
        }
        // The size carries leading zeros, as the real utility's may.
        streams.out.writeLineGathered(QStringLiteral("%1:%2$%3$%4$%5$%6$%7")
                                  .arg(path, QString::fromLatin1(md5->toHex()))
                                  .arg(qint64(st.st_mtim.tv_sec))
                                  .arg(qint64(st.st_size), 12, 10, QLatin1Char('0'))
                                  .arg(seekId("file", path), seekId("folder", parentOf(path)), seekId("full", path)));
    }
    streams.out.flush();
    return kExitOk;
}

} // namespace Svvorn
