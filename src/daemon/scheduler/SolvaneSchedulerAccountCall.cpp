// The once-a-day account-details call before a scheduled job: the account
// server's user-details script tells the account's status, servers,
// deduplication and quota, and the scheduler brings the account's files
// and schedules up to date.
//
// The reply's server names and addresses are what root later connects to:
// each is kept only when it is a plain host name or address. The files
// written hold the account's secrets or are the user's own: 0600, owned by
// the profile's user.
#include "scheduler/SolvaneSchedulerController.h"

#include "scheduler/AccountScript.h"
#include "foundation/SchedulerFiles.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "net/DomainResponseHandler.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include <QJsonDocument>

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Compared with the whole minutes since the last successful call, so the division drops the
// seconds: 86459 seconds give 1440 and the call is still held back, 86460 give 1441 and it is
// made.
const qint64 kMinutesBetweenCalls = 1440;

// The default poster: an HTTPS POST to the account server's script.
std::optional<QByteArray> postToUserDetailsScript(const QByteArray &body)
{
    QString error;
    std::optional<QByteArray> reply = AccountScript::postForm(QStringLiteral("/cgi-bin/v1/user-details.cgi"), body, &error);
    // An empty body counts as a failed request, so a caller gets either a reply with content or
    // nothing at all.
    if (!reply || reply->isEmpty()) {
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(
            QStringLiteral("Unable to fetch details from script %1\ngetHavrelDetailsForUser CGI  sync call  ").arg(error),
            true);
        return std::nullopt;
    }
    return reply;
}

// The account's login details: "<home>/.../Accounts/<user>/LoginDetails.plist".
QString loginDetailsPath(const QString &home, const QString &user)
{
    // The template has to start with "%@", which stands for the home; each "%@" after it becomes
    // the user name. With "%@/A/%@/B.plist", home "/h" and user "u" the result is
    // "/h/A/u/B.plist".
    QString templ = HVLocalizedString(QStringLiteral("LoginDetailsFilePath"));
    // The user name becomes part of a path, so it has to pass the name check first. An empty
    // result means there is no usable path, and the writers in this code skip the file then.
    if (home.isEmpty() || !Paths::isSafeName(user) || !templ.startsWith(QLatin1String("%@")))
        return QString();
    templ = home + templ.mid(2);
    return Paths::standardize(templ.replace(QLatin1String("%@"), user));
}

} // namespace

// Accepts an IP address or a dotted host name without port, scheme or path: "s1.example" passes,
// "s1.example:443" does not because of the colon. Values from the account server go through here
// before they are stored as hosts, and an empty text is refused.
bool SolvaneSchedulerController::isPlainHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    // Addresses are tried before the label test because an IPv6 address contains colons, which no
    // label may hold.
    if (address.setAddress(host))
        return true;
    // One label has 1 to 63 characters: one at the start, up to 61 in the middle and one at the
    // end. A hyphen may stand only in the middle, and an underscore is refused.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    // The split keeps empty parts, and an empty part matches no label. So "a..b" and a name with a
    // trailing dot such as "a.b." are both refused.
    for (const QString &part : host.split(u'.'))
        if (!label.match(part).hasMatch())
            return false;
    return true;
}

// Returns the attributes of the first element that has any, keyed by their local names. For
// <r><login message="X"/></r> the bare outer element is passed over and the map holds message = X.
// The values are still raw here; hosts are checked later, where they are used.
QVariantMap SolvaneSchedulerController::parseAccountDetailsReply(const QByteArray &reply)
{
    QXmlStreamReader xml(reply);
    // atEnd() also turns true on a parse error, so a reply that is not XML ends the loop and gives
    // the empty map, which the caller takes as no answer.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.attributes().isEmpty())
            continue;
        QVariantMap details;
        for (const QXmlStreamAttribute &a : xml.attributes())
            details.insert(a.name().toString(), a.value().toString());
        return details;
    }
    return QVariantMap();
}

