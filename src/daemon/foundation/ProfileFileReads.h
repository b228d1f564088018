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

#include <optional>

namespace ProfileFileReads {

// The property list at path for profile; invalid when it cannot be read
// (missing, refused, not a property list), with *why saying so. A file
// below the home is the profile's user's own or one root left there (one
// link, so no hard link of the user's to a file of root's); with
// ownersOnly, only the user's own.
QVariant readPropertyList(const QString &profile, const QString &path, QString *why = nullptr, bool ownersOnly = false);
// Its dictionary, or an empty map.
QVariantMap readDictionary(const QString &profile, const QString &path);

// For a caller that has only the path: a path below a home (the user
// database's, or "<home>/.local/share/Solvane/..." for a home it does not
// list) is read below that home as a file of its user, or one root left
// there; any other path (the daemon's own folders) as it is.
QVariant readPropertyListAt(const QString &path, QString *why = nullptr);
// Its dictionary, or an empty map.
QVariantMap readDictionaryAt(const QString &path);
// The bytes of a small file (a flag, a word, a short list) read the same
// way; none when it is missing or refused.
std::optional<QByteArray> readBytesAt(const QString &path, QString *why = nullptr,
                                      qint64 maxBytes = 4 * 1024 * 1024);
// Its text as UTF-8, or an empty string.
QString readTextAt(const QString &path);

} // namespace ProfileFileReads
