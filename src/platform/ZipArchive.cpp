#include "platform/ZipArchive.h"

#include "platform/SafeFs.h"

#include <QDir>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

namespace ZipArchive {

namespace {

void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Traditional zip encryption (the PKWARE stream cipher), written here: the
// system's minizip build produces archives that do not open with their
// password. Encrypted entries are deflated and enciphered in memory and
// stored raw, so the archive opens with every zip tool.
class ZipCrypto {
public:
    explicit ZipCrypto(const QByteArray &password)
    {
        for (const char c : password)
            update(static_cast<quint8>(c));
    }
    quint8 encrypt(quint8 plain)
    {
        const quint8 cipher = plain ^ stream();
        update(plain);
        return cipher;
    }
    quint8 decrypt(quint8 cipher)
    {
        const quint8 plain = cipher ^ stream();
        update(plain);
        return plain;
    }

private:
    static quint32 crcByte(quint32 crc, quint8 b) { return get_crc_table()[(crc ^ b) & 0xff] ^ (crc >> 8); }
    void update(quint8 c)
    {
        mK0 = crcByte(mK0, c);
        mK1 = (mK1 + (mK0 & 0xff)) * 134775813u + 1;
        mK2 = crcByte(mK2, quint8(mK1 >> 24));
    }
    quint8 stream() const
    {
        const quint16 t = quint16((mK2 & 0xffff) | 2);
        return quint8((quint32(t) * (t ^ 1)) >> 8);
    }
    quint32 mK0 = 0x12345678u, mK1 = 0x23456789u, mK2 = 0x34567890u;
};

const int kCryptHeaderSize = 12;

std::optional<QByteArray> deflateRaw(const QByteArray &data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> inflateRaw(const QByteArray &data, qint64 size)
{
    z_stream z{};
    if (size < 0 || size > (qint64(1) << 31) || inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out(int(size), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = z.total_out == uLong(size);
    inflateEnd(&z);
    if ((rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && size == 0)) || !whole)
        return std::nullopt;
    return out;
}

bool addEncryptedFile(zipFile zf, const QString &path, const QString &name, QString *error, const QByteArray &password)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot read %1").arg(path));
        return false;
    }
    const QByteArray data = in.readAll();
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    const std::optional<QByteArray> deflated = deflateRaw(data);
    if (!deflated) {
        fail(error, QStringLiteral("cannot compress %1").arg(name));
        return false;
    }
    ZipCrypto crypto(password);
    QByteArray raw;
    raw.reserve(kCryptHeaderSize + deflated->size());
    for (int i = 0; i < kCryptHeaderSize - 2; ++i)
        raw += char(crypto.encrypt(quint8(QRandomGenerator::system()->bounded(256))));
    raw += char(crypto.encrypt(quint8((crc >> 16) & 0xff)));
    raw += char(crypto.encrypt(quint8((crc >> 24) & 0xff)));   // the password check byte
    for (const char c : *deflated)
        raw += char(crypto.encrypt(quint8(c)));

    zip_fileinfo info{};
    const QByteArray entry = name.toUtf8();
    // raw = 1: the bytes go in as they are; flagBase 1 marks the entry encrypted.
    if (zipOpenNewFileInZip4_64(zf, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, 1, 1) != ZIP_OK) {
        fail(error, QStringLiteral("cannot add %1").arg(name));
        return false;
    }
    bool ok = zipWriteInFileInZip(zf, raw.constData(), unsigned(raw.size())) == ZIP_OK;
    ok = zipCloseFileInZipRaw64(zf, ZPOS64_T(data.size()), crc) == ZIP_OK && ok;
    if (!ok)
        fail(error, QStringLiteral("cannot write %1").arg(name));
    return ok;
}

// The content of the current, encrypted entry; absent for a wrong
// password or a damaged entry.
std::optional<QByteArray> readEncryptedEntry(unzFile uf, const unz_file_info64 &info, const QByteArray &password)
{
    int method = 0;
    int level = 0;
    if (password.isEmpty() || unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK)
        return std::nullopt;
    QByteArray raw;
    char buf[1 << 16];
    int n;
    while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0)
        raw.append(buf, n);
    unzCloseCurrentFile(uf);
    if (n < 0 || raw.size() < kCryptHeaderSize)
        return std::nullopt;
    ZipCrypto crypto(password);
    for (char &c : raw)
        c = char(crypto.decrypt(quint8(c)));
    const quint8 check = (info.flag & 8) ? quint8((info.dosDate >> 8) & 0xff) : quint8((info.crc >> 24) & 0xff);
    if (quint8(raw.at(kCryptHeaderSize - 1)) != check)
        return std::nullopt;
    raw.remove(0, kCryptHeaderSize);
    std::optional<QByteArray> data;
    if (method == 0)
        data = raw;
    else if (method == Z_DEFLATED)
        data = inflateRaw(raw, qint64(info.uncompressed_size));
    if (!data || qint64(data->size()) != qint64(info.uncompressed_size) ||
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data->constData()), uInt(data->size())) != info.crc)
        return std::nullopt;
    return data;
}

