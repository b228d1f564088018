#pragma once
// What the schedule progress window shows, as plain data: the controller
// fills it from the daemon's progress frames and the window only draws it.
#include <QString>

namespace monitor {

struct ScheduleProgressModel {
    bool visible = false;
    QString title;
    QString statusText = QStringLiteral("Preparing file list...");
    QString fileText;
    QString elapsedText = QStringLiteral("Elapsed Time: 00:00:00");
    QString estimatedText;
    QString speedText;
    QString percentageText;
    QString remainingFilesText;
    QString completedFilesText;
    int level = 0;                 // 0-100
    bool levelVisible = false;
    bool spinnerVisible = false;
    bool pauseVisible = false;
    bool stopVisible = true;
    QString pauseTitle = QStringLiteral("Pause");
    QString pauseToolTip = QStringLiteral("Pause backup operation");
    bool onlineGroupVisible = false;   // remaining and completed files
    // The bandwidth control of an online backup: the percent in force and
    // the setting it belongs to; the hint tells that the auto-pause
    // values (idle or in use) are the ones being moved.
    bool bandwidthVisible = false;
    bool bandwidthEnabled = true;      // off under the administrator's lock
    int bandwidthPercent = 100;
    QString bandwidthKey;
    bool autoPauseHintVisible = false;
};

} // namespace monitor
