#pragma once
// The battery of a scheduled backup the job runner transfers. The run
// began above the account's threshold (the poll skips it otherwise); while
// it goes on, the battery is looked at with its progress, at most four
// times a second. At or below the threshold the run's progress stays off
// the monitor (the run is going away, and its figures would only flash
// there), and the run is stopped once. Asked from the threads that send
// the run's progress; begun and ended on the main thread.
#include "model/SolvaneScheduleItem.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

class RunnerBatteryWatch {
public:
    struct Run {
        SolvaneScheduleItem record; // as it was due
        QString home, profile, account;
    };

    // stop: called once, on the asking thread, the first time the battery
    // is found low during this run.
    void begin(Run run, std::function<void()> stop);
    void end();
    // Whether the battery is at or below the run's threshold now (the last
    // look, when it was less than 0.25 s ago). False with no run watched.
    bool low();

private:
    QMutex mMutex;
    std::optional<Run> mRun;
    std::function<void()> mStop;
    bool mStopped = false;
    bool mLastLow = false;
    qint64 mLastLook = 0;
};
