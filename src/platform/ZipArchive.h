#pragma once
// Zip archives through minizip: a file or a folder tree packed into one
// archive, and an archive unpacked into a folder. Unpacking never writes
// outside its destination: entries with absolute names or ".." components
// are refused, and the whole extraction fails.
#include <QString>

namespace ZipArchive {

// Packs source (a file, or every file and folder below a folder, named
// relative to it) into zipPath, replacing an existing archive.
bool compress(const QString &source, const QString &zipPath, QString *error = nullptr);

// Unpacks zipPath into destination (created when missing).
bool extract(const QString &zipPath, const QString &destination, QString *error = nullptr);

} // namespace ZipArchive
