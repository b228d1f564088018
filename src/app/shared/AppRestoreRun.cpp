/*
 * Runs a restore inside the application by handing a VornBackupManager the signed-in account, the
 * target and the size list, then relaying its events to the owner's sink. The constructor wires
 * the callbacks once; start() builds the driver and schedules the transfer. The driver's finished,
 * failed and cancelled events all meet in end(), which closes the log and then reports a status
 * with statistics. The helpers in ApplicationTransfers supply the account, the folder and the
 * signal that the network has returned.
 */
#include "AppRestoreRun.h"

#include "platform/Paths.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/UtilityArgumentRequest.h"
#include "utility/User.h"

#include <QDateTime>
#include <QNetworkInformation>
#include <QTimer>

namespace ApplicationTransfers {

// Surrounding blanks are ignored, but nothing other than "1" turns the setting on; "true" or "yes"
// leaves it off.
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
    // An account without a port of its own uses the general one.
    account.port = user->Port().isEmpty() ? HVUtility::portParam() : user->Port();
    // The utility's encoded forms; an account signed in without them
    // carries its password as the utility takes it.
    account.encodedPassword = (user->EncodedPwd().isEmpty() ? user->Password() : user->EncodedPwd()).toUtf8();
    account.encodedPrivateKey = user->EncodedPrivKey().toUtf8();
    account.defaultKey = user->isDefaultKey();
    // The application's own proxy settings.
    account.proxyArgument = UtilityArgumentRequest::proxyArgumentFromSettings();
    return account;
}

// The setting is a template in which "%@" stands for the user name: "Data/%@" with "user1" gives
// "Data/user1".
QString supportFolder()
{
    return Paths::standardize(
        HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), User::sharedUser()->UserName()));
}

// Calls back on a change from not online to online, not on every reachability signal. The
// connection ends with context, so back may use that object. Where Qt has no reachability backend
// to load, nothing is connected and back is never called.
void onNetworkBack(QObject *context, std::function<void()> back)
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::load(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation *info = QNetworkInformation::instance();
    // The last known state lives on the heap because the connected lambda is not mutable and must
    // remember it between signals. Online, Local, Online calls back once; a start in Unknown
    // followed by Online counts as a return too.
    auto online = std::make_shared<bool>(info->reachability() == QNetworkInformation::Reachability::Online);
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, context,
                     [online, back = std::move(back)](QNetworkInformation::Reachability r) {
                         const bool now = r == QNetworkInformation::Reachability::Online;
                         const bool returned = now && !*online;
                         *online = now;
                         if (returned)
                             back();
                     });
}

} // namespace ApplicationTransfers

AppRestoreRun::AppRestoreRun(const Sink &sink, QObject *parent) : QObject(parent), mSink(sink)
{
    // These are handed over as they are, so a callback the owner left empty stays empty in
    // mEvents.
    mEvents.started = mSink.started;
    mEvents.data = mSink.data;
    mEvents.retrying = mSink.retrying;
    mEvents.elapsed = mSink.elapsed;
    mEvents.listDone = [this](qint64) {
        if (mSink.listDone)
            mSink.listDone();
    };
    // The three ways a run can finish become the status numbers of Sink::ended: 0 done, 1 failed,
    // 2 stopped.
    mEvents.finished = [this] { end(0, QString()); };
    mEvents.failed = [this](const QString &text) { end(1, text); };
    mEvents.cancelled = [this] { end(2, QString()); };
    ApplicationTransfers::onNetworkBack(this, [this] { networkBack(); });
    mEvents.errors = [this](const QString &text, const QString &path) { mLog.failed(text, path); };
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
    // A new driver per start replaces the one from an earlier run. It has to exist before any
    // event arrives, since end() and statistics() read its counters without a check.
    mDriver = std::make_unique<VornBackupManager>();
    mDriver->setAccount(ApplicationTransfers::vornAccount());
    mDriver->setDelegate(&mEvents);
    mDriver->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mDriver->setApplicationSupportFolder(ApplicationTransfers::supportFolder());
    mDriver->setRestore(true);
    // For a restore, the target folder goes in through the source folder setter.
    mDriver->setBackupSourceFolder(target);
    if (!mDriver->createTempFilePaths(why))
        return false;
    mStartTime = HVUtility::getSessionLogTime();
    // The log lists the names with a slash in front: "docs/a.txt" appears as "/docs/a.txt".
    QStringList items;
    for (const QVariant &entry : sizeList)
        items << QStringLiteral("/") + entry.toMap().value(QStringLiteral("FileName")).toString();
    mLog.begin(QStringLiteral("Restore"), user->UserName(), mStartTime, target, items);
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Restore runs in the application for %1").arg(user->UserName()), false);
    // After the caller has readied its view for the start.
    QTimer::singleShot(0, this, [this, sizeList] { mDriver->startRestoreOfSet(sizeList); });
    // True means the run is scheduled, not that it succeeded; a later failure reaches the owner
    // through ended with status 1.
    return true;
}

void AppRestoreRun::pause(bool on)
{
    if (mDriver)
        mDriver->pause(on);
}

// Connected from construction on, so the network can return before start() has made a driver; the
// call then does nothing.
void AppRestoreRun::networkBack()
{
    if (mDriver)
        mDriver->networkRechable();
}

// Asks the driver to stop; the owner hears of it through the cancelled event, as status 2.
void AppRestoreRun::cancel()
{
    if (mDriver)
        mDriver->cancel();
}

// Reads the driver's counters as they stand at the call, with the end time taken at that moment.
// The key "errorString" is present only when there is a text, so a failure without one is known by
// its status alone.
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

// A failure with a blank text is logged as completed with errors, while "disk full" gives "Restore
// failed. disk full". The log is closed before the owner is told, so its closing lines are written
// by the time ended runs.
void AppRestoreRun::end(int status, const QString &error)
{
    const QString outcome = status == 0   ? QStringLiteral("Restore completed")
                            : status == 2 ? QStringLiteral("Restore stopped by the user")
                            : error.trimmed().isEmpty() ? QStringLiteral("Restore completed with errors")
                                                        : QStringLiteral("Restore failed. ") + error.trimmed();
    mLog.end(outcome, {QStringLiteral("Files considered for restore: %1").arg(mDriver->filesConsideredForBackup()),
                       QStringLiteral("Files restored now: %1").arg(mDriver->succesFileCount()),
                       QStringLiteral("Files failed to restore: %1").arg(mDriver->failureFileCount()),
                       QStringLiteral("End Time: %1").arg(HVUtility::getSessionLogTime())});
    if (mSink.ended)
        mSink.ended(status, statistics(error));
}
