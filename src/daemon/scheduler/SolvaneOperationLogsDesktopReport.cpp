// The desktop backup report of an online backup or restore: the
// operation's own session-log writer (one per operation, so that no
// account's logs go up with another's credentials), the session record
// and text log uploaded to the account's log folder, "BackupTime.txt" and
// "FileCountInfo.plist" for the system-information upload, and the
// dashboard summary of backups.
#include "scheduler/SolvaneOperationLogsController.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "records/SolvaneOperationDataModel.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QFileInfo>
#include <QXmlStreamWriter>

namespace {

bool isReportedOperation(const SolvaneOperationDataModel *op)
{
    return op && (op->type() == CoreOperationType::OnlineBackup || op->type() == CoreOperationType::OnlineRestore);
}

// A folder of the report in the profile's home, made from the home down
// without following links; false where a link or a non-folder is in the way.
bool makeReportFolder(const QString &profile, const QString &path, const std::optional<uid_t> &owner)
{
    const QString home = Paths::homeHolding(profile, path);
    if (home.isEmpty())
        return false;
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = owner;
    return SafeFs::makeFolders(home, QDir::cleanPath(path), options).valid();
}

QString singleLineFeeds(QString text)
{
    while (text.contains(QStringLiteral("\n\n")))
        text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    return text;
}

} // namespace

QString SolvaneOperationLogsController::dashboardStatusLetter(const QString &status)
{
    if (status == QLatin1String("Success"))
        return QStringLiteral("S");
    if (status == QLatin1String("Failure"))
        return QStringLiteral("F");
    return QStringLiteral("C");
}

QString SolvaneOperationLogsController::desktopReportUploadFolder() const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    files.setSolvaneUserName(mUser.userName());
    const QString root = files.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    const QString computer = mUser.mpcName().isEmpty() ? HVUtility::currentMachineName() : mUser.mpcName();
    if (root.isEmpty() || !Paths::isSafeName(computer))
        return QString();
    return root + QStringLiteral("/SessionUpload/") + computer + u'/';
}

void SolvaneOperationLogsController::initializeDesktopBackupReport()
{
    QMutexLocker lock(&mLock);
    mDesktopReport.reset();
    if (!isReportedOperation(mOpData.get()) || !Paths::isSafeName(mUser.userName()))
        return;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    files.setSolvaneUserName(mUser.userName());
    const QString root = files.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    if (root.isEmpty())
        return;
    auto writer = std::make_unique<ClientOnlineLogController>();
    writer->setProfileName(mLogs.profile);
    // The report's folders lie in the user's home: made without following
    // links, and no report at all where a link stands in their way.
    const QString sessions = root + QStringLiteral("/SessionUpload/Int");
    const QString upload = desktopReportUploadFolder();
    if (upload.isEmpty() || !makeReportFolder(mLogs.profile, sessions, mOwner)
        || !makeReportFolder(mLogs.profile, upload, mOwner)) {
        trace(QStringLiteral("No desktop backup report: its folders in %1 cannot be made safely").arg(root));
        return;
    }
    writer->setFileOwner(mOwner);
    writer->SetSessionPath(sessions);
    writer->setOperationStartTime(mLogs.startTime);
    writer->setOperationStatus(mLogs.status);
    writer->SetUserName(mUser.userName());
    // rsync takes a classic account's own password.
    writer->SetPassword(mUser.serverType() == AccountServerType::Rsync ? mUser.password() : mUser.encodedPwd());
    writer->SetPrivateKeyPath(mUser.encodedPrivKey());
    writer->SetServerIP(mUser.vornServerIP());
    writer->setNewServerIP(mUser.serverIP());
    writer->SetPort(mUser.port());
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(mUser.userName(), mLogs.profile);
    writer->SetExecuterPath(Paths::standardize(HVLocalizedString(
        type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings ? QStringLiteral("ExecuterPathDedupVorn")
                                                                                    : QStringLiteral("ExecuterPathVorn"))));
    if (mOpData->startType() == CoreOperationStartType::VornCDPStartType) {
        writer->setIsCDP(true);
        writer->setSingleSessionFilePerDay(true);
    }
    // The uploads take the profile's proxy, as the operation's own runs do.
    writer->setProxyArgument(ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(
        SchedulerFiles::pathForKey(QStringLiteral("ProxySetting"), Paths::homeFolder(mLogs.profile), {}))));
    writer->SetVornUser(mUser.serverType() != AccountServerType::Rsync);
    writer->SetDefaultKeyFlag(mUser.isDefaultKeyAccount());
    writer->setMpcName(mUser.mpcName());
    mDesktopReport = std::move(writer);
}

