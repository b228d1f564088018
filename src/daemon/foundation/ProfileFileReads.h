#pragma once
// What the daemon reads from a profile's own files. A path below the
// profile's home is a file that user controls: it is read through the one
// safe reader (OwnFileReader: no link, no FIFO or device, the user's own
// file or one the daemon left there, a size cap). Any other path the file
// registry names is the daemon's own (under /var/lib/solvane) and is read
// as it is.
//
// Like every read of a user's file, these may block on a slow disk: a
// caller on the main thread that reads another user's files reads them on
// a worker.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace ProfileFileReads {

// The property list at path for profile; invalid when it cannot be read
// (missing, refused, not a property list), with *why saying so. A file
// below the home is the profile's user's own or one root left there (one
// link, so no hard link of the user's to a file of root's); with
// ownersOnly, only the user's own.
QVariant readPropertyList(const QString &profile, const QString &path, QString *why = nullptr, bool ownersOnly = false);
// Its dictionary, or an empty map.
QVariantMap readDictionary(const QString &profile, const QString &path);

// For a caller that has only the path: a path inside a home's own folder
// of ours ("<home>/.local/share/Solvane/...") is read below that home as a
// file of the home folder's owner; any other path as above.
QVariant readPropertyListAt(const QString &path, QString *why = nullptr);

} // namespace ProfileFileReads
