#include "protocol/ChannelRefusal.h"

namespace {
const QString kRefusedType = QStringLiteral("refusedType");
const QString kReason = QStringLiteral("reason");
const QString kUnmatchedAction = QStringLiteral("unmatchedAction");
const QString kOperationType = QStringLiteral("operationType");
const QString kDetailedType = QStringLiteral("operationDetailedType");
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
    if (r.has(kUnmatchedAction)) {
        const qint64 action = r.integer(kUnmatchedAction, -1);
        const qint64 type = r.integer(kOperationType, -1);
        const qint64 detailed = r.integer(kDetailedType, -1);
        if (r.ok() && (action < qint64(CoreOperationActionType::EPauseAction) ||
                       action > qint64(CoreOperationActionType::EStopAction) || type < 0 ||
                       type > qint64(CoreOperationType::LocalRestore) || detailed < 0 ||
                       detailed > qint64(CoreOperationDetailedType::LocalRestoreSearchOp))) {
            if (why)
                *why = QStringLiteral("its unmatched control names no pause, resume or stop of a known operation");
            return std::nullopt;
        }
        refusal.unmatched = UnmatchedControl{CoreOperationActionType(action), CoreOperationType(type),
                                             CoreOperationDetailedType(detailed)};
    }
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
    if (unmatched) {
        data.insert(kUnmatchedAction, int(unmatched->action));
        data.insert(kOperationType, int(unmatched->operationType));
        data.insert(kDetailedType, int(unmatched->detailedType));
    }
    return data;
}
