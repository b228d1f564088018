#include "BackupViewController.h"
#include "BackupBandwidth.h"
#include "AppTransferRun.h"
#include "AppTransferSessionLog.h"
#include "QuotaRecord.h"

#include "ArchiveCleanupFlow.h"

#include "CoreOperationRouter.h"
#include "FileSystemController.h"
#include "SessionJobs.h"
#include "utility/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "utility/FileCodes.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <cmath>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

const QString kQuotaText =
    QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account.");

QString text(const QVariant &v)
{
    return ProgressViewController::numberText(v);
}

bool truthy(const QJsonValue &v)
{
    if (v.isString())
        return v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return v.toBool() || v.toInt() != 0;
}

QString fileLine(const QVariantMap &p)
{
    return ProgressViewController::fileLine(p);
}
} // namespace

// ---- Default hooks ------------------------------------------------------------

bool BackupPaneHooks::isVornUser() const
{
    return User::sharedUser()->isVornUser();
}

QString BackupPaneHooks::userName() const
{
    return User::sharedUser()->UserName();
}

QString BackupPaneHooks::planType() const
{
    return User::sharedUser()->mAccountPlanType();
}

QVariantMap BackupPaneHooks::quotaDetails() const
{
    return QuotaRecord::read(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::UserDetailsPath));
}

bool BackupPaneHooks::isDedupServer() const
{
    return HVUtility::isDedupServer();
}

int BackupPaneHooks::dedupUserKind() const
{
    return HVUtility::isDedupUser();
}

bool BackupPaneHooks::isDedupMode() const
{
    return HVUtility::checkDedupStatusFromPlist();
}

bool BackupPaneHooks::isDisconnected() const
{
    const QString path =
        Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), userName()));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()) == QLatin1String("1");
}

QString BackupPaneHooks::loggedInProfileName() const
{
    return Paths::currentUserName();
}

QString BackupPaneHooks::consoleUserName() const
{
    return HVUtility::ownUserName();
}

bool BackupPaneHooks::isScheduledBackupRunning(const QString &user) const
{
    // A scheduled online backup of this account under any profile.
    const QVariantMap jobs = PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))));
    for (const QVariant &j : jobs.value(user).toList()) {
        const QVariantMap job = j.toMap();
        if (job.value(QStringLiteral("operationType")).toInt() == 0 && job.value(QStringLiteral("operationStartType")).toInt() == 1)
            return true;
    }
    return false;
}

