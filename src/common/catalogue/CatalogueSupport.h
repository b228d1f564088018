#pragma once
// Small helpers the catalogue classes share: their trace line and the
// creation of their folders.
#include "registries/FileCodes.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace Catalogue {

// One line to the application-interface trace (the daemon's trace in the
// daemon), flushed.
void trace(const QString &message);

// Creates the folder and any missing parents with mode 0700 (the umask
// does not widen or narrow it). True when the folder exists afterwards.
bool makeFolder(const QString &path);

// The path with its last component removed ("/" for a top-level item).
QString parentPath(const QString &path);

// The catalogue folder of a local destination (file code 74 destination
// drive, 75 restore source drive, 76 Wi-Fi drive), ending with "/"; "" when
// the code's drive is not set, so that nothing lands at the top of "/".
QString catalogueFolderFor(AppFileCode code);
// A deduplicating account's drive keeps one catalogue per device, in the
// folder the drive's "dbpaths.xml" names (LDBNEW/<server root>, beside the
// account's catalogue folder); "" without a drive or for a server root that
// is not one plain name.
QString deviceCatalogueFolderFor(AppFileCode code, const QString &serverRoot);

// A part of a stored file's name on a drive: one plain path component.
bool isPlainName(const QString &part);
// The list line a local restore gives the utility for a catalogue row:
// "<computer>/<folder id>/<stored name>"; none for a folder's row or a
// row whose parts are not plain names.
std::optional<QString> storedFileLine(const QVariantMap &row);

} // namespace Catalogue