// Returns false only when a call was attempted and did not succeed. True covers both a successful
// call and the cases in which none was due: already tried, made within the last day, or the daemon
// just started.
bool SolvaneSchedulerController::makeScriptCallPerDay()
{
    if (mIsScriptCalled)
        return true;
    // Set before the attempt, not after it, so a failed call is not repeated while the flag stays
    // set; later calls return true at once.
    mIsScriptCalled = true;
    const QString user = userConsideredForSchedule();
    const QDateTime now = Timing::now();
    const auto last = mScriptCalledUserDictPerday.constFind(user);
    if (last != mScriptCalledUserDictPerday.constEnd()) {
        // Copied into a variant map with the dates as text only so that the whole record can be
        // traced as JSON.
        QVariantMap calls;
        for (auto it = mScriptCalledUserDictPerday.cbegin(); it != mScriptCalledUserDictPerday.cend(); ++it)
            calls.insert(it.key(), it.value().toString(Qt::ISODate));
        // Both texts go into one arg() call, which fills the places in a single pass. With chained
        // calls, a "%2" inside the JSON would be taken as a place to fill.
        trace(QStringLiteral("Script details: %1 exist for user: %2")
                  .arg(QString::fromUtf8(QJsonDocument::fromVariant(calls).toJson(QJsonDocument::Compact)), user));
        trace(QStringLiteral("Script called for user: %1 on calenderDate %2").arg(user, now.toString(Qt::ISODate)));
        if (last->secsTo(now) / 60 <= kMinutesBetweenCalls)
            return true;
    }
    // Without an operations object the start time is unknown and counts as not early, so the call
    // goes ahead.
    const bool early = mOperations && mOperations->isDaemonStartedWithin5mins();
    trace(QStringLiteral("is Daemon started within 5mins: %1").arg(early ? 1 : 0));
    // No time is recorded here, so skipping the call after a daemon start does not use up the
    // day's call for this user.
    if (early)
        return true;
    trace(QStringLiteral("Calling login script before schedule backup from makeScriptCallPerDay: %1")
              .arg(now.toString(Qt::ISODate)));
    if (!callUserScriptAndUpdateUserDetails()) {
        trace(QStringLiteral("callUserScriptAndUpdateUserDetails is NO "));
        return false;
    }
    trace(QStringLiteral("Successfully called script per day for user: %1").arg(user));
    // Recorded only after success and per user: a failed call leaves the earlier entry as it was,
    // and one account's call does not hold back another's.
    mScriptCalledUserDictPerday.insert(user, now);
    return true;
}

std::optional<QString> SolvaneSchedulerController::scriptPassword() const
{
    // Plain, as the account record reads it: sent as stored, the server
    // compares the scramble with the password and refuses every call.
    return AccountLoginDetails::storageServicePassword(
        ProfileFileReads::readDictionary(profileConsideredForSchedule(),
                                         loginDetailsPath(mHomeConsideredForSchedule, userConsideredForSchedule())));
}

// Reads the preference file on each call, so a changed setting takes effect at the next use. The
// answer decides whether the user-at-server text names "localhost" or the real server.
bool SolvaneSchedulerController::isUsingSSL() const
{
    return ProfileFileReads::readDictionaryAt(registryPath(int(DaemonFileCode::DeamonPreferencePath)))
        .value(QStringLiteral("SKeyL"))
        .toBool();
}

// Builds the one trace line about a reply from four short status values and the names of the
// fields that came. Values of other fields, such as servers or keys, appear only as names.
QString SolvaneSchedulerController::traceableAccountDetails(const QVariantMap &details)
{
    // A status value is a word or two; anything else is not traced.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9 _.-]{0,40}$"));
    QStringList status;
    for (const char *key : {"message", "accstat", "cnfgstatus", "block_flag"}) {
        const QString name = QLatin1String(key);
        if (!details.contains(name))
            continue;
        const QString value = details.value(name).toString();
        // A refused value still leaves its key in the line, so a reader can tell a strange value
        // from a missing field.
        status << name + u'=' + (plain.match(value).hasMatch() ? value : QStringLiteral("(not traced)"));
    }
    // The field names come from the reply too, so control characters, line breaks among them, are
    // removed and the list is cut at 200 characters. That keeps the trace to one line of bounded
    // length.
    QString keys = QStringList(details.keys()).join(QStringLiteral(", ")).remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    if (keys.size() > 200)
        keys = keys.left(200) + QStringLiteral("...");
    return QStringLiteral("User details script reply: %1 (fields: %2)").arg(status.join(u' '), keys);
}

