#include "backup/ArchiveCleanupDeletion.h"

#include "shared/OnlineLogController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "logs/LogNode.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kOperation = QStringLiteral("Archive Cleanup");
// The day log's operation code of an archive cleanup.
const QString kDayLogOptype = QStringLiteral("18");

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); }

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

} // namespace

// ---- Default hooks ----------------------------------------------------------------------------------------

bool ArchiveCleanupDeletionHooks::isVornUser() const { return User::sharedUser()->isVornUser(); }
bool ArchiveCleanupDeletionHooks::isDedupServer() const { return HVUtility::isDedupServer(); }
QString ArchiveCleanupDeletionHooks::userName() const { return User::sharedUser()->UserName(); }
QString ArchiveCleanupDeletionHooks::mpcName() const
{
    // The computer's folder on the server, as the backups name it: none
    // when the account's computers share the top ("2"), else the chosen
    // folder name or the machine's.
    const QString user = User::sharedUser()->UserName();
    const QVariantMap entry =
        PropertyList::readDictionary(SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::MultiplePCStateFilePath))
            .value(user)
            .toMap();
    if (entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("2"))
        return QStringLiteral("/");
    QString name = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
    if (name.isEmpty())
        name = HVUtility::machineName();
    return name.isEmpty() ? QStringLiteral("/") : u'/' + name;
}
void ArchiveCleanupDeletionHooks::postLogNotification(const BackupLogNotice &notice)
{
    notice.post(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
}
QString ArchiveCleanupDeletionHooks::consoleUserName() const { return HVUtility::ownUserName(); }
QString ArchiveCleanupDeletionHooks::sessionLogsFolder() const
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SessionLogsNewFolderPath);
}
QString ArchiveCleanupDeletionHooks::dayLogFolder() const
{
    const QString root = sessionLogsFolder();
    return root.isEmpty() ? QString() : root + QStringLiteral("/LOGXML");
}
QString ArchiveCleanupDeletionHooks::executorPath() const
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")));
}

void ArchiveCleanupDeletion::traceUnsentMessage(const ArchiveCleanupMessage &message)
{
    // A run without the program's wiring has no daemon to tell: say so
    // rather than let the path look reported.
    trace(QStringLiteral("Archive cleanup: no daemon link, delete msg not sent for file: %1").arg(message.filePath.value_or(QString())));
}

// ---- The run ------------------------------------------------------------------------------------------------

ArchiveCleanupDeletion::ArchiveCleanupDeletion(QObject *parent) : QObject(parent) {}

ArchiveCleanupDeletion::~ArchiveCleanupDeletion()
{
    if (mVorn) {
        mVorn->setDelegate(nullptr);
        mVorn->cancelDelete();
    }
    if (mRsync) {
        mRsync->setDelegate(nullptr);
        mRsync->cancelDelete();
    }
}

QStringList ArchiveCleanupDeletion::listPaths(const QString &text)
{
    QStringList paths = text.split(u'\n');
    if (!paths.isEmpty() && paths.last().isEmpty())
        paths.removeLast();
    return paths;
}

QString ArchiveCleanupDeletion::shownStoragePath(const QString &reported, bool dedup)
{
    // A deduplicating account's items are named from the account's top
    // (the device goes to the utility in an argument of its own, and the
    // cleanup's target has no folder): the whole path is the user's.
    const QString shown = DeletedPathsHandOver(dedup, DeletedPathsHandOver::DedupNaming::FromAccountTop).shownPath(reported);
    if (!dedup)
        return shown;
    const QString clean = QDir::cleanPath(shown);
    return u'/' + (clean == QLatin1String(".") ? QString() : clean);
}

void ArchiveCleanupDeletion::writeSession(const QString &text, bool flush)
{
    if (!mSessionFile.isEmpty())
        HVBackupProgressLogger::progressLogger()->writeSessionLog(text, mSessionFile, flush);
}

