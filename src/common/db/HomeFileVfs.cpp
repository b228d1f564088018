#include "db/HomeFileVfs.h"
#include "db/HomeJournalFile.h"

#include "db/SQLiteApi.h"
#include "platform/OwnFileReader.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HomeFileVfs {

namespace {

constexpr const char *kName = "solvane-below-home";

thread_local QString tRefusal;

sqlite3_vfs *gDefault = nullptr;
sqlite3_vfs gVfs{};

struct SharedIndex;

// The folder an open main file below a home was reached through, kept open
// while any connection has that file: SQLite asks whether its journal
// exists before every read transaction, and that question is answered in
// this folder instead of by a new walk from the home down each time. The
// journal asked about is the one beside the very file open here.
struct KeptFolder {
    explicit KeptFolder(int folder) : fd(folder) {}
    ~KeptFolder() { ::close(fd); }
    KeptFolder(const KeptFolder &) = delete;
    KeptFolder &operator=(const KeptFolder &) = delete;
    const int fd;
};

std::mutex gFolderLock;
// By the main file's name as SQLite gave it; a name opened twice keeps the
// folder its latest open walked to, each connection its own.
std::map<QByteArray, std::pair<std::shared_ptr<KeptFolder>, int>> gFolders;

void keepFolder(const QByteArray &main, std::shared_ptr<KeptFolder> folder)
{
    std::lock_guard<std::mutex> guard(gFolderLock);
    auto &entry = gFolders[main];
    entry.first = std::move(folder);
    ++entry.second;
}

void dropFolder(const QByteArray &main)
{
    std::lock_guard<std::mutex> guard(gFolderLock);
    const auto it = gFolders.find(main);
    if (it != gFolders.end() && --it->second.second <= 0)
        gFolders.erase(it);
}

// For "<main>-journal" or "<main>-wal" of an open main file: its folder.
std::shared_ptr<KeptFolder> keptFolderFor(const char *name, QByteArray *leaf)
{
    const QByteArray whole(name);
    for (const char *suffix : {"-journal", "-wal"}) {
        if (!whole.endsWith(suffix))
            continue;
        const QByteArray main = whole.chopped(int(std::strlen(suffix)));
        std::lock_guard<std::mutex> guard(gFolderLock);
        const auto it = gFolders.find(main);
        if (it == gFolders.end())
            return nullptr;
        *leaf = whole.mid(whole.lastIndexOf('/') + 1);
        return it->second.first;
    }
    return nullptr;
}

// A connection's share of its database's shared-memory index: the path it
// was opened by (the "-shm" beside it is opened by the same walk), the
// home's user, the main file's identity (connections to one file share one
// mapping) and the index locks this connection holds.
struct Connection {
    QString path;
    uid_t uid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    SharedIndex *index = nullptr;
    unsigned shared = 0;
    unsigned exclusive = 0;
};

// What a main file below a home keeps beside the default layer's part, in
// the same allocation, so that it lasts exactly as long as the file: the
// default layer's methods, the descriptor it was reached through (kept
// open: the default layer looks at the name again to see whether the file
// has moved), its shared-memory state and that name, with zero bytes around
// it as SQLite expects of a file name.
struct MainRoom {
    const sqlite3_io_methods *methods;
    int fd;
    Connection *connection;
    QByteArray *keptAs; // the name its folder is kept under
    char zeros[4];
    char name[48];
};
constexpr int kNameRoom = int(sizeof(MainRoom));
int gNameOffset = 0;

MainRoom *roomOf(sqlite3_file *file)
{
    return reinterpret_cast<MainRoom *>(reinterpret_cast<char *>(file) + gNameOffset);
}

void refuse(const QString &why)
{
    tRefusal = why;
}

struct Below {
    OwnFileReader::Home home;
    QStringList parts;
    QString path;
};

std::optional<Below> belowHome(const char *name)
{
    if (!name)
        return std::nullopt;
    const QString path = QFile::decodeName(name);
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeHolding(path);
    if (!home)
        return std::nullopt;
    const std::optional<QStringList> parts = OwnFileReader::partsBelow(home->path, path);
    if (!parts || parts->isEmpty())
        return std::nullopt;
    return Below{*home, *parts, path};
}

// The folder that holds the entry, opened from the home down; -1 with
// errno set.
int openParent(const Below &below, QString *why)
{
    return OwnFileReader::openFolder(below.home, below.parts, below.parts.size() - 1, why);
}

QByteArray leafOf(const Below &below)
{
    return QFile::encodeName(below.parts.last());
}

// A file root may work on for that home's user.
bool acceptable(const struct stat &st, uid_t uid, QString *why)
{
    if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        return false;
    }
    if (st.st_mode & S_IWOTH) {
        *why = QStringLiteral("anybody may write it");
        return false;
    }
    if (st.st_uid == uid)
        return true;
    if (st.st_uid == 0 && st.st_nlink == 1)
        return true;
    *why = st.st_uid == 0 ? QStringLiteral("it is root's with more than one link")
                          : QStringLiteral("it belongs to uid %1, not %2").arg(st.st_uid).arg(uid);
    return false;
}

