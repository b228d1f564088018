// The Wi-Fi storage device half of OlderRestoreOperationController: the
// small files fetched from the device before the utility restores them,
// their run after the first one, and the counts.
#include "older/OlderRestoreOperationController.h"

#include "older/OlderEngineDriver.h"
#include "older/OlderRestoreLog.h"
#include "older/OlderOperationsLink.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

} // namespace

bool OlderRestoreOperationController::prepareWifiRestore(const OlderEngineDriver::Setup &setup, const QString &userFolder,
                                                         QString *why)
{
    // The copies need a folder to land in and a user to own them, so without either the restore is
    // refused here.
    if (userFolder.isEmpty() || !mIdentity) {
        *why = OlderOperationsLink::link().operationFolderFailedText(QStringLiteral("no support folder"));
        return false;
    }
    const QString share = setup.pieces.localRestorePath;
    mWifiTempBase = userFolder;
    mWifiStaging = Paths::standardize(userFolder + QStringLiteral("/TempWifiRestoreLocation/") + QFileInfo(share).fileName());
    // Whatever an earlier restore left there goes first.
    QString error;
    // The parent of the staging folder is removed, not just the staging folder, so what was staged
    // for a share of another name goes too. A failure refuses the restore, because old files left
    // there could mix with the fetched ones.
    if (!SafeFs::removeTree(mWifiTempBase, QFileInfo(mWifiStaging).path(), &error)) {
        *why = OlderOperationsLink::link().operationFolderFailedText(error);
        return false;
    }

    OlderDeviceRestoreCopy::Setup copy;
    copy.userName = mUser;
    copy.shareFolder = share;
    copy.tempBase = mWifiTempBase;
    copy.restoreFolder = mWifiStaging;
    // The utility reads them as the profile's user.
    copy.owner = mIdentity->uid;
    bool ok = false;
    const int seconds = HVLocalizedString(QStringLiteral("WifiDeviceRequestTimeout")).toInt(&ok);
    if (ok && seconds > 0)
        copy.timeoutMs = seconds * 1000;
    copy.batchSize = OlderEngineLists::kLocalListSize;
    OlderDeviceRestoreCopy::Reports reports;
    // mSmallDriver is created further down, after this callback is set, so it is looked up at each
    // call. Names that have arrived become a group in the list of the second run.
    reports.namesReady = [this](const QStringList &names) {
        if (mSmallDriver)
            mSmallDriver->addRestoreGroup(OlderEngineLists::localRestoreRootLine(), names);
    };
    reports.fileFailed = [this](const QString &name, const QString &reason) {
        OlderRestoreLog::line(*this,
                              QStringLiteral("[Error Info] error in transfer from device : %1 (%2)").arg(shownName(name), reason));
    };
    reports.done = [this] { wifiCopiesDone(); };
    mDeviceCopy = OlderOperationsLink::link().deviceRestoreCopy(copy, this, std::move(reports));
    if (!preparePiece(*mDeviceCopy, why))
        return false;

    // The fetched files' own run: the same utility, reading the staging
    // folder instead of the drive.
    OlderEngineDriver::Setup small = setup;
    // Only the source path differs from the first run's setup; the destination and the rest are
    // taken over as they are.
    small.pieces.localRestorePath = mWifiStaging;
    mSmallDriver = new OlderEngineDriver(small, this);
    if (!preparePiece(*mSmallDriver, why))
        return false;
    trace(QStringLiteral("Small files come from the Wi-Fi storage device by WebDAV"));
    return true;
}

void OlderRestoreOperationController::wifiCopiesDone()
{
    // The engines wait for the copies, and this is where they are let go. Files that could not be
    // fetched do not hold them back: they are counted later. A stop asked for during the copying
    // ends the restore here as cancelled, before an engine has started.
    if (mEnded)
        return;
    if (mStopped) {
        finish(endOutcome(RunStatus::Cancelled));
        return;
    }
    startEngines();
}

void OlderRestoreOperationController::addWifiRestoreCounts()
{
    if (mFirstRun)
        mCounts += OlderRunCounts::of(*mFirstRun);
    // A file the device did not hand over was considered and failed.
    if (mDeviceCopy) {
        // These files never reached the utility's lists, so its own counts lack them. If it
        // considered 10 files and 2 were not handed over, the total becomes 12 and the failures
        // grow by 2.
        mCounts.considered += mDeviceCopy->failedCount();
        mCounts.failed += mDeviceCopy->failedCount();
    }
}

QString OlderRestoreOperationController::wifiCopyFailure() const
{
    const qint64 failed = mDeviceCopy ? mDeviceCopy->failedCount() : 0;
    // An empty text means that no copy failed, or that there was no device copy at all.
    if (failed == 0)
        return QString();
    return QStringLiteral("Some files / folders could not be restored: %1 could not be fetched from the Wi-Fi storage device.")
        .arg(failed);
}

void OlderRestoreOperationController::endWifiRestore()
{
    if (mDeviceCopy) {
        mDeviceCopy->detach();
        mDeviceCopy->stop();
        mDeviceCopy.reset();
    }
    releasePiece(mSmallDriver);
    // Still empty when prepareWifiRestore was not run or gave up before it chose a folder: there
    // is nothing to remove.
    if (mWifiStaging.isEmpty())
        return;
    QString error;
    // A failure is only traced here, since the restore is ending anyway. The next
    // prepareWifiRestore removes the same parent folder and refuses to go on if it cannot.
    if (!SafeFs::removeTree(mWifiTempBase, QFileInfo(mWifiStaging).path(), &error))
        trace(QStringLiteral("Could not remove the Wi-Fi restore folder: %1").arg(error));
}
