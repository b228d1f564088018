#include "protocol/CoreOperationRequest.h"

#include "protocol/ChannelMessageType.h"

#include <array>

using namespace ChannelRecordKeys;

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

// The frame's keys one by one, the first problem kept; a key of the
// request is read only when the frame has it.
class RequestReader {
public:
    explicit RequestReader(const QVariant &data)
        : mReader(data)
    {
    }

    std::optional<QString> text(const QString &key) { return optionalText(mReader, key); }

    template <class Enum>
    std::optional<Enum> number(const QString &key)
    {
        if (!mReader.has(key))
            return std::nullopt;
        const std::optional<int> n = integerOf(mReader.kept(key));
        if (!n)
            fail(QStringLiteral("\"%1\" is not a number").arg(key));
        return Enum(n.value_or(0));
    }

    std::optional<QVariantMap> object(const QString &key)
    {
        if (!mReader.has(key))
            return std::nullopt;
        const QVariant value = mReader.kept(key);
        if (value.typeId() != QMetaType::QVariantMap)
            fail(QStringLiteral("\"%1\" is not an object").arg(key));
        return value.toMap();
    }

    std::optional<QVariant> value(const QString &key) { return optionalValue(mReader, key); }

    std::optional<CoreOperationRequest> finish(CoreOperationRequest request, QString *why)
    {
        if (!mReader.ok())
            fail(mReader.problem());
        if (!mProblem.isNull()) {
            if (why)
                *why = mProblem;
            return std::nullopt;
        }
        request.extra = mReader.unread();
        return request;
    }

private:
    void fail(const QString &problem)
    {
        if (mProblem.isNull())
            mProblem = problem;
    }

    ChannelDataReader mReader;
    QString mProblem;
};

} // namespace

int CoreOperationRequest::intValue(const QVariant &value)
{
    return integerOf(value).value_or(0);
}

QVariantMap &CoreOperationRequest::dataToWrite()
{
    if (!operationData)
        operationData.emplace();
    return *operationData;
}

CoreOperationRequest CoreOperationRequest::withoutKeys()
{
    CoreOperationRequest r;
    r.userName.reset();
    r.profileName.reset();
    r.operationType.reset();
    r.operationDetailedType.reset();
    r.operationStartType.reset();
    r.actionType.reset();
    r.serverType.reset();
    r.operationData.reset();
    return r;
}

void CoreOperationRequest::fillEveryKey()
{
    userName = user();
    profileName = profile();
    operationType = type();
    operationDetailedType = detailedType();
    operationStartType = startType();
    actionType = action();
    serverType = int(server());
    operationData = data();
}

CoreOperationRequest CoreOperationRequest::fromMap(const QVariantMap &map)
{
    CoreOperationRequest r;
    r.userName = map.value(kUserName).toString();
    r.profileName = map.value(kProfileName).toString();
    r.operationType = CoreOperationType(intValue(map.value(kOperationType)));
    r.operationDetailedType = CoreOperationDetailedType(intValue(map.value(kDetailedType)));
    r.operationStartType = CoreOperationStartType(intValue(map.value(kStartType)));
    r.actionType = CoreOperationActionType(intValue(map.value(kActionType)));
    r.serverType = intValue(map.value(kServerType));
    r.operationData = map.value(kOperationData).toMap();
    if (map.contains(kCDPBackupSet))
        r.vornCDPBackupSet = map.value(kCDPBackupSet);
    return r;
}

QVariantMap CoreOperationRequest::toMap() const
{
    QVariantMap m = extra;
    putIf(m, kUserName, userName);
    putIf(m, kProfileName, profileName);
    const auto putNumber = [&m](const QString &key, auto value) {
        if (value)
            m.insert(key, int(*value));
    };
    putNumber(kOperationType, operationType);
    putNumber(kDetailedType, operationDetailedType);
    putNumber(kStartType, operationStartType);
    putNumber(kActionType, actionType);
    putNumber(kServerType, serverType);
    putIf(m, kOperationData, operationData);
    putIf(m, kCDPBackupSet, vornCDPBackupSet);
    return m;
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
    RequestReader r(data);
    CoreOperationRequest request;
    request.userName = r.text(kUserName);
    request.profileName = r.text(kProfileName);
    request.operationType = r.number<CoreOperationType>(kOperationType);
    request.operationDetailedType = r.number<CoreOperationDetailedType>(kDetailedType);
    request.operationStartType = r.number<CoreOperationStartType>(kStartType);
    request.actionType = r.number<CoreOperationActionType>(kActionType);
    request.serverType = r.number<int>(kServerType);
    request.operationData = r.object(kOperationData);
    request.vornCDPBackupSet = r.value(kCDPBackupSet);
    return r.finish(std::move(request), why);
}