// A new journal or WAL takes the owner and mode of its database, as the
// default layer would give it.
void likeItsDatabase(int dir, const QByteArray &leaf, int fd)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        if (!leaf.endsWith(suffix))
            continue;
        const QByteArray main = leaf.chopped(int(std::strlen(suffix)));
        struct stat st;
        if (::fstatat(dir, main.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
            ::fchmod(fd, st.st_mode & 0777);
        }
        return;
    }
}

// The shared-memory index of one database file, shared by every connection
// of this process to it, as the default layer shares one per file: POSIX
// locks belong to the process, and closing any descriptor of the "-shm"
// drops them all, so there is one descriptor and one set of mappings.
struct SharedIndex {
    int fd = -1;
    int regionSize = 0;
    struct Mapping {
        void *base;
        size_t length;
        char *region;
    };
    std::vector<Mapping> regions;
    // Per lock slot: how many connections hold it shared, or -1 for one
    // holding it exclusively.
    int holders[SQLITE_SHM_NLOCK] = {};
    int connections = 0;
    // Descriptors of the same file opened by a connection that lost the
    // race to open it first: closing one would drop the process's locks,
    // so they are closed with the index.
    std::vector<int> spares;
};

// The index's lock bytes where the default layer takes them, so that a
// process on the same file through that layer (the window, as the user)
// sees this one's locks: slot i at byte 120 + i, and the byte after the
// last slot held shared by every process that has the index open.
constexpr off_t kLockBase = (22 + SQLITE_SHM_NLOCK) * 4;
constexpr off_t kInUseByte = kLockBase + SQLITE_SHM_NLOCK;

std::mutex gIndexLock;
std::map<std::pair<dev_t, ino_t>, SharedIndex *> gIndexes;

// -1 when the lock is held elsewhere, 0 when taken, errno otherwise.
int byteLock(int fd, short type, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(fd, F_SETLK, &lock) == 0)
        return 0;
    return errno == EAGAIN || errno == EACCES ? -1 : errno;
}

int lockResult(int taken)
{
    return taken == 0 ? SQLITE_OK : taken < 0 ? SQLITE_BUSY : SQLITE_IOERR_SHMLOCK;
}

