#pragma once
// The progress panel of the backup, restore and local backup views, as
// state without widgets: status, file line, percentage and bar, spinner,
// times, speed, dedup file counts, Pause/Resume and Stop, the bandwidth
// throttle. ProgressPanel (below) draws it; the owning view is its delegate
// and receives the user's Pause, Resume, Stop, hide and bandwidth actions.
#include <QObject>
#include <QString>
#include <QVariantMap>

// Every owner answers the panel's buttons: a view whose run cannot pause
// says so in its own pauseProcess, none is left doing nothing unseen.
class ProgressViewDelegate {
public:
    virtual ~ProgressViewDelegate() = default;
    virtual void pauseProcess() = 0;
    virtual void resumeProcess() = 0;
    virtual void stopProcess() = 0;
    // The panel's hide button (hidden true) and the owner's own layout.
    virtual void toggleProgressView(bool hidden) = 0;
};

// The online backup view's panel also carries the bandwidth control and
// the choice to keep the full progress in view, which its hide button
// clears.
class BackupProgressViewDelegate : public ProgressViewDelegate {
public:
    virtual void sendBandwidthchaged(int value) = 0;
    virtual void setIsCustomBtnTap(bool on) = 0;
};

class ProgressViewController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setDelegate(ProgressViewDelegate *delegate)
    {
        mDelegate = delegate;
        mBackupDelegate = nullptr;
    }
    void setDelegate(BackupProgressViewDelegate *delegate)
    {
        mDelegate = delegate;
        mBackupDelegate = delegate;
    }
    ProgressViewDelegate *delegate() const { return mDelegate; }

    // ---- What the owning view sets ----
    void setElapsedTime(const QString &text);
    void setEstimatedTime(const QString &text);
    void setRemaingFiles(const QString &text);
    void setCompletedFiles(const QString &text);
    void setMessage(const QString &text);
    void setFilePath(const QString &text);
    void setPercentage(const QString &text);
    void setSpeedtext(const QString &text);
    void setProgressStatus(const QString &text);
    void onOperationStart();
    void startIndeterminateProgressIndicator();
    void stopIndeterminateProgressIndicator();
    void setHiddenPauseButton(bool hidden);
    void setHiddenStopButton(bool hidden);
    void ongoingpause(bool paused);
    void setBandwidthTrottle(int percent, const QString &key);
    void displayBandWidthThrottle(bool shown);
    bool isStopped() const { return mStopped; }
    void setIsStopped(bool on) { mStopped = on; }

    // The file line of a progress record: "%@ %@  (%@)" of the transfer
    // mode ("tansferMode", none for a sync transfer), "filename" and
    // "filesize".
    static QString fileLine(const QVariantMap &progress);
    static QString fileLine(const QString &transferMode, const QString &fileName, const QString &fileSize);
    // A number of a progress record as text (JSON numbers come as doubles).
    static QString numberText(const QVariant &value);

    // ---- The user's actions (the panel's buttons) ----
    void pause();
    void stop();
    void toggle();
    void bandwidthThrottleValueChange(int value);

    // ---- State, for the widget and for tests ----
    QString status() const { return mStatus; }
    QString filePath() const { return mFilePath; }
    QString elapsedTime() const { return mElapsed; }
    QString estimatedTime() const { return mEstimated; }
    QString remainingFiles() const { return mRemaining; }
    QString completedFiles() const { return mCompleted; }
    QString message() const { return mMessage; }
    QString percentageText() const { return mPercentageText; }
    double barValue() const { return mBar; }
    bool barVisible() const { return mBarVisible; }
    bool spinnerVisible() const { return mSpinner; }
    QString spinnerText() const { return mSpinnerText; }
    QString speedText() const { return mSpeed; }
    bool pauseButtonHidden() const { return mPauseHidden; }
    bool stopButtonHidden() const { return mStopHidden; }
    QString pauseButtonTitle() const { return mPauseTitle; }
    int bandwidthValue() const { return mBandwidth; }
    QString bandwidthValueText() const { return QStringLiteral("%1 %").arg(mBandwidth); }
    bool bandwidthShown() const { return mBandwidthShown; }
    bool autoPauseHintShown() const { return mAutoPauseHint; }
    QString autoPauseHintText() const { return autoPauseHintFor(mBandwidthKey); }
    // What the auto-pause hint says for a throttle key: which state of the
    // computer the slider's value is for; empty for any other key.
    static QString autoPauseHintFor(const QString &key);
    static QString bandwidthHelpText();

signals:
    void changed();

private:
    ProgressViewDelegate *mDelegate = nullptr;
    BackupProgressViewDelegate *mBackupDelegate = nullptr;   // the same, when it is the backup view
    QString mStatus, mFilePath, mElapsed, mEstimated, mRemaining, mCompleted, mMessage, mPercentageText, mSpeed;
    QString mSpinnerText;
    QString mPauseTitle = QStringLiteral("Pause");
    QString mBandwidthKey;
    double mBar = 0;
    bool mBarVisible = true;
    bool mSpinner = false;
    bool mPauseHidden = true;
    bool mStopHidden = true;
    bool mStopped = false;
    int mBandwidth = 100;
    bool mBandwidthShown = false;
    bool mAutoPauseHint = false;
};
