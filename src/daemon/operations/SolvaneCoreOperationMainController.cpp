/*
 * Carries one backup or restore of one account from its request to the release of its slot.
 * initializeOperationWithDetails comes first and fills the account record, data model, message
 * template and logs; adoptOperationManager then hands these to a manager, and startManagerThread
 * runs it on its own thread. The manager reports back to this controller, which turns the reports
 * into log lines and client messages. mMessageLock guards the message template, last message and
 * last record, while mSendOrderLock keeps messages in order when a resend meets new progress.
 * processOperationCompletion tells the coordinator once that the run is over.
 */
#include "operations/SolvaneCoreOperationMainController.h"

#include "foundation/ProfileFileReads.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "joblists/SolvaneEnumerationBackupProcessesFilesCreator.h"
#include "platform/Volumes.h"
#include "utility/HavrelExtension.h"
#include "platform/AtomicFile.h"
#include "records/SolvaneEnginePoolOperationData.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace {

using AccountLoginDetails::fill;
using AccountLoginDetails::homePath;

// What an error the run stopped on means to the windows; None for a code
// that names no kind of its own (a deleted device is a missing one to them).
FailureKind failureKindOfCode(qint64 code)
{
    // Only codes with a clear meaning for the windows are listed. None lets
    // writeCompletionFailureKind go by the message's words instead.
    switch (code) {
    case OperationErrorCode::AccountCancelledOrExpired:
        return FailureKind::AccountCancelled;
    case OperationErrorCode::DeviceInformation:
    case OperationErrorCode::DeviceDeleted:
        return FailureKind::DeviceMissing;
    case OperationErrorCode::EncryptionVerification:
        return FailureKind::EncryptionVerification;
    case OperationErrorCode::QuotaExceeded:
        return FailureKind::QuotaExceeded;
    default:
        return FailureKind::None;
    }
}

} // namespace

SolvaneCoreOperationMainController::SolvaneCoreOperationMainController(SolvaneCoreOperationsCoordinator *coordinator)
    : mCoordinator(coordinator)
    , mContext(coordinator->context())
    , mOpModelData(std::make_shared<SolvaneOperationDataModel>())
    , mLogsManager(std::make_unique<SolvaneOperationLogsController>())
{
    // The logs controller sends its completion message through this function, so the release of
    // the slot and the sending stay in one place. It captures the controller by plain pointer,
    // which holds because the controller owns mLogsManager.
    mLogsManager->setCompletionMessageSender([this](const OperationProgressMessage &m) {
        // The slot is free before the clients hear of the end: a start sent
        // the moment the completion arrives is taken.
        if (m.progressType == OperationProgressType::Completed && mCoordinator)
            mCoordinator->releaseSlotOfEndedOperation(int(mOperationType), mUserName, this);
        sendTCPMessageWithData(m);
    });
}

SolvaneCoreOperationMainController::~SolvaneCoreOperationMainController()
{
    // Comes first, so that a manager still at work no longer calls back into a controller that is
    // being taken down.
    if (mOperationManager)
        mOperationManager->setControllerDelegate(nullptr);
    // Blocks until the manager's run has returned, as a QThread must not be deleted while it runs.
    // For the same reason the controller must not be destroyed on the manager's own thread, which
    // would be waiting for itself.
    if (mManagerThread) {
        mManagerThread->wait();
        delete mManagerThread;
    }
    mOperationManager.reset();
}

void SolvaneCoreOperationMainController::setOperationManager(std::shared_ptr<SolvaneCoreOperationManager> manager)
{
    mOperationManager = std::move(manager);
}

// Returns a copy taken under the lock. Callers change the progress type on their copy, so the
// template itself stays as initializeOpProgressDict made it.
OperationProgressMessage SolvaneCoreOperationMainController::opProgressDict() const
{
    QMutexLocker lock(&mMessageLock);
    return mOpProgressDict;
}

// Copies the last message under the lock and works it out afterwards. Empty when nothing was sent
// yet or when the last message yields no outcome.
std::optional<RunOutcome> SolvaneCoreOperationMainController::outcome() const
{
    std::optional<OperationProgressMessage> last;
    {
        QMutexLocker lock(&mMessageLock);
        last = mLastMessage;
    }
    std::optional<RunOutcome> outcome = last ? RunOutcome::fromCompletion(*last) : std::nullopt;
    if (!outcome)
        return outcome;
    // The start time is kept by the controller and added here.
    outcome->startedAt = mStartedAt;
    return outcome;
}

