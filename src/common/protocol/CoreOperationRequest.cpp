#include "protocol/CoreOperationRequest.h"

#include "protocol/ChannelMessageType.h"

#include <array>
#include <utility>

namespace {

const QString kUserName = QStringLiteral("userName");
const QString kProfileName = QStringLiteral("profileName");
const QString kOperationType = QStringLiteral("operationType");
const QString kDetailedType = QStringLiteral("operationDetailedType");
const QString kStartType = QStringLiteral("operationStartType");
const QString kActionType = QStringLiteral("actionType");
const QString kServerType = QStringLiteral("serverType");
const QString kOperationData = QStringLiteral("operationData");
const QString kCDPBackupSet = QStringLiteral("vornCDPBackupSet");

// A number, a boolean or a numeric text as an integer; none for anything
// else (or nothing).
std::optional<int> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    case QMetaType::Double:
    case QMetaType::Float:
        return int(value.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        const int n = value.toString().trimmed().toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

int CoreOperationRequest::intValue(const QVariant &value)
{
    return integerOf(value).value_or(0);
}

CoreOperationRequest CoreOperationRequest::fromMap(const QVariantMap &map)
{
    CoreOperationRequest r;
    r.userName = map.value(kUserName).toString();
    r.profileName = map.value(kProfileName).toString();
    r.operationType = intValue(map.value(kOperationType));
    r.operationDetailedType = intValue(map.value(kDetailedType));
    r.operationStartType = intValue(map.value(kStartType));
    r.actionType = intValue(map.value(kActionType));
    r.serverType = intValue(map.value(kServerType));
    r.operationData = map.value(kOperationData).toMap();
    r.vornCDPBackupSet = map.value(kCDPBackupSet);
    return r;
}

QVariantMap CoreOperationRequest::toMap() const
{
    QVariantMap m;
    auto put = [&](Key key, const QString &name, const QVariant &value, bool empty) {
        if (keys.testFlag(key) || !empty)
            m.insert(name, value);
    };
    put(UserNameKey, kUserName, userName, userName.isEmpty());
    put(ProfileNameKey, kProfileName, profileName, profileName.isEmpty());
    put(OperationTypeKey, kOperationType, operationType, operationType == 0);
    put(DetailedTypeKey, kDetailedType, operationDetailedType, operationDetailedType == 0);
    put(StartTypeKey, kStartType, operationStartType, operationStartType == 0);
    put(ActionTypeKey, kActionType, actionType, actionType == 0);
    put(ServerTypeKey, kServerType, serverType, serverType == 0);
    put(OperationDataKey, kOperationData, operationData, operationData.isEmpty());
    if (vornCDPBackupSet.isValid())
        m.insert(kCDPBackupSet, vornCDPBackupSet);
    return m;
}

bool CoreOperationRequest::operator==(const CoreOperationRequest &o) const
{
    return userName == o.userName && profileName == o.profileName && operationType == o.operationType
           && operationDetailedType == o.operationDetailedType && operationStartType == o.operationStartType
           && actionType == o.actionType && serverType == o.serverType && operationData == o.operationData
           && vornCDPBackupSet == o.vornCDPBackupSet;
}

std::optional<CoreOperationRequest> CoreOperationRequest::fromFrameData(const QVariant &data, QString *why)
{
    auto refuse = [why](const QString &reason) -> std::optional<CoreOperationRequest> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!data.isValid() || data.isNull())
        return refuse(QStringLiteral("the frame has no data"));
    if (data.typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("the frame's data is not an object"));
    const QVariantMap map = data.toMap();
    for (const QString &key : {kUserName, kProfileName})
        if (map.contains(key) && map.value(key).typeId() != QMetaType::QString)
            return refuse(QStringLiteral("\"%1\" is not a text").arg(key));
    for (const QString &key : {kOperationType, kDetailedType, kStartType, kActionType, kServerType})
        if (map.contains(key) && !integerOf(map.value(key)))
            return refuse(QStringLiteral("\"%1\" is not a number").arg(key));
    if (map.contains(kOperationData) && map.value(kOperationData).typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("\"%1\" is not an object").arg(kOperationData));
    CoreOperationRequest request = fromMap(map);
    request.keys = {};
    const std::pair<Key, const QString *> named[] = {
        {UserNameKey, &kUserName},     {ProfileNameKey, &kProfileName}, {OperationTypeKey, &kOperationType},
        {DetailedTypeKey, &kDetailedType}, {StartTypeKey, &kStartType}, {ActionTypeKey, &kActionType},
        {ServerTypeKey, &kServerType}, {OperationDataKey, &kOperationData},
    };
    for (const auto &[key, name] : named)
        request.keys.setFlag(key, map.contains(*name));
    return request;
}

std::optional<CoreOperationRequest> CoreOperationRequest::fromFrame(const QJsonObject &frame, QString *why)
{
    if (frame.value(QStringLiteral("type")).toString() != ChannelMessageTable::name(ChannelMessageType::clientCoreOperation)) {
        if (why)
            *why = QStringLiteral("the frame is not a core operation request");
        return std::nullopt;
    }
    const QJsonValue data = frame.value(QStringLiteral("data"));
    return fromFrameData(data.isUndefined() ? QVariant() : data.toVariant(), why);
}

QJsonObject CoreOperationRequest::toFrame() const
{
    return QJsonObject{{QStringLiteral("type"), ChannelMessageTable::name(ChannelMessageType::clientCoreOperation)},
                       {QStringLiteral("data"), QJsonObject::fromVariantMap(toMap())}};
}

int CoreOperationRequest::cancelType() const
{
    return intValue(operationData.value(QStringLiteral("cancelType")));
}

bool CoreOperationRequest::isRemoteAction() const
{
    return intValue(operationData.value(QStringLiteral("isRemoteAction"))) != 0;
}

QList<int> CoreOperationRequest::extraOperationSettings() const
{
    QList<int> out;
    for (const QVariant &v : operationData.value(QStringLiteral("extraOperationSetting")).toList())
        out << intValue(v);
    return out;
}

QString CoreOperationRequest::slotName(int operationType)
{
    if (isBackupType(operationType))
        return QStringLiteral("Backup");
    if (isRestoreType(operationType))
        return QStringLiteral("Restore");
    return QString();
}

QString CoreOperationRequest::operationTypeName(int operationType)
{
    static const std::array<const char *, 4> names = {"OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"};
    if (operationType < 0 || operationType >= int(names.size()))
        return QString();
    return QString::fromLatin1(names[size_t(operationType)]);
}

QString CoreOperationRequest::detailedTypeName(int detailedType)
{
    static const std::array<const char *, 12> names = {
        "OnlineBackupOp",     "OnlineBackupNetworkDriveOp", "OnlineRestoreOp",        "OnlineRestoreTrashOp",
        "OnlineRestoreSearchOp", "OnlineRestoreSnapShotOp", "ERestoreVersionOp",      "ERestoreVersionTrashOp",
        "LocalBackupOp",      "LocalBackupWifiOp",          "LocalRestoreOp",         "LocalRestoreSearchOp",
    };
    if (detailedType < 0 || detailedType >= int(names.size()))
        return QString();
    return QString::fromLatin1(names[size_t(detailedType)]);
}

bool CoreOperationRequest::isRequestableDetailedType(int operationType, int detailedType)
{
    switch (operationType) {
    case 0:
        return detailedType == 0 || detailedType == 1;
    case 1:
        return detailedType == 8 || detailedType == 9;
    case 2:
        return detailedType >= 2 && detailedType <= 7;
    case 3:
        return detailedType == 10 || detailedType == 11 || detailedType == 6 || detailedType == 7;
    default:
        return false;
    }
}
