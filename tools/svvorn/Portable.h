#pragma once
// Local (portable) destinations: the re-index listing of a destination
// ("--tarvexdb-recreate") and the delete of stored items ("--delete-items"
// with "--portable"). A portable destination keeps each stored file at
//   <portable-dest>/<machine folder>/<folder id>/<encoded name>
// with a sidecar "<encoded name>_.chk" (JSON: "fname", the original path
// below the machine folder; "file_ver"; "mod_time" "yyyy/MM/dd HH:mm:ss").
#include "Arguments.h"
#include "Output.h"

#include <optional>

namespace Svvorn {

// Runs the command when the line asks for a portable one; nothing when it
// does not.
std::optional<int> runPortable(const Invocation &invocation, Streams &streams, const QString &store);

} // namespace Svvorn