// The order of the steps matters: the account record feeds the data model, the plain fields feed
// the message template, and the logs need both the record and the finished model.
void SolvaneCoreOperationMainController::initializeOperationWithDetails(const CoreOperationRequest &details)
{
    mStartedAt = Timing::now();
    const CoreOperationRequest &request = details;
    mProfileName = request.profile();
    mUserName = request.user();
    mOperationDetailedType = request.detailedType();
    mOperationType = request.type();
    mOperationStartType = request.startType();
    mVersionRestoreType = CoreOperationRequest::intValue(request.data().value(QStringLiteral("versionRestoreType")));
    // Must come before setOperationDataObjectWithDict, which takes the engine's destination from
    // mUserObject. A failed read does not stop the set-up; refuseWithoutAccountRecord deals with
    // it.
    setUserDataWithUserName(request.user());
    setOperationDataObjectWithDict(details);
    initializeOpProgressDict();
    // A restore whose request carries its set logs that set, not the
    // Restore tab's saved one: the rows of its size list, which the run
    // restores (the dictionary leaves out rows the tree had not listed,
    // such as the whole device), else the dictionary's.
    QStringList carried;
    // Rows without a FileName are passed over. Two rows named /a and /b give exactly those two
    // names, and the dictionary below is then not looked at.
    for (const QVariant &entry : request.data().value(QStringLiteral("restoreSetSize")).toList())
        if (const QString name = entry.toMap().value(QStringLiteral("FileName")).toString(); !name.isEmpty())
            carried << name;
    // Used only when the size list gave no name at all. If this is empty too, the logs controller
    // gets an empty list and no carried set.
    if (carried.isEmpty())
        carried = request.data().value(QStringLiteral("restoreSetDictionary")).toMap().keys();
    mLogsManager->initializeLogsInfoWithUserData(mUserObject, mProfileName, mOpModelData, carried);
}

// A stored quota figure: a number, or a decimal text in the stored scramble.
static std::optional<double> storedQuotaFigure(const QVariant &value)
{
    // Only a missing value gives no figure. The caller relies on this to tell an absent quota from
    // one that is zero.
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QString)
        return value.toDouble();
    // Plain decimals are tried first, so "2048.5" gives 2048.5 without unscrambling. Text that is
    // readable neither way counts as 0, which means present but unknown.
    bool ok = false;
    const double plain = value.toString().toDouble(&ok);
    if (ok)
        return plain;
    const double unscrambled = HavrelExtension::decryptedString(value.toString()).toDouble(&ok);
    return ok ? std::optional<double>(unscrambled) : std::optional<double>(0.0);
}

// Adds the given bytes to the account's used quota in its details file. False when the file has no
// path, the user name cannot be a path part, or the update itself fails.
bool SolvaneCoreOperationMainController::updateQuotaDetails(double bytes)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfileName);
    files.setSolvaneUserName(mUserName);
    const QString path = files.pathForApplicationFile(DaemonFileCode::UserDetailsPath);
    if (path.isEmpty() || !Paths::isSafeName(mUserName))
        return false;
    // The file is readable by its owner alone. When the daemon runs as root it must therefore give
    // the file to the profile's user, who could not read it otherwise. Without root, or with an
    // unknown user, the owner is not set.
    const auto owner = Processes::uidForUserName(mProfileName);
    AtomicFile::Options options;
    options.mode = 0600;
    if (owner && geteuid() == 0)
        options.owner = *owner;
    return updatePropertyList(
        path,
        [&](QVariant &v) {
            // The whole map is read, changed and written back, so keys other than the two quota
            // figures keep their values.
            QVariantMap details = v.toMap();
            const auto used = storedQuotaFigure(details.value(QStringLiteral("USEDQUOTASIZE")));
            // The stored figure is in units of 1048576 bytes. A stored 100 and 5242880 new bytes
            // give 105.000000; a stored -3 is first raised to 0, so the same bytes give 5.000000.
            const double newUsed = qMax(0.0, used.value_or(0.0)) + bytes / 1048576.0;
            details.insert(QStringLiteral("USEDQUOTASIZE"),
                           HavrelExtension::encryptedString(QString::asprintf("%lf", newUsed)));
            // The total keeps its amount but is written in the same scrambled text form as the
            // used figure. A file without a total does not gain one.
            if (const auto total = storedQuotaFigure(details.value(QStringLiteral("TOTALQUOTASIZE"))))
                details.insert(QStringLiteral("TOTALQUOTASIZE"),
                               HavrelExtension::encryptedString(QString::asprintf("%lf", *total)));
            v = details;
            return true;
        },
        PropertyList::Format::Xml, options);
}

