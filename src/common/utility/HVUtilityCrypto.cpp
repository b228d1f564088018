// Digests, key-file checksums, Base64, random bytes and AES-128.
//
// The key-file checksums guard the stored encryption key of a private-key
// account: the key set-up records the MD5 of the key file and of the
// account name, and before every transfer the temporary checksums are
// written afresh and compared with them. A key file that changed in
// between makes the caller leave the key argument out.
#include "utility/HVUtility.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kMd5Length = 16;
const int kAesBlock = 16;

QString hexOf(const unsigned char *bytes, int length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex());
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// The key and the IV: a text's UTF-8 bytes in a 16-byte block, zero-padded
// and cut at 16 bytes. Wiped when it goes out of scope.
struct AesBlock {
    unsigned char bytes[kAesBlock] = {};
    explicit AesBlock(const QString &text)
    {
        QByteArray utf8 = text.toUtf8();
        memcpy(bytes, utf8.constData(), size_t(qMin<qsizetype>(utf8.size(), kAesBlock)));
        OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    }
    ~AesBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// MD5 of everything read from fd, as hex; the empty text when the digest
// cannot be made. A null fd contributes no bytes.
QString md5OfDescriptor(int fd)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return QString(QLatin1String(""));
    if (fd >= 0) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            EVP_DigestUpdate(ctx.get(), buffer, size_t(n));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return QString(QLatin1String(""));
    return hexOf(digest, int(length));
}

// The regular file at path below base, opened for reading without following
// a link anywhere below base; invalid (errno set) otherwise. A FIFO or a
// device in its place is never opened for longer than a look, so it can
// neither block nor feed the reader.
SafeFs::Fd openRegularBelow(const QString &base, const QString &path)
{
    const QFileInfo info(path);
    const SafeFs::Fd folder = SafeFs::openFolder(base, info.absolutePath());
    if (!folder)
        return SafeFs::Fd();
    SafeFs::Fd file = SafeFs::openFileAt(folder.get(), info.fileName(), O_RDONLY | O_NONBLOCK, 0);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0)
        return SafeFs::Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return SafeFs::Fd();
    }
    return file;
}

// The key file's checksum as md5HashOfFilePath gives it (empty when
// missing, the digest of no bytes for a folder or an unreadable file), read
// without following a link below base. A link, or anything but a regular
// file or a folder, is not read and counts as missing.
QString keyFileChecksumBelow(const QString &base, const QString &path)
{
    const SafeFs::Fd file = openRegularBelow(base, path);
    if (file)
        return md5OfDescriptor(file.get());
    if (errno == EISDIR || errno == EACCES)
        return md5OfDescriptor(-1);
    return QString(QLatin1String(""));
}

// Writes a checksum file atomically, mode 0600, below base. A link in the
// file's place is refused rather than replaced, and no folder on the way is
// followed.
bool writeChecksumBelow(const QString &base, const QString &path, const QString &text)
{
    const QFileInfo info(path);
    const SafeFs::Fd folder = SafeFs::openFolder(base, info.absolutePath());
    if (!folder || !SafeFs::refuseLinkAt(folder.get(), info.fileName()))
        return false;
    AtomicFile::Options options;
    options.trustedBase = base;
    return AtomicFile::write(path, text.toUtf8(), options);
}

// A checksum file's content when it holds exactly one well-formed digest
// (32 lower-case hex characters, surrounding white space ignored); a null
// text otherwise, so that an empty or damaged file never matches another.
// The file is read below base without following a link.
QString readChecksum(const QString &base, const QString &path)
{
    const SafeFs::Fd file = openRegularBelow(base, path);
    if (!file)
        return QString();
    char buffer[4096];
    ssize_t n;
    do
        n = ::read(file.get(), buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return QString();
    const QString text = QString::fromUtf8(buffer, n).trimmed();
    if (text.size() != 2 * kMd5Length)
        return QString();
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return QString();
    }
    return text;
}

bool checksumsMatch(const QString &base, const QString &storedPath, const QString &tempPath)
{
    const QString stored = readChecksum(base, storedPath);
    const QString temp = readChecksum(base, tempPath);
    return !stored.isNull() && !temp.isNull() && stored == temp;
}

} // namespace

