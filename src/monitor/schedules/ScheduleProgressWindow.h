#pragma once
// The schedule progress window: draws the controller's progress model and
// hands its two buttons back to the controller.
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace monitor {

class SolvaneMonitorController;

class ScheduleProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleProgressWindow(SolvaneMonitorController *controller, QWidget *parent = nullptr);
    void refresh();
    // The bandwidth control (tests drive it as the user would).
    QSlider *bandwidthSlider() const { return mBandwidth; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    SolvaneMonitorController *mController;
    QLabel *mTitle, *mStatus, *mFile, *mElapsed, *mEstimated, *mSpeed, *mPercentage, *mRemaining, *mCompleted;
    QProgressBar *mLevel, *mSpinner;
    QPushButton *mPause, *mStop;
    QWidget *mBandwidthRow;
    QLabel *mBandwidthValue, *mAutoPauseHint;
    QSlider *mBandwidth;
};

} // namespace monitor