bool addFile(zipFile zf, const QString &path, const QString &name, QString *error, const QByteArray &password,
             int fd = -1)
{
    if (!password.isEmpty())
        return addEncryptedFile(zf, path, name, error, password);
    QFile in(path);
    const bool opened = fd >= 0 ? ::lseek(fd, 0, SEEK_SET) == 0 && in.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)
                                : in.open(QIODevice::ReadOnly);
    if (!opened) {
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

// A new archive written under a work name beside zipPath ...
zipFile openArchive(const QString &tmp, const QString &zipPath, QString *error)
{
    QFile::remove(tmp);
    zipFile zf = zipOpen64(QFile::encodeName(tmp).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        fail(error, QStringLiteral("cannot create %1").arg(zipPath));
    return zf;
}

// ... renamed over zipPath once whole; nothing is left when it is not.
bool closeArchive(zipFile zf, const QString &tmp, const QString &zipPath, bool ok)
{
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (ok) {
        QFile::remove(zipPath);
        ok = QFile::rename(tmp, zipPath);
    }
    if (!ok)
        QFile::remove(tmp);
    return ok;
}

} // namespace

bool compress(const QString &source, const QString &zipPath, QString *error)
{
    return compress(source, zipPath, QByteArray(), error);
}

bool compress(const QString &source, const QString &zipPath, const QByteArray &password, QString *error)
{
    const QFileInfo src(source);
    if (!src.exists()) {
        fail(error, QStringLiteral("%1 does not exist").arg(source));
        return false;
    }
    const QString tmp = zipPath + QStringLiteral(".part");
    zipFile zf = openArchive(tmp, zipPath, error);
    if (!zf)
        return false;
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
                ok = addFile(zf, path, name, error, password);
        }
    } else {
        ok = addFile(zf, source, src.fileName(), error, password);
    }
    return closeArchive(zf, tmp, zipPath, ok);
}

bool compressEntries(const QList<Entry> &entries, const QString &zipPath, QString *error)
{
    const QString tmp = zipPath + QStringLiteral(".part");
    zipFile zf = openArchive(tmp, zipPath, error);
    if (!zf)
        return false;
    bool ok = true;
    for (const Entry &entry : entries) {
        if (!safeEntryName(entry.name)) {
            fail(error, QStringLiteral("the entry name %1 leaves the archive").arg(entry.name));
            ok = false;
            break;
        }
        if (!addFile(zf, entry.path, entry.name, error, QByteArray(), entry.fd)) {
            ok = false;
            break;
        }
    }
    return closeArchive(zf, tmp, zipPath, ok);
}

bool extract(const QString &zipPath, const QString &destination, QString *error)
{
    return extract(zipPath, destination, QByteArray(), error);
}

bool extract(const QString &zipPath, const QString &destination, const QByteArray &password, QString *error)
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
        if (info.flag & 1) {
            const std::optional<QByteArray> data = readEncryptedEntry(uf, info, password);
            ok = data && out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(*data) == data->size();
            if (!ok) {
                out.close();
                QFile::remove(target);
                fail(error, QStringLiteral("cannot extract %1 (wrong password or damaged entry)").arg(name));
            }
            continue;
        }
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
        if (!ok) {
            out.close();
            QFile::remove(target);   // never leave a half or garbled file
            fail(error, QStringLiteral("cannot extract %1").arg(name));
        }
    }
    unzClose(uf);
    return ok;
}

namespace {

// Why an entry name would leave the destination, or "" when it stays inside.
QString unsafeEntryReason(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String("/"))
        return QStringLiteral("empty name");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute name");
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return QStringLiteral("name with a \"%1\" component").arg(part);
    return QString();
}

bool isLinkEntry(const unz_file_info64 &info)
{
    // Made on a Unix system (host 3) with a link's file type in the upper
    // half of the external attributes.
    return (info.version >> 8) == 3 && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

void dateFile(int fd, const tm_unz &t)
{
    const QDateTime when(QDate(int(t.tm_year), int(t.tm_mon) + 1, int(t.tm_mday)),
                         QTime(int(t.tm_hour), int(t.tm_min), int(t.tm_sec)));
    if (!when.isValid())
        return;
    const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ::futimens(fd, times);
}

} // namespace

