#pragma once
// Making a path of the account hold a content the store already keeps: a
// hard link to the stored copy, put in place as the path's new version,
// noted in the run log's "linked" and in the account's journal. Shared by
// the link run and the dedup check.
#include "Commands.h"
#include "DedupLines.h"
#include "Journal.h"

namespace Svvorn {

// "SUCCESS", or "LINK FAILED" when the link cannot be put in place.
// serial tells this run's work files apart.
QString linkToStoredContent(RunContext &context, const Journal &journal, const QString &targetFile, const DedupLine &source,
                            const QString &sourcePath, const QString &seek, int serial);

} // namespace Svvorn
