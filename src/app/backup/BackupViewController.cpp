/*
 * Drives a backup from the Backup Now click to the idle pane again, and supplies the default hooks
 * that read the account, its quota and its running jobs. A click passes the quota, plan and
 * running-job checks, then startNow fixes the mode and startBackupProcess picks the list, readies
 * the panel and hands the run to AppTransferRun or, through sendAction, to the daemon. Pause,
 * resume and stop take the same fork, depending on whether the application's own run is active.
 * The mode mark isNetworkDriveBackup and the one-shot mark isStopLocalBackup are shared by these
 * steps, so they must be set before a request is built. Widgets draw from the fields after
 * changed(), and questions are answered through callbacks that may run much later.
 */
#include "BackupViewController.h"
#include "BackupBandwidth.h"
#include "AppTransferRun.h"
#include "AppTransferSessionLog.h"
#include "QuotaRecord.h"

#include "ArchiveCleanupFlow.h"

#include "CoreOperationRouter.h"
#include "FileSystemController.h"
#include "SessionJobs.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <cmath>

#include "BackupViewControllerPrivate.h"

using namespace BackupViewControllerPrivate;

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
    return disconnectMarkerSet(userName());
}

// The file must hold exactly the one character: "1" sets the marker, while "1" followed by a
// newline, an empty file or one that cannot be opened reads as not disconnected.
bool BackupPaneHooks::disconnectMarkerSet(const QString &userName)
{
    const QString path =
        Paths::standardize(HVLocalizedString(QStringLiteral("DisconnectFilePath")).replace(QStringLiteral("%@"), userName));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()) == QLatin1String("1");
}

// Names the profile an application run is started under; consoleUserName below comes from another
// source and is what job records and failed runs are matched or labelled with.
QString BackupPaneHooks::loggedInProfileName() const
{
    return Paths::currentUserName();
}

QString BackupPaneHooks::consoleUserName() const
{
    return HVUtility::ownUserName();
}

// Looks for a job with operationType 0 and operationStartType 1. A missing key reads as 0, so an
// entry without a start type does not count, but one lacking only its operationType does. An
// account with no entry gives an empty list and false.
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

