#pragma once
// What the monitor's scheduler window controller needs of the monitor's
// central controller: frames to the daemon, the pause, resume and stop of
// the running scheduled job, and its progress window. The application's
// Scheduler tab has a host of its own (SchedulerHost: which jobs the
// application runs, the sidebar's scheduler line), with nothing of the
// progress window or the pause.
#include <QJsonObject>

namespace monitor {

class MonitorSchedulerHost {
public:
    virtual ~MonitorSchedulerHost() = default;
    virtual bool sendData(const QJsonObject &frame) = 0;
    // A "clientCoreOperation" for the running schedule (1 pause, 2 resume, 3 stop).
    virtual bool sendDataToDaemonForCoreOperation(int actionType) = 0;
    virtual void reSetSchedulerProgressWindow() = 0;
    virtual void resumeToPause() = 0;
};

} // namespace monitor