// Leaves an empty SolvaneUserData behind when the record cannot be read, so later steps can still
// use mUserObject. mHasAccountRecord is what tells the two cases apart.
void SolvaneCoreOperationMainController::setUserDataWithUserName(const QString &userName)
{
    mAccountRecordWhy.clear();
    const std::optional<SolvaneUserData> record = accountRecordFromLoginDetails(mProfileName, userName, &mAccountRecordWhy);
    mUserObject = record.value_or(SolvaneUserData());
    // A record that was read but has no user name counts as no record.
    mHasAccountRecord = record && !record->userName().isEmpty();
    if (!record)
        writeTraceWithString(AccountLoginDetails::unreadableText(userName, mAccountRecordWhy), true);
}

// True means the run has been refused and fully ended here, so the caller must not go on to make a
// manager. It relies on setUserDataWithUserName having run before.
bool SolvaneCoreOperationMainController::refuseWithoutAccountRecord()
{
    if (mHasAccountRecord)
        return false;
    // Nothing is set up for an account that cannot be known: no logs, no
    // index, no manager. The application hears why in the completion.
    OperationProgressMessage message = opProgressDict().withProgressType(OperationProgressType::Completed);
    message.completionStatus = OperationCompletionStatus::Failure;
    message.statsData = QVariantMap{
        {QStringLiteral("errorString"),
         QStringLiteral("Unable to start the operation. \nReason: %1.")
             .arg(AccountLoginDetails::unreadableText(mUserName, mAccountRecordWhy))}};
    // Whether the summary is shown depends on how the run was started and on whether it came from
    // a remote request. The cancel type is given as the user's.
    message.shouldShowDisplaySummary = OperationProgressMessage::shouldShowDisplaySummaryFor(
        mOperationStartType, mOpModelData->isOpStartedFromRemote(), CoreOperationCancelType::User);
    sendTCPMessageWithData(message);
    // A scheduled job also has to be reported as completed to the coordinator. shouldShutDown is
    // false, so a job that never ran does not ask for the computer to be turned off.
    if (mOperationStartType == CoreOperationStartType::ScheduleStartType && mCoordinator) {
        mCoordinator->processPreScheduleOperationCompletionWithData({});
        mCoordinator->scheduleOperationCompletedWithData({{QStringLiteral("shouldShutDown"), false}});
    }
    processOperationCompletion();
    return true;
}

std::optional<SolvaneUserData> SolvaneCoreOperationMainController::accountRecordFromLoginDetails(const QString &profile,
                                                                                                const QString &userName,
                                                                                                QString *why)
{
    return AccountLoginDetails::accountRecord(profile, userName, why);
}