// Asks the server, judges the answer and, for an accepted account, updates the stored files and
// schedules. False with an empty mAccountRefusal means no verdict was obtained (proxy, no reply,
// unreadable reply); false with a text there means the server refused the account, and the text
// says why.
bool SolvaneSchedulerController::callUserScriptAndUpdateUserDetails()
{
    // Cleared before the first early return, so a refusal from an earlier call is not taken for
    // the result of this one.
    mAccountRefusal.clear();
    // The account's password goes out only where the proxy in the way is
    // known to reach the real servers; a call not made holds no job back.
    if (!DomainResponseHandler::isValidResponse()) {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Proxy Failure:call user details script failed in schedularcontroller"), true);
        return false;
    }
    trace(QStringLiteral("Calling user details script"));
    const QString user = userConsideredForSchedule();
    // Each value is encoded on its own: "+", "&" and "=" arrive as written.
    const QByteArray body = (QStringLiteral("username=")
                             + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user)
                             + QStringLiteral("&password=")
                             + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(
                                 scriptPassword().value_or(QString())))
                                .toUtf8();
    // A poster that has been set replaces the real request completely; the handling of the reply
    // below is the same for both.
    const std::optional<QByteArray> reply =
        mAccountScriptPoster ? mAccountScriptPoster(body) : postToUserDetailsScript(body);
    if (!reply || reply->isEmpty())
        return false;
    QVariantMap details = parseAccountDetailsReply(*reply);
    if (details.isEmpty())
        return false;
    // The reply names the account, its servers and its keys: the trace
    // keeps only which fields came and the account's status.
    trace(traceableAccountDetails(details));
    // A configuration status of "M" overrides whatever account status the server sent. Setting
    // accstat in the local copy lets the login check below end in its maintenance branch, even for
    // a reply with accstat "Y".
    if (details.value(QStringLiteral("cnfgstatus")).toString() == QLatin1String("M")) {
        updateUserInfo(QStringLiteral("cnfgstatus"), QStringLiteral("M"));
        details.insert(QStringLiteral("accstat"), QStringLiteral("M"));
    }
    // Tested before the account status, so a failed sign-in neither removes the cancelled markers
    // nor writes an account status.
    if (details.value(QStringLiteral("message")).toString() == QLatin1String("FAILURE")) {
        const QString desc = details.value(QStringLiteral("desc")).toString();
        trace(desc == QLatin1String("passwords do not match")
                  ? QStringLiteral("Login failed. Error: password do not match")
                  : QStringLiteral("Login failed wiht error: %1").arg(desc));
        // A password mismatch gets its own advice, any other reason is passed on in the server's
        // words, and a general sentence stands in when the server gave none. The text is therefore
        // never empty on this path.
        mAccountRefusal = desc == QLatin1String("passwords do not match")
                              ? QStringLiteral("the account's password does not match; sign in again in Solvane")
                              : desc.isEmpty() ? QStringLiteral("the account server refused the account's sign-in")
                                               : desc;
        return false;
    }
    // This check also has effects: it writes the refused status to the user's info file and
    // removes the cancelled markers, so it should run once per reply.
    if (!isAccountLoggedInSuccessfully(details)) {
        const QString status = details.value(QStringLiteral("accstat")).toString();
        mAccountRefusal = status == QLatin1String("C")   ? QStringLiteral("the account has been cancelled")
                          : status == QLatin1String("E") ? QStringLiteral("the account has expired")
                          : status == QLatin1String("M") ? QStringLiteral("the account is under maintenance")
                                                         : QStringLiteral("the account server refused the account");
        // Withdrawing the device trust is kept for blocked or cancelled accounts. An account
        // refused as expired or under maintenance keeps its trust unless block_flag is "Y".
        if (details.value(QStringLiteral("block_flag")).toString() == QLatin1String("Y")
            || details.value(QStringLiteral("accstat")).toString() == QLatin1String("C"))
            trace(SchedulerFiles::resetDeviceTrust(userConsideredForSchedule(), profileConsideredForSchedule(), mHomeConsideredForSchedule)
                      ? QStringLiteral("The account is blocked or cancelled: its device trust is withdrawn")
                      : QStringLiteral("The account is blocked or cancelled: its device trust could not be withdrawn"));
        return false;
    }
    // The login check lets through every status other than "C", "E" and "M", an empty one
    // included. Only an explicit "Y" is stored and allowed to change the remote management
    // addresses.
    if (details.value(QStringLiteral("accstat")).toString() == QLatin1String("Y")) {
        updateUserInfo(QStringLiteral("accstat"), QStringLiteral("Y"));
        writeChangedRemoteManageIPToLoginPlistForUser(details);
    }
    writeDeduplicationFlowValueIfItIsEnabledInLogin(details);
    updateQuotaPostScriptCall(details);
    // The two steps before this one read the raw reply. The schedules and login files get the
    // rebuilt map instead, in which each host has passed the plain-host test or been emptied.
    updateUserDataAndCurrentSchedularPlist(getUpdatedUserDetailsInfo(details));
    return true;
}

