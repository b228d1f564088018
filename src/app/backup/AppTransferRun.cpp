#include "AppTransferRun.h"

#include "platform/Paths.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SecretFiles.h"
#include "utility/User.h"

#include <QDir>
#include <QFileInfo>

bool AppTransferRun::enabled()
{
    const QString value = HVLocalizedString(QStringLiteral("ApplicationTransferDrivers")).trimmed();
    return value == QLatin1String("1");
}

AppTransferRun::AppTransferRun(const Sink &sink, const QString &profile, QObject *parent)
    : QObject(parent), mSink(sink), mProfile(profile)
{
}

AppTransferRun::~AppTransferRun() = default;

bool AppTransferRun::startBackup(const QStringList &selection, QString *why)
{
    User *user = User::sharedUser();
    if (!user->isVornUser() || user->UserName().isEmpty() || user->VornServerIP().isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be backed up by the application itself");
        return false;
    }
    mDriver = std::make_unique<VornBackupManager>();
    VornBackupManager::Account account;
    account.userName = user->UserName();
    account.server = user->VornServerIP();
    account.port = user->Port().isEmpty() ? HVUtility::portParam() : user->Port();
    // The utility's encoded forms; an account signed in without them
    // carries its password as the utility takes it.
    account.encodedPassword = (user->EncodedPwd().isEmpty() ? user->Password() : user->EncodedPwd()).toUtf8();
    account.encodedPrivateKey = user->EncodedPrivKey().toUtf8();
    account.defaultKey = user->isDefaultKey();
    mDriver->setAccount(account);
    mDriver->setDelegate(this);
    mDriver->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mDriver->setApplicationSupportFolder(
        Paths::standardize(HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), user->UserName())));
    const QString mpc = user->mMPCName().isEmpty() ? QStringLiteral("/") + HVUtility::machineName() : user->mMPCName();
    mDriver->setDestinationPath(mpc);
    mDriver->setFilterUser(user->UserName(), mProfile);
    mDriver->setFileFolderSetForOperation(selection);
    const QString secrets = SecretFiles::baseFolder();
    const QString support = Paths::standardize(HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), QString()));
    // "~/.local/share/Solvane/Accounts/%@" without the account: the
    // program's own folder is the one above "Accounts".
    mDriver->setOwnFolders({secrets, QFileInfo(QDir::cleanPath(support)).path()});
    if (!mDriver->createTempFilePaths(why))
        return false;
    mStartTime = HVUtility::getSessionLogTime();
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Backup Now runs in the application for %1").arg(user->UserName()), false);
    mDriver->startBackup();
    return true;
}

void AppTransferRun::pause(bool on)
{
    if (mDriver)
        mDriver->pause(on);
}

void AppTransferRun::cancel()
{
    if (mDriver)
        mDriver->cancel();
}

QVariantMap AppTransferRun::endRecord(const QString &error) const
{
    QVariantMap r;
    r.insert(QStringLiteral("Profile"), mProfile);
    r.insert(QStringLiteral("StartTime"), mStartTime);
    r.insert(QStringLiteral("filesConsideredForBackup"), mDriver->filesConsideredForBackup());
    r.insert(QStringLiteral("succesFileCount"), mDriver->succesFileCount());
    r.insert(QStringLiteral("incSuccessFileCount"), mDriver->incSuccessFileCount());
    r.insert(QStringLiteral("failureFileCount"), mDriver->failureFileCount());
    r.insert(QStringLiteral("TotalBackedupSize"), qint64(mDriver->totalTransferedBytes()));
    if (!error.isNull())
        r.insert(QStringLiteral("ErrorString"), error);
    return r;
}

void AppTransferRun::operationDidStart()
{
    if (mSink.started)
        mSink.started({});
}

void AppTransferRun::operationDidReceiveData(const QVariantMap &record)
{
    if (mSink.data)
        mSink.data(record);
}

void AppTransferRun::operationDidFinishFileListGeneration(qint64)
{
    if (mSink.listDone)
        mSink.listDone();
}

void AppTransferRun::operationDidFinishSuccessfully()
{
    if (mSink.finished)
        mSink.finished(endRecord(QString()));
    emit ended();
}

void AppTransferRun::operationDidFailWithError(const QString &text)
{
    if (mSink.failed)
        mSink.failed(endRecord(text.isNull() ? QStringLiteral("") : text));
    emit ended();
}

void AppTransferRun::operationDidFailWithOverQuota(const QString &)
{
    if (mSink.overQuota)
        mSink.overQuota(endRecord(QString()));
    emit ended();
}

void AppTransferRun::operationDidCancel()
{
    if (mSink.cancelled)
        mSink.cancelled(endRecord(QString()));
    emit ended();
}

void AppTransferRun::operationStartedRetrying()
{
    if (mSink.retrying)
        mSink.retrying({});
}
