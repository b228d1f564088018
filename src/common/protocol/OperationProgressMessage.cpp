/*
 * Converts operation progress messages between typed fields, variant maps and JSON, and builds new
 * ones for the stages of an operation. A received frame goes through decode, which checks its
 * shape and only then lets fromMap cast and store the values; toMap goes the other way and
 * compactText writes its result as JSON. Keys of the operation data that have no field of their
 * own are carried along in otherOperationData, so they survive the round trip. Absence matters
 * throughout: a null text or an empty optional means that the key is left out when writing.
 */
#include "protocol/OperationProgressMessage.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <utility>

namespace {

using TextField = QString OperationProgressDetails::*;

// The one table that both toMap and fromMap walk, so a text field added here is read and written
// alike. The array size has to follow the entries: too many don't compile, while too few leave a
// pair of null pointers at the end, which both loops would then use.
const std::array<std::pair<const char *, TextField>, 28> &textFields()
{
    using D = OperationProgressDetails;
    static const std::array<std::pair<const char *, TextField>, 28> fields = {{
        {"cumulativetransfersize", &D::cumulativetransfersize},
        {"percentage", &D::percentage},
        {"RemoteCumulativeSize", &D::RemoteCumulativeSize},
        {"RemotePercentage", &D::RemotePercentage},
        {"RemoteTotalSize", &D::RemoteTotalSize},
        {"transferSpeed", &D::transferSpeed},
        {"speed", &D::speed},
        {"RemoteTransferSpeed", &D::RemoteTransferSpeed},
        {"estimatedTime", &D::estimatedTime},
        {"elapsedtime", &D::elapsedtime},
        {"dedupCompletedFiles", &D::dedupCompletedFiles},
        {"dedupRemainingFiles", &D::dedupRemainingFiles},
        {"encFilename", &D::encFilename},
        {"mpcName", &D::mpcName},
        {"folderID", &D::folderID},
        {"checkSum", &D::checkSum},
        {"filename", &D::filename},
        {"Remotefilesize", &D::Remotefilesize},
        {"VersionNumber", &D::VersionNumber},
        {"currentFilePercent", &D::currentFilePercent},
        {"fileTransferedStatus", &D::fileTransferedStatus},
        {"tansferMode", &D::tansferMode},
        {"filesize", &D::filesize},
        {"version", &D::version},
        {"complete_seekid", &D::complete_seekid},
        {"soft_link", &D::soft_link},
        {"checksum_changed", &D::checksum_changed},
        {"initial_checksum", &D::initial_checksum},
    }};
    return fields;
}

// Shared by operationData(), fromMap and, for some, the frame check, so that a key can't be
// spelled differently on the two sides.
const QString kVersionRestoreType = QStringLiteral("versionRestoreType");
const QString kProgressData = QStringLiteral("progressData");
const QString kEnumCompleted = QStringLiteral("enumCompleted");
const QString kPauseState = QStringLiteral("pauseState");
const QString kCompletionStatus = QStringLiteral("completionStatus");
const QString kStatsData = QStringLiteral("statsData");
const QString kShouldShowDisplaySummary = QStringLiteral("shouldShowDisplaySummary");
const QString kRestoreLocation = QStringLiteral("restoreLocation");

// A text value of a received map: null when the key is absent.
QString textOf(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() ? QString() : it->toString();
}

// A whole JSON number within [low, high].
bool wholeNumberIn(const QJsonValue &v, int low, int high)
{
    // JSON has one number type, so whole numbers are told by value: 2.0 passes, 2.5 and the text
    // "2" don't. A missing key arrives as an undefined value and fails here too.
    if (!v.isDouble())
        return false;
    const double n = v.toDouble();
    return std::floor(n) == n && n >= low && n <= high;
}

// Why the frame is no well-formed progress frame; null when it is one.
QString refusalOf(const QJsonObject &frame)
{
    // The checks stop at the first one that fails, so the reason names a single problem even when
    // the frame has several.
    if (frame.value(QStringLiteral("type")).toString() != OperationProgressMessage::messageType())
        return QStringLiteral("\"type\" is not \"operationProgress\"");
    // fromMap casts these numbers to enums without looking at them, so the limits here are what
    // bounds the values of a decoded frame. An enum that gains a higher value needs its limit
    // raised, or frames with the new value are refused.
    const std::pair<const char *, int> numbers[] = {
        {"operationType", 3}, {"operationDetailedType", 11}, {"operationStartType", 3},
        {"progressType", int(OperationProgressType::Completed)}};
    for (const auto &[key, high] : numbers) {
        if (!wholeNumberIn(frame.value(QLatin1String(key)), 0, high))
            return QStringLiteral("\"%1\" is not a number from 0 to %2").arg(QLatin1String(key)).arg(high);
    }
    for (const char *key : {"userName", "profileName"}) {
        if (!frame.value(QLatin1String(key)).isString())
            return QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key));
    }
    const QJsonValue data = frame.value(QStringLiteral("operationData"));
    if (!data.isObject())
        return QStringLiteral("\"operationData\" is not an object");
    const QJsonObject d = data.toObject();
    // Both objects may be missing, but a key that is there has to hold an object; a JSON null is
    // refused. Without this, toMap() in fromMap would quietly turn a wrong type into an empty map.
    for (const QString &key : {kProgressData, kStatsData}) {
        if (d.contains(key) && !d.value(key).isObject())
            return QStringLiteral("\"%1\" is not an object").arg(key);
    }
    // Optional as well. The limit follows the enum, but the 2 in the text is written by hand and
    // has to be changed along with it.
    if (d.contains(kCompletionStatus)
        && !wholeNumberIn(d.value(kCompletionStatus), 0, int(OperationCompletionStatus::Cancelled)))
        return QStringLiteral("\"completionStatus\" is not a number from 0 to 2");
    // The null text, not just an empty one, is the sign of acceptance that decode tests for.
    return QString();
}

} // namespace

