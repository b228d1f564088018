#pragma once
// The set walk's folder reads, done ahead of the walk on a few threads.
//
// A folder's read is what the walk asks of the system for it: its entries
// (getdents64 on its descriptor), one statx of each entry relative to it,
// and the placeholder mark of each regular file and folder that can carry
// one. These
// calls are most of a walk's time, and they need nothing of the walk's
// state, so the walk hands the folders it is about to enter (a few ahead
// of where it is, in the order it will reach them) to FolderReadAhead and
// takes each read when it gets there. What the walk reports, and in which
// order, is what it would be with every read done on the spot: the walk
// itself still goes folder by folder, entry by entry, on its own thread.
//
// The walk opens each folder itself (openat relative to its parent, with
// O_DIRECTORY|O_NOFOLLOW) before it hands it over; a read owns that
// descriptor until the walk takes it, so a read still going when the walk
// stops closes its own descriptor.
#include "platform/SafeFs.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

// The entries of one folder as the system gave them, "." and ".." left out.
struct FolderListing {
    struct Entry {
        qsizetype name = 0;        // offset of its NUL-ended name in names
        unsigned char type = 0;    // the directory entry's type
        bool statted = false;      // the statx succeeded
        int mark = -1;             // placeholder mark: 1, 0, or -1 not read
        struct statx stx {};
    };
    QByteArray names;
    std::vector<Entry> entries;
    std::vector<QString> paths;   // the folder's prefix joined with each name

    const char *nameOf(const Entry &e) const { return names.constData() + e.name; }
};

class FolderReadAhead {
public:
    // One folder's read: made by the walk, done on a helper thread (or on
    // the walk's own when it reaches the folder first).
    struct Read {
        std::vector<std::uint32_t> order;   // its place in the walk (depth first)
        SafeFs::Fd fd;                      // the opened folder
        int openError = 0;                  // errno of a failed open (no read)
        QString prefix;
        std::uint64_t mountId = 0;
        bool mountKnown = false;
        FolderListing listing;

    private:
        friend class FolderReadAhead;
        enum class State { Waiting, Reading, Done } state = State::Waiting;
    };

    // threads helper threads (0: every read is done by the walk itself).
    explicit FolderReadAhead(int threads);
    ~FolderReadAhead();
    FolderReadAhead(const FolderReadAhead &) = delete;
    FolderReadAhead &operator=(const FolderReadAhead &) = delete;

    // The helper threads a walk takes: three (fewer on a machine of fewer
    // cores) when the last minute's load leaves a core beside the walk's
    // free, none when it does not.
    static int defaultThreads();

    // Hands a read over (a read with openError set is done at once).
    void submit(const std::shared_ptr<Read> &read);
    // Waits for the read; one no helper took yet is done here, in buffer.
    void take(const std::shared_ptr<Read> &read, std::vector<char> &buffer);
    // Reads handed over and not yet taken.
    int outstanding() const;

    // The read itself: entries, a statx each, the marks of regular files
    // and folders.
    static void readFolder(Read &read, std::vector<char> &buffer);
    // The placeholder mark of the entry name of the opened folder dirFd,
    // the link not followed: 1 or 0, or -1 when the kernel has no relative
    // read.
    static int placeholderMarkAt(int dirFd, const char *name);
    // What a walk asks statx of each entry.
    static constexpr unsigned kEntryMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_MNT_ID;

private:
    void loop();

    mutable std::mutex mLock;
    std::condition_variable mWork;
    std::condition_variable mDone;
    std::vector<std::shared_ptr<Read>> mWaiting;
    int mOutstanding = 0;
    bool mShutdown = false;
    std::vector<std::thread> mThreads;
};