// Opens the "-shm" beside the connection's database from the home down,
// refusing what the main file would be refused for; -1 with *why.
int openIndexFile(const Connection &connection, QString *why)
{
    const std::optional<Below> below = belowHome(QFile::encodeName(connection.path + QStringLiteral("-shm")).constData());
    if (!below) {
        *why = QStringLiteral("it is below no home");
        return -1;
    }
    const int dir = openParent(*below, why);
    if (dir < 0)
        return -1;
    const QByteArray leaf = leafOf(*below);
    const int access = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(dir, leaf.constData(), access);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(dir, leaf.constData(), access | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            likeItsDatabase(dir, leaf, fd);
    }
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        *why = error == ELOOP ? QStringLiteral("it is a link") : QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !acceptable(st, connection.uid, why)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// As the default layer begins with an index: the first process to open it
// (nobody holds its in-use byte) empties what an earlier one left, then
// every process holds that byte shared for as long as it has it open.
int attachIndex(Connection &connection, std::unique_lock<std::mutex> &held)
{
    const auto key = std::make_pair(connection.dev, connection.ino);
    if (auto it = gIndexes.find(key); it != gIndexes.end()) {
        connection.index = it->second;
        ++it->second->connections;
        return SQLITE_OK;
    }
    // The walk may wait on a slow or hung home: never with the lock every
    // database's index shares.
    held.unlock();
    QString why;
    const int fd = openIndexFile(connection, &why);
    held.lock();
    if (fd < 0) {
        refuse(QStringLiteral("%1-shm was refused: %2").arg(connection.path, why));
        return SQLITE_IOERR_SHMOPEN;
    }
    if (auto it = gIndexes.find(key); it != gIndexes.end()) {
        it->second->spares.push_back(fd);
        connection.index = it->second;
        ++it->second->connections;
        return SQLITE_OK;
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kInUseByte;
    probe.l_len = 1;
    int rc = SQLITE_OK;
    if (::fcntl(fd, F_GETLK, &probe) != 0) {
        rc = SQLITE_IOERR_LOCK;
    } else if (probe.l_type == F_UNLCK) {
        rc = lockResult(byteLock(fd, F_WRLCK, kInUseByte, 1));
        if (rc == SQLITE_OK && ::ftruncate(fd, 3) != 0)
            rc = SQLITE_IOERR_SHMOPEN;
    } else if (probe.l_type == F_WRLCK) {
        rc = SQLITE_BUSY;
    }
    if (rc == SQLITE_OK)
        rc = lockResult(byteLock(fd, F_RDLCK, kInUseByte, 1));
    if (rc != SQLITE_OK) {
        ::close(fd);
        return rc;
    }
    auto *index = new SharedIndex;
    index->fd = fd;
    index->connections = 1;
    gIndexes.emplace(key, index);
    connection.index = index;
    return SQLITE_OK;
}

Connection *connectionOf(sqlite3_file *file)
{
    return roomOf(file)->connection;
}

int shmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    *out = nullptr;
    Connection *connection = connectionOf(file);
    std::unique_lock<std::mutex> held(gIndexLock);
    if (!connection->index) {
        if (const int rc = attachIndex(*connection, held); rc != SQLITE_OK)
            return rc;
    }
    SharedIndex &index = *connection->index;
    if (index.regionSize && index.regionSize != size)
        return SQLITE_IOERR_SHMSIZE;
    index.regionSize = size;
    if (int(index.regions.size()) <= region) {
        const off_t needed = off_t(region + 1) * size;
        struct stat st;
        if (::fstat(index.fd, &st) != 0)
            return SQLITE_IOERR_SHMSIZE;
        if (st.st_size < needed) {
            if (!extend)
                return SQLITE_OK;
            // One byte written into every new page, as the default layer
            // does, so that a full disk shows here and not as a fault when
            // the mapping is first written.
            constexpr off_t page = 4096;
            for (off_t p = st.st_size / page; p < needed / page; ++p)
                if (::pwrite(index.fd, "", 1, p * page + page - 1) != 1)
                    return SQLITE_IOERR_SHMSIZE;
        }
        const off_t pageSize = ::sysconf(_SC_PAGESIZE);
        while (int(index.regions.size()) <= region) {
            const off_t at = off_t(index.regions.size()) * size;
            const off_t start = at - at % pageSize;
            const size_t length = size_t(at - start) + size_t(size);
            void *base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, index.fd, start);
            if (base == MAP_FAILED)
                return SQLITE_IOERR_SHMMAP;
            index.regions.push_back({base, length, static_cast<char *>(base) + (at - start)});
        }
    }
    *out = index.regions[size_t(region)].region;
    return SQLITE_OK;
}

// Within the process the slots are counted here; the byte locks on the
// file change only when the process as a whole takes or gives one up.
int shmLock(sqlite3_file *file, int offset, int count, int flags)
{
    Connection *connection = connectionOf(file);
    if (offset < 0 || count < 1 || offset + count > SQLITE_SHM_NLOCK)
        return SQLITE_IOERR_SHMLOCK;
    std::lock_guard<std::mutex> guard(gIndexLock);
    if (!connection->index)
        return SQLITE_IOERR_SHMLOCK;
    SharedIndex &index = *connection->index;
    const unsigned mask = ((1u << (offset + count)) - 1) & ~((1u << offset) - 1);
    if (flags & SQLITE_SHM_UNLOCK) {
        for (int slot = offset; slot < offset + count; ++slot) {
            const unsigned bit = 1u << slot;
            bool freed = false;
            if (connection->shared & bit)
                freed = --index.holders[slot] == 0;
            else if (connection->exclusive & bit)
                freed = true, index.holders[slot] = 0;
            if (freed && byteLock(index.fd, F_UNLCK, kLockBase + slot, 1) != 0)
                return SQLITE_IOERR_UNLOCK;
        }
        connection->shared &= ~mask;
        connection->exclusive &= ~mask;
        return SQLITE_OK;
    }
    if (flags & SQLITE_SHM_SHARED) {
        if ((connection->shared & mask) == mask)
            return SQLITE_OK;
        for (int slot = offset; slot < offset + count; ++slot)
            if (index.holders[slot] < 0)
                return SQLITE_BUSY;
        if (const int rc = lockResult(byteLock(index.fd, F_RDLCK, kLockBase + offset, count)); rc != SQLITE_OK)
            return rc;
        for (int slot = offset; slot < offset + count; ++slot)
            ++index.holders[slot];
        connection->shared |= mask;
        return SQLITE_OK;
    }
    if ((connection->exclusive & mask) == mask)
        return SQLITE_OK;
    for (int slot = offset; slot < offset + count; ++slot)
        if (index.holders[slot] != 0)
            return SQLITE_BUSY;
    if (const int rc = lockResult(byteLock(index.fd, F_WRLCK, kLockBase + offset, count)); rc != SQLITE_OK)
        return rc;
    for (int slot = offset; slot < offset + count; ++slot)
        index.holders[slot] = -1;
    connection->exclusive |= mask;
    return SQLITE_OK;
}