// Fills the model that the manager will share through opModelDataPointer. Values set here are
// therefore what the manager finds when it starts.
void SolvaneCoreOperationMainController::setOperationDataObjectWithDict(const CoreOperationRequest &details)
{
    const CoreOperationRequest &r = details;
    SolvaneOperationDataModel &m = *mOpModelData;
    m.setOperationType(r.type());
    m.setOperationDetailedType(r.detailedType());
    m.setServerType(r.server());
    m.setOperationStartType(r.startType());
    // A request without the set gives an empty list. Other start types leave the model's list
    // untouched.
    if (r.startType() == CoreOperationStartType::VornCDPStartType)
        m.setCdpBackupSet(r.vornCDPBackupSet.value_or(QVariant()).toStringList());
    m.setOperationNameForTrace(CoreOperationRequest::operationTypeName(r.type()));
    // Cancelling works only on a running or paused model, so a run without this state could not be
    // stopped.
    m.setOperationCurrentState(SolvaneOperationDataModel::kRunning);
    m.setOperationErrorCode(0);
    m.setIsOpStartedFromRemote(r.isRemoteAction());
    const QVariantMap data = r.data();
    m.setTrashRestoreType(SolvaneOperationDataModel::trashRestoreTypeFor(r.detailedType(), data));
    // A version restore's logs name the one file it brings back.
    if (r.detailedType() == CoreOperationDetailedType::ERestoreVersionOp
        || r.detailedType() == CoreOperationDetailedType::ERestoreVersionTrashOp)
        m.setVersionModel(SolvaneVersionRestoreModel::fromOperationData(data));
    // Set only when the request has the key, so the model can still tell "no date given" from an
    // empty date.
    if (data.contains(QStringLiteral("snapShotEndDate")))
        m.setSnapShotEndDate(data.value(QStringLiteral("snapShotEndDate")).toString());
    switch (r.type()) {
    case CoreOperationType::OnlineBackup:
        m.setDestinationForEngine(mUserObject.mpcName());
        break;
    case CoreOperationType::LocalBackup: {
        // The drive is the one the profile chose and saved (the request's
        // "localBackupDestination" is only what the window showed then);
        // the file was read ahead on a worker, not here on the main thread.
        QString drive;
        {
            Daemon::DaemonSupportFileManager files;
            files.setProfileName(mProfileName);
            files.setSolvaneUserName(r.user());
            // Trimmed because a line end left in the file would become part of the path and no
            // volume would match it. With no stored drive the name stays empty, and every test
            // below allows for that.
            if (const std::optional<QByteArray> stored =
                    ProfileFileReads::readBytesAt(files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath)))
                drive = QString::fromUtf8(*stored).trimmed();
        }
        m.setLocalBackupDrivePath(drive);
        // The list creator leaves out what a FAT volume cannot hold.
        const std::optional<Volumes::Volume> volume = drive.isEmpty() ? std::nullopt : Volumes::volumeAt(drive);
        // 0 stands for a volume with FAT limits and 1 for all others. A drive that is not found,
        // or not chosen, also gives 1.
        m.setLocalBackupDriveFileSystem(
            volume && SolvaneEnumerationBackupProcessesFilesCreator::isFatLimitedType(volume->fsType) ? 0 : 1);
        // A drive the profile's Wi-Fi drives list names is a Wi-Fi disk:
        // the run takes the Wi-Fi path (the request and the windows keep
        // the local backup's own type), and the maker's own device gets
        // one engine.
        const QString wifiList = HVLocalizedString(QStringLiteral("WifrAruzoPath"));
        // The list's path is written relative to the home folder. With the home /home/a, "~/x/y"
        // loses its first character and becomes /home/a/x/y; a path that does not begin with "~/"
        // is never taken for a Wi-Fi list.
        const QString home = Paths::homeFolder(mProfileName);
        const bool wifi = !drive.isEmpty() && !home.isEmpty() && wifiList.startsWith(QLatin1String("~/"))
                          && HVUtility::wifiListNamesVolume(
                              ProfileFileReads::readPropertyList(mProfileName, Paths::standardize(home + wifiList.mid(1))),
                              drive);
        if (wifi) {
            // Changed on the model alone. mOperationDetailedType keeps the request's type, and the
            // client messages are built from that.
            m.setOperationDetailedType(CoreOperationDetailedType::LocalBackupWifiOp);
            // The drive type is 0 for the maker's own Wi-Fi disk, 1 for another Wi-Fi disk and 2,
            // set below, for a drive that is not on Wi-Fi.
            m.setLocalBackupDriveType(HVUtility::isSolvaneWifiDiskForProfile(mProfileName) ? 0 : 1);
        } else {
            m.setLocalBackupDriveType(2);
        }
        m.setDestinationForEngine(mUserObject.mpcName());
        break;
    }
    case CoreOperationType::OnlineRestore:
        // The engines restore from the account's top; the local restore's
        // drive folder is set by the restore manager.
        m.setDestinationForEngine(QStringLiteral("/"));
        m.setRestoreDestinationPath(data.value(QStringLiteral("restoreLocation")).toString());
        break;
    default:
        // Restores are set up by the restore controller.
        m.setRestoreDestinationPath(data.value(QStringLiteral("restoreLocation")).toString());
        break;
    }
}

void SolvaneCoreOperationMainController::initializeOpProgressDict()
{
    using D = CoreOperationDetailedType;
    // The version type counts only for the two version restores. A request for another kind of
    // operation that carries the value 2 still gets 0 in its messages.
    const int versionType =
        (mOperationDetailedType == D::ERestoreVersionOp || mOperationDetailedType == D::ERestoreVersionTrashOp) ? mVersionRestoreType : 0;
    QMutexLocker lock(&mMessageLock);
    mOpProgressDict = OperationProgressMessage::initializeOpProgressDict(mOperationType, mOperationDetailedType,
                                                                         mOperationStartType, mUserName, mProfileName, versionType);
}

