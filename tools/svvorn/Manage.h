#pragma once
// The stand-in's commands that change or describe stored items rather than
// move bytes: delete, trash delete, rename, properties, folder size,
// versions and put-back (see README.md, "Item commands").
#include "Commands.h"

#include <optional>

namespace Svvorn {

// The item command a line asks for: its option ("--delete-items", ...),
// or nothing when the line asks for none of them.
std::optional<QString> itemCommandOption(const Invocation &invocation);

// Runs the item command of the option.
int runItemCommand(RunContext &context, const QString &option);

} // namespace Svvorn
