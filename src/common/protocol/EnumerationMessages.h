#pragma once
// The backup set's enumeration on the channel: an application asks the
// daemon to walk the set ("Enumeration"; its "type" says how: a whole
// walk, "FileEnumeration" of a few paths, "EnumerationNow" after a change
// of the set or from the settings), to forget paths that left the set
// ("DeleteOperation"), that the exclusions changed ("ExcludeChanged"), and
// that a restore view deleted items from the account or a drive
// ("DeleteFilesFromDB").
//
// Enumeration, DeleteOperation and the two types numbered for the kinds
// of a walk (FileEnumeration, EnumerationNow, which travel as the "type"
// of an Enumeration today) share one request: the enumeration reads the
// same keys from each.
#include "protocol/ChannelRecordKeys.h"

struct EnumerationRequest {
    // The profile and the account, under whichever key the sender used
    // (read in this order: "Profile", then "profileName"; "Username",
    // "UserName", then "solvaneUserName").
    std::optional<QString> Profile;
    std::optional<QString> profileName;
    std::optional<QString> Username;
    std::optional<QString> UserName;
    std::optional<QString> solvaneUserName;
    std::optional<QString> BackupsetType; // "Online" when absent or empty
    // "NormalEnumeration", "FileEnumeration" (or "fileEnumeration"),
    // "EnumerationNow".
    std::optional<QString> type;
    std::optional<QStringList> Delete;          // paths deleted from, or added to, the set
    std::optional<QStringList> fileEnumeration; // paths to walk
    // Flags that count by their presence; senders write true, "1" or "yes".
    std::optional<QVariant> NewBucketOrAdoption;
    std::optional<QVariant> FirstTimeLogin;
    std::optional<QVariant> ExcludeSettings;
    std::optional<QVariant> changeBackupSet;
    QVariantMap extra;

    QString profile() const;
    QString user() const;
    QString backupType() const;

    bool read(const QVariant &data, QString *why);
    QVariantMap toMap() const;
    bool operator==(const EnumerationRequest &) const = default;
};

template <ChannelMessageType Type>
struct EnumerationRecord : EnumerationRequest {
    static QString messageType() { return ChannelMessageTable::name(Type); }
    static std::optional<EnumerationRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        EnumerationRecord record;
        if (!record.read(data, why))
            return std::nullopt;
        return record;
    }
    QVariant toData() const { return toMap(); }
    static std::optional<EnumerationRecord> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<EnumerationRecord>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const EnumerationRecord &) const = default;
};

using EnumerationMessage = EnumerationRecord<ChannelMessageType::Enumeration>;
using FileEnumerationMessage = EnumerationRecord<ChannelMessageType::FileEnumeration>;
using DeleteOperationMessage = EnumerationRecord<ChannelMessageType::DeleteOperation>;
using EnumerationNowMessage = EnumerationRecord<ChannelMessageType::EnumerationNow>;

using ExcludeChangedMessage = ChannelOptionalAccountRecord<ChannelMessageType::ExcludeChanged>;

// "Location" "Online": the restore view's hand-over file names what the
// account deleted; "Local": "deleteArray" names the drive's items (a
// folder ends in "/").
struct DeleteFilesFromDBMessage {
    std::optional<QString> Profile;
    std::optional<QString> UserName;
    std::optional<QString> Location;
    std::optional<QStringList> deleteArray;
    SOLVANE_CHANNEL_RECORD(DeleteFilesFromDBMessage, "DeleteFilesFromDB");
};
