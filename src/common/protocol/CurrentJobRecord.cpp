#include "protocol/CurrentJobRecord.h"

std::optional<CurrentJobRecord> CurrentJobRecord::fromEntry(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap m = entry.toMap();
    CurrentJobRecord r;
    r.profileName = m.value(QStringLiteral("profileName")).toString();
    r.detailedType = CoreOperationDetailedType(m.value(QStringLiteral("operationDetailedType")).toInt());
    r.startType = CoreOperationStartType(m.value(QStringLiteral("operationStartType")).toInt());
    r.operationType = CoreOperationType(m.value(QStringLiteral("operationType")).toInt());
    return r;
}

CurrentJobs decodeCurrentJobs(const QVariantMap &file)
{
    CurrentJobs out;
    for (auto it = file.constBegin(); it != file.constEnd(); ++it) {
        QList<CurrentJobRecord> runs;
        if (it.value().typeId() == QMetaType::QVariantList)
            for (const QVariant &entry : it.value().toList())
                if (const std::optional<CurrentJobRecord> r = CurrentJobRecord::fromEntry(entry))
                    runs << *r;
        out.insert(it.key(), runs);
    }
    return out;
}
