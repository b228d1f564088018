/*
 * Carries a session through the adoption of another machine's backup. The work starts from a
 * details file that one handler at a time claims through a process-wide set of paths. The device
 * push then runs on its own session thread while the calling thread copies the adopted machine's
 * settings, so neither result holds up the other. One reading of the session's flow decides both
 * the push transport and the source of the settings. The claim is held until the details file has
 * been dealt with, which is why the removal is the last step. The opposite case, a polled device
 * list, is handled separately through two callbacks and does not touch the claims.
 */
#include "remote/BackupAdoption.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "remote/AdoptedMachineStorePull.h"
#include "remote/ConnectedChannels.h"
#include "remote/DBReadWriteWebSocketConnection.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteOperations.h"
#include "remote/SessionWait.h"
#include "remote/StoreRequest.h"
#include "remote/WebSocketChannel.h"

#include "user/urlEncode.h"

#include <QJsonDocument>
#include <QMutex>
#include <QSet>

#include <thread>
#include <vector>

namespace BackupAdoption {

namespace {

// A missing key gives an empty string, so callers cannot tell an absent entry from an empty one.
QString textOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

QString tail(const ConnectedChannels &session)
{
    return QStringLiteral(" \t\t\tUser: %1 Profile: %2").arg(session.userName(), session.profileName());
}

// The adoption details files being acted on. The details are acted on once:
// a session's start, its WebSocket flow and the application's notice may
// each ask at the same time, and a second handler that read the same file
// would push the device again and have the databases downloaded again.
QMutex gClaimLock;
// Paths, not users or sessions, are the key, so two sessions that resolve to the same details file
// exclude each other. Touch it only with gClaimLock held.
QSet<QString> gClaimed;

// Holds one details file for its handler; false when another handler holds
// it or the file is gone.
bool claim(const QString &profile, const QString &path)
{
    // The lookup, the file check and the insert must stay under one lock. The owner gives the path
    // back only after its removal step, so a handler that comes later finds either the claim or,
    // once the removal succeeded, no file.
    QMutexLocker lock(&gClaimLock);
    if (gClaimed.contains(path) || !ProfileSettingsFiles::exists(profile, path))
        return false;
    gClaimed.insert(path);
    return true;
}

// Gives the path back on every way out of the handler. Create it only after claim() returned true;
// otherwise its destructor would drop the claim of the handler that is still working.
struct ClaimRelease {
    QString path;
    ~ClaimRelease()
    {
        QMutexLocker lock(&gClaimLock);
        gClaimed.remove(path);
    }
};

// A reply as the trace quotes it: its start only.
QString replyText(const std::optional<ChannelPollReply> &reply)
{
    if (!reply)
        return QString();
    // The cut is made on the decoded string, so it cannot split a multi-byte UTF-8 sequence as
    // cutting the raw bytes could.
    return QString::fromUtf8(QJsonDocument(reply->object).toJson(QJsonDocument::Compact)).left(200);
}

// Two answers count as success: an acknowledgement, or a reply whose "type" is "content stored".
// No reply, or any other reply, counts as not stored.
bool stored(const std::optional<ChannelPollReply> &reply)
{
    if (!reply)
        return false;
    const QString type = reply->object.value(QStringLiteral("type")).toString();
    return reply->isAcknowledgement() || type == QLatin1String("content stored");
}

} // namespace

// The name begins with the adopted machine's identity, and the profile appears again in the two
// set channels. User "ann", machine "m1" and profile "bob" give "annm1bobDefault BackupSet_bob"
// for type 0, "annm1bobLocalBackupSet_bob" for 1, "annm1bob_setting" for 2 and "annm1bob_sch" for
// 3. Any other type also gets the schedule name, matching the default branch in pull().
QString pullChannel(const QString &lowerUser, const QString &machineId, const QString &profile, int type)
{
    const QString base = lowerUser + machineId + profile;
    switch (type) {
    case 0:
        return base + QStringLiteral("Default BackupSet_") + profile;
    case 1:
        return base + QStringLiteral("LocalBackupSet_") + profile;
    case 2:
        return base + QStringLiteral("_setting");
    default:
        return base + QStringLiteral("_sch");
    }
}

// Only a missing reply leads to another attempt; a reply that does not confirm storage ends the
// loop with false. With the default options there are five requests and four pauses of 180000 ms,
// so the call can block for over twelve minutes and belongs on a thread that may wait that long.
bool pushDeviceInfo(ConnectedChannels &session, const QVariantMap &adoption, const Options &options)
{
    RemoteTrace::line(QStringLiteral("Pushing Device info:%1 \nAdopted By") .arg(textOf(adoption, "device_id")) + tail(session));
    for (int attempt = 1; attempt <= options.pushAttempts; ++attempt) {
        HttpError error;
        // The fields are built anew for each attempt, so a push made after a long pause asks the
        // session for its server time again instead of sending the earlier value.
        const std::optional<QJsonValue> reply = session.httpsCall(
            QStringLiteral("cbpush"), DeviceInformation::pushFields(session.browserChannel(), adoption, session.serverTime()),
            &error);
        if (reply) {
            const bool ok = stored(ChannelPollReply::from(reply));
            const QString details = QStringLiteral(" \t\t User: %1 Profile: %2 deviceID: %3 machineID: %4  adoptTime:%5")
                                        .arg(session.userName(), session.profileName(), textOf(adoption, "device_id"),
                                             textOf(adoption, "uid"), textOf(adoption, "dtime"));
            RemoteTrace::line(ok ? QStringLiteral("Pushed device info:") + details
                                 : QStringLiteral("Error (https)code : %1  while pushing device info:").arg(error.code) + details);
            return ok;
        }
        RemoteTrace::line(QStringLiteral("Exception in pushing device info for https call is : %1 Retry Count:%2 ")
                              .arg(error.description)
                              .arg(attempt));
        // No pause follows the last attempt. The others sleep in slices of at most 100 ms so that
        // a stop is noticed quickly: a pause of 250 ms sleeps 100, 100 and then 50.
        if (attempt < options.pushAttempts) {
            // The session's end ends the wait.
            for (qint64 waited = 0; waited < options.pushRetryMs && !session.stopOperation(); waited += 100)
                Timing::sleepMs(std::min<qint64>(100, options.pushRetryMs - waited));
            // The pause ends either because its time ran out or because the session is stopping;
            // only the first may go on to another request.
            if (session.stopOperation())
                return false;
        }
    }
    RemoteTrace::line(QStringLiteral("Exceeded retry count for pushing device info"));
    return false;
}

// Unlike the HTTPS push, any reply counts as success here and its content is not examined. The URL
// and identity are built once and shared by the attempts, while the server time and the request
// are made fresh for each.
bool pushDeviceInfoOverSocket(ConnectedChannels &session, const QVariantMap &adoption, const Options &options)
{
    const QString machineId = textOf(adoption, "uid");
    const QString adoptedProfile = textOf(adoption, "Profile");
    const QString details = QStringLiteral(" \t\t User: %1 Profile: %2 deviceID: %3 machineID: %4  adoptTime:%5")
                                .arg(session.userName(), session.profileName(), textOf(adoption, "device_id"), machineId,
                                     textOf(adoption, "dtime"));
    RemoteTrace::line(QStringLiteral("Pushing Device info Via Websockeyt:%1 \nAdopted By").arg(textOf(adoption, "device_id"))
                      + tail(session));
    // A session without a port of its own uses the standard HTTPS port.
    const QString port = session.portNo().isEmpty() ? QStringLiteral("443") : session.portNo();
    const QUrl url(WebSocketChannel::socketUrl(session.serverIP(), port, session.userName(), session.parentName(),
                                               machineId, adoptedProfile));
    RemoteTrace::line(QStringLiteral("Adopt URL:%1").arg(url.toString()));
    const QJsonObject record{{QStringLiteral("did"), DeviceInformation::decorated(textOf(adoption, "device_id"))},
                             {QStringLiteral("dtime"), textOf(adoption, "dtime")}};
    const DBReadWriteWebSocketConnection::AdoptIdentity who{session.userName(), adoptedProfile, session.parentName(),
                                                            machineId};
    for (int attempt = 1; attempt <= options.socketPushAttempts; ++attempt) {
        // The pause comes before a repeat rather than after a failure, so the first attempt starts
        // at once and the last failure returns without waiting. A stop during the pause gives up
        // the push.
        if (attempt > 1 && SessionWait::waitUnlessStopped(session.stopFlag(), options.socketPushRetryMs))
            return false;
        const QString serverTime = session.serverTime();
        // An empty server time ends the push at once; the remaining attempts are not used.
        if (serverTime.isEmpty()) {
            RemoteTrace::line(QStringLiteral("No server time: device info not pushed") + tail(session));
            return false;
        }
        StoreRequest request = StoreRequest::adopt(record);
        request.limitMs = options.socketPushLimitMs;
        const DBReadWriteWebSocketConnection::Result result =
            DBReadWriteWebSocketConnection(request).sendAdopt(url, serverTime, who);
        if (result.reply) {
            RemoteTrace::line(QStringLiteral("Pushed device info:") + details);
            return true;
        }
        RemoteTrace::line(QStringLiteral("Error  while Pushing device info:") + details
                          + QStringLiteral(" error:%1").arg(result.error.description()));
    }
    return false;
}

// True means that content arrived and was handed to the session. A second request is made only
// after an authentication failure on the first; other failures and empty channels return false
// straight away.
bool pull(ConnectedChannels &session, const QString &channel, int type)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpError error;
        const std::optional<ChannelPollReply> reply = ChannelPollReply::from(session.httpsCall(
            QStringLiteral("sub"), {{QStringLiteral("cname"), channel}, {QStringLiteral("ps"), QStringLiteral("1")},
                                    {QStringLiteral("st"), session.serverTime()}},
            &error));
        if (!error.isNull())
            RemoteTrace::line(QStringLiteral("Error (https)code : %1  while pulling profile specific settings on adopt bucket for "
                                             "User: %2 Profile: %3 channel Type=%4")
                                  .arg(error.code)
                                  .arg(session.userName(), session.profileName())
                                  .arg(type));
        // Empty content is not handed on, so a channel with nothing in it does not reach the
        // handlers that change this machine's sets, settings or schedules.
        if (reply && reply->hasContent && !reply->content.isEmpty()) {
            const QString content = reply->decodedContent();
            // Settings and sets name the account: encoded, and only their start.
            RemoteTrace::line(QStringLiteral("pull setting in adopt contentFromServer %1 ")
                                  .arg(urlEncode::encodePerRequirement(content.left(200))));
            switch (type) {
            case 0:
                session.backupsetChanged(content, QStringLiteral("OnlineBackupSet"));
                break;
            case 1:
                session.backupsetChanged(content, QStringLiteral("LocalBackupSet"));
                break;
            case 2:
                session.settingsChanged(content);
                break;
            default:
                session.schedulerChanged(content);
                break;
            }
            return true;
        }
        if (reply && reply->kind == ChannelPollReply::Kind::AuthFailure && attempt == 0) {
            RemoteTrace::line(QStringLiteral("(pullDetailsForChannelName channel type %1) Retrying Remote script call for user :%2 due to user authentication failed with retry count 1 : %3")
                                  .arg(type)
                                  .arg(session.userName(), replyText(reply)));
            // The next round calls serverTime() again for its "st" field, so the reset has to come
            // before the repeat.
            session.resetServerTime();
            continue;
        }
        RemoteTrace::line(QStringLiteral("pullDetailsForChannelName channel type %1 UserName %2 data received %3")
                              .arg(type)
                              .arg(session.userName(), replyText(reply)));
        return false;
    }
    return false;
}