void shmBarrier(sqlite3_file *)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::lock_guard<std::mutex> guard(gIndexLock);
}

int shmUnmap(sqlite3_file *file, int deleteIt)
{
    Connection *connection = connectionOf(file);
    {
        std::lock_guard<std::mutex> guard(gIndexLock);
        SharedIndex *index = connection->index;
        if (!index)
            return SQLITE_OK;
        for (int slot = 0; slot < SQLITE_SHM_NLOCK; ++slot) {
            const unsigned bit = 1u << slot;
            const bool freed = (connection->shared & bit) ? --index->holders[slot] == 0
                                                           : (connection->exclusive & bit) != 0;
            if (freed) {
                index->holders[slot] = 0;
                byteLock(index->fd, F_UNLCK, kLockBase + slot, 1);
            }
        }
        connection->shared = connection->exclusive = 0;
        connection->index = nullptr;
        if (--index->connections > 0)
            return SQLITE_OK;
        for (const SharedIndex::Mapping &mapping : index->regions)
            ::munmap(mapping.base, mapping.length);
        // Closing the descriptors gives up the process's locks on the file.
        ::close(index->fd);
        for (const int spare : index->spares)
            ::close(spare);
        gIndexes.erase(std::make_pair(connection->dev, connection->ino));
        delete index;
    }
    // SQLite asks for the file removed only while it holds the database
    // exclusively, so nobody attaches to it meanwhile.
    if (deleteIt) {
        const std::optional<Below> below = belowHome(QFile::encodeName(connection->path + QStringLiteral("-shm")).constData());
        if (const int dir = below ? openParent(*below, nullptr) : -1; dir >= 0) {
            ::unlinkat(dir, leafOf(*below).constData(), 0);
            ::close(dir);
        }
    }
    return SQLITE_OK;
}

int closeMain(sqlite3_file *file)
{
    MainRoom *room = roomOf(file);
    shmUnmap(file, 0);
    delete room->connection;
    if (room->keptAs) {
        dropFolder(*room->keptAs);
        delete room->keptAs;
    }
    file->pMethods = room->methods;
    const int rc = room->methods->xClose(file);
    ::close(room->fd);
    return rc;
}

// The default layer's methods, with this layer's shared memory: the
// default one would open its index by a name made from the descriptor's
// path, which names nothing.
const sqlite3_io_methods *withSharedMemory(const sqlite3_io_methods *methods)
{
    static std::mutex lock;
    static std::map<const sqlite3_io_methods *, std::unique_ptr<sqlite3_io_methods>> copies;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<sqlite3_io_methods> &copy = copies[methods];
    if (!copy) {
        copy = std::make_unique<sqlite3_io_methods>();
        copy->iVersion = 2;
        copy->xClose = closeMain;
        copy->xRead = methods->xRead;
        copy->xWrite = methods->xWrite;
        copy->xTruncate = methods->xTruncate;
        copy->xSync = methods->xSync;
        copy->xFileSize = methods->xFileSize;
        copy->xLock = methods->xLock;
        copy->xUnlock = methods->xUnlock;
        copy->xCheckReservedLock = methods->xCheckReservedLock;
        copy->xFileControl = methods->xFileControl;
        copy->xSectorSize = methods->xSectorSize;
        copy->xDeviceCharacteristics = methods->xDeviceCharacteristics;
        copy->xShmMap = shmMap;
        copy->xShmLock = shmLock;
        copy->xShmBarrier = shmBarrier;
        copy->xShmUnmap = shmUnmap;
    }
    return copy.get();
}

