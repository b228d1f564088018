#include "remote/ServerStoreClient.h"

#include "remote/ConnectedChannels.h"
#include "remote/DBReadWriteWebSocketConnection.h"
#include "remote/LongPollProtocol.h"
#include "remote/SessionWait.h"
#include "remote/StoreRequest.h"
#include "remote/WebSocketChannel.h"

#include <QJsonDocument>

namespace {

// A reply that is not the store's form is traced up to this length.
constexpr qsizetype kTracedReplyBytes = 2000;

const QString kAuthFailed = QStringLiteral("user authentication failed");

bool isAuthFailure(const QJsonValue &value)
{
    return value.isObject() && value.toObject().value(QStringLiteral("type")).toString() == kAuthFailed;
}

// The JSON value of a Base64 reply; *isBase64 false when the text is not
// Base64 at all (a proxy's page, a cut-off body).
std::optional<QJsonValue> decodeReply(const QByteArray &text, bool *isBase64)
{
    const QByteArray trimmed = text.trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    *isBase64 = bool(decoded) && !trimmed.isEmpty();
    if (!*isBase64)
        return std::nullopt;
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &parse);
    if (parse.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

} // namespace

ServerStoreClient::ServerStoreClient(QString server, QString port, Identity identity, TokenSource token,
                                     TokenRenewal renew)
    : mServer(std::move(server)),
      mPort(std::move(port)),
      mIdentity(std::move(identity)),
      mToken(std::move(token)),
      mRenew(std::move(renew))
{
    mIdentity.user = mIdentity.user.toLower();
    mIdentity.account = mIdentity.account.toLower();
}

ServerStoreClient ServerStoreClient::forSession(ConnectedChannels &session)
{
    const QString account = session.parentName().isEmpty() ? session.userName() : session.parentName();
    ServerStoreClient client(session.serverIP(), session.portNo(),
                             Identity{session.lowerUser(), account, session.profileName(), session.macID()},
                             [&session] { return session.serverTime(); },
                             [&session] { return session.renewServerTimeNow(); });
    client.setStopFlag(&session.stopFlag());
    client.setWorker([&session](std::function<void()> job) { return session.storeWorker().post(std::move(job)); });
    if (!session.shouldFollowPollingFlow())
        client.setTransport(Transport::StoreSocket);
    return client;
}

QUrl ServerStoreClient::url(const QString &server, const QString &port, const QString &operation)
{
    return LongPoll::url(server, port, operation);
}

QByteArray ServerStoreClient::requestData(const QString &table, const QString &channelType, const QJsonArray &content,
                                          const Identity &identity, const QString &operation,
                                          const QStringList &keyOrder)
{
    StoreRequest request = channelType == QLatin1String("read") ? StoreRequest::read(table, operation, identity)
                                                                : StoreRequest::insert(table, content, identity);
    request.content = content;
    request.keyOrder = keyOrder;
    return request.text(StoreRequest::Shape::FormPost);
}

QByteArray ServerStoreClient::body(const Identity &identity, const QByteArray &data)
{
    // Base64 carries no "&" and the server reads each value up to the next
    // one, so neither value is escaped further.
    return QByteArrayLiteral("?endpoint=") + identity.account.toLower().toUtf8().toBase64() + QByteArrayLiteral("&data=")
           + data;
}

std::optional<QJsonValue> ServerStoreClient::write(const QString &table, const QJsonArray &records,
                                                   const QStringList &keyOrder)
{
    if (mTransport == Transport::StoreSocket) {
        StoreRequest request = StoreRequest::insert(table, records, mIdentity);
        request.keyOrder = keyOrder;
        return socketCall(request, DBReadWriteWebSocketConnection::storeSocketUrl(mServer, mPort, mIdentity.account));
    }
    return call(QStringLiteral("push"), requestData(table, QStringLiteral("insert"), records, mIdentity, QString(), keyOrder));
}

std::optional<QJsonValue> ServerStoreClient::read(const QString &table, const QString &operation)
{
    if (mTransport == Transport::StoreSocket)
        return socketCall(StoreRequest::read(table, operation, mIdentity),
                          DBReadWriteWebSocketConnection::storeSocketUrl(mServer, mPort, mIdentity.account));
    // A read carries its operation in the content as well.
    return call(QStringLiteral("sub"),
                requestData(table, QStringLiteral("read"), QJsonArray{QJsonObject{{QStringLiteral("operation"), operation}}},
                            mIdentity, operation));
}

std::optional<QJsonValue> ServerStoreClient::readPropagated()
{
    if (mTransport != Transport::StoreSocket) {
        RemoteTrace::line(QStringLiteral("Propagated records are read over the store socket only User: %1 Profile: %2")
                              .arg(mIdentity.user, mIdentity.profile));
        return std::nullopt;
    }
    // The account's own record set: the account stands for profile and
    // machine alike.
    const Identity account{mIdentity.user, mIdentity.account, mIdentity.account, mIdentity.account};
    return socketCall(StoreRequest::read(QStringLiteral("all"), QStringLiteral("custom"), account),
                      DBReadWriteWebSocketConnection::propagationStoreSocketUrl(mServer, mPort, mIdentity.account));
}

bool ServerStoreClient::withoutWaiting(std::function<std::optional<QJsonValue>(ServerStoreClient &)> request, Done done)
{
    if (!mWorker)
        return false;
    // The worker runs a copy: this client may be gone by then.
    return mWorker([client = *this, request = std::move(request), done = std::move(done)]() mutable {
        const std::optional<QJsonValue> reply = request(client);
        if (done)
            done(reply);
    });
}

bool ServerStoreClient::writeWithoutWaiting(const QString &table, const QJsonArray &records, Done done)
{
    return withoutWaiting([table, records](ServerStoreClient &c) { return c.write(table, records); }, std::move(done));
}

bool ServerStoreClient::readWithoutWaiting(const QString &table, const QString &operation, Done done)
{
    return withoutWaiting([table, operation](ServerStoreClient &c) { return c.read(table, operation); }, std::move(done));
}

std::optional<QJsonValue> ServerStoreClient::contentOf(const std::optional<QJsonValue> &reply)
{
    if (!reply || !reply->isObject() || !reply->toObject().contains(QStringLiteral("content")))
        return std::nullopt;
    const QJsonValue content = reply->toObject().value(QStringLiteral("content"));
    if (content.isArray() && !content.toArray().isEmpty()) {
        const QString output = content.toArray().first().toObject().value(QStringLiteral("output")).toString();
        if (output.startsWith(QLatin1String("db record not found"))
            || output.startsWith(QLatin1String("websock database open error")))
            return std::nullopt;
    }
    return content;
}

bool ServerStoreClient::pause(qint64 ms) const
{
    static const std::atomic<bool> never{false};
    return SessionWait::waitUnlessStopped(mStop ? *mStop : never, ms);
}

std::optional<QJsonValue> ServerStoreClient::call(const QString &operation, const QByteArray &data)
{
    const QUrl address = url(mServer, mPort, operation);
    const QByteArray request = body(mIdentity, data);
    return attempts(operation, [&](int attempt, QString &token, QString *) -> std::optional<QJsonValue> {
        HttpError error;
        const std::optional<QByteArray> reply =
            LongPoll::post(address, request + QByteArrayLiteral("&st=") + token.toUtf8(), &error);
        if (!reply) {
            RemoteTrace::line(
                QStringLiteral("Retrying %1 synchronousRestCallWithURL error %2").arg(attempt).arg(error.description));
            return std::nullopt;
        }
        bool isBase64 = false;
        const std::optional<QJsonValue> value = decodeReply(*reply, &isBase64);
        if (!isBase64) {
            RemoteTrace::line(QStringLiteral("JSON parsing failed, response received(synchronousRestCallWithURL) %1 retry %2")
                                  .arg(QString::fromUtf8(reply->left(kTracedReplyBytes)))
                                  .arg(attempt));
            return std::nullopt;
        }
        // Base64 but not JSON is an answer too, with nothing in it.
        return value ? *value : QJsonValue();
    });
}

std::optional<QJsonValue> ServerStoreClient::pushToChannel(const QString &channel, const QString &content)
{
    if (!mToken || mToken().isEmpty())
        return std::nullopt;
    const QUrl address = url(mServer, mPort, QStringLiteral("push"));
    return attempts(QStringLiteral("push"), [&](int, QString &token, QString *why) -> std::optional<QJsonValue> {
        HttpError error;
        const std::optional<QJsonValue> reply = LongPoll::httpsCall(
            address,
            LongPoll::body({{QStringLiteral("cname"), channel},
                            {QStringLiteral("content"), content},
                            {QStringLiteral("ps"), QStringLiteral("1")},
                            {QStringLiteral("st"), token}}),
            &error);
        if (!reply) {
            *why = error.description;
            return std::nullopt;
        }
        // A refused token is not renewed here: the session's browser
        // monitor renews it on its own pass; the record waits in the queue
        // until a drain goes out with the new one.
        if (isAuthFailure(*reply)) {
            *why = kAuthFailed;
            return std::nullopt;
        }
        return reply;
    });
}

std::optional<QJsonValue> ServerStoreClient::attempts(const QString &operation, const Attempt &send)
{
    QString token = mToken ? mToken() : QString();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0 && pause(mRetryPauseMs))
            return std::nullopt;
        if (mStop && mStop->load())
            return std::nullopt;
        QString why;
        const std::optional<QJsonValue> value = send(attempt, token, &why);
        if (!value) {
            // A call that traced its failure in its own words leaves why empty.
            if (!why.isEmpty())
                RemoteTrace::line(QStringLiteral("Retrying %1 store %2 error %3 User: %4 Profile: %5")
                                      .arg(attempt)
                                      .arg(operation, why, mIdentity.user, mIdentity.profile));
            continue;
        }
        if (isAuthFailure(*value)) {
            RemoteTrace::line(QStringLiteral("Retrying Remote script call for user :%1 due to user authentication failed "
                                             "with retry count %2 while moniotring browsers : %3")
                                  .arg(mIdentity.user)
                                  .arg(attempt + 1)
                                  .arg(QString::fromUtf8(QJsonDocument::fromVariant(value->toVariant()).toJson(QJsonDocument::Compact))));
            // Two refusals in a row: the server's clock and ours disagree;
            // give it time before asking for yet another token.
            if (attempt > 1 && pause(mRenewPauseMs))
                return std::nullopt;
            if (mRenew && mRenew() && mToken)
                token = mToken();
            continue;
        }
        return value->isNull() ? std::optional<QJsonValue>() : value;
    }
    return std::nullopt;
}

