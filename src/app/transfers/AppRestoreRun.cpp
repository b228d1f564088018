/*
 * Runs a restore inside the application, with one driver for storage-service accounts and another
 * for classic ones. A start method checks the account and target, sets up a new driver, opens the
 * run's log and queues the real start for the event loop. The driver reports through mEvents:
 * progress goes on to the owner's sink, while success, failure and cancellation all meet in end().
 * That closes the log, tells the owner and, for a storage-service run, completes the online log.
 * The free functions in front supply the account data, the classic driver's setup and the watch
 * for a returning network.
 */
#include "AppRestoreRun.h"

#include "OnlineLogController.h"

#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "registries/UtilityArgumentRequest.h"
#include "user/User.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QNetworkInformation>
#include <QTimer>

namespace ApplicationTransfers {

// On only for exactly "1" once surrounding blanks are removed; an empty or different text means
// off.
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
    // An account without a port of its own uses the utility's general one.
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

// The setting is a path pattern in which "%@" stands for the account name: a pattern
// "Data/%@/Files" gives "Data/ann/Files" for the user ann before it is standardized.
QString supportFolder()
{
    return Paths::standardize(
        HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), User::sharedUser()->UserName()));
}

// Each field falls back on its own, so the name may come from the login and the server from the
// user's general data. A field can still be empty afterwards; startClassic() refuses such an
// account.
SVRBackupManager::Account classicAccount()
{
    User *user = User::sharedUser();
    SVRBackupManager::Account account;
    account.userName = user->LoggedUserName().isEmpty() ? user->UserName() : user->LoggedUserName();
    account.password = user->LoggedPassword().isEmpty() ? user->Password() : user->LoggedPassword();
    account.server = user->VornServerIP().isEmpty() ? user->serverIP() : user->VornServerIP();
    account.business = user->isBusinessUser();
    return account;
}

// Sets what does not depend on the run. The account, the delegate, the restore flag and the target
// are the caller's part.
void setUpClassic(SVRBackupManager &driver)
{
    driver.setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathRsync"))));
    driver.setApplicationSupportFolder(supportFolder());
    driver.setDirectPort(HVLocalizedString(QStringLiteral("RsyncDirectPort")));
    driver.setUseTunnel(SVRBackupManager::shouldEnableSSL(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeamonPreferencePath)));
}

// Emits back() only on the step from not online to online. Online, Disconnected, Online gives one
// signal; a repeated Online gives none. Every other value, Local and Unknown included, counts as
// not online.
void NetworkReturn::reachabilityChanged(QNetworkInformation::Reachability reachability)
{
    const bool now = reachability == QNetworkInformation::Reachability::Online;
    const bool returned = now && !mOnline;
    mOnline = now;
    if (returned)
        emit back();
}

// Calls back each time the network returns, for as long as context lives.
void onNetworkBack(QObject *context, std::function<void()> back)
{
    QNetworkInformation *info = QNetworkInformation::instance();
    // The instance is shared by the whole application and is loaded only if nobody has done so.
    // Loading can fail where the platform has no backend, and info then stays null.
    if (!info && QNetworkInformation::load(QNetworkInformation::Feature::Reachability))
        info = QNetworkInformation::instance();
    // Starting from the present state keeps a first report of Online from passing as a return.
    // Without network information the watch starts as online and stays silent.
    auto *watch = new NetworkReturn(!info || info->reachability() == QNetworkInformation::Reachability::Online,
                                    QCoreApplication::instance());
    watch->setObjectName(QStringLiteral("networkReturn"));
    // The watch is a child of the application, so it needs this connection to go away together
    // with its context.
    QObject::connect(context, &QObject::destroyed, watch, &QObject::deleteLater);
    // With context as the receiver, Qt drops the connection when it is destroyed, and the callback
    // cannot run on a dead object.
    QObject::connect(watch, &NetworkReturn::back, context, std::move(back));
    if (info)
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, watch, &NetworkReturn::reachabilityChanged);
}

} // namespace ApplicationTransfers

