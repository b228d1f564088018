#include "processes/Backup.h"

#include "utility/ProxySettings.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"

#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "platform/OwnFileReader.h"
#include "platform/UserFileOpen.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

Backup::Backup(const QString &executerPath, const QString &userName, const QString &password, const QString &port,
               const QString &serverIP, const QString &errorFile, const QString &backupSetPath,
               const QString &serverPath, bool isSSL, bool isVornUser, bool isDefaultKey,
               const QString &privateKeyPath, int backupType)
    : mExecuterPath(executerPath), mUserName(userName), mPassword(password), mPort(port), mServerIP(serverIP),
      mErrorFile(errorFile), mBackupSetPath(backupSetPath), mServerPath(serverPath), mIsSSL(isSSL),
      mIsVornUser(isVornUser), mIsDefaultKey(isDefaultKey), mPrivateKeyPath(privateKeyPath),
      mBackupType(backupType), mApplicationForm(!Program::isDaemon())
{
}

namespace {

// What the utility's error file may hold before the run counts as failed
// without it being read.
constexpr qint64 kMostErrorBytes = 4 * 1024 * 1024;
// A private key named by a path is no larger than this.
constexpr qint64 kMostKeyBytes = 1024 * 1024;

// The list as the utility reads it: paths below the base folder, without
// the leading "/" of the callers' lines, each after prefix (the local form
// takes whole paths: the base folder); empty lines dropped. The list may
// lie in a user's folder: read as that user's own file, never through a
// link.
QByteArray relativeList(const QString &listFile, bool *ok, const QByteArray &prefix = QByteArray())
{
    const std::optional<QByteArray> text = OwnFileReader::readAt(listFile);
    *ok = text.has_value();
    QByteArray out;
    if (!*ok)
        return out;
    for (QByteArray line : text->split('\n')) {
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
    if (at < 0)
        return QString();
    // A destination that is the account's folder itself (a final "/" or
    // not) stores into a machine folder named like the account below it.
    if (at + 1 >= parts.size() || (at + 2 == parts.size() && parts.at(at + 1).isEmpty()))
        return parts.mid(0, at + 1).join(QLatin1Char('/')) + QLatin1Char('/') + userName;
    if (parts.at(at + 1).isEmpty())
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

    // A classic account's files go to its rsync module, wherever the
    // caller meant them to land.
    const bool local = mBackupType == 1 && mIsVornUser;
    QString target = serverPath.isEmpty() || mApplicationForm ? mServerPath : serverPath;
    if (!target.startsWith(QLatin1Char('/')))
        target.prepend(QLatin1Char('/'));
    const QString portable = local && !mApplicationForm ? portableDestinationFor(target, mUserName) : QString();
    if (local && !mLocalRecorder)
        return report(QStringLiteral("The upload to %1 has no catalogue to record its files in").arg(target));
    if (local && !mApplicationForm && portable.isEmpty())
        return report(QStringLiteral("The destination %1 lies in no folder of %2").arg(target, mUserName));

    SecretFiles secrets;
    bool listOk = false;
    QByteArray base = mBackupSetPath.toUtf8();
    if (!base.endsWith('/'))
        base += '/';
    // The local form, and the metadata form that names no base folder,
    // take whole paths.
    const bool wholePaths = (local && !mApplicationForm) || (mApplicationForm && mUpdateImageMetadata);
    const QString list =
        secrets.write(QStringLiteral("files-from"), relativeList(listFile, &listOk, wholePaths ? base : QByteArray()));
    if (!listOk || list.isNull())
        return report(QStringLiteral("The upload list %1 cannot be read").arg(listFile));

    Line line;
    line.list = list;
    line.target = target;
    line.portable = portable;
    if (mIsVornUser)
        writeAccountSecrets(line, secrets);
    const bool asAnotherUser = mChildIdentity && mChildIdentity->uid != ::geteuid();
    line.errorCopy = mErrorFile;
    // A utility run as the profile's user copies its error lines into a
    // file of the run's own folder, handed to that user with the secrets:
    // the run's result is then read from root's run folder, not from a
    // folder of the user's.
    if (asAnotherUser && !mApplicationForm && mIsVornUser && !mErrorFile.isEmpty()) {
        line.errorCopy = secrets.write(QStringLiteral("errlog"), QByteArray());
        if (line.errorCopy.isNull())
            return report(QStringLiteral("The upload's error file cannot be made"));
    }
    if (mApplicationForm) {
        // The utility's output and error lines go to files of their own
        // beside the error list, named by the run's start.
        const QString folder = QFileInfo(mErrorFile).path();
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
        line.outFile = folder + QStringLiteral("/outFile_") + stamp;
        line.errorFile = folder + QStringLiteral("/errorFile_") + stamp;
    }
    const QStringList arguments = mApplicationForm ? applicationLine(line) : daemonLine(line);

    // A run as another user reads its secret files, and keeps its
    // temporary files in their folder, as that user.
    if (asAnotherUser) {
        for (const QString &secret : secrets.paths()) {
            QString why;
            if (!SecretFiles::handTo(secret, *mChildIdentity, &why))
                return report(QStringLiteral("The upload cannot run as %1: %2").arg(mChildIdentity->name, why));
        }
    }

    SVCommandExcecuter executer;
    executer.setCommandString(mExecuterPath);
    executer.setCommandArguments(arguments);
    executer.setVornServerIP(mServerIP);
    executer.setServerIP(mNewServerIP);
    if (mChildIdentity && mChildIdentity->uid != ::geteuid())
        executer.setChildIdentity(mChildIdentity);
    if (!mIsVornUser) {
        // rsync takes a classic account's password from its environment:
        // the child's alone, never its command line.
        executer.setPassword(mPassword);
        executer.setPasswordInSynchronousRuns(true);
    }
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
    QString error = applicationFormErrors(line);
    if (stopped)
        return report(QStringLiteral("The upload was stopped"));
    if (error.isEmpty() && !line.errorCopy.isEmpty())
        error = copiedErrors(line);
    if (error.isEmpty())
        error = runError.trimmed();
    // What reached the drive is recorded even when some files failed.
    if (local && !mLocalRecorder(output, originPathFor(target, mUserName)) && error.isEmpty())
        error = QStringLiteral("The files stored in %1 could not be entered in its catalogue").arg(portable);
    return report(error);
}

// A storage-service account's secrets for its utility: the password, the
// account's own private key and the proxy, each in a secret file of the run.
void Backup::writeAccountSecrets(Line &line, SecretFiles &secrets) const
{
    QByteArray password = mPassword.toUtf8();
    line.passwordFile = secrets.write(QStringLiteral("password"), password);
    password.fill('\0');
    // The private key, when the account has one of its own, reaches the
    // utility only through a secret file of the run.
    if (!mIsDefaultKey && !mPrivateKeyPath.isEmpty()) {
        // A path is read as the user the utility runs as: the file
        // goes to that user's run, so root reads nothing for it.
        QByteArray keyBytes;
        bool read = false;
        if (mChildIdentity && mChildIdentity->uid != ::geteuid()) {
            QString why;
            read = mPrivateKeyPath.startsWith(QLatin1Char('/'))
                   && UserFileOpen::readWhole(*mChildIdentity, mPrivateKeyPath, kMostKeyBytes, &keyBytes, &why);
        } else {
            QFile key(mPrivateKeyPath);
            read = key.open(QIODevice::ReadOnly);
            if (read)
                keyBytes = key.readAll();
        }
        if (!read)
            keyBytes = mPrivateKeyPath.toUtf8();
        line.keyArgument = QStringLiteral("--pvt-key=") + secrets.write(QStringLiteral("pvtkey"), keyBytes);
        keyBytes.fill('\0');
    }
    // Always a proxy argument: "--proxy=" says there is none.
    line.proxy = mProxyArgument.isEmpty()
                     ? QStringList{QStringLiteral("--proxy=")}
                     : ProxySettings::utilityArguments(mProxyArgument, [&](const QByteArray &secret) {
                           return secrets.write(QStringLiteral("proxy"), secret);
                       });
}

// The utility's error lines of an application-form run, from the file of
// their own it wrote; that file and the output file go.
QString Backup::applicationFormErrors(const Line &line) const
{
    QString error;
    if (!line.errorFile.isEmpty()) {
        QFile runErrors(line.errorFile);
        if (runErrors.open(QIODevice::ReadOnly))
            error = QString::fromUtf8(runErrors.readAll()).trimmed();
        QFile::remove(line.errorFile);
        QFile::remove(line.outFile);
    }
    return error;
}

// Whatever the utility wrote as errors, wherever it wrote them, fails
// the upload. The copy the user's utility wrote is read back from the
// run's folder as that user's own file; a caller's error file (a run as
// root, which may name a folder of root's own profile) as the file of
// the home it lies in. Never through a link; one that is there but
// cannot be read so fails the upload too.
QString Backup::copiedErrors(const Line &line) const
{
    QString why;
    const std::optional<QByteArray> written =
        line.errorCopy != mErrorFile ? SecretFiles::readBack(line.errorCopy, *mChildIdentity, kMostErrorBytes, &why)
                                     : OwnFileReader::readAt(mErrorFile, &why, kMostErrorBytes);
    if (written)
        return QString::fromUtf8(*written).trimmed();
    if (errno != ENOENT)
        return QStringLiteral("The upload's error file cannot be read: %1").arg(why);
    return QString();
}

QStringList Backup::classicLine(const Line &line, bool application) const
{
    // rsync's own options; the plain rsync port of the account's server.
    const QString port = QStringLiteral("--port=") + HVLocalizedString(QStringLiteral("RsyncDirectPort"));
    const QString destination = mIsSSL ? mUserName.toLower() + QStringLiteral("@localhost::havrel") + line.target
                                       : mUserName.toLower() + u'@' + mServerIP + QStringLiteral("::havrel") + line.target;
    QStringList arguments{QStringLiteral("--relative"), QStringLiteral("-z"),           QStringLiteral("--compress"),
                          QStringLiteral("-v"),         QStringLiteral("-t"),           QStringLiteral("--inplace"),
                          QStringLiteral("--bwlimit=32765"), QStringLiteral("--timeout=900")};
    if (application)
        arguments << port << QStringLiteral("--errlog-from=") + line.errorCopy;
    arguments << QStringLiteral("--progress") << QStringLiteral("--block-size=30720")
              << QStringLiteral("--files-from=") + line.list << mBackupSetPath;
    if (!application)
        arguments << port;
    arguments << destination;
    return arguments;
}

QStringList Backup::daemonLine(const Line &line) const
{
    if (!mIsVornUser)
        return classicLine(line, false);
    const QString temp = QStringLiteral("--temp=") + QFileInfo(line.list).path();
    const QString filesFrom = QStringLiteral("--files-from=") + line.list;
    const QString password = QStringLiteral("--password-file=") + line.passwordFile;
    QStringList arguments;
    if (mBackupType == 1) {
        arguments = QStringList{QStringLiteral("--encode"), QStringLiteral("--no-versions"),
                                mIsDefaultKey ? QStringLiteral("--def-local=1") : QStringLiteral("--def-local=0"),
                                password, QStringLiteral("--portable-dest=") + line.portable,
                                QStringLiteral("--portable"), QStringLiteral("--no-relative"), QStringLiteral("--xml-output"),
                                QStringLiteral("--enc-opt"), QStringLiteral("--add-progress"), QStringLiteral("--timeout=120")};
        if (!line.keyArgument.isEmpty())
            arguments << line.keyArgument;
        if (mUploadThumbnails)
            arguments << QStringLiteral("--thumbnail");
        arguments << temp << filesFrom << mBackupSetPath;
    } else {
        // The log flag marks a session-log upload, the thumbnail flag one of
        // thumbnails; the utility files each kind apart. Its error lines
        // are copied into the error file ("--errlog-from="), which decides
        // the run's result. "--encode" only for an account whose stored key
        // is in its encoded form. The password file stays without it: the
        // service refuses an upload that does not name one.
        if (mUploadLog)
            arguments << QStringLiteral("--backup-log");
        arguments << QStringLiteral("--relative") << QStringLiteral("--timeout=90");
        if (!mEncodedKeyFile.isEmpty() && QFileInfo::exists(mEncodedKeyFile))
            arguments << QStringLiteral("--encode");
        arguments << password;
        if (!line.keyArgument.isEmpty())
            arguments << line.keyArgument;
        arguments << QStringLiteral("--errlog-from=") + line.errorCopy;
        if (mUploadThumbnails)
            arguments << QStringLiteral("--thumbnail");
        arguments << line.proxy << temp << filesFrom << mBackupSetPath;
        // A device's name and id go together: the upload lands in that
        // device's folder.
        if (!mNickName.isEmpty())
            arguments << QStringLiteral("--nick-name=") + mNickName << QStringLiteral("--device-id=") + mDeviceID;
    }
    if (!mPort.isEmpty())
        arguments << mPort;
    arguments << mUserName.toLower() + QLatin1Char('@') + mServerIP + QStringLiteral("::home") + line.target;
    return arguments;
}

QStringList Backup::applicationLine(const Line &line) const
{
    QStringList arguments;
    if (!mIsVornUser) {
        arguments = classicLine(line, true);
    } else {
        QStringList withPort;
        if (!mPort.isEmpty())
            withPort << mPort;
        if (!line.keyArgument.isEmpty())
            withPort << line.keyArgument;
        if (mBackupType == 1)
            arguments << QStringLiteral("--encode") << QStringLiteral("--no-versions")
                      << QStringLiteral("--portable-dest=") + line.target << QStringLiteral("--portable")
                      << QStringLiteral("--enc-opt");
        arguments << QStringLiteral("--attrib-ornt2") << QStringLiteral("--backup-log") << QStringLiteral("--relative")
                  << QStringLiteral("--add-progress") << QStringLiteral("--timeout=120");
        if (mBackupType != 1)
            arguments << QStringLiteral("--encode");
        arguments << withPort << QStringLiteral("--password-file=") + line.passwordFile
                  << QStringLiteral("--o=") + line.outFile << QStringLiteral("--e=") + line.errorFile
                  << QStringLiteral("--thumbnail") << line.proxy << QStringLiteral("--temp=") + QFileInfo(line.list).path()
                  << QStringLiteral("--files-from=") + line.list << mBackupSetPath
                  << mUserName.toLower() + QLatin1Char('@') + mServerIP + QStringLiteral("::home") + line.target;
    }
    // Each kind of upload drops what it is not.
    if (!mUploadLog)
        arguments.removeAll(QStringLiteral("--backup-log"));
    if (!mUploadThumbnails)
        arguments.removeAll(QStringLiteral("--thumbnail"));
    if (!mUpdateImageMetadata) {
        arguments.removeAll(QStringLiteral("--attrib-ornt2"));
    } else {
        // The metadata's list names whole paths: no base folder.
        arguments.removeAll(mBackupSetPath);
        arguments.removeAll(QStringLiteral("--relative"));
        arguments.removeAll(QStringLiteral("--add-progress"));
    }
    return arguments;
}

void Backup::stopRun()
{
    std::lock_guard lock(mRunLock);
    mStopped = true;
    if (mActiveRun)
        mActiveRun->stopProcess();
}
