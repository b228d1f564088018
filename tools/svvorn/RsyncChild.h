#pragma once
// Running Debian's rsync for a classic-form run: its output and error
// lines handed on as they come, a stop asked for between reads, and its
// exit status. rsync and the helpers it forks share a process group under
// a guard process: a stop, or the end of this process (even by SIGKILL),
// kills the whole group and nothing else.
#include <QByteArray>
#include <QStringList>

#include <functional>

namespace Svvorn {

struct RsyncChildHandlers {
    std::function<void(const QByteArray &)> outLine;
    std::function<void(const QByteArray &)> errLine;
    // Polled about every quarter second; true once the run is to stop.
    std::function<bool()> shouldStop;
};

struct RsyncChildResult {
    bool started = false; // false: *error says why
    bool stopped = false; // shouldStop answered true and the group was killed
    int status = 0;       // rsync's exit status (128 + signal when killed)
};

RsyncChildResult runRsyncChild(const QByteArray &program, const QStringList &arguments, const RsyncChildHandlers &handlers,
                               QString *error);

} // namespace Svvorn
