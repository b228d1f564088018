#pragma once
// DaemonNoticeMessages: the frames the daemon sends the applications under
// a type the table does not number. Only the application reads them, each
// where its frame enters (DaemonMessageDispatcher), so they are not in the
// ChannelRecord variant; their names travel as they stand.
//
// "logoutOnAdopt": another computer adopted this one; the applications of
//   "UserName" sign out.
// "StopSyncOnLogout": the sync of "UserName" stops at "Profile" (the
//   account signed out or deleted the computer elsewhere).
// "scanningStatus": the walk of the backup set of "profile"'s "UserName"
//   ("backuptype") is at "state": "start", "stop" or "dbCleaning".
// "archiveCleanup": the archive cleanup of the same keys is at "state":
//   "FetchStart", "FetchComplete" or "Error".
// "UpdateFileCount": the backup set's counts ("fileCount", "fileSize");
//   "deleteAction" after a deletion from the set.
// "FullDiskAccessCheck": whether the daemon may read the whole disk
//   ("IsDaemonFullDiskAccess").
// "Progress": the older job path's progress of "operation" ("IntBackup",
//   "IntRestore", ...) at "State" for "UserName", with its "data".
// "versionRestore": a version restore's event ("operation":
//   "versionWillStart", "versionDidFinish", ...) with its "destination" and
//   "profile".
// "IncorrectEncryptionKey", "InvalidDeviceId", "DeviceIsDeleted": the job
//   runner's notices of a run's critical error, a type and nothing else.
// "ArchiveCleanupDBRecreationComplete": the account database's rebuild
//   after an archive cleanup ended ("isSuccessFull").
// "enumDisplayFile": the walk's progress, a pair: the file it is at and the
//   backup set's counts so far.
// "refreshView": the deduplication of "UserName" was turned off under a
//   walk; the application reads the backup set again.
#include "protocol/ChannelRecordKeys.h"

#include <QJsonObject>

#include <optional>
#include <type_traits>
#include <variant>

using StopSyncOnLogoutMessage = ChannelAccountRecord<ChannelTypeName("StopSyncOnLogout")>;