void BackupPaneHooks::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void BackupPaneHooks::doNotAllowBackup()
{
    if (AlertAsker *a = AlertAsker::installed())
        a->ask(QStringLiteral("Backup operation is already in progress."),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

// ---- The pane -------------------------------------------------------------------

BackupViewController::BackupViewController(QObject *parent)
    : QObject(parent)
{
    mProgress.setDelegate(this);
    // The backup's panel carries the throttle control: the user changes the
    // running backup's bandwidth there.
    mProgress.displayBandWidthThrottle(true);
    connect(&mProgress, &ProgressViewController::changed, this, &BackupViewController::changed);
}

QString BackupViewController::appName() const
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

void BackupViewController::ask(const QString &message, const QString &title, const QString &defaultButton,
                               const QString &alternate, std::function<void(int)> answered)
{
    AlertAsker *a = mAsker ? mAsker : AlertAsker::installed();
    if (!a) {
        if (answered)
            answered(AlertAsker::NoAnswer);
        return;
    }
    // The pane may be gone by the time the user answers.
    QPointer<BackupViewController> self(this);
    a->ask(message, title.isEmpty() ? appName() : title, defaultButton, alternate, QString(),
           [self, answered = std::move(answered)](int answer) {
               if (self && answered)
                   answered(answer);
           });
}

bool BackupViewController::refusedForMobilePlan()
{
    if (mHooks->planType() != QLatin1String("MobileOnly"))
        return false;
    ask(QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade your account to backup "
                       "unlimited computers and devices."),
        QString(), QStringLiteral("Upgrade"), QStringLiteral("Close"), [this](int answer) {
            if (answer == 1)
                mHooks->upgrade();
        });
    return true;
}

void BackupViewController::backupNow()
{
    if (!mHooks->isVornUser()) {
        const QVariantMap q = mHooks->quotaDetails();
        const double used = q.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
        const double total = q.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
        if (used > total) {
            ask(kQuotaText, QStringLiteral("Quota Exceeded"), QStringLiteral("Upgrade"), QStringLiteral("Cancel"),
                [this, used](int answer) {
                    if (answer != 1)
                        return;
                    QUrl url(HVLocalizedString(QStringLiteral("AccountUpgradeURL")));
                    QUrlQuery query;
                    query.addQueryItem(QStringLiteral("username"), mHooks->userName());
                    query.addQueryItem(QStringLiteral("quota"), QString::number(qint64(used * 1048576.0)));
                    url.setQuery(query);
                    mHooks->openUrl(url);
                });
            return;
        }
    }
    if (refusedForMobilePlan())
        return;
    if (mBackupRunning && !isNetworkDriveBackup) {
        mHooks->doNotAllowBackup();
        return;
    }
    // A run that started while a question was open is not started again.
    const auto startedMeanwhile = [this] { return mBackupRunning && !isNetworkDriveBackup; };
    if (mHooks->isLocalBackupRunning()) {
        ask(QStringLiteral("Local Backup is in progress. Would you like to stop it and start Backup?"), QString(),
            QStringLiteral("Yes"), QStringLiteral("No"), [this, startedMeanwhile](int answer) {
                if (answer != 1) {
                    isStopLocalBackup = false;
                    return;
                }
                if (startedMeanwhile())
                    return;
                isStopLocalBackup = true;
                startNow(false);
            });
        return;
    }
    if (mHooks->isScheduledBackupRunning(mHooks->userName()) || (mBackupRunning && isNetworkDriveBackup)) {
        if (isNetworkDriveBackup) {
            ask(QStringLiteral("Network and External drive backup is in progress. Would you like to schedule backup?"),
                QString(), QStringLiteral("Yes"), QStringLiteral("No"), [this](int answer) {
                    if (answer == 1)
                        mHooks->displaySchedulerView();
                });
            return;
        }
        ask(QStringLiteral("Online Scheduled Backup is in progress. Would you like to stop it and start Backup?"),
            QString(), QStringLiteral("Yes"), QStringLiteral("No"), [this, startedMeanwhile](int answer) {
                if (answer != 1) {
                    isStopLocalBackup = false;
                    trackNetworkDriveBackup = false;
                    return;
                }
                if (startedMeanwhile())
                    return;
                isStopLocalBackup = true;
                isNetworkDriveBackup = false;
                trackNetworkDriveBackup = true;
                startNow(false);
            });
        return;
    }
    startNow(false);
}

void BackupViewController::backupMappedDriveNow()
{
    if (refusedForMobilePlan())
        return;
    // One run at a time in this pane: the drives can wait for a schedule.
    if (mBackupRunning) {
        ask(QStringLiteral("Backup is in progress. Would you like to schedule Network and External drive backup?"),
            QString(), QStringLiteral("Yes"), QStringLiteral("No"), [this](int answer) {
                if (answer == 1)
                    mHooks->displayNetworkDriveSchedule();
            });
        return;
    }
    QString other;
    if (mHooks->isLocalBackupRunning())
        other = QStringLiteral("Local Backup is in progress. Would you like to stop it and start Backup?");
    else if (mHooks->isScheduledBackupRunning(mHooks->userName()))
        other = QStringLiteral("Online Scheduled Backup is in progress. Would you like to stop it and start Backup?");
    if (other.isEmpty()) {
        startNow(true);
        return;
    }
    ask(other, QString(), QStringLiteral("Yes"), QStringLiteral("No"), [this](int answer) {
        if (answer != 1) {
            isStopLocalBackup = false;
            return;
        }
        // A run that started while the question was open is not started again.
        if (mBackupRunning)
            return;
        isStopLocalBackup = true;
        startNow(true);
    });
}

void BackupViewController::startNow(bool network)
{
    // The mode is the button's: a network-drive start that went no further
    // (its empty-set question declined) leaves no mark on the next start.
    isNetworkDriveBackup = network;
    mProgress.setHiddenPauseButton(false);
    mMiniText = QStringLiteral("0 %");
    startBackupProcess();
    emit changed();
}

void BackupViewController::startBackupProcess()
{
    const QString onlinePath = mBackupSetFilePath.isEmpty()
                                   ? SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath)
                                   : mBackupSetFilePath;
    QStringList online = FileSystemController::readList(onlinePath);
    online.removeDuplicates();
    const QStringList network =
        FileSystemController::readList(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::networkDriveBackupSetPath));
    const QStringList &inForce = isNetworkDriveBackup ? network : online;
    if (inForce.isEmpty() && !isChangeButtonLocked) {
        trackNetworkDriveBackup = false;
        ask(QStringLiteral("There are no files / folders selected for backup. Would you like %1 to automatically "
                           "select the files / folders for backup?")
                .arg(appName()),
            QString(), QStringLiteral("Yes"), QStringLiteral("No"), [this](int answer) {
                if (answer != 1)
                    return;
                mHooks->addDefaultBackupset();
                mHooks->updateDetailsServer(QStringLiteral("OnlineBackupSet"));
                ask(QStringLiteral("Would you like to start Backup Now?"), QString(), QStringLiteral("Yes"),
                    QStringLiteral("No"), [this](int start) {
                        mHooks->updateDetailsServer(QStringLiteral("OnlineBackupSet"));
                        if (start != 1)
                            return;
                        mBackupRunning = false;
                        isNetworkDriveBackup = false;
                        mMiniHidden = true;
                        backupNow();
                    });
            });
        return;
    }
    // A free name of this second: a backup started in the same second as
    // the last one must not append to its log.
    mBackupSessionFilePath = AppTransferSessionLog::newPath(QStringLiteral("Backup"), false);
    mBackupSessionErrorsFilePath = mBackupSessionFilePath + QStringLiteral("_info");
    mTotalFileCount = 0;
    mProgress.startIndeterminateProgressIndicator();
    mProgress.onOperationStart();
    mProgress.setHiddenStopButton(false);
    mProgressShown = true;
    mProgress.setPercentage(QStringLiteral("0"));
    mHooks->setBackupOrDeleteInProgress(true);
    emit changed();
    if (AppTransferRun::enabled() && !isNetworkDriveBackup) {
        startApplicationRun(inForce);
        return;
    }
    if (!sendOperationToDaemonWithDetails({}, int(CoreOperationActionType::EStartAction)))
        requestNotTaken(QStringLiteral("start"));
}