QString HVUtility::md5HashOfFilePath(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return QString(QLatin1String(""));

    // A folder or an unreadable file contributes no bytes.
    const SafeFs::Fd file(info.isDir() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return md5OfDescriptor(file.get());
}

QString HVUtility::md5HashOfString(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    const qsizetype zero = utf8.indexOf('\0');
    if (zero >= 0)
        utf8.truncate(zero);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(utf8.constData(), size_t(utf8.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return QString(QLatin1String(""));
    return hexOf(digest, int(length));
}

void HVUtility::createTempCheckSumsAt(const QString &keyFilePath, const QString &rootUserFolder,
                                      const QString &user, const QString &trustedBase)
{
    // The user name becomes part of a file name: only safe names.
    if (keyFilePath.isEmpty() || trustedBase.isEmpty() || !Paths::isSafeName(user))
        return;
    writeChecksumBelow(trustedBase, keyFilePath + QLatin1String("TEMP.chk"),
                       keyFileChecksumBelow(trustedBase, keyFilePath));
    if (!rootUserFolder.isEmpty())
        writeChecksumBelow(trustedBase, rootUserFolder + QLatin1Char('/') + user + QLatin1String("temp.chk"),
                           md5HashOfString(user));
}

bool HVUtility::validateCheckSumsAt(const QString &keyFilePath, const QString &rootUserFolder,
                                    const QString &user, const QString &trustedBase)
{
    if (keyFilePath.isEmpty() || rootUserFolder.isEmpty() || trustedBase.isEmpty() || !Paths::isSafeName(user))
        return false;
    const QString userBase = rootUserFolder + QLatin1Char('/') + user;
    return checksumsMatch(trustedBase, keyFilePath + QLatin1String(".chk"), keyFilePath + QLatin1String("TEMP.chk"))
        && checksumsMatch(trustedBase, userBase + QLatin1String(".chk"), userBase + QLatin1String("temp.chk"));
}

namespace {
QString storedKeyFilePath()
{
    const QString encKeyPath = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::EncKeyPath);
    return encKeyPath.isEmpty() ? QString() : encKeyPath + QLatin1String("ENCL");
}
QString rootUserFolderPath()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::RootUserFolder);
}
} // namespace

void HVUtility::createTempCheckSums(const QString &user)
{
    createTempCheckSumsAt(storedKeyFilePath(), rootUserFolderPath(), user, FileRegistry::runningUserHome());
}

bool HVUtility::validateCheckSums(const QString &user)
{
    return validateCheckSumsAt(storedKeyFilePath(), rootUserFolderPath(), user, FileRegistry::runningUserHome());
}

QString HVUtility::getBase64EncodedStringFromString(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

std::optional<QByteArray> HVUtility::randomDataOfLength(qint64 count)
{
    if (count < 0 || count > INT_MAX)
        return std::nullopt;
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(count)) != 1) {
        // No exception crosses this boundary: the caller sees no value.
        qWarning("Unable to generate random bytes: %lu", ERR_get_error());
        ERR_clear_error();
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
        return std::nullopt;
    }
    return bytes;
}

std::optional<QByteArray> HVUtility::AES128Operation(int operation, const QByteArray &data,
                                                     const QString &key, const QString &iv)
{
    if (operation != 0 && operation != 1)
        return std::nullopt;
    const bool encrypt = operation == 0;
    const AesBlock keyBlock(key);
    const AesBlock ivBlock(iv); // a null or empty text: 16 zero bytes

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || data.size() > INT_MAX - 2 * kAesBlock)
        return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBlock.bytes, ivBlock.bytes, encrypt ? 1 : 0) != 1)
        return std::nullopt;

    QByteArray out(data.size() + kAesBlock, Qt::Uninitialized);
    int produced = 0;
    int last = 0;
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    const bool ok = EVP_CipherUpdate(ctx.get(), outBytes, &produced,
                                     reinterpret_cast<const unsigned char *>(data.constData()), int(data.size())) == 1
        && EVP_CipherFinal_ex(ctx.get(), outBytes + produced, &last) == 1;
    if (!ok) {
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    out.truncate(produced + last);
    return out;
}

QString HVUtility::encryptURLComponent(const QByteArray &randomBlock, const QString &text, const QString &key)
{
    const std::optional<QByteArray> sealed =
        AES128Operation(0, randomBlock + text.toUtf8(), key, QString::fromLatin1(randomBlock.toBase64()));
    if (!sealed)
        return QString();
    const QString base64 = QString::fromLatin1(sealed->toBase64());
    QStringList lines;
    for (qsizetype i = 0; i < base64.size(); i += 64)
        lines.append(base64.mid(i, 64));
    return lines.join(QStringLiteral("\r\n"));
}
