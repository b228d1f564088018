#include "remote/PropagationStorePull.h"

#include "remote/ChannelParams.h"
#include "remote/ConnectedChannels.h"
#include "remote/ServerStoreClient.h"
#include "remote/WebsockPropagation.h"

#include <QJsonArray>
#include <QJsonObject>

namespace PropagationStorePull {

void pull(ConnectedChannels &session)
{
    const QString user = session.userName();
    const QString profile = session.profileName();
    RemoteTrace::line(QStringLiteral("Pull propagation data from DB  User:%1  : Profile  %2").arg(user, profile));
    const std::optional<QJsonValue> reply = ServerStoreClient::forSession(session).readPropagated();
    if (!reply || !reply->isObject()) {
        RemoteTrace::line(
            QStringLiteral("data read is nil for pull propagation data from DB  User:%1  : Profile  %2").arg(user, profile));
        return;
    }
    if (!ServerStoreClient::contentOf(reply)) {
        // The store's own word for the missing record, as it gave it.
        const QJsonArray content = reply->toObject().value(QStringLiteral("content")).toArray();
        const QString output =
            content.isEmpty() ? QString() : content.first().toObject().value(QStringLiteral("output")).toVariant().toString();
        RemoteTrace::line(QStringLiteral("db record not found for pull propagation data from DB  User:%1  : Profile  %2 output %3")
                              .arg(user, profile, output.left(200)));
        return;
    }
    WebsockPropagation::apply(reply->toObject().toVariantMap(), user, profile, isSubAccount(session.parentName(), user),
                              WebsockPropagation::Appliers::daemon(session.context()));
}

} // namespace PropagationStorePull
