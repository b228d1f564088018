#include "protocol/EngineFailure.h"

#include <gtest/gtest.h>

// The engine's and the service's texts as they write them, each read as its
// kind whatever its case; the first phrase a text contains decides.
TEST(EngineFailure, TextsReadAsTheirKinds)
{
    using K = EngineFailureKind;
    const struct {
        const char *text;
        K kind;
    } cases[] = {
        {"", K::None},
        {"Connection refused", K::Other},
        {"encryption verification failed", K::EncryptionVerification},
        {"Reason: Encryption verification failed.", K::EncryptionVerification},
        {"private encryption key should have minimum 4 characters", K::KeyTooShort},
        {"YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT", K::AccountCancelled},
        {"Your account has been cancelled", K::AccountCancelled},
        {"svvorn error: Invalid device id", K::DeviceMissing},
        {"failed to get the device information", K::DeviceMissing},
        {"Unable to proceed as device is deleted/removed", K::DeviceDeleted},
        {"this device is deleted/removed.", K::DeviceDeleted},
        {"unauthorized user", K::UnauthorizedUser},
        {"@ERROR: protocol version mismatch -- is your shell clean?", K::ProtocolMismatch},
        {"Your account is under maintenance", K::AccountMaintenance},
    };
    for (const auto &c : cases) {
        const EngineFailure f = EngineFailure::read(QString::fromLatin1(c.text));
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.text, QString::fromLatin1(c.text));
        EXPECT_EQ(f.keyRefused(), c.kind == K::EncryptionVerification || c.kind == K::KeyTooShort) << c.text;
    }
}
