#pragma once
// The progress panel's widget: draws a ProgressViewController and hands
// the Pause/Resume, Stop, hide and bandwidth controls back to it.
#include <QWidget>

class ElidedPathLabel;
class ProgressViewController;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

class ProgressPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPanel(ProgressViewController *controller, QWidget *parent = nullptr);

    QPushButton *pauseButton() const { return mPause; }
    QPushButton *stopButton() const { return mStop; }
    QPushButton *hideButton() const { return mHide; }
    QProgressBar *bar() const { return mBar; }
    ElidedPathLabel *fileLabel() const { return mFile; }
    QLabel *percentageLabel() const { return mPercentage; }
    QSlider *bandwidthSlider() const { return mBandwidth; }

private:
    void refresh();

    ProgressViewController *mController;
    ElidedPathLabel *mFile;
    QLabel *mStatus, *mPercentage, *mElapsed, *mEstimated, *mSpeed, *mCounts, *mMessage, *mBandwidthValue, *mBandwidthCaption;
    QProgressBar *mBar;
    QPushButton *mPause, *mStop, *mHide;
    QSlider *mBandwidth;
};
