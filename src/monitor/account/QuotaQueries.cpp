/*
 * Finds out how much storage an account has and uses by one of two routes, HTTPS or the storage
 * utility, both ending in answered(). A query first loads the account's login details into the
 * program-wide user record that the shared controllers read, so only one may run at a time.
 * Replies arrive through the delegate methods; answered() then frees the object for the next
 * query, stores good figures and emits finished() or failed(). fetchQuota() picks the route and
 * turns the two signals into a single callback.
 */
#include "monitor/account/QuotaQueries.h"

#include "monitor/MonitorFileRegistry.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "user/User.h"

#include <QFileInfo>

namespace monitor {

namespace {

QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

QString unscrambled(const QVariantMap &map, const char *key)
{
    return HavrelExtension::decryptedString(text(map, key));
}

QVariantMap loginDetails(const QString &user)
{
    // The name becomes part of a path, so it is checked first. A refused name, an empty path and a
    // missing file all give an empty map, which useAccount() takes as missing login details.
    if (!Paths::isSafeName(user))
        return {};
    const QString path = files::path(QStringLiteral("LoginDetailsFilePath"), {user});
    return path.isEmpty() || !QFileInfo::exists(path) ? QVariantMap() : files::readDictionary(path);
}

// A byte figure of a reply as megabytes; nothing for a missing or
// unreadable one.
std::optional<double> megabytes(const QVariant &value)
{
    bool ok = false;
    // Only the part before the first space is read: "1048576 bytes" gives 1048576 and so 1.0. A
    // missing value is an empty text, which fails to parse; negative figures are turned away too,
    // while 0 is valid.
    const double bytes = value.toString().trimmed().section(u' ', 0, 0).toDouble(&ok);
    if (!ok || bytes < 0)
        return std::nullopt;
    return bytes / (1024.0 * 1024.0);
}

} // namespace

QuotaQueries::QuotaQueries(QObject *parent) : QObject(parent)
{
}

QuotaQueries::~QuotaQueries() = default;

bool QuotaQueries::isUserPrivateCloudUser(const QString &user)
{
    // The presence of the key decides, whatever its value.
    return loginDetails(user).contains(QStringLiteral("vornsrvrport"));
}

// The shared controllers read the account from the program's user record:
// it is filled from this account's login details as a sign-in fills it.
bool QuotaQueries::useAccount(const QString &user, QVariantMap *details)
{
    *details = loginDetails(user);
    // Checked before the record is touched, so a start that fails here leaves the record as it
    // was.
    if (details->isEmpty())
        return false;
    const QVariantMap &d = *details;
    User *record = User::sharedUser();
    record->setUserName(text(d, "Username").isEmpty() ? user : text(d, "Username"));
    record->setPassword(unscrambled(d, "Password"));
    // The port is stored as a ready command-line option, as in "--port=8443". An account without a
    // port of its own gets the general one from portParam().
    record->setPort(d.contains(QStringLiteral("vornsrvrport")) ? QStringLiteral("--port=%1").arg(text(d, "vornsrvrport"))
                                                               : HVUtility::portParam());
    record->setVornServerIP(text(d, "serverName"));
    record->setServerIP(text(d, "serverIP"));
    record->setWebServerIP(text(d, "webServerName"));
    // A lookup in two steps: the value of webServerName is itself the key that holds the address.
    // With webServerName set to "web1", the address is read from the key "web1".
    record->setWebServerAddress(d.value(text(d, "webServerName")).toString());
    if (d.contains(QStringLiteral("EPassword")))
        record->setEncodedPwd(unscrambled(d, "EPassword"));
    if (d.contains(QStringLiteral("encpvtkey")))
        record->setEncodedPvtKey(unscrambled(d, "encpvtkey"));
    return true;
}

bool QuotaQueries::calculateQuotaForPrivateCloudForUserName(const QString &user)
{
    // Tested before useAccount(), which would otherwise change the shared record under the running
    // query.
    if (mRunning)
        return false;
    QVariantMap details;
    if (!useAccount(user, &details))
        return false;
    // Flag and user are set before the controller starts, so that an answer given during the call
    // would find them. Set afterwards, the flag would then stay true and block later queries.
    mRunning = true;
    mUser = user;
    mWeb = std::make_unique<VornQuotaCalculation>();
    mWeb->setDelegate(this);
    HVLogger::logMonitorTrace(QStringLiteral("Quota asked of the storage web interface for %1").arg(user));
    mWeb->calculateQuota();
    return true;
}

bool QuotaQueries::calculateQuotaForNormalUserWithUserName(const QString &user)
{
    if (mRunning)
        return false;
    QVariantMap details;
    if (!useAccount(user, &details))
        return false;
    // Needed for the immediate failure below as well, since answered() names the account from it.
    mUser = user;
    // For a classic account failed() is emitted with an empty error before this method returns. It
    // still returns true, because the answer has been given: on false, fetchQuota() would run its
    // callback a second time.
    if (!details.value(QStringLiteral("isVorn")).toBool()) {
        answered({}, QString(), false);
        return true;
    }
    mRunning = true;
    mUtility = std::make_unique<VornQuotaController>();
    mUtility->setDelegate(this);
    mUtility->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    // One run: a failure is reported, not retried behind the window.
    mUtility->setQuotaRetryCount(VornQuotaController::kMaxRetries);
    HVLogger::logMonitorTrace(QStringLiteral("Quota asked of the storage utility for %1").arg(user));
    mUtility->runCalQuota();
    return true;
}

void QuotaQueries::fetchQuota(const QString &user, std::function<void()> done)
{
    // The callback has to cut both connections, yet they are made only after it is built, so it
    // shares their handles and finds them filled when it runs.
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto failure = std::make_shared<QMetaObject::Connection>();
    auto once = [connection, failure, done] {
        // Both are cut before done runs, so done can ask for another query without this callback
        // firing again.
        QObject::disconnect(*connection);
        QObject::disconnect(*failure);
        if (done)
            done();
    };
    *connection = connect(this, &QuotaQueries::finished, this, once);
    *failure = connect(this, &QuotaQueries::failed, this, once);
    // The connections must exist before the start, because a classic account answers inside the
    // call and its signal would otherwise be missed.
    const bool started = isUserPrivateCloudUser(user) ? calculateQuotaForPrivateCloudForUserName(user)
                                                      : calculateQuotaForNormalUserWithUserName(user);
    if (!started) {
        HVLogger::logMonitorTrace(QStringLiteral("Quota query not started for %1").arg(user));
        // No signal will come for this request, so the callback is run by hand. A query that was
        // already running goes on and reports through the signals.
        once();
    }
}

bool QuotaQueries::storeFigures(const QString &user, const QVariantMap &output)
{
    if (!Paths::isSafeName(user))
        return false;
    const QString path = files::path(QStringLiteral("UserDetailsPath"), {user});
    if (path.isEmpty())
        return false;
    // The existing list is read first so that its other entries survive the rewrite.
    QVariantMap record = QFileInfo::exists(path) ? files::readDictionary(path) : QVariantMap();
    bool changed = false;
    // A total of 0 keeps the stored one, but a used figure of 0 is stored. A total of
    // "10737418240" becomes "10240.000000", and a used figure of "0" becomes "0.000000".
    if (const std::optional<double> total = megabytes(output.value(QStringLiteral("totalquota")));
        total && *total > 0) {
        record.insert(QStringLiteral("TOTALQUOTASIZE"), QString::asprintf("%lf", *total));
        changed = true;
    }
    if (const std::optional<double> used = megabytes(output.value(QStringLiteral("usedquota")))) {
        record.insert(QStringLiteral("USEDQUOTASIZE"), QString::asprintf("%lf", *used));
        changed = true;
    }
    if (!changed)
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    return AtomicFile::write(path, PropertyList::toData(record), options);
}

void QuotaQueries::answered(const QVariantMap &output, const QString &error, bool ok)
{
    // Cleared before the signals, so a slot can start the next query at once. The name is copied
    // because such a query would overwrite mUser while other receivers still need the old one.
    mRunning = false;
    const QString user = mUser;
    // Success comes as a flag of its own because the error text can be empty on a failure, as for
    // a classic account.
    if (!ok) {
        HVLogger::logMonitorTrace(
            QStringLiteral("Quota query failed for %1: %2").arg(user, error.isEmpty() ? QStringLiteral("no text") : error));
        emit failed(user, error);
        return;
    }
    // Stored before finished() is emitted, so a listener that reads the list finds the new
    // figures. A store that fails is only logged; finished() still carries the reply in bytes.
    const bool stored = storeFigures(user, output);
    HVLogger::logMonitorTrace(QStringLiteral("Quota query answered for %1: %2 of %3 bytes used%4")
                                  .arg(user, output.value(QStringLiteral("usedquota")).toString(),
                                       output.value(QStringLiteral("totalquota")).toString(),
                                       stored ? QString() : QStringLiteral(" (not stored)")));
    emit finished(user, output);
}

// The controller argument is not needed: with one query at a time, the answer belongs to mUser.
void QuotaQueries::VornQuotaCalculationDidFinishSuccessfully(VornQuotaController *, const QVariantMap &output)
{
    answered(output, QString(), true);
}

void QuotaQueries::VornQuotaCalculationDidFailWithError(const QString &error, VornQuotaController *)
{
    answered({}, error, false);
}

// The HTTPS reply goes through the same path as the utility's, so storeFigures() looks for the
// same two keys in both.
void QuotaQueries::VornRestQuotaCalculationDidFinishSuccessfully(const QVariantMap &output)
{
    answered(output, QString(), true);
}

void QuotaQueries::VornRestQuotaCalculationDidFailWithError(const QString &error, VornQuotaCalculation *)
{
    answered({}, error, false);
}

} // namespace monitor
