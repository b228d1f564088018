#pragma once
// The store's locks that a run takes once a file (the journal's, the
// account's commit lock): the lock file is opened once a run and each take
// is an flock of that descriptor, instead of the lock file's way being
// looked at again from "/" for every file.
//
// It is the same lock FileLock takes on "<path>.lock": the first take goes
// through FileLock, which makes the lock file (its mode, its owner) and
// checks its way; while FileLock holds it, the file is opened again without
// following a link, and that descriptor is kept only if a non-blocking
// flock of it is refused, which proves it is the very file FileLock holds.
// Runs and FileLock users therefore exclude each other as before, and a run
// that dies lets go of its locks with its descriptors.
//
// Root keeps FileLock for every take: its wait for a lock that another user
// may hold is bounded, which a kept descriptor's wait is not.
#include <QString>

#include <memory>
#include <optional>

namespace Svvorn {

class RunLock {
public:
    // Takes the lock of "<path>.lock" (FileLock's lock of path).
    explicit RunLock(const QString &path);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    bool isLocked() const;

private:
    int mKept = -1;
    struct Fallback;
    std::unique_ptr<Fallback> mFallback;
};

} // namespace Svvorn
