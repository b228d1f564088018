#pragma once
// The device commands of a deduplicating account (Devices.cpp).
#include "Commands.h"

#include <optional>

namespace Svvorn {

// The device command a command line asks for, if any.
std::optional<Command> deviceCommand(const Invocation &invocation);

int runListDevices(RunContext &context);
int runCreateBucket(RunContext &context);
int runLinkBucket(RunContext &context);

} // namespace Svvorn
