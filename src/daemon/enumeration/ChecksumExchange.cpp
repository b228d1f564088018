/*
 * Sets up a checksum run's files, reads its results back and clears them away. Run::make goes
 * through baseFolder, which makes and checks the base each time, then opens a uniquely named
 * folder below it and keeps that descriptor in the Run. File creation, reading and unlinking work
 * relative to this descriptor, so they stay with the folder that was checked. Failures come back
 * as a null, empty or negative result. removeLeftovers takes out whatever the base holds, live
 * runs included, so it has to come before the first Run::make.
 */
#include "enumeration/ChecksumExchange.h"

#include "platform/SafeFs.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ChecksumExchange {

namespace {

// Others pass, only the owner lists or changes.
constexpr mode_t kFolderMode = 0711;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A folder of this process's own that nobody else can write: a link, a
// folder of another owner, or one that others may write is refused.
bool isOwnFolder(int fd, const QString &path, QString *why)
{
    // The check works on an open descriptor, so its answer holds for the folder the caller goes on
    // to use, whatever the path names later.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is not a folder").arg(path);
        return false;
    }
    // 022 masks the write bits of group and others: 0711 passes, while 0775 leaves 020 and is
    // refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        *why = QStringLiteral("%1 is not the daemon's own folder that only it can write").arg(path);
        return false;
    }
    return true;
}

// A write may take only part of the bytes: of 10, if the first call takes 6, the next starts at
// offset 6 with 4 left. Empty content succeeds without a write, as for the output and error files.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// One of the run's files, made new in its folder and handed to the user.
bool makeFile(int dir, const char *name, const QByteArray &content, const std::optional<Processes::Identity> &identity,
              QString *why)
{
    // O_EXCL makes an existing name an error, so a file that is already there is never reused.
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = QStringLiteral("cannot make %1: %2").arg(QLatin1String(name), errnoText());
        return false;
    }
    // The umask can take bits from the mode given to openat, so fchmod sets it exactly. The
    // content is written before fchown, so the user gains access only to a complete list.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content);
    if (ok && identity)
        ok = ::fchown(fd, identity->uid, identity->gid) == 0;
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        *why = QStringLiteral("cannot prepare %1: %2").arg(QLatin1String(name), errnoText());
    return ok;
}

} // namespace

QString baseFolder(QString *why)
{
    // An empty setting stays empty after cleanPath and is refused by the next test. cleanPath also
    // drops a trailing slash, with which open would follow a link in spite of O_NOFOLLOW.
    const QString base = QDir::cleanPath(HVLocalizedString(QStringLiteral("CheckSumExchangeFolderPath")));
    if (!base.startsWith(u'/')) {
        *why = QStringLiteral("the settings key CheckSumExchangeFolderPath names no absolute folder");
        return QString();
    }
    const QByteArray native = QFile::encodeName(base);
    // Its parents are the daemon's state folders, made as the daemon's
    // other state is.
    QDir().mkpath(QFileInfo(base).path());
    // An existing entry is accepted here because the open and isOwnFolder below decide whether it
    // will do.
    if (::mkdir(native.constData(), kFolderMode) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make %1: %2").arg(base, errnoText());
        return QString();
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(base, errnoText());
        return QString();
    }
    bool ok = isOwnFolder(fd, base, why);
    // Needed for a new base as well as an old one: under umask 077, mkdir leaves 0700, which would
    // keep the user from passing through.
    if (ok && ::fchmod(fd, kFolderMode) != 0) {
        *why = QStringLiteral("cannot give %1 its mode: %2").arg(base, errnoText());
        ok = false;
    }
    ::close(fd);
    return ok ? base : QString();
}

int removeLeftovers(QString *why)
{
    const QString base = baseFolder(why);
    if (base.isNull())
        return -1;
    // Only the daemon makes entries in its own base: each one is a run's
    // folder, and nothing reads it now.
    int removed = 0;
    // Hidden and System make the listing include dot names and entries such as broken links, which
    // would otherwise stay behind.
    for (const QString &name : QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QString error;
        // The first failure ends the sweep: folders already removed stay removed, the rest are
        // left, and -1 replaces the count.
        if (!SafeFs::removeTree(base, base + u'/' + name, &error)) {
            *why = QStringLiteral("cannot remove %1/%2: %3").arg(base, name, error);
            return -1;
        }
        ++removed;
    }
    return removed;
}

