/*
 * Reads files below a user's home one path component at a time through descriptors, and can answer
 * those reads from copies made earlier. partsBelow splits the path, openFolder walks the folders,
 * openBelow opens the file, mayRead judges the opened file's state, and only then does readOpened
 * fetch bytes. read() joins these steps; the per-user and property-list readers end in it, and
 * readAt chooses between it and readTrusted. Snapshot::take runs the steps ahead of time, and a
 * Scope puts the result in a thread-local pointer that read() consults before opening anything.
 * Failures leave a text in *why and a code in errno.
 */
#include "platform/OwnFileReader.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnFileReader {

namespace {

// Owns one descriptor and closes it on every way out of a scope, so the early returns below need
// no cleanup. -1 means it holds nothing. Copying is deleted because two owners would close the
// same number twice, and by then it could belong to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    int get() const { return mFd; }
    // Gives the descriptor up without closing it; from here on the caller, or whatever took the
    // number over, must close it.
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// Sets *why and errno together, and answers none.
std::nullopt_t fail(QString *why, int error, const QString &text)
{
    if (why)
        *why = text;
    // Set last, so that assigning the text cannot disturb it. The nullopt result lets a reader
    // write "return fail(...)"; functions that answer a descriptor or a bool ignore it and return
    // their own failure value.
    errno = error;
    return std::nullopt;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The bytes of the opened regular file fd (st its state), capped.
// Reads an opened regular file whole, or only its last maxBytes when tail
// is set and the file is larger.
std::optional<QByteArray> readOpened(int fd, const struct stat &st, const QString &name, QString *why, qint64 maxBytes,
                                     bool tail = false)
{
    if (st.st_size > maxBytes) {
        if (!tail)
            return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxBytes));
        // With maxBytes 10 and a file of 25 bytes the reading starts at offset 15. Without this
        // seek, reading begins wherever the descriptor's offset stands.
        if (::lseek(fd, off_t(st.st_size - maxBytes), SEEK_SET) < 0) {
            // errno is copied before the message is built, because the string work and strerror
            // may change it. The other failure branches do the same.
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot seek in %1: %2").arg(name, errorText(error)));
        }
    }
    QByteArray data;
    // Only a reservation: the loop runs until read() answers 0, so a file that shrank or grew
    // since its fstat still gives what is really there, within the cap.
    data.reserve(qsizetype(std::min<qint64>(st.st_size, maxBytes)));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot read %1: %2").arg(name, errorText(error)));
        }
        if (n == 0)
            return data;
        // Checked before appending, so data never exceeds maxBytes. Exactly maxBytes passes: with
        // a cap of 10, 10 bytes followed by end of file are returned, while an 11th byte is
        // refused or, with tail, cut off.
        if (data.size() + n > maxBytes) {
            if (!tail)
                return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxBytes));
            // Grown while read: what was there at the start is the tail.
            data.append(buffer, qsizetype(maxBytes - data.size()));
            return data;
        }
        data.append(buffer, qsizetype(n));
    }
}

// Atomic because one thread may set the watch while others read. Users load it once into a local,
// so that a watch cleared in between cannot turn the tested pointer into a null call.
std::atomic<ReadWatch> gReadWatch{nullptr};

} // namespace

void setReadWatch(ReadWatch watch) { gReadWatch.store(watch); }
ReadWatch readWatch() { return gReadWatch.load(); }