void SolvaneCoreOperationMainController::sendTCPMessageWithData(const OperationProgressMessage &sent)
{
    // A failure goes with its kind: the error the run stopped on says what
    // it was, its words only where its code does not.
    OperationProgressMessage message = sent;
    // Only the completion carries a failure kind. Without a recorded error the kind stays None,
    // and the message's words are all there is to go by.
    if (message.progressType == OperationProgressType::Completed) {
        FailureKind known = FailureKind::None;
        if (mLogsManager)
            if (const std::optional<SolvaneOperationErrorDataModel> &error = mLogsManager->errorDataModel())
                known = failureKindOfCode(error->errorCode());
        RunOutcome::writeCompletionFailureKind(message, known);
    }
    {
        // Held over both the storing and the sending, so that a resend cannot put an older message
        // after a newer one. The inner lock covers the storing only, which lets opProgressDict and
        // outcome read while a message is being sent. Where both are needed, this lock is taken
        // first.
        QMutexLocker order(&mSendOrderLock);
        {
            QMutexLocker lock(&mMessageLock);
            mLastMessage = message;
        }
        sendToClients(message, *users());
    }
    // Done after the locks are released. Only file progress that carries data goes to the remote
    // side; started, paused and completed messages do not pass here.
    if (message.progressType == OperationProgressType::FileProgress && message.progressData && mLogsManager)
        mLogsManager->sendRemoteOperationProgressWithData(*message.progressData, message.enumCompleted);
}

void SolvaneCoreOperationMainController::sendStartTCPToClientForOperation()
{
    sendTCPMessageWithData(opProgressDict().withProgressType(OperationProgressType::Started));
}

void SolvaneCoreOperationMainController::pushPauseResumeState()
{
    // Read from the model instead of being passed in, so the clients hear the state the run is
    // really in after the manager was asked.
    const bool paused = mOpModelData->operationCurrentState() == SolvaneOperationDataModel::kPaused;
    sendTCPMessageWithData(
        opProgressDict().withProgressType(paused ? OperationProgressType::Paused : OperationProgressType::Resumed));
}

// Lets a client that joins during a run catch up without waiting for the next progress.
void SolvaneCoreOperationMainController::resendLastProgress()
{
    // Taken before the last message is read. A completion sent by another thread is then either
    // seen here, and nothing is resent, or goes out after this message.
    QMutexLocker order(&mSendOrderLock);
    std::optional<OperationProgressMessage> last;
    std::optional<OperationProgressDetails> record;
    {
        QMutexLocker lock(&mMessageLock);
        last = mLastMessage;
        record = mLastRecord;
    }
    // Before the started message every client of the account hears that
    // one; after the completion the run is over, and a client of a later
    // run must never hear this one's end.
    if (!last || last->progressType == OperationProgressType::Completed)
        return;
    // With a file record the newest progress is sent, without one the started message. It goes
    // directly to the clients and does not replace mLastMessage, since it is only a repeat.
    OperationProgressMessage message =
        opProgressDict().withProgressType(record ? OperationProgressType::FileProgress : OperationProgressType::Started);
    message.progressData = record;
    setRunState(message);
    sendToClients(message, *users());
}

// Both flags are read from the model at the time of sending, so a repeated record still shows the
// present pause and listing state and not that of the moment it was made.
void SolvaneCoreOperationMainController::setRunState(OperationProgressMessage &message) const
{
    message.enumCompleted = opModelData().engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten;
    message.pauseState = opModelData().operationCurrentState() == SolvaneOperationDataModel::kPaused;
}

void SolvaneCoreOperationMainController::cancelOperationWithDetails(const CoreOperationRequest &details)
{
    // Once the run has left these two states the request does nothing, and the cancel type already
    // recorded is kept.
    const int state = mOpModelData->operationCurrentState();
    if (state != SolvaneOperationDataModel::kRunning && state != SolvaneOperationDataModel::kPaused)
        return;
    const QVariantMap data = details.data();
    // Recorded before the manager is told, so that the reason is in the model by the time the run
    // winds down. A request without the key leaves the model's type as it is.
    if (data.contains(QStringLiteral("cancelType")))
        mOpModelData->setOperationCancellationType(CoreOperationRequest::intValue(data.value(QStringLiteral("cancelType"))));
    writeTraceWithString(QStringLiteral("Operation Cancelled"), true);
    if (mOperationManager)
        mOperationManager->cancelOperation();
}

