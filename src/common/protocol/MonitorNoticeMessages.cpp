#include "protocol/MonitorNoticeMessages.h"

#include "protocol/ChannelRecordFields.h"

#include <QFileInfo>

using namespace ChannelRecordKeys;

namespace {

using Notice = ShowDesktopNotificationMessage;
const ChannelRecordFields<Notice> kNoticeFields{
    {QStringLiteral("Username"), &Notice::Username},
    {QStringLiteral("UsedQuota"), &Notice::UsedQuota},
    {QStringLiteral("TotalQuota"), &Notice::TotalQuota},
    {QStringLiteral("PercentageQuota"), &Notice::PercentageQuota},
    {QStringLiteral("AccountType"), &Notice::AccountType},
    {QStringLiteral("SuccessCount"), &Notice::SuccessCount},
    {QStringLiteral("SyncFileCount"), &Notice::SyncFileCount},
    {QStringLiteral("TotalCount"), &Notice::TotalCount},
    {QStringLiteral("FailureCount"), &Notice::FailureCount},
    {QStringLiteral("SessionLogPath"), &Notice::SessionLogPath},
    {QStringLiteral("NextScheduledItem"), &Notice::NextScheduledItem},
    {QStringLiteral("ErrorMessage"), &Notice::ErrorMessage},
    {QStringLiteral("ScheduledType"), &Notice::ScheduledType},
    {QStringLiteral("isLocalBackup"), &Notice::isLocalBackup},
    {QStringLiteral("ShowDisableOption"), &Notice::ShowDisableOption},
    {QStringLiteral("shouldDisplayUpgrade"), &Notice::shouldDisplayUpgrade},
};

// The three records whose data is {"message": text}.
template <class Record>
const ChannelRecordFields<Record> &messageFields()
{
    static const ChannelRecordFields<Record> fields{{QStringLiteral("message"), &Record::message}};
    return fields;
}

using Log = InProgressLogMessage;
const ChannelRecordFields<Log> kLogFields{
    {QStringLiteral("OperationCode"), &Log::OperationCode},
    {QStringLiteral("opType"), &Log::opType},
    {QStringLiteral("Status"), &Log::Status},
    {QStringLiteral("TotalFileCount"), &Log::TotalFileCount},
    {QStringLiteral("SyncFileCount"), &Log::SyncFileCount},
    {QStringLiteral("logfile"), &Log::logfile},
    {QStringLiteral("StartTime"), &Log::StartTime},
    {QStringLiteral("logFilePath"), &Log::logFilePath},
    {QStringLiteral("duration"), &Log::duration},
    {QStringLiteral("username"), &Log::username},
};

} // namespace

std::optional<ShowDesktopNotificationMessage> ShowDesktopNotificationMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kNoticeFields, data, why);
}

QVariant ShowDesktopNotificationMessage::toData() const { return writeFields(*this, kNoticeFields); }

std::optional<SetToolTipMessage> SetToolTipMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(messageFields<SetToolTipMessage>(), data, why);
}

QVariant SetToolTipMessage::toData() const { return writeFields(*this, messageFields<SetToolTipMessage>()); }

std::optional<ScheduledBackupStatusMessage> ScheduledBackupStatusMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(messageFields<ScheduledBackupStatusMessage>(), data, why);
}

QVariant ScheduledBackupStatusMessage::toData() const
{
    return writeFields(*this, messageFields<ScheduledBackupStatusMessage>());
}

std::optional<SetResumeStateMessage> SetResumeStateMessage::fromData(const QVariant &data, QString *why)
{
    if (data.typeId() == QMetaType::QString) {
        SetResumeStateMessage m;
        m.notice = data.toString();
        return m;
    }
    return readRecord(messageFields<SetResumeStateMessage>(), data, why);
}

QVariant SetResumeStateMessage::toData() const
{
    if (notice)
        return *notice;
    return writeFields(*this, messageFields<SetResumeStateMessage>());
}

std::optional<InProgressLogMessage> InProgressLogMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kLogFields, data, why);
}

QVariant InProgressLogMessage::toData() const { return writeFields(*this, kLogFields); }

QString InProgressLogMessage::dayOfSessionLog(const QString &sessionLogPath)
{
    const QStringList date = QFileInfo(sessionLogPath).fileName().split(u'-');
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
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        m.accounts.insert(it.key(), r.text(it.key()));
    if (!r.finish(why))
        return std::nullopt;
    return m;
}

QVariant ResetProfileUserMessage::toData() const
{
    QVariantMap d = extra;
    for (auto it = accounts.constBegin(); it != accounts.constEnd(); ++it)
        d.insert(it.key(), it.value());
    return d;
}
