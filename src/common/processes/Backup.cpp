#include "processes/Backup.h"

#include "utility/ProxySettings.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"

#include <QFile>
#include <QFileInfo>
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
// the leading "/" of the callers' lines, each after prefix (the local form
// takes whole paths: the base folder); empty lines dropped.
QByteArray relativeList(const QString &listFile, bool *ok, const QByteArray &prefix = QByteArray())
{
    QFile in(listFile);
    *ok = in.open(QIODevice::ReadOnly);
    QByteArray out;
    if (!*ok)
        return out;
    for (QByteArray line : in.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        while (line.startsWith('/'))
            line.remove(0, 1);
        if (!line.isEmpty())
            out += prefix + line + '\n';
    }
    return out;
}

} // namespace

QString Backup::originPathFor(const QString &destination, const QString &userName)
{
    const qsizetype first = userName.isEmpty() ? -1 : destination.indexOf(userName);
    if (first < 0)
        return QString();
    const qsizetype start = first + userName.size();
    const qsizetype next = destination.indexOf(userName, start);
    return destination.mid(start, next < 0 ? -1 : next - start);
}

QString Backup::portableDestinationFor(const QString &destination, const QString &userName)
{
    const QStringList parts = destination.split(QLatin1Char('/'));
    const qsizetype at = userName.isEmpty() ? -1 : parts.lastIndexOf(userName);
    if (at < 0 || at + 1 >= parts.size() || parts.at(at + 1).isEmpty())
        return QString();
    return parts.mid(0, at + 2).join(QLatin1Char('/'));
}

int Backup::BackupData(const QString &listFile, const QString &serverPath)
{
    bool expected = false;
    if (!mRunning.compare_exchange_strong(expected, true))
        return -1;
    const auto report = [this](const QString &error) {
        if (mDelegate && !error.isEmpty())
            mDelegate->errorOccuredDuringOperation(error);
        if (mDelegate)
            mDelegate->OperationState(error.isEmpty() ? 1 : 0);
        mRunning = false;
        return error.isEmpty() ? 0 : -1;
    };

    const bool local = mBackupType == 1;
    QString target = serverPath.isEmpty() ? mServerPath : serverPath;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    const QString portable = local ? portableDestinationFor(target, mUserName) : QString();
    if (local && !mLocalRecorder)
        return report(QStringLiteral("The upload to %1 has no catalogue to record its files in").arg(target));
    if (local && portable.isEmpty())
        return report(QStringLiteral("The destination %1 lies in no folder of %2").arg(target, mUserName));

    SecretFiles secrets;
    bool listOk = false;
    QByteArray base = mBackupSetPath.toUtf8();
    if (!base.endsWith('/'))
        base += '/';
    const QString list =
        secrets.write(QStringLiteral("files-from"), relativeList(listFile, &listOk, local ? base : QByteArray()));
    if (!listOk || list.isNull())
        return report(QStringLiteral("The upload list %1 cannot be read").arg(listFile));
    QByteArray password = mPassword.toUtf8();
    const QString passwordFile = secrets.write(QStringLiteral("password"), password);
    password.fill('\0');

    // The private key, when the account has one of its own, reaches the
    // utility only through a secret file of the run.
    QString keyArgument;
    if (!mIsDefaultKey && !mPrivateKeyPath.isEmpty()) {
        QFile key(mPrivateKeyPath);
        QByteArray keyBytes = key.open(QIODevice::ReadOnly) ? key.readAll() : mPrivateKeyPath.toUtf8();
        keyArgument = QStringLiteral("--pvt-key=") + secrets.write(QStringLiteral("pvtkey"), keyBytes);
        keyBytes.fill('\0');
    }
    // The utility's temporary files go beside the run's own list, in the
    // run's private folder, never into a folder a user can write.
    const QString temp = QStringLiteral("--temp=") + QFileInfo(list).path();
    const QString filesFrom = QStringLiteral("--files-from=") + list;

    QStringList arguments;
    if (local) {
        arguments = QStringList{QStringLiteral("--encode"), QStringLiteral("--no-versions"),
                                mIsDefaultKey ? QStringLiteral("--def-local=1") : QStringLiteral("--def-local=0"),
                                QStringLiteral("--password-file=") + passwordFile, QStringLiteral("--portable-dest=") + portable,
                                QStringLiteral("--portable"), QStringLiteral("--no-relative"), QStringLiteral("--xml-output"),
                                QStringLiteral("--enc-opt"), QStringLiteral("--add-progress"), QStringLiteral("--timeout=120")};
        if (!keyArgument.isEmpty())
            arguments << keyArgument;
        if (mUploadThumbnails)
            arguments << QStringLiteral("--thumbnail");
        arguments << temp << filesFrom << mBackupSetPath;
    } else {
        // The log flag marks a session-log upload, the thumbnail flag one of
        // thumbnails; the utility files each kind apart. Its error lines
        // are copied into the error file ("--errlog-from="), which decides
        // the run's result.
        if (mUploadLog)
            arguments << QStringLiteral("--backup-log");
        arguments << QStringLiteral("--relative") << QStringLiteral("--timeout=90") << QStringLiteral("--encode")
                  << QStringLiteral("--password-file=") + passwordFile;
        if (!keyArgument.isEmpty())
            arguments << keyArgument;
        arguments << QStringLiteral("--errlog-from=") + mErrorFile;
        if (mUploadThumbnails)
            arguments << QStringLiteral("--thumbnail");
        // Always a proxy argument: "--proxy=" says there is none.
        if (mProxyArgument.isEmpty())
            arguments << QStringLiteral("--proxy=");
        else
            arguments << ProxySettings::utilityArguments(
                mProxyArgument, [&](const QByteArray &secret) { return secrets.write(QStringLiteral("proxy"), secret); });
        arguments << temp << filesFrom << mBackupSetPath;
        // A device's name and id go together: the upload lands in that
        // device's folder.
        if (!mNickName.isEmpty())
            arguments << QStringLiteral("--nick-name=") + mNickName << QStringLiteral("--device-id=") + mDeviceID;
    }
    if (!mPort.isEmpty())
        arguments << mPort;
    arguments << mUserName.toLower() + QLatin1Char('@') + mServerIP + QStringLiteral("::home") + target;

    SVCommandExcecuter executer;
    executer.setCommandString(mExecuterPath);
    executer.setCommandArguments(arguments);
    executer.setVornServerIP(mServerIP);
    executer.setServerIP(mNewServerIP);
    {
        std::lock_guard lock(mRunLock);
        if (mStopped)
            return report(QStringLiteral("The upload was stopped"));
        mActiveRun = &executer;
    }
    QString runError;
    qint32 pid = 0;
    const QString output = executer.excecute(&runError, &pid);
    bool stopped = false;
    {
        std::lock_guard lock(mRunLock);
        mActiveRun = nullptr;
        stopped = mStopped;
    }
    if (stopped)
        return report(QStringLiteral("The upload was stopped"));

    QString error;
    QFile errorFile(mErrorFile);
    if (errorFile.open(QIODevice::ReadOnly))
        error = QString::fromUtf8(errorFile.readAll()).trimmed();
    if (error.isEmpty())
        error = runError.trimmed();
    // What reached the drive is recorded even when some files failed.
    if (local && !mLocalRecorder(output, originPathFor(target, mUserName)) && error.isEmpty())
        error = QStringLiteral("The files stored in %1 could not be entered in its catalogue").arg(portable);
    return report(error);
}

void Backup::stopRun()
{
    std::lock_guard lock(mRunLock);
    mStopped = true;
    if (mActiveRun)
        mActiveRun->stopProcess();
}
