// The one phrase table, as each of its readings takes a text, and the words
// the kinds travel as.
#include "protocol/EngineFailure.h"
#include "protocol/FailureKind.h"
#include "protocol/RunOutcome.h"

#include <gtest/gtest.h>

#include <set>

// The readings keep the rules their texts have always been read by: the
// engine's any case, the first phrase in its order deciding; the older
// frame's matching the key's and the cancelled account's words case for
// case, a text under six characters naming none; the completion's taking
// a cancelled account first, then device, key, quota and a pulled drive.
TEST(FailureKind, EachReadingKeepsItsPhrasesAndCaseRules)
{
    using K = FailureKind;
    const struct {
        const char *text;
        K engine;
        K completion;
        K besidesCancel;
        K older;
    } cases[] = {
        {"", K::None, K::Other, K::Other, K::Other},
        {"oops", K::Other, K::Other, K::Other, K::Other},
        {"Connection refused", K::Other, K::Other, K::Other, K::Other},
        {"Your account is under maintenance", K::AccountMaintenance, K::Other, K::Other, K::Other},
        {"encryption verification failed", K::EncryptionVerification, K::EncryptionVerification, K::EncryptionVerification,
         K::EncryptionVerification},
        {"Reason: Encryption verification failed.", K::EncryptionVerification, K::EncryptionVerification,
         K::EncryptionVerification, K::Other},
        {"private encryption key should have minimum 4 characters", K::KeyTooShort, K::Other, K::Other, K::Other},
        {"Reason: Account has been cancelled.", K::AccountCancelled, K::AccountCancelled, K::Other, K::AccountCancelled},
        {"@ERROR: account has been cancelled", K::AccountCancelled, K::Other, K::Other, K::Other},
        {"YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT", K::AccountCancelled, K::Other, K::Other, K::Other},
        {"Invalid Device ID", K::DeviceMissing, K::DeviceMissing, K::DeviceMissing, K::DeviceMissing},
        {"failed to get the device information", K::DeviceMissing, K::DeviceMissing, K::DeviceMissing, K::DeviceMissing},
        {"Unable to proceed as device is deleted/removed.", K::DeviceDeleted, K::Other, K::Other, K::DeviceMissing},
        {"Reason: Device is deleted/removed", K::DeviceDeleted, K::Other, K::Other, K::Other},
        {"unauthorized user", K::UnauthorizedUser, K::Other, K::Other, K::Other},
        {"@ERROR: protocol version mismatch -- is your shell clean?", K::ProtocolMismatch, K::Other, K::Other, K::Other},
        {"Reason: Quota exceeded. For further backups, upgrade your account.", K::Other, K::QuotaExceeded, K::QuotaExceeded,
         K::Other},
        {"The target disk was ejected", K::Other, K::DestinationEjected, K::DestinationEjected, K::Other},
        {"The Target disk was ejected", K::Other, K::Other, K::Other, K::Other},
        {"Reason: Selected disk for local backup was ejected.", K::Other, K::DestinationEjected, K::DestinationEjected,
         K::Other},
        // Two phrases: each reading's own order decides.
        {"Account has been cancelled: encryption verification failed", K::EncryptionVerification, K::AccountCancelled,
         K::EncryptionVerification, K::AccountCancelled},
        {"account is under maintenance; invalid device id", K::AccountMaintenance, K::DeviceMissing, K::DeviceMissing,
         K::DeviceMissing},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(EngineFailure::read(text).kind, c.engine) << c.text;
        EXPECT_EQ(RunOutcome::completionFailureKind(text), c.completion) << c.text;
        EXPECT_EQ(RunOutcome::failureKindBesidesCancel(text), c.besidesCancel) << c.text;
        EXPECT_EQ(RunOutcome::olderFailureKind(text), c.older) << c.text;
    }
}

TEST(FailureKind, EveryFailureHasOneWordAndNoneHasNone)
{
    using K = FailureKind;
    std::set<QString> words;
    for (const K kind : {K::Other, K::AccountCancelled, K::DeviceMissing, K::DeviceDeleted, K::EncryptionVerification,
                         K::KeyTooShort, K::QuotaExceeded, K::DestinationEjected, K::AccountMaintenance,
                         K::UnauthorizedUser, K::ProtocolMismatch}) {
        const QString word = FailureKinds::word(kind);
        EXPECT_FALSE(word.isEmpty());
        EXPECT_EQ(word, word.toLower());
        EXPECT_TRUE(words.insert(word).second) << word.toStdString();
        EXPECT_EQ(FailureKinds::fromWord(word), kind) << word.toStdString();
    }
    EXPECT_TRUE(FailureKinds::word(K::None).isEmpty());
    for (const char *unknown : {"", "none", "Quota-Exceeded", "some-newer-kind"})
        EXPECT_FALSE(FailureKinds::fromWord(QLatin1String(unknown))) << unknown;
}