// Asks through the installed asker and not the pane's own, since the hooks do not know the pane.
// With none installed the click is refused without a word.
void BackupPaneHooks::doNotAllowBackup()
{
    if (AlertAsker *a = AlertAsker::installed())
        a->ask(QStringLiteral("Unable to proceed as the backup operation is underway."),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

// ---- The pane -------------------------------------------------------------------

BackupViewController::BackupViewController(QObject *parent)
    : QObject(parent)
{
    // The panel calls back into this object, for instance toggleProgressView when it is folded
    // away.
    mProgress.setDelegate(this);
    // The backup's panel carries the throttle control: the user changes the
    // running backup's bandwidth there.
    mProgress.displayBandWidthThrottle(true);
    // The panel's changes are passed on as the pane's own, so a widget needs to listen to one
    // signal only.
    connect(&mProgress, &ProgressViewController::changed, this, &BackupViewController::changed);
}

QString BackupViewController::appName() const
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

// Puts a question without waiting: the code after a call to ask goes on at once, so whatever
// depends on the answer belongs in the callback. An asker set on the pane comes before the
// installed one. With neither, the callback runs immediately with NoAnswer, before ask returns. An
// empty title becomes the application's name.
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

// Returns true as soon as the offer is put, not when it is answered, so callers must return on
// true. Choosing Upgrade leads to the upgrade hook and does not resume the backup.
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

// The checks run from the account to the jobs: quota, plan, this pane's own run, a local backup,
// then a scheduled or network-drive one. The first that applies ends the call, and just one
// question is open from it. Those that offer to stop another job reach startNow from their
// callback; the last line is reached when nothing stands in the way.
void BackupViewController::backupNow()
{
    if (!mHooks->isVornUser()) {
        const QVariantMap q = mHooks->quotaDetails();
        const double used = q.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
        const double total = q.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
        // A full quota still passes: 100 used of 100 goes on, 100.5 of 100 is refused. Missing
        // figures read as 0 and 0, which also lets the backup through.
        if (used > total) {
            ask(kQuotaText, QStringLiteral("Quota Exceeded"), QStringLiteral("Upgrade"), QStringLiteral("Cancel"),
                [this, used](int answer) {
                    if (answer != 1)
                        return;
                    QUrl url(HVLocalizedString(QStringLiteral("AccountUpgradeURL")));
                    QUrlQuery query;
                    query.addQueryItem(QStringLiteral("username"), mHooks->userName());
                    // The figure is scaled by 1048576 and cut to a whole number, so 1.5 is sent as
                    // 1572864. Without the integer cast QString::number would write it as
                    // 1.57286e+06.
                    query.addQueryItem(QStringLiteral("quota"), QString::number(qint64(used * 1048576.0)));
                    url.setQuery(query);
                    mHooks->openUrl(url);
                });
            return;
        }
    }
    if (refusedForMobilePlan())
        return;
    // A network-drive run is let past here because it gets its own question further down.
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
                // Set before startNow, because sendAction, reached from inside it, turns the mark
                // into the request's extraOperationSetting and clears it.
                isStopLocalBackup = true;
                startNow(false);
            });
        return;
    }
    if (mHooks->isScheduledBackupRunning(mHooks->userName()) || (mBackupRunning && isNetworkDriveBackup)) {
        // Two cases share this branch and the mode mark tells them apart. While it stands for a
        // drive backup the user is offered the scheduler and nothing is stopped; otherwise the
        // scheduled run can be stopped in favour of this one.
        if (isNetworkDriveBackup) {
            ask(QStringLiteral("Network and External drive backup is in progress. Would you like to schedule backup?"),
                QString(), QStringLiteral("Yes"), QStringLiteral("No"), [this](int answer) {
                    if (answer == 1)
                        mHooks->displayOnlineSchedule();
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
                // Asked again at answer time, as the check before the question may be long out of
                // date.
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

// Unlike backupNow this makes no quota check, and a run already followed by the pane leads to the
// scheduler offer, not a refusal.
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
    // At most one question is put: a local backup is named first, and a scheduled one is looked up
    // only when no local backup runs. An empty text means nothing is in the way.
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

// The common last step of both buttons. The mode has to be set first, since startBackupProcess
// chooses the list, the driver and the request's detailed type by it.
void BackupViewController::startNow(bool network)
{
    // The mode is the button's: a network-drive start that went no further
    // (its empty-set question declined) leaves no mark on the next start.
    isNetworkDriveBackup = network;
    mProgress.setHiddenPauseButton(false);
    mMiniText = QStringLiteral("0 %");
    startBackupProcess();
    mEnumeration.hideCountdownLines();
    emit changed();
}

// Ends in one of three ways: an empty list leads to questions, an online backup goes to the
// application's driver when that is enabled, and the rest is sent to the daemon. mBackupRunning is
// not set here; for the application's run that happens when the driver reports its start. Until
// then a failed request can still be recognised as one that never began.
void BackupViewController::startBackupProcess()
{
    const QString onlinePath = mBackupSetFilePath.isEmpty()
                                   ? SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath)
                                   : mBackupSetFilePath;
    // Both lists are read again at each start, so changes on disk since the last backup are taken
    // up. Repeated entries of the online list are dropped, the first one keeping its place.
    QStringList online = FileSystemController::readList(onlinePath);
    online.removeDuplicates();
    const QStringList network =
        FileSystemController::readList(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::networkDriveBackupSetPath));
    const QStringList &inForce = isNetworkDriveBackup ? network : online;
    // With the set locked the user could not act on the offer, so the start goes on even with an
    // empty list.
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
                // The second answer decides the start alone: the walk and the server update below
                // happen for Yes and No alike, because the default set has been added by then.
                ask(QStringLiteral("Would you like to start Backup Now?"), QString(), QStringLiteral("Yes"),
                    QStringLiteral("No"), [this](int start) {
                        // A deduplicating account's daemon walks the new set
                        // (refused inside for other accounts and with the
                        // walk turned off).
                        mEnumeration.startEnumerationForFiles({});
                        mHooks->updateDetailsServer(QStringLiteral("OnlineBackupSet"));
                        if (start != 1)
                            return;
                        // Clearing both marks lets backupNow pass its own running check and start
                        // the online set, even if the empty list was the network drives'. All
                        // checks run again from the top, as time has passed over two questions.
                        setBackupRunning(false);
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
    // Set before the request goes out; each way a start can fail below goes through
    // removeProgressUI, which takes it back.
    mHooks->setBackupOrDeleteInProgress(true);
    emit changed();
    if (AppTransferRun::enabled() && !isNetworkDriveBackup) {
        startApplicationRun(inForce);
        return;
    }
    if (!sendAction(CoreOperationActionType::EStartAction))
        requestNotTaken(QStringLiteral("start"));
}

// Connects the driver's callbacks to the same handlers that serve the older job records, so
// progress and the end of a run are shown alike whichever path ran it. The caller must have chosen
// the session log path first, as it is given to the driver here.
void BackupViewController::startApplicationRun(const QStringList &selection)
{
    AppTransferRun::Sink sink;
    // The panel was readied above and stays, as for a daemon run (the
    // older start record would fold it into the list).
    sink.started = [this](const QVariantMap &) {
        setBackupRunning(true);
        mBackupNowEnabled = false;
        emit changed();
    };
    sink.listDone = [this] { backupsetSizeCalculationDidFinishSuccessfully(); };
    sink.data = [this](const OlderFileProgress &progress) { operationDidReceiveData(progress); };
    sink.retrying = [this](const QVariantMap &r) { operationStartedRetrying(r); };
    sink.elapsed = [this](const QString &t) { mProgress.setElapsedTime(t); };
    sink.ended = [this](const RunOutcome &ended) {
        // Copied because the callback receives a const outcome and the profile may have to be
        // filled in. Quota failures keep the profile they came with.
        RunOutcome outcome = ended;
        // A failed run here is the console user's own.
        if (outcome.failed() && outcome.failureKind != FailureKind::QuotaExceeded)
            outcome.profile = mHooks->consoleUserName();
        runEnded(outcome);
    };
    // The previous run is kept after its end so that applicationRun() can still show it, and is
    // dropped only here. A pointer taken from applicationRun() must not be held across a new
    // start.
    delete mAppRun;
    mAppRun = new AppTransferRun(sink, mHooks->loggedInProfileName(), this);
    mAppRun->setSessionLog(mBackupSessionFilePath);
    QString why;
    // On refusal the panel readied by startBackupProcess is folded away again before the reason is
    // shown, so the pane is idle behind the alert.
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
    // Only a start without a run under way folds the panel. When a pause fails during a backup the
    // run goes on, so its panel stays and the user just gets the message.
    if (!mBackupRunning) {
        mProgress.stopIndeterminateProgressIndicator();
        removeProgressUI();
    }
    ask(daemonNotRunningText(), QString(), QStringLiteral("OK"), QString());
}

// The detailed type follows isNetworkDriveBackup at the moment of the call. Pause, resume and stop
// therefore name the right kind of run only while that mark still matches the backup being
// followed.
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

// Returns false both when no sender has been set and when the sender could not send; callers
// answer either with requestNotTaken.
bool BackupViewController::sendAction(CoreOperationActionType action)
{
    CoreOperationRequest request = operationRequest(action);
    // Agreeing to stop a local backup marks this one request.
    if (isStopLocalBackup) {
        request.dataToWrite().insert(QStringLiteral("extraOperationSetting"), QVariantList{0});
        // Cleared before sending, so the mark is used up even if the request does not leave, and a
        // later pause or stop does not carry it.
        isStopLocalBackup = false;
    }
    return mSend && mSend(request);
}

// Builds its frame for the account it is given, which need not be the pane's user, and sends
// through the session it was handed, not through mSend. A failure is only traced; the pane's
// layout is left as it is.
void BackupViewController::sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session)
{
    trace(QStringLiteral("Sending Schedule Stop For OOperationType = EOnlineBackup For User %1").arg(account));
    QVariantMap data;
    // The mark stays: the online backup that asked for the local one's
    // stop has not started yet.
    if (isStopLocalBackup)
        data.insert(QStringLiteral("extraOperationSetting"), QVariantList{0});
    const CoreOperationDetailedType detailed =
        isNetworkDriveBackup ? CoreOperationDetailedType::OnlineBackupNetworkDriveOp : CoreOperationDetailedType::OnlineBackupOp;
    const QJsonObject frame = ScheduledJobRequest::scheduleStop(session, account, int(CoreOperationType::OnlineBackup),
                                                                int(detailed), data, session.serverType);
    if (!session.send || !session.send(frame))
        trace(QStringLiteral("The schedule's stop of %1's backup did not reach the daemon").arg(account));
}

// The account's name takes the place of %@ in the path. A missing file or key reads as 0 and so as
// off.
bool BackupViewController::deduplicationOn() const
{
    const QString path = Paths::standardize(
        HVLocalizedString(QStringLiteral("DeduplicationSettingFilePath")).replace(QStringLiteral("%@"), mHooks->userName()));
    return PropertyList::readDictionary(path).value(QStringLiteral("deduplicationEnabled")).toInt() == 1;
}

namespace {
// The jobs file is read on each call, so the answers below follow the daemon's current state and
// nothing is cached.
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

// Counts this console user's jobs with operationType 0 and operationDetailedType 0, which leaves
// out a network drive's, whose detailed type is 1. Start type 2 counts only with deduplication on:
// a job of type 1 gives true either way, one of type 2 gives true with the setting at 1 and is
// passed over otherwise.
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

// The mark is set before the status line, which is worded from it. The application's own run is
// paused directly and nothing goes to the daemon; a finished run left in mAppRun does not count,
// hence the running() test.
void BackupViewController::pauseProcess()
{
    isPaused = true;
    showRunningStatus();
    if (mAppRun && mAppRun->running()) {
        mAppRun->pause(true);
        return;
    }
    if (!sendAction(CoreOperationActionType::EPauseAction))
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
    if (!sendAction(CoreOperationActionType::EResumeAction))
        requestNotTaken(QStringLiteral("resume"));
}

// The status line of a running backup says when it is paused.
void BackupViewController::showRunningStatus()
{
    mProgress.setProgressStatus(isPaused ? QStringLiteral("Paused") : QStringLiteral("Backup progress"));
}

// Asks for the stop but does not end the run here: mBackupRunning stays set until the end is
// reported, for the application's run through its ended callback. Both buttons are hidden so that
// a second click cannot be made while the stop is under way.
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
    if (!sendAction(CoreOperationActionType::EStopAction)) {
        // Called explicitly because requestNotTaken folds the panel only when no run is followed,
        // and during a stop one usually is. Without it the panel would stay at "Stopping" with its
        // buttons hidden.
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

// Sets the fields for an idle pane. The caller has to emit changed() afterwards, because the one
// sent from toggleProgressView comes before the last two fields have their values.
void BackupViewController::returnToIdleLayout()
{
    mCircularVisible = false;
    mCircularPercent = 0;
    toggleProgressView(true);
    mMiniHidden = true;
    // An account whose disconnect marker is set keeps Backup Now disabled even when idle.
    mBackupNowEnabled = !mHooks->isDisconnected();
}

// The early return means the hooks hear real changes only, so repeated calls with the same value
// are harmless. Writing mBackupRunning directly would leave the shell's mark and the held computer
// name out of step.
void BackupViewController::setBackupRunning(bool on)
{
    if (on == mBackupRunning)
        return;
    mBackupRunning = on;
    mHooks->setBackupOrRestoreOperationIsActive(on);
    mHooks->setComputerNameEnabled(!on);
}

// Clears the run's marks, the panel and the walk's lines, and tells the hooks that the backup is
// over. The session log path and file count are kept, so postLogNotification can still refer to
// the last backup.
void BackupViewController::resetView()
{
    mInteractiveOperation = true;
    setBackupRunning(false);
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

// Does nothing when a run is already followed, so its progress is not wiped. The name decides how
// the run is treated: one beginning with "Schedule", in that exact case, is not interactive, and
// any other is.
void BackupViewController::takeOverRunningOperation(const QString &name)
{
    if (mBackupRunning)
        return;
    trace(QStringLiteral("Backup pane follows %1 still running at the daemon").arg(name));
    resetViewPreBackup();
    mInteractiveOperation = !name.startsWith(QLatin1String("Schedule"));
    emit changed();
}

// Folding the panel brings up the mini progress in its place. Opening it leaves the mini progress
// as it was.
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

// Reads nothing itself: it notes the event and signals whoever holds the tree and list to load the
// set again.
void BackupViewController::refreshTree()
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("The online backup set is read again from disk"), true);
    emit backupSetReread();
}

void BackupViewController::updateFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat)
{
    emit fileCountUpdated(counts, lineFormat);
}

void BackupViewController::closeBackupSetWindow()
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("The backup-set window closes after the daemon's delete"), true);
    emit backupSetWindowClosing();
}

// An answer that arrives with no cleanup flow attached is dropped.
void BackupViewController::archiveCleanupStatus(const QString &state)
{
    if (mArchiveCleanup)
        mArchiveCleanup->archiveCleanupStatus(state);
}

// The notice is taken by value, so filling it in does not alter the caller's. Once a session log
// exists its path and the file count replace whatever the notice carried, whereas a user name
// already given is kept, which lets a notice speak for another account.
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

// The logs are opened first and the summary is closed after, whatever the hook did.
void BackupViewController::viewLogClicked()
{
    mHooks->viewLogs();
    closeSummary();
}
