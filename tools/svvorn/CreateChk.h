#pragma once
// The checksum command "--create-chk": one output line per file of the
// "--files-from=" list (see README.md).
#include "Arguments.h"
#include "Output.h"

#include <QString>

namespace Svvorn {

int runCreateChk(const Invocation &invocation, Streams &streams, const QString &store);

} // namespace Svvorn
