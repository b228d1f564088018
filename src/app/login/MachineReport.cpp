/*
 * Posts a form describing this computer to the account server when a sign-in calls for it.
 * runAfterSignIn() weighs the marker file, the stored date and the first-sign-in flag, then hands
 * over to send(). The two files carry the state between program runs, while mConnection holds the
 * one request under way. That request is let go at its first data or at its failure, whichever
 * callback comes.
 */
#include "MachineReport.h"

#include "net/DomainResponseHandler.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "signin/LoginFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "vorn/VornCommandSupport.h"

#include <QFile>
#include <QFileInfo>

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString installedTimeFile()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("InstalledTimeFilePath")));
}

QString markerFile()
{
    return Paths::standardize(HVLocalizedString(QStringLiteral("UpdateUserMachineDetails")));
}

bool writeInstalledTime(const QDateTime &when)
{
    return LoginFiles::writePrivatePlist(installedTimeFile(), QVariantMap{{QStringLiteral("AppInstalledTime"), when}});
}

} // namespace

MachineReport::MachineReport(QObject *parent)
    : QObject(parent)
{
}

// A request still running is stopped before the delegate it reports to is gone.
MachineReport::~MachineReport()
{
    if (mConnection)
        mConnection->stopLoading();
}

// An existing file is left alone, because its date is where the 30-day count starts.
void MachineReport::recordInstalledTime()
{
    const QString path = installedTimeFile();
    if (!path.isEmpty() && !QFileInfo::exists(path))
        writeInstalledTime(Timing::now());
}

bool MachineReport::shouldUpdateMachineDetails()
{
    // A missing entry gives an invalid date, which counts as not due. Stored on 1 March at 23:59
    // and checked on 31 March at 00:01, the difference is 30 days and the report is due; on 30
    // March it is 29 and not yet.
    const QDateTime stored = PropertyList::readDictionary(installedTimeFile()).value(QStringLiteral("AppInstalledTime")).toDateTime();
    const QDateTime now = Timing::now();
    // Whole calendar days, as the day component counts them.
    if (!stored.isValid() || stored.date().daysTo(now.date()) < 30)
        return false;
    // The date moves before anything is sent, so the count starts over whatever becomes of the
    // report.
    writeInstalledTime(now);
    return true;
}

QByteArray MachineReport::body(const Fields &f)
{
    using HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey;
    auto e = [](const QString &v) { return stringByAddingRFC3875PercentEscapesUsingEncodingForKey(v); };
    // Escaping each value first keeps an "&" or "=" in a password from splitting the form. All
    // values go into a single arg() call, which substitutes in one pass; chained calls would take
    // the "%20" of an escaped value for a placeholder.
    return QStringLiteral("username=%1&password=%2&device_name=%3&device_id=%4&enabled=1&os=%5&version=%6")
        .arg(e(f.userName), e(f.password), e(f.deviceName), e(f.deviceId),
             e(QStringLiteral("Mac OS ") + f.osVersion), e(f.version))
        .toUtf8();
}

bool MachineReport::runAfterSignIn(bool firstSignInHere, const QString &deviceName)
{
    // Must come before the date check: on a first run it stores today, so the difference is 0 and
    // the count alone sends nothing.
    recordInstalledTime();
    const QString marker = markerFile();
    const bool asked = !marker.isEmpty() && QFileInfo::exists(marker);
    // The 30-day count moves on even when another reason sends the report.
    const bool due = shouldUpdateMachineDetails();
    if (!asked && !due && !firstSignInHere)
        return false;
    const bool started = send(deviceName);
    if (asked)
        QFile::remove(marker);
    return started;
}

// True means only that the request was started; a later failure is seen in
// connectionFailedWithError and just traced.
bool MachineReport::send(const QString &deviceName)
{
    trace(QStringLiteral("updating User Machine Details"));
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure: updating User Machine Details"));
        return false;
    }
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("AccountScriptHost")),
                                                QStringLiteral("/cgi-bin/update_user_device_info.cgi"));
    if (!url.isValid()) {
        trace(QStringLiteral("Machine details not sent: no valid account-script host"));
        return false;
    }
    User *user = User::sharedUser();
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = body({user->UserName(), user->Password(), deviceName, HVUtility::machineID(),
                         HVUtility::MacOSVersionWithAllDigits(), HVUtility::bundleVersion()});
    // A newer report replaces one still loading, which is stopped before the assignment destroys
    // it.
    if (mConnection)
        mConnection->stopLoading();
    mConnection = std::make_unique<ScriptURLConnection>(request, request);
    VornCommand::giveProxyCredentials(*mConnection);
    // The delegate and the proxy credentials are set before loading starts, so both are in place
    // for the whole request.
    mConnection->setDelegate(this);
    mConnection->startLoading();
    return true;
}

void MachineReport::ConnectionDidReceivedData(const QByteArray &, ScriptURLConnection *connection)
{
    // The connection is the caller here, so it is released and deleted later rather than destroyed
    // inside its own callback. The comparison keeps a call from any other connection from dropping
    // the current one.
    if (connection == mConnection.get())
        mConnection.release()->deleteLater();
}

void MachineReport::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    trace(QStringLiteral("Machine details not delivered: %1").arg(error.description));
    // A failed connection is given up in the same way, which leaves mConnection null for the next
    // send().
    if (connection == mConnection.get())
        mConnection.release()->deleteLater();
}
