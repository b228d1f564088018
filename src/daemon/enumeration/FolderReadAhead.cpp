#include "enumeration/FolderReadAhead.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The mark cloud folders put on a file whose content is not here. Linux
// names always carry their name space, so it is only ever this one.
constexpr char kPlaceholderMark[] = "user.com.dropbox.placeholder";

#ifndef __NR_getxattrat
#define __NR_getxattrat 464
#endif

// Whether files of the opened folder can carry the placeholder mark at
// all: a file system without user extended attributes (asked once, of the
// folder itself) has none on any file of the same mount.
bool folderCanCarryMark(int dirFd)
{
    if (::fgetxattr(dirFd, kPlaceholderMark, nullptr, 0) >= 0)
        return true;
    return errno != EOPNOTSUPP;
}

// Earlier place in the walk first: the walk reaches folders depth first.
bool before(const std::vector<std::uint32_t> &a, const std::vector<std::uint32_t> &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The folder's prefix and an entry's name as one path, made at once: an
// ASCII name is the same text in any decoding, the others are decoded as
// every file name is.
QString joined(const QString &prefix, const char *name)
{
    const size_t length = ::strlen(name);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(name[i]) < 0x80;
    if (!ascii)
        return prefix + QFile::decodeName(name);
    QString path;
    path.reserve(prefix.size() + qsizetype(length));
    path.append(prefix).append(QLatin1StringView(name, qsizetype(length)));
    return path;
}

} // namespace

int FolderReadAhead::placeholderMarkAt(int dirFd, const char *name)
{
    struct {
        quint64 value = 0;
        quint32 size = 0;
        quint32 flags = 0;
    } args;
    if (::syscall(__NR_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kPlaceholderMark, &args, sizeof args) >= 0)
        return 1;
    return errno == ENOSYS || errno == EPERM ? -1 : 0;
}

void FolderReadAhead::readFolder(Read &read, std::vector<char> &buffer)
{
    FolderListing &list = read.listing;
    if (!read.fd)
        return;
    const int fd = read.fd.get();
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *d = reinterpret_cast<const struct dirent64 *>(buffer.data() + at);
            at += d->d_reclen;
            const char *name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            FolderListing::Entry entry;
            entry.name = list.names.size();
            entry.type = d->d_type;
            list.entries.push_back(entry);
            list.names.append(name, qsizetype(::strlen(name)) + 1);
        }
    }
    // Only regular files and folders hold user attributes; on a file
    // system without them (the folder's own answer, for entries of the
    // folder's mount) no entry's mark is read.
    int canCarry = -1;
    list.paths.reserve(list.entries.size());
    for (FolderListing::Entry &entry : list.entries) {
        const char *name = list.nameOf(entry);
        list.paths.push_back(joined(read.prefix, name));
        entry.statted = ::statx(fd, name, AT_SYMLINK_NOFOLLOW, kEntryMask, &entry.stx) == 0;
        if (!entry.statted)
            continue;
        if (!S_ISREG(entry.stx.stx_mode) && !S_ISDIR(entry.stx.stx_mode)) {
            entry.mark = 0;
            continue;
        }
        if (read.mountKnown && (entry.stx.stx_mask & STATX_MNT_ID) && entry.stx.stx_mnt_id == read.mountId) {
            if (canCarry < 0)
                canCarry = folderCanCarryMark(fd) ? 1 : 0;
            if (!canCarry) {
                entry.mark = 0;
                continue;
            }
        }
        entry.mark = placeholderMarkAt(fd, name);
    }
}

int FolderReadAhead::defaultThreads()
{
    // Only where a core is free: on a machine whose cores are all taken the
    // helpers would compete with the walk and the index writes for them
    // (measured: no faster, and the first walk slower), so the walk then
    // reads every folder itself. Where one is, all three: measured, a
    // single helper was no faster than none, two or three read a rescan
    // twice as fast, and more added nothing (the walk's own work is left).
    const int cores = int(std::thread::hardware_concurrency());
    double load = 0;
    if (::getloadavg(&load, 1) != 1)
        load = 0;
    if (cores - 1 - int(std::ceil(load)) < 1)
        return 0;
    return std::clamp(cores - 1, 0, 3);
}

FolderReadAhead::FolderReadAhead(int threads)
{
    for (int i = 0; i < threads; ++i)
        mThreads.emplace_back([this] { loop(); });
}

FolderReadAhead::~FolderReadAhead()
{
    {
        std::lock_guard lock(mLock);
        mShutdown = true;
        mWaiting.clear();   // each dropped read closes its descriptor
    }
    mWork.notify_all();
    for (std::thread &t : mThreads)
        t.join();
}

void FolderReadAhead::submit(const std::shared_ptr<Read> &read)
{
    std::lock_guard lock(mLock);
    ++mOutstanding;
    if (read->openError || mThreads.empty()) {
        // Nothing to read ahead, or nobody to read it: the walk reads it
        // when it takes it.
        read->state = read->openError ? Read::State::Done : Read::State::Waiting;
        if (read->state == Read::State::Waiting)
            mWaiting.push_back(read);
        return;
    }
    read->state = Read::State::Waiting;
    mWaiting.push_back(read);
    mWork.notify_one();
}

void FolderReadAhead::take(const std::shared_ptr<Read> &read, std::vector<char> &buffer)
{
    std::unique_lock lock(mLock);
    --mOutstanding;
    if (read->state == Read::State::Waiting) {
        // Not started: read here rather than wait behind the others.
        mWaiting.erase(std::remove(mWaiting.begin(), mWaiting.end(), read), mWaiting.end());
        read->state = Read::State::Reading;
        lock.unlock();
        readFolder(*read, buffer);
        lock.lock();
        read->state = Read::State::Done;
        return;
    }
    mDone.wait(lock, [&] { return read->state == Read::State::Done; });
}

int FolderReadAhead::outstanding() const
{
    std::lock_guard lock(mLock);
    return mOutstanding;
}

void FolderReadAhead::loop()
{
    std::vector<char> buffer(size_t(64) * 1024);
    for (;;) {
        std::shared_ptr<Read> read;
        {
            std::unique_lock lock(mLock);
            mWork.wait(lock, [this] { return mShutdown || !mWaiting.empty(); });
            if (mShutdown)
                return;
            // The read the walk needs soonest.
            auto next = std::min_element(mWaiting.begin(), mWaiting.end(),
                                         [](const auto &a, const auto &b) { return before(a->order, b->order); });
            read = *next;
            mWaiting.erase(next);
            read->state = Read::State::Reading;
        }
        readFolder(*read, buffer);
        {
            std::lock_guard lock(mLock);
            read->state = Read::State::Done;
        }
        mDone.notify_all();
    }
}
