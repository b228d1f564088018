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
#include "protocol/ChannelRecordKeys.h"

#include <optional>

struct BandwidthThrottleChangedMessage {
    QString profileName; // "profileName"
    QString userName; // "userName"
    std::optional<QString> isBandwidthThrottleChanged; // "IsBandwidthThrottleChanged", "Changed"
    std::optional<bool> enableBandwidthThrottle; // "EnableBandwidthThrottleKey", auto-pause on
    std::optional<qint64> bandwidthThrottle; // "BandwidthThrottleKey", percent, auto-pause off
    std::optional<qint64> bandwidthThrottleAutoPause; // "BandwidthThrottleAutoPauseKey", percent, computer in use
    std::optional<qint64> bandwidthThrottleForIdle; // "BandwidthThrottleForIdleKey", percent, computer idle
    SOLVANE_CHANNEL_RECORD(BandwidthThrottleChangedMessage, "bandwidthThrottleChanged");
};

struct CDPTimerMessage {
    QString profileName; // "profileName"
    QString userName; // "userName"
    SOLVANE_CHANNEL_RECORD(CDPTimerMessage, "CDPTimer");
};

struct DeduplicationStateMessage {
    QString profile; // "Profile"
    QString userName; // "UserName"
    std::optional<bool> deduplication; // "Deduplication"
    std::optional<QString> deviceId; // "DeviceId"
    std::optional<bool> isNewlyBucketCreated; // "isNewlyBucketCreated"
    std::optional<bool> cpuOptimizeBackupCancel; // "CPUOptimizeBackupCancel"
    SOLVANE_CHANNEL_RECORD(DeduplicationStateMessage, "DeduplicationState");
};
