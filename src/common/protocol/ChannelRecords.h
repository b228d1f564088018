#pragma once
// ChannelRecords: the record of every message type a program receives, as
// one variant, and the one function that turns a frame's data into it.
// The daemon's dispatcher decodes each frame here once, where it enters,
// and its actions read the record (ChannelFrame::as<Record>()); the
// application and the monitor decode theirs the same way.
//
// A type whose record is not listed yet decodes to std::monostate. A
// record is added in three places: its include, its alternative in
// ChannelRecord, and its case in decodeChannelRecord.
#include "protocol/AccountRequestMessages.h"
#include "protocol/ArchiveCleanupMessages.h"
#include "protocol/BackupRestoreMessage.h"
#include "protocol/BackupSetMessages.h"
#include "protocol/ChannelMessageType.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/EnumerationMessages.h"
#include "protocol/MonitorNoticeMessages.h"
#include "protocol/MonitorRequestMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/RemoteManageMessage.h"
#include "protocol/SessionStopMessages.h"
#include "protocol/SettingsChangeMessages.h"
#include "protocol/SizeCalculationMessages.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

using ChannelRecord = std::variant<std::monostate,
                                 OpenDesktopNotificationMessage,
                                 ShowDesktopNotificationMessage,
                                 SetToolTipMessage,
                                 PingMessage,
                                 ScheduledBackupStatusMessage,
                                 OpenWindowforUpgradeMessage,
                                 OpenWindowToViewFileMessage,
                                 SetPauseStateMessage,
                                 SetResumeStateMessage,
                                 SetPermissonMessage,
                                 InProgressLogMessage,
                                 StopLocalBackupAndRestartOnlineBackupMessage,
                                 ScThrottlechangedMessage,
                                 PingFromMonitorMessage,
                                 LogoutMessage,
                                 ResetProfileUserMessage,
                                 RemoteManageMessage,
                                 AutoLoginMessage,
                                 NormalLoginMessage,
                                 FullDiskAccessMessage,
                                 LogReportsMessage,
                                 RegisterAlertsMessage,
                                 EnumerationMessage,
                                 FileEnumerationMessage,
                                 DeleteOperationMessage,
                                 DeleteFilesFromDBMessage,
                                 ExcludeChangedMessage,
                                 EnumerationNowMessage,
                                 SaveRootDeviceInfoMessage,
                                 BackupRestoreMessage,
                                 CoreOperationRequest,
                                 ArchiveCleanupMessage,              // 32
                                 FireBackupTimerMessage,             // 33
                                 BackupSetChangedMessage,            // 34
                                 ResetBackupStatusMessage,           // 35
                                 BandwidthThrottleChangedMessage,    // 38
                                 CDPTimerMessage,                    // 39
                                 StopSizeCalculationMessage,         // 40
                                 CalculateSizeMessage,               // 41
                                 RecreateArchiveCleanupDBMessage,    // 42
                                 LocalReIndexingMessage,             // 43
                                 StopAllChannelMessage,              // 44
                                 LogoutOnMachineDeleteMessage,       // 45
                                 UpdateLoginItemMessage,             // 46
                                 DeduplicationStateMessage,          // 47
                                 FDAMessageMessage,                  // 48
                                 MachineDeleteMessage,               // 49
                                 StopSyncMessage,                    // 50
                                 LocalDriveUsedSpaceMessage,         // 51
                                 ShowProgressForScheduledJobMessage, // 52
                                 ShowSchedulerProgressMessage,       // 53
                                 SchedulerProgressFlagMessage,       // 54
                                 AwaitingSignInMessage,              // 55
                                 SyncPauseChangedMessage>;           // 6000

// The record of a frame of type whose data is data. nullopt (with the
// reason in *why) when the data cannot be read as that type's record.
std::optional<ChannelRecord> decodeChannelRecord(ChannelMessageType type, const QVariant &data, QString *why = nullptr);
