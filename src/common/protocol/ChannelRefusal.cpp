#include "protocol/ChannelRefusal.h"

namespace {
const QString kRefusedType = QStringLiteral("refusedType");
const QString kReason = QStringLiteral("reason");
} // namespace

QString ChannelRefusal::messageType()
{
    return QStringLiteral("ChannelMessageRefused");
}

QJsonObject ChannelRefusal::toFrame() const
{
    return QJsonObject{{QStringLiteral("type"), messageType()},
                       {QStringLiteral("data"), QJsonObject{{kRefusedType, refusedType}, {kReason, reason}}}};
}

std::optional<ChannelRefusal> ChannelRefusal::decode(const QJsonObject &frame)
{
    if (frame.value(QStringLiteral("type")).toString() != messageType())
        return std::nullopt;
    const QJsonObject data = frame.value(QStringLiteral("data")).toObject();
    if (!data.value(kRefusedType).isString() || !data.value(kReason).isString())
        return std::nullopt;
    return ChannelRefusal{data.value(kRefusedType).toString(), data.value(kReason).toString()};
}
