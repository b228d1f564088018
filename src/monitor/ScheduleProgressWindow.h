#pragma once
// The schedule progress window: draws the controller's progress model and
// hands its two buttons back to the controller.
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace monitor {

class SolvaneMonitorController;

class ScheduleProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleProgressWindow(SolvaneMonitorController *controller, QWidget *parent = nullptr);
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    SolvaneMonitorController *mController;
    QLabel *mTitle, *mStatus, *mFile, *mElapsed, *mEstimated, *mSpeed, *mPercentage, *mRemaining, *mCompleted;
    QProgressBar *mLevel, *mSpinner;
    QPushButton *mPause, *mStop;
};

} // namespace monitor
