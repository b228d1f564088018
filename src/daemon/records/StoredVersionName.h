#pragma once
// The name the transfer utility gives a stored version of a file: the
// file's own name with "_HVVER" and the version number after it. Restores
// write and read lists in that form; what the user sees is the file.
#include <QString>

namespace StoredVersionName {

// The file a version's name stands for: the name without its "_HVVER"
// suffix (the name itself when it has none).
QString withoutVersionSuffix(const QString &line);

} // namespace StoredVersionName
