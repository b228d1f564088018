#pragma once
// Installation files that switch a mode for every user of the computer
// (the thin-client file, the deployment settings) are believed only when
// root wrote them: a regular file owned by root that neither its group nor
// others may write, opened without following a link. A user who could
// drop such a file could otherwise change how the root daemon behaves.
#include <QByteArray>
#include <QString>

#include <optional>

namespace RootOwnedFile {

// The file's contents, or nothing when it is missing, a link, not a
// regular file, not root's, writable by group or others, or larger than
// maxBytes. refusal (when given) gets the reason of a file that is there
// but not believed; it stays empty for a missing file.
std::optional<QByteArray> read(const QString &path, QString *refusal = nullptr, qint64 maxBytes = 65535);

} // namespace RootOwnedFile
