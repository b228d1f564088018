// The engine half of OlderLocalBackupController: the driver's start and
// its signals, each finished file taken into the drive's index and the
// session log, the progress tick, and how the engines' end ends the run.
#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"

#include "enumeration/SizeCalculationScheduler.h"
#include "filestate/LocalSolvaneDBManager.h"
#include "older/OlderRunOutcome.h"
#include "older/OlderWifiSmallFiles.h"
#include "older/SentFileLine.h"
#include "records/RemoteDashboardLink.h"

#include <QTimer>

using namespace OlderLocalBackupControllerPrivate;

void OlderLocalBackupController::startEngines()
{
    mEnginesStarted = true;
    wireDriver(mDriver);
    mTimer = new QTimer(this);
    mTimer->setInterval(kProgressIntervalMs);
    connect(mTimer, &QTimer::timeout, this, [this] { tick(); });
    mTimer->start();
    if (mPaused)
        mDriver->pause(true);
    mDriver->start();
}

void OlderLocalBackupController::wireDriver(OlderEngineDriver *driver)
{
    connect(driver, &OlderEngineDriver::bandwidthChanged, this, [this](const QString &value, const QString &key) {
        send(QStringLiteral("BandwidthChanged"), QVariantList{key, value});
    });
    connect(driver, &OlderEngineDriver::progress, this, [this](const QVariantMap &d) {
        // A small file of a Wi-Fi drive is only in the temporary folder yet:
        // it is shown once it is on the drive, and a part written shows
        // nothing.
        if (mInSmallPhase && mWifiFiles) {
            // A file found in sync is on the drive already: it is counted
            // and shown, no batch takes it.
            if (d.value(QStringLiteral("fileTransferedStatus")).toString() != QLatin1String("Done"))
                return;
            if (d.value(QStringLiteral("tansferMode")).toString() == QLatin1String("[Sync File]"))
                takeProgress(d);
            else
                mWifiFiles->take(d);
        } else {
            takeProgress(d);
        }
    });
    connect(driver, &OlderEngineDriver::fileError, this, [this](const QString &message, const QString &) {
        // Files that went away before their turn are the errors file's;
        // any other failure is the session's.
        if (message.contains(QLatin1String("Reason: No such file or directory")) || message.contains(QLatin1String("Reason: Path not Found")))
            mErrorLines << message;
        else
            mSessionLines << message;
    });
    connect(driver, &OlderEngineDriver::retrying, this, [this] { send(QStringLiteral("Retry")); });
    connect(driver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) { driverEnded(outcome); });
}

