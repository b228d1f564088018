#pragma once
// The processes of this program: itself and the utilities it started, so
// that the change watcher can leave out the changes they make (the files a
// restore writes, the engines' own output). A process counts by its id and
// by its executable as /proc/<pid>/exe names it, never by its name: any
// program may call itself anything.
#include <QString>

namespace OwnProcesses {

// Records a started child and the program it runs.
void add(qint64 pid, const QString &program);
// Marks a child as ended. Its changes still reaching the watcher (the
// kernel's events trail them) count as ours for another 10 seconds, unless
// its id runs another program by then.
void remove(qint64 pid);
// True for this process, and for a recorded child whose executable is the
// program it was started with (or still this program, between its fork and
// its exec). A recorded child whose executable can no longer be read has
// ended and not yet been reaped, so its id cannot belong to anyone else yet.
bool isOwn(qint64 pid);

} // namespace OwnProcesses