// Checks the state itself, although cancelOperationWithDetails does so too: a run that has already
// ended must not be marked as stopped by the daemon's end.
void SolvaneCoreOperationMainController::cancelForDaemonEnd()
{
    const int state = mOpModelData->operationCurrentState();
    if (state != SolvaneOperationDataModel::kRunning && state != SolvaneOperationDataModel::kPaused)
        return;
    mOpModelData->setStoppedByDaemonEnd();
    cancelOperationWithDetails(CoreOperationRequest());
}

void SolvaneCoreOperationMainController::pauseResumeOperationWithPauseState(bool pause, const CoreOperationRequest &details)
{
    Q_UNUSED(details);
    // Without a manager nothing can be paused, so neither the state file nor the clients are told
    // of a change.
    if (!mOperationManager)
        return;
    if (pause)
        mOperationManager->pauseOperation();
    else
        mOperationManager->resumeOperation();
    // Accounts on rsync servers have their throttle value set again after each pause or resume.
    if (mUserObject.serverType() == AccountServerType::Rsync)
        mOperationManager->SetLatestBandwidthThrottleValueForRsync();
    // Only scheduled runs keep their pause state in a file; for the others the message below is
    // the only notice.
    if (mOperationStartType == CoreOperationStartType::ScheduleStartType)
        writePauseStateInFile(pause);
    // Comes last, because it reads the state that the manager's pause or resume has left in the
    // model.
    pushPauseResumeState();
}

void SolvaneCoreOperationMainController::bandwidthThrottleChanged()
{
    if (mOperationManager)
        mOperationManager->resetBandwidthThrottle();
}

// Writes "1" for paused and "0" for running. Any failure ends in a trace line only, so the pause
// itself holds even when the file could not be written.
void SolvaneCoreOperationMainController::writePauseStateInFile(bool paused)
{
    const QString home = Paths::homeFolder(mProfileName);
    const QString folder = homePath(QStringLiteral("RootUserFolder"), home, {mUserName});
    // The user name becomes a folder name, so it is checked before anything is created.
    if (folder.isEmpty() || !Paths::isSafeName(mUserName))
        return;
    // The folder is below the user's home: made and written without
    // following a link on the way.
    QString error;
    SafeFs::FolderOptions folderOptions;
    folderOptions.mode = 0755;
    folderOptions.onlyNew = true;
    // The folder is made first because the account may not have one yet; without it the write
    // below has no place to go.
    if (!SafeFs::makeFolders(home, folder, folderOptions, &error)) {
        writeTraceWithString(QStringLiteral("Could not write the pause state: %1").arg(error), false);
        return;
    }
    const QString path = fill(HVLocalizedString(QStringLiteral("PauseStateFilePath")), {folder});
    AtomicFile::Options options;
    options.mode = 0644;
    options.trustedBase = home;
    if (!AtomicFile::write(path, QByteArray::number(paused ? 1 : 0), options, &error))
        writeTraceWithString(QStringLiteral("Could not write %1: %2").arg(path, error), false);
}

void SolvaneCoreOperationMainController::writeTraceWithString(const QString &text, bool shouldWriteImmediately) const
{
    logger()->logInteractiveTrace(
        QStringLiteral("[%1] %2 ").arg(mOpModelData->operationNameForTrace(), text), shouldWriteImmediately);
}

// Looks in the profile's defaults under the account's own entry. A missing file, account or key
// reads as false, so the computer is not turned off unless that was chosen.
bool SolvaneCoreOperationMainController::isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled() const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfileName);
    const QVariantMap defaults =
        ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    // The lookup is exact, including the space at the end of the key.
    return defaults.value(mUserName).toMap().value(QStringLiteral("PowerAfterScheduledJob ")).toBool();
}

void SolvaneCoreOperationMainController::startWritingForAllLogFiles()
{
    mLogsManager->updateTaskStartStatusInLogFiles();
}

