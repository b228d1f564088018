/*
 * Resolves a server and user to an account folder, checks a run's credentials against that
 * account's settings, and reads and writes its files, versions and trash as plain files on disk.
 * Nothing about versions is cached: numbers, listings and snapshot answers are worked out from
 * folder contents and modification times at each call, so work done by another process shows up at
 * once. An upload is written under tempFolder, makeParent prepares its destination, and commit
 * then renames it into place under the account's lock. Permission bits travel with a copy as an
 * extended attribute, apart from the copy's own mode.
 */
#include "Store.h"
#include "RunLock.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Svvorn {

namespace {

// Where the store lies when SOLVANE_VORN_STORE does not say: the stand-in's
// own state folder, re-rooted under SOLVANE_ROOT like every absolute path.
const char kDefaultStore[] = "/var/lib/solvane-standin/store";

// Reads the global errno, so it has to be called right after the failed call, before anything else
// can change it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Forty hex digits whatever the path's length or depth, so that each path gets one flat folder
// name without slashes.
QString pathHash(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

namespace {
const char kModeAttribute[] = "user.svvorn.mode";
}

void handOverToAccountOwner(const Account &account)
{
    if (::geteuid() != 0)
        return;
    const QByteArray top = QFile::encodeName(account.folder());
    struct stat owner {};
    if (::lstat(top.constData(), &owner) != 0 || !S_ISDIR(owner.st_mode) || owner.st_uid == 0)
        return;
    // System brings in dangling links and special files as well. The iterator does not descend
    // through links to folders, so the walk stays within the account's own tree.
    QDirIterator it(account.folder(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        // Only what a root run made; a link is handed over as the link.
        if (::lstat(name.constData(), &st) == 0 && st.st_uid == 0)
            ::lchown(name.constData(), owner.st_uid, owner.st_gid);
    }
}

bool recordStoredMode(int fd, mode_t mode)
{
    // The file type bits are masked off and the rest written in octal: 0100644 is stored as "644".
    // The flags value 0 below creates the attribute or replaces an earlier one.
    const QByteArray text = QByteArray::number(uint(mode & 07777), 8);
    return ::fsetxattr(fd, kModeAttribute, text.constData(), size_t(text.size()), 0) == 0;
}

mode_t storedModeOf(int fd, const struct stat &st)
{
    char text[16] = {};
    // A record is at most four digits, so the buffer is ample. A longer value makes the call fail,
    // which counts as no record, just like a missing attribute.
    const ssize_t n = ::fgetxattr(fd, kModeAttribute, text, sizeof text - 1);
    bool ok = false;
    const uint mode = n > 0 ? QByteArray(text, int(n)).toUInt(&ok, 8) : 0;
    // Set-user, set-group and sticky bits are dropped even when recorded: "4755" gives 0755. Text
    // that is not octal, or is above 07777, falls back to the copy's own bits.
    return ok && mode <= 07777 ? mode_t(mode & 0777) : mode_t(st.st_mode & 0777);
}

namespace {

int openFolder(const QString &folder)
{
    // Fails on anything but a real folder, and on a link in the last component, so a mode is not
    // read from or written to a folder elsewhere.
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool recordFolderMode(const QString &storedFolder, mode_t mode)
{
    const int fd = openFolder(storedFolder);
    if (fd < 0)
        return false;
    const bool recorded = recordStoredMode(fd, mode);
    ::close(fd);
    return recorded;
}

std::optional<mode_t> storedFolderMode(const QString &storedFolder)
{
    const int fd = openFolder(storedFolder);
    if (fd < 0)
        return std::nullopt;
    // Unlike storedModeOf there is no fallback to the folder's own bits: the caller gets nothing
    // and can tell that no mode was recorded.
    char text[16] = {};
    const ssize_t n = ::fgetxattr(fd, kModeAttribute, text, sizeof text - 1);
    ::close(fd);
    bool ok = false;
    const uint mode = n > 0 ? QByteArray(text, int(n)).toUInt(&ok, 8) : 0;
    if (!ok || mode > 07777)
        return std::nullopt;
    // A shared folder's sticky and group bits come back; no folder is set-user.
    return mode_t(mode & 03777);
}

std::optional<QByteArray> readSecretFile(const QString &path, QString *refusal)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *refusal = QStringLiteral("svvorn error: cannot open secret file: %1").arg(errnoText());
        return std::nullopt;
    }
    struct stat st {};
    // Checked on the open descriptor rather than the path, so the type, size and mode belong to
    // the very file that is read below, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
        ::close(fd);
        *refusal = QStringLiteral("svvorn error: secret file is not a small regular file");
        return std::nullopt;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        *refusal = QStringLiteral("svvorn error: secret file must not be accessible by group or others");
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(st.st_size), '\0');
    qsizetype got = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, hence the loop.
    // If the file has shrunk since fstat, it ends early and the buffer is cut to what arrived.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    // The newline goes before the carriage return, so "abc\r\n" becomes "abc". Just one line end
    // is taken: "abc\n\n" keeps a newline.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

namespace {

// Differences are gathered over the whole length instead of stopping at the first one, so the time
// taken does not tell where two secrets of equal length part. Two empty values count as equal,
// which callers have to allow for.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    return diff == 0;
}

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps a sibling with the same beginning out: "/a/store2" is not inside
    // "/a/store".
    return path == folder || path.startsWith(folder + '/');
}

} // namespace

QString storeRoot()
{
    // A configured folder is used as given, only tidied; re-rooting applies to the default alone.
    const QString configured = qEnvironmentVariable("SOLVANE_VORN_STORE");
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    return Paths::rooted(QString::fromLatin1(kDefaultStore));
}

std::optional<Account> Account::open(const QString &store, const RemoteTarget &target, QString *errorText)
{
    // Canonical paths have links and ".." resolved and are empty for what does not exist. A server
    // link to another folder in the store therefore passes, while one leading out of it is
    // refused, as is a name that resolves to the store itself.
    const QString storeCanonical = QFileInfo(store).canonicalFilePath();
    const QString serverCanonical = QFileInfo(store + '/' + target.server).canonicalFilePath();
    if (storeCanonical.isEmpty() || serverCanonical.isEmpty() || !QFileInfo(serverCanonical).isDir()
        || !isInside(serverCanonical, storeCanonical) || serverCanonical == storeCanonical) {
        *errorText = QStringLiteral("svvorn: getaddrinfo: %1: Name or service not known").arg(target.server);
        return std::nullopt;
    }
    Account account;
    account.mFolder = serverCanonical + '/' + target.user;
    account.mSettings = PropertyList::readDictionary(account.mFolder + QStringLiteral("/account.plist"));
    // Settings without a password entry get the same text as a wrong password, so the message does
    // not show which of the two it was.
    if (!account.mSettings.contains(QStringLiteral("password"))) {
        *errorText = QStringLiteral("password mismatch");
        return std::nullopt;
    }
    return account;
}

QString Account::areaFolder(Area area) const
{
    return area == Area::Live ? mFolder : mFolder + QStringLiteral("/trash");
}

QString Account::filePath(Area area, const QString &path) const
{
    const QString files = areaFolder(area) + QStringLiteral("/files");
    return path.isEmpty() ? files : files + '/' + path;
}

QString Account::versionFolder(Area area, const QString &path) const
{
    return areaFolder(area) + QStringLiteral("/versions/") + pathHash(path);
}

QList<int> Account::earlierVersions(Area area, const QString &path) const
{
    QList<int> versions;
    // A folder that does not exist lists as empty, which means no earlier versions. Names that are
    // not positive numbers are skipped.
    const QStringList names = QDir(versionFolder(area, path)).entryList(QDir::Files);
    for (const QString &name : names) {
        bool ok = false;
        const int n = name.toInt(&ok);
        if (ok && n > 0)
            versions.append(n);
    }
    // The listing comes in text order, where "10" precedes "9"; callers rely on the last element
    // being the highest number.
    std::sort(versions.begin(), versions.end());
    return versions;
}

int Account::currentVersion(Area area, const QString &path) const
{
    // Without a file in place the answer is 0 even if earlier versions are still kept. With
    // versions 1 and 2 kept beside a file, it is 3.
    if (!QFileInfo(filePath(area, path)).isFile())
        return 0;
    const QList<int> earlier = earlierVersions(area, path);
    return earlier.isEmpty() ? 1 : earlier.last() + 1;
}

QString Account::versionPath(Area area, const QString &path, int version) const
{
    const int current = currentVersion(area, path);
    if (current == 0 || version <= 0 || version > current)
        return QString();
    if (version == current)
        return filePath(area, path);
    // Numbers may have gaps: with only 1 and 3 kept the current version is 4, and asking for 2
    // gives a null text.
    const QString kept = versionFolder(area, path) + '/' + QString::number(version);
    return QFileInfo(kept).isFile() ? kept : QString();
}

int Account::snapshotVersion(Area area, const QString &path, const QDateTime &end) const
{
    // Goes from newest to oldest and stops at the first copy that is old enough; numbers whose
    // copy is gone are passed over.
    for (int version = currentVersion(area, path); version > 0; --version) {
        const QString copy = versionPath(area, path, version);
        if (!copy.isNull() && QFileInfo(copy).lastModified() <= end)
            return version;
    }
    return 0;
}

std::optional<QDateTime> snapshotEnd(const Invocation &invocation)
{
    if (!invocation.has(QStringLiteral("--snap-shot2")))
        return std::nullopt;
    bool ok = false;
    qint64 value = invocation.value(QStringLiteral("--snapshot-edate")).toLongLong(&ok);
    // A missing, unreadable or non-positive end date counts as no snapshot.
    if (!ok || value <= 0)
        return std::nullopt;
    // Seconds until the year 5138; beyond, microseconds.
    if (value > 100000000000LL)
        value /= 1000000;
    // Worked example: 1700000000 is taken as seconds, while 1700000000000000 exceeds the limit and
    // is divided down to the same 1700000000.
    return QDateTime::fromSecsSinceEpoch(value);
}

QString Account::tempFolder() const
{
    // Lies inside the account's folder because commit moves the transfer with rename, which cannot
    // cross file systems.
    const QString folder = mFolder + QStringLiteral("/tmp");
    QDir().mkpath(folder);
    return folder;
}

bool Account::makeParent(Area area, const QString &path, QString *error) const
{
    const QString parent = QFileInfo(filePath(area, path)).path();
    // For an item at the top level the parent is the area's "files" folder itself, which is made
    // here on first use.
    if (QFileInfo(parent).isDir() || QDir().mkpath(parent))
        return true;
    *error = QStringLiteral("Not a directory");
    return false;
}

int Account::commit(Area area, const QString &path, const QString &tempFile, bool keepVersion, QString *error) const
{
    // Two engines may store into one account at once: the version numbering
    // and the renames of one path happen under the account's lock.
    RunLock lock(mFolder + QStringLiteral("/commit"));
    const QString target = filePath(area, path);
    const QFileInfo existing(target);
    if (existing.isDir()) {
        *error = QStringLiteral("Is a directory");
        return 0;
    }
    const bool existed = existing.isFile();
    if (existed && keepVersion) {
        // The number must be read before the rename: once the file has left its place,
        // currentVersion would answer 0.
        const int current = currentVersion(area, path);
        const QString folder = versionFolder(area, path);
        if (!QDir().mkpath(folder)
            || ::rename(QFile::encodeName(target).constData(),
                        QFile::encodeName(folder + '/' + QString::number(current)).constData()) != 0) {
            *error = errnoText();
            return 0;
        }
    }
    // Replaces an existing target in one step, so a reader sees either the old or the new content.
    // The parent folder must already exist, since rename makes none.
    if (::rename(QFile::encodeName(tempFile).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = errnoText();
        return 0;
    }
    // Counted afresh from the folder: a file at version 3 is now kept as 3 and the new content is
    // 4; with keepVersion false it stays 3.
    return currentVersion(area, path);
}

QString stableIdForPath(const QString &path)
{
    // Twelve hex digits are 48 bits, so the number fits a signed 64-bit integer. It depends on the
    // path alone, so the live and the trash copy of a path share it.
    return QString::number(pathHash(path).left(12).toULongLong(nullptr, 16));
}

StoredItem Account::describe(Area area, const QString &path, const QString &name) const
{
    // Does not check that the path exists; item tests that first, and children passes names it has
    // just listed.
    const QFileInfo info(filePath(area, path));
    StoredItem item;
    item.name = name;
    item.folder = info.isDir();
    item.size = item.folder ? 0 : info.size();
    item.version = item.folder ? 0 : currentVersion(area, path);
    item.modified = info.lastModified();
    item.refId = stableIdForPath(path);
    return item;
}

std::optional<StoredItem> Account::item(Area area, const QString &path) const
{
    const QFileInfo info(filePath(area, path));
    if (!info.exists())
        return std::nullopt;
    return describe(area, path, path.section('/', -1));
}

QList<StoredItem> Account::children(Area area, const QString &path) const
{
    QList<StoredItem> items;
    // Hidden names are included, but without the System filter dangling links and special files
    // are left out.
    const QStringList names =
        QDir(filePath(area, path)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : names)
        items.append(describe(area, path.isEmpty() ? name : path + '/' + name, name));
    return items;
}

// Checks the password, then the proxy's secret file, then the private key, and returns the line
// for the first that fails.
QString checkCredentials(const Account &account, const Invocation &invocation)
{
    QString refusal;
    if (!invocation.hasValue(QStringLiteral("--password-file")))
        return QStringLiteral("password mismatch");
    const std::optional<QByteArray> password = readSecretFile(invocation.value(QStringLiteral("--password-file")), &refusal);
    if (!password)
        return refusal;
    // A single sign-on account's secret from its identity provider serves
    // as its password too.
    const QByteArray secret = account.settings().value(QStringLiteral("sso_secret")).toString().toUtf8();
    // The emptiness test matters: without it an account lacking a single sign-on secret would
    // accept an empty password file, as two empty values compare equal.
    if (!sameSecret(*password, account.settings().value(QStringLiteral("password")).toString().toUtf8())
        && (secret.isEmpty() || !sameSecret(*password, secret)))
        return QStringLiteral("password mismatch");

    // The proxy's password comes as a secret file too (Network.cpp reads
    // it for the proxy); a file that others may read is refused as the
    // password file is.
    if (invocation.hasValue(QStringLiteral("--proxy-password-file"))
        && !readSecretFile(invocation.value(QStringLiteral("--proxy-password-file")), &refusal))
        return refusal;

    // An account with a private key of its own needs that key; on an
    // account with the default key a "--pvt-key=" is not looked at.
    const QString storedKey = account.settings().value(QStringLiteral("pvtkey")).toString();
    if (storedKey.isEmpty())
        return QString();
    if (!invocation.hasValue(QStringLiteral("--pvt-key")))
        return QStringLiteral("encryption verification failed");
    const std::optional<QByteArray> key = readSecretFile(invocation.value(QStringLiteral("--pvt-key")), &refusal);
    if (!key)
        return refusal;
    if (!sameSecret(*key, storedKey.toUtf8()))
        return QStringLiteral("encryption verification failed");
    return QString();
}

QString listingDate(const QDateTime &time)
{
    // The C locale keeps the digits the same whatever the user's language; the time is shown in
    // the machine's local zone.
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

} // namespace Svvorn