void BackupViewController::startApplicationRun(const QStringList &selection)
{
    AppTransferRun::Sink sink;
    // The panel was readied above and stays, as for a daemon run (the
    // older start record would fold it into the list).
    sink.started = [this](const QVariantMap &) {
        mBackupRunning = true;
        mBackupNowEnabled = false;
        emit changed();
    };
    sink.listDone = [this] { backupsetSizeCalculationDidFinishSuccessfully(); };
    sink.data = [this](const QVariantMap &r) { operationDidReceiveData(r); };
    sink.retrying = [this](const QVariantMap &r) { operationStartedRetrying(r); };
    sink.elapsed = [this](const QString &t) { mProgress.setElapsedTime(t); };
    sink.finished = [this](const QVariantMap &r) { operationDidFinishSuccessfully(r); };
    sink.cancelled = [this](const QVariantMap &r) { operationDidCancel(r); };
    sink.overQuota = [this](const QVariantMap &r) { operationDidFailWithOverQuota(r); };
    sink.failed = [this](const QVariantMap &given) {
        QVariantMap r = given;
        r.insert(QStringLiteral("Profile"), mHooks->consoleUserName());
        operationDidFailwithObject(r);
    };
    delete mAppRun;
    mAppRun = new AppTransferRun(sink, mHooks->loggedInProfileName(), this);
    mAppRun->setSessionLog(mBackupSessionFilePath);
    QString why;
    if (!mAppRun->startBackup(selection, &why, mHooks->quotaDetails())) {
        trace(why);
        mProgress.stopIndeterminateProgressIndicator();
        removeProgressUI();
        ask(why, QString(), QStringLiteral("OK"), QString());
    }
}

void BackupViewController::requestNotTaken(const QString &what)
{
    // Nothing will come back for a request that never left: the pane does
    // not wait for a run that cannot start, and the user hears why.
    trace(QStringLiteral("The backup %1 request did not reach the daemon").arg(what));
    if (!mBackupRunning) {
        mProgress.stopIndeterminateProgressIndicator();
        removeProgressUI();
    }
    ask(daemonNotRunningText(), QString(), QStringLiteral("OK"), QString());
}

CoreOperationRequest BackupViewController::operationRequest(CoreOperationActionType action) const
{
    CoreOperationRequest request = CoreOperationRequest::withoutKeys();
    request.operationType = CoreOperationType::OnlineBackup;
    request.operationDetailedType = isNetworkDriveBackup ? CoreOperationDetailedType::OnlineBackupNetworkDriveOp
                                                         : CoreOperationDetailedType::OnlineBackupOp;
    request.actionType = action;
    request.operationData = QVariantMap();
    return request;
}

bool BackupViewController::sendOperationToDaemonWithDetails(const QVariantMap &, int action)
{
    CoreOperationRequest request = operationRequest(CoreOperationActionType(action));
    // Agreeing to stop a local backup marks this one request.
    if (isStopLocalBackup) {
        request.dataToWrite().insert(QStringLiteral("extraOperationSetting"), QVariantList{0});
        isStopLocalBackup = false;
    }
    return mSend && mSend(request);
}

bool BackupViewController::deduplicationOn() const
{
    const QString path = Paths::standardize(
        HVLocalizedString(QStringLiteral("DeduplicationSettingFilePath")).replace(QStringLiteral("%@"), mHooks->userName()));
    return PropertyList::readDictionary(path).value(QStringLiteral("deduplicationEnabled")).toInt() == 1;
}

namespace {
QList<SessionJobs::Job> accountJobs(const QString &user)
{
    return SessionJobs::read(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))), user);
}
} // namespace

bool BackupViewController::isCDPOfDedup() const
{
    return SessionJobs::isCDPOfDedup(accountJobs(mHooks->userName()), deduplicationOn());
}

bool BackupViewController::isCDPOfNonDedup() const
{
    return SessionJobs::isCDPOfNonDedup(accountJobs(mHooks->userName()), mHooks->dedupUserKind());
}

