#pragma once
// The files the console's commands write for a profile: each is the
// profile user's, 0600, in folders of that user's (0700 when made here),
// written atomically and without following a link below the home folder.
#include <QByteArray>
#include <QString>

namespace ConsoleUserFiles {

// Writes bytes as the whole file at path (inside the profile's home);
// false when path is outside it or a step failed.
bool write(const QString &profile, const QString &path, const QByteArray &bytes, QString *error = nullptr);
// The text of the file at path inside the profile's home, read without
// following a link there (at most maxBytes); empty when missing.
QString readText(const QString &profile, const QString &path, qint64 maxBytes = 1 << 20);
// The same as bytes.
QByteArray read(const QString &profile, const QString &path, qint64 maxBytes = 1 << 20);

} // namespace ConsoleUserFiles
