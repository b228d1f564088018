/*
 * Runs an upload by handing an external utility its list, secrets and options, then turns what the
 * utility reports into a return code and delegate calls. BackupData does this in one blocking
 * sequence and admits one run at a time through mRunning. stopRun is meant to be called while that
 * sequence runs, so the two share mStopped and mActiveRun under mRunLock.
 */
#include "utility/Backup.h"

#include "net/ProxySettings.h"
#include "utility/SVCommandExcecuter.h"
#include "utility/SecretFiles.h"

#include <QFile>
#include <QStringList>

Backup::Backup(const QString &executerPath, const QString &userName, const QString &password, const QString &port,
               const QString &serverIP, const QString &errorFile, const QString &backupSetPath,
               const QString &serverPath, bool isSSL, bool isVornUser, bool isDefaultKey,
               const QString &privateKeyPath, int backupType)
    : mExecuterPath(executerPath), mUserName(userName), mPassword(password), mPort(port), mServerIP(serverIP),
      mErrorFile(errorFile), mBackupSetPath(backupSetPath), mServerPath(serverPath), mIsSSL(isSSL),
      mIsVornUser(isVornUser), mIsDefaultKey(isDefaultKey), mPrivateKeyPath(privateKeyPath),
      mBackupType(backupType)
{
}

namespace {

// The list as the utility reads it: paths below the base folder, without
// the leading "/" of the callers' lines; empty lines dropped.
QByteArray relativeList(const QString &listFile, bool *ok)
{
    QFile in(listFile);
    *ok = in.open(QIODevice::ReadOnly);
    QByteArray out;
    if (!*ok)
        return out;
    // A line "//Users/a" with a trailing carriage return becomes "Users/a". An empty but readable
    // list is no error here, since ok reports only whether the file opened.
    for (QByteArray line : in.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        while (line.startsWith('/'))
            line.remove(0, 1);
        if (!line.isEmpty())
            out += line + '\n';
    }
    return out;
}

} // namespace

int Backup::BackupData(const QString &listFile, const QString &serverPath)
{
    bool expected = false;
    // A second call during a run returns -1 at once and leaves the delegate alone, as the
    // delegate's calls belong to the first run.
    if (!mRunning.compare_exchange_strong(expected, true))
        return -1;
    // Every exit from here on must go through report, or mRunning stays set and later calls are
    // refused.
    const auto report = [this](const QString &error) {
        if (mDelegate && !error.isEmpty())
            mDelegate->errorOccuredDuringOperation(error);
        if (mDelegate)
            mDelegate->OperationState(error.isEmpty() ? 1 : 0);
        // Cleared after the delegate calls, so a delegate that starts a new upload from inside
        // them gets -1.
        mRunning = false;
        return error.isEmpty() ? 0 : -1;
    };

    // Stays in scope until the run has ended, because the arguments name the files it wrote.
    SecretFiles secrets;
    bool listOk = false;
    const QString list = secrets.write(QStringLiteral("files-from"), relativeList(listFile, &listOk));
    if (!listOk || list.isNull())
        return report(QStringLiteral("The upload list %1 cannot be read").arg(listFile));
    QByteArray password = mPassword.toUtf8();
    // Only the file's path goes on the command line, so the password does not show among the
    // process arguments.
    const QString passwordFile = secrets.write(QStringLiteral("password"), password);
    password.fill('\0');

    QStringList arguments{QStringLiteral("--encode"), QStringLiteral("--password-file=") + passwordFile,
                          QStringLiteral("--xml-output")};
    if (!mIsDefaultKey && !mPrivateKeyPath.isEmpty()) {
        QFile key(mPrivateKeyPath);
        // When the path cannot be opened, its own text is passed on as the key.
        QByteArray keyBytes = key.open(QIODevice::ReadOnly) ? key.readAll() : mPrivateKeyPath.toUtf8();
        arguments << QStringLiteral("--pvt-key=") + secrets.write(QStringLiteral("pvtkey"), keyBytes);
        keyBytes.fill('\0');
    }
    if (!mDeviceID.isEmpty())
        arguments << QStringLiteral("--device-id=") + mDeviceID;
    if (!mNickName.isEmpty())
        arguments << QStringLiteral("--nick-name=") + mNickName;
    if (mUploadThumbnails)
        arguments << QStringLiteral("--thumbnail");
    if (!mProxyArgument.isEmpty())
        arguments << ProxySettings::utilityArguments(
            mProxyArgument, [&](const QByteArray &secret) { return secrets.write(QStringLiteral("proxy"), secret); });
    arguments << QStringLiteral("--files-from=") + list << QStringLiteral("--e=") + mErrorFile;
    if (!mPort.isEmpty())
        arguments << mPort;
    // The caller's path takes precedence over the constructor's. "docs" becomes "/docs", which
    // ends the destination as "::home/docs"; with both empty the target is "/".
    QString target = serverPath.isEmpty() ? mServerPath : serverPath;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    arguments << mBackupSetPath
              << mUserName.toLower() + QLatin1Char('@') + mServerIP + QStringLiteral("::home") + target;

    SVCommandExcecuter executer;
    executer.setCommandString(mExecuterPath);
    executer.setCommandArguments(arguments);
    executer.setVornServerIP(mServerIP);
    executer.setServerIP(mNewServerIP);
    {
        // mStopped is tested and the executer published under one lock, so a stop either ends the
        // run here or reaches the executer through stopProcess.
        std::lock_guard lock(mRunLock);
        if (mStopped)
            return report(QStringLiteral("The upload was stopped"));
        mActiveRun = &executer;
    }
    QString runError;
    qint32 pid = 0;
    executer.excecute(&runError, &pid);
    bool stopped = false;
    {
        // The executer is a local object, so the pointer must be cleared before it goes out of
        // scope, or a later stopRun would call into a destroyed one.
        std::lock_guard lock(mRunLock);
        mActiveRun = nullptr;
        stopped = mStopped;
    }
    // Tested before the error file is read, so a stopped run is reported as stopped and not by
    // whatever the utility wrote.
    if (stopped)
        return report(QStringLiteral("The upload was stopped"));

    QString error;
    QFile errorFile(mErrorFile);
    // The error file's text comes first and the run's own error is used only when that is missing
    // or blank. With both blank the upload counts as done and report returns 0.
    if (errorFile.open(QIODevice::ReadOnly))
        error = QString::fromUtf8(errorFile.readAll()).trimmed();
    if (error.isEmpty())
        error = runError.trimmed();
    return report(error);
}

void Backup::stopRun()
{
    std::lock_guard lock(mRunLock);
    // BackupData only reads this flag, so a stop that arrives before the executer is published
    // still ends the run.
    mStopped = true;
    // Called with the lock held: BackupData has to wait for it before clearing mActiveRun, so the
    // executer cannot disappear during the call.
    if (mActiveRun)
        mActiveRun->stopProcess();
}
