#pragma once
// The battery of a scheduled backup the job runner transfers. The run
// began above the account's threshold (the poll skips it otherwise); while
// it goes on, the battery is looked at with its progress, at most four
// times a second. At or below the threshold the run's progress stays off
// the monitor (the run is going away, and its figures would only flash
// there), and the run is stopped once. Asked from the threads that send
// the run's progress; begun and ended on the main thread. The account's
// threshold lies in the user's own files: it is read on a worker of the
// profile's uid, again after each look, and each look answers from the
// last read (none read yet: not low, as the run began above it), so that
// no progress push waits on a file the user holds.
#include "model/SolvaneScheduleItem.h"

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <sys/types.h>

#include <functional>
#include <memory>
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
    // The last read of the account's defaults, shared with the worker that
    // reads them (it may outlive the run).
    struct Defaults {
        QMutex mutex;
        std::optional<QVariantMap> value;
        bool reading = false;
    };
    void readDefaults();

    QMutex mMutex;
    std::shared_ptr<Defaults> mDefaults;
    std::optional<uid_t> mOwner;
    std::optional<Run> mRun;
    std::function<void()> mStop;
    bool mStopped = false;
    bool mLastLow = false;
    qint64 mLastLook = 0;
};