// Either pointer may be null: a finished file comes with details, a problem with an error, and
// both parts are handled when both are given.
void SolvaneCoreOperationMainController::updateLogsinfoWithMsg(const OperationProgressDetails *details,
                                                               const SolvaneOperationErrorDataModel *error)
{
    // Only files that are really done get a line. Entries in "[Sync File]" mode get none.
    if (details && details->fileTransferedStatus == QLatin1String("Done")
        && details->tansferMode != QLatin1String("[Sync File]")) {
        const QString time = HVUtility::getSessionLogTime().toUpper();
        QString line;
        // A soft_link of "1" marks the full backup wording, which has its own fixed label instead
        // of the transfer mode.
        if (details->soft_link == QLatin1String("1")) {
            line = QStringLiteral(" [Full Backup] [%1] File: %2 File size: %3 ").arg(time, details->filename, details->filesize);
        } else {
            // Online restores may report names without a leading slash. "docs/a.txt" is logged as
            // "/docs/a.txt"; backups keep the name as reported.
            QString name = details->filename;
            if (mOperationType == CoreOperationType::OnlineRestore && !name.startsWith(u'/'))
                name.prepend(u'/');
            line = QStringLiteral(" %1 [%2] File: %3 File size: %4").arg(details->tansferMode, time, name, details->filesize);
        }
        mLogsManager->updateProgressInLogsFileWithMsg(line, std::nullopt, false);
    }
    if (!error)
        return;
    // Every problem is noted, including those whose text is held back below.
    mLogsManager->noteFileProblem(*error);
    // Missing files and skipped items are collected and not logged at once.
    // taskCompleteStatusUpadateInAllLogFiles writes them together at the end of the run.
    if (error->errorCode() == OperationErrorCode::FileMissing || error->errorCode() == OperationErrorCode::PathNotFound
        || error->FailureType() == OperationFailureType::Skip) {
        QMutexLocker lock(&mSkipErrorLock);
        mSkipErrorStr += u'\n' + error->errorDescription();
        return;
    }
    mLogsManager->updateProgressInLogsFileWithMsg(error->errorDescription(), std::nullopt, false);
}

// Brings the logs to their end for a finished run. Everything the closing entry depends on is set
// before updateCompleteStatusInInLogFiles is called, so new steps that add to the summary belong
// above that call.
void SolvaneCoreOperationMainController::taskCompleteStatusUpadateInAllLogFiles(
    int status, const OperationProgressMessage &message, const std::optional<SolvaneCoreOperationStatsModel> &stats,
    const std::optional<SolvaneOperationErrorDataModel> &error)
{
    using Hooks = SolvaneCoreOperationsCoordinator::CompletionHooks;
    // A copy of the hooks, empty when there is no coordinator. Each hook is tested before use, as
    // any of them may be unset.
    const Hooks hooks = mCoordinator ? mCoordinator->completionHooks() : Hooks();
    const QString description = error ? error->errorDescription() : QString();
    const bool failed = status == 2; // the manager's failure
    // Recognised by the words of the error, not by a code. Changing that text where it is made
    // means changing it here and in the similar test at the end.
    if (failed && hooks.machineAdopted && description.contains(QLatin1String("Reason: Failed to get the device information.")))
        hooks.machineAdopted(mUserName, mProfileName, mUserObject.deviceID());
    // Any of these three account errors calls the hook, whatever the status is. The machine hooks,
    // in contrast, need a failed run.
    if (error && hooks.deviceTrustLost
        && (error->errorCode() == OperationErrorCode::AccountCancelledOrExpired
            || error->errorCode() == OperationErrorCode::PasswordMismatch
            || error->errorCode() == OperationErrorCode::AccountBlocked))
        hooks.deviceTrustLost(mUserName, mProfileName);
    QString skipped;
    {
        // Swapping takes the text and empties the member in one step under the lock, so a second
        // call does not log the same skips again.
        QMutexLocker lock(&mSkipErrorLock);
        skipped.swap(mSkipErrorStr);
    }
    // The collected items were passed over and did not fail the run, so "Error Info" is toned down
    // to "Info" in the log.
    if (!skipped.isEmpty())
        mLogsManager->updateProgressInLogsFileWithMsg(skipped.replace(QLatin1String("Error Info"), QLatin1String("Info")),
                                                      std::nullopt, false);
    // Asked of the manager now, at the end, so the log shows the throttle as it stands after any
    // change during the run.
    if (mOperationManager)
        mLogsManager->setBandwidthThrottleValue(mOperationManager->getBandwidthThrottleVale());
    mLogsManager->setNotifySpecialFailureState(mOperationManager && mOperationManager->chargesMissingBackupsetItems());
    // Has to come before the completion status, because it marks the denied folders in the run's
    // extra data.
    checkForPermissionDeniedFiles();
    mLogsManager->updateCompleteStatusInInLogFiles(status, OperationCompletionData{message, stats, error});
    // Called only after the logs are closed, so the run's record is complete before the account is
    // told that its machine is gone.
    if (failed && hooks.machineDeletedFromAccount && description.contains(QLatin1String("Reason: Device deleted from account.")))
        hooks.machineDeletedFromAccount(mUserName);
}

