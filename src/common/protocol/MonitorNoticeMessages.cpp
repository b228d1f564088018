/*
 * Converts the monitor's notices between channel data and records, a fromData() and a toData() for
 * each. Most have a fixed set of optional keys, but a resume notice may also be a bare text, and
 * in the profile notice the keys themselves are data. Apart from the bare text, writing starts
 * from extra and lays the record's own fields over it, so keys the record does not name can travel
 * on.
 */
#include "protocol/MonitorNoticeMessages.h"

#include <QFileInfo>

using namespace ChannelRecordKeys;

// Texts are read with optionalText(), while quotas, counts and flags go through optionalValue(). A
// key added here needs its line in toData() too: once read by name it no longer counts as an extra
// key, and would drop out when the record is written again.
std::optional<ShowDesktopNotificationMessage> ShowDesktopNotificationMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    ShowDesktopNotificationMessage m;
    m.Username = optionalText(r, QStringLiteral("Username"));
    m.UsedQuota = optionalValue(r, QStringLiteral("UsedQuota"));
    m.TotalQuota = optionalValue(r, QStringLiteral("TotalQuota"));
    m.PercentageQuota = optionalValue(r, QStringLiteral("PercentageQuota"));
    m.AccountType = optionalText(r, QStringLiteral("AccountType"));
    m.SuccessCount = optionalValue(r, QStringLiteral("SuccessCount"));
    m.SyncFileCount = optionalValue(r, QStringLiteral("SyncFileCount"));
    m.TotalCount = optionalValue(r, QStringLiteral("TotalCount"));
    m.FailureCount = optionalValue(r, QStringLiteral("FailureCount"));
    m.SessionLogPath = optionalText(r, QStringLiteral("SessionLogPath"));
    m.NextScheduledItem = optionalText(r, QStringLiteral("NextScheduledItem"));
    m.ErrorMessage = optionalText(r, QStringLiteral("ErrorMessage"));
    m.StatusMessage = optionalText(r, QStringLiteral("StatusMessage"));
    m.ScheduledType = optionalText(r, QStringLiteral("ScheduledType"));
    m.isLocalBackup = optionalValue(r, QStringLiteral("isLocalBackup"));
    m.ShowDisableOption = optionalValue(r, QStringLiteral("ShowDisableOption"));
    m.shouldDisplayUpgrade = optionalValue(r, QStringLiteral("shouldDisplayUpgrade"));
    return finished(std::move(m), r, why);
}

QVariant ShowDesktopNotificationMessage::toData() const
{
    // Copied first so that a named field that is set replaces an extra key of the same name; an
    // unset field writes nothing.
    QVariantMap data = extra;
    putIf(data, QStringLiteral("Username"), Username);
    putIf(data, QStringLiteral("UsedQuota"), UsedQuota);
    putIf(data, QStringLiteral("TotalQuota"), TotalQuota);
    putIf(data, QStringLiteral("PercentageQuota"), PercentageQuota);
    putIf(data, QStringLiteral("AccountType"), AccountType);
    putIf(data, QStringLiteral("SuccessCount"), SuccessCount);
    putIf(data, QStringLiteral("SyncFileCount"), SyncFileCount);
    putIf(data, QStringLiteral("TotalCount"), TotalCount);
    putIf(data, QStringLiteral("FailureCount"), FailureCount);
    putIf(data, QStringLiteral("SessionLogPath"), SessionLogPath);
    putIf(data, QStringLiteral("NextScheduledItem"), NextScheduledItem);
    putIf(data, QStringLiteral("ErrorMessage"), ErrorMessage);
    putIf(data, QStringLiteral("StatusMessage"), StatusMessage);
    putIf(data, QStringLiteral("ScheduledType"), ScheduledType);
    putIf(data, QStringLiteral("isLocalBackup"), isLocalBackup);
    putIf(data, QStringLiteral("ShowDisableOption"), ShowDisableOption);
    putIf(data, QStringLiteral("shouldDisplayUpgrade"), shouldDisplayUpgrade);
    return data;
}

