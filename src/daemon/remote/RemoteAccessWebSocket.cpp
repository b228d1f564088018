// The WebSocket flow's pieces of the bootstrap: the account status read
// from the machine's registration in the server store (and the deletion
// from the dashboard it may tell), and the operation notices its sessions
// keep the dashboard current with.
#include "remote/RemoteAccess.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "remote/ConnectedChannels.h"
#include "remote/MachineDeletion.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"
#include "remote/ServerStoreClient.h"
#include "user/urlEncode.h"

#include <QJsonDocument>
#include <QThreadPool>

std::optional<MachineRegistrationStatus> RemoteAccess::checkAccStatusUsingWebSocketConnection(const QString &serverTime, const QString &user,
                                                                 const QString &profile, const QString &macID,
                                                                 const QString &server, const QString &parent)
{
    std::optional<MachineRegistrationStatus> status;
    if (!serverTime.isEmpty() && !server.isEmpty()) {
        const QString account = parent.isEmpty() ? user : parent;
        ServerStoreClient store(server, LongPoll::port(),
                                ServerStoreClient::Identity{HVDaemonUtility::modifyHavrelUserName(user), account, profile, macID},
                                [serverTime] { return serverTime; }, {});
        const std::optional<QJsonValue> content =
            ServerStoreClient::contentOf(store.read(QStringLiteral("userinformation"), QStringLiteral("pkey")));
        if (content)
            status = MachineRegistrationStatus::fromContent(*content);
    }
    const bool disabled = status && status->disabled;
    const RemoteManageMessage startStop = RemoteManageNotices::startStop(profile, disabled, disabled);
    tellMonitor(user, profile, startStop);
    return status;
}

bool RemoteAccess::deletedOnDashboard(const std::optional<MachineRegistrationStatus> &status, const QString &user,
                                      const QString &profile, StartVariant variant)
{
    // The status names the account: traced encoded and cut, as the other
    // remote traces quote what the server sent.
    const QString text = urlEncode::encodePerRequirement((status ? status->text : QStringLiteral("{}")).left(200));
    const bool start = variant == StartVariant::Start;
    if (!status || !status->deletedFromDashboard()) {
        RemoteTrace::line((variant == StartVariant::Reset ? QStringLiteral("Computer is not deleted for User:%1  Profile: %2 dic:%3 ")
                                                          : QStringLiteral("Computer is not deleted for User:%1  Profile: %2 dic:%3"))
                              .arg(user, profile, text));
        return false;
    }
    RemoteTrace::line((start ? QStringLiteral("Computer has been deleted from the Dashboard for User:%1  Profile: %2  dic:%3")
                             : QStringLiteral("Computer has been deleted from the Dashboard for User:%1  Profile: %2 dic:%3 "))
                          .arg(user, profile, text));
    // Recorded here before: the account was signed in again since.
    if (MachineDeletion::isMachineDeletedForUser(user, profile))
        return false;
    MachineDeletion::deleteForProfile(mContext, start ? user : status->cname, profile, status->deletionRecord());
    return true;
}

void RemoteAccess::forwardNoticeToWebSocketFlow(const OperationStatusNotice &notice) const
{
    auto session = sessionOfProfile(notice.profileName);
    if (!session || session->shouldFollowPollingFlow() || session->stopOperation())
        return;
    // The alerts are recorded at once, whatever the store is doing; the
    // dashboard write goes behind the writes handed over before it (a
    // backup's finished status), so that the console gets this backup's
    // alerts last. The session lives on in the jobs while they run.
    QThreadPool::globalInstance()->start([session, notice] {
        const std::optional<bool> lastActivity = session->recordOperationStatus(notice);
        if (lastActivity)
            session->postDashboardWork(
                [session, la = *lastActivity] { session->updateBackupStatusInDashboard(QString(), 1001, la); });
    });
}
