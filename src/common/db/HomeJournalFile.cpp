/*
 * Carries out SQLite's file calls for a journal with plain system calls on a descriptor that is
 * already open. SQLite reaches the functions through kMethods and hands each a sqlite3_file
 * pointer, which is cast back to the JournalFile that begins with it. The descriptor is the only
 * state, and reads and writes pass their own offset, so no call depends on a file position.
 */
#include "db/HomeJournalFile.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace HomeJournalFile {

namespace {

int journalClose(sqlite3_file *file)
{
    ::close(reinterpret_cast<JournalFile *>(file)->fd);
    return SQLITE_OK;
}

int journalRead(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset)
{
    const int fd = reinterpret_cast<JournalFile *>(file)->fd;
    int done = 0;
    while (done < amount) {
        // pread may return less than asked: if 1000 of 4096 bytes come, the next turn asks for
        // 3096 at offset + 1000.
        const ssize_t n = ::pread(fd, static_cast<char *>(out) + done, size_t(amount - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return SQLITE_IOERR_READ;
        if (n == 0)
            break;
        done += int(n);
    }
    if (done < amount) {
        // SQLite requires the missing tail of a short read to be zeroed, so stale buffer bytes are
        // never taken for file content.
        std::memset(static_cast<char *>(out) + done, 0, size_t(amount - done));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int journalWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    const int fd = reinterpret_cast<JournalFile *>(file)->fd;
    int done = 0;
    while (done < amount) {
        const ssize_t n = ::pwrite(fd, static_cast<const char *>(data) + done, size_t(amount - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as an error, since trying again could loop without progress.
        if (n <= 0)
            return n < 0 && errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        done += int(n);
    }
    return SQLITE_OK;
}

int journalTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return ::ftruncate(reinterpret_cast<JournalFile *>(file)->fd, off_t(size)) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int journalSync(sqlite3_file *file, int)
{
    return ::fsync(reinterpret_cast<JournalFile *>(file)->fd) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int journalSize(sqlite3_file *file, sqlite3_int64 *size)
{
    struct stat st;
    if (::fstat(reinterpret_cast<JournalFile *>(file)->fd, &st) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

int journalLock(sqlite3_file *, int) { return SQLITE_OK; }
int journalReserved(sqlite3_file *, int *out)
{
    *out = 0;
    return SQLITE_OK;
}
int journalControl(sqlite3_file *, int, void *) { return SQLITE_NOTFOUND; }
int journalSectorSize(sqlite3_file *) { return 4096; }
// Zero promises nothing about atomic or ordered writes.
int journalCharacteristics(sqlite3_file *) { return 0; }

} // namespace

// Version 1 ends at journalCharacteristics; the null entries belong to later versions.
const sqlite3_io_methods kMethods = {
    1,           journalClose,    journalRead,       journalWrite,          journalTruncate,
    journalSync, journalSize,     journalLock,       journalLock,           journalReserved,
    journalControl, journalSectorSize, journalCharacteristics, nullptr, nullptr,
    nullptr,     nullptr,         nullptr,           nullptr,
};

} // namespace HomeJournalFile
