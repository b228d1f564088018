#include "protocol/SettingsChangeMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

std::optional<BandwidthThrottleChangedMessage> BandwidthThrottleChangedMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    BandwidthThrottleChangedMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.userName = r.text(QStringLiteral("userName"));
    m.isBandwidthThrottleChanged = optionalText(r, QStringLiteral("IsBandwidthThrottleChanged"));
    m.enableBandwidthThrottle = optionalBoolean(r, QStringLiteral("EnableBandwidthThrottleKey"));
    m.bandwidthThrottle = optionalInteger(r, QStringLiteral("BandwidthThrottleKey"));
    m.bandwidthThrottleAutoPause = optionalInteger(r, QStringLiteral("BandwidthThrottleAutoPauseKey"));
    m.bandwidthThrottleForIdle = optionalInteger(r, QStringLiteral("BandwidthThrottleForIdleKey"));
    return finished(std::move(m), r, why);
}

QVariant BandwidthThrottleChangedMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("userName"), userName);
    putIf(data, QStringLiteral("IsBandwidthThrottleChanged"), isBandwidthThrottleChanged);
    putIf(data, QStringLiteral("EnableBandwidthThrottleKey"), enableBandwidthThrottle);
    putIf(data, QStringLiteral("BandwidthThrottleKey"), bandwidthThrottle);
    putIf(data, QStringLiteral("BandwidthThrottleAutoPauseKey"), bandwidthThrottleAutoPause);
    putIf(data, QStringLiteral("BandwidthThrottleForIdleKey"), bandwidthThrottleForIdle);
    return data;
}

std::optional<CDPTimerMessage> CDPTimerMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    CDPTimerMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.userName = r.text(QStringLiteral("userName"));
    return finished(std::move(m), r, why);
}

QVariant CDPTimerMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("userName"), userName);
    return data;
}

std::optional<DeduplicationStateMessage> DeduplicationStateMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    DeduplicationStateMessage m;
    m.profile = r.text(QStringLiteral("Profile"));
    m.userName = r.text(QStringLiteral("UserName"));
    m.deduplication = optionalBoolean(r, QStringLiteral("Deduplication"));
    m.deviceId = optionalText(r, QStringLiteral("DeviceId"));
    m.isNewlyBucketCreated = optionalBoolean(r, QStringLiteral("isNewlyBucketCreated"));
    m.cpuOptimizeBackupCancel = optionalBoolean(r, QStringLiteral("CPUOptimizeBackupCancel"));
    return finished(std::move(m), r, why);
}

QVariant DeduplicationStateMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("Profile"), profile);
    data.insert(QStringLiteral("UserName"), userName);
    putIf(data, QStringLiteral("Deduplication"), deduplication);
    putIf(data, QStringLiteral("DeviceId"), deviceId);
    putIf(data, QStringLiteral("isNewlyBucketCreated"), isNewlyBucketCreated);
    putIf(data, QStringLiteral("CPUOptimizeBackupCancel"), cpuOptimizeBackupCancel);
    return data;
}