std::optional<QJsonValue> ServerStoreClient::socketCall(StoreRequest request, const QUrl &address)
{
    const bool isRead = request.kind == StoreRequest::Kind::Read;
    const QString operation = isRead ? QStringLiteral("socket read") : QStringLiteral("socket write");
    if (!DBReadWriteWebSocketConnection::mayWaitHere()) {
        RemoteTrace::line(QStringLiteral("Store %1 refused on the main thread. channel: %2 User: %3 Profile: %4")
                              .arg(operation, request.table, mIdentity.user, mIdentity.profile));
        return std::nullopt;
    }
    request.limitMs = mStoreRequestLimitMs;
    const QString call = isRead ? QStringLiteral("readFromDBwithURL") : QStringLiteral("writeToDBwithURL");
    const QString where = QStringLiteral("For channel : %1 User: %2 profile:%3").arg(request.table, mIdentity.user, mIdentity.profile);
    return attempts(operation, [&](int attempt, QString &token, QString *) -> std::optional<QJsonValue> {
        const auto failed = [&](const QString &error) {
            RemoteTrace::line(QStringLiteral("(%1) Websocket error : %2 \n %3").arg(call, error, where));
        };
        // No socket goes out without a server time: the store would only
        // close it again.
        if (token.isEmpty()) {
            failed(QStringLiteral("no server time"));
            return std::nullopt;
        }
        DBReadWriteWebSocketConnection connection(request);
        const DBReadWriteWebSocketConnection::Result result = connection.send(address, token);
        if (result.reply) {
            bool isBase64 = false;
            const std::optional<QJsonValue> value = decodeReply(result.reply->toLatin1(), &isBase64);
            if (isBase64)
                return value ? *value : QJsonValue();
            const QString body = result.reply->left(kTracedReplyBytes);
            if (isRead) {
                RemoteTrace::line(
                    QStringLiteral("(readFromDBwithURL) Error parsing data %1 %2 retry %3").arg(body, where).arg(attempt));
                // A read tries again with the empty text as its token.
                token.clear();
            } else {
                RemoteTrace::line(QStringLiteral("JSON parsing failed, response received(writeToDBwithURL) %1 %2 retry %3")
                                      .arg(body, where)
                                      .arg(attempt));
            }
            return std::nullopt;
        }
        failed(result.error.isNull() ? QStringLiteral("closed without a reply") : result.error.description());
        if (result.error.code == WebSocketChannel::kServerTimeOutOfDate) {
            // Refused again (a write after its first attempt, a read after
            // its second): the store's clock and ours disagree; give it
            // time before asking for yet another token.
            const bool late = isRead ? attempt > 1 : attempt > 0;
            if (late && pause(mRenewPauseMs))
                return std::nullopt;
            // A write renewed at its first attempt says so (the new
            // server time itself stays out of the trace).
            if (!isRead && attempt == 0)
                RemoteTrace::line(QStringLiteral("\n\n retry 1  %1 %2").arg(mIdentity.user, mIdentity.profile));
            if (mRenew && mRenew() && mToken)
                token = mToken();
        }
        return std::nullopt;
    });
}
