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
class QToolButton;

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
    // The slider's help ("?"): its tip says what the slider does; a click
    // shows the tip at once.
    QToolButton *bandwidthHelpButton() const { return mBandwidthHelp; }
    // The auto-pause hint: shown while the value in force is one of the
    // auto-pause pair; its tip says which one the slider changes.
    QToolButton *autoPauseHint() const { return mAutoPauseHint; }

private:
    void refresh();

    ProgressViewController *mController;
    ElidedPathLabel *mFile;
    QLabel *mStatus, *mPercentage, *mElapsed, *mEstimated, *mSpeed, *mCounts, *mMessage, *mBandwidthValue, *mBandwidthCaption;
    QProgressBar *mBar;
    QPushButton *mPause, *mStop, *mHide;
    QSlider *mBandwidth;
    QToolButton *mBandwidthHelp, *mAutoPauseHint;
};
