#pragma once
// The application status entries of the job runner's run: while a run is
// active the application status file ("ApplicationStatusPath") names its
// account under "Schedule", and for a run of the folder watch (the
// runner's continuous protection) "CDPbkpstat.plist" beside it names the
// account under "CDP". The monitor reads them to tell whether a backup is
// in progress; the run's end and the daemon's start-up take them away.
//
// The files name an account: each is written whole (atomically) in the
// daemon's own folder, root's, readable only by root and by the primary
// group of the run's profile user (0640; 0600 when the profile is no local
// user), so that the user's monitor reads it and nobody else changes it.
// Taking an entry away keeps the file's group and mode. A file that does
// not parse counts as empty; the other keys it holds are kept.
#include <QString>

namespace RunnerAppStatus {

// The application status file and the continuous-protection status file
// beside it.
QString statusPath();
QString cdpStatusPath(const QString &statusPath);

// The run of account in profile began; continuous: a run of the folder
// watch. False when a file could not be written (traced).
bool set(const QString &account, const QString &profile, bool continuous);
// The run ended, or the daemon starts: both entries go. Each file is
// rewritten only when it held its entry. statusPath: the application
// status file (statusPath() when empty).
void clear(const QString &statusPath = QString());

} // namespace RunnerAppStatus
