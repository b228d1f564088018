// The older path's tests build its controllers and pieces without the
// daemon's composition: the real link to the core operations is installed
// for the whole test binary, as the composition installs it for the daemon.
#include "CoreOperationsTestContext.h"
#include "core/OlderOperationsLinkImpl.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

namespace {

const bool olderOperationsLinkInstalled = [] {
    static OlderOperationsLinkImpl link(processOperationsContext(), SolvaneCoreOperationsCoordinator::sharedCoordinator());
    OlderOperationsLink::install(&link);
    return true;
}();

} // namespace
