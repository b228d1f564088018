/*
 * Runs one backup inside the application: picks a driver by the kind of the signed-in account,
 * configures it, and turns its callbacks into session log lines and calls on the pane's sink. A
 * start sets the driver up completely, makes its temporary paths, stamps the start time and writes
 * the log head before the driver is let go. From then on control comes back through the
 * operationDid... handlers. Each handler for an end closes the log first and then reports, with
 * figures read from the driver that is still held. The start time, the log and the two driver
 * pointers are the state these steps share.
 */
#include "AppTransferRun.h"

#include "AppRestoreRun.h"
#include "OnlineLogController.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "usersettings/BandwidthSettings.h"
#include "registries/FileCodes.h"
#include "platform/PropertyList.h"
#include "registries/SecretFiles.h"
#include "user/User.h"

#include <QDir>
#include <QFileInfo>

bool AppTransferRun::enabled()
{
    return ApplicationTransfers::enabled();
}

AppTransferRun::AppTransferRun(const Sink &sink, const QString &profile, QObject *parent)
    : QObject(parent), mSink(sink), mProfile(profile)
{
    // Both drivers are looked up when the network returns, not when the watch is set, because the
    // constructor runs before any driver exists. Passing this as the context ends the watch with
    // the run.
    ApplicationTransfers::onNetworkBack(this, [this] {
        if (mDriver)
            mDriver->networkRechable();
        if (mClassic)
            mClassic->networkRechable();
    });
}

AppTransferRun::~AppTransferRun() = default;

// No value means the quota is unknown, which is not the same as 0.0, a full account. A missing or
// non-numeric total reads as 0 and gives no value. A total of 1000 with 250 used gives 750; with
// 1200 used the difference of -200 is raised to 0.
std::optional<double> AppTransferRun::freeQuotaMB(const QVariantMap &quota)
{
    const double total = quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
    if (total <= 0)
        return std::nullopt;
    return std::max(0.0, total - quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble());
}

// The preference file is read again on each call, so a driver that asks during a run picks up a
// changed setting. Idleness is judged by the existence of the idle state file; an empty path
// counts as not idle.
int AppTransferRun::bandwidthPercent(const QString &account, bool storageAccount)
{
    const QVariantMap file = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeamonPreferencePath));
    const BandwidthSettings::Values values =
        BandwidthSettings::Values::fromEntry(BandwidthSettings::entryOf(file, account, storageAccount));
    const QString idle = Paths::standardize(HVLocalizedString(QStringLiteral("SystemIdleStateFilePath")));
    return values.percentNow(!idle.isEmpty() && QFileInfo::exists(idle));
}

QStringList AppTransferRun::ownFolders() const
{
    // Removing "%@" leaves a path ending in "Accounts/". cleanPath drops that last slash, so
    // path() then gives the folder above "Accounts"; with the slash kept it would give "Accounts"
    // itself.
    const QString support = Paths::standardize(HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), QString()));
    // "~/.local/share/Solvane/Accounts/%@" without the account: the
    // program's own folder is the one above "Accounts".
    return {SecretFiles::baseFolder(), QFileInfo(QDir::cleanPath(support)).path()};
}

bool AppTransferRun::startBackup(const QStringList &selection, QString *why, const QVariantMap &quota)
{
    User *user = User::sharedUser();
    // The quota record is passed on to the classic path alone; a storage-service run does not use
    // it.
    if (!user->isVornUser())
        return startClassicBackup(selection, why, quota);
    if (user->UserName().isEmpty() || user->VornServerIP().isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be backed up by the application itself");
        return false;
    }
    // Assigning here destroys the driver of an earlier start, if there was one. The new one is
    // held until the next start or the end of this object, which lets the end handlers and
    // driver() read its counts.
    mDriver = std::make_unique<VornBackupManager>();
    mDriver->setAccount(ApplicationTransfers::vornAccount());
    mDriver->setDelegate(this);
    mDriver->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mDriver->setApplicationSupportFolder(ApplicationTransfers::supportFolder());
    // Without a stored name the destination is "/" and the machine's name, so a machine called
    // desk1 backs up to "/desk1". A stored name is used as it stands.
    const QString mpc = user->mMPCName().isEmpty() ? QStringLiteral("/") + HVUtility::machineName() : user->mMPCName();
    mDriver->setDestinationPath(mpc);
    mDriver->setFilterUser(user->UserName(), mProfile);
    mDriver->setFileFolderSetForOperation(selection);
    mDriver->setOwnFolders(ownFolders());
    mDriver->setBandwidthPercent(bandwidthPercent(user->UserName(), true));
    // The source captures the name by value, so the driver keeps asking for the account the run
    // started with, even if the shared user changes meanwhile.
    mDriver->setBandwidthSource([name = user->UserName()] { return bandwidthPercent(name, true); });
    // Failing here returns before the log head is written and before the driver starts, so neither
    // the log nor the sink hears of the attempt; the caller has just the false and the reason.
    if (!mDriver->createTempFilePaths(why))
        return false;
    // The stamp must come before beginLog() and beginOperation(), as both take mStartTime, and the
    // outcome reports the same text again.
    mStartTime = HVUtility::getSessionLogTime();
    mStartedAt = Timing::now();
    beginLog(user->UserName(), mpc, selection);
    if (OnlineLogController *online = OnlineLogController::programLog())
        online->beginOperation(mStartTime);
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Backup Now runs in the application for %1").arg(user->UserName()), false);
    // Started last, so that the log head stands before any line a callback may add.
    mDriver->startBackup();
    return true;
}

