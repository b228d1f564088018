#include "core/UpdatePackageStaging.h"

#include "platform/SafeFs.h"
#include "utility/DetachedSignature.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdatePackageStaging {

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString capText(qint64 cap)
{
    return cap % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(cap >> 20) : QStringLiteral("%1 KiB").arg(cap >> 10);
}

Result refused(const QString &refusal, const QString &detail)
{
    Result r;
    r.refusal = refusal;
    r.detail = detail;
    return r;
}

// The file called name of the user's folder dirFd, opened for reading when
// it is one the user alone (or root) can change, at most cap bytes; its
// size, or nullopt with *result saying why.
std::optional<qint64> openUsersFile(int dirFd, const QString &name, uid_t owner, qint64 cap, const QString &what,
                                    SafeFs::Fd *fd, Result *result)
{
    QString why;
    // O_NONBLOCK: a FIFO put there opens at once instead of waiting for a
    // writer, and is then refused as not a regular file.
    *fd = SafeFs::openFileAt(dirFd, name, O_RDONLY | O_NONBLOCK, 0, &why);
    if (!*fd) {
        *result = refused(QStringLiteral("the %1 could not be opened").arg(what), why);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
        *result = refused(QStringLiteral("the %1 could not be read").arg(what), errnoText(errno));
        return std::nullopt;
    }
    // One name only: a hard link to a file of someone else's is not the
    // user's package, whoever owns it.
    if (!S_ISREG(st.st_mode) || (st.st_uid != owner && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))
        || st.st_nlink != 1) {
        *result = refused(QStringLiteral("the %1 is not a file that only its user can change").arg(what),
                          QStringLiteral("%1 is not a regular file of uid %2 with one link that only it can write "
                                         "(mode %3, uid %4, %5 links)")
                              .arg(name)
                              .arg(owner)
                              .arg(st.st_mode, 0, 8)
                              .arg(st.st_uid)
                              .arg(st.st_nlink));
        return std::nullopt;
    }
    if (st.st_size > cap) {
        *result = refused(QStringLiteral("the %1 is %2 bytes, larger than the %3 it may be")
                              .arg(what)
                              .arg(st.st_size)
                              .arg(capText(cap)),
                          QStringLiteral("%1 is %2 bytes, over the cap of %3").arg(name).arg(st.st_size).arg(cap));
        return std::nullopt;
    }
    return qint64(st.st_size);
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reads fd to its end in chunks, at most cap bytes, handing each chunk on.
// False (and *error) on a read error, or when the file grew past cap.
template<typename Sink>
bool readChunks(int fd, qint64 cap, QByteArray &buffer, qint64 *total, QString *error, Sink sink)
{
    *total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errnoText(errno);
            return false;
        }
        if (n == 0)
            return true;
        *total += n;
        if (*total > cap) {
            *error = QStringLiteral("it grew past %1 bytes while it was read").arg(cap);
            return false;
        }
        if (!sink(buffer.constData(), qint64(n))) {
            *error = errnoText(errno);
            return false;
        }
    }
}

// The root-only staging folder, made when missing; its descriptor.
SafeFs::Fd openStaging(const QString &staging, QString *why)
{
    if (staging.isEmpty() || !QDir().mkpath(staging)) {
        *why = QStringLiteral("could not make %1").arg(staging);
        return SafeFs::Fd();
    }
    SafeFs::Fd dir(::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || ::fchmod(dir.get(), 0700) != 0) {
        *why = QStringLiteral("%1 is not a folder of root's own").arg(staging);
        return SafeFs::Fd();
    }
    return dir;
}

// Whether the staged copy (fd, size bytes, with that SHA-256 digest)
// verifies against signature.
bool verifies(int fd, qint64 size, const QByteArray &digest, const QByteArray &signature, const QString &publicKeyPath,
              QString *why)
{
    const std::optional<SignedInput> input = signedInputOfKey(publicKeyPath, why);
    if (!input)
        return false;
    if (*input == SignedInput::Sha256Digest)
        return verifyDetachedSignatureOfDigest(digest, signature, publicKeyPath, why);
    // The key signs the bytes themselves: the staged copy, which only root
    // can change, is mapped rather than read into memory.
    if (size == 0)
        return verifyDetachedSignature(QByteArray(), signature, publicKeyPath, why);
    void *mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        *why = QStringLiteral("the staged copy could not be mapped: %1").arg(errnoText(errno));
        return false;
    }
    const bool ok = verifyDetachedSignature(QByteArray::fromRawData(static_cast<const char *>(mapped), qsizetype(size)),
                                            signature, publicKeyPath, why);
    ::munmap(mapped, size_t(size));
    return ok;
}

} // namespace

Result stage(const QString &home, const QString &packages, const QString &name, uid_t owner, const QString &staging,
             const QString &publicKeyPath)
{
    QString why;
    const SafeFs::Fd folder = SafeFs::openFolder(home, packages, &why);
    if (!folder)
        return refused(QStringLiteral("the package folder could not be opened"), why);

    Result result;
    SafeFs::Fd signatureFd;
    if (!openUsersFile(folder.get(), name + QStringLiteral(".sig"), owner, kMaxSignatureBytes,
                       QStringLiteral("package's signature"), &signatureFd, &result))
        return result;
    QByteArray signature;
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    qint64 signatureSize = 0;
    if (!readChunks(signatureFd.get(), kMaxSignatureBytes, buffer, &signatureSize, &why, [&](const char *d, qint64 n) {
            signature.append(d, n);
            return true;
        }))
        return refused(QStringLiteral("the package's signature could not be read"), why);

    SafeFs::Fd package;
    if (!openUsersFile(folder.get(), name, owner, kMaxPackageBytes, QStringLiteral("package"), &package, &result))
        return result;

    const SafeFs::Fd stagingFd = openStaging(staging, &why);
    if (!stagingFd)
        return refused(QStringLiteral("the update could not be staged"), why);
    // The copy is made under a name of its own and takes the package's
    // only once it verified: a staged package is always a checked one.
    const QByteArray partial = QFile::encodeName(QStringLiteral(".") + name + QStringLiteral(".partial"));
    ::unlinkat(stagingFd.get(), partial.constData(), 0);
    SafeFs::Fd copy(::openat(stagingFd.get(), partial.constData(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy || ::fchmod(copy.get(), 0600) != 0)
        return refused(QStringLiteral("the update could not be staged"),
                       QStringLiteral("could not make %1/%2: %3").arg(staging, QFile::decodeName(partial),
                                                                      errnoText(errno)));
    auto discard = [&](const QString &refusal, const QString &detail) {
        ::unlinkat(stagingFd.get(), partial.constData(), 0);
        return refused(refusal, detail);
    };

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    if (!readChunks(package.get(), kMaxPackageBytes, buffer, &size, &why, [&](const char *d, qint64 n) {
            hash.addData(QByteArrayView(d, n));
            return writeAll(copy.get(), d, n);
        }))
        return discard(QStringLiteral("the package could not be copied"), why);
    if (::fsync(copy.get()) != 0)
        return discard(QStringLiteral("the package could not be copied"), errnoText(errno));

    if (!verifies(copy.get(), size, hash.result(), signature, publicKeyPath, &why))
        return discard(QStringLiteral("the package's signature does not verify"), why);
    if (::renameat(stagingFd.get(), partial.constData(), stagingFd.get(), QFile::encodeName(name).constData()) != 0)
        return discard(QStringLiteral("the update could not be staged"), errnoText(errno));
    result = Result();
    result.staged = staging + u'/' + name;
    return result;
}

} // namespace UpdatePackageStaging
