/*
 * Holds what the progress panel shows and passes the user's actions on to the owning view. The
 * owner pushes values in through the setters, which store them ready for display and emit changed,
 * and the panel then reads everything back through the getters. User actions travel the other way,
 * through the delegate pointers, which may be null. A run begins with onOperationStart(), which
 * resets the lines and hides Pause and Stop until the owner shows them. The pause button's title
 * doubles as the paused state.
 */
#include "ProgressViewController.h"

#include <QRegularExpression>

// The caption is stored with the value, so an empty argument still leaves "Elapsed Time: " on
// show; onOperationStart() is what empties the line.
void ProgressViewController::setElapsedTime(const QString &t)
{
    mElapsed = QStringLiteral("Elapsed Time: %1").arg(t);
    emit changed();
}

void ProgressViewController::setEstimatedTime(const QString &t)
{
    mEstimated = QStringLiteral("Estimated Time: %1").arg(t);
    emit changed();
}

void ProgressViewController::setRemaingFiles(const QString &t)
{
    mRemaining = QStringLiteral("Remaining Files: %1").arg(t);
    emit changed();
}

void ProgressViewController::setCompletedFiles(const QString &t)
{
    mCompleted = QStringLiteral("Completed Files: %1").arg(t);
    emit changed();
}

void ProgressViewController::setMessage(const QString &t)
{
    mMessage = t;
    emit changed();
}

// A file line means the listing is over, so it ends the spinner. Only a non-empty path also brings
// the bar back.
void ProgressViewController::setFilePath(const QString &t)
{
    mFilePath = t;
    if (mSpinner)
        mSpinner = false;
    if (!t.isEmpty())
        mBarVisible = true;
    emit changed();
}

// "42" gives the text "42 %" and a bar at 42. "0" or unreadable text puts the bar at 0 but leaves
// the percentage text as it was.
void ProgressViewController::setPercentage(const QString &t)
{
    QString digits = t;
    digits.remove(QLatin1Char(' ')).remove(QLatin1Char('%'));
    if (digits.toInt() > 0)
        mPercentageText = QStringLiteral("%1 %").arg(t);
    mBar = digits.toDouble();
    emit changed();
}

// A speed that arrives while the spinner runs is dropped, without a changed signal.
void ProgressViewController::setSpeedtext(const QString &t)
{
    if (mSpinner)
        return;
    mSpeed = t;
    emit changed();
}

void ProgressViewController::setProgressStatus(const QString &t)
{
    // Kept while the spinner runs (the panel shows the spinner's text
    // then): the first status of a run comes before the spinner stops.
    mStatus = t;
    emit changed();
}

// Status, message and the spinner flag are left alone here; the spinner has its own start and stop
// calls.
void ProgressViewController::onOperationStart()
{
    mStopped = false;
    mBar = 0;
    mSpeed.clear();
    mEstimated.clear();
    mElapsed.clear();
    mFilePath.clear();
    mSpinnerText = QStringLiteral("Preparing file list...");
    mStopHidden = true;
    mPauseHidden = true;
    mPercentageText.clear();
    mPauseTitle = QStringLiteral("Pause");
    mRemaining.clear();
    mCompleted.clear();
    emit changed();
}

void ProgressViewController::startIndeterminateProgressIndicator()
{
    mStatus.clear();
    mBarVisible = false;
    mSpinner = true;
    emit changed();
}

void ProgressViewController::stopIndeterminateProgressIndicator()
{
    mBarVisible = true;
    mSpinner = false;
    emit changed();
}

void ProgressViewController::setHiddenPauseButton(bool hidden)
{
    mPauseHidden = hidden;
    emit changed();
}

void ProgressViewController::setHiddenStopButton(bool hidden)
{
    mStopHidden = hidden;
    emit changed();
}

