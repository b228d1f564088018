#include "operations/SolvaneDedupIndexSyncCheck.h"

#include "foundation/ProfileFileReads.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/HVDaemonUtility.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kOnline = QStringLiteral("Online");

std::optional<QString> readText(const QString &path)
{
    const std::optional<QByteArray> bytes = ProfileFileReads::readBytesAt(path);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

} // namespace

SolvaneDedupIndexSyncCheck::SolvaneDedupIndexSyncCheck(Account account, QString exchangeFolder,
                                                       HVBackupProgressLogger &logger)
    : mAccount(std::move(account)), mExchangeFolder(std::move(exchangeFolder)), mLogger(logger)
{
}

void SolvaneDedupIndexSyncCheck::trace(const QString &line) const
{
    if (mTrace)
        mTrace(line);
    else
        mLogger.logDaemonTrace(line, true);
}

void SolvaneDedupIndexSyncCheck::traceRunError(const QString &line) const
{
    if (mRunErrorTrace)
        mRunErrorTrace(line);
    else
        trace(line);
}

QString SolvaneDedupIndexSyncCheck::outputPath() const
{
    return mExchangeFolder + QStringLiteral("/indexCheck_OutData-0.txt");
}

QString SolvaneDedupIndexSyncCheck::errorPath() const
{
    return mExchangeFolder + QStringLiteral("/indexCheck_ErrorData-0.txt");
}

QString SolvaneDedupIndexSyncCheck::lastCreateTimePath() const
{
    const QString folder = EnumerationRequests::userFilePath(mAccount.userName, mAccount.profileName, QStringLiteral("UserFolder"));
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/LastCreateTime.txt");
}

QStringList SolvaneDedupIndexSyncCheck::checksumArgumentsForOutPutFilePath(const QString &output, const QString &error,
                                                                          const QString &passwordFile,
                                                                          const QString &keyFile) const
{
    const QString port = mSyncCheckRetryCount != 0 && !mRunnerRetries ? QStringLiteral("--port=4437")
                         : mAccount.port.startsWith(QLatin1String("--port=")) ? mAccount.port
                                                                              : QStringLiteral("--port=") + mAccount.port;
    const QString fileIndex = QStringLiteral("--file-index64=") + HVDaemonUtility::getFileIndexForDedupUser(mAccount.userName);
    // The proxy takes one place (its password goes by file, after it).
    const QStringList proxy = mProxyArguments.isEmpty() ? QStringList{QStringLiteral("--proxy=")} : mProxyArguments;
    QStringList arguments{QStringLiteral("--encode"), QStringLiteral("--xml-output"), QStringLiteral("--search")};
    if (mScheduled)
        arguments << QStringLiteral("--app-index64") << fileIndex << QStringLiteral("--device-id=") + mAccount.deviceID << proxy
                  << QStringLiteral("--o=") + output << QStringLiteral("--e=") + error;
    else
        arguments << fileIndex << QStringLiteral("--app-index64") << QStringLiteral("--device-id=") + mAccount.deviceID
                  << QStringLiteral("--o=") + output << QStringLiteral("--e=") + error << proxy;
    arguments << QStringLiteral("--password-file=") + passwordFile << QStringLiteral("--pvt-key=") + keyFile << port
              << QStringLiteral("%1@%2::home/")
                     .arg(mAccount.userName.toLower(), mIsDNSRetryError && !mRunnerRetries ? mAccount.serverIP : mAccount.vornServerIP);
    return arguments;
}