AppRestoreRun::AppRestoreRun(const Sink &sink, QObject *parent) : QObject(parent), mSink(sink)
{
    // These four go to the owner directly and unchanged; the events below need work of their own
    // first.
    mEvents.started = mSink.started;
    mEvents.data = mSink.data;
    mEvents.retrying = mSink.retrying;
    mEvents.elapsed = mSink.elapsed;
    // The driver's number is not passed on, as the owner's callback takes no argument. The test
    // covers an owner that has set none.
    mEvents.listDone = [this](qint64) {
        if (mSink.listDone)
            mSink.listDone();
    };
    // Only a failure brings a text; the other two endings pass an empty one.
    mEvents.finished = [this] { end(OperationCompletionStatus::Success, QString()); };
    mEvents.failed = [this](const QString &text) { end(OperationCompletionStatus::Failure, text); };
    mEvents.cancelled = [this] { end(OperationCompletionStatus::Cancelled, QString()); };
    ApplicationTransfers::onNetworkBack(this, [this] { networkBack(); });
    mEvents.errors = [this](const QString &text, const QString &path) { mLog.failed(text, path); };
}

AppRestoreRun::~AppRestoreRun() = default;

// True means that the start is queued, not that the restore has worked: later trouble arrives
// through the sink. On false nothing is queued and why, which must not be null, holds the reason.
bool AppRestoreRun::start(const QVariantList &sizeList, const QString &target, QString *why, bool trash)
{
    if (!User::sharedUser()->isVornUser())
        return startClassic(sizeList, target, why);
    if (!prepareDriver(target, why))
        return false;
    // The "%1" in the text is filled in by beginLog() with the user name.
    beginLog(sizeList, target,
             trash ? QStringLiteral("Trash restore runs in the application for %1")
                   : QStringLiteral("Restore runs in the application for %1"));
    // After the caller has readied its view for the start.
    QTimer::singleShot(0, this, [this, sizeList, trash] { mDriver->startRestoreOfSet(sizeList, trash); });
    return true;
}

bool AppRestoreRun::startSnapshot(const QVariantList &sizeList, const QString &endDate, const QString &deviceId,
                                  const QString &target, QString *why)
{
    if (!prepareDriver(target, why))
        return false;
    beginLog(sizeList, target, QStringLiteral("Snapshot restore runs in the application for %1"));
    // The lambda keeps copies of its arguments because the caller's may be gone when it runs.
    // Giving this as the context drops the queued call if the run is deleted first.
    QTimer::singleShot(0, this, [this, sizeList, endDate, deviceId] {
        mDriver->startSnapshotRestoreOfSet(sizeList, endDate, deviceId);
    });
    return true;
}

bool AppRestoreRun::startFolderVersion(const QString &folder, qint64 version, const QString &target, QString *why)
{
    // Tested before prepareDriver(), so a refused account leaves an existing driver untouched.
    if (!User::sharedUser()->isVornUser()) {
        *why = QStringLiteral("The signed-in account's versions cannot be restored by the application itself");
        return false;
    }
    if (!prepareDriver(target, why))
        return false;
    // The folder is wrapped as a list of one entry under "FileName", the key beginLog() reads.
    beginLog({QVariantMap{{QStringLiteral("FileName"), folder}}}, target,
             QStringLiteral("Folder version restore runs in the application for %1"));
    QTimer::singleShot(0, this, [this, folder, version] { mDriver->startFolderVersionRestore(folder, version); });
    return true;
}

bool AppRestoreRun::startLocal(const QVariantList &sizeList, const QString &drive, const QString &target, QString *why)
{
    // An empty path, a path that is no volume and an account of the other kind all get the same
    // message.
    if (!User::sharedUser()->isVornUser() || drive.isEmpty() || !HVUtility::isVolume(drive)) {
        *why = QStringLiteral("Unable to proceed as destination volume ejected.");
        return false;
    }
    if (!prepareDriver(target, why))
        return false;
    // The drive keeps the account's files below "<ApplicationName>Local/<account>".
    mDriver->setMIsLocalRestore(true);
    // For the drive "/Volumes/Disk/", an application name App and the user ann this gives
    // "/Volumes/Disk/AppLocal/ann". The three values go in with one arg() call, so a "%1" inside a
    // name is not replaced again. It must follow prepareDriver(), which makes the driver, and
    // precede the queued start.
    mDriver->setDestinationPath(QStringLiteral("%1/%2Local/%3")
                                    .arg(QDir::cleanPath(drive), HVLocalizedString(QStringLiteral("ApplicationName")),
                                         User::sharedUser()->UserName()));
    beginLog(sizeList, target, QStringLiteral("Local restore runs in the application for %1"));
    QTimer::singleShot(0, this, [this, sizeList] { mDriver->startLocalRestoreOfSet(sizeList); });
    return true;
}

