/*
 * Runs a backup inside the application with one of two drivers, VornBackupManager or
 * SVRBackupManager, chosen by the kind of the signed-in account. startBackup() fills in the
 * driver, makes this object its delegate and starts it; a false return means nothing was started
 * and the outcome is not reported any other way. From then on the driver calls the operation...
 * methods, which pass progress on to the hooks of mSink. Each of the four endings builds its
 * record from the driver's counters, calls its hook and then emits ended().
 */
#include "AppTransferRun.h"

#include "AppRestoreRun.h"

#include "platform/Paths.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/SVSupportFileManager.h"
#include "utility/BandwidthSettings.h"
#include "utility/FileCodes.h"
#include "platform/PropertyList.h"
#include "utility/SecretFiles.h"
#include "utility/User.h"

#include <QDir>
#include <QFileInfo>

bool AppTransferRun::enabled()
{
    return ApplicationTransfers::enabled();
}

AppTransferRun::AppTransferRun(const Sink &sink, const QString &profile, QObject *parent)
    : QObject(parent), mSink(sink), mProfile(profile)
{
}

AppTransferRun::~AppTransferRun() = default;

// No value means the quota is unknown, which differs from 0, a full account. A total of 5000 with
// 1200 used gives 3800; with 5200 used it gives 0 rather than a negative number. A missing total
// reads as 0 and so counts as unknown.
std::optional<double> AppTransferRun::freeQuotaMB(const QVariantMap &quota)
{
    const double total = quota.value(QStringLiteral("TOTALQUOTASIZE")).toDouble();
    if (total <= 0)
        return std::nullopt;
    return std::max(0.0, total - quota.value(QStringLiteral("USEDQUOTASIZE")).toDouble());
}

// The preference file is read again and the idle file looked for on each call, so the result
// follows changes made while a backup runs.
int AppTransferRun::bandwidthPercent(const QString &account, bool storageAccount)
{
    const QVariantMap file = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeamonPreferencePath));
    const BandwidthSettings::Values values =
        BandwidthSettings::Values::fromEntry(BandwidthSettings::entryOf(file, account, storageAccount));
    const QString idle = Paths::standardize(HVLocalizedString(QStringLiteral("SystemIdleStateFilePath")));
    // The idle file counts only by its existence; its content is not read.
    return values.percentNow(!idle.isEmpty() && QFileInfo::exists(idle));
}

QStringList AppTransferRun::ownFolders() const
{
    // Cleaning comes before path(): for a path that ends in a slash, QFileInfo::path() would
    // return that same folder and not the one above it.
    const QString support = Paths::standardize(HVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), QString()));
    // "~/.local/share/Solvane/Accounts/%@" without the account: the
    // program's own folder is the one above "Accounts".
    return {SecretFiles::baseFolder(), QFileInfo(QDir::cleanPath(support)).path()};
}

// The pointer why is written without a check, so callers must pass a valid one. The quota matters
// only to the classic branch.
bool AppTransferRun::startBackup(const QStringList &selection, QString *why, const QVariantMap &quota)
{
    User *user = User::sharedUser();
    if (!user->isVornUser())
        return startClassicBackup(selection, why, quota);
    // Tested before the driver is made, so a refused start leaves any earlier driver and start
    // time as they were.
    if (user->UserName().isEmpty() || user->VornServerIP().isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be backed up by the application itself");
        return false;
    }
    mDriver = std::make_unique<VornBackupManager>();
    mDriver->setAccount(ApplicationTransfers::vornAccount());
    mDriver->setDelegate(this);
    mDriver->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mDriver->setApplicationSupportFolder(ApplicationTransfers::supportFolder());
    // An account without a name of its own for this computer backs up to a folder named after the
    // machine, directly under the root.
    const QString mpc = user->mMPCName().isEmpty() ? QStringLiteral("/") + HVUtility::machineName() : user->mMPCName();
    mDriver->setDestinationPath(mpc);
    mDriver->setFilterUser(user->UserName(), mProfile);
    mDriver->setFileFolderSetForOperation(selection);
    mDriver->setOwnFolders(ownFolders());
    mDriver->setBandwidthPercent(bandwidthPercent(user->UserName(), true));
    if (!mDriver->createTempFilePaths(why))
        return false;
    // Set before the start, because endRecord() puts it into the record of any ending the driver
    // reports.
    mStartTime = HVUtility::getSessionLogTime();
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Backup Now runs in the application for %1").arg(user->UserName()), false);
    mDriver->startBackup();
    return true;
}

