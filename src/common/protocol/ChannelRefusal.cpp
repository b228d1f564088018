#include "protocol/ChannelRefusal.h"

namespace {
const QString kRefusedType = QStringLiteral("refusedType");
const QString kReason = QStringLiteral("reason");
} // namespace

QString ChannelRefusal::messageType()
{
    return QStringLiteral("ChannelMessageRefused");
}

std::optional<ChannelRefusal> ChannelRefusal::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    ChannelRefusal refusal;
    // Both are always sent: a refusal without them is not one.
    if (r.isObject() && (!r.has(kRefusedType) || !r.has(kReason))) {
        if (why)
            *why = QStringLiteral("it names no refused type and reason");
        return std::nullopt;
    }
    refusal.refusedType = r.text(kRefusedType);
    refusal.reason = r.text(kReason);
    if (!r.finish(why))
        return std::nullopt;
    refusal.extra = r.unread();
    return refusal;
}

QVariant ChannelRefusal::toData() const
{
    QVariantMap data = extra;
    data.insert(kRefusedType, refusedType);
    data.insert(kReason, reason);
    return data;
}
