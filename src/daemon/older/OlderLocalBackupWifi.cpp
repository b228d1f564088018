// The Wi-Fi drive half of OlderLocalBackupController: the small-file run
// after the large files, its deliveries in zip batches, and the counts.
#include "older/OlderLocalBackupController.h"

#include "filestate/LocalSolvaneDBManager.h"
#include "older/OlderWifiSmallFiles.h"
#include "older/OlderOperationsLink.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QFileInfo>

#include <unistd.h>

bool OlderLocalBackupController::prepareWifi(OlderEngineDriver::Setup &setup, const QString &tempBase, QString *why)
{
    if (tempBase.isEmpty()) {
        *why = OlderOperationsLink::link().operationFolderFailedText(QStringLiteral("no support folder"));
        return false;
    }
    mWifiTempBase = tempBase;
    mWifiWorkBase = setup.operationBase;
    mWifiTemp = Paths::standardize(tempBase + QStringLiteral("/TempWifdEverizLocation/") + QFileInfo(mDestination).fileName());
    // The small files go to the temporary folder in a run of their own,
    // after the large ones, on the engines the large ones had (both for the
    // dedicated device, engine 1 alone for any other Wi-Fi drive).
    OlderEngineDriver::Setup small = setup;
    small.pieces.destination = mWifiTemp;
    small.smallFilesStage = true;
    small.divert = {};
    setup.smallFilesStageFollows = true;
    mSmallDriver = new OlderEngineDriver(small, this);
    if (!preparePiece(*mSmallDriver, why))
        return false;
    connect(mSmallDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mSessionLines << line; });
    setup.divert = [this](const QString &path, qint64 size) {
        if (size > OlderWifiSmallFiles::kSmallFileLimit)
            return false;
        mSmallFiles.append({path, size});
        return true;
    };
    return true;
}

bool OlderLocalBackupController::prepareWifiDelivery(QString *why)
{
    OlderWifiSmallFiles::Setup setup;
    setup.tempBase = mWifiTempBase;
    setup.tempFolder = mWifiTemp;
    setup.workBase = mWifiWorkBase;
    setup.drive = mDrive;
    setup.destination = mDestination;
    setup.index = mIndex.get();
    if (::geteuid() == 0)
        setup.owner = Processes::uidForUserName(mProfile);
    if (HVUtility::isSolvaneWifiDiskForProfile(mProfile)) {
        // The dedicated device takes each small file by WebDAV instead.
        OlderWifiSmallFiles::Setup::WebDav webDav;
        webDav.userName = mUser;
        webDav.deviceUser = HVLocalizedString(QStringLiteral("WifiDeviceSMBUserName"));
        webDav.devicePassword = HVLocalizedString(QStringLiteral("WifiDeviceSMBPassword"));
        bool ok = false;
        const int seconds = HVLocalizedString(QStringLiteral("WifiDeviceRequestTimeout")).toInt(&ok);
        if (ok && seconds > 0)
            webDav.timeoutMs = seconds * 1000;
        setup.webDav = webDav;
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Small files go to the Wi-Fi storage device by WebDAV"), false);
    }
    mWifiFiles = new OlderWifiSmallFiles(setup, this);
    if (!preparePiece(*mWifiFiles, why))
        return false;
    connect(mWifiFiles, &OlderWifiSmallFiles::delivered, this,
            [this](const QVariantMap &d) { takeProgress(measuredAtDelivery(d), true); });
    connect(mWifiFiles, &OlderWifiSmallFiles::fileFailed, this, [this](const QString &name, const QString &reason) {
        // The session log names the file; why the device refused it is the
        // trace's.
        mSessionLines << QStringLiteral("[Error Info] error in transfer to device : %1").arg(name);
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Transfer to the Wi-Fi storage device failed: %1 (%2)").arg(name, reason), false);
    });
    connect(mWifiFiles, &OlderWifiSmallFiles::done, this, [this] {
        OlderRunOutcome outcome = mPendingOutcome.value_or(OlderRunOutcome{});
        if (mStopped && outcome.kind == OlderRunOutcome::Kind::Success)
            outcome.kind = OlderRunOutcome::Kind::Cancel;
        // A small file that is not on the drive fails the run, as one the
        // utility could not write does.
        if (outcome.kind == OlderRunOutcome::Kind::Success && mInSmallPhase && smallFilesNotDelivered() > 0)
            outcome = OlderRunOutcome{OlderRunOutcome::Kind::FailWithError, QString()};
        if (outcome.kind == OlderRunOutcome::Kind::Success)
            mWifiFiles->writeWaitingList();
        runEnded(outcome);
    });
    // The walk has fed the small-file run already.
    if (mDriver->lists().count() == 0) {
        // Nothing large: the small-file run is the only one.
        mDriver->deleteLater();
        mDriver = mSmallDriver;
        mSmallDriver = nullptr;
        mInSmallPhase = true;
    } else if (!mSmallFiles.isEmpty()) {
        // The job ends after the small files, not after the large ones.
        mDriver->setJobEndTracedElsewhere(true);
    }
    return true;
}

