// The local pane's handling of the older job path's "Progress" messages:
// the daemon reports its scheduled local backups, and a local backup that
// another client started there, this way. The states drive the same
// progress box as the newer kind; only runs started here end with a text.
#include "LocalBackupViewController.h"

#include "LocalPaneHooks.h"
#include "logging/HVLogger.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QPointer>

namespace {

QString textOf(const QVariantMap &data, const char *key) { return data.value(QLatin1String(key)).toString(); }
qint64 countOf(const QVariantMap &data, const char *key) { return data.value(QLatin1String(key)).toLongLong(); }

// "isRemoteStart" is "1" or "0" on the wire; a run started from the web
// console ends without a summary here.
bool remoteStart(const QVariantMap &data)
{
    const QVariant v = data.value(QStringLiteral("isRemoteStart"));
    return v.typeId() == QMetaType::Bool ? v.toBool() : v.toString() == QLatin1String("1") || v.toString() == QLatin1String("true");
}

} // namespace

void LocalBackupViewController::didreceiveProgressMessage(const QVariantList &dataAndState)
{
    const QVariant data = dataAndState.value(0);
    const QString state = dataAndState.value(1).toString();
    if (state == QLatin1String("Start")) {
        prepareForRun();
        mHooks->reloadExcludeLists();
    } else if (state == QLatin1String("SizeCalculated")) {
        olderSizeCalculated();
    } else if (state == QLatin1String("InProgress")) {
        olderProgress(data.toMap());
    } else if (const std::optional<RunOutcome> end = RunOutcome::fromOlderEnd(state, data)) {
        mHooks->removeJob(mJobType);
        // A run ended because the set changed has no summary.
        if (end->status == RunStatus::Cancelled && end->summary.backupSetChange)
            mBackupSetChange = true;
        if (end->failureKind == FailureKind::QuotaExceeded)
            olderOverQuota();
        else
            olderEnded(*end, data);
    } else if (state == QLatin1String("Resume")) {
        mPaused = false;
    } else {
        return;
    }
    emit changed();
}

void LocalBackupViewController::olderSizeCalculated()
{
    // A run started elsewhere gets its box now, with empty lines.
    if (mOtherClient) {
        prepareForRun();
        mStatus.clear();
    }
    mSpinner = false;
    mShowPercentage = true;
}

void LocalBackupViewController::olderProgress(const QVariantMap &d)
{
    setRunning(true);
    mProgressShown = true;
    if (mOtherClient) {
        prepareForRun();
        mShowPercentage = d.contains(QStringLiteral("showPercentage"));
        mSpinner = !mShowPercentage;
    }
    if (d.contains(QStringLiteral("Pause")))
        mPaused = true;
    mElapsed = QStringLiteral("Elapsed Time: %1").arg(textOf(d, "elapsedtime"));
    mSpinner = false;
    if (mShowPercentage) {
        const QString percentage = textOf(d, "percentage");
        mLevel = int(percentage.toDouble());
        if (percentage.toInt() > 0) {
            mPercentText = QStringLiteral("%1 %").arg(percentage);
            mCircularValue = mLevel;
        }
        mMiniText = QStringLiteral("%1 %").arg(percentage);
    }
    if (d.contains(QStringLiteral("estimatedTime")))
        mEstimated = QStringLiteral("Estimated Time: %1").arg(textOf(d, "estimatedTime"));
    if (d.contains(QStringLiteral("transferSpeed")))
        mSpeed = textOf(d, "transferSpeed");
    if (d.contains(QStringLiteral("filename"))) {
        QString mode = textOf(d, "tansferMode");
        if (mode.toLower().contains(QLatin1String("sync")))
            mode.clear();
        mFileLine = QStringLiteral("%1 %2  (%3)").arg(mode, textOf(d, "filename"), textOf(d, "filesize"));
        mTotalFileCount = countOf(d, "totalFileCount");
    }
}

void LocalBackupViewController::scheduleEndRefreshes(bool dedupRestore)
{
    QPointer<LocalBackupViewController> self(this);
    // The figure follows the run at once: the daemon has written every row
    // of the drive's index by the time it reports the end, and it measures
    // under the index's lock. A fixed wait left "Space used" at the figure
    // from before the run for most of a minute.
    emit usedSpaceDue();
    Timing::singleShot(dedupRestore ? kDedupRestoreRefreshMs : kEndRefreshMs, this, [self, dedupRestore] {
        if (self)
            self->mHooks->refreshRestoreList(dedupRestore);
    });
}

