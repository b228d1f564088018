#pragma once
// What the daemon's own restores wrote, as it stood when each restore
// ended, so that continuous protection does not send it back to the store.
//
// The watcher leaves out the changes of this daemon's processes by their
// id, but that cannot be the only word: a change read before the daemon
// recorded the utility it started, read long after the utility ended, or
// seen through inotify (which names no process) looks like anyone's. So
// each restore, once its utility has ended, notes every item it wrote
// below its destination (what changed there since it started) with the
// item's identity and times; a change of a noted path counts as the
// restore's own for as long as the item is still exactly what the restore
// left: the same file (device, inode), size, modification and status-change
// times to the nanosecond. Whatever anyone does to it later (a write, even
// of the same size within the same second, a mode change, a rename over
// it) moves its status-change time, which no user can set back, and the
// change counts again.
//
// The walk is root's below a user's folder: by descriptors, never through
// a link, and bounded (500,000 items visited: it runs as the restore ends).
#include <QString>

#include <cstdint>

namespace RestoreWrites {

// The wall clock in nanoseconds, the restore's start to hand to
// noteWrittenSince.
std::int64_t nowNs();

// Notes every item below destination (the folder itself included) whose
// status changed at or after sinceNs; the number of items noted. At most
// kMaxNoted items are kept over all restores: beyond that, a restore's
// writes rest on the process filter alone.
constexpr int kMaxNoted = 200000;
int noteWrittenSince(const QString &destination, std::int64_t sinceNs);

// Whether path is an item a restore noted and is still exactly what that
// restore left. A path that changed since is forgotten.
bool isUnchangedSinceRestore(const QString &path);

// Forgets everything noted (tests).
void clear();

} // namespace RestoreWrites
