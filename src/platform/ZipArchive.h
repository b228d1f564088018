#pragma once
// Zip archives through minizip: a file or a folder tree packed into one
// archive, and an archive unpacked into a folder. Unpacking never writes
// outside its destination: entries with absolute names or ".." components
// are refused, and the whole extraction fails.
#include <QByteArray>
#include <QString>

namespace ZipArchive {

// Packs source (a file, or every file and folder below a folder, named
// relative to it) into zipPath, replacing an existing archive.
bool compress(const QString &source, const QString &zipPath, QString *error = nullptr);
// The same with every entry encrypted under the password (traditional zip
// encryption, which every zip tool opens); an empty password encrypts none.
bool compress(const QString &source, const QString &zipPath, const QByteArray &password, QString *error = nullptr);

// Unpacks zipPath into destination (created when missing).
bool extract(const QString &zipPath, const QString &destination, QString *error = nullptr);
// With the entries' password. A wrong password fails the extraction (the
// entry's checksum does not match); a file it had begun is removed.
bool extract(const QString &zipPath, const QString &destination, const QByteArray &password, QString *error = nullptr);

} // namespace ZipArchive