void OlderLocalBackupController::driverEnded(const OlderRunOutcome &outcome)
{
    if (!mWifi) {
        runEnded(outcome);
        return;
    }
    if (!mInSmallPhase) {
        if (outcome.kind != OlderRunOutcome::Kind::Success || mStopped || !mSmallDriver) {
            runEnded(outcome);
            return;
        }
        // Nothing small: the job ends with the large files (a small-file
        // run without a list would call the set empty) once the delivery
        // side has closed.
        if (mSmallFiles.isEmpty()) {
            mPendingOutcome = outcome;
            mWifiFiles->finishTaking();
            return;
        }
        // The large files are on the drive: the small ones follow.
        mFirstRun = mDriver->run();
        // Each engine goes on under the number of the list it ended on.
        const std::array<int, 2> lastLists{mDriver->engineList(0), mDriver->engineList(1)};
        mDriver->deleteLater();
        mDriver = mSmallDriver;
        mSmallDriver = nullptr;
        mInSmallPhase = true;
        // The small files' progress goes on from where the large ones ended.
        mDriver->continueStage(*mFirstRun, lastLists);
        wireDriver(mDriver);
        mDriver->start();
        return;
    }
    mPendingOutcome = outcome;
    if (outcome.kind == OlderRunOutcome::Kind::Success && !mStopped)
        mWifiFiles->finishTaking();
    else
        stopWifiFiles();
}

void OlderLocalBackupController::stopWifiFiles()
{
    // A drive that went away fails what it did not get; a cancel only
    // leaves it unsent.
    mWifiFiles->stop(mStopped && !mEjected ? OlderWifiSmallFiles::Stop::Cancel : OlderWifiSmallFiles::Stop::Fail);
}

bool OlderLocalBackupController::stopWifi()
{
    // The utility is done and batches are still on their way: they stop,
    // and the run ends once the last one has reported.
    if (!mInSmallPhase || !mWifiFiles || mWifiFiles->isDone() || !mDriver || !mDriver->hasEnded())
        return false;
    stopWifiFiles();
    return true;
}

