#include "model/ListingDetailsRecord.h"

#include <gtest/gtest.h>

// The listing mirror's details and a local drive's share the identity but
// not every key: a drive names a private key "key" and is never listed.
TEST(ListingDetailsRecordTest, TheLocalDrivesDetailsNameTheKeyAndCarryNoListingMarks)
{
    struct Case {
        const char *what;
        bool storage, defaultKey, localDrive;
        QVariant key;    // "Encryption Key", null when absent
        bool listing;    // the recalculation marks present
    };
    const Case cases[] = {
        {"mirror, private key", true, false, false, QStringLiteral("pvtkey"), false},
        {"drive, private key", true, false, true, QStringLiteral("key"), false},
        {"drive, default key", true, true, true, QStringLiteral("NA"), false},
        {"mirror, classic", false, true, false, QVariant(), true},
        {"drive, classic", false, true, true, QVariant(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ListingDetailsRecord::Account account;
        account.storage = c.storage;
        account.defaultKey = c.defaultKey;
        account.localDrive = c.localDrive;
        account.userName = QStringLiteral("ann@example.com");
        const QVariantMap details = ListingDetailsRecord::filled({{"Kept", 1}}, account);
        EXPECT_EQ(details.value("Encryption Key"), c.key);
        EXPECT_EQ(details.contains("Should perform listing for recalculate"), c.listing);
        EXPECT_EQ(details.value("Kept").toInt(), 1) << "another key of the file was dropped";
    }
}