bool ArchiveCleanupDeletion::sync(const QString &classicListText)
{
    if (mRunning)
        return false;
    const bool vorn = mHooks->isVornUser();
    indicatorRunning = true;
    deleteButtonEnabled = false;

    QString text = classicListText;
    if (vorn) {
        QFile list(mCleanupListPath);
        text = list.open(QIODevice::ReadOnly) ? QString::fromUtf8(list.readAll()) : QString();
    }
    const QStringList paths = listPaths(text);
    if (paths.isEmpty()) {
        indicatorRunning = false;
        deleteButtonEnabled = true;
        emit changed();
        return false;
    }

    // The session log, private to the user.
    mSessionFile.clear();
    const QString root = mHooks->sessionLogsFolder();
    if (!root.isEmpty() && QFileInfo(root).isDir() && makePrivateFolder(root + u'/' + kOperation)) {
        const QString path = QStringLiteral("%1/%2").arg(root + u'/' + kOperation, HVUtility::getLogTime());
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
            mSessionFile = path;
        }
    }
    if (mSessionFile.isEmpty())
        trace(QStringLiteral("Archive cleanup: the session log could not be made below %1").arg(root));
    writeSession(QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                      HVUtility::bundleVersion()));
    writeSession(QStringLiteral("Username: %1\n").arg(mHooks->userName()));
    writeSession(QStringLiteral("Start Time: %1\n").arg(HVUtility::getSessionLogTime()));

    mACTotalFileCount = paths.size();
    trace(QStringLiteral("Archive cleanup total files considered : %1").arg(mACTotalFileCount));
    trace(QStringLiteral("Delete Operation for files: %1").arg(paths.size()));
    preparingTextVisible = true;
    deletingTextVisible = false;
    mStartTime = HVUtility::getSessionLogTime();
    mRunning = true;
    mRenamedFolder = false;
    // Classic accounts' items are listed like a deduplicating account's:
    // local paths, one a line, without the computer's folder. A
    // deduplicating account's utility names them from the account's top,
    // as the shown path does.
    mDeletedItems = vorn && mHooks->isDedupServer()
        ? DeletedPathsHandOver(true, DeletedPathsHandOver::DedupNaming::FromAccountTop)
        : DeletedPathsHandOver(!vorn);
    emit changed();

    startController(vorn, paths);
    return true;
}

void ArchiveCleanupDeletion::startController(bool vorn, const QStringList &paths)
{
    if (vorn) {
        if (!mVorn) {
            mVorn = new VornDeleteController(this);
            mVorn->setDelegate(this);
        }
        mVorn->setExecutorPath(mHooks->executorPath());
        // The paths are named from the account's top when the computer has
        // no folder of its own there.
        const QString mpc = mHooks->mpcName();
        // The utility's target already ends in "/": the folder follows
        // without one of its own.
        mVorn->setDestinationPath(mHooks->isDedupServer() || mpc == QLatin1String("/") ? QString() : mpc.mid(1));
        mVorn->setIsArchiveCleanup(true);
        mVorn->startDelete(paths);
    } else {
        if (!mRsync) {
            mRsync = new RSyncDeleteController(this);
            mRsync->setDelegate(this);
        }
        mRsync->startDelete(paths);
    }
}

void ArchiveCleanupDeletion::cancel()
{
    if (mVorn && mVorn->isRunning())
        mVorn->cancelDelete();
}

// The online session log of the run, for every kind of account: its
// status and closing lines reach the account's logs either way.
static OnlineLogController *onlineLog(const ArchiveCleanupDeletionHooks *)
{
    return OnlineLogController::programLog();
}

void ArchiveCleanupDeletion::started()
{
    if (OnlineLogController *online = onlineLog(mHooks))
        online->beginOperation(mStartTime);
    preparingTextVisible = false;
    deletingTextVisible = true;
    mHooks->setBackupOrDeleteInProgress(true);
    emit changed();
}

void ArchiveCleanupDeletion::logDeleted(const QString &shown, bool toOnlineLog)
{
    const QString line = QStringLiteral("Deleted [%1] File: %2").arg(HVUtility::getSessionLogTime().toUpper(), shown);
    writeSession(line, false);
    HVBackupProgressLogger::progressLogger()->logSyncInteractiveSession(line, false);
    if (!toOnlineLog)
        return;
    if (OnlineLogController *online = onlineLog(mHooks))
        online->AppendOperationMessage(line);
}

void ArchiveCleanupDeletion::deleteDidReceiveData(const QString &name)
{
    if (mRenamedFolder)
        return;
    logDeleted(shownStoragePath(name, mHooks->isDedupServer()));
    mDeletedItems.add(name);
}

