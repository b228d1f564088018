#pragma once
// How every test binary ends: as the daemon and the programs end, with the
// output flushed and no destructors run. Workers a test left going (a read
// on its thread, a download still being received after a cancel, a remote
// session's start) never run into the destruction of the application, its
// thread pool and the statics.
#include <cstdio>
#include <unistd.h>

[[noreturn]] inline void endTestRun(int result)
{
    std::fflush(nullptr);
    ::_exit(result);
}