// Changes one key of the user's info file and leaves the others alone. It does nothing when the
// file does not exist, so a status change never creates the file.
void SolvaneSchedulerController::updateUserInfo(const QString &key, const QString &value)
{
    const QString path = registryPath(int(DaemonFileCode::UserInfoPath));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    SchedulerFiles::updateUserPropertyList(path, SchedulerFiles::ownerForProfile(profileConsideredForSchedule()),
                                           [&](QVariantMap &info) {
                                               info.insert(key, value);
                                               return true;
                                           });
}

// True for every status other than "C", "E" and "M". Each of those three is stored in the user's
// info file before false is returned.
bool SolvaneSchedulerController::isAccountLoggedInSuccessfully(const QVariantMap &reply)
{
    const QString status = reply.value(QStringLiteral("accstat")).toString();
    if (status != QLatin1String("C")) {
        // No longer cancelled: the cancelled markers go.
        const QString home = mHomeConsideredForSchedule;
        const QString user = userConsideredForSchedule();
        for (const char *key : {"AccountCanceledFilePath", "EmailNotificationAccountCanceledFilePath"}) {
            const QString marker = SchedulerFiles::pathForKey(QLatin1String(key), home, {user});
            // In the profile's home: removed without following its links.
            const QString base = Paths::homeHolding(profileConsideredForSchedule(), marker);
            // Both paths have to be known: an empty base means that no home was found to hold the
            // marker, and nothing is removed then.
            if (!marker.isEmpty() && !base.isEmpty())
                SafeFs::removeFile(base, marker);
        }
    }
    if (status == QLatin1String("C")) {
        updateUserInfo(QStringLiteral("accstat"), status);
        trace(QStringLiteral("Login failed. Error: account has been canceled"));
    } else if (status == QLatin1String("E")) {
        updateUserInfo(QStringLiteral("accstat"), status);
        trace(QStringLiteral("Login failed. Error: account has expired"));
    } else if (status == QLatin1String("M")) {
        updateUserInfo(QStringLiteral("accstat"), status);
        trace(QStringLiteral("Your account is under maintenance."));
    } else {
        return true;
    }
    return false;
}

