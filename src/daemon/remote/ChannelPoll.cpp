#include "remote/ChannelPoll.h"

#include "remote/LongPollProtocol.h"

namespace ChannelPoll {

int once(const QString &server, const QString &port, const QString &cname, const QString &serverTime,
         std::atomic<qint64> &sequence, const std::function<void(const QString &text)> &onData, bool *authFailed)
{
    HttpError error;
    const std::optional<QJsonValue> value =
        LongPoll::httpsCall(LongPoll::url(server, port, QStringLiteral("sub")),
                            LongPoll::body({{QStringLiteral("cname"), cname},
                                            {QStringLiteral("seq"), QStringLiteral("1")},
                                            {QStringLiteral("st"), serverTime}}),
                            &error);
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(value);
    if (authFailed)
        *authFailed = reply && reply->kind == ChannelPollReply::Kind::AuthFailure;
    if (reply && reply->kind == ChannelPollReply::Kind::Data) {
        if (reply->sequence != sequence.load()) {
            onData(reply->decodedContent());
            sequence = reply->sequence;
        }
    } else if (reply && reply->isAcknowledgement()) {
        sequence = reply->sequence;
    }
    return error.isNull() ? 0 : int(error.code);
}

} // namespace ChannelPoll