// ---- OperationProgressDetails ------------------------------------------------------

QVariantMap OperationProgressDetails::toMap() const
{
    QVariantMap map;
    if (totalsize)
        map.insert(QStringLiteral("totalsize"), *totalsize);
    // Only null fields are left out; an empty but non-null text is written as "", so a receiver
    // can tell "known to be empty" from "not sent".
    for (const auto &[key, field] : textFields()) {
        if (!(this->*field).isNull())
            map.insert(QString::fromLatin1(key), this->*field);
    }
    if (fileSizeInBytes)
        map.insert(QStringLiteral("fileSizeInBytes"), *fileSizeInBytes);
    if (totalFileCount)
        map.insert(QStringLiteral("totalFileCount"), *totalFileCount);
    return map;
}

OperationProgressDetails OperationProgressDetails::fromMap(const QVariantMap &map)
{
    OperationProgressDetails d;
    // Tested with contains() because 0 is a valid size: {"totalsize": 0} sets the optional to 0, a
    // missing key leaves it empty.
    if (map.contains(QStringLiteral("totalsize")))
        d.totalsize = map.value(QStringLiteral("totalsize")).toULongLong();
    for (const auto &[key, field] : textFields())
        d.*field = textOf(map, QString::fromLatin1(key));
    if (map.contains(QStringLiteral("fileSizeInBytes")))
        d.fileSizeInBytes = map.value(QStringLiteral("fileSizeInBytes")).toLongLong();
    if (map.contains(QStringLiteral("totalFileCount")))
        d.totalFileCount = map.value(QStringLiteral("totalFileCount")).toULongLong();
    return d;
}

// ---- OperationProgressMessage ------------------------------------------------------

QVariantMap OperationProgressMessage::operationData() const
{
    // The carried keys go in first, so a typed field inserted below replaces a carried value under
    // the same key.
    QVariantMap data = otherOperationData;
    if (versionRestoreType)
        data.insert(kVersionRestoreType, *versionRestoreType);
    if (progressData)
        data.insert(kProgressData, progressData->toMap());
    // This flag and pauseState are written only when true; a false one is expressed by the missing
    // key.
    if (enumCompleted)
        data.insert(kEnumCompleted, true);
    if (pauseState)
        data.insert(kPauseState, true);
    if (completionStatus)
        data.insert(kCompletionStatus, int(*completionStatus));
    if (statsData)
        data.insert(kStatsData, *statsData);
    if (!shouldShowDisplaySummary.isNull())
        data.insert(kShouldShowDisplaySummary, shouldShowDisplaySummary);
    if (!restoreLocation.isNull())
        data.insert(kRestoreLocation, restoreLocation);
    return data;
}

QVariantMap OperationProgressMessage::toMap() const
{
    // All eight keys are written each time, "operationData" even when its map is empty, because
    // the check in decode requires that object to be there.
    return QVariantMap{
        {QStringLiteral("type"), messageType()},
        {QStringLiteral("operationType"), int(operationType)},
        {QStringLiteral("operationDetailedType"), int(operationDetailedType)},
        {QStringLiteral("operationStartType"), int(operationStartType)},
        {QStringLiteral("userName"), userName},
        {QStringLiteral("profileName"), profileName},
        {QStringLiteral("progressType"), int(progressType)},
        {QStringLiteral("operationData"), operationData()},
    };
}

