/*
 * Converts the registration and sign-in records to and from the loosely typed data of a channel
 * frame. On the way in, fromData turns away data that fails the object check, reads the named keys
 * through one ChannelDataReader, and lets finished() decide whether the record or nothing comes
 * back, with why passed along for the reason. On the way out, toData starts from a copy of extra
 * and lays the named fields over it. PingMessage alone also has a plain-text form, which bypasses
 * the reader altogether.
 */
#include "protocol/RegistrationMessages.h"

using namespace ChannelRecordKeys;

std::optional<PingMessage> PingMessage::fromData(const QVariant &data, QString *why)
{
    // This test must come before the object check, because a text is a valid form of this message.
    // Whatever the text says is accepted, and why is left untouched.
    if (data.typeId() == QMetaType::QString) {
        PingMessage m;
        m.notice = data.toString();
        return m;
    }
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    PingMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    m.inProgress = optionalTexts(r, QStringLiteral("inProgress"));
    return finished(std::move(m), r, why);
}

QVariant PingMessage::toData() const
{
    // A set notice wins over the other fields and extra, which are then not sent. The test is for
    // presence, not content: a notice holding "" still goes out as a text, so it comes back
    // through fromData as a notice.
    if (notice)
        return *notice;
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("inProgress"), inProgress);
    return data;
}

std::optional<PingFromMonitorMessage> PingFromMonitorMessage::fromData(const QVariant &data, QString *why)
{
    // Unlike PingMessage there is no text form here, so a bare text gets no special treatment and
    // meets the object check like other data.
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    PingFromMonitorMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    m.inProgress = optionalTexts(r, QStringLiteral("inProgress"));
    return finished(std::move(m), r, why);
}

QVariant PingFromMonitorMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("inProgress"), inProgress);
    return data;
}

std::optional<AwaitingSignInMessage> AwaitingSignInMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    AwaitingSignInMessage m;
    // Read with the reader's own text() instead of optionalText, since the field is a plain
    // QString that cannot express an absent name.
    m.profileName = r.text(QStringLiteral("profileName"));
    return finished(std::move(m), r, why);
}

QVariant AwaitingSignInMessage::toData() const
{
    QVariantMap data = extra;
    // Inserted unconditionally, so the key is present even when the name is empty, and it replaces
    // a "profileName" entry that extra might hold.
    data.insert(QStringLiteral("profileName"), profileName);
    return data;
}

std::optional<LogoutMessage> LogoutMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    LogoutMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    return finished(std::move(m), r, why);
}

QVariant LogoutMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    return data;
}

std::optional<AutoLoginMessage> AutoLoginMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    AutoLoginMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    // Kept as the plain number; nothing here converts it to SignInAccountKind, so code that
    // switches on it must handle values outside 0 to 2.
    m.userType = optionalInteger(r, QStringLiteral("userType"));
    m.Time = optionalText(r, QStringLiteral("Time"));
    return finished(std::move(m), r, why);
}

QVariant AutoLoginMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("userType"), userType);
    putIf(data, QStringLiteral("Time"), Time);
    return data;
}

std::optional<NormalLoginMessage> NormalLoginMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    NormalLoginMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    m.userType = optionalInteger(r, QStringLiteral("userType"));
    // Three states are kept apart: not said, false and true. Code that tests only whether the
    // optional is set would take an explicit false for a yes.
    m.dedup_enabled = optionalBoolean(r, QStringLiteral("dedup_enabled"));
    return finished(std::move(m), r, why);
}

QVariant NormalLoginMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("userType"), userType);
    putIf(data, QStringLiteral("dedup_enabled"), dedup_enabled);
    return data;
}