EachEnd extractEach(const QString &zipPath, const QString &destination, const EachOptions &options, QString *error)
{
    const auto refuse = [&](const QString &name, const QString &why) {
        if (options.refused)
            options.refused(name, why);
    };
    SafeFs::Fd root = SafeFs::openFolder(destination, destination, error);
    if (!root)
        return EachEnd::Unopenable;
    unzFile uf = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!uf) {
        fail(error, QStringLiteral("cannot open %1").arg(zipPath));
        return EachEnd::Unopenable;
    }
    if (options.opened)
        options.opened();
    SafeFs::FolderOptions folders;
    folders.mode = 0755;
    folders.onlyNew = true;
    folders.owner = options.owner;
    folders.group = options.group;

    EachEnd end = EachEnd::Complete;
    int rc = unzGoToFirstFile(uf);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        if (options.stop && options.stop->load()) {
            end = EachEnd::Stopped;
            break;
        }
        char nameBuf[4096];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(uf, &info, nameBuf, sizeof nameBuf, nullptr, 0, nullptr, 0) != UNZ_OK) {
            fail(error, QStringLiteral("unreadable entry in %1").arg(zipPath));
            end = EachEnd::Damaged;
            break;
        }
        const QString name = QString::fromUtf8(nameBuf);
        if (const QString why = unsafeEntryReason(name); !why.isEmpty()) {
            refuse(name, why);
            continue;
        }
        if (isLinkEntry(info)) {
            refuse(name, QStringLiteral("symbolic link"));
            continue;
        }
        if (info.flag & 1) {
            refuse(name, QStringLiteral("encrypted entry"));
            continue;
        }
        QString relative = name;
        while (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        const QString target = destination + QLatin1Char('/') + relative;
        if (name.endsWith(QLatin1Char('/'))) {
            QString why;
            if (!SafeFs::makeFolders(destination, target, folders, &why))
                refuse(name, why);
            continue;
        }
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const QString leaf = relative.mid(slash + 1);
        QString why;
        SafeFs::Fd folder = slash < 0 ? SafeFs::openFolder(destination, destination, &why)
                                      : SafeFs::makeFolders(destination, destination + QLatin1Char('/') + relative.left(slash),
                                                            folders, &why);
        if (!folder) {
            refuse(name, why);
            continue;
        }
        // Written under a name of its own and renamed over the target, so
        // that a link already at the target is replaced, not written through.
        const QString temp = QStringLiteral(".%1.unzip-%2").arg(leaf.left(200)).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        SafeFs::Fd out = SafeFs::openFileAt(folder.get(), temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644, &why);
        if (!out) {
            refuse(name, why);
            continue;
        }
        const QByteArray tempName = QFile::encodeName(temp);
        if (unzOpenCurrentFile(uf) != UNZ_OK) {
            ::unlinkat(folder.get(), tempName.constData(), 0);
            fail(error, QStringLiteral("cannot read entry %1").arg(name));
            end = EachEnd::Damaged;
            break;
        }
        char buf[1 << 16];
        int n;
        bool writeFailed = false;
        while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0) {
            qsizetype done = 0;
            while (done < n) {
                const ssize_t w = ::write(out.get(), buf + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    writeFailed = true;
                    break;
                }
                done += w;
            }
            if (writeFailed)
                break;
        }
        const bool readWhole = unzCloseCurrentFile(uf) == UNZ_OK && n == 0 && !writeFailed;
        if (!readWhole) {
            ::unlinkat(folder.get(), tempName.constData(), 0);
            if (writeFailed) {
                refuse(name, QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(strerror(errno))));
                continue;
            }
            fail(error, QStringLiteral("damaged entry %1").arg(name));
            end = EachEnd::Damaged;
            break;
        }
        if (options.owner || options.group)
            ::fchown(out.get(), options.owner ? *options.owner : uid_t(-1), options.group ? *options.group : gid_t(-1));
        dateFile(out.get(), info.tmu_date);
        out = SafeFs::Fd();
        if (::renameat(folder.get(), tempName.constData(), folder.get(), QFile::encodeName(leaf).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            ::unlinkat(folder.get(), tempName.constData(), 0);
            refuse(name, reason);
            continue;
        }
        if (options.written)
            options.written(target);
    }
    if (end == EachEnd::Complete && rc != UNZ_END_OF_LIST_OF_FILE) {
        fail(error, QStringLiteral("damaged archive %1").arg(zipPath));
        end = EachEnd::Damaged;
    }
    unzClose(uf);
    return end;
}

} // namespace ZipArchive
