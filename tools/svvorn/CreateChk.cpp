#include "CreateChk.h"

#include "Commands.h"
#include "Control.h"
#include "ExitCodes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Svvorn {

namespace {

// A seek identifier of the stand-in's own making: stable for a path.
QString seekId(const char *kind, const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash((QByteArray(kind) + ':' + path.toUtf8()), QCryptographicHash::Sha1)
                                   .toHex()
                                   .left(16));
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

int runCreateChk(const Invocation &invocation, Streams &streams, const QString &store)
{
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
    for (const QString &path : paths) {
        struct stat st;
        QFile file(path);
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !file.open(QIODevice::ReadOnly)) {
            streams.err.writeLine(fileError("IOERROR", path, QStringLiteral("No such file or directory")));
            continue;
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&file);
        // The size carries leading zeros, as the real utility's may.
        streams.out.writeLine(QStringLiteral("%1:%2$%3$%4$%5$%6$%7")
                                  .arg(path, QString::fromLatin1(md5.result().toHex()))
                                  .arg(qint64(st.st_mtim.tv_sec))
                                  .arg(qint64(st.st_size), 12, 10, QLatin1Char('0'))
                                  .arg(seekId("file", path), seekId("folder", parentOf(path)), seekId("full", path)));
    }
    return kExitOk;
}

} // namespace Svvorn