int openFile(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    file->pMethods = nullptr;
    const std::optional<Below> below = belowHome(name);
    if (!below)
        return gDefault->xOpen(gDefault, name, file, flags, outFlags);
    QString why;
    const int dir = openParent(*below, &why);
    if (dir < 0) {
        refuse(QStringLiteral("%1 was not opened: %2").arg(below->path, why));
        return SQLITE_CANTOPEN;
    }
    const QByteArray leaf = leafOf(*below);
    const bool writable = flags & SQLITE_OPEN_READWRITE;
    const int access = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(dir, leaf.constData(), access | (writable ? O_RDWR : O_RDONLY));
    if (fd < 0 && errno == ENOENT && (flags & SQLITE_OPEN_CREATE)) {
        fd = ::openat(dir, leaf.constData(), access | O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            likeItsDatabase(dir, leaf, fd);
    } else if (fd < 0 && writable && (errno == EACCES || errno == EROFS)) {
        // As the default layer does: read-only when it cannot be written.
        fd = ::openat(dir, leaf.constData(), access | O_RDONLY);
        if (fd >= 0)
            flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    if (fd < 0) {
        const int error = errno;
        refuse(QStringLiteral("%1 was not opened: %2")
                   .arg(below->path, error == ELOOP ? QStringLiteral("it is a link") : QString::fromLocal8Bit(std::strerror(error))));
        ::close(dir);
        return SQLITE_CANTOPEN;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !acceptable(st, below->home.uid, &why)) {
        refuse(QStringLiteral("%1 was refused: %2").arg(below->path, why));
        ::close(fd);
        ::close(dir);
        return SQLITE_CANTOPEN;
    }
    // O_NONBLOCK changes nothing for a regular file's reads and writes.
    if (flags & SQLITE_OPEN_DELETEONCLOSE)
        ::unlinkat(dir, leaf.constData(), 0);
    if (!(flags & SQLITE_OPEN_MAIN_DB)) {
        ::close(dir);
        auto *journal = reinterpret_cast<HomeJournalFile::JournalFile *>(file);
        journal->fd = fd;
        journal->base.pMethods = &HomeJournalFile::kMethods;
        if (outFlags)
            *outFlags = flags;
        return SQLITE_OK;
    }
    MainRoom *room = roomOf(file);
    std::memset(room, 0, sizeof *room);
    std::snprintf(room->name, sizeof room->name - 2, "/proc/self/fd/%d", fd);
    const int handed = flags & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE | SQLITE_OPEN_URI);
    const int rc = gDefault->xOpen(gDefault, room->name, file, handed, outFlags);
    if (rc == SQLITE_OK && file->pMethods) {
        room->methods = file->pMethods;
        room->fd = fd;
        room->connection = new Connection{below->path, below->home.uid, st.st_dev, st.st_ino};
        room->keptAs = new QByteArray(name);
        keepFolder(*room->keptAs, std::make_shared<KeptFolder>(dir));
        file->pMethods = withSharedMemory(file->pMethods);
    } else {
        ::close(fd);
        ::close(dir);
    }
    if (rc == SQLITE_OK && outFlags)
        *outFlags = flags & ~SQLITE_OPEN_DELETEONCLOSE;
    return rc;
}

int deleteFile(sqlite3_vfs *, const char *name, int syncFolder)
{
    const std::optional<Below> below = belowHome(name);
    if (!below)
        return gDefault->xDelete(gDefault, name, syncFolder);
    const int dir = openParent(*below, nullptr);
    if (dir < 0)
        return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
    // A link is removed itself, never what it names.
    int rc = SQLITE_OK;
    if (::unlinkat(dir, leafOf(*below).constData(), 0) != 0)
        rc = errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
    else if (syncFolder)
        ::fsync(dir);
    ::close(dir);
    return rc;
}

int accessFile(sqlite3_vfs *, const char *name, int flags, int *result)
{
    auto answer = [&](int dir, const QByteArray &leaf) {
        struct stat st;
        if (::fstatat(dir, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            *result = flags == SQLITE_ACCESS_EXISTS ? (!S_ISREG(st.st_mode) || st.st_size > 0) : S_ISREG(st.st_mode);
    };
    if (name) {
        QByteArray leaf;
        if (const std::shared_ptr<KeptFolder> kept = keptFolderFor(name, &leaf)) {
            *result = 0;
            answer(kept->fd, leaf);
            return SQLITE_OK;
        }
    }
    const std::optional<Below> below = belowHome(name);
    if (!below)
        return gDefault->xAccess(gDefault, name, flags, result);
    *result = 0;
    const int dir = openParent(*below, nullptr);
    if (dir < 0)
        return SQLITE_OK;
    answer(dir, leafOf(*below));
    ::close(dir);
    return SQLITE_OK;
}

int fullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    // The name as it is: the default layer would resolve the links in it,
    // and a link the user made would then be opened as a path below no home.
    if (name && name[0] == '/' && belowHome(name)) {
        if (int(std::strlen(name)) >= size)
            return SQLITE_CANTOPEN;
        std::memcpy(out, name, std::strlen(name) + 1);
        return SQLITE_OK;
    }
    return gDefault->xFullPathname(gDefault, name, size, out);
}

void *dlOpen(sqlite3_vfs *, const char *name) { return gDefault->xDlOpen(gDefault, name); }
void dlError(sqlite3_vfs *, int size, char *out) { gDefault->xDlError(gDefault, size, out); }
void (*dlSym(sqlite3_vfs *, void *handle, const char *symbol))(void) { return gDefault->xDlSym(gDefault, handle, symbol); }
void dlClose(sqlite3_vfs *, void *handle) { gDefault->xDlClose(gDefault, handle); }
int randomness(sqlite3_vfs *, int size, char *out) { return gDefault->xRandomness(gDefault, size, out); }
int sleepFor(sqlite3_vfs *, int micros) { return gDefault->xSleep(gDefault, micros); }
int currentTime(sqlite3_vfs *, double *now) { return gDefault->xCurrentTime(gDefault, now); }
int lastError(sqlite3_vfs *, int size, char *out) { return gDefault->xGetLastError(gDefault, size, out); }
int currentTime64(sqlite3_vfs *, sqlite3_int64 *now)
{
    if (gDefault->iVersion >= 2 && gDefault->xCurrentTimeInt64)
        return gDefault->xCurrentTimeInt64(gDefault, now);
    double days = 0;
    const int rc = gDefault->xCurrentTime(gDefault, &days);
    *now = sqlite3_int64(days * 86400000.0);
    return rc;
}

bool registered()
{
    static const bool done = [] {
        sqliteLibraryConfigured();
        if (sqlite3_initialize() != SQLITE_OK)
            return false;
        gDefault = sqlite3_vfs_find(nullptr);
        if (!gDefault)
            return false;
        gNameOffset = (gDefault->szOsFile + 7) & ~7;
        gVfs.iVersion = 2;
        gVfs.szOsFile = std::max(gNameOffset + kNameRoom, int(sizeof(HomeJournalFile::JournalFile)));
        gVfs.mxPathname = gDefault->mxPathname;
        gVfs.zName = kName;
        gVfs.xOpen = openFile;
        gVfs.xDelete = deleteFile;
        gVfs.xAccess = accessFile;
        gVfs.xFullPathname = fullPathname;
        gVfs.xDlOpen = dlOpen;
        gVfs.xDlError = dlError;
        gVfs.xDlSym = dlSym;
        gVfs.xDlClose = dlClose;
        gVfs.xRandomness = randomness;
        gVfs.xSleep = sleepFor;
        gVfs.xCurrentTime = currentTime;
        gVfs.xGetLastError = lastError;
        gVfs.xCurrentTimeInt64 = currentTime64;
        return sqlite3_vfs_register(&gVfs, 0) == SQLITE_OK;
    }();
    return done;
}

} // namespace

const char *forPath(const QString &path)
{
    if (::geteuid() != 0 || path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return nullptr;
    if (!OwnFileReader::homeHolding(path))
        return nullptr;
    // Never the default layer for such a path: when this one cannot be had,
    // the open fails on a name no layer has.
    return registered() ? kName : "solvane-below-home-unavailable";
}

bool createBelowHome(const QString &path, unsigned mode, QString *why)
{
    const std::optional<Below> below = belowHome(QFile::encodeName(path).constData());
    if (!below) {
        if (why)
            *why = QStringLiteral("%1 is below no home").arg(path);
        return false;
    }
    const int dir = openParent(*below, why);
    if (dir < 0)
        return false;
    const int fd = ::openat(dir, leafOf(*below).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            mode_t(mode));
    const int error = errno;
    ::close(dir);
    if (fd < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    ::fchmod(fd, mode_t(mode));
    ::close(fd);
    return true;
}

QString takeRefusal()
{
    QString why;
    std::swap(why, tRefusal);
    return why;
}

} // namespace HomeFileVfs