bool AppTransferRun::startClassicBackup(const QStringList &selection, QString *why, const QVariantMap &quota)
{
    User *user = User::sharedUser();
    SVRBackupManager::Account account;
    // The name, password and server each have their own fallback: the logged-in values come before
    // the plain ones, and VornServerIP before serverIP.
    account.userName = user->LoggedUserName().isEmpty() ? user->UserName() : user->LoggedUserName();
    account.password = user->LoggedPassword().isEmpty() ? user->Password() : user->LoggedPassword();
    account.server = user->VornServerIP().isEmpty() ? user->serverIP() : user->VornServerIP();
    account.business = user->isBusinessUser();
    // Stays without a value when the quota is unknown.
    account.availableQuotaMB = freeQuotaMB(quota);
    // Checked after the fallbacks, so a start is refused only when both sources of a value are
    // empty.
    if (account.userName.isEmpty() || account.server.isEmpty() || account.password.isEmpty()) {
        *why = QStringLiteral("The signed-in account cannot be backed up by the application itself");
        return false;
    }
    mClassic = std::make_unique<SVRBackupManager>();
    mClassic->setAccount(account);
    mClassic->setDelegate(this);
    mClassic->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathRsync"))));
    mClassic->setApplicationSupportFolder(ApplicationTransfers::supportFolder());
    mClassic->setDestinationPath(user->mMPCName().isEmpty() ? QStringLiteral("/") + HVUtility::machineName() : user->mMPCName());
    // The filter and the bandwidth entry go by UserName(), which can differ from the login name
    // put into the account above.
    mClassic->setFilterUser(user->UserName(), mProfile);
    mClassic->setFileFolderSetForOperation(selection);
    mClassic->setOwnFolders(ownFolders());
    mClassic->setBandwidthPercent(bandwidthPercent(user->UserName(), false));
    // The driver can ask for the percentage again during the run. The name is captured by value,
    // so the question stays about the account that started the backup, and the function does not
    // depend on this object.
    mClassic->setBandwidthSource([name = user->UserName()] { return bandwidthPercent(name, false); });
    mClassic->setDirectPort(HVLocalizedString(QStringLiteral("RsyncDirectPort")));
    mClassic->setUseTunnel(SVRBackupManager::shouldEnableSSL(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DeamonPreferencePath)));
    if (!mClassic->createTempFilePaths(why))
        return false;
    mStartTime = HVUtility::getSessionLogTime();
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Backup Now runs in the application for the classic account %1").arg(user->UserName()), false);
    mClassic->startBackup();
    return true;
}

// Does nothing before a start, when neither driver exists.
void AppTransferRun::pause(bool on)
{
    if (mDriver)
        mDriver->pause(on);
    if (mClassic)
        mClassic->pause(on);
}

// Only passes the request on. The end is announced by the delegate methods below, so ended() is
// not emitted from here.
void AppTransferRun::cancel()
{
    if (mDriver)
        mDriver->cancel();
    if (mClassic)
        mClassic->cancel();
}

QVariantMap AppTransferRun::endRecord(const QString &error) const
{
    QVariantMap r;
    r.insert(QStringLiteral("Profile"), mProfile);
    r.insert(QStringLiteral("StartTime"), mStartTime);
    // A generic lambda, because it has to accept both driver classes; they need only offer getters
    // of these names.
    const auto counts = [&r](const auto &driver) {
        r.insert(QStringLiteral("filesConsideredForBackup"), driver.filesConsideredForBackup());
        r.insert(QStringLiteral("succesFileCount"), driver.succesFileCount());
        r.insert(QStringLiteral("incSuccessFileCount"), driver.incSuccessFileCount());
        r.insert(QStringLiteral("failureFileCount"), driver.failureFileCount());
        r.insert(QStringLiteral("TotalBackedupSize"), qint64(driver.totalTransferedBytes()));
    };
    // When no driver was made, the counters are left out of the record altogether.
    if (mClassic)
        counts(*mClassic);
    else if (mDriver)
        counts(*mDriver);
    // Null and empty differ here: a null text means there is no error to record, while an empty
    // one still adds the key.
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

// The value passed in is dropped; the hook learns only that the list is complete.
void AppTransferRun::operationDidFinishFileListGeneration(qint64)
{
    if (mSink.listDone)
        mSink.listDone();
}

void AppTransferRun::operationDidFinishSuccessfully()
{
    // The hook runs before ended(), so the record has been built and delivered by the time
    // listeners of the signal react.
    if (mSink.finished)
        mSink.finished(endRecord(QString()));
    emit ended();
}

void AppTransferRun::operationDidFailWithError(const QString &text)
{
    // A failure without a text must still carry "ErrorString", so null is replaced before
    // endRecord() would leave the key out.
    if (mSink.failed)
        mSink.failed(endRecord(text.isNull() ? QStringLiteral("") : text));
    emit ended();
}

void AppTransferRun::operationDidFailWithOverQuota(const QString &)
{
    // Over quota has a hook of its own, and the record goes without the driver's text.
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

// A retry is not an ending, so neither a record nor ended() follows.
void AppTransferRun::operationStartedRetrying()
{
    if (mSink.retrying)
        mSink.retrying({});
}
