#pragma once
// Showing the progress of the job runner's runs. The runner has no window
// of its own: the daemon keeps the user's choice ("ShowProgressForScheduledJob"
// of the daemon's preferences file) and, to bring a run's progress to the
// front, asks the monitor of the run's profile over the channel to open its
// schedule progress window ("ShowSchedulerProgress"), once per run. Other
// users' monitors never hear of the run.
//
// Everything here runs on the daemon's main thread.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class RunnerShowProgress {
public:
    struct Hooks {
        // Whether a runner run is active now.
        std::function<bool()> runActive;
        // Asks the run's monitors to show its progress (sends request()).
        std::function<void()> bringForward;
    };

    // preferencesPath: the daemon's preferences file.
    RunnerShowProgress(QString preferencesPath, Hooks hooks);

    // The user's choice; false when unset.
    bool wanted() const;
    // Shows the progress of scheduled jobs from now on; the file is written
    // only when the choice changes. An active run's progress comes to the
    // front, once per run. Whether the file was written.
    bool show();
    // Shows it no more (the file is written); the run's progress may come
    // to the front again after another show().
    bool hide();
    // A run began: its progress comes to the front when the user wants it.
    void runBegan();
    // A run ended: the next run's progress may come to the front again.
    void runEnded() { mActivated = false; }
    bool isActivated() const { return mActivated; }

    // The frame that asks a monitor to open its schedule progress window.
    static QVariantMap request();

private:
    bool setWanted(bool on);
    void bringForward();

    QString mPath;
    Hooks mHooks;
    bool mActivated = false;
};
