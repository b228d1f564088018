#include "platform/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unzip.h>
#include <zip.h>

namespace ZipArchive {

namespace {

void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool addFile(zipFile zf, const QString &path, const QString &name, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read %1").arg(path));
        return false;
    }
    zip_fileinfo info{};
    const QByteArray entry = name.toUtf8();
    if (zipOpenNewFileInZip64(zf, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) != ZIP_OK) {
        fail(error, QStringLiteral("cannot add %1").arg(name));
        return false;
    }
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            ok = false;
        else if (!chunk.isEmpty())
            ok = zipWriteInFileInZip(zf, chunk.constData(), unsigned(chunk.size())) == ZIP_OK;
    }
    ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    if (!ok)
        fail(error, QStringLiteral("cannot write %1").arg(name));
    return ok;
}

bool addFolderEntry(zipFile zf, const QString &name)
{
    zip_fileinfo info{};
    const QByteArray entry = (name + QLatin1Char('/')).toUtf8();
    if (zipOpenNewFileInZip64(zf, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) != ZIP_OK)
        return false;
    return zipCloseFileInZip(zf) == ZIP_OK;
}

// An entry name that stays inside the destination.
bool safeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

bool compress(const QString &source, const QString &zipPath, QString *error)
{
    const QFileInfo src(source);
    if (!src.exists()) {
        fail(error, QStringLiteral("%1 does not exist").arg(source));
        return false;
    }
    const QString tmp = zipPath + QStringLiteral(".part");
    QFile::remove(tmp);
    zipFile zf = zipOpen64(QFile::encodeName(tmp).constData(), APPEND_STATUS_CREATE);
    if (!zf) {
        fail(error, QStringLiteral("cannot create %1").arg(zipPath));
        return false;
    }
    bool ok = true;
    if (src.isDir()) {
        const QDir base(source);
        QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (ok && it.hasNext()) {
            const QString path = it.next();
            const QFileInfo fi = it.fileInfo();
            const QString name = base.relativeFilePath(path);
            if (fi.isSymLink())
                continue;   // links are not followed out of the tree
            if (fi.isDir())
                ok = addFolderEntry(zf, name);
            else if (fi.isFile())
                ok = addFile(zf, path, name, error);
        }
    } else {
        ok = addFile(zf, source, src.fileName(), error);
    }
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (ok) {
        QFile::remove(zipPath);
        ok = QFile::rename(tmp, zipPath);
    }
    if (!ok)
        QFile::remove(tmp);
    return ok;
}

bool extract(const QString &zipPath, const QString &destination, QString *error)
{
    unzFile uf = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!uf) {
        fail(error, QStringLiteral("cannot open %1").arg(zipPath));
        return false;
    }
    QDir().mkpath(destination);
    const QDir dest(destination);
    bool ok = true;
    for (int rc = unzGoToFirstFile(uf); ok && rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        char nameBuf[4096];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(uf, &info, nameBuf, sizeof nameBuf, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            fail(error, QStringLiteral("unreadable entry in %1").arg(zipPath));
            break;
        }
        const QString name = QString::fromUtf8(nameBuf);
        if (!safeEntryName(name)) {
            ok = false;
            fail(error, QStringLiteral("entry %1 would leave the destination").arg(name));
            break;
        }
        const QString target = dest.filePath(name);
        if (name.endsWith(QLatin1Char('/'))) {
            ok = QDir().mkpath(target);
            continue;
        }
        QDir().mkpath(QFileInfo(target).absolutePath());
        // A link already in the destination must not carry the write elsewhere.
        const QString parent = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
        const QString root = QFileInfo(dest.absolutePath()).canonicalFilePath();
        if ((parent != root && !parent.startsWith(root + QLatin1Char('/'))) || QFileInfo(target).isSymLink()) {
            ok = false;
            fail(error, QStringLiteral("entry %1 would leave the destination").arg(name));
            break;
        }
        QFile out(target);
        if (unzOpenCurrentFile(uf) != UNZ_OK || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ok = false;
            fail(error, QStringLiteral("cannot extract %1").arg(name));
            break;
        }
        char buf[1 << 16];
        int n;
        while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0)
            if (out.write(buf, n) != n) {
                n = -1;
                break;
            }
        ok = unzCloseCurrentFile(uf) == UNZ_OK && n == 0;
        if (!ok)
            fail(error, QStringLiteral("cannot extract %1").arg(name));
    }
    unzClose(uf);
    return ok;
}

} // namespace ZipArchive