// Settles whether deduplication is on from three sources, the later ones winning: the server's
// "dedup_enabled", the override file, and a stored OptimizeCpu, which turns it off whatever the
// others say. The file is written and the change reported only when the result differs from what
// is stored.
void SolvaneSchedulerController::writeDeduplicationFlowValueIfItIsEnabledInLogin(const QVariantMap &reply)
{
    const QString home = mHomeConsideredForSchedule;
    const QString user = userConsideredForSchedule();
    bool wanted = reply.value(QStringLiteral("dedup_enabled")).toString() == QLatin1String("1");
    // The application's override of the server's word, when it holds text.
    const QString override = ProfileFileReads::readTextAt(
        SchedulerFiles::pathForKey(QStringLiteral("DedupFlowOverridePath"), home, {user})).trimmed();
    // Once the override holds text, only "1" means on. An override of "0" turns the server's "1"
    // off, and an override of "1" turns it on without the server.
    if (!override.isEmpty())
        wanted = override == QLatin1String("1");
    const QString path = SchedulerFiles::pathForKey(QStringLiteral("DeduplicationSettingFilePath"), home, {user});
    if (path.isEmpty())
        return;
    const bool exists = QFileInfo::exists(path);
    const QVariantMap settings = exists ? ProfileFileReads::readDictionaryAt(path) : QVariantMap();
    const bool optimizeCpu = settings.value(QStringLiteral("OptimizeCpu")).toBool();
    if (optimizeCpu)
        wanted = false;
    // A missing file counts as off, so "off" creates none. Server "1" without a file writes
    // deduplicationEnabled = true; with a stored true the next call changes nothing and reports
    // nothing.
    if ((!exists && wanted) || (exists && settings.value(QStringLiteral("deduplicationEnabled")).toBool() != wanted)) {
        SchedulerFiles::updateUserPropertyList(path, SchedulerFiles::ownerForProfile(profileConsideredForSchedule()),
                                               [&](QVariantMap &s) {
                                                   // Replaces the whole dictionary rather than one key,
                                                   // so OptimizeCpu has to be carried over here; a
                                                   // further setting kept in this file would have to be
                                                   // added as well.
                                                   s = QVariantMap{{QStringLiteral("OptimizeCpu"), optimizeCpu},
                                                                   {QStringLiteral("deduplicationEnabled"), wanted}};
                                                   return true;
                                               });
        // The profile the schedule belongs to: a scheduled job may run with
        // another user, or nobody, at the console. The change goes with the
        // account's device, which the daemon's side adds (no device, no
        // change to tell).
        if (mOperations)
            mOperations->deduplicationCheckMethodWithDetails({{QStringLiteral("Profile"), profileConsideredForSchedule()},
                                                              {QStringLiteral("UserName"), user},
                                                              {QStringLiteral("Deduplication"), wanted}});
    }
}

// Stores total and used quota in units of 1048576, encrypted as decimal text: a reply of
// 10737418240 becomes 10240 and is stored from "10240.000000". The other keys of the user's
// details stay as they are.
void SolvaneSchedulerController::updateQuotaPostScriptCall(const QVariantMap &reply)
{
    const double total = reply.value(QStringLiteral("quota")).toString().toDouble() / double(1 << 20);
    double used = reply.value(QStringLiteral("quota_used")).toString().toDouble() / double(1 << 20);
    if (used <= 0)
        used = 0;
    HVBackupProgressLogger::progressLogger()->logScheduleTrace(
        QStringLiteral("Updating Quota details post schedule script call"), false);
    const QString path = registryPath(int(DaemonFileCode::UserDetailsPath));
    if (path.isEmpty())
        return;
    SchedulerFiles::updateUserPropertyList(path, SchedulerFiles::ownerForProfile(profileConsideredForSchedule()),
                                           [&](QVariantMap &d) {
                                               d.insert(QStringLiteral("TOTALQUOTASIZE"),
                                                        HavrelExtension::encryptedString(QString::asprintf("%lf", total)));
                                               d.insert(QStringLiteral("USEDQUOTASIZE"),
                                                        HavrelExtension::encryptedString(QString::asprintf("%lf", used)));
                                               return true;
                                           });
}

