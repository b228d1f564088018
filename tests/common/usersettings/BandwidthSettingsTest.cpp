// The bandwidth entry both sides share: the older file forms, the change
// test of a save and the daemon's write of the sender's entry.
#include "usersettings/BandwidthSettings.h"

#include "channel/BandwidthChangeRequest.h"

#include <gtest/gtest.h>

using namespace BandwidthSettings;

TEST(BandwidthSettings, OlderFormsGiveTheAccountTheirValues)
{
    const QVariantMap four{{"EnableBandwidthThrottleKey", true},
                           {"BandwidthThrottleKey", 70},
                           {"BandwidthThrottleAutoPauseKey", 30},
                           {"BandwidthThrottleForIdleKey", 90}};
    bool isNew = true;
    EXPECT_EQ(entryOf(four, "a@b.org", true, &isNew), four);
    EXPECT_FALSE(isNew);

    QVariantMap five = four;
    five.insert("SKeyL", true);
    const Values classic = Values::fromEntry(entryOf(five, "a@b.org", false));
    EXPECT_EQ(classic.throttle, 90) << "throttle and idle value change places";
    EXPECT_EQ(classic.idle, 70);
    EXPECT_EQ(classic.inUse, 90) << "the in-use value is the new throttle";
    EXPECT_TRUE(entryOf(five, "a@b.org", true, &isNew).isEmpty()) << "five keys are no older form for a storage account";
    EXPECT_TRUE(isNew);
    EXPECT_EQ(Values::fromEntry({}), Values{}) << "a missing entry: 100, 25, 100, off";
}

TEST(BandwidthSettings, ASaveSendsOnlyChangesAndTheDaemonStoresTheSendersEntry)
{
    const QVariantMap stored{{"EnableBandwidthThrottleKey", false}, {"BandwidthThrottleKey", 100},
                             {"BandwidthThrottleAutoPauseKey", 25}, {"BandwidthThrottleForIdleKey", 100}};
    bool changed = true;
    Values idleOnly = Values::fromEntry(stored);
    idleOnly.idle = 40;   // only shown while auto-pause is on
    BandwidthChangeRequest::message("alice", "a@b.org", stored, idleOnly, &changed);
    EXPECT_FALSE(changed);

    Values on = Values::fromEntry(stored);
    on.autoPause = true;
    on.inUse = 10;
    on.throttle = 55;   // not the value auto-pause uses: stays stored
    const QVariantMap data = BandwidthChangeRequest::message("alice", "a@b.org", stored, on, &changed).toData().toMap();
    EXPECT_TRUE(changed);
    EXPECT_EQ(data.value("IsBandwidthThrottleChanged"), "Changed");

    QVariantMap file{{"other@b.org", QVariantMap{{"BandwidthThrottleKey", 5}}}, {"SKeyL", true}};
    ASSERT_TRUE(applyMessage(file, data, true));
    const Values mine = Values::fromEntry(file.value("a@b.org").toMap());
    EXPECT_TRUE(mine.autoPause);
    EXPECT_EQ(mine.inUse, 10);
    EXPECT_EQ(mine.throttle, 100);
    EXPECT_EQ(file.value("other@b.org").toMap().value("BandwidthThrottleKey"), 5);
    EXPECT_EQ(file.value("SKeyL"), true);
    EXPECT_FALSE(applyMessage(file, {{"userName", "a@b.org"}}, true)) << "a bare notice carries no values";
}