bool BackupViewController::isAnyBackupRinning() const
{
    const QString user = mHooks->userName();
    const QVariantMap jobs = PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs"))));
    const bool dedupOn = deduplicationOn();
    for (const QVariant &j : jobs.value(user).toList()) {
        const QVariantMap job = j.toMap();
        if (job.value(QStringLiteral("operationType")).toInt() == 0 &&
            job.value(QStringLiteral("profileName")).toString() == mHooks->consoleUserName() &&
            job.value(QStringLiteral("operationDetailedType")).toInt() == 0 &&
            (job.value(QStringLiteral("operationStartType")).toInt() != 2 || dedupOn))
            return true;
    }
    return false;
}

void BackupViewController::pauseProcess()
{
    isPaused = true;
    showRunningStatus();
    if (mAppRun && mAppRun->running()) {
        mAppRun->pause(true);
        return;
    }
    if (!sendOperationToDaemonWithDetails({}, int(CoreOperationActionType::EPauseAction)))
        requestNotTaken(QStringLiteral("pause"));
}

void BackupViewController::resumeProcess()
{
    isPaused = false;
    showRunningStatus();
    if (mAppRun && mAppRun->running()) {
        mAppRun->pause(false);
        return;
    }
    if (!sendOperationToDaemonWithDetails({}, int(CoreOperationActionType::EResumeAction)))
        requestNotTaken(QStringLiteral("resume"));
}

// The status line of a running backup says when it is paused.
void BackupViewController::showRunningStatus()
{
    mProgress.setProgressStatus(isPaused ? QStringLiteral("Paused") : QStringLiteral("Backup progress"));
}

void BackupViewController::stopProcess()
{
    trace(QStringLiteral("Stop online backup process %1").arg(mHooks->userName()));
    trace(QStringLiteral("Stop online backup process Call Stack: %1").arg(QStringLiteral("BackupViewController::stopProcess")));
    // The panel stays and says the run is stopping until the daemon's
    // cancellation brings the list back with the stopped run's summary: a
    // pane that went idle at once told the user nothing, and its status
    // line was set on a panel no longer shown.
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setHiddenPauseButton(true);
    mProgress.setHiddenStopButton(true);
    mProgress.setProgressStatus(QStringLiteral("Stopping backup operation..."));
    mHooks->setBackupOrDeleteInProgress(false);
    emit changed();
    if (mAppRun && mAppRun->running()) {
        mAppRun->cancel();
        return;
    }
    if (!sendOperationToDaemonWithDetails({}, int(CoreOperationActionType::EStopAction))) {
        removeProgressUI();
        requestNotTaken(QStringLiteral("stop"));
    }
}

void BackupViewController::removeProgressUI()
{
    prepareForOtherClient(true);
    returnToIdleLayout();
    mHooks->setBackupOrDeleteInProgress(false);
    emit changed();
}

void BackupViewController::returnToIdleLayout()
{
    mCircularVisible = false;
    mCircularPercent = 0;
    toggleProgressView(true);
    mMiniHidden = true;
    mBackupNowEnabled = !mHooks->isDisconnected();
}

void BackupViewController::resetView()
{
    mInteractiveOperation = true;
    mBackupRunning = false;
    mOtherClient = false;
    isPaused = false;
    isNetworkDriveBackup = false;
    isNetworkDriveBackupRunning = false;
    shouldDisplayBackupPercentage = false;
    isProgressAnimating = false;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.ongoingpause(false);
    mProgress.setPercentage(QStringLiteral("0"));
    mProgress.setFilePath(QString());
    mMiniText = QStringLiteral("0 %");
    mHooks->setBackupOrDeleteInProgress(false);
    mEnumeration.resetView();
    returnToIdleLayout();
    emit changed();
}

void BackupViewController::takeOverRunningOperation(const QString &name)
{
    if (mBackupRunning)
        return;
    trace(QStringLiteral("Backup pane follows %1 still running at the daemon").arg(name));
    resetViewPreBackup();
    mInteractiveOperation = !name.startsWith(QLatin1String("Schedule"));
    emit changed();
}

void BackupViewController::toggleProgressView(bool hidden)
{
    mProgressShown = !hidden;
    if (hidden)
        mMiniHidden = false;
    emit changed();
}

void BackupViewController::closeSummary()
{
    mSummaryVisible = false;
    emit changed();
}

// ---- Progress of the new operation flow -------------------------------------------

void BackupViewController::didReceiveOperationProgress(const OperationProgressMessage &message)
{
    switchOnProgressType(message);
    emit changed();
}

void BackupViewController::operationReceivedProgress(const OperationProgressMessage &message)
{
    if (!mProgress.isStopped())
        operationReceivedProgressDataWithData(message);
}

void BackupViewController::operationRetryStarted(const OperationProgressMessage &)
{
    mProgress.setFilePath(QStringLiteral("Retrying..."));
}

void BackupViewController::operationPauseChanged(bool paused)
{
    isPaused = paused;
    mProgress.ongoingpause(isPaused);
    showRunningStatus();
}