void ArchiveCleanupDeletion::deleteDidReceiveData(const QList<QVariantMap> &entries)
{
    for (const QVariantMap &entry : entries) {
        // A classic run's deleted lines stay in its own session file; its
        // online log holds the run's status and closing line.
        const QString path = entry.value(QStringLiteral("FilePath")).toString().mid(1);
        logDeleted(path, false);
        mDeletedItems.add(path);
    }
}

void ArchiveCleanupDeletion::deleteDidReceiveErrors(const QString &name)
{
    if (!name.isEmpty()) {
        writeSession(QStringLiteral("\nFailed deleting file: %1").arg(name));
        BackupLogNotice notice;
        notice.opType = QStringLiteral("Delete");
        notice.object = QStringLiteral("DeleteOperationDidReceiveError");
        notice.status = QStringLiteral("Error");
        notice.startTime = mStartTime;
        notice.endTime = QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy HH:mm:ss"));
        notice.totalFileCount = mACTotalFileCount;
        notice.archiveCleanupSessionFile = mSessionFile;
        notice.userName = mHooks->userName();
        mHooks->postLogNotification(notice);
    }
}

bool ArchiveCleanupDeletion::deleteFilesForRenamedmpc(const QString &text)
{
    // The server moved the computer's folder: what was deleted where is not
    // known, so nothing is reported deleted and the run ends as failed.
    trace(QStringLiteral("Archive cleanup: the computer's folder changed on the server (%1)").arg(text));
    mRenamedFolder = true;
    if (mVorn)
        mVorn->cancelDelete();
    return true;
}

void ArchiveCleanupDeletion::deleteFilesFromCleanupTablesForFilePath(const QString &path)
{
    if (mRenamedFolder)
        return;
    ArchiveCleanupMessage message;
    message.profile = mHooks->consoleUserName();
    message.userName = mHooks->userName();
    message.state = QStringLiteral("deleted");
    message.filePath = path;
    trace(QStringLiteral("Sending delete msg for file: %1").arg(path));
    mHooks->sendArchiveCleanup(message);
}

