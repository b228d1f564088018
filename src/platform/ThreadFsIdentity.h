#pragma once
// The calling thread's file-system identity taken on for a while: its
// file-system uid and gid and its supplementary groups become a local
// user's, so that what the thread opens, lists and stats the kernel checks
// against that user's rights, not root's. The rest of the process (its
// other threads, its real and effective ids) stays as it was.
//
// A walk root makes of a user's folders for that user goes this way: it
// sees exactly the folders the user could read, and a folder the user may
// not read fails with EACCES, as the user's own utility would meet it.
//
// The kernel keeps these ids per thread; the C library's setgroups changes
// every thread of the process, so the groups go through the system call
// itself. Only a thread that runs as root can take on another identity.
#include "platform/Processes.h"

#include <sys/types.h>
#include <vector>

class ThreadFsIdentity {
public:
    // Takes on identity at once; taken() tells whether every id took (if
    // not, the thread is left as it was).
    explicit ThreadFsIdentity(const Processes::Identity &identity);
    // Gives the thread its own ids back.
    ~ThreadFsIdentity();
    ThreadFsIdentity(const ThreadFsIdentity &) = delete;
    ThreadFsIdentity &operator=(const ThreadFsIdentity &) = delete;

    bool taken() const { return mTaken; }
    // The identity the calling thread has taken on, or none: a writer of
    // root's own files (the daemon's logs) pauses it for the write.
    static ThreadFsIdentity *current();
    // Root's own ids again for a stretch of root's own work (its files,
    // its logs), then the user's again: a scope in a scope.
    class Pause {
    public:
        explicit Pause(ThreadFsIdentity *identity);
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        ThreadFsIdentity *mIdentity;
    };

private:
    bool takeOn();
    void giveBack();

    Processes::Identity mIdentity;
    uid_t mOwnUid = 0;
    gid_t mOwnGid = 0;
    std::vector<gid_t> mOwnGroups;
    bool mTaken = false;
    bool mPaused = false;   // a Pause holds root's ids; one inside it does nothing
    ThreadFsIdentity *mOuter = nullptr;
};
