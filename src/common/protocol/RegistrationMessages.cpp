#include "protocol/RegistrationMessages.h"

#include "protocol/ChannelRecordFields.h"

using namespace ChannelRecordKeys;

namespace {

// The profile and the account every registration and sign-in names.
template <class Record>
ChannelRecordFields<Record> namesAnd(const ChannelRecordFields<Record> &more)
{
    return ChannelRecordFields<Record>{{QStringLiteral("profileName"), &Record::profileName},
                                       {QStringLiteral("solvaneUserName"), &Record::solvaneUserName}}
           + more;
}

const ChannelRecordFields<PingMessage> kPingFields =
    namesAnd<PingMessage>({{QStringLiteral("inProgress"), &PingMessage::inProgress}});
const ChannelRecordFields<PingFromMonitorMessage> kMonitorPingFields =
    namesAnd<PingFromMonitorMessage>({{QStringLiteral("inProgress"), &PingFromMonitorMessage::inProgress}});
const ChannelRecordFields<LogoutMessage> kLogoutFields = namesAnd<LogoutMessage>({});
const ChannelRecordFields<AutoLoginMessage> kAutoLoginFields = namesAnd<AutoLoginMessage>(
    {{QStringLiteral("userType"), &AutoLoginMessage::userType}, {QStringLiteral("Time"), &AutoLoginMessage::Time}});
const ChannelRecordFields<NormalLoginMessage> kNormalLoginFields =
    namesAnd<NormalLoginMessage>({{QStringLiteral("userType"), &NormalLoginMessage::userType},
                                  {QStringLiteral("dedup_enabled"), &NormalLoginMessage::dedup_enabled}});

} // namespace

std::optional<PingMessage> PingMessage::fromData(const QVariant &data, QString *why)
{
    if (data.typeId() == QMetaType::QString) {
        PingMessage m;
        m.notice = data.toString();
        return m;
    }
    return readRecord(kPingFields, data, why);
}

QVariant PingMessage::toData() const
{
    if (notice)
        return *notice;
    return writeFields(*this, kPingFields);
}

std::optional<PingFromMonitorMessage> PingFromMonitorMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kMonitorPingFields, data, why);
}

QVariant PingFromMonitorMessage::toData() const { return writeFields(*this, kMonitorPingFields); }

std::optional<LogoutMessage> LogoutMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kLogoutFields, data, why);
}

QVariant LogoutMessage::toData() const { return writeFields(*this, kLogoutFields); }

std::optional<AutoLoginMessage> AutoLoginMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kAutoLoginFields, data, why);
}

QVariant AutoLoginMessage::toData() const { return writeFields(*this, kAutoLoginFields); }

std::optional<NormalLoginMessage> NormalLoginMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kNormalLoginFields, data, why);
}

QVariant NormalLoginMessage::toData() const { return writeFields(*this, kNormalLoginFields); }