void BackupViewController::resetViewPreBackup()
{
    if (mBackupRunning)
        return;
    ++mPreparedCount;
    mBackupNowEnabled = false;
    mBackupRunning = true;
    isBackupRunningChkForRefreshGuide = true;
    mOtherClient = false;
    shouldDisplayBackupPercentage = false;
    mMiniText = QStringLiteral("0 %");
    mMiniHidden = mHooks->selectedSidebarRow() == 0;
    isCustomBtnTap = true;
    mProgressShown = true;
    mProgress.startIndeterminateProgressIndicator();
    isProgressAnimating = true;
    mProgress.onOperationStart();
    mProgress.setHiddenStopButton(false);
    // The throttle in force for the account, on the panel's control.
    const BackupBandwidth::Files bandwidth = BackupBandwidth::Files::standard();
    const QString user = mHooks->userName();
    mProgress.setBandwidthTrottle(BackupBandwidth::currentValue(bandwidth, user).toInt(),
                                  BackupBandwidth::currentKey(bandwidth, user));
    mCircularVisible = true;
}

void BackupViewController::resetViewPostBackup()
{
    mOtherClient = false;
    mBackupNowEnabled = true;
    mCircularVisible = false;
    mCircularPercent = 0;
    mProgressShown = false;
    mMiniHidden = true;
    mHooks->setBackupOrDeleteInProgress(false);
    mBackupNowEnabled = !mHooks->isDisconnected();
    mInteractiveOperation = true;
    isNetworkDriveBackup = false;
}

void BackupViewController::operationStarted(const OperationProgressMessage &message)
{
    if (isNetworkDriveBackup)
        isNetworkDriveBackupRunning = true;
    operationStartType = message.operationStartType;
    const bool other = mOtherClient;
    resetViewPreBackup();
    if (other && message.enumCompleted) {
        shouldDisplayBackupPercentage = true;
        mProgress.setMessage(QString());
        mProgress.stopIndeterminateProgressIndicator();
    }
    mOtherClient = false;
}

void BackupViewController::operationEnumCompleted(const OperationProgressMessage &)
{
    if (mOtherClient)
        resetViewPreBackup();
    shouldDisplayBackupPercentage = true;
    mProgress.setMessage(QString());
    mProgress.setProgressStatus(QStringLiteral("Backup progress"));
}

void BackupViewController::operationReceivedProgressDataWithData(const OperationProgressMessage &d)
{
    if (mOtherClient) {
        resetViewPreBackup();
        if (d.enumCompleted) {
            shouldDisplayBackupPercentage = true;
            mProgress.setMessage(QString());
            mProgress.stopIndeterminateProgressIndicator();
        } else {
            shouldDisplayBackupPercentage = false;
            mProgress.startIndeterminateProgressIndicator();
            isProgressAnimating = true;
        }
        mOtherClient = false;
    }
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(false);
    if (d.pauseState) {
        isPaused = true;
        mProgress.ongoingpause(true);
    }
    if (mBackupRunning)
        showRunningStatus();
    if (isProgressAnimating) {
        isProgressAnimating = false;
        mProgress.stopIndeterminateProgressIndicator();
    }
    if (!isNetworkDriveBackup && !isNetworkDriveBackupRunning)
        mBackupNowEnabled = false;
    mBackupRunning = true;
    isBackupRunningChkForRefreshGuide = true;
    applyProgressDetails(d.progressData ? d.progressData->toMap() : QVariantMap());
}

void BackupViewController::applyProgressDetails(const QVariantMap &p)
{
    if (p.contains(QStringLiteral("elapsedtime")))
        mProgress.setElapsedTime(p.value(QStringLiteral("elapsedtime")).toString());
    if (p.contains(QStringLiteral("percentage")) && shouldDisplayBackupPercentage) {
        const QString percentage = text(p.value(QStringLiteral("percentage")));
        const int value = int(percentage.toDouble());
        if (value > 0) {
            mCircularVisible = true;
            mCircularPercent = value;
            mProgress.setPercentage(percentage);
        }
        mMiniText = QStringLiteral("%1 %").arg(percentage);
        mProgress.setMessage(QString());
    }
    if (p.contains(QStringLiteral("dedupCompletedFiles")))
        mProgress.setCompletedFiles(text(p.value(QStringLiteral("dedupCompletedFiles"))));
    if (p.contains(QStringLiteral("dedupRemainingFiles")))
        mProgress.setRemaingFiles(text(p.value(QStringLiteral("dedupRemainingFiles"))));
    if (p.contains(QStringLiteral("estimatedTime")))
        mProgress.setEstimatedTime(p.value(QStringLiteral("estimatedTime")).toString());
    if (p.contains(QStringLiteral("filename"))) {
        mProgress.setFilePath(fileLine(p));
        mTotalFileCount = p.value(QStringLiteral("totalFileCount")).toLongLong();
    }
    if (p.contains(QStringLiteral("transferSpeed")))
        mProgress.setSpeedtext(p.value(QStringLiteral("transferSpeed")).toString());
}