// A stage of a profile's work on its backup set: the walk's
// ("scanningStatus") and the archive cleanup's ("archiveCleanup").
template <auto Type>
struct DaemonStageNotice {
    QString profile;    // "profile"
    QString userName;   // "UserName"
    QString backupType; // "backuptype"
    QString state;      // "state"
    SOLVANE_CHANNEL_RECORD_TEMPLATE(DaemonStageNotice);
    static std::optional<DaemonStageNotice> fromData(const QVariant &data, QString *why = nullptr)
    {
        ChannelDataReader r(data);
        DaemonStageNotice m;
        m.profile = r.text(QStringLiteral("profile"));
        m.userName = r.text(QStringLiteral("UserName"));
        m.backupType = r.text(QStringLiteral("backuptype"));
        m.state = r.text(QStringLiteral("state"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QVariant toData() const
    {
        QVariantMap data = extra;
        data.insert(QStringLiteral("profile"), profile);
        data.insert(QStringLiteral("UserName"), userName);
        data.insert(QStringLiteral("backuptype"), backupType);
        data.insert(QStringLiteral("state"), state);
        return data;
    }
};

using ScanningStatusMessage = DaemonStageNotice<ChannelTypeName("scanningStatus")>;
using ArchiveCleanupStateMessage = DaemonStageNotice<ChannelTypeName("archiveCleanup")>;

// Every key is left out by one sender or another (the walk of a profile
// without a name has no "profile"; the notice of a deletion has no counts).
struct UpdateFileCountMessage {
    std::optional<QString> profile;       // "profile"
    std::optional<QString> userName;      // "UserName"
    std::optional<qint64> fileCount;      // "fileCount"
    std::optional<QString> fileSize;      // "fileSize", as the application shows it
    std::optional<QString> backupType;    // "backuptype"
    std::optional<QVariant> deleteAction; // "deleteAction", kept as sent
    SOLVANE_CHANNEL_RECORD(UpdateFileCountMessage, "UpdateFileCount");
};

struct FullDiskAccessCheckMessage {
    // "IsDaemonFullDiskAccess": the daemon writes "YES" or "NO"; kept as sent.
    std::optional<QVariant> isDaemonFullDiskAccess;
    SOLVANE_CHANNEL_RECORD(FullDiskAccessCheckMessage, "FullDiskAccessCheck");
};

// The older job path's frames: their keys stand beside "type" and "data",
// not inside "data". Keys of the frame beyond these are kept (extra).
template <auto Type>
struct OlderJobFrameRecord {
    QString operation;                   // "operation"
    QString state;                       // "State"
    QString userName;                    // "UserName"
    QVariant data = QString();           // "data", kept as sent; invalid when the frame had none
    std::optional<QString> destination;  // "destination"
    std::optional<QString> profile;      // "profile"
    QVariantMap extra;

    static QString messageType() { return channelRecordTypeName(Type); }
    static std::optional<OlderJobFrameRecord> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        ChannelDataReader r(frame.toVariantMap());
        if (r.kept(QStringLiteral("type")).toString() != messageType()) {
            if (why)
                *why = QStringLiteral("the frame is not a %1 frame").arg(messageType());
            return std::nullopt;
        }
        OlderJobFrameRecord m;
        m.operation = r.text(QStringLiteral("operation"));
        m.state = r.text(QStringLiteral("State"));
        m.userName = r.text(QStringLiteral("UserName"));
        m.data = r.has(QStringLiteral("data")) ? r.kept(QStringLiteral("data")) : QVariant();
        m.destination = ChannelRecordKeys::optionalText(r, QStringLiteral("destination"));
        m.profile = ChannelRecordKeys::optionalText(r, QStringLiteral("profile"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QJsonObject toFrame() const { return QJsonObject::fromVariantMap(toMessage()); }
    // The frame as a message map (what the daemon's registry sends and
    // keeps as a job's last frame).
    QVariantMap toMessage() const
    {
        QVariantMap frame = extra;
        frame.insert(QStringLiteral("type"), messageType());
        frame.insert(QStringLiteral("operation"), operation);
        frame.insert(QStringLiteral("State"), state);
        frame.insert(QStringLiteral("UserName"), userName);
        if (data.isValid())
            frame.insert(QStringLiteral("data"), data);
        ChannelRecordKeys::putIf(frame, QStringLiteral("destination"), destination);
        ChannelRecordKeys::putIf(frame, QStringLiteral("profile"), profile);
        return frame;
    }
    bool operator==(const OlderJobFrameRecord &) const = default;
};

using OlderProgressMessage = OlderJobFrameRecord<ChannelTypeName("Progress")>;
using VersionRestoreMessage = OlderJobFrameRecord<ChannelTypeName("versionRestore")>;

// A type with no data at all: the frame is {"type": name}.
template <auto Type>
struct DaemonBareNotice {
    static QString messageType() { return channelRecordTypeName(Type); }
    static std::optional<DaemonBareNotice> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        if (frame.value(QStringLiteral("type")).toString() == messageType())
            return DaemonBareNotice();
        if (why)
            *why = QStringLiteral("the frame is not a %1 frame").arg(messageType());
        return std::nullopt;
    }
    QJsonObject toFrame() const { return QJsonObject{{QStringLiteral("type"), messageType()}}; }
    bool operator==(const DaemonBareNotice &) const = default;
};

using IncorrectEncryptionKeyMessage = DaemonBareNotice<ChannelTypeName("IncorrectEncryptionKey")>;
using InvalidDeviceIdMessage = DaemonBareNotice<ChannelTypeName("InvalidDeviceId")>;
using DeviceIsDeletedMessage = DaemonBareNotice<ChannelTypeName("DeviceIsDeleted")>;

// One of the job runner's notices, as the run's findings list them.
using DaemonErrorNotice = std::variant<IncorrectEncryptionKeyMessage, InvalidDeviceIdMessage, DeviceIsDeletedMessage>;

inline QJsonObject daemonErrorNoticeFrame(const DaemonErrorNotice &notice)
{
    return std::visit([](const auto &n) { return n.toFrame(); }, notice);
}

inline QString daemonErrorNoticeType(const DaemonErrorNotice &notice)
{
    return std::visit([](const auto &n) { return std::decay_t<decltype(n)>::messageType(); }, notice);
}

struct ArchiveCleanupDBRecreationCompleteMessage {
    bool isSuccessFull = false; // "isSuccessFull"
    SOLVANE_CHANNEL_RECORD(ArchiveCleanupDBRecreationCompleteMessage, "ArchiveCleanupDBRecreationComplete");
};

// Its data is a list, not an object: [the file, the counts], the counts
// with the keys of "UpdateFileCount". The walk writes every key of both.
struct EnumDisplayFileMessage {
    struct File {
        QString profile;  // "profile"
        QString userName; // "UserName"
        QString fileName; // "fileName"
        QVariantMap extra;
        static std::optional<File> fromData(const QVariant &data, QString *why = nullptr);
        QVariant toData() const;
        bool operator==(const File &) const = default;
    };
    File file;
    UpdateFileCountMessage counts;
    // What a sender puts after the pair, kept as sent.
    QVariantList more;

    static QString messageType() { return QStringLiteral("enumDisplayFile"); }
    static std::optional<EnumDisplayFileMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<EnumDisplayFileMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<EnumDisplayFileMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const EnumDisplayFileMessage &) const = default;
};

// A notice naming only an account ("UserName", always written).
template <auto Type>
struct DaemonUserNotice {
    QString userName; // "UserName"
    SOLVANE_CHANNEL_RECORD_TEMPLATE(DaemonUserNotice);
    static std::optional<DaemonUserNotice> fromData(const QVariant &data, QString *why = nullptr)
    {
        ChannelDataReader r(data);
        DaemonUserNotice m;
        m.userName = r.text(QStringLiteral("UserName"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QVariant toData() const
    {
        QVariantMap data = extra;
        data.insert(QStringLiteral("UserName"), userName);
        return data;
    }
};

using LogoutOnAdoptMessage = DaemonUserNotice<ChannelTypeName("logoutOnAdopt")>;
using RefreshViewMessage = DaemonUserNotice<ChannelTypeName("refreshView")>;