void OlderLocalBackupController::takeProgress(const QVariantMap &record, bool smallFileDelivered)
{
    QVariantMap d = record;
    if (mWifi)
        // Each stage's run knows only its own files; the record counts the
        // whole set the user chose, as the totals beside it do.
        d.insert(QStringLiteral("totalFileCount"), QString::number(wifiSetFileCount()));
    if (mRemote && !mPaused) {
        // The older engines start once their file list is whole.
        if (smallFileDelivered)
            mRemote->deliveryProgress(OperationProgressDetails::fromMap(d));
        else
            mRemote->operationProgress(OperationProgressDetails::fromMap(d), true);
    }
    if (mSizeCalculatedSent)
        d.insert(QStringLiteral("showPercentage"), QStringLiteral("Yes"));
    // A file still on its way is shown as it goes; only a finished one is
    // indexed and listed.
    holdProgress(d);
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() != QLatin1String("Done"))
        return;
    // The small files' stage lists only what its batches delivered.
    if (mInSmallPhase && !smallFileDelivered)
        return;
    const QString name = d.value(QStringLiteral("filename")).toString();
    if (name.isEmpty() || mIndexed.contains(name))
        return;
    mIndexed.insert(name);
    LocalSolvaneDBManager::BackedUpFile file;
    file.filename = name;
    file.version = d.value(QStringLiteral("VersionNumber"), 1).toLongLong();
    file.checkSum = d.value(QStringLiteral("checkSum")).toString();
    file.folderID = d.value(QStringLiteral("folderID")).toString();
    file.mpcName = d.value(QStringLiteral("mpcName"), mMpc).toString();
    file.encFilename = d.value(QStringLiteral("encFilename")).toString();
    if (mIndex && !mInSmallPhase) // small files of a Wi-Fi drive: their batch's catalogue piece
        mIndex->addBackedUpFile(file);
    const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
    // The size as the progress record shows it ("104 bytes").
    const QString size = d.value(QStringLiteral("filesize")).toString();
    const QString mode = d.value(QStringLiteral("tansferMode")).toString();
    if (runner) {
        const QString line = smallFileDelivered ? SentFileLine::batchSessionLine({mode, name, size})
                                                : SentFileLine::sessionLine(runner, {mode, name, size});
        mSentLineAt.insert(name, mSessionLines.size());
        mSessionLines << line;
        SentFileLine::logToDaemonSession(runner, line);
    } else if (mode != QLatin1String("[Sync File]")) {
        // A file already on the drive is counted, not listed; a small file
        // delivered in its batch is listed without a time.
        mSentLineAt.insert(name, mSessionLines.size());
        mSessionLines << (smallFileDelivered ? QStringLiteral(" %1 File: %2 File size: %3").arg(mode, name, size)
                                             : SentFileLine::sessionLine(false, {mode, name, size}));
    }
}

void OlderLocalBackupController::tick()
{
    if (mEnded)
        return;
    if (!mStopped && driveGone()) {
        trace(QStringLiteral("The destination drive %1 went away during the backup").arg(mDrive));
        mEjected = true;
        stopProcess({});
        return;
    }
    if (!mPaused)
        sendHeldProgress();
}

void OlderLocalBackupController::sendHeldProgress()
{
    // A delivery after the battery ran down goes to nobody: the run is
    // being cancelled.
    sendPendingProgress(mInSmallPhase);
}

void OlderLocalBackupController::runEnded(const OlderRunOutcome &outcome)
{
    if (mEnded)
        return;
    markFailedFilesNotHeld(QStringLiteral("Local"));
    mCounts = OlderRunCounts::of(mDriver->run());
    const bool ejected = mEjected || (outcome.kind != OlderRunOutcome::Kind::Success && driveGone());
    addWifiCounts(ejected || outcome.kind == OlderRunOutcome::Kind::FailWithError
                  || outcome.kind == OlderRunOutcome::Kind::FailWithOverQuota);
    // The engine is done: the job's size pass has nothing left to serve.
    if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
        sizes->stopForegroundSizeCalculator();
    if (!mStopped && !ejected && runnerStopComing()) {
        // The battery ran down as the last files arrived: the runner's stop
        // is queued already, and the run ends as that stop says, after it.
        QMetaObject::invokeMethod(this, [this, outcome] { concludeRun(outcome, false); }, Qt::QueuedConnection);
        return;
    }
    if (!mStopped)
        sendHeldProgress();
    concludeRun(outcome, ejected);
}

void OlderLocalBackupController::concludeRun(const OlderRunOutcome &outcome, bool ejected)
{
    if (mEnded)
        return;
    if (ejected) {
        mEjected = true;
        fail(ejectedText());
        return;
    }
    switch (outcome.kind) {
    case OlderRunOutcome::Kind::Success:
        finish(endOutcome(RunStatus::Success));
        return;
    case OlderRunOutcome::Kind::Cancel:
        finish(endOutcome(RunStatus::Cancelled));
        return;
    case OlderRunOutcome::Kind::FailWithError:
    case OlderRunOutcome::Kind::FailWithOverQuota:
        // A run that failed on some of its files says so: the application,
        // the day record and the notice would otherwise give no reason.
        fail(outcome.text.isEmpty() && mCounts.failed ? kFilesFailed : outcome.text);
        return;
    }
}