void BackupViewController::operationCompleted(const OperationProgressMessage &message)
{
    trace(QStringLiteral("received online backup completion with data %1").arg(message.compactText()));
    isNetworkDriveBackupRunning = false;
    if (!message.completionStatus) {
        trace(QStringLiteral("ProgressIssue Couldn't recognize completionCode -1 %1").arg(message.compactText()));
    } else {
        switch (*message.completionStatus) {
        case OperationCompletionStatus::Cancelled:
            // A set changed under the run: it starts again without a summary.
            isBackupSetChange = truthy(QJsonValue::fromVariant(message.otherOperationData.value(QStringLiteral("IsBackupSetChange"))));
            completedWithSuccessOrCancel(message);
            break;
        case OperationCompletionStatus::Failure:
            completedWithFailure(message);
            break;
        case OperationCompletionStatus::Success:
            completedWithSuccessOrCancel(message);
            break;
        }
    }
    mHooks->refreshRestoreOnlineView();
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    mBackupRunning = false;
}

void BackupViewController::completedWithSuccessOrCancel(const OperationProgressMessage &message)
{
    resetViewPostBackup();
    if (shouldDisplaySummaryForOperationWithDetails(message))
        displaySummaryWithStatistics(message.statsObject());
}

void BackupViewController::completedWithFailure(const OperationProgressMessage &message)
{
    resetViewPostBackup();
    const QJsonObject stats = message.statsObject();
    if (stats.contains(QStringLiteral("errorString"))) {
        const QString e = stats.value(QStringLiteral("errorString")).toString();
        const QString lower = e.toLower();
        if (e.contains(QLatin1String("Account has been cancelled")))
            mHooks->updateUserInfoWithAccountStatus(QStringLiteral("C"));
        if (lower.contains(QLatin1String("failed to get the device information")) ||
            lower.contains(QLatin1String("invalid device id"))) {
            mHooks->checkForDevicesAndShowAdoptWindow(false);
            return;
        }
        if (lower.contains(QLatin1String("encryption verification failed"))) {
            mHooks->showEncryptionVerificationFailed();
            return;
        }
        if (lower.contains(QLatin1String("quota exceeded")) && operationStartType != CoreOperationStartType::CDPDedupStartType) {
            showQuotaExceedFailureForBackup();
            return;
        }
    }
    if (shouldDisplaySummaryForOperationWithDetails(message))
        displaySummaryWithStatistics(stats);
}

void BackupViewController::showQuotaExceedFailureForBackup()
{
    ask(kQuotaText, QStringLiteral("Quota Exceeded"), QStringLiteral("Upgrade"), QStringLiteral("Continue"), [this](int answer) {
        if (answer == 1)
            mHooks->upgrade();
    });
}

bool BackupViewController::shouldDisplaySummaryForOperationWithDetails(const OperationProgressMessage &message) const
{
    return message.profileName == mHooks->loggedInProfileName() && truthy(message.shouldShowDisplaySummary);
}

int BackupViewController::calculateTotalLinesFromText(const QString &t)
{
    int lines = 0;
    for (const QString &piece : t.split(QLatin1Char('\n')))
        lines += piece.isEmpty() ? 1 : int(std::ceil(piece.size() / 70.0));
    return lines;
}

void BackupViewController::displaySummaryWithStatistics(const QJsonObject &s)
{
    if (isBackupSetChange) {
        isBackupSetChange = false;
        return;
    }
    // The daemon sends the counts as decimal texts; numbers are read too.
    const auto count = [&](const char *key) { return s.value(QLatin1String(key)).toVariant().toLongLong(); };
    if (s.contains(QStringLiteral("fileCountSyncForEngine"))) {
        mHooks->setDisplayRefreshGuide(true);
        isBackupRunningChkForRefreshGuide = false;
    }
    const qint64 present = count("fileCountSyncForEngine");
    const bool dedupOn = mHooks->isDedupServer() && mHooks->isDedupMode();
    QString t = QStringLiteral("Start Time: %1 \n").arg(s.value(QStringLiteral("startTime")).toString().toUpper());
    t += QStringLiteral("End  Time: %1 \n\n").arg(s.value(QStringLiteral("endTime")).toString());
    t += QStringLiteral("Files considered for backup: %1 \n").arg(count("fileCountConsideredForEngine"));
    t += (present != 0 && !dedupOn ? QStringLiteral("Files already present* in your account: %1 \n")
                                   : QStringLiteral("Files already present in your account: %1 \n"))
             .arg(present);
    t += QStringLiteral("Files backed up now: %1, Size: %2 ")
             .arg(count("fileCountSuccessForEngine"))
             .arg(HVUtility::formatedFileSizeAsString(count("totalBackedUpFileSizeForEngine")));
    t += QStringLiteral("\n");
    int lines = 0;
    bool extra = false;
    if (count("fileCountFailureForEngine") != 0) {
        t += QStringLiteral("Files failed to backup: %1").arg(count("fileCountFailureForEngine"));
        lines = 1;
        t += QStringLiteral("\n\n");
    } else {
        t += QStringLiteral("\n");
    }
    if (s.contains(QStringLiteral("errorString"))) {
        const QString e = s.value(QStringLiteral("errorString")).toString();
        if (!e.startsWith(QLatin1Char('\n')))
            t += QStringLiteral("\n");
        t += e;
        lines += calculateTotalLinesFromText(e);
        extra = true;
    }
    if (truthy(s.value(QStringLiteral("DidFailureCountMismatchOccur")))) {
        t += QStringLiteral("\nSome files / folders could not be backed up due to an unexpected error.");
        lines += 2;
        extra = true;
    }
    int extraHeight = 0;
    if (mHooks->isDedupServer() || present < 1) {
        extraHeight = extra ? 8 : 0;
    } else {
        if (extra) {
            t += QStringLiteral("\n");
            lines += 1;
        }
        t += QStringLiteral("\n* If files are in Trash, they may be restored directly to the account if the files match "
                            "your backup set items during backup. These files will be included in the 'Files already "
                            "present' count.\n");
        lines += 3;
        extraHeight = 8;
    }
    showSummary(t, lines * 15 + extraHeight);
}