// Sets the title without calling the delegate. As pause() reads the title, this also decides what
// the next click does.
void ProgressViewController::ongoingpause(bool paused)
{
    mPauseTitle = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    emit changed();
}

// The owner's way in: the delegate is not told, unlike in bandwidthThrottleValueChange().
void ProgressViewController::setBandwidthTrottle(int percent, const QString &key)
{
    mBandwidth = percent;
    mBandwidthKey = key;
    mAutoPauseHint = key == QLatin1String("BandwidthThrottleForIdleKey") || key == QLatin1String("BandwidthThrottleAutoPauseKey");
    emit changed();
}

QString ProgressViewController::autoPauseHintFor(const QString &key)
{
    QString state;
    if (key == QLatin1String("BandwidthThrottleForIdleKey"))
        state = QStringLiteral("idle");
    else if (key == QLatin1String("BandwidthThrottleAutoPauseKey"))
        state = QStringLiteral("in use");
    else
        return QString();
    return QStringLiteral("Auto-pause is on: this changes the bandwidth used while the computer is %1.").arg(state);
}

QString ProgressViewController::bandwidthHelpText()
{
    return QStringLiteral("The share of your network's bandwidth this transfer may use: at 100 % it uses all it can; "
                          "lower values leave more for your other work.");
}

void ProgressViewController::displayBandWidthThrottle(bool shown)
{
    mAutoPauseHint = mBandwidthKey == QLatin1String("BandwidthThrottleForIdleKey") ||
                     mBandwidthKey == QLatin1String("BandwidthThrottleAutoPauseKey");
    mBandwidthShown = shown;
    emit changed();
}

// A title containing "Pause" means the run is going, so the click pauses it; otherwise it resumes.
// The title changes before pauseProcess() but after resumeProcess().
void ProgressViewController::pause()
{
    if (mPauseTitle.contains(QLatin1String("Pause"))) {
        mPauseTitle = QStringLiteral("Resume");
        emit changed();
        if (mDelegate)
            mDelegate->pauseProcess();
    } else {
        if (mDelegate)
            mDelegate->resumeProcess();
        mPauseTitle = QStringLiteral("Pause");
        emit changed();
    }
}

// The flag is set before the delegate is called, so isStopped() is already true inside
// stopProcess().
void ProgressViewController::stop()
{
    mStopped = true;
    mPauseTitle = QStringLiteral("Pause");
    emit changed();
    if (mDelegate)
        mDelegate->stopProcess();
}

void ProgressViewController::toggle()
{
    if (mBackupDelegate)
        mBackupDelegate->setIsCustomBtnTap(false);
    if (mDelegate)
        mDelegate->toggleProgressView(true);
}

void ProgressViewController::bandwidthThrottleValueChange(int value)
{
    mBandwidth = value;
    emit changed();
    if (mBackupDelegate)
        mBackupDelegate->sendBandwidthchaged(value);
}

// Doubles go through a whole number: 2048.0 becomes "2048", and large sizes do not turn into
// exponent notation.
QString ProgressViewController::numberText(const QVariant &v)
{
    return v.typeId() == QMetaType::Double ? QString::number(v.toLongLong()) : v.toString();
}

QString ProgressViewController::fileLine(const QVariantMap &p)
{
    return fileLine(p.value(QStringLiteral("tansferMode")).toString(), p.value(QStringLiteral("filename")).toString(),
                    numberText(p.value(QStringLiteral("filesize"))));
}

QString ProgressViewController::fileLine(const QString &mode, const QString &fileName, const QString &fileSize)
{
    // A sync's mode word says nothing to the user.
    const QString modeText = mode.toLower().contains(QLatin1String("sync")) ? QString() : mode;
    // One arg() call with all three texts fills the places in a single pass, so a "%1" inside a
    // file name stays as it is. "Full", "a.txt" and "10" give "Full a.txt  (10)".
    return QStringLiteral("%1 %2  (%3)").arg(modeText, fileName, fileSize);
}
