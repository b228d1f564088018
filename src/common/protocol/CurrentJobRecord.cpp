#include "protocol/CurrentJobRecord.h"

std::optional<CurrentJobRecord> CurrentJobRecord::fromEntry(const QVariant &entry, UntypedEntry rule)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap m = entry.toMap();
    bool startTyped = false;
    bool operationTyped = false;
    CurrentJobRecord r;
    r.profileName = m.value(QStringLiteral("profileName")).toString();
    r.detailedType = CoreOperationDetailedType(m.value(QStringLiteral("operationDetailedType")).toInt());
    r.startType = CoreOperationStartType(m.value(QStringLiteral("operationStartType")).toInt(&startTyped));
    r.operationType = CoreOperationType(m.value(QStringLiteral("operationType")).toInt(&operationTyped));
    if (rule == UntypedEntry::Skip && !(startTyped && operationTyped))
        return std::nullopt;
    return r;
}

CurrentJobs decodeCurrentJobs(const QVariantMap &file, CurrentJobRecord::UntypedEntry rule)
{
    CurrentJobs out;
    for (auto it = file.constBegin(); it != file.constEnd(); ++it) {
        QList<CurrentJobRecord> runs;
        if (it.value().typeId() == QMetaType::QVariantList)
            for (const QVariant &entry : it.value().toList())
                if (const std::optional<CurrentJobRecord> r = CurrentJobRecord::fromEntry(entry, rule))
                    runs << *r;
        out.insert(it.key(), runs);
    }
    return out;
}
