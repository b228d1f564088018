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
// (missing, refused, not a property list), with *why saying so. With
// ownersOnly, a file below the home must be the profile's user's own (the
// login details: the daemon never writes them for a user who has not
// signed in).
QVariant readPropertyList(const QString &profile, const QString &path, QString *why = nullptr, bool ownersOnly = false);
// Its dictionary, or an empty map.
QVariantMap readDictionary(const QString &profile, const QString &path);

} // namespace ProfileFileReads