std::optional<Home> homeOfUser(const QString &userName, QString *why)
{
    if (!Paths::isSafeName(userName))
        return fail(why, EINVAL, QStringLiteral("\"%1\" is not a usable user name").arg(userName));
    const QString folder = Paths::homeFolder(userName);
    if (folder.isEmpty())
        return fail(why, ENOENT, QStringLiteral("%1 has no home folder").arg(userName));
    Home home;
    home.path = folder;
    // The uid comes from the user database but the path stays the one Paths::homeFolder gave, so
    // the two can come from different places under a private root.
    if (const std::optional<uid_t> uid = Processes::uidForUserName(userName)) {
        home.uid = *uid;
        return home;
    }
    // Only a private root gives a home to a name the user database does
    // not know: that folder's owner is the one whose files it holds.
    struct stat st {};
    if (Paths::root().isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return fail(why, ENOENT, QStringLiteral("%1 is not a user of this computer").arg(userName));
    home.uid = st.st_uid;
    return home;
}

QList<LocalUser> localUsers()
{
    // Held over the whole walk, from setpwent to endpwent, since the position in the database is
    // shared by the process. The entries are copied into LocalUser because getpwent reuses its
    // storage on the next call.
    static QMutex walking;
    QMutexLocker lock(&walking);
    QList<LocalUser> users;
    ::setpwent();
    while (const passwd *entry = ::getpwent())
        users << LocalUser{QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, QFile::decodeName(entry->pw_dir)};
    ::endpwent();
    return users;
}

std::optional<Home> homeHolding(const QString &path)
{
    const QString clean = Paths::standardize(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString privateRoot = Paths::root();
    if (!privateRoot.isEmpty()) {
        const QString homes = privateRoot + QStringLiteral("/home/");
        if (!clean.startsWith(homes))
            return std::nullopt;
        // For a root of /r, the path /r/home/anna/x gives the name anna; its 14 characters exceed
        // 8 + 4 + 1, so something follows the name. /r/home/anna itself has 12 and belongs to no
        // home, as does anything outside /r/home/.
        const QString name = clean.mid(homes.size()).section(QLatin1Char('/'), 0, 0);
        if (clean.size() <= homes.size() + name.size() + 1)
            return std::nullopt;
        return homeOfUser(name);
    }
    // The user database has no lookup by folder: its entries are walked.
    std::optional<Home> found;
    for (const LocalUser &user : localUsers()) {
        const QString folder = Paths::standardize(user.home);
        // A home of "/" or an empty one is skipped, as it would claim every path, and so is a
        // relative one. The added slash keeps /home/ann from matching /home/anna/x.
        if (folder.size() <= 1 || !folder.startsWith(QLatin1Char('/')) || !clean.startsWith(folder + QLatin1Char('/')))
            continue;
        // The longest folder wins: with homes /srv and /srv/anna, the path /srv/anna/x goes to the
        // second. Of two users with the same home, the one listed first is kept.
        if (!found || folder.size() > found->path.size())
            found = Home{folder, user.uid};
    }
    return found;
}

std::optional<QStringList> partsBelow(const QString &home, const QString &path)
{
    QString h = Paths::standardize(home);
    const QString p = Paths::standardize(path);
    // "/" becomes empty so that adding a slash below gives "/" and not "//". An empty home is
    // refused instead, or it would be taken for the root folder.
    if (h == QLatin1String("/"))
        h.clear();
    else if (h.isEmpty())
        return std::nullopt;
    // The second test refuses the home itself, so a returned list has at least one component.
    // openBelow relies on that when it takes parts.last().
    if (!p.startsWith(h + QLatin1Char('/')) || p.size() <= h.size() + 1)
        return std::nullopt;
    const QStringList parts = p.mid(h.size() + 1).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    return parts;
}

// Keeps a descriptor on the folder reached so far and opens the next name relative to it, so
// renaming a parent meanwhile cannot redirect the walk. For home /home/anna, parts {.config, app,
// x} and count 2 it opens /home/anna, then .config, then app, and answers app. A count of 0
// answers the home itself, and a count past the end stops at the last part.
int openFolder(const Home &home, const QStringList &parts, qsizetype count, QString *why,
               const std::optional<gid_t> &makeFor, struct stat *last)
{
    // The home's own path is opened in one step and may pass through links; O_NOFOLLOW applies to
    // the components below it.
    Fd dir(::open(QFile::encodeName(home.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        fail(why, error, QStringLiteral("home folder %1: %2").arg(home.path, errorText(error)));
        return -1;
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) {
        const int error = errno;
        fail(why, error, QStringLiteral("cannot inspect %1").arg(home.path));
        return -1;
    }
    for (qsizetype i = 0; i < count && i < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts.at(i));
        bool made = false;
        int next = ::openat(dir.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // EEXIST is no failure: someone else made the folder after the first open missed it. It is
        // then opened like any existing one, and since made stays false its owner and mode are
        // left alone.
        if (next < 0 && errno == ENOENT && makeFor) {
            if (::mkdirat(dir.get(), part.constData(), 0700) == 0)
                made = true;
            else if (errno != EEXIST) {
                const int error = errno;
                fail(why, error, QStringLiteral("cannot create %1: %2").arg(parts.at(i), errorText(error)));
                return -1;
            }
            next = ::openat(dir.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int error = errno;
            // A link where a folder should be answers ENOTDIR with
            // O_DIRECTORY: say it as the link it is.
            struct stat entry {};
            const bool link = (error == ELOOP || error == ENOTDIR)
                              && ::fstatat(dir.get(), part.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                              && S_ISLNK(entry.st_mode);
            if (link)
                fail(why, ELOOP, QStringLiteral("%1 is a symbolic link").arg(parts.at(i)));
            else
                fail(why, error, QStringLiteral("cannot open %1: %2").arg(parts.at(i), errorText(error)));
            return -1;
        }
        // Closes the parent only now, after the child was opened relative to it and the link test
        // above could still look the name up in it.
        dir.reset(next);
        // Both calls work on the opened descriptor, not the name. The mode is set again because
        // the umask may have taken bits from the 0700 given to mkdirat.
        if (made && (::fchown(dir.get(), home.uid, *makeFor) != 0 || ::fchmod(dir.get(), 0700) != 0)) {
            const int error = errno;
            fail(why, error, QStringLiteral("cannot hand %1 to the user: %2").arg(parts.at(i), errorText(error)));
            return -1;
        }
        if (::fstat(dir.get(), &st) != 0) {
            const int error = errno;
            fail(why, error, QStringLiteral("cannot inspect %1").arg(parts.at(i)));
            return -1;
        }
        // Tested on each component below the home before going deeper: a folder of a third user
        // would let that user choose what the rest of the path means.
        if (st.st_uid != 0 && st.st_uid != home.uid) {
            fail(why, EPERM, QStringLiteral("%1 belongs to another user").arg(parts.at(i)));
            return -1;
        }
    }
    if (last)
        *last = st;
    return dir.release();
}

namespace {

// The file home/parts..., opened from the home down without following a
// link, a regular file (st its state); -1 with *why and errno as read()
// sets them.
int openBelow(const Home &home, const QStringList &parts, struct stat *st, QString *why)
{
    // Every part but the last is a folder to walk. The descriptor closes when this function
    // returns; the opened file does not need it any more.
    Fd dir(openFolder(home, parts, parts.size() - 1, why));
    if (dir.get() < 0)
        return -1;
    const QString &name = parts.last();
    Fd file(::openat(dir.get(), QFile::encodeName(name).constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ELOOP)
            fail(why, ELOOP, QStringLiteral("%1 is a symbolic link").arg(name));
        else
            fail(why, error, QStringLiteral("cannot open %1: %2").arg(name, errorText(error)));
        return -1;
    }
    // The type is taken from the opened descriptor, so it describes the very file that will be
    // read, whatever the name points to later. A failed fstat is reported the same way, as EINVAL.
    if (::fstat(file.get(), st) != 0 || !S_ISREG(st->st_mode)) {
        fail(why, EINVAL, QStringLiteral("%1 is not a regular file").arg(name));
        return -1;
    }
    return file.release();
}

// Whether the opened file (st) may be read for home's user: the user's own,
// or with rootOwnedToo one root left there, and writable by nobody else.
bool mayRead(const struct stat &st, const QString &name, const Home &home, bool rootOwnedToo, QString *why)
{
    const bool ownersOwn = st.st_uid == home.uid;
    // The link count matters because a hard link keeps its owner: a root-owned file with a second
    // name may live elsewhere and only be linked into the home.
    const bool rootsOwn = rootOwnedToo && st.st_uid == 0 && st.st_nlink == 1;
    if (!ownersOwn && !rootsOwn) {
        fail(why, EPERM, QStringLiteral("%1 belongs to uid %2, not %3").arg(name).arg(st.st_uid).arg(home.uid));
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        fail(why, EPERM, QStringLiteral("%1 is writable by group or others").arg(name));
        return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> read(const Home &home, const QString &path, QString *why, const Options &options)
{
    const std::optional<QStringList> parts = partsBelow(home.path, path);
    if (!parts)
        return fail(why, EINVAL, QStringLiteral("%1 is not inside the home folder %2").arg(path, home.path));
    const QString name = parts->last();
    // Asked before anything is opened or the watch is called, so a held path touches no disk. The
    // owner, mode and size rules are applied again below with this caller's options, which the
    // snapshot did not know when it was taken.
    if (const std::optional<Snapshot::Entry> held = Snapshot::heldFor(home, path)) {
        if (held->error)
            return fail(why, held->error, held->why);
        if (!mayRead(held->st, name, home, options.rootOwnedToo, why))
            return std::nullopt;
        if (held->st.st_size > options.maxBytes) {
            if (!options.tail)
                return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(options.maxBytes));
            // The held bytes are complete, so their end equals what a tail read would give: of 25
            // held bytes with a cap of 10, the last 10.
            return held->bytes.right(qsizetype(options.maxBytes));
        }
        return held->bytes;
    }
    if (const ReadWatch watch = gReadWatch.load())
        watch(home, path);
    struct stat st {};
    Fd file(openBelow(home, *parts, &st, why));
    if (file.get() < 0)
        return std::nullopt;
    if (!mayRead(st, name, home, options.rootOwnedToo, why))
        return std::nullopt;
    return readOpened(file.get(), st, name, why, options.maxBytes, options.tail);
}

namespace {

// Borrowed, not owned: the Snapshot given to a Scope must outlive that Scope. Being per thread, it
// leaves reads on other threads going to the disk.
thread_local const Snapshot *tSnapshot = nullptr;

} // namespace

Snapshot Snapshot::take(const Home &home, const QStringList &paths, const QStringList &folders, int mostPerFolder,
                        qint64 maxBytes, qint64 budget)
{
    Snapshot snapshot;
    snapshot.mHome = home;
    auto entries = std::make_shared<QHash<QString, Entry>>();
    auto listed = std::make_shared<QStringList>();
    auto gone = std::make_shared<QStringList>();
    // The asked paths come first and the names found in the folders are added behind them, so the
    // asked ones have first claim on the budget.
    QStringList wanted = paths;
    for (const QString &folder : folders) {
        const QString clean = Paths::standardize(folder);
        const std::optional<QStringList> parts = partsBelow(home.path, clean);
        if (!parts)
            continue;
        // Listed the way it is read: from the home down, no link followed.
        Fd dir(openFolder(home, *parts, parts->size(), nullptr));
        if (dir.get() < 0) {
            // Not there: nothing in it is either.
            if (errno == ENOENT)
                *gone << clean + QLatin1Char('/');
            continue;
        }
        DIR *stream = ::fdopendir(dir.get());
        if (!stream)
            continue;
        // After fdopendir succeeds the stream owns the descriptor and closedir closes it; keeping
        // it in dir as well would close it twice.
        dir.release();
        QStringList names;
        bool whole = true;
        while (const dirent *d = ::readdir(stream)) {
            const QString name = QFile::decodeName(d->d_name);
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            // Tested before adding, so a folder with exactly mostPerFolder names still counts as
            // whole. With a limit of 64, the 65th name ends the listing and the folder is not
            // recorded in listed.
            if (names.size() >= mostPerFolder) {
                whole = false;
                break;
            }
            names << name;
        }
        ::closedir(stream);
        for (const QString &name : names)
            wanted << clean + QLatin1Char('/') + name;
        if (whole)
            *listed << clean + QLatin1Char('/');
    }
    for (const QString &path : wanted) {
        const QString clean = Paths::standardize(path);
        const std::optional<QStringList> parts = partsBelow(home.path, clean);
        // A path both asked for and found in a listed folder, or spelled in two ways that
        // standardize alike, is held once.
        if (!parts || entries->contains(clean))
            continue;
        if (const ReadWatch watch = gReadWatch.load())
            watch(home, clean);
        Entry entry;
        Fd file(openBelow(home, *parts, &entry.st, &entry.why));
        // A failed open is held too, with its cause, so that a later read() gives the same answer.
        // Subfolders met in a listing end up here as EINVAL.
        if (file.get() < 0) {
            entry.error = errno;
            entries->insert(clean, entry);
            continue;
        }
        // Only what some read could be given is read at all.
        if (mayRead(entry.st, parts->last(), home, true, nullptr)) {
            // The budget is what remains after the files already held: starting from 10, a file of
            // 4 leaves 6, and one of 7 is then passed over while a later one of 5 still fits.
            if (entry.st.st_size > maxBytes || entry.st.st_size > budget)
                continue;
            QString why;
            const std::optional<QByteArray> bytes = readOpened(file.get(), entry.st, parts->last(), &why, maxBytes);
            if (!bytes) {
                if (errno == EFBIG)
                    continue;
                entry.error = errno;
                entry.why = why;
            } else {
                entry.bytes = *bytes;
                // What a later read would have found: the bytes as read.
                entry.st.st_size = bytes->size();
                budget -= bytes->size();
            }
        }
        entries->insert(clean, entry);
    }
    // Held as pointers to const data, so copies of a Snapshot share the same tables and none can
    // change them after this point.
    snapshot.mEntries = std::move(entries);
    snapshot.mListed = std::move(listed);
    snapshot.mGone = std::move(gone);
    return snapshot;
}

// The keys of the table, in no particular order, including paths whose open failed.
QStringList Snapshot::paths() const { return mEntries ? mEntries->keys() : QStringList(); }

Snapshot Snapshot::unanswered(const Home &home, const QString &folder, const QString &why)
{
    Snapshot snapshot;
    snapshot.mHome = home;
    snapshot.mUnansweredBelow = Paths::standardize(folder) + QLatin1Char('/');
    snapshot.mUnansweredWhy = why;
    return snapshot;
}

std::optional<Snapshot::Entry> Snapshot::held(const QString &path)
{
    const Snapshot *snapshot = tSnapshot;
    if (!snapshot)
        return std::nullopt;
    const QString clean = Paths::standardize(path);
    // A snapshot made by unanswered() has no tables, only this prefix. Its trailing slash keeps a
    // folder named a from covering a sibling named ab.
    if (!snapshot->mUnansweredBelow.isEmpty()) {
        if (!clean.startsWith(snapshot->mUnansweredBelow))
            return std::nullopt;
        Entry entry;
        entry.error = ETIMEDOUT;
        entry.why = snapshot->mUnansweredWhy;
        return entry;
    }
    if (!snapshot->mEntries)
        return std::nullopt;
    const auto found = snapshot->mEntries->constFind(clean);
    if (found != snapshot->mEntries->constEnd())
        return *found;
    // Not among what a folder listed whole held, or below a folder that
    // was not there: not there.
    const QString folder = clean.left(clean.lastIndexOf(QLatin1Char('/')) + 1);
    const bool listedWhole = snapshot->mListed && snapshot->mListed->contains(folder);
    const bool below = snapshot->mGone && std::any_of(snapshot->mGone->cbegin(), snapshot->mGone->cend(),
                                                       [&](const QString &gone) { return folder.startsWith(gone); });
    if (listedWhole || below) {
        Entry entry;
        entry.error = ENOENT;
        entry.why = QStringLiteral("cannot open %1: %2").arg(clean.mid(folder.size()), errorText(ENOENT));
        return entry;
    }
    return std::nullopt;
}

std::optional<Snapshot::Entry> Snapshot::heldFor(const Home &home, const QString &path)
{
    const Snapshot *snapshot = tSnapshot;
    // Both uid and folder must match, since the held states were judged for that home; a read for
    // another user passes the snapshot by.
    if (!snapshot || snapshot->mHome.uid != home.uid
        || Paths::standardize(snapshot->mHome.path) != Paths::standardize(home.path))
        return std::nullopt;
    return held(path);
}

// Scopes may nest: each remembers the one before and puts it back. They must therefore end in
// reverse order and on the thread that began them, as tSnapshot is per thread.
Snapshot::Scope::Scope(const Snapshot &snapshot) : mPrevious(tSnapshot) { tSnapshot = &snapshot; }

Snapshot::Scope::~Scope() { tSnapshot = mPrevious; }

// Opens the path in one step, following links and looking at neither owner nor mode; only the file
// type and the size are tested. For root it therefore suits only paths that nobody else can
// change.
std::optional<QByteArray> readTrusted(const QString &path, QString *why, qint64 maxBytes)
{
    Fd file(path.isEmpty() ? -1
                           : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        return fail(why, error, QStringLiteral("cannot open %1: %2").arg(path, errorText(error)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(why, EINVAL, QStringLiteral("%1 is not a regular file").arg(path));
    return readOpened(file.get(), st, path, why, maxBytes);
}

// Leaves the descriptor open for the caller to close, and reads from its current offset. The type
// and owner are taken as already checked, and st must describe fd.
std::optional<QByteArray> readOpenedFile(int fd, const struct stat &st, const QString &name, QString *why, qint64 maxBytes)
{
    return readOpened(fd, st, name, why, maxBytes);
}

std::optional<QByteArray> readAt(const QString &path, QString *why, qint64 maxBytes)
{
    if (::geteuid() == 0) {
        // Once a home holds the path, the answer of read() is final. A refusal there does not fall
        // back to readTrusted, which would follow the link that read() had just refused.
        if (const std::optional<Home> home = homeHolding(path))
            return read(*home, Paths::standardize(path), why, Options{.maxBytes = maxBytes, .rootOwnedToo = true});
    }
    return readTrusted(path, why, maxBytes);
}

std::optional<QByteArray> readOfUser(const QString &userName, const QString &path, QString *why, const Options &options)
{
    const std::optional<Home> home = homeOfUser(userName, why);
    if (!home)
        return std::nullopt;
    return read(*home, path, why, options);
}

QVariant readPropertyList(const Home &home, const QString &path, QString *why, const Options &options)
{
    const std::optional<QByteArray> data = read(home, path, why, options);
    if (!data)
        return QVariant();
    QString error;
    const QVariant value = PropertyList::fromData(*data, &error);
    // A failed read has already filled *why and errno through read(); a parse failure is told
    // through *why alone.
    if (!value.isValid() && why)
        *why = QStringLiteral("%1 is not a property list: %2").arg(path, error);
    return value;
}

QVariant readPropertyListOfUser(const QString &userName, const QString &path, QString *why, const Options &options)
{
    const std::optional<Home> home = homeOfUser(userName, why);
    if (!home)
        return QVariant();
    return readPropertyList(*home, path, why, options);
}

QVariantMap readDictionaryOfUser(const QString &userName, const QString &path, const Options &options)
{
    const QVariant value = readPropertyListOfUser(userName, path, nullptr, options);
    // The type is compared exactly, not converted, so a property list whose top level is an array
    // or a string gives an empty map.
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace OwnFileReader