bool AppTransferRun::startClassicBackup(const QStringList &selection, QString *why, const QVariantMap &quota)
{
    User *user = User::sharedUser();
    SVRBackupManager::Account account = ApplicationTransfers::classicAccount();
    // The free quota is added here because classicAccount() is not given the quota record. With no
    // value the driver gets no limit to cut by.
    account.availableQuotaMB = freeQuotaMB(quota);
    // classicAccount() returns empty fields for an account that cannot run here, and this test
    // turns them into a refusal before a driver is made.
    if (account.userName.isEmpty() || account.server.isEmpty() || account.password.isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be backed up by the application itself");
        return false;
    }
    mClassic = std::make_unique<SVRBackupManager>();
    mClassic->setAccount(account);
    mClassic->setDelegate(this);
    ApplicationTransfers::setUpClassic(*mClassic);
    const QString mpc = user->mMPCName().isEmpty() ? QStringLiteral("/") + HVUtility::machineName() : user->mMPCName();
    mClassic->setDestinationPath(mpc);
    mClassic->setFilterUser(user->UserName(), mProfile);
    mClassic->setFileFolderSetForOperation(selection);
    mClassic->setOwnFolders(ownFolders());
    mClassic->setBandwidthPercent(bandwidthPercent(user->UserName(), false));
    mClassic->setBandwidthSource([name = user->UserName()] { return bandwidthPercent(name, false); });
    if (!mClassic->createTempFilePaths(why))
        return false;
    mStartTime = HVUtility::getSessionLogTime();
    mStartedAt = Timing::now();
    beginLog(user->UserName(), mpc, selection);
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Backup Now runs in the application for the classic account %1").arg(user->UserName()), false);
    mClassic->startBackup();
    return true;
}

void AppTransferRun::pause(bool on)
{
    if (mDriver)
        mDriver->pause(on);
    if (mClassic)
        mClassic->pause(on);
}

void AppTransferRun::cancel()
{
    if (mDriver)
        mDriver->cancel();
    if (mClassic)
        mClassic->cancel();
}

// Builds the end record from the run's own fields and the driver's current counters, so it has to
// be called while the driver is still held. With no driver the counts stay unset.
RunOutcome AppTransferRun::outcome(RunStatus status, FailureKind kind, const QString &error) const
{
    RunOutcome o;
    o.path = RunPath::Application;
    o.status = status;
    o.failureKind = kind;
    o.reason = error;
    o.user = User::sharedUser()->UserName();
    o.profile = mProfile;
    o.job = QStringLiteral("IntBackup");
    o.startedAt = mStartedAt;
    o.summary.startTime = mStartTime;
    // A generic lambda, since the two drivers are separate types that offer the same getters.
    const auto counts = [&o](const auto &driver) {
        o.counts = {qint64(driver.filesConsideredForBackup()), qint64(driver.succesFileCount()),
                    qint64(driver.failureFileCount())};
        o.summary.alreadyPresent = qint64(driver.incSuccessFileCount());
        o.summary.backedUpBytes = qint64(driver.totalTransferedBytes());
    };
    if (mClassic)
        counts(*mClassic);
    else if (mDriver)
        counts(*mDriver);
    return o;
}

void AppTransferRun::beginLog(const QString &user, const QString &location, const QStringList &selection)
{
    mLog.begin(QStringLiteral("Backup"), user, mStartTime, location, selection);
}

