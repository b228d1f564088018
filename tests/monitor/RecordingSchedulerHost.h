#pragma once
// A stand-in for the monitor's central controller as the scheduler sees
// it: keeps the frames and core-operation actions it was asked to send.
#include "monitor/schedules/SolvaneSchedulerController.h"

#include <QJsonObject>
#include <QList>

class RecordingHost : public monitor::MonitorSchedulerHost {
public:
    QList<QJsonObject> frames;
    QList<int> actions;
    int resets = 0, restyles = 0;
    bool sendData(const QJsonObject &frame) override
    {
        frames << frame;
        return true;
    }
    bool sendDataToDaemonForCoreOperation(int action) override
    {
        actions << action;
        return true;
    }
    void reSetSchedulerProgressWindow() override { ++resets; }
    void resumeToPause() override { ++restyles; }
};