void LocalBackupViewController::olderEnded(const RunOutcome &outcome, const QVariant &data)
{
    const QVariantMap record = data.toMap();
    HVLogger::logAppInterfaceTrace(QStringLiteral("Local backup ended (older progress, %1) for %2")
                                       .arg(outcome.status == RunStatus::Success   ? QStringLiteral("success")
                                            : outcome.status == RunStatus::Failure ? QStringLiteral("failure")
                                                                                   : QStringLiteral("cancel"),
                                            outcome.profile));
    if (outcome.status != RunStatus::Failure && mOtherClient)
        mStatus.clear();
    mOtherClient = false;
    setRunning(false);
    mPaused = false;
    mProgressShown = false;
    mSpinner = false;
    mMiniText.clear();
    mHooks->reloadExcludeLists();
    const bool ejected = mDiskEjected;
    mDiskEjected = false;
    const bool interactive = mInteractive;
    mInteractive = true;
    // The drive's figure and the Restore tab's list follow the run once the
    // daemon has settled the drive: after every success, and after a failure
    // or a cancellation of a run started here.
    if (outcome.status == RunStatus::Success || interactive)
        scheduleEndRefreshes(outcome.status == RunStatus::Success && HVUtility::isDedupServer());
    if (!interactive)
        return;
    const bool dictionary = data.typeId() == QMetaType::QVariantMap;
    QString endText;
    bool show = false;
    switch (outcome.status) {
    case RunStatus::Success:
        if (dictionary && outcome.counts.succeeded.value_or(0) != 0)
            mHooks->showRestoreRefreshGuide();
        show = dictionary && outcome.profile == mHooks->loggedInProfileName() && !remoteStart(record);
        break;
    case RunStatus::Failure:
        endText = QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(outcome.reason);
        if (runFailed(outcome, ejected, &endText))
            return;
        show = outcome.profile == mHooks->profile() && !remoteStart(record);
        break;
    case RunStatus::Cancelled:
        endText = ejected ? QStringLiteral("\nBackup operation cancelled.\nReason: selected disk for local backup was ejected.\n")
                          : QStringLiteral("\nUnable to continue the operation. \nReason: %1").arg(OlderProgressRecord::cancelReasonShown(outcome.reason));
        show = outcome.profile == mHooks->loggedInProfileName() && !remoteStart(record);
        break;
    }
    // A run cancelled by a change of the set has no summary, once.
    if (mBackupSetChange) {
        mBackupSetChange = false;
        return;
    }
    if (!show)
        return;
    mSummaryText = olderSummary(outcome, endText);
    mSummaryVisible = true;
    emit summaryReady(mSummaryText);
}

void LocalBackupViewController::olderOverQuota()
{
    setRunning(false);
    mHooks->reloadExcludeLists();
    mPaused = false;
    mSpinner = false;
    mMiniText.clear();
    mOtherClient = false;
    mProgressShown = false;
    mInteractive = true;
}

QString LocalBackupViewController::olderSummary(const RunOutcome &outcome, const QString &endText) const
{
    const RunSummary &s = outcome.summary;
    const qint64 failed = outcome.counts.failed.value_or(0);
    QString t = QStringLiteral("Start Time: %1 \n").arg(s.startTime.toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(HVUtility::getSessionLogTime().toUpper());
    // The older kind names no count of files considered: the pane's own
    // count from the run's progress stands in.
    t += QStringLiteral("Files considered for backup: %1 \n").arg(mTotalFileCount);
    t += QStringLiteral("Files already present in your device: %1 \n").arg(s.alreadyPresent.value_or(0));
    t += QStringLiteral("Files backed up now: %1, Size: %2")
             .arg(outcome.counts.succeeded.value_or(0))
             .arg(HVUtility::formatedFileSizeAsString(s.backedUpBytes));
    if (failed != 0)
        t += QStringLiteral("\nFiles failed to backup: %1").arg(failed);
    return t + endText;
}