std::unique_ptr<Run> Run::make(const std::optional<Processes::Identity> &identity, const QByteArray &input,
                               const QString &number, QString *why)
{
    const QString base = baseFolder(why);
    if (base.isNull())
        return nullptr;
    // mkdtemp overwrites the six X's in this buffer, so afterwards it holds the real folder name.
    QByteArray folder = QFile::encodeName(base + QStringLiteral("/run-XXXXXX"));
    if (!::mkdtemp(folder.data())) {
        *why = QStringLiteral("cannot make a run folder in %1: %2").arg(base, errnoText());
        return nullptr;
    }
    // From here each early return destroys the Run, whose destructor removes what was made so far.
    std::unique_ptr<Run> run(new Run);
    run->mInput = QFile::encodeName(QStringLiteral("input_%1.txt").arg(number));
    run->mOutput = QFile::encodeName(QStringLiteral("OutData_%1.txt").arg(number));
    run->mErrors = QFile::encodeName(QStringLiteral("ErrorData_%1.txt").arg(number));
    run->mFolder = QFile::decodeName(folder);
    run->mDir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The message is built before rmdir, which could change errno. Clearing mFolder keeps the
    // destructor from removing the folder a second time.
    if (run->mDir < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(run->mFolder, errnoText());
        ::rmdir(folder.constData());
        run->mFolder.clear();
        return nullptr;
    }
    // mkdtemp makes the folder 0700; it must be opened to 0711 before the user's utility can reach
    // the files.
    if (!isOwnFolder(run->mDir, run->mFolder, why) || ::fchmod(run->mDir, kFolderMode) != 0)
        return nullptr;
    if (!makeFile(run->mDir, run->mInput.constData(), input, identity, why)
        || !makeFile(run->mDir, run->mOutput.constData(), {}, identity, why)
        || !makeFile(run->mDir, run->mErrors.constData(), {}, identity, why))
        return nullptr;
    return run;
}

Run::~Run()
{
    // After a make that stopped early some names may not exist; unlinkat then just fails, and its
    // result is ignored.
    if (mDir >= 0) {
        for (const QByteArray *name : {&mInput, &mOutput, &mErrors})
            if (!name->isEmpty())
                ::unlinkat(mDir, name->constData(), 0);
        ::close(mDir);
    }
    // The folder is root's and nobody else can add to it: it is empty now.
    if (!mFolder.isEmpty())
        ::rmdir(QFile::encodeName(mFolder).constData());
}

QString Run::inputPath() const
{
    return mFolder + u'/' + QFile::decodeName(mInput);
}

QString Run::outputPath() const
{
    return mFolder + u'/' + QFile::decodeName(mOutput);
}

QString Run::errorsPath() const
{
    return mFolder + u'/' + QFile::decodeName(mErrors);
}

std::optional<QByteArray> Run::readOutput(qint64 cap, QString *why) const
{
    return read(mOutput.constData(), cap, why);
}

std::optional<QByteArray> Run::readErrors(qint64 cap, QString *why) const
{
    return read(mErrors.constData(), cap, why);
}

std::optional<QByteArray> Run::read(const char *name, qint64 cap, QString *why) const
{
    const QString path = mFolder + u'/' + QFile::decodeName(name);
    const int fd = ::openat(mDir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(path, errnoText());
        return std::nullopt;
    }
    // Stays unset on every failure. An empty file gives a set value of zero bytes, so callers must
    // test the optional and not the size.
    std::optional<QByteArray> bytes;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("%1 is not a regular file").arg(path);
    } else if (st.st_size > cap) {
        *why = QStringLiteral("%1 holds more than %2 bytes").arg(path).arg(cap);
    } else {
        // The user's utility may still write to it: at most the cap is read.
        QByteArray content(qsizetype(cap) + 1, Qt::Uninitialized);
        qsizetype got = 0;
        bool failed = false;
        // The buffer has one byte more than the cap to notice a file that grew after fstat. With a
        // cap of 100, reading 100 bytes is accepted, while a 101st fills the buffer, ends the loop
        // and has the content refused.
        while (got < content.size()) {
            const ssize_t n = ::read(fd, content.data() + got, size_t(content.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            got += n;
        }
        if (failed)
            *why = QStringLiteral("cannot read %1: %2").arg(path, errnoText());
        else if (got > cap)
            *why = QStringLiteral("%1 holds more than %2 bytes").arg(path).arg(cap);
        else
            bytes = content.left(got);
    }
    ::close(fd);
    return bytes;
}

} // namespace ChecksumExchange