// Translates the reply's field names, which depend on the account type, into one fixed set of keys
// for the writers that follow.
QVariantMap SolvaneSchedulerController::getUpdatedUserDetailsInfo(const QVariantMap &reply) const
{
    const auto host = [&](const char *key) {
        const QString value = reply.value(QLatin1String(key)).toString();
        // An empty value passes without a trace because a missing field is not an error. A refused
        // host becomes empty too, and the trace names the field but not its value.
        if (value.isEmpty() || isPlainHost(value))
            return value;
        trace(QStringLiteral("Account details: \"%1\" is not a plain host name and is not kept").arg(QLatin1String(key)));
        return QString();
    };
    QVariantMap d;
    // These keys start out empty so that they exist for each account type. An unknown type returns
    // the map in this state.
    for (const char *key : {"serverName", "serverIP", "quotaServerName", "vornwebsrvr", "vornwebsrvrip", "vornsrvr",
                            "datacenter", "userAtServer"})
        d.insert(QLatin1String(key), QString());
    const QString kind = reply.value(QStringLiteral("acctype")).toString();
    if (kind == QLatin1String("HVSYNC")) {
        d.insert(QStringLiteral("serverName"), host("vornsrvr"));
        d.insert(QStringLiteral("serverIP"), host("vornsrvrip"));
        // For this account type the quota host is the web server's address, not its name; both
        // also go in under their own keys.
        d.insert(QStringLiteral("quotaServerName"), host("vornwebsrvrip"));
        d.insert(QStringLiteral("vornwebsrvr"), host("vornwebsrvr"));
        d.insert(QStringLiteral("vornwebsrvrip"), host("vornwebsrvrip"));
        d.insert(QStringLiteral("vornsrvr"), host("vornsrvr"));
        d.insert(QStringLiteral("datacenter"), reply.value(QStringLiteral("datacenter")).toString());
    } else if (kind == QLatin1String("HVWIN") || kind == QLatin1String("SOLVANE")) {
        // This type sends only two hosts under numbered names, so serverIP and the vorn keys keep
        // their empty starting values.
        d.insert(QStringLiteral("serverName"), host("server2"));
        d.insert(QStringLiteral("quotaServerName"), host("server5"));
    } else {
        return d;
    }
    // The legacy WebDAV host serves no quota: its web host does.
    if (d.value(QStringLiteral("quotaServerName")).toString() == HVLocalizedString(QStringLiteral("WebDAVHost")))
        d.insert(QStringLiteral("quotaServerName"), HVLocalizedString(QStringLiteral("ClassicWebHost")));
    const QString server = d.value(QStringLiteral("serverName")).toString();
    // Built only for a known server. User "u" on server "s1" gives "u@s1::havrel", or
    // "u@localhost::havrel" with SSL. If the host was refused above, the text stays empty.
    if (!server.isEmpty())
        d.insert(QStringLiteral("userAtServer"), userConsideredForSchedule() + u'@'
                                                     + (isUsingSSL() ? QStringLiteral("localhost") : server)
                                                     + QStringLiteral("::havrel"));
    return d;
}

// Brings the user's schedules in the profile's archive up to date and then, if there was at least
// one, the login files. Without an archive, or without a schedule of this user, the login files
// are left alone.
void SolvaneSchedulerController::updateUserDataAndCurrentSchedularPlist(const QVariantMap &details)
{
    trace(QStringLiteral("updating user details fetched from script call"));
    const auto archive = archiveOf(profileConsideredForSchedule());
    const QString user = userConsideredForSchedule();
    bool found = false;
    if (archive)
        editArchive(*archive, [&](QList<SolvaneScheduleItem> &items) {
            bool changed = false;
            for (SolvaneScheduleItem &item : items) {
                // Runs for each item, also for those of other users, because it stands before the
                // user test; "|=" keeps a change noted for an earlier item.
                changed |= setUserNameAndProcessReferenceFile(item, archive->profile, archive->home);
                const QString name = item.username();
                const qsizetype at = name.indexOf(QStringLiteral(": "));
                // A schedule's user name may carry a suffix after ": ", and only the part before
                // it is compared: "u: x" belongs to user "u", "u2: x" does not.
                if ((at < 0 ? name : name.left(at)) != user)
                    continue;
                // Kept apart from "changed": the login files are refreshed even when the schedules
                // already hold the current servers.
                found = true;
                if (item.solvaneUserName() != user) {
                    item.setSolvaneUserName(user);
                    changed = true;
                }
                const QString userAtServer = details.value(QStringLiteral("userAtServer")).toString();
                const QString server = details.value(QStringLiteral("serverName")).toString();
                const QString quota = details.value(QStringLiteral("quotaServerName")).toString();
                if (item.userAtServer() != userAtServer || item.serverName() != server || item.quotaServername() != quota) {
                    item.setUserAtServer(userAtServer);
                    item.setServerName(server);
                    item.setQuotaServerName(quota);
                    changed = true;
                }
            }
            return changed;
        });
    if (found)
        updateUserLoginDetailsPlist(details);
}