void ArchiveCleanupDeletion::removeCleanupList()
{
    if (!mCleanupListPath.isEmpty() && QFile::exists(mCleanupListPath)) {
        QFile::setPermissions(mCleanupListPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(mCleanupListPath);
    }
}

void ArchiveCleanupDeletion::dayRecord(const QString &status)
{
    const QString folder = mHooks->dayLogFolder();
    if (folder.isEmpty() || !makePrivateFolder(folder))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString dayFile =
        folder + u'/' + OperationLogDayFile::fileNameForDate(now.date(), OperationLogDayFile::Kind::Ordinary);
    LogNode node;
    node.setDatetime(QLocale::c().toString(now, QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
    node.setUname(mHooks->userName());
    node.setStatus(status);
    node.setFiles(QString::number(mACTotalFileCount));
    node.setFilesinsync(QStringLiteral("0"));
    node.setDuration(HVUtility::getSessionDurationWithStartDate(mStartTime, HVUtility::getSessionLogTime()));
    node.setOptype(kDayLogOptype);
    node.setContent(QStringLiteral("Ref : Username - %1!!!%2 Start Time : %3!!!")
                        .arg(mHooks->userName(), kOperation, mStartTime));
    node.setLogfile(mSessionFile.isEmpty() ? QStringLiteral("No File") : mSessionFile);
    node.setLpath(mSessionFile.isEmpty() ? QStringLiteral("No File") : QFileInfo(mSessionFile).fileName());
    node.setLogname(QFileInfo(dayFile).completeBaseName());
    OperationLogDayFile::WriteOptions options;
    // Nothing below the home is followed through a link.
    const QString home = QDir::homePath();
    options.trustedBase = dayFile.startsWith(home + u'/') ? home : folder;
    QString error;
    if (!OperationLogDayFile::append(dayFile, node, options, &error))
        trace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
}

void ArchiveCleanupDeletion::endCommon()
{
    mRunning = false;
    removeCleanupList();
    handOverDeletedItems();
    mHooks->notifyDaemonBackup();
    mHooks->setBackupOrDeleteInProgress(false);
}

void ArchiveCleanupDeletion::handOverDeletedItems()
{
    // Also after a failure or a cancel: what the server reported deleted
    // is gone from the account.
    if (mDeletedItems.isEmpty())
        return;
    const QString user = mHooks->userName();
    QString error;
    if (mDeletedItems.write(user, &error)) {
        trace(QStringLiteral("Archive cleanup: deleted items handed over in %1").arg(mDeletedItems.filePath(user)));
        mHooks->sendDeleteFilesFromDB(DeletedPathsHandOver::message(mHooks->consoleUserName(), user));
    } else
        trace(QStringLiteral("Archive cleanup: the deleted items were not handed over: %1").arg(error));
    mDeletedItems.clear();
}

void ArchiveCleanupDeletion::finished()
{
    if (mRenamedFolder) {
        failed(EngineFailure::read(QStringLiteral("Unable to perform the delete operation.")));
        return;
    }
    trace(QStringLiteral("deleteDidFinishSuccessfully"));
    endCommon();
    writeSession(QString());   // the buffered deleted lines
    writeSession(QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime()));
    writeSession(QStringLiteral("\nDeleted successfully"));
    writeSession(QString(50, u'-') + u'\n');
    trace(QStringLiteral("Deleted successfully"));
    if (OnlineLogController *online = onlineLog(mHooks)) {
        online->AppendOperationMessage(QStringLiteral("Deleted successfully"));
        online->setOperationStatus(QStringLiteral("Success"));
    }
    mHooks->sessionLogsUpload(
            {{QStringLiteral("opType"), QStringLiteral("Delete")}, {QStringLiteral("logFilePath"), mSessionFile}});
    dayRecord(QStringLiteral("Success"));
    deletingTextVisible = false;
    indicatorRunning = false;
    deleteButtonEnabled = true;
    emit changed();
    emit closeWindow();
}

void ArchiveCleanupDeletion::failed(const EngineFailure &failure)
{
    const QString &reason = failure.text;
    trace(QStringLiteral("deleteDidFailWithError = %1\n").arg(reason));
    endCommon();
    writeSession(QString());
    if (failure.is(FailureKind::None)) {
        // A failure on thumbnail files only: nothing to tell.
    } else if (failure.is(FailureKind::AccountCancelled)) {
        mHooks->logOutOnAccountCancel(reason);
    } else if (failure.is(FailureKind::DeviceMissing)) {
        mHooks->logoutOnMachineAdopt();
    } else if (failure.is(FailureKind::DeviceDeleted)) {
        mHooks->logoutOnComputerDelete(
            QStringLiteral("Unable to connect to Solvane. Reason: Device is deleted/removed. Please login and create new "
                           "device id or link to an existing device."),
            mHooks->userName());
    } else {
        const QString line = QStringLiteral("\nDelete operation failed with error: %1").arg(reason);
        writeSession(line);
        HVBackupProgressLogger::progressLogger()->logSyncInteractiveSession(line, true);
        if (OnlineLogController *online = onlineLog(mHooks)) {
            online->AppendOperationMessage(line);
            online->setOperationStatus(QStringLiteral("Failure"));
        }
        mHooks->sessionLogsUpload(
            {{QStringLiteral("opType"), QStringLiteral("Delete")}, {QStringLiteral("logFilePath"), mSessionFile}});
        writeSession(QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime()));
        dayRecord(QStringLiteral("Failure"));
    }
    deletingTextVisible = false;
    indicatorRunning = false;
    deleteButtonEnabled = true;
    emit changed();
    emit closeWindow();
    if (failure.is(FailureKind::EncryptionVerification))
        mHooks->showEncryptionVerificationFailed();
}

void ArchiveCleanupDeletion::deleteDidCancel(VornDeleteController *)
{
    if (mRenamedFolder) {
        failed(EngineFailure::read(QStringLiteral("Unable to perform the delete operation.")));
        return;
    }
    endCommon();
    writeSession(QString());
    writeSession(QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime()));
    dayRecord(QStringLiteral("Cancelled"));
    // The window stays; its button stays disabled until it is closed.
    indicatorRunning = false;
    deletingTextVisible = false;
    emit changed();
}
