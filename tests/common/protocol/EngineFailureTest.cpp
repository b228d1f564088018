#include "protocol/EngineFailure.h"

#include <gtest/gtest.h>

// A read failure keeps its text; the key is refused whichever way the
// engine said so; a text mentions every kind whose phrase it holds, not
// only the one that decided (the table of kinds is FailureKindTest's).
TEST(EngineFailure, KeepsItsTextAndAnswersForEveryPhraseItHolds)
{
    using K = FailureKind;
    for (const char *text : {"encryption verification failed", "private encryption key should have minimum 4 characters"}) {
        const EngineFailure f = EngineFailure::read(QString::fromLatin1(text));
        EXPECT_EQ(f.text, QString::fromLatin1(text));
        EXPECT_TRUE(f.keyRefused()) << text;
    }
    EXPECT_FALSE(EngineFailure::read(QStringLiteral("Invalid device id")).keyRefused());

    const EngineFailure both = EngineFailure::read(QStringLiteral("Account is under maintenance; Invalid device id"));
    EXPECT_TRUE(both.is(K::AccountMaintenance));
    EXPECT_TRUE(both.mentions(K::DeviceMissing));
    EXPECT_TRUE(both.mentions(K::AccountMaintenance));
    EXPECT_FALSE(both.mentions(K::DeviceDeleted));
}
