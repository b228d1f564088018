#pragma once
// The expand-state file (code 121) that the Backup tab's network-drive pane
// and the local pane's expand button share.
#include <QString>

namespace ExpandStateFile {
// Writes "IsExpanded" into the state file, keeping its other keys ("NO"
// expands the network-drive pane, "YES" collapses it and enlarges the
// online list); a missing file is made with that key alone.
bool writeIsExpanded(const QString &path, bool collapsed);
} // namespace ExpandStateFile