// The two names only select the channels to read; what arrives is applied to the session's own
// profile. The results of the single pulls are not collected, so a failed one shows up in the
// trace alone.
void pullAllSettings(ConnectedChannels &session, const QString &adoptedProfile, const QString &machineId)
{
    RemoteTrace::line(QStringLiteral("Pull AllSettingsOnBucketAdoption started for User:%1  : Profile  %2")
                          .arg(session.userName(), session.profileName()));
    // The four run together, each applying to its own files (the online
    // set, the local set, the schedules, the settings): one slow or held
    // channel does not keep the others waiting. The adoption ends when all
    // four have.
    std::vector<std::thread> pulls;
    for (int type : {0, 1, 3, 2}) {
        const QString channel = pullChannel(session.lowerUser(), machineId, adoptedProfile, type);
        // The channel and type are copied because they change with each turn of the loop. The
        // session is taken by reference, which holds because the threads are joined before this
        // function returns.
        pulls.emplace_back([&session, channel, type] { pull(session, channel, type); });
    }
    // Destroying a std::thread that is still joinable terminates the process, so each one must be
    // joined.
    for (std::thread &t : pulls)
        t.join();
}

// True means that this call took the details and acted on them, not that the push or the pulls
// succeeded.
bool handleAdoptionDetails(ConnectedChannels &session, const Options &options)
{
    const QString profile = session.profileName();
    // The name goes into the path lookup below, so one that fails the check stops here before any
    // file is claimed or read.
    if (!Paths::isSafeName(session.userName()))
        return false;
    const QString path =
        ProfileSettingsFiles::pathForKey(QStringLiteral("RemoteManageAdoptDetails"), profile, session.userName());
    if (!claim(profile, path))
        return false;
    // Released once the file is removed, so that a later handler finds none.
    const ClaimRelease release{path};
    const QVariantMap adoption = ProfileSettingsFiles::read(profile, path);
    // The pulls do not wait for the push. The push may wait minutes between
    // its attempts, so it runs on a thread the session's end waits for.
    ConnectedChannels *target = &session;
    const bool longPoll = session.shouldFollowPollingFlow();
    // The details and options are copied into the thread because it can outlast this call, and by
    // then the file may be gone.
    session.runSessionThread([target, adoption, options, longPoll] {
        if (longPoll)
            pushDeviceInfo(*target, adoption, options);
        else
            pushDeviceInfoOverSocket(*target, adoption, options);
    });
    // A nonzero value skips both the copying of settings and the database download. The push has
    // already been started and is not affected.
    if (ProfileSettingsFiles::integer(adoption.value(QStringLiteral("isPropogationSkip"))) != 0)
        RemoteTrace::line(QStringLiteral("Adopt machine setting skipped."));
    else {
        if (longPoll)
            pullAllSettings(session, textOf(adoption, "Profile"), textOf(adoption, "uid"));
        else
            AdoptedMachineStorePull::pull(session, textOf(adoption, "Profile"), textOf(adoption, "uid"));
        // The download is requested after the settings step has returned, and is left out when no
        // operations object is installed.
        if (RemoteOperations *operations = RemoteOperations::installed())
            operations->redownloadAccountDatabases(session.userName(), profile);
    }
    QString error;
    // The claim is still held here, since the release object is destroyed only on return. The push
    // may still be running; it works from its own copy of the details.
    if (!SafeFs::removeFile(Paths::homeFolder(profile), path, &error))
        RemoteTrace::line(QStringLiteral("RemoteManageAdoptDetails file not removed: %1").arg(error));
    else
        RemoteTrace::line(QStringLiteral("RemoteManageAdoptDetails file removed for") + tail(session));
    return true;
}

