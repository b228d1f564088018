#include "protocol/EngineFailure.h"

#include <utility>

namespace {

// The phrases each kind is known by, as the engine, the service and the
// daemon write them; the first row a text contains decides.
const std::pair<const char *, EngineFailureKind> kPhrases[] = {
    {"account is under maintenance", EngineFailureKind::AccountMaintenance},
    {"encryption verification failed", EngineFailureKind::EncryptionVerification},
    {"private encryption key should have minimum 4 characters", EngineFailureKind::KeyTooShort},
    {"account has been cancelled", EngineFailureKind::AccountCancelled},
    {"ACCESS A CANCELED ACCOUNT", EngineFailureKind::AccountCancelled},
    {"failed to get the device information", EngineFailureKind::DeviceMissing},
    {"Invalid device id", EngineFailureKind::DeviceMissing},
    {"device is deleted/removed", EngineFailureKind::DeviceDeleted},
    {"unauthorized user", EngineFailureKind::UnauthorizedUser},
    {"@ERROR: protocol version mismatch", EngineFailureKind::ProtocolMismatch},
};

} // namespace

bool EngineFailure::mentions(EngineFailureKind k) const
{
    for (const auto &[phrase, kindOfPhrase] : kPhrases)
        if (kindOfPhrase == k && text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    return false;
}

EngineFailure EngineFailure::read(const QString &text)
{
    EngineFailure failure;
    failure.text = text;
    if (text.isEmpty())
        return failure;
    failure.kind = EngineFailureKind::Other;
    for (const auto &[phrase, kind] : kPhrases) {
        if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive)) {
            failure.kind = kind;
            break;
        }
    }
    return failure;
}
