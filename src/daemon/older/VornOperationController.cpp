// The controller's face to its job: the set's rules, the stop and its
// reasons, pause and resume, the throttle. Beside it, one concern a file:
// VornOperationControllerStart.cpp (the start), ...Lists.cpp and
// ...ChecksumPages.cpp (the set's walk and its lists), ...Engines.cpp (the
// engines' run and the links), ...Progress.cpp (the run's start and
// progress in the logs), ...End.cpp (the end's records) and ...Release.cpp.
#include "older/VornOperationController.h"

#include "enumeration/EnumerationRequests.h"
#include "older/OlderDedupLinks.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunOutcome.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "records/EngineArgumentTable.h"
#include "settingskeys/HVLocalizedString.h"
#include "thumbnails/ThumbnailOperationManager.h"

#include <QTimer>

namespace {

const QString kOperation = QStringLiteral("IntBackup");

} // namespace

QStringList VornOperationController::uniqueSet(const QStringList &set)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &path : set) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        out << path;
    }
    return out;
}

QString VornOperationController::cancelSummary(const StopReasons &r)
{
    if (!r.cutOffTime.isEmpty())
        return QStringLiteral("Backup stopped due to cut-off time (%1) set by you. Click here to edit the cut-off time.\n")
            .arg(r.cutOffTime);
    if (!r.cancelText.isEmpty())
        return r.cancelText + u'\n';
    if (!r.backupSetChange)
        return QStringLiteral("Backup operation cancelled by the user\n");
    if (r.verifyNow)
        return QStringLiteral(
            "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify Now button .\n");
    if (r.excludeModified)
        return QStringLiteral("Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings are modified.\n");
    if (r.timerBackup)
        return QStringLiteral("Backup operation cancelled by the user\n");
    return QStringLiteral("Backup operation cancelled since backup set is changed during on going backup\n");
}

VornOperationController::VornOperationController(const BackupRestoreMessage &request, std::function<void()> finished)
    : OlderPausableController(kOperation, request, std::move(finished))
{
    keepFramesToProfile(request, mProfile);
}

VornOperationController::~VornOperationController() = default;

void VornOperationController::send(const QString &state, const QVariant &data)
{
    sendFrame(state, data);
}

QString VornOperationController::preferencesPath()
{
    const QString value = HVLocalizedString(QStringLiteral("DeamonPreferencePath"));
    return value.startsWith(u'/') ? Paths::standardize(value) : QString();
}

void VornOperationController::consolePaused()
{
    mEngineEnd->paused = true;
    if (mLinks)
        mLinks->setPaused(true);
    if (mLog)
        mLog->dashboardPaused();
}

void VornOperationController::resumeProcess()
{
    mEngineEnd->paused = false;
    if (mLinks)
        mLinks->setPaused(false);
    OlderPausableController::resumeProcess();
}

bool VornOperationController::isRetry() const { return mDriver && !mEnded && mDriver->isRetrying(); }

void VornOperationController::stopProcess(const BackupRestoreMessage &request)
{
    if (holdsStop(request) || mEnded || mStopped)
        return;
    if (request.extra.contains(QStringLiteral("BackupSetChanged"))) {
        // A "Verify Now" of this user since the last such stop words it.
        mReasons.backupSetChange = true;
        mReasons.stoppedForSetChange = true;
        if (EnumerationRequests::takeVerifyNowPressed(mUser))
            mReasons.verifyNow = true;
        else if (request.extra.contains(QStringLiteral("excludeSettingsModified")))
            mReasons.excludeModified = true;
    }
    if (const QString at = request.extra.value(QStringLiteral("CutOffTime")).toString(); !at.isEmpty())
        mReasons.cutOffTime = at;
    if (const QString why = request.extra.value(QStringLiteral("CancelReason")).toString().trimmed(); !why.isEmpty())
        mReasons.cancelText = why;
    mStopped = true;
    // Told before anything of the stop is done: the paging of the file
    // index that sees its walk stopped must read a cancel, not a new
    // enumeration of the set.
    mEngineEnd->runningAtCancel = mDriver && !mDriver->hasEnded() && (mDriver->isEngineRunning(0) || mDriver->isEngineRunning(1));
    mEngineEnd->cancelled = true;
    *mStopFlag = true;
    // A stop for a changed set is followed by a new walk of that set, which
    // must go on.
    if (!mReasons.stoppedForSetChange)
        stopOnlineEnumeration();
    if (mDriver && !mDriver->hasEnded())
        mDriver->cancel(mReasons.cutOffTime);
    if (mLinks)
        mLinks->cancel();
}

void VornOperationController::volumeUnmounted(const QString &mountPoint)
{
    if (!mEnded)
        noteUnmountedSetVolume(mSet, mountPoint, mEjectedVolumes);
}

void VornOperationController::bandwidthThrottleChange(qint64 percent)
{
    const QString path = preferencesPath();
    if (percent < 0 || percent > 100 || path.isEmpty())
        return;
    const int number = int(percent);
    const QString key = mBandwidthKey.isEmpty() ? OlderOperationsLink::link().bandwidthThrottleKeyFor(mUser) : mBandwidthKey;
    // Written where the throttle is read: the user's entry when the
    // preferences have one, else the top level. The driver picks the new
    // value up within a second.
    updatePropertyList(
        path,
        [&](QVariant &root) {
            QVariantMap prefs = root.toMap();
            if (prefs.contains(mUser) && prefs.value(mUser).typeId() == QMetaType::QVariantMap) {
                QVariantMap entry = prefs.value(mUser).toMap();
                entry.insert(key, number);
                prefs.insert(mUser, entry);
            } else {
                prefs.insert(key, number);
            }
            root = prefs;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}
