/*
 * Holds the process-wide program kind in a relaxed atomic that starts out as the daemon's.
 */
#include "settingskeys/Program.h"

#include <atomic>

namespace {
std::atomic<ProgramKind> gKind{ProgramKind::Daemon};
}

ProgramKind Program::kind() { return gKind.load(std::memory_order_relaxed); }
void Program::setKind(ProgramKind kind) { gKind.store(kind, std::memory_order_relaxed); }
