// The engines' run of an online backup: the driver's signals, the
// deduplicating account's links after the uploads, and the second run of
// the copies the service could not link.
#include "older/VornOperationController.h"
#include "older/VornOperationControllerPrivate.h"

#include "older/OlderDedupLinks.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunOutcome.h"

#include <QTimer>

using namespace VornOperationControllerPrivate;

void VornOperationController::startRun(bool listsToCome)
{
    // The run's start (its frame, its session log's head) comes once, from
    // the first driver.
    connect(mDriver, &OlderEngineDriver::started, this, [this] {
        mEngineEnd->started = true;
        started();
    });
    wireDriver(mDriver);
    connect(mDriver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) {
        mEngineEnd->errorCode = mDriver->errorCode();
        mEngineEnd->retriesExceeded = mDriver->retriesExhausted();
        mEngineEnd->quotaExceeded = mDriver->run().quotaExceeded;
        mEngineEnd->underMaintenance = mDriver->run().underMaintenance;
        mEngineEnd->ended = true;
        uploadsEnded(outcome);
    });
    mTimer = new QTimer(this);
    mTimer->setInterval(kProgressIntervalMs);
    connect(mTimer, &QTimer::timeout, this, [this] {
        if (!mPaused && !mEnded)
            sendPendingProgress();
    });
    mTimer->start();
    if (mDriver->lists().count() == 0 && !listsToCome) {
        // Every file is linked or already held, or none was found: no
        // upload to run.
        started();
        mDriver->concludeFormally();
        uploadsEnded(OlderRunOutcome());
        return;
    }
    mDriver->start();
}

void VornOperationController::wireDriver(OlderEngineDriver *driver)
{
    connect(driver, &OlderEngineDriver::bandwidthChanged, this, [this](const QString &value, const QString &key) {
        mBandwidthKey = key;
        send(QStringLiteral("BandwidthChanged"), QVariantList{key, value});
    });
    connect(driver, &OlderEngineDriver::progress, this, [this](const QVariantMap &d) { takeProgress(d); });
    connect(driver, &OlderEngineDriver::fileError, this, [this](const QString &message, const QString &file) {
        // A file sent and then failed on its check has no good copy: its
        // success line goes from the logs.
        if (message.endsWith(QLatin1String(" Reason: update retained")))
            mLog->dropSentLineOf(file);
        // Files that went away before their turn are the errors file's.
        if (message.contains(QLatin1String("Reason: No such file or directory")) || message.contains(QLatin1String("Reason: Path not Found"))) {
            mLog->addErrorLine(message);
        } else {
            mLog->addLine(message);
            mLog->addUploadMessage(message);
        }
    });
    connect(driver, &OlderEngineDriver::retrying, this, [this](int engine) { send(QStringLiteral("Retry"), retryData(engine)); });
}

void VornOperationController::uploadsEnded(const OlderRunOutcome &outcome)
{
    markFailedFilesNotHeld(QStringLiteral("Online"));
    if (mLinks && outcome.kind != OlderRunOutcome::Kind::Success && outcome.kind != OlderRunOutcome::Kind::Cancel && !mStopped
        && !mEnded) {
        // A failed upload run still links the copies of contents the
        // account held already; the run ends with the uploads' failure.
        trace(QStringLiteral("Online backup of %1: the uploads failed; the links to contents the account holds are made").arg(mUser));
        connect(mLinks.get(), &OlderDedupLinks::finished, this, [this, outcome](const OlderDedupLinks::Outcome &links) {
            markLinksInSync();
            showInSync(mLinks->madeLinks(), true, mConsidered, true);
            if (!links.ok && !links.cancelled && !links.reason.isEmpty())
                logLinksNotMade(links);
            runEnded(outcome);
        });
        mLinks->runAfterFailedUploads();
        return;
    }
    if (mLinks && outcome.kind != OlderRunOutcome::Kind::Success) {
        mLinks->abandon();
        markLinksInSync();
    }
    if (!mLinks || outcome.kind != OlderRunOutcome::Kind::Success || mStopped || mEnded) {
        if (outcome.kind == OlderRunOutcome::Kind::Success)
            mDriver->traceHeldSuccess();
        runEnded(outcome);
        return;
    }
    forgetFailedUploads();
    trace(QStringLiteral("Online backup of %1: %2 links to make").arg(mUser).arg(mLinks->linkCount()));
    connect(mLinks.get(), &OlderDedupLinks::finished, this, [this, outcome](const OlderDedupLinks::Outcome &links) {
        markLinksInSync();
        // Each copy linked is done without a byte sent: shown as a file in
        // sync, as those the server held already.
        showInSync(mLinks->madeLinks(), true, mConsidered, true);
        if (links.ok && !links.uploads.isEmpty() && !mStopped && mDriverSetup) {
            uploadRelisted(links.uploads);
            return;
        }
        if (links.ok) {
            mDriver->traceHeldSuccess();
            runEnded(outcome);
            return;
        }
        OlderRunOutcome ended;
        ended.kind = links.cancelled ? OlderRunOutcome::Kind::Cancel : OlderRunOutcome::Kind::FailWithError;
        ended.text = links.reason;
        if (!links.cancelled)
            logLinksNotMade(links);
        runEnded(ended);
    });
    mLinks->run();
}