void BackupViewController::showSummary(const QString &t, int height)
{
    mSummaryText = t;
    mSummaryHeight = height;
    mSummaryVisible = true;
    emit changed();
    emit summaryShown();
}

// ---- The older job-progress records -------------------------------------------------

void BackupViewController::prepareForOtherClient(bool showPercentage)
{
    if (!mOtherClient)
        return;
    mProgress.setHiddenPauseButton(false);
    mMiniText = QStringLiteral("0 %");
    mMiniHidden = false;
    mProgress.onOperationStart();
    mBackupNowEnabled = false;
    mProgress.setMessage(QString());
    mOtherClient = false;
    mCircularVisible = true;
    shouldDisplayBackupPercentage = showPercentage;
    ++mPreparedCount;
}

void BackupViewController::operationDidStart(const QVariantMap &)
{
    if (mBackupRunning)
        return;
    // As for the new flow's start, except that the pane shows the list
    // again with the circular progress and the tab list's mini progress.
    resetViewPreBackup();
    mMiniHidden = false;
    mProgress.toggle();
    mCircularVisible = true;
    emit changed();
}

void BackupViewController::backupsetSizeCalculationDidFinishSuccessfully()
{
    if (mOtherClient) {
        prepareForOtherClient(false);
        mProgress.startIndeterminateProgressIndicator();
        isProgressAnimating = true;
    }
    mProgress.setMessage(QString());
    shouldDisplayBackupPercentage = true;
    mProgress.setProgressStatus(QStringLiteral("Backup progress"));
    emit changed();
}

void BackupViewController::operationDidReceiveData(const QVariantMap &given)
{
    QVariantMap record = given;
    if (mOtherClient) {
        mBackupRunning = true;
        isBackupRunningChkForRefreshGuide = true;
        const bool show = record.contains(QStringLiteral("showPercentage"));
        prepareForOtherClient(show);
        if (show) {
            mProgress.stopIndeterminateProgressIndicator();
        } else {
            mProgress.startIndeterminateProgressIndicator();
            isProgressAnimating = true;
        }
    }
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(false);
    if (record.contains(QStringLiteral("Pause"))) {
        isPaused = true;
        mProgress.ongoingpause(true);
        record.remove(QStringLiteral("Pause"));
    }
    if (mBackupRunning)
        showRunningStatus();
    if (isProgressAnimating) {
        isProgressAnimating = false;
        mProgress.stopIndeterminateProgressIndicator();
    }
    mBackupNowEnabled = false;
    mBackupRunning = true;
    isBackupRunningChkForRefreshGuide = true;
    if (!record.isEmpty())
        applyProgressDetails(record);
    emit changed();
}

void BackupViewController::operationStartedRetrying(const QVariantMap &)
{
    if (mOtherClient) {
        prepareForOtherClient(false);
        mProgress.startIndeterminateProgressIndicator();
        isProgressAnimating = true;
    }
    mProgress.setFilePath(QStringLiteral("Retrying..."));
    emit changed();
}

void BackupViewController::endOfBackup(const QVariantMap &, bool prepare)
{
    if (prepare)
        prepareForOtherClient(true);
    mBackupRunning = false;
    isNetworkDriveBackup = false;
    returnToIdleLayout();
}