// Writes the servers to the account's login details, the last user's login details and the user's
// info file. The first two get the same change; the third uses its own key names.
void SolvaneSchedulerController::updateUserLoginDetailsPlist(const QVariantMap &details)
{
    const QString user = userConsideredForSchedule();
    const QString server = details.value(QStringLiteral("serverName")).toString();
    const QString webIP = details.value(QStringLiteral("vornwebsrvrip")).toString();
    const auto text = [&](const char *key) { return details.value(QLatin1String(key)).toString(); };
    const auto owner = SchedulerFiles::ownerForProfile(profileConsideredForSchedule());
    const auto loginChange = [&](QVariantMap &login) {
        login.insert(QStringLiteral("UserAtServer"), isUsingSSL() ? user + QStringLiteral("@localhost::havrel")
                                                                  : text("userAtServer"));
        login.insert(QStringLiteral("quotaServername"), webIP);
        login.insert(QStringLiteral("serverName"), server);
        login.insert(QStringLiteral("serverIP"), text("serverIP"));
        login.insert(QStringLiteral("webServerName"), webIP);
        // Beside the fixed keys, the server and the web address serve as keys themselves, each
        // leading to its vorn name. The tests keep an entry with an empty key out of the file.
        if (!server.isEmpty())
            login.insert(server, text("vornsrvr"));
        if (!webIP.isEmpty())
            login.insert(webIP, text("vornwebsrvr"));
        login.insert(user, server);
        // Legacy web hosts come in pairs with their storage hosts: the
        // partner names the account's server too.
        if (const QString partner = HVUtility::getServername1(text("quotaServerName")); !partner.isEmpty())
            login.insert(partner, server);
        // Has to come after the user's entry is set above: when the web address has a partner,
        // that partner replaces the storage server under the user's key.
        if (const QString partner = HVUtility::getServername1(webIP); !partner.isEmpty())
            login.insert(user, partner);
        return true;
    };
    const QString accountLogin = loginDetailsPath(mHomeConsideredForSchedule, user);
    for (const QString &path : {accountLogin, registryPath(int(DaemonFileCode::LastUserLoginDetailsFilePath))}) {
        if (!path.isEmpty())
            SchedulerFiles::updateUserPropertyList(path, owner, loginChange);
    }
    // The login details hold the account's scrambled password: the account's
    // folder and the accounts folder above it are the user's alone too, also
    // when another writer made them open to others.
    if (owner && !accountLogin.isEmpty() && !SchedulerFiles::ownFoldersAbove(accountLogin, 2, owner))
        trace(QStringLiteral("Account details: the folders above %1 could not be made the profile user's own").arg(accountLogin));
    const QString info = registryPath(int(DaemonFileCode::UserInfoPath));
    if (!info.isEmpty())
        SchedulerFiles::updateUserPropertyList(info, owner, [&](QVariantMap &i) {
            // The key differs between the two forms: what the rebuilt map and the login files call
            // serverIP is stored here as vornsrvrip.
            i.insert(QStringLiteral("vornsrvrip"), text("serverIP"));
            i.insert(QStringLiteral("vornwebsrvrip"), webIP);
            i.insert(QStringLiteral("vornsrvr"), text("vornsrvr"));
            i.insert(QStringLiteral("vornwebsrvr"), text("vornwebsrvr"));
            i.insert(QStringLiteral("datacenter"), text("datacenter"));
            return true;
        });
}

