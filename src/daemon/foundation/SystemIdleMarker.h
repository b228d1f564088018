#pragma once
// The system-idle marker (settings key "SystemIdleStateFilePath"): present
// while the machine is idle, so that the scheduler puts a machine it woke
// back to sleep only when no one uses it. Daemon state: root's, 0644.
#include <QString>

#include <optional>

namespace SystemIdleMarker {

QString path();
// Writes the marker for an idle machine, removes it for a used one; with
// no answer (no logind) it is left as it is. False when a write failed.
bool update(const std::optional<bool> &idle);

} // namespace SystemIdleMarker
