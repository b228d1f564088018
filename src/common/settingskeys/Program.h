#pragma once
// Which of the three programs this process is. Several shared classes
// behave a little differently in the daemon, the application and the
// monitor (settings table, logger forms, size texts); each program's main()
// sets its kind before anything else runs. Tests set it per case.

enum class ProgramKind { Daemon, Application, Monitor };

namespace Program {
ProgramKind kind();
void setKind(ProgramKind kind);
inline bool isDaemon() { return kind() == ProgramKind::Daemon; }
inline bool isApplication() { return kind() == ProgramKind::Application; }
inline bool isMonitor() { return kind() == ProgramKind::Monitor; }

// The process-wide account kind: 0 not deduplicating, 2 deduplicating. Set
// through HVUtility::setUserTypeWithDedupState; kept here, beside the
// program's kind, because the settings lookup and the utility's argument
// sets read it below the helpers.
void setDedupAccount(bool dedup);
int accountKind();
} // namespace Program
