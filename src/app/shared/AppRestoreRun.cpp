#include "AppRestoreRun.h"

#include "platform/Paths.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/User.h"

#include <QDateTime>
#include <QTimer>

namespace ApplicationTransfers {

bool enabled()
{
    return HVLocalizedString(QStringLiteral("ApplicationTransferDrivers")).trimmed() == QLatin1String("1");
}

VornBackupManager::Account vornAccount()
{
    User *user = User::sharedUser();
    VornBackupManager::Account account;
    account.userName = user->UserName();
    account.server = user->VornServerIP();
    account.port = user->Port().isEmpty() ? HVUtility::portParam() : user->Port();
    // The utility's encoded forms; an account signed in without them
    // carries its password as the utility takes it.
    account.encodedPassword = (user->EncodedPwd().isEmpty() ? user->Password() : user->EncodedPwd()).toUtf8();
    account.encodedPrivateKey = user->EncodedPrivKey().toUtf8();
    account.defaultKey = user->isDefaultKey();
    return account;
}

QString supportFolder()
{
    return Paths::standardize(
        HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), User::sharedUser()->UserName()));
}

} // namespace ApplicationTransfers

AppRestoreRun::AppRestoreRun(const Sink &sink, QObject *parent) : QObject(parent), mSink(sink)
{
    mEvents.started = mSink.started;
    mEvents.data = mSink.data;
    mEvents.retrying = mSink.retrying;
    mEvents.listDone = [this](qint64) {
        if (mSink.listDone)
            mSink.listDone();
    };
    mEvents.finished = [this] { end(0, QString()); };
    mEvents.failed = [this](const QString &text) { end(1, text); };
    mEvents.cancelled = [this] { end(2, QString()); };
}

AppRestoreRun::~AppRestoreRun() = default;

bool AppRestoreRun::start(const QVariantList &sizeList, const QString &target, QString *why)
{
    User *user = User::sharedUser();
    if (!user->isVornUser() || user->UserName().isEmpty() || user->VornServerIP().isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be restored by the application itself");
        return false;
    }
    if (target.isEmpty()) {
        *why = QStringLiteral("Choose where to restore first");
        return false;
    }
    mDriver = std::make_unique<VornBackupManager>();
    mDriver->setAccount(ApplicationTransfers::vornAccount());
    mDriver->setDelegate(&mEvents);
    mDriver->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mDriver->setApplicationSupportFolder(ApplicationTransfers::supportFolder());
    mDriver->setRestore(true);
    mDriver->setBackupSourceFolder(target);
    if (!mDriver->createTempFilePaths(why))
        return false;
    mStartTime = HVUtility::getSessionLogTime();
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Restore runs in the application for %1").arg(user->UserName()), false);
    // After the caller has readied its view for the start.
    QTimer::singleShot(0, this, [this, sizeList] { mDriver->startRestoreOfSet(sizeList); });
    return true;
}

void AppRestoreRun::pause(bool on)
{
    if (mDriver)
        mDriver->pause(on);
}

void AppRestoreRun::cancel()
{
    if (mDriver)
        mDriver->cancel();
}

QVariantMap AppRestoreRun::statistics(const QString &error) const
{
    QVariantMap s{{QStringLiteral("startTime"), mStartTime},
                  {QStringLiteral("endTime"), HVUtility::getSessionLogTime()},
                  {QStringLiteral("fileCountConsideredForEngine"), mDriver->filesConsideredForBackup()},
                  {QStringLiteral("fileCountSyncForEngine"), mDriver->syncFileCount()},
                  {QStringLiteral("fileCountSuccessForEngine"), mDriver->succesFileCount()},
                  {QStringLiteral("fileCountFailureForEngine"), mDriver->failureFileCount()},
                  {QStringLiteral("totalBackedUpFileSizeForEngine"), qint64(mDriver->totalTransferedBytes())}};
    if (!error.isEmpty())
        s.insert(QStringLiteral("errorString"), error);
    return s;
}

void AppRestoreRun::end(int status, const QString &error)
{
    if (mSink.ended)
        mSink.ended(status, statistics(error));
}