// Copies the remote management addresses of the reply into three files, but only if one of the two
// https addresses is new to at least one of them. With no difference nothing is written and nobody
// is told.
void SolvaneSchedulerController::writeChangedRemoteManageIPToLoginPlistForUser(const QVariantMap &reply)
{
    const QString user = userConsideredForSchedule();
    const QString profile = profileConsideredForSchedule();
    const QString lastPath = registryPath(int(DaemonFileCode::LastUserLoginDetailsFilePath));
    const QString accountPath = loginDetailsPath(mHomeConsideredForSchedule, user);
    const QString infoPath = registryPath(int(DaemonFileCode::UserInfoPath));
    // All three paths are needed, since the change test compares the three files and a change is
    // written to all of them.
    if (lastPath.isEmpty() || accountPath.isEmpty() || infoPath.isEmpty())
        return;
    const QVariantMap last = ProfileFileReads::readDictionary(profile, lastPath);
    // The last-login file may describe another account; the addresses of this one must not be
    // mixed into it, so the whole update stops.
    if (last.value(QStringLiteral("SolvaneUsername")).toString() != user)
        return;
    const QVariantMap account = ProfileFileReads::readDictionary(profile, accountPath);
    const QVariantMap info = ProfileFileReads::readDictionary(profile, infoPath);

    // Root connects to these servers later: a value that is not a plain
    // host name is not kept. The WebSocket key is a "yes"/"no" switch.
    const QString websocket = QStringLiteral("remote_manage_websock_server");
    QVariantMap addresses;
    for (const char *key : {"remote_manage_server_https", "remote_manage_websock_server",
                            "parent_remote_manage_server_https", "remote_manage_server", "parent_remote_manage_server"}) {
        const QString name = QLatin1String(key);
        // A field missing from the reply is skipped, and an empty address is refused by the host
        // test. In both cases the stored address stays instead of being emptied.
        if (!reply.contains(name))
            continue;
        const QString value = reply.value(name).toString();
        if (name == websocket || isPlainHost(value))
            addresses.insert(name, value);
        else
            trace(QStringLiteral("Account details: \"%1\" is not a plain host name and is not kept").arg(name));
    }
    const auto differs = [&](const QString &key) {
        const QVariant v = addresses.value(key);
        // A key missing from a file gives an invalid variant, which differs from the address text,
        // so a file that never held the address counts as changed. The two keys tested have the
        // same name in all three files, so no renaming is needed here.
        return last.value(key) != v || account.value(key) != v || info.value(key) != v;
    };
    // The first change found copies every address of the reply, the
    // parent's too, so the parent's line tells only of a change the first
    // did not already carry.
    bool changed = false;
    for (const auto &[key, note] :
         {std::pair{QStringLiteral("remote_manage_server_https"), QStringLiteral("Changes Found In Remote Manage Ip")},
          std::pair{QStringLiteral("parent_remote_manage_server_https"),
                    QStringLiteral("Changes Found In Parent Remote Manage Ip")}}) {
        if (!changed && addresses.contains(key) && differs(key)) {
            HVBackupProgressLogger::progressLogger()->logRemoteTrace(
                QStringLiteral("%1 for User = %2 Profile = %3\n").arg(note, user, profile), false);
            changed = true;
        }
    }
    if (!changed)
        return;

    // "remote_manage_server" and "parent_remote_manage_server" go under
    // other names in the two login-details files.
    const auto copyInto = [&](bool loginForm) {
        // loginForm is captured by value because it is a parameter of the outer lambda and is gone
        // when the inner one runs. The addresses outlive both and are captured by reference.
        return [&, loginForm](QVariantMap &d) {
            for (auto it = addresses.cbegin(); it != addresses.cend(); ++it) {
                QString key = it.key();
                if (loginForm && key == QLatin1String("remote_manage_server"))
                    key = QStringLiteral("remotemanageServer");
                else if (loginForm && key == QLatin1String("parent_remote_manage_server"))
                    key = QStringLiteral("ParentRemoteManageServer");
                d.insert(key, it.value());
            }
            return true;
        };
    };
    const auto owner = SchedulerFiles::ownerForProfile(profile);
    SchedulerFiles::updateUserPropertyList(lastPath, owner, copyInto(true));
    SchedulerFiles::updateUserPropertyList(accountPath, owner, copyInto(true));
    // The info file keeps the reply's own key names, hence false. A reader of
    // "remote_manage_server" finds it here, while in the login files it is "remotemanageServer".
    SchedulerFiles::updateUserPropertyList(infoPath, owner, copyInto(false));
    // The file is read again after the writes, so the receiver gets the stored login details with
    // the new addresses under their login names, not the map read at the start.
    if (mOperations)
        mOperations->checkForRemoteManageIpChangeWithUserInfo(ProfileFileReads::readDictionaryAt(lastPath), profile);
}