OperationProgressMessage OperationProgressMessage::fromMap(const QVariantMap &map)
{
    OperationProgressMessage m;
    // No range check is made in this function; a map that didn't come through decode is taken as
    // it is, and a missing number becomes 0.
    m.operationType = CoreOperationType(map.value(QStringLiteral("operationType")).toInt());
    m.operationDetailedType = CoreOperationDetailedType(map.value(QStringLiteral("operationDetailedType")).toInt());
    m.operationStartType = CoreOperationStartType(map.value(QStringLiteral("operationStartType")).toInt());
    m.userName = textOf(map, QStringLiteral("userName"));
    m.profileName = textOf(map, QStringLiteral("profileName"));
    m.progressType = OperationProgressType(map.value(QStringLiteral("progressType")).toInt());

    // A local copy that the take() calls below empty key by key; what is left at the end is what
    // no field claimed. {"pauseState": true, "x": 1} gives pauseState true and otherOperationData
    // {"x": 1}.
    QVariantMap data = map.value(QStringLiteral("operationData")).toMap();
    if (data.contains(kVersionRestoreType))
        m.versionRestoreType = data.take(kVersionRestoreType).toInt();
    if (data.contains(kProgressData))
        m.progressData = OperationProgressDetails::fromMap(data.take(kProgressData).toMap());
    // No contains() is needed for the two flags: take() of a missing key returns an invalid
    // variant, which reads as false.
    m.enumCompleted = data.take(kEnumCompleted).toBool();
    m.pauseState = data.take(kPauseState).toBool();
    if (data.contains(kCompletionStatus))
        m.completionStatus = OperationCompletionStatus(data.take(kCompletionStatus).toInt());
    if (data.contains(kStatsData))
        m.statsData = data.take(kStatsData).toMap();
    if (data.contains(kShouldShowDisplaySummary))
        m.shouldShowDisplaySummary = data.take(kShouldShowDisplaySummary).toString();
    if (data.contains(kRestoreLocation))
        m.restoreLocation = data.take(kRestoreLocation).toString();
    // Has to come after the last take(), or a typed key would be stored twice and could be written
    // again after its field was cleared.
    m.otherOperationData = data;
    return m;
}

std::optional<OperationProgressMessage> OperationProgressMessage::decode(const QJsonObject &frame, QString *refusal)
{
    // On refusal the reason and the whole frame go into *refusal, if the caller passed one; on
    // success *refusal is left untouched, so the returned optional is what tells the outcome.
    const QString why = refusalOf(frame);
    if (!why.isNull()) {
        if (refusal)
            *refusal = QStringLiteral("Progress frame refused: %1: %2")
                           .arg(why, QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        return std::nullopt;
    }
    return fromMap(frame.toVariantMap());
}

QString OperationProgressMessage::compactText() const
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(toMap())).toJson(QJsonDocument::Compact));
}

QJsonObject OperationProgressMessage::statsObject() const
{
    // Gives an empty object both for missing statistics and for empty ones; statsData itself has
    // to be asked where the difference matters.
    return statsData ? QJsonObject::fromVariantMap(*statsData) : QJsonObject();
}

OperationProgressMessage OperationProgressMessage::initializeOpProgressDict(CoreOperationType operationType,
                                                                            CoreOperationDetailedType operationDetailedType,
                                                                            CoreOperationStartType operationStartType,
                                                                            const QString &userName,
                                                                            const QString &profileName,
                                                                            int versionRestoreType)
{
    OperationProgressMessage m;
    m.operationType = operationType;
    m.operationDetailedType = operationDetailedType;
    m.operationStartType = operationStartType;
    m.userName = userName;
    m.profileName = profileName;
    m.progressType = OperationProgressType::Started;
    // The restore type is kept only for the two version restores and only when it is 1. Any other
    // combination, such as a version restore with 0, leaves the field empty and the key out of the
    // operation data.
    const bool versionRestore = operationDetailedType == CoreOperationDetailedType::ERestoreVersionOp
                                || operationDetailedType == CoreOperationDetailedType::ERestoreVersionTrashOp;
    if (versionRestore && versionRestoreType == 1)
        m.versionRestoreType = 1;
    return m;
}

OperationProgressMessage OperationProgressMessage::withProgressType(OperationProgressType type) const
{
    // Builds a fresh message instead of copying this one, so progress details, flags, completion
    // status, statistics and carried keys don't leak into the next stage. Only what identifies the
    // operation is taken over.
    OperationProgressMessage m = initializeOpProgressDict(operationType, operationDetailedType, operationStartType, userName,
                                                          profileName);
    // Copied directly because the call above doesn't pass it on.
    m.versionRestoreType = versionRestoreType;
    m.progressType = type;
    return m;
}

OperationCompletionStatus OperationProgressMessage::completionStatusForManagerStatus(int status)
{
    // Every status other than 2 and 3, unknown ones included, counts as Success, so a new kind of
    // failure needs its own case here.
    switch (status) {
    case 3:
        return OperationCompletionStatus::Cancelled;
    case 2:
        return OperationCompletionStatus::Failure;
    default:
        return OperationCompletionStatus::Success;
    }
}

QString OperationProgressMessage::shouldShowDisplaySummaryFor(CoreOperationStartType operationStartType, bool isRemoteAction,
                                                              CoreOperationCancelType cancelType)
{
    using C = CoreOperationCancelType;
    // These four cancel types suppress the summary even for an interactive local run:
    // InteractiveStartType with BackupSetChanged gives "0".
    const bool restarting = cancelType == C::RestartAfterReEnumeration || cancelType == C::ExcludeSettingsChanged
                            || cancelType == C::BackupSetChanged || cancelType == C::RestartAfterDedupStateChange;
    // All three conditions have to hold for "1". The result is a text, matching the field that
    // operationData() writes when it isn't null.
    return operationStartType == CoreOperationStartType::InteractiveStartType && !isRemoteAction && !restarting
               ? QStringLiteral("1")
               : QStringLiteral("0");
}