QVariantMap OlderLocalBackupController::measuredAtDelivery(QVariantMap d)
{
    // A small file is done once it is on the drive, so its record measures
    // the run at that moment: the earlier stage, the files found in sync and
    // the small files delivered so far, against the whole set.
    mWifiDeliveredBytes += d.value(QStringLiteral("Remotefilesize")).toULongLong();
    if (mDriver)
        mDriver->deliveryArrived(d);
    d.remove(OlderEngineProgress::deliverySessionKey());
    if (!mDriver)
        return d;
    const bool oneRuns = mDriver->isEngineRunning(0);
    if (!oneRuns && mWifiSwapCount == 0)
        mWifiSwapCount = 2;
    else if (oneRuns && !mDriver->isEngineRunning(1) && mWifiSwapCount == 2)
        mWifiSwapCount = 0;
    if (mWifiSwapCount == 4)
        mWifiSwapCount = 0;
    const OlderEngineRun &run = mDriver->run();
    const quint64 total = quint64(std::max<qint64>(0, run.totalBytes));
    // In the same form as the records of the files beside it: a runner's
    // run shows its own share (up to 100, the total as size text).
    const OlderEngineProgress::Share share = OlderEngineProgress::insertShare(
        run, run.otherStageBytes + run.totalSyncSize + mWifiDeliveredBytes, d, OlderEngineProgress::UnknownTotal::NoShare);
    const quint64 shown = share.shown;
    if (total == 0) {
        // Without the set's size there is no share and no rate to show.
        d.remove(QStringLiteral("transferSpeed"));
        d.remove(QStringLiteral("RemoteTransferSpeed"));
        d.remove(QStringLiteral("speed"));
    } else if (d.contains(QStringLiteral("transferSpeed")))
        d.insert(QStringLiteral("transferSpeed"), QStringLiteral("%1 out of %2")
                                                      .arg(HVUtility::formatedFileSizeAsString(double(shown)),
                                                           HVUtility::formatedFileSizeAsString(double(share.outOf))));
    // The time since the job began, both stages and the deliveries.
    const qint64 elapsed = std::max<qint64>(1, mStarted.isValid() ? mStarted.secsTo(QDateTime::currentDateTime()) : 1);
    const qint64 paused = (run.pausedMs + (mFirstRun ? mFirstRun->pausedMs : 0)) / 1000;
    const qint64 remaining = total > shown ? qint64(total - shown) : 0;
    d.insert(QStringLiteral("estimatedTime"), OlderEngineProgress::hms(OlderEngineProgress::estimatedSeconds(
                                                  double(remaining), double(shown), std::max<qint64>(1, elapsed - paused))));
    d.insert(QStringLiteral("elapsedtime"), OlderEngineProgress::hms(elapsed));
    return d;
}

qint64 OlderLocalBackupController::wifiSetFileCount() const
{
    qint64 count = mDriver ? mDriver->run().filesConsidered : 0;
    if (mSmallDriver)
        count += mSmallDriver->run().filesConsidered;
    if (mFirstRun)
        count += mFirstRun->filesConsidered;
    return count;
}

qint64 OlderLocalBackupController::smallFilesUnsettled() const
{
    if (!mWifi || !mInSmallPhase || !mWifiFiles || !mDriver)
        return 0;
    // Every small file listed ends delivered or failed. One that neither the
    // utility reported failed nor a batch or upload settled never reached
    // the drive (its record was never read, or no batch took it). A stopped
    // run leaves the files it never came to alone: only those it wrote.
    // A cancel leaves what it stopped unsent, never failed.
    if (mWifiFiles->isCancelled())
        return 0;
    const OlderEngineRun &run = mDriver->run();
    const qint64 settled = mWifiFiles->deliveredCount() + mWifiFiles->failedCount() + mWifiFiles->droppedCount();
    // A file found in sync is on the drive already: no batch takes it.
    const qint64 inSync = run.incSuccessCount;
    const qint64 reached = mStopped ? run.successCount : run.filesConsidered - run.failureCount - inSync;
    return std::max<qint64>(0, reached - settled);
}

qint64 OlderLocalBackupController::smallFilesNotDelivered() const
{
    return mWifiFiles ? mWifiFiles->failedCount() + smallFilesUnsettled() : 0;
}

void OlderLocalBackupController::addWifiCounts(bool failed)
{
    if (mWifi && !mInSmallPhase && mSmallDriver && !mSmallFiles.isEmpty()) {
        // The job ended before its small files' stage began: they are still
        // files of the set, and on a failed run files that are not on the
        // drive.
        mCounts.considered += mSmallFiles.size();
        if (failed)
            mCounts.failed += mSmallFiles.size();
        return;
    }
    if (!mWifi || !mInSmallPhase || !mWifiFiles)
        return;
    // A small file counts once it is on the drive, not when the utility
    // wrote it into the temporary folder: every file of the set is either
    // sent or failed.
    if (const qint64 unsettled = smallFilesUnsettled(); unsettled > 0) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("%1 small files never reached the drive").arg(unsettled), false);
        mCounts.failed += unsettled;
    }
    mCounts.succeeded = mWifiFiles->deliveredCount();
    mCounts.failed += mWifiFiles->failedCount();
    // Backed up is what is on the drive, not what the utility wrote into
    // the temporary folder.
    mCounts.bytes = mWifiDeliveredBytes;
    mCounts.considered = mDriver->run().filesConsidered;
    if (mFirstRun)
        mCounts += OlderRunCounts::of(*mFirstRun);
}
