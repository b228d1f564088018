#pragma once
// Settings the application, the monitor or remote management changed, told
// to the daemon.
//
// "bandwidthThrottleChanged" (38): "profileName", "userName" and, from a
//   save, the four throttle values ("EnableBandwidthThrottleKey" a boolean,
//   the three percentages whole numbers) and "IsBandwidthThrottleChanged"
//   "Changed" when the auto-pause switch changed; remote management sends
//   the two names alone.
// "CDPTimer" (39): the continuous protection setting of "profileName" and
//   "userName" changed.
// "DeduplicationState" (47): "Profile", "UserName", "Deduplication" (a
//   boolean), "DeviceId"; "isNewlyBucketCreated" and
//   "CPUOptimizeBackupCancel" (true) when they apply.
#include "protocol/ChannelRecord.h"

#include <optional>

struct BandwidthThrottleChangedMessage {
    QString profileName; // "profileName"
    QString userName; // "userName"
    std::optional<QString> isBandwidthThrottleChanged; // "IsBandwidthThrottleChanged", "Changed"
    std::optional<bool> enableBandwidthThrottle; // "EnableBandwidthThrottleKey", auto-pause on
    std::optional<qint64> bandwidthThrottle; // "BandwidthThrottleKey", percent, auto-pause off
    std::optional<qint64> bandwidthThrottleAutoPause; // "BandwidthThrottleAutoPauseKey", percent, computer in use
    std::optional<qint64> bandwidthThrottleForIdle; // "BandwidthThrottleForIdleKey", percent, computer idle
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("bandwidthThrottleChanged"); }
    static std::optional<BandwidthThrottleChangedMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<BandwidthThrottleChangedMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<BandwidthThrottleChangedMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const BandwidthThrottleChangedMessage &) const = default;
};

struct CDPTimerMessage {
    QString profileName; // "profileName"
    QString userName; // "userName"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("CDPTimer"); }
    static std::optional<CDPTimerMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<CDPTimerMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<CDPTimerMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const CDPTimerMessage &) const = default;
};

struct DeduplicationStateMessage {
    QString profile; // "Profile"
    QString userName; // "UserName"
    std::optional<bool> deduplication; // "Deduplication"
    std::optional<QString> deviceId; // "DeviceId"
    std::optional<bool> isNewlyBucketCreated; // "isNewlyBucketCreated"
    std::optional<bool> cpuOptimizeBackupCancel; // "CPUOptimizeBackupCancel"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("DeduplicationState"); }
    static std::optional<DeduplicationStateMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<DeduplicationStateMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<DeduplicationStateMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const DeduplicationStateMessage &) const = default;
};
