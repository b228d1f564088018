#pragma once
// RemoteManageNotices: the "RemoteManage" notices the daemon itself sends
// to the applications and the monitors, each kind built as its record in
// one place. What a kind carries beyond the record's named keys ("disable",
// "opType", "reason", ...) goes to the record's extra, under the key the
// clients read. frameOf gives the frame as UserDS::sendData takes it.
#include "protocol/RemoteManageMessage.h"

#include <QVariantMap>

#include <optional>

namespace RemoteManageNotices {

// The frame of a notice, for UserDS::sendData.
QVariantMap frameOf(const RemoteManageMessage &notice);
// Whom a propagated change's notice names: the user at the console, else
// the profile (the notice still goes to the profile's own windows).
QString shownProfile(const QString &profile);

// "StartStop" to the profile's monitor: whether the console (or the
// account's status) disabled or blocked the machine; a block also signs
// the application out ("loginStatus" "Logout").
RemoteManageMessage startStop(const QString &profile, bool disable, bool block, bool logout = false);
// "UpdateLockDetails": the applications of user refresh the locks of
// tabType ("AllTabs", "set", "bck", "sch", "exc", "periodic_Cleanup").
RemoteManageMessage lockDetails(const QString &profile, const QString &user, const QString &tabType);
// A record the console changed for the profile's application
// ("Settings", "Scheduler", "archivecleanup", "OnlineBackupSet",
// "RestoreChannel", "LogChannel", ...).
RemoteManageMessage changed(const QString &profile, const QString &user, const QString &channelType);
// A propagated change the profile's application shows without a kind of
// its own: only the profile and the account.
RemoteManageMessage propagated(const QString &profile, const QString &user);
// A propagated backup set of setKind ("PropChannelType").
RemoteManageMessage propagatedBackupSet(const QString &profile, const QString &user, const QString &setKind);
// "DeleteLog": the console removed the log file of operation.
RemoteManageMessage deleteLog(const QString &file, const QString &operation);
// A task of the monitor named twice, as "ChannelType" and "opType"
// ("remoteInstall", "updateprogress").
RemoteManageMessage monitorTask(const QString &profile, const QString &task);
// "updaterefused": an update was not installed, and why.
RemoteManageMessage updateRefused(const QString &profile, const QString &reason);
// "SendErrorReport": the console asks the monitor for an error report.
RemoteManageMessage errorReport(const QString &profile, const QVariantMap &report);
// "RefreshRestoreTreeView": a restore the console started; a deduplicating
// account's names the device and its nickname
// (dedup's "device_id" and "nick_name").
RemoteManageMessage refreshRestoreTree(const QString &profile, const QString &user,
                                       const std::optional<QVariantMap> &dedup = std::nullopt);

} // namespace RemoteManageNotices
