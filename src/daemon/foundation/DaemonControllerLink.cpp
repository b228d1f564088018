#include "foundation/DaemonControllerLink.h"

#include <atomic>

namespace {

std::atomic<DaemonControllerLink *> gInstalled{nullptr};

} // namespace

DaemonControllerLink::~DaemonControllerLink()
{
    DaemonControllerLink *self = this;
    gInstalled.compare_exchange_strong(self, nullptr);
}

DaemonControllerLink *DaemonControllerLink::installed()
{
    return gInstalled.load();
}

void DaemonControllerLink::install(DaemonControllerLink *controller)
{
    gInstalled.store(controller);
}
