#pragma once
// The scheduler-progress flag on a monitor's behalf. The flag lies in the
// daemon's own folder, which a user's monitor cannot write, so the
// monitor's Show Progress asks the daemon ("SchedulerProgressFlag"). The
// dispatcher's peer check has made sure the request names the peer's own
// profile and one of its accounts; the daemon raises the flag ("1",
// written whole) only while a job of that account runs for that profile (a
// core backup or restore, or the job runner's run), and answers on the
// request's connection with "written" true or false.
#include <QString>

class ChannelDispatcher;
struct DaemonCoreContext;

namespace SchedulerProgressFlagAction {

// flagPath: the daemon's scheduler-progress flag file; the context's
// coordinator, runner's run and logger say which jobs run and trace.
void install(ChannelDispatcher *dispatcher, const QString &flagPath, const DaemonCoreContext &context);

} // namespace SchedulerProgressFlagAction