std::optional<CoreOperationRequest> CoreOperationRequest::fromFrame(const QJsonObject &frame, QString *why)
{
    if (frame.value(QStringLiteral("type")).toString() != messageType()) {
        if (why)
            *why = QStringLiteral("the frame is not a core operation request");
        return std::nullopt;
    }
    const QJsonValue data = frame.value(QStringLiteral("data"));
    return fromFrameData(data.isUndefined() ? QVariant() : data.toVariant(), why);
}

int CoreOperationRequest::cancelType() const
{
    return intValue(data().value(QStringLiteral("cancelType")));
}

bool CoreOperationRequest::isRemoteAction() const
{
    return intValue(data().value(QStringLiteral("isRemoteAction"))) != 0;
}

QList<int> CoreOperationRequest::extraOperationSettings() const
{
    QList<int> out;
    for (const QVariant &v : data().value(QStringLiteral("extraOperationSetting")).toList())
        out << intValue(v);
    return out;
}

QString CoreOperationRequest::slotName(CoreOperationType operationType)
{
    if (isBackupType(operationType))
        return QStringLiteral("Backup");
    if (isRestoreType(operationType))
        return QStringLiteral("Restore");
    return QString();
}

QString CoreOperationRequest::operationTypeName(CoreOperationType operationType)
{
    switch (operationType) {
    case CoreOperationType::OnlineBackup:
        return QStringLiteral("OnlineBackup");
    case CoreOperationType::LocalBackup:
        return QStringLiteral("LocalBackup");
    case CoreOperationType::OnlineRestore:
        return QStringLiteral("OnlineRestore");
    case CoreOperationType::LocalRestore:
        return QStringLiteral("LocalRestore");
    }
    return QString();
}

QString CoreOperationRequest::detailedTypeName(CoreOperationDetailedType detailedType)
{
    static const std::array<const char *, 12> names = {
        "OnlineBackupOp",     "OnlineBackupNetworkDriveOp", "OnlineRestoreOp",        "OnlineRestoreTrashOp",
        "OnlineRestoreSearchOp", "OnlineRestoreSnapShotOp", "ERestoreVersionOp",      "ERestoreVersionTrashOp",
        "LocalBackupOp",      "LocalBackupWifiOp",          "LocalRestoreOp",         "LocalRestoreSearchOp",
    };
    const int n = int(detailedType);
    if (n < 0 || n >= int(names.size()))
        return QString();
    return QString::fromLatin1(names[size_t(n)]);
}

bool CoreOperationRequest::isRequestableDetailedType(CoreOperationType operationType,
                                                     CoreOperationDetailedType detailedType)
{
    using D = CoreOperationDetailedType;
    const auto within = [detailedType](D first, D last) {
        return int(detailedType) >= int(first) && int(detailedType) <= int(last);
    };
    switch (operationType) {
    case CoreOperationType::OnlineBackup:
        return within(D::OnlineBackupOp, D::OnlineBackupNetworkDriveOp);
    case CoreOperationType::LocalBackup:
        return within(D::LocalBackupOp, D::LocalBackupWifiOp);
    case CoreOperationType::OnlineRestore:
        return within(D::OnlineRestoreOp, D::ERestoreVersionTrashOp);
    case CoreOperationType::LocalRestore:
        return within(D::LocalRestoreOp, D::LocalRestoreSearchOp) || within(D::ERestoreVersionOp, D::ERestoreVersionTrashOp);
    }
    return false;
}
