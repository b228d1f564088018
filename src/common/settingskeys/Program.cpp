/*
 * Keeps the program kind and account kind in process-wide atomics, starting at Daemon and 0, so
 * threads read them without a lock.
 */
#include "settingskeys/Program.h"

#include <atomic>

namespace {
std::atomic<ProgramKind> gKind{ProgramKind::Daemon};
std::atomic<int> gAccountKind{0};
}

ProgramKind Program::kind() { return gKind.load(std::memory_order_relaxed); }
void Program::setKind(ProgramKind kind) { gKind.store(kind, std::memory_order_relaxed); }
void Program::setDedupAccount(bool dedup) { gAccountKind.store(dedup ? 2 : 0); }
int Program::accountKind() { return gAccountKind.load(); }
