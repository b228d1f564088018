#pragma once
// The schedule progress window: draws the monitor's progress model and
// hands its two buttons back to the monitor.
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace monitor {

class ScheduleProgressHost;

class ScheduleProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleProgressWindow(ScheduleProgressHost *host, QWidget *parent = nullptr);
    void refresh();
    // The bandwidth control (tests drive it as the user would).
    QSlider *bandwidthSlider() const { return mBandwidth; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ScheduleProgressHost *mHost;
    QLabel *mTitle, *mStatus, *mFile, *mElapsed, *mEstimated, *mSpeed, *mPercentage, *mRemaining, *mCompleted;
    QProgressBar *mLevel, *mSpinner;
    QPushButton *mPause, *mStop;
    QWidget *mBandwidthRow;
    QLabel *mBandwidthValue, *mAutoPauseHint;
    QSlider *mBandwidth;
};

} // namespace monitor