std::optional<SetResumeStateMessage> SetResumeStateMessage::fromData(const QVariant &data, QString *why)
{
    // The bare text has to be taken before the isObject() check, which lets just the keyed form go
    // on. An empty text is still a notice: the field is set, only with nothing in it.
    if (data.typeId() == QMetaType::QString) {
        SetResumeStateMessage m;
        m.notice = data.toString();
        return m;
    }
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    SetResumeStateMessage m;
    m.message = optionalText(r, QStringLiteral("message"));
    return finished(std::move(m), r, why);
}

QVariant SetResumeStateMessage::toData() const
{
    // Tests whether the notice is set, not whether it has text, so an empty one goes out as a text
    // again and not as an empty map. With a notice set, message and extra are not written.
    if (notice)
        return *notice;
    QVariantMap data = extra;
    putIf(data, QStringLiteral("message"), message);
    return data;
}

// The counts are read as texts here, unlike in ShowDesktopNotificationMessage, where
// "SyncFileCount" goes through optionalValue(); the two fields of that name are not
// interchangeable.
std::optional<InProgressLogMessage> InProgressLogMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    InProgressLogMessage m;
    m.OperationCode = optionalText(r, QStringLiteral("OperationCode"));
    m.opType = optionalText(r, QStringLiteral("opType"));
    m.Status = optionalText(r, QStringLiteral("Status"));
    m.TotalFileCount = optionalText(r, QStringLiteral("TotalFileCount"));
    m.SyncFileCount = optionalText(r, QStringLiteral("SyncFileCount"));
    m.logfile = optionalText(r, QStringLiteral("logfile"));
    m.StartTime = optionalText(r, QStringLiteral("StartTime"));
    m.logFilePath = optionalText(r, QStringLiteral("logFilePath"));
    m.duration = optionalText(r, QStringLiteral("duration"));
    m.username = optionalText(r, QStringLiteral("username"));
    return finished(std::move(m), r, why);
}

QVariant InProgressLogMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("OperationCode"), OperationCode);
    putIf(data, QStringLiteral("opType"), opType);
    putIf(data, QStringLiteral("Status"), Status);
    putIf(data, QStringLiteral("TotalFileCount"), TotalFileCount);
    putIf(data, QStringLiteral("SyncFileCount"), SyncFileCount);
    putIf(data, QStringLiteral("logfile"), logfile);
    putIf(data, QStringLiteral("StartTime"), StartTime);
    putIf(data, QStringLiteral("logFilePath"), logFilePath);
    putIf(data, QStringLiteral("duration"), duration);
    putIf(data, QStringLiteral("username"), username);
    return data;
}

// Takes the day from the first three dash-separated parts of the file's name: "a - b - c-d.log"
// gives "a-b-c". The folder is cut off first, so dashes in its name do not count. The third part
// runs to the next dash or, if there is none, to the end of the name.
QString InProgressLogMessage::dayOfSessionLog(const QString &sessionLogPath)
{
    const QStringList date = QFileInfo(sessionLogPath).fileName().split(u'-');
    // With fewer than three parts there is no day to name, and the answer is an empty text. The
    // three-argument arg() fills the places in one pass, so a "%1" inside a part is left as it is.
    return date.size() >= 3 ? QStringLiteral("%1-%2-%3").arg(date.at(0).trimmed(), date.at(1).trimmed(), date.at(2).trimmed())
                            : QString();
}

std::optional<ResetProfileUserMessage> ResetProfileUserMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    // Every key is a profile, every value its account's name.
    ChannelDataReader r(data);
    ResetProfileUserMessage m;
    const QVariantMap map = data.toMap();
    // The keys are not known beforehand, so they come from the map, while each value is read
    // through the reader, which can then object to one that is not a text. As every key is read
    // this way, none is left over and extra stays empty. An empty object gives no accounts.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        m.accounts.insert(it.key(), r.text(it.key()));
    // Asked once after the loop, so a value the reader refused rejects the whole message and no
    // partly filled list of accounts gets out.
    if (!r.finish(why))
        return std::nullopt;
    return m;
}

QVariant ResetProfileUserMessage::toData() const
{
    // An account replaces an extra entry for the same profile, since insert() overwrites; a record
    // from fromData() has no extra entries to begin with.
    QVariantMap d = extra;
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it)
        d.insert(it.key(), it.value());
    return d;
}
