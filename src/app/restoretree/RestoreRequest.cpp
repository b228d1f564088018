/*
 * Builds a restore request in two steps. detailsFor() maps the kind of restore to an operation
 * type, a detailed type and some data, and complete() turns that map into a CoreOperationRequest,
 * adding destination, drive and device values from the same context. The map's string keys are the
 * contract between the two steps, so a key renamed in one must be renamed in the other.
 */
#include "RestoreRequest.h"

#include <QDateTime>
#include <QLocale>

namespace {

// The set a restore of rows chosen outside the tab's tree carries in its
// request; none when it has no items.
QVariantMap carriedSet(const RestoreRequestContext &c)
{
    // Emptiness is judged by the size map alone; when it is empty, the dictionary is left out too.
    if (c.restoreSetSize.isEmpty())
        return {};
    return {{QStringLiteral("restoreSetDictionary"), c.restoreSetDictionary},
            {QStringLiteral("restoreSetSize"), c.restoreSetSize}};
}

} // namespace

// No value means that no request can be made; an empty map is a valid answer that leaves the
// operation types to complete().
std::optional<QVariantMap> RestoreRequest::detailsFor(int kind, const RestoreRequestContext &c)
{
    const auto request = [](int type, int detailed, const QVariantMap &data) {
        return QVariantMap{{QStringLiteral("operationType"), type},
                           {QStringLiteral("operationDetailedType"), detailed},
                           {QStringLiteral("operationData"), data}};
    };
    switch (kind) {
    case 0:
        return request(c.isLocal ? 3 : 2, 6,
                       {{QStringLiteral("versionRestoreType"), 0}, {QStringLiteral("versionForRestore"), c.selectedVersionTag}});
    case 1:
    case 2: {
        // These two kinds restore one chosen version of a file and cannot go on without it.
        if (!c.fileVersion)
            return std::nullopt;
        const RestoreFileVersion &v = *c.fileVersion;
        QVariantMap data{{QStringLiteral("versionRestoreType"), 1},
                         {QStringLiteral("versionForRestore"), v.version},
                         {QStringLiteral("OVersionRestoreFileModificationDate"), v.modificationDate},
                         {QStringLiteral("OVersionRestoreFileSize"), v.fileSize},
                         {QStringLiteral("OVersionRestoreFileSizeInBytes"), v.sizeInBytes},
                         {QStringLiteral("versionRestoreFileName"), v.filePath},
                         {QStringLiteral("OVersionRestoreFileDispalyName"), v.displayName()}};
        // A drive's version is found in its machine folder.
        if (c.isLocal && !v.mpcName.isEmpty())
            data.insert(QStringLiteral("mpcName"), v.mpcName);
        return request(c.isLocal ? 3 : 2, 6, data);
    }
    case 3:
        // Without "operationType" in the map, complete() picks the plain local or online restore
        // by isLocal.
        return QVariantMap();
    case 4:
        return request(2, 3, carriedSet(c));
    case 5:
        return request(2, 3, c.isNewDBVornUser ? QVariantMap{{QStringLiteral("newDBVorn"), QStringLiteral("1")}} : QVariantMap());
    case 6:
    case 7:
        // Rows from a search go by where the search ran, not by the drive or account shown in the
        // tree.
        return request(c.isLocalSearch ? 3 : 2, c.isLocalSearch ? 11 : 4, carriedSet(c));
    case 8:
        // The drop folder travels as "restoreLocation" and so takes the place of the usual
        // destination in complete().
        return request(c.isLocal ? 3 : 2, c.isLocal ? 10 : 2,
                       {{QStringLiteral("restoreLocation"), c.dragDropRestoreLocation},
                        {QStringLiteral("restoreSetDictionary"), c.restoreSetDictionary},
                        {QStringLiteral("restoreSetSize"), c.restoreSetSize}});
    default:
        return std::nullopt;
    }
}

// The order of the inserts sets which value wins, as a later insert replaces an earlier one under
// the same key: first the general destination, then the details' own data, then the drive and
// device values.
CoreOperationRequest RestoreRequest::complete(const QVariantMap &details, int action, const RestoreRequestContext &c)
{
    CoreOperationRequest request = CoreOperationRequest::withoutKeys();
    if (details.contains(QStringLiteral("operationType"))) {
        request.operationType = CoreOperationType(details.value(QStringLiteral("operationType")).toInt());
        request.operationDetailedType =
            CoreOperationDetailedType(details.value(QStringLiteral("operationDetailedType")).toInt());
    } else {
        request.operationType = c.isLocal ? CoreOperationType::LocalRestore : CoreOperationType::OnlineRestore;
        request.operationDetailedType =
            c.isLocal ? CoreOperationDetailedType::LocalRestoreOp : CoreOperationDetailedType::OnlineRestoreOp;
    }
    request.actionType = CoreOperationActionType(action);
    QVariantMap data;
    if (!c.restoreDestination.isEmpty())
        data.insert(QStringLiteral("restoreLocation"), c.restoreDestination);
    const QVariantMap given = details.value(QStringLiteral("operationData")).toMap();
    for (auto it = given.begin(); it != given.end(); ++it)
        data.insert(it.key(), it.value());
    if (c.isLocal)
        data.insert(QStringLiteral("localBackupDestination"), c.localDeviceName);
    if (c.isLocal && c.isDedup && !c.localDeviceServerRoot.isEmpty())
        data.insert(QStringLiteral("localDeviceServerRoot"), c.localDeviceServerRoot);
    if (c.isDedup) {
        // The snapshot type replaces the detailed type set above, whichever branch chose it, so
        // this must stay after that choice.
        if (c.snapshotView) {
            request.operationDetailedType = CoreOperationDetailedType::OnlineRestoreSnapShotOp;
            data.insert(QStringLiteral("snapShotEndDate"), microsecondsText(c.snapshotEndDate));
        }
        data.insert(QStringLiteral("deviceID"), c.deviceId);
        data.insert(QStringLiteral("nickName"), c.nickName);
    }
    request.operationData = data;
    return request;
}

// The text is read as local time, and whole seconds are scaled up: 5 seconds after the epoch gives
// "5000000". Text in another format gives an empty string, which the snapshot branch still puts
// into the request.
QString RestoreRequest::microsecondsText(const QString &date)
{
    const QDateTime t = QLocale::c().toDateTime(date, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    return t.isValid() ? QString::number(t.toSecsSinceEpoch() * 1000 * 1000) : QString();
}
