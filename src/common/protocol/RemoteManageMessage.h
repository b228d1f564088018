#pragma once
// "RemoteManage": remote management's notices, both ways. An application or
// a monitor tells the daemon which record the console must hear of
// ("ChannelType": "OnlineBackupSet", "LocalBackupSet", "Settings",
// "Scheduler", "archivecleanup", "LogChanged") or switches the machine's
// web access ("EnableDisable"); the daemon tells the applications and the
// monitors what the console changed or asks of them ("StartStop",
// "UpdateLockDetails", "updaterefused", ...). What a kind carries beyond
// the keys named here stays in extra, as sent.
#include "protocol/ChannelRecordKeys.h"

struct RemoteManageMessage {
    std::optional<QString> ChannelType;
    std::optional<QString> Profile;
    std::optional<QString> profile; // the daemon's lock-details request
    std::optional<QString> UserName;
    std::optional<QString> BackupType; // "online", "local" (a "Scheduler" notice)
    std::optional<QString> tabType;
    // "EnableDisable": whether the machine is blocked (senders write a
    // boolean; the daemon reads it as a number) and that the notice comes
    // with a sign-in (by its presence).
    std::optional<QVariant> block;
    std::optional<QVariant> OnLogin;
    std::optional<bool> remoteStatus; // the monitor's web-access switch
    SOLVANE_CHANNEL_RECORD(RemoteManageMessage, "RemoteManage");

    QString channelType() const { return ChannelType.value_or(QString()); }

    // A client's notice that the record of channelType changed, for its
    // profile and, when given, the account.
    static RemoteManageMessage changeNotice(const QString &profile, const QString &channelType,
                                            const std::optional<QString> &user = std::nullopt)
    {
        RemoteManageMessage notice;
        notice.Profile = profile;
        notice.UserName = user;
        notice.ChannelType = channelType;
        return notice;
    }
};
