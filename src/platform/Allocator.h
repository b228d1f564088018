#pragma once

// The C allocator's settings for the daemon's process.
namespace Allocator {

// The most arenas the allocator keeps (8). Its default, eight for every
// core, gives nearly every short-lived worker thread an arena of its own:
// the checksum runs' threads each fill one with the rows they make, which
// the one writer frees later, so the process's resident memory grew with
// the number of threads rather than with the rows in flight. Eight keep
// the runs' allocations as fast (measured on the bench) at about a quarter
// less peak memory. MALLOC_ARENA_MAX in the environment, when set, is
// left to hold.
void boundArenas();

} // namespace Allocator