bool AppRestoreRun::startVersion(const QString &filePath, qint64 version, bool trash, const QString &target, QString *why)
{
    if (!User::sharedUser()->isVornUser()) {
        *why = QStringLiteral("The signed-in account's versions cannot be restored by the application itself");
        return false;
    }
    if (!prepareDriver(target, why))
        return false;
    // The log gets the path alone; the version number and the trash flag go only to the driver.
    beginLog({QVariantMap{{QStringLiteral("FileName"), filePath}}}, target,
             QStringLiteral("Version restore runs in the application for %1"));
    QTimer::singleShot(0, this, [this, filePath, version, trash] { mDriver->startVersionRestore(filePath, version, trash); });
    return true;
}

// Replaces any earlier driver with a new one, but only after the account and target have passed.
// False leaves the reason in why.
bool AppRestoreRun::prepareDriver(const QString &target, QString *why)
{
    User *user = User::sharedUser();
    if (user->UserName().isEmpty() || user->VornServerIP().isEmpty()) {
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
    // In a restore this setter receives the folder to restore into.
    mDriver->setBackupSourceFolder(target);
    // Comes last, once the account and the support folder are set; its result decides whether the
    // run may start.
    return mDriver->createTempFilePaths(why);
}

// The classic counterpart of prepareDriver() and start() in one: the same order of checks, setup,
// temporary paths, log and queued start, but on mClassic. Here a missing password is refused as
// well.
bool AppRestoreRun::startClassic(const QVariantList &sizeList, const QString &target, QString *why)
{
    const SVRBackupManager::Account account = ApplicationTransfers::classicAccount();
    if (account.userName.isEmpty() || account.server.isEmpty() || account.password.isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be restored by the application itself");
        return false;
    }
    if (target.isEmpty()) {
        *why = QStringLiteral("Choose where to restore first");
        return false;
    }
    mClassic = std::make_unique<SVRBackupManager>();
    mClassic->setAccount(account);
    mClassic->setDelegate(&mEvents);
    ApplicationTransfers::setUpClassic(*mClassic);
    mClassic->setRestore(true);
    mClassic->setBackupSourceFolder(target);
    if (!mClassic->createTempFilePaths(why))
        return false;
    beginLog(sizeList, target, QStringLiteral("Restore runs in the application for the classic account %1"));
    QTimer::singleShot(0, this, [this, sizeList] { mClassic->startRestoreOfSet(sizeList); });
    return true;
}

// Records the start time that statistics() reports and the online log is opened with, so it has to
// run before the driver can end the run.
void AppRestoreRun::beginLog(const QVariantList &sizeList, const QString &target, const QString &traceLine)
{
    const QString user = User::sharedUser()->UserName();
    mStartTime = HVUtility::getSessionLogTime();
    QStringList items;
    // Names are brought to one absolute form: "docs//a.txt" becomes "/docs/a.txt". An entry
    // without a "FileName" is logged as "/".
    for (const QVariant &entry : sizeList)
        items << QDir::cleanPath(QStringLiteral("/") + entry.toMap().value(QStringLiteral("FileName")).toString());
    mLog.begin(QStringLiteral("Restore"), user, mStartTime, target, items);
    // The run's online log, as the daemon keeps one for its own runs.
    if (OnlineLogController *online = OnlineLogController::programLog())
        online->beginOperation(mStartTime);
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(traceLine.arg(user), false);
}

// Passed to whichever driver exists; before a start there is none and the call does nothing.
void AppRestoreRun::pause(bool on)
{
    if (mDriver)
        mDriver->pause(on);
    if (mClassic)
        mClassic->pause(on);
}

// end() keeps the driver, so this can also reach one whose run is already over.
void AppRestoreRun::networkBack()
{
    if (mDriver)
        mDriver->networkRechable();
    if (mClassic)
        mClassic->networkRechable();
}

// Does not end the run itself: the log is closed when the driver reports cancelled, which leads to
// end().
void AppRestoreRun::cancel()
{
    if (mDriver)
        mDriver->cancel();
    if (mClassic)
        mClassic->cancel();
}

namespace {

// The counts of either driver in one shape; the zeros stand for a run without a driver.
struct Figures {
    qint64 considered = 0, transferred = 0;
    int synced = 0, succeeded = 0, failed = 0;
};

// A template because it relies only on both drivers having methods of these names.
template <class Driver>
Figures figuresOf(const Driver &d)
{
    // The values are matched by position, so they must keep the order of the fields in Figures.
    // The explicit qint64 is there because braces refuse a narrowing conversion.
    return {d.filesConsideredForBackup(), qint64(d.totalTransferedBytes()), d.syncFileCount(), d.succesFileCount(),
            d.failureFileCount()};
}

} // namespace

// Can be called during a run as well: endTime is simply the moment of the call. The "errorString"
// key is present only for a non-empty error, so its presence marks one.
QVariantMap AppRestoreRun::statistics(const QString &error) const
{
    const Figures f = mClassic ? figuresOf(*mClassic) : mDriver ? figuresOf(*mDriver) : Figures{};
    QVariantMap s{{QStringLiteral("startTime"), mStartTime},
                  {QStringLiteral("endTime"), HVUtility::getSessionLogTime()},
                  {QStringLiteral("fileCountConsideredForEngine"), f.considered},
                  {QStringLiteral("fileCountSyncForEngine"), f.synced},
                  {QStringLiteral("fileCountSuccessForEngine"), f.succeeded},
                  {QStringLiteral("fileCountFailureForEngine"), f.failed},
                  {QStringLiteral("totalBackedUpFileSizeForEngine"), f.transferred}};
    if (!error.isEmpty())
        s.insert(QStringLiteral("errorString"), error);
    return s;
}

// Reached from the driver's three final events. A failure text of blanks only gives "Restore
// completed with errors", while " disk full " gives "Restore failed. disk full".
void AppRestoreRun::end(OperationCompletionStatus status, const QString &error)
{
    const QString outcome = status == OperationCompletionStatus::Success     ? QStringLiteral("Restore completed")
                            : status == OperationCompletionStatus::Cancelled ? QStringLiteral("Restore stopped by the user")
                            : error.trimmed().isEmpty() ? QStringLiteral("Restore completed with errors")
                                                        : QStringLiteral("Restore failed. ") + error.trimmed();
    // Taken once, without the error text, so that the run's log and the online log show the same
    // counts.
    const QVariantMap s = statistics(QString());
    const QStringList figures{
        QStringLiteral("Files considered for restore: %1").arg(s.value(QStringLiteral("fileCountConsideredForEngine")).toLongLong()),
        QStringLiteral("Files restored now: %1").arg(s.value(QStringLiteral("fileCountSuccessForEngine")).toInt()),
        QStringLiteral("Files failed to restore: %1").arg(s.value(QStringLiteral("fileCountFailureForEngine")).toInt())};
    // The local log is closed before the owner hears of the end, so an owner that reads it then
    // finds it complete.
    mLog.end(outcome, figures + QStringList{QStringLiteral("End Time: %1").arg(HVUtility::getSessionLogTime())});
    // A storage-service run's online log goes to the account with its
    // counts; the owner may add to it first (a stop of a version restore).
    if (mSink.ended)
        mSink.ended(status, statistics(error));
    // Only after the owner's callback, so that its additions come before the closing entry.
    // mDriver is still read below, so the owner must not delete this run inside the callback.
    OnlineLogController *online = OnlineLogController::programLog();
    // A classic run has no mDriver and stops here.
    if (!online || !mDriver)
        return;
    // The status is stricter than the outcome line: a failure without a text still counts as
    // Failure here, although its line says completed with errors.
    online->endRun({QStringLiteral("Restore"),
                    status == OperationCompletionStatus::Success     ? QStringLiteral("Success")
                    : status == OperationCompletionStatus::Cancelled ? QStringLiteral("Cancelled")
                                                                     : QStringLiteral("Failure"),
                    QStringList{outcome} + figures, s.value(QStringLiteral("fileCountConsideredForEngine")).toLongLong(),
                    s.value(QStringLiteral("fileCountSuccessForEngine")).toLongLong(),
                    s.value(QStringLiteral("fileCountFailureForEngine")).toLongLong(),
                    s.value(QStringLiteral("totalBackedUpFileSizeForEngine"))});
}
