#pragma once
// The settings pane of the scheduler window as plain values: what each
// control shows, whether it can be used and whether it is shown. The
// controller changes it; the window only draws it and reports the user's
// clicks back, so every rule of the pane is tested without a display.
#include <QDateTime>
#include <QString>

#include <array>

namespace monitor {

struct SchedulerPaneState {
    // Start time; only its clock time matters.
    QDateTime scheduleTime;
    bool scheduleTimeEnabled = true;
    QString startTimeLabel = QStringLiteral("Backup start time:");

    bool startImmediate = false;
    bool startImmediateEnabled = true;
    QString startImmediateTitle = QStringLiteral("Start the Backup immediately");

    bool daily = false;
    bool dailyEnabled = true;
    QString dailyTitle = QStringLiteral("Daily schedule");
    // Sunday (0) ... Saturday (6).
    std::array<bool, 7> days{};
    bool daysEnabled = true;

    bool email = false;
    bool emailEnabled = true;
    QString emailText;
    bool emailFieldEnabled = false;
    // The notify-me choice: 0 always, 1 only on failure.
    int notifyMe = 0;
    bool notifyMeEnabled = false;
    bool notifyToolTipEnabled = false;
    QString notifyToolTip;

    bool desktop = false;
    bool desktopEnabled = true;
    bool missed = false;
    bool missedEnabled = true;

    bool cutoff = false;
    bool cutoffEnabled = true;
    // Invalid while empty.
    QDateTime cutoffTime;
    bool cutoffTimeEnabled = true;
    // Restore schedules have no cut-off.
    bool cutoffVisible = true;

    QString startTimeToolTip = QStringLiteral("Set the time at which your scheduled backup should start.");
    QString dailyToolTip = QStringLiteral("To run your backup jobs daily, select this option.");
    QString daysToolTip = QStringLiteral("Select the days of the week on which you wish to run your backup jobs.");

    bool timeLockVisible = false, frequencyLockVisible = false, cutoffLockVisible = false, emailLockVisible = false;
    QString noteText;
    bool noteVisible = false;

    int dayCount() const
    {
        int n = 0;
        for (bool d : days)
            n += d;
        return n;
    }
};

} // namespace monitor