void SolvaneOperationLogsController::updateTaskCompleteStatusInDesktopBackupReport()
{
    QMutexLocker lock(&mLock);
    if (!mDesktopReport)
        return;
    trace(QStringLiteral("Update task complete status in desktop Backup Report"));
    flushSessionLines();
    // The session text goes up with this report: the success lines of
    // files the utility failed afterwards leave it first (the details log
    // drops them at its own end).
    if (!mUpdateRetainEntries.isEmpty())
        mDesktopReport->removeSuccessFileEntries(mUpdateRetainEntries);
    ClientOnlineLogController &writer = *mDesktopReport;
    if (!mLogs.opExtraData.isEmpty())
        writer.AppendOperationMessage(singleLineFeeds(mLogs.opExtraData));
    if (!mLogs.errorStr.isEmpty())
        writer.AppendOperationMessage(singleLineFeeds(mLogs.errorStr));
    if (mOpData->type() == CoreOperationType::OnlineBackup)
        writer.AppendOperationMessage(QStringLiteral("Bandwidth throttle value: %1").arg(mBandwidthThrottle));
    writer.AppendOperationMessage(QString(71, u'-'));
    writer.setOperationStatus(mLogs.status);

    const QString folder = desktopReportUploadFolder();
    const QString computer = mUser.mpcName().isEmpty() ? HVUtility::currentMachineName() : mUser.mpcName();
    if (folder.isEmpty() || !makeReportFolder(mLogs.profile, folder, mOwner))
        return;

    // The session record: the day log's fields, then the time and the start text.
    QString record;
    {
        QXmlStreamWriter xml(&record);
        xml.setAutoFormatting(true);
        xml.writeStartElement(QStringLiteral("record"));
        xml.writeTextElement(QStringLiteral("uname"), mUser.userName());
        xml.writeTextElement(QStringLiteral("status"), mLogs.status);
        xml.writeTextElement(QStringLiteral("duration"),
                             HVUtility::getSessionDurationWithStartDate(mLogs.startTime, mLogs.endTime));
        xml.writeStartElement(QStringLiteral("content"));
        xml.writeCDATA(recordContent());
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("lpath"));
        xml.writeCDATA(sessionTextLogName());
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("datetime"),
                             QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")));
        xml.writeTextElement(QStringLiteral("optype"), mLogs.isIntOrSchForBackupStr);
        xml.writeEndElement();
    }
    writer.AppendMessageSessionUpload(record.trimmed() + u'\n', folder,
                                      QStringLiteral("/backup_restore_logs_do_not_delete/") + computer);

    // The end time of the last operation, and its counts.
    const QDateTime end = QLocale::c().toDateTime(mLogs.endTime, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    const QString backupTime = QLocale::c().toString(end, mUser.serverType() == AccountServerType::Rsync ? QStringLiteral("MM-dd-yyyy hh:mm:ss")
                                                                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    SchedulerFiles::writeUserFile(folder + QStringLiteral("BackupTime.txt"), backupTime.toUtf8(), mOwner);
    QVariantMap counts{{QStringLiteral("opType"), mLogs.operationDetailName}};
    const auto put = [&](const char *key, quint64 n) {
        if (n != 0)
            counts.insert(QLatin1String(key), QString::number(n));
    };
    put("FileCount", mStats.fileCountConsideredForEngine());
    if (mStats.fileCountConsideredForEngine() != 0)
        counts.insert(QStringLiteral("totalSize"),
                      HVUtility::formatedFileSizeAsString(qulonglong(mStats.totalBackedUpSizeConsideredForEngine())));
    put("SuccessCount", mStats.fileCountSuccessForEngine());
    put("AlreadyPresent", mStats.fileCountSyncForEngine());
    put("FailureCount", mStats.fileCountFailureForEngine());

    if (mOpData->type() == CoreOperationType::OnlineBackup && mOpData->startType() != CoreOperationStartType::VornCDPStartType
        && mUser.serverType() != AccountServerType::Rsync) {
        // Off the operation's path: its end, and the next start of its
        // slot, never wait for the dashboard server.
        const QString name = mOpData->operationNameForTrace();
        ClientOnlineLogController::postDashboardInfoforUser(
            mUser.userName(), mUser.password(), 2, dashboardStatusLetter(mLogs.status),
            mLogs.operationDetailName, counts.value(QStringLiteral("totalSize")).toString(), backupTime, computer,
            qint64(mStats.fileCountConsideredForEngine()), qint64(mStats.fileCountSuccessForEngine()),
            qint64(mStats.fileCountFailureForEngine()), qint64(mStats.fileCountSyncForEngine()), [name](bool posted) {
                if (!posted)
                    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                        QStringLiteral("[%1] The dashboard summary did not reach the dashboard server ").arg(name), false);
            },
            2, OnlineLogUploader::kDaemonDashboardProxyRefusal);
    }
    SchedulerFiles::writeUserFile(folder + QStringLiteral("FileCountInfo.plist"), PropertyList::toData(counts), mOwner);
}

QString SolvaneOperationLogsController::sessionTextLogName() const
{
    const QString sessionFile = mDesktopReport ? mDesktopReport->OperationSessionFile() : QString();
    return sessionFile.isEmpty() ? QStringLiteral("NO File") : QFileInfo(sessionFile).fileName();
}