// Makes one request without a retry; a failure is traced and not reported to the caller.
void removeDeviceInfo(ConnectedChannels &session, const QVariantMap &entry)
{
    RemoteTrace::line(QStringLiteral("Device Info:%1 removed  By").arg(textOf(entry, "did")) + tail(session));
    HttpError error;
    if (!session.httpsCall(QStringLiteral("cbpush"),
                           DeviceInformation::removeFields(session.browserChannel(), entry, session.serverTime()), &error))
        RemoteTrace::line(QStringLiteral("Error (https)code : %1  while removing device info of  User: %2 Profile: %3 ")
                              .arg(error.code)
                              .arg(session.userName(), session.profileName()));
}

// Supplies the device check with this computer's id for the user and profile and with the server's
// time as a number, then carries out its decisions through the callbacks. A decoded time that is
// not a number is passed as 0.
void checkForDeviceInfo(ConnectedChannels &session, const QJsonArray &devices, DeviceInformation::DeviceList &list)
{
    const QString user = session.userName();
    DeviceInformation::checkDevices(
        devices, DeviceInformation::deviceIdForUser(user, session.profileName()),
        session.decodedServerTime().toLongLong(), list,
        {[&](const QVariantMap &entry) { removeDeviceInfo(session, entry); },
         [&](const QString &deviceId) {
             if (RemoteOperations *operations = RemoteOperations::installed())
                 operations->machineAdopted(user, deviceId);
         }});
}

} // namespace BackupAdoption