// Restores and continuous-protection backups are left out, and so is a run that never got a
// manager.
void SolvaneCoreOperationMainController::checkForPermissionDeniedFiles()
{
    if ((mOperationType != CoreOperationType::OnlineBackup && mOperationType != CoreOperationType::LocalBackup)
        || startType() == CoreOperationStartType::VornCDPStartType || !mOperationManager)
        return;
    if (mOperationManager->hasPermissionDeniedFolders())
        mOperationManager->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDPermissionDeniedBackupsetFolders);
}

// Several paths may report the end, such as a refusal or the manager. The atomic exchange lets the
// first through and turns the others away, so the coordinator hears of each run once.
void SolvaneCoreOperationMainController::processOperationCompletion()
{
    if (mCompletionProcessed.exchange(true))
        return;
    // Passes this controller along with the type and user, so the coordinator knows which run has
    // ended. It is the last thing done here.
    if (mCoordinator)
        mCoordinator->operationCompletedWithOperationType(int(mOperationType), mUserName, this);
}

void SolvaneCoreOperationMainController::operationDidStart()
{
    // Starts the clock for sendThrottledFileProgress, so the first file progress message goes out
    // only after a full interval.
    mProgressMsgTime = Timing::monotonicMs();
}

void SolvaneCoreOperationMainController::operationDidStartRetry()
{
    writeTraceWithString(QStringLiteral("Start retry"), false);
    sendTCPMessageWithData(opProgressDict().withProgressType(OperationProgressType::RetryStarted));
}

void SolvaneCoreOperationMainController::operationDidCompleteEngineFileGeneration()
{
    writeTraceWithString(QStringLiteral("Completed engine file generation"), false);
    sendTCPMessageWithData(opProgressDict().withProgressType(OperationProgressType::EngineListsWritten));
}

// Needs initializeOperationWithDetails to have run, since it hands over the account record,
// profile and model made there. The model is shared, not copied, so a state set by the manager is
// seen here at once. The delegate is a plain pointer, which the destructor takes back.
void SolvaneCoreOperationMainController::adoptOperationManager(const std::shared_ptr<SolvaneCoreOperationManager> &manager)
{
    setOperationManager(manager);
    manager->setControllerDelegate(this);
    manager->setContext(context());
    manager->setUserObject(userObject());
    manager->setProfile(profileName());
    manager->setOperationData(opModelDataPointer());
    manager->setNotifySpecialFailureState(false);
}

void SolvaneCoreOperationMainController::sendThrottledFileProgress(const OperationProgressDetails &details)
{
    {
        QMutexLocker lock(&mMessageLock);
        // Stored even when no message follows, so resendLastProgress can send the newest file and
        // not just the last one that got through.
        mLastRecord = details;
    }
    const qint64 now = Timing::monotonicMs();
    // A message goes out only when more than the interval has passed since the last; at exactly
    // the interval it is still held back. Dropped messages are not queued, as the next one carries
    // newer figures.
    if (now - mProgressMsgTime.load() <= kProgressIntervalMs)
        return;
    mProgressMsgTime = now;
    OperationProgressMessage message = opProgressDict().withProgressType(OperationProgressType::FileProgress);
    message.progressData = details;
    // Set just before sending, since pausing or finishing the lists may have changed the state
    // since the template was made.
    setRunState(message);
    sendTCPMessageWithData(message);
}

// To be called once for a controller, after adoptOperationManager: the manager is used without a
// null test, and the destructor waits for a single thread.
void SolvaneCoreOperationMainController::startManagerThread(const CoreOperationRequest &details)
{
    std::shared_ptr<SolvaneCoreOperationManager> manager = mOperationManager;
    // The thread holds its own share of the manager and its own copy of the request, so neither
    // can disappear under it while the run goes on.
    mManagerThread = QThread::create([manager, details] { manager->startOperationExecutionWithDetails(details); });
    mManagerThread->start();
}
