#pragma once
// The TLS tunnel of one classic (rsync-protocol) run: a backup, a restore
// or a listing download. Each has its own root-owned folder below a base
// folder (configuration and PID file), a free local port, and is stopped
// through its own PID file, so that ending one run never stops another's
// tunnel.
#include "rsync/StunnelLauncher.h"

#include <QString>

class ClassicRunTunnel {
public:
    ClassicRunTunnel() = default;
    ~ClassicRunTunnel() { stop(); }
    ClassicRunTunnel(const ClassicRunTunnel &) = delete;
    ClassicRunTunnel &operator=(const ClassicRunTunnel &) = delete;

    // Starts the tunnel to server in a new folder below base (made 0700
    // when missing). False, with why, when it did not start or what
    // listens on its port is not the tunnel started here; the port is then
    // 0, and the folder kept until stop() so that its log and PID file can
    // be looked at.
    bool start(const QString &server, const QString &base, QString *why);
    // Stops the tunnel by its PID file and removes its folder; nothing
    // when none was started.
    void stop(QString *why = nullptr);

    bool isStarted() const { return !mFolder.isEmpty(); }
    // The port of the tunnel that started; 0 when none did.
    quint16 port() const { return mPort; }
    // The tunnel's configuration file (removed once the tunnel read it).
    QString confPath() const { return mFiles.confPath; }
    qint64 pid() const;
    // The tunnel that started still runs and alone holds its port.
    bool holdsItsPort() const;

    // Stops every run's tunnel that is up (each by its own PID file), for
    // the daemon's exit: a run still under way when the process ends never
    // gets to stop its own.
    static void stopAllForExit();

private:
    QString mFolder;
    quint16 mPort = 0;
    StunnelLauncher::Files mFiles;
};
