/*
 * Holds one non-owning, atomic asker pointer that install replaces and installed reads.
 */
#include "utility/AlertAsker.h"

#include <atomic>

namespace {
std::atomic<AlertAsker *> gInstalled{nullptr};
} // namespace

AlertAsker *AlertAsker::installed()
{
    return gInstalled.load();
}

void AlertAsker::install(AlertAsker *asker)
{
    gInstalled.store(asker);
}