// Writes the closing text and figures to the session log and, for a storage-service run, hands the
// same lines to the online log.
void AppTransferRun::endLog(const QString &text)
{
    // Called for the figures alone; the status and failure kind given here are not read.
    const RunOutcome figures = outcome(RunStatus::Success, FailureKind::None, QString());
    const qint64 considered = figures.counts.considered.value_or(0);
    const qint64 backedUp = figures.counts.succeeded.value_or(0);
    const qint64 failed = figures.counts.failed.value_or(0);
    const QStringList lines{QStringLiteral("Files considered for backup: %1").arg(considered),
                            QStringLiteral("Files backed up now: %1").arg(int(backedUp)),
                            QStringLiteral("Files failed to back up: %1").arg(int(failed)),
                            QStringLiteral("End Time: %1").arg(HVUtility::getSessionLogTime())};
    mLog.end(text, lines);
    // A storage-service run's online log goes to the account with its
    // counts, and the dashboard hears of it.
    OnlineLogController *online = OnlineLogController::programLog();
    if (!online || !mDriver)
        return;
    // The status is chosen by comparing the text, so the success and cancel sentences must stay
    // identical to those passed by operationDidFinishSuccessfully() and operationDidCancel(). Any
    // other text, such as "Backup completed with errors", is reported as Failure.
    online->endRun({QStringLiteral("Backup"),
                    text == QLatin1String("Backup completed successfully") ? QStringLiteral("Success")
                    : text == QLatin1String("Backup stopped by the user")  ? QStringLiteral("Cancelled")
                                                                           : QStringLiteral("Failure"),
                    QStringList{text} + lines, considered, backedUp, failed, figures.summary.backedUpBytes});
}

void AppTransferRun::operationDidReceiveErrors(const QString &text, const QString &path)
{
    mLog.failed(text, path);
}

void AppTransferRun::operationDidStart()
{
    if (mSink.started)
        mSink.started({});
}

void AppTransferRun::operationDidReceiveData(const QVariantMap &record)
{
    if (mSink.data)
        mSink.data(OlderFileProgress::fromData(record));
}

// The list's size is not used. The exclusions are written before the pane is told that the list is
// done.
void AppTransferRun::operationDidFinishFileListGeneration(qint64)
{
    // What the exclusions left out is named in the run's log, before any
    // file goes.
    const QStringList excluded = mClassic ? mClassic->excludedFiles() : mDriver ? mDriver->excludedFiles() : QStringList();
    if (!excluded.isEmpty())
        mLog.line(QStringLiteral("Excluded files set form Backup:\n%1\n").arg(excluded.join(u'\n')));
    if (mSink.listDone)
        mSink.listDone();
}

// The sink gets the outcome before ended() is emitted, so a listener to the signal finds the pane
// already informed.
void AppTransferRun::end(RunStatus status, FailureKind kind, const QString &error)
{
    if (mSink.ended)
        mSink.ended(outcome(status, kind, error));
    emit ended();
}

void AppTransferRun::operationDidFinishSuccessfully()
{
    endLog(QStringLiteral("Backup completed successfully"));
    end(RunStatus::Success, FailureKind::None, QString());
}

// A blank text means the run got to its end with some files failed; otherwise the trimmed text
// follows "Backup failed. " in the log.
void AppTransferRun::operationDidFailWithError(const QString &text)
{
    endLog(text.trimmed().isEmpty() ? QStringLiteral("Backup completed with errors")
                                    : QStringLiteral("Backup failed. ") + text.trimmed());
    // A null text becomes an empty, non-null one, so the outcome's reason is not null after a
    // failure reported this way. The failure kind is derived from that same text.
    const QString error = text.isNull() ? QStringLiteral("") : text;
    end(RunStatus::Failure, RunOutcome::olderFailureKind(error), error);
}

// The driver's text is dropped: the log gets a fixed sentence and the pane gets the QuotaExceeded
// kind with no reason.
void AppTransferRun::operationDidFailWithOverQuota(const QString &)
{
    endLog(QStringLiteral("Backup stopped. Reason: Quota Exceeded"));
    end(RunStatus::Failure, FailureKind::QuotaExceeded, QString());
}

void AppTransferRun::operationDidCancel()
{
    endLog(QStringLiteral("Backup stopped by the user"));
    end(RunStatus::Cancelled, FailureKind::None, QString());
}

void AppTransferRun::operationStartedRetrying()
{
    if (mSink.retrying)
        mSink.retrying({});
}

void AppTransferRun::operationElapsedTimeString(const QString &text)
{
    if (mSink.elapsed)
        mSink.elapsed(text);
}