SolvaneDedupIndexSyncCheck::Result SolvaneDedupIndexSyncCheck::performSyncCheckWithIndexCommand()
{
    if (mMayContinue && !mMayContinue())
        return Result::Stopped;
    const QString starting = QStringLiteral("call performSyncCheckWithIndexCommand for creating LastCreateTime.txt ");
    // The dedup trace's line has no final blank.
    if (mDedupTrace)
        mDedupTrace(starting.trimmed());
    else
        trace(starting);
    if (mAccount.deviceID.isEmpty())
        return Result::Proceed;

    // A backup's exchange folder lies in its run folder, which is root's;
    // one below the home is walked from there without following a link.
    QString home = Paths::homeHolding(mAccount.profileName, mExchangeFolder);
    if (home.isEmpty())
        home = QFileInfo(QDir::cleanPath(mExchangeFolder)).path();
    SafeFs::FolderOptions options;
    options.mode = 0700;
    QString why;
    if (!SafeFs::makeFolders(home, mExchangeFolder, options, &why)) {
        traceRunError(QStringLiteral("Task Error occurred during app index(sync check) command = %1\n").arg(why));
        return onFailure(why, true);
    }
    SafeFs::removeFile(home, outputPath());
    SafeFs::removeFile(home, errorPath());

    SecretFiles secrets;
    const QString passwordFile =
        mAccount.encodedPwd.isEmpty() ? QString() : secrets.write(QStringLiteral("password"), mAccount.encodedPwd.toUtf8());
    const QString keyFile =
        mAccount.encodedPrivKey.isEmpty() ? QString() : secrets.write(QStringLiteral("key"), mAccount.encodedPrivKey.toUtf8());

    SVCommandExcecuter runner;
    runner.setCommandString(HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")));
    runner.setCommandArguments(checksumArgumentsForOutPutFilePath(outputPath(), errorPath(), passwordFile, keyFile));
    runner.setServerIP(mRunnerRetries ? mAccount.serverIP : QString());
    runner.setVornServerIP(mRunnerRetries ? mAccount.vornServerIP : QString());
    if (mDedupTrace)
        mDedupTrace(mScheduled ? QStringLiteral("performSyncCheckWithIndexCommand for Schedule backup")
                               : QStringLiteral("performSyncCheckWithIndexCommand for Interactive backup"));
    QString taskError;
    qint32 pid = 0;
    runner.excecute(&taskError, &pid);
    secrets.remove();

    const std::optional<QString> errorFile = readText(errorPath());
    if (taskError.isEmpty() && errorFile && errorFile->isEmpty()) {
        parseIndexResponseForDedupUser(outputPath());
        return Result::Proceed;
    }
    if (taskError.isEmpty()) {
        traceRunError(QStringLiteral("Error occurred during app index(sync check) command = %1\n").arg(errorFile.value_or(QString())));
        return onFailure(errorFile.value_or(QString()).trimmed(), false);
    }
    traceRunError(QStringLiteral("Task Error occurred during app index(sync check) command = %1\n").arg(taskError));
    return onFailure(taskError, true);
}

SolvaneDedupIndexSyncCheck::Result SolvaneDedupIndexSyncCheck::onFailure(const QString &text, bool taskError)
{
    if (!taskError) {
        if (mCriticalCheck) {
            if (const std::optional<QString> message = mCriticalCheck(text)) {
                trace(QStringLiteral(" Error while synch check:%1 ").arg(text));
                mErrorText = *message;
                return Result::Critical;
            }
        } else {
            SolvaneOperationErrorDataModel model;
            model.errorDescriptionForSyncCheckErrors(text);
            if (model.FailureType() == OperationFailureType::Critical) {
                trace(QStringLiteral(" Error while synch check:%1 ").arg(text));
                mErrorText = model.errorDescription().isEmpty() ? text : model.errorDescription();
                return Result::Critical;
            }
        }
        if (text.contains(QLatin1String("svvorn: getaddrinfo"), Qt::CaseInsensitive))
            mIsDNSRetryError = true;
    }
    ++mSyncCheckRetryCount;
    if (mSyncCheckRetryCount < kMaximumRuns) {
        // The wait is cut into seconds so that a stop is heard meanwhile.
        for (qint64 waited = 0; waited < mRetryWaitMs; waited += 1000) {
            if (mMayContinue && !mMayContinue())
                return Result::Stopped;
            Timing::sleepMs(std::min<qint64>(1000, mRetryWaitMs - waited));
        }
        if (mMayContinue && !mMayContinue())
            return Result::Stopped;
        return performSyncCheckWithIndexCommand();
    }
    // Sync marks that cannot be checked are not trusted: every file is
    // uploaded or linked again.
    const bool reset = resetAllFiles();
    // A scheduled check words the reset after a failure of the utility's
    // own start or run ("exceeded") apart from one its error file told.
    trace(QStringLiteral("Resetting backup status of all files to 1 as retry count for sync check command %1 3 "
                         "(insertedSuccesfully = %2)\n")
              .arg(mScheduled && taskError ? QStringLiteral("exceeded") : QStringLiteral("execeeded"))
              .arg(int(reset)));
    return Result::Proceed;
}

bool SolvaneDedupIndexSyncCheck::resetAllFiles()
{
    if (mChangesSeen)
        mChangesSeen({}, {}, true);
    // A run that keeps its sync marks in memory only has reset them all.
    if (!mDb)
        return bool(mChangesSeen);
    if (mChecksumComplete && !mChecksumComplete())
        mDb->resetBackupStatusForAllFilesInCacheDBHvfileForProfile(mAccount.profileName, kOnline);
    return mDb->resetBackupStatusForAllFilesInHvfileForProfile(mAccount.profileName, kOnline);
}

void SolvaneDedupIndexSyncCheck::parseIndexResponseForDedupUser(const QString &path)
{
    const std::optional<QString> text = readText(path);
    if (!text || text->isEmpty())
        return;
    QStringList files;
    QStringList folders;
    QVariantList accountFiles;
    QString newIndex;
    bool rebuilt = false;
    for (const QString &line : text->split(u'\n')) {
        if (mMayContinue && !mMayContinue())
            break;
        if (line.size() < kLineMinimum)
            continue;
        DedupFileIndexData record;
        if (HVSYNCParser::ParseLineStr(line, record, 0) != 0)
            continue;
        bool number = false;
        if (record.index().toLongLong(&number) == -1 && number) {
            rebuilt = true;
            break;
        }
        if (record.restype() == QLatin1String("F")) {
            files << record.fname();
            QVariantMap entry{{QStringLiteral("fileName"), record.fname()}};
            if (!record.fullpath_seekid().isEmpty())
                entry.insert(QStringLiteral("fullPathSeekID"), record.fullpath_seekid());
            accountFiles << entry;
        } else if (record.restype() == QLatin1String("D")) {
            // Folders are named as the index stores them, with a final "/".
            const QString folder = record.fname();
            folders << (folder.endsWith(u'/') ? folder : folder + u'/');
        }
        if (!record.last_recreate_time().isEmpty()) {
            const QString stored = lastCreateTimePath();
            const std::optional<QString> before = stored.isEmpty() ? std::nullopt : readText(stored);
            if (!before || !HVDaemonUtility::compareDates(before->trimmed(), record.last_recreate_time())) {
                AtomicFile::Options options;
                options.mode = 0600;
                options.trustedBase = Paths::homeFolder(mAccount.profileName);
                QString why;
                if (!stored.isEmpty() && !AtomicFile::write(stored, record.last_recreate_time().toUtf8(), options, &why))
                    trace(QStringLiteral("LastCreateTime.txt not written: %1").arg(why));
                if (mDedupTrace)
                    mDedupTrace(QStringLiteral("performSyncCheckWithIndexCommand response reset all files backup status to 1"));
                rebuilt = true;
            }
            if (!record.index().isEmpty())
                newIndex = record.index();
        }
    }
    if (rebuilt) {
        resetAllFiles();
        return;
    }
    // Without a new position nothing is stored, and the account database
    // keeps its records (the next check names the changes again); what the
    // reply named as changed is still changed here.
    if (!newIndex.isEmpty())
        HVDaemonUtility::setFileIndexForDedupUser(mAccount.userName, newIndex);
    if (files.isEmpty() && folders.isEmpty())
        return;
    if (mChangesSeen)
        mChangesSeen(files, folders, false);
    if (newIndex.isEmpty() && !mMarkWithoutPosition)
        return;
    const bool complete = !mChecksumComplete || mChecksumComplete();
    if (mDb) {
        if (!files.isEmpty()) {
            if (!complete)
                mDb->updateStatusinCacheDBForFilePaths(files, mAccount.profileName, kOnline, true);
            mDb->updateStatusinDBForFilePaths(files, mAccount.profileName, kOnline, true);
        }
        if (!folders.isEmpty()) {
            if (!complete)
                mDb->updateBackupStatusInCacheDBHvfileForFolderPaths(folders, mAccount.profileName, kOnline);
            mDb->updateBackupStatusInHvfileForFolderPaths(folders, mAccount.profileName, kOnline);
        }
    }
    if (mAccountDb && !newIndex.isEmpty()) {
        if (!accountFiles.isEmpty())
            mAccountDb->updateRecordsAccountDBForIndexingWithFiles(accountFiles, mAccount.profileName, kOnline);
        if (!folders.isEmpty()) {
            mAccountDb->updateRecordsInHvfolderAndHvfileForFolderPaths(folders, mAccount.profileName, kOnline);
            // The files of the folders below went with them on the server:
            // no link may point there any more.
            mAccountDb->removeDeletedFilesFromAccountDBHvfile_cleanup(folders, mAccount.profileName, kOnline);
        }
    }
}
