#include "remote/RemoteManageNotices.h"
#include "foundation/HVDaemonUtility.h"

namespace RemoteManageNotices {

QVariantMap frameOf(const RemoteManageMessage &notice) { return notice.toFrame().toVariantMap(); }

QString shownProfile(const QString &profile)
{
    const QString console = HVDaemonUtility::getConsoleUserName();
    return console.isEmpty() ? profile : console;
}

namespace {

RemoteManageMessage kind(const QString &channelType)
{
    RemoteManageMessage notice;
    notice.ChannelType = channelType;
    return notice;
}

} // namespace

RemoteManageMessage startStop(const QString &profile, bool disable, bool block, bool logout)
{
    RemoteManageMessage notice = kind(QStringLiteral("StartStop"));
    notice.profile = profile;
    notice.block = block;
    notice.extra.insert(QStringLiteral("disable"), disable);
    if (logout)
        notice.extra.insert(QStringLiteral("loginStatus"), QStringLiteral("Logout"));
    return notice;
}

RemoteManageMessage lockDetails(const QString &profile, const QString &user, const QString &tabType)
{
    RemoteManageMessage notice = kind(QStringLiteral("UpdateLockDetails"));
    notice.profile = profile;
    notice.UserName = user;
    notice.tabType = tabType;
    return notice;
}

RemoteManageMessage changed(const QString &profile, const QString &user, const QString &channelType)
{
    RemoteManageMessage notice = propagated(profile, user);
    notice.ChannelType = channelType;
    return notice;
}

RemoteManageMessage propagated(const QString &profile, const QString &user)
{
    RemoteManageMessage notice;
    notice.profile = profile;
    notice.UserName = user;
    return notice;
}

RemoteManageMessage propagatedBackupSet(const QString &profile, const QString &user, const QString &setKind)
{
    RemoteManageMessage notice = propagated(profile, user);
    notice.extra.insert(QStringLiteral("PropChannelType"), setKind);
    return notice;
}

RemoteManageMessage deleteLog(const QString &file, const QString &operation)
{
    RemoteManageMessage notice = kind(QStringLiteral("DeleteLog"));
    notice.extra.insert(QStringLiteral("logFile"), file);
    notice.extra.insert(QStringLiteral("operation"), operation);
    return notice;
}

RemoteManageMessage monitorTask(const QString &profile, const QString &task)
{
    RemoteManageMessage notice = kind(task);
    notice.profile = profile;
    notice.extra.insert(QStringLiteral("opType"), task);
    return notice;
}

RemoteManageMessage updateRefused(const QString &profile, const QString &reason)
{
    RemoteManageMessage notice = monitorTask(profile, QStringLiteral("updaterefused"));
    notice.extra.insert(QStringLiteral("reason"), reason);
    return notice;
}

RemoteManageMessage errorReport(const QString &profile, const QVariantMap &report)
{
    RemoteManageMessage notice = kind(QStringLiteral("SendErrorReport"));
    notice.profile = profile;
    notice.extra.insert(QStringLiteral("SendErrorReportData"), report);
    return notice;
}

RemoteManageMessage refreshRestoreTree(const QString &profile, const QString &user, const std::optional<QVariantMap> &dedup)
{
    RemoteManageMessage notice = changed(profile, user, QStringLiteral("RefreshRestoreTreeView"));
    if (dedup) {
        notice.extra.insert(QStringLiteral("device_id"), dedup->value(QStringLiteral("device_id")));
        notice.extra.insert(QStringLiteral("nick_name"), dedup->value(QStringLiteral("nick_name")));
    }
    return notice;
}

} // namespace RemoteManageNotices
