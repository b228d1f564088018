#pragma once
// The restore browser's request that the daemon rebuild its archive-cleanup
// database. The daemon leaves a marker ({"ShouldRecreateDB": YES}) when
// the database needs it; the browser offers the entry only then, clears
// the marker first (so a second click asks nothing more) and sends
// "RecreateArchiveCleanupDB".
#include "protocol/ArchiveCleanupMessages.h"

#include <QVariantMap>

class RestoreTabHooks;

namespace ArchiveCleanupRecreate {

// Whether the marker asks for a rebuild.
bool offered();
// The message for the signed-in account ("MPCName" only for accounts
// that are not deduplicating).
RecreateArchiveCleanupDBMessage message(const QString &profile, const QString &userName, bool dedup, const QString &mpcName);
// Clears the marker, then sends the message; false when either failed.
bool request(RestoreTabHooks *hooks);

} // namespace ArchiveCleanupRecreate
