#pragma once
// The installation's log-viewer marker asks the application to open with
// the log viewer alone. The marker lies in root's folder, where the user
// cannot delete it, so the user's own file records the modification time
// of the marker the mode was shown for: each marker asks once, and the
// next start signs the remembered account in as usual.
#include <QString>

namespace LogViewerMarker {

// The marker exists and the mode was not yet shown for it.
bool shouldShow(const QString &markerPath, const QString &shownForPath);
// Records the marker as shown (0600 file of the user) and deletes the
// marker where the user may. False when the record could not be written.
bool markShown(const QString &markerPath, const QString &shownForPath);

} // namespace LogViewerMarker