void BackupViewController::operationDidFinishSuccessfully(const QVariantMap &record)
{
    endOfBackup(record, true);
    mProgress.setProgressStatus(QStringLiteral("Backup completed successfully"));
    mHooks->setBackupOrDeleteInProgress(false);
    HVBackupProgressLogger::progressLogger()->logHavrelSession(QStringLiteral("Backed up successfully"), true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (record.value(QStringLiteral("succesFileCount")).toLongLong() != 0) {
        mHooks->setDisplayRefreshGuide(true);
        isBackupRunningChkForRefreshGuide = false;
    }
    if (record.value(QStringLiteral("Profile")).toString() == mHooks->loggedInProfileName() &&
        !record.value(QStringLiteral("isRemoteStart")).toBool())
        displayBackupSummary(record, QString());
    emit changed();
}

void BackupViewController::operationDidFailwithObject(const QVariantMap &record)
{
    endOfBackup(record, false);
    mHooks->setBackupOrDeleteInProgress(false);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (mTotalFileCount == 0)
        mTotalFileCount = record.value(QStringLiteral("filesConsideredForBackup")).toLongLong();
    QString reason;
    bool device = false, encryption = false;
    const QString error = record.value(QStringLiteral("ErrorString")).toString();
    if (error.size() >= 6) {
        reason = QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(error);
        const QString lower = reason.toLower();
        if (reason.contains(QLatin1String("Account has been cancelled")))
            mHooks->updateUserInfoWithAccountStatus(QStringLiteral("C"));
        else if (lower.contains(QLatin1String("failed to get the device information")) ||
                 lower.contains(QLatin1String("invalid device id")) || lower.contains(QLatin1String("device is deleted/removed.")))
            device = true;
        else if (reason.contains(QLatin1String("encryption verification failed")))
            encryption = true;
    }
    // The profile that owns the job is the console user.
    if (record.value(QStringLiteral("Profile")).toString() == mHooks->consoleUserName() &&
        !record.value(QStringLiteral("isRemoteStart")).toBool()) {
        if (device)
            mHooks->checkForDevicesAndShowAdoptWindow(false);
        else if (encryption)
            mHooks->showEncryptionVerificationFailed();
        else
            displayBackupSummary(record, reason);
    }
    emit changed();
}

void BackupViewController::operationDidCancel(const QVariantMap &record)
{
    endOfBackup(record, true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (record.value(QStringLiteral("Profile")).toString() == mHooks->loggedInProfileName() &&
        !record.value(QStringLiteral("isRemoteStart")).toBool())
        displayBackupSummary(record,
                             QStringLiteral("\nUnable to continue the operation. \nReason: Backup operation cancelled by the user."));
    emit changed();
}

void BackupViewController::operationDidFailWithOverQuota(const QVariantMap &record)
{
    endOfBackup(record, false);
    if (!record.contains(QStringLiteral("isTimerBackup")))
        showQuotaExceedFailureForBackup();
    mInteractiveOperation = true;
    emit changed();
}

void BackupViewController::displayBackupSummary(const QVariantMap &r, const QString &reason)
{
    if (isBackupSetChange) {
        isBackupSetChange = false;
        return;
    }
    const auto count = [&](const char *key) { return r.value(QLatin1String(key)).toLongLong(); };
    const bool dedupOn = mHooks->isDedupServer() && mHooks->isDedupMode();
    QString t = QStringLiteral("Start Time: %1 \n").arg(r.value(QStringLiteral("StartTime")).toString().toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(HVUtility::getSessionLogTime().toUpper());
    t += QStringLiteral("Files considered for backup: %1 \n").arg(count("filesConsideredForBackup"));
    t += (count("incSuccessFileCount") != 0 && !dedupOn ? QStringLiteral("Files already present* in your account: %1 \n")
                                                        : QStringLiteral("Files already present in your account: %1 \n"))
             .arg(count("incSuccessFileCount"));
    t += QStringLiteral("Files backed up now: %1, Size: %2 ")
             .arg(count("succesFileCount"))
             .arg(HVUtility::formatedFileSizeAsString(count("TotalBackedupSize")));
    t += QStringLiteral("\n");
    if (count("failureFileCount") != 0)
        t += QStringLiteral("Files failed to backup: %1").arg(count("failureFileCount"));
    if (!mHooks->isDedupServer() && count("incSuccessFileCount") > 0)
        t += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match "
                            "your backup set items during backup. These files will be included in the 'Files already "
                            "present' count.\n");
    t += reason;
    showSummary(t, 0);
}

void BackupViewController::refreshTree()
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("The online backup set is read again from disk"), true);
    emit backupSetReread();
}

void BackupViewController::updateFileCount(const QVariantMap &record)
{
    emit fileCountUpdated(record);
}

void BackupViewController::closeBackupSetWindow()
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("The backup-set window closes after the daemon's delete"), true);
    emit backupSetWindowClosing();
}

void BackupViewController::archiveCleanupStatus(const QString &state)
{
    if (mArchiveCleanup)
        mArchiveCleanup->archiveCleanupStatus(state);
}

void BackupViewController::postLogNotification(BackupLogNotice notice) const
{
    if (!mBackupSessionFilePath.isEmpty()) {
        notice.backupSessionFile = mBackupSessionFilePath;
        notice.totalFileCount = mTotalFileCount;
    }
    if (notice.userName.isEmpty())
        notice.userName = mHooks->userName();
    notice.post(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
}

void BackupViewController::viewLogClicked()
{
    mHooks->viewLogs();
    closeSummary();
}
