// The profile's remote-management switch and the account status it sends.
#include "remote/RemoteAccess.h"

#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "remote/ConnectedChannels.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/SessionWait.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString statusRecord(const QString &disable, const QString &block, const QString &hidden = QString())
{
    if (hidden.isEmpty())
        return QStringLiteral("<item disable=\"%1\" block=\"%2\"/>").arg(disable, block);
    return QStringLiteral("<item disable=\"%1\" block=\"%2\" hiddenFlag=\"%3\"/>").arg(disable, block, hidden);
}

void sendStatus(const std::shared_ptr<ConnectedChannels> &session, const QString &disable, const QString &block,
                const QString &hidden = QString())
{
    if (!session)
        return;
    if (!session->shouldFollowPollingFlow()) {
        // The WebSocket flow registers the machine with its status instead.
        session->registerMacUsingWebSocketConnectionWithDictionary(
            {{QStringLiteral("cname"), session->userName()}, {QStringLiteral("pname"), session->profileName()},
             {QStringLiteral("mid"), session->macID()},     {QStringLiteral("hname"), session->machineName()},
             {QStringLiteral("nname"), session->mpcName()}, {QStringLiteral("dk"), disable},
             {QStringLiteral("blc"), block}});
        return;
    }
    const QString record = statusRecord(disable, block, hidden);
    session->requestQueue().add({QStringLiteral("AccountStatus"), record});
    session->updatePersistentStorage(false);
}

// The profile's keep-alive file, an empty one too; a link there is not
// followed and does not count.
bool keepAliveExists(const QString &profile)
{
    const QString path = ProfileSettingsFiles::pathForKey(QStringLiteral("KeepAlive"), profile);
    const QString home = Paths::homeHolding(profile, path);
    if (home.isEmpty())
        return false;
    const SafeFs::Fd folder = SafeFs::openFolder(home, QFileInfo(path).path());
    struct stat st {};
    return folder && ::fstatat(folder.get(), QFile::encodeName(QFileInfo(path).fileName()).constData(), &st,
                               AT_SYMLINK_NOFOLLOW) == 0
           && S_ISREG(st.st_mode);
}

} // namespace

void RemoteAccess::enableDisable(const QString &profile, const RemoteManageMessage &data)
{
    std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    if (!session)
        return;
    // A notice without an account speaks for the session's.
    QString user = data.UserName.value_or(QString());
    if (user.isEmpty())
        user = session->userName();
    const bool sameUser = user == session->userName();
    const bool hasBlock = data.block.has_value();
    if (keepAliveExists(profile)) {
        // A notice that blocks keeps the machine blocked.
        const bool unblock = data.block.value_or(QVariant()).toLongLong() == 0;
        if (unblock)
            mContext.users->blockForProfile(profile, false, user);
        const bool atSignIn = hasBlock && data.OnLogin.has_value();
        if (!hasBlock && sameUser) {
            session->enableRemoteManage(true);
        } else if (!sameUser && !atSignIn) {
            // Another account signed in at this profile: its own session
            // replaces the old one, switched on.
            enableRemoteForUser(user, profile);
            session = sessionOfProfile(profile);
        }
        sendStatus(session, QStringLiteral("0"), unblock ? QStringLiteral("0") : QStringLiteral("1"));
        return;
    }
    const bool hidden =
        session->shouldFollowPollingFlow()
        && getAccStatusForParameter(QStringLiteral("hidden"), session->serverTime(), user, profile, session->macID(),
                                    session->serverIP());
    sendStatus(session, QStringLiteral("1"), QStringLiteral("1"), hidden ? QStringLiteral("1") : QString());
    if (SessionWait::waitUnlessStopped(session->stopFlag(), mSwitchOffPauseMs))
        return;
    // The switch may have been turned on again during the pause: the last
    // switch wins, and the session of a profile switched on stays on.
    if (keepAliveExists(profile)) {
        RemoteTrace::line(QStringLiteral("Remote management switched on again before the switch-off took effect "
                                         "User: %1 Profile: %2")
                              .arg(user, profile));
        return;
    }
    session->enableRemoteManage(false);
    session->stopPropagationPollingOnly();
    RemoteTrace::line(QStringLiteral("Remote management switched off User: %1 Profile: %2").arg(user, profile));
}
