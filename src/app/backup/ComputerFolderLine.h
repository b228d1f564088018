#pragma once
// The pane's computer-folder line, "Application is configured to backup
// to '<name>' folder", and the edit of that name. The name becomes a
// folder on the server under the account, so only a single safe path
// component is stored: not empty, no "/", not "." or "..", no control
// characters, at most 255 bytes.
#include <QString>

namespace ComputerFolderLine {
QString lineText(const QString &folderName);
bool isSafeFolderName(const QString &name);
// Stores name as the account's computer folder in the computer-folder
// file (created when missing; written under its lock, other accounts'
// entries kept). False, with nothing written, for an unsafe name or a
// failed write.
bool saveBackupLocation(const QString &file, const QString &userName, const QString &name);
// The account plan that may not rename its computer folder.
inline bool canEdit(const QString &planType) { return planType != QLatin1String("Unlimited"); }
} // namespace ComputerFolderLine