void VornOperationController::forgetFailedUploads()
{
    // A file the engines reported failed is not on the server: its content
    // is not there for the links to point at.
    const OlderEngineRun &run = mDriver->run();
    if (!run.failedFiles.isEmpty())
        mLinks->setFailedUploads(run.failedFiles);
}

void VornOperationController::markLinksInSync()
{
    // A linked copy is on the server as much as an uploaded file, so the
    // next run need not send it again; links not made stay as they were.
    if (!mFileStates || !mLinks)
        return;
    for (const QString &path : mLinks->linkedPaths())
        mFileStates->addBackedUpFile(path);
}

void VornOperationController::logLinksNotMade(const OlderDedupLinks::Outcome &links)
{
    // Each copy left unlinked is named: it is not in the account.
    mLog->addLine(links.reason);
    for (const QString &file : links.notLinked)
        mLog->addLine(QStringLiteral("Link not made: %1").arg(file));
}

void VornOperationController::uploadRelisted(const QList<OlderDedupLinks::File> &files)
{
    trace(QStringLiteral("Online backup of %1: %2 files whose content the server no longer holds go up").arg(mUser).arg(files.size()));
    auto *second = new OlderEngineDriver(*mDriverSetup, this);
    QString why;
    if (!preparePiece(*second, &why)) {
        second->deleteLater();
        QSet<QString> all;
        for (const OlderDedupLinks::File &f : files)
            all.insert(f.path);
        mLinks->relistedUploadsEnded(all);
        OlderRunOutcome ended;
        ended.kind = OlderRunOutcome::Kind::FailWithError;
        ended.text = why;
        mLog->addLine(why);
        runEnded(ended);
        return;
    }
    // The first run's figures stay the run's own; the second run's are
    // added to them at the end, and its progress goes on from the first's.
    mFirstStage = mDriver->run();
    second->continueStage(*mFirstStage);
    // Its progress shows the rest of the set as done: only these remain.
    if (mFirstStage->dedupFilesConsidered != 0)
        second->setDedupCounts(mFirstStage->dedupFilesConsidered, mFirstStage->dedupFilesConsidered - files.size());
    for (const OlderDedupLinks::File &f : files) {
        second->addFile(f.path, f.size);
        mRelistedPaths.insert(f.path);
    }
    second->finishFeeding();
    releasePiece(mDriver);
    mDriver = second;
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mLog->addLine(line); });
    wireDriver(mDriver);
    connect(mDriver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) { relistedEnded(outcome); });
    mDriver->start();
}

void VornOperationController::relistedEnded(const OlderRunOutcome &outcome)
{
    mEngineEnd->errorCode = mDriver->errorCode();
    mEngineEnd->retriesExceeded = mDriver->retriesExhausted();
    mEngineEnd->quotaExceeded = mDriver->run().quotaExceeded;
    mEngineEnd->underMaintenance = mDriver->run().underMaintenance;
    markFailedFilesNotHeld(QStringLiteral("Online"));
    // After a run that did not end well none of them is taken as stored:
    // the next run sorts them again.
    mLinks->relistedUploadsEnded(outcome.kind == OlderRunOutcome::Kind::Success ? mDriver->run().failedFiles : mRelistedPaths);
    runEnded(outcome);
}
