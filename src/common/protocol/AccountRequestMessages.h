#pragma once
// The remaining requests of an account to the daemon: a local backup
// stopped for an online one (root's), the job runner's throttle (root's),
// a report of the application's last activity ("LogReports"), the
// scheduler's alerts ("RegisterAlerts") and the device records the daemon
// keeps for every profile ("SaveRootDeviceInfo").
#include "protocol/ChannelRecordKeys.h"

using StopLocalBackupAndRestartOnlineBackupMessage =
    ChannelOptionalAccountRecord<ChannelMessageType::StopLocalBackupAndRestartOnlineBackup>;

// The throttle percentage: a whole number, or a text that is one. Kept as
// sent; percentage() reads it, and anything else is no value (the daemon
// traces and ignores it, so that a malformed frame never stops the
// transfers with a throttle of 0).
struct ScThrottlechangedMessage : ChannelValueRecord<ChannelMessageType::ScThrottlechanged> {
    std::optional<qint64> percentage() const;
    static std::optional<ScThrottlechangedMessage> fromData(const QVariant &data, QString * = nullptr)
    {
        ScThrottlechangedMessage m;
        m.data = data;
        return m;
    }
    static std::optional<ScThrottlechangedMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ScThrottlechangedMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
};

// The application's report, with its profile and account added.
struct LogReportsMessage {
    std::optional<QString> profileName;
    std::optional<QString> userName;
    SOLVANE_CHANNEL_RECORD(LogReportsMessage, "LogReports");
};

struct RegisterAlertsMessage {
    std::optional<QString> ProfileName;
    std::optional<QString> UserName;
    std::optional<QVariant> Data; // the alerts, as the console takes them
    SOLVANE_CHANNEL_RECORD(RegisterAlertsMessage, "RegisterAlerts");
};

// "DeviceInfo": account -> that account's device record, kept whole and
// as sent: the daemon says itself when it is not a dictionary.
struct SaveRootDeviceInfoMessage {
    std::optional<QVariant> DeviceInfo;
    SOLVANE_CHANNEL_RECORD(SaveRootDeviceInfoMessage, "SaveRootDeviceInfo");
};
