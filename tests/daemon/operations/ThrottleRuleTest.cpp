// The throttle a running transfer follows: the daemon reads the account's
// entry of its preference file by the rule the monitor and the application
// show (BandwidthSettings::inForce), keeping the switch texts older writers
// stored.
#include "TestRoot.h"

#include "operations/SolvaneCoreOperationManager.h"
#include "platform/PropertyList.h"
#include "utility/Program.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Every row rewrites the preference file and sets the idle mark to match, then asks the daemon
// separately for the key it picks and the percentage it reads, so the two answers are checked
// against the same stored state.
TEST(ThrottleRule, TheDaemonFollowsTheSharedRuleAndKeepsTheSwitchTexts)
{
    Program::setKind(ProgramKind::Daemon);
    TestRoot root;
    root.makeDir(QStringLiteral("/var/lib/solvane"));
    const QString prefs = root.file(QStringLiteral("/var/lib/solvane/DaemonPreferences.plist"));
    // Kept without the test root in front, because root.writeFile and root.file add it; prefs
    // already carries it for PropertyList::writeFile.
    const QString idleMark = QStringLiteral("/run/solvane/SystemIdleState");
    struct Case {
        const char *name;
        QVariant enable;   // invalid: not stored
        // Variants, so a row can store a number, a text or nothing: " 55 " reads as 55, while
        // "fast" falls back to 100. Most rows use 40, 10 and 90, so a wrong pick shows in the
        // percentage too.
        QVariant throttle, inUse, idle;
        bool computerIdle;
        const char *key;
        // The expected text after limiting to 0 to 100: a stored 250 gives "100", and -5 gives
        // "0".
        const char *percent;
    } cases[] = {
        {"nothing stored", {}, {}, {}, {}, false, "BandwidthThrottleKey", "100"},
        {"off, in range", false, 40, 10, 90, false, "BandwidthThrottleKey", "40"},
        {"off, above 100", false, 250, 10, 90, false, "BandwidthThrottleKey", "100"},
        {"off, below 0", false, -5, 10, 90, false, "BandwidthThrottleKey", "0"},
        {"off, a numeric text", QStringLiteral("0"), QStringLiteral(" 55 "), 10, 90, false, "BandwidthThrottleKey", "55"},
        {"off, not a number", false, QStringLiteral("fast"), 10, 90, false, "BandwidthThrottleKey", "100"},
        {"on, in use", true, 40, 10, 90, false, "BandwidthThrottleAutoPauseKey", "10"},
        {"on, idle", true, 40, 10, 90, true, "BandwidthThrottleForIdleKey", "90"},
        {"on, in use above 100", true, 40, 400, 90, false, "BandwidthThrottleAutoPauseKey", "100"},
        {"on, idle below 0", true, 40, 10, -1, true, "BandwidthThrottleForIdleKey", "0"},
        {"on as YES", QStringLiteral("YES"), 40, 10, 90, false, "BandwidthThrottleAutoPauseKey", "10"},
        {"on as true", QStringLiteral("true"), 40, 10, 90, true, "BandwidthThrottleForIdleKey", "90"},
        {"on as 1", QStringLiteral("1"), 40, 10, 90, false, "BandwidthThrottleAutoPauseKey", "10"},
        {"off as NO", QStringLiteral("NO"), 40, 10, 90, false, "BandwidthThrottleKey", "40"},
        {"on as a number", 1, 40, 10, 90, false, "BandwidthThrottleAutoPauseKey", "10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap entry;
        // An invalid value leaves its key out altogether. In the "nothing stored" row the account
        // therefore still has an entry, but an empty one.
        const auto put = [&entry](const char *key, const QVariant &v) {
            if (v.isValid())
                entry.insert(QLatin1String(key), v);
        };
        put("EnableBandwidthThrottleKey", c.enable);
        put("BandwidthThrottleKey", c.throttle);
        put("BandwidthThrottleAutoPauseKey", c.inUse);
        put("BandwidthThrottleForIdleKey", c.idle);
        // Another account's entry beside it is not read.
        ASSERT_TRUE(PropertyList::writeFile(
            prefs, QVariantMap{{QStringLiteral("ann@example.com"), entry},
                               {QStringLiteral("bob@example.com"), QVariantMap{{QStringLiteral("BandwidthThrottleKey"), 7}}}}));
        // The rows share one root, so a mark left by "on, idle" would still be there for "on, in
        // use above 100", which expects the in-use key. That is why the mark is removed as well as
        // written.
        if (c.computerIdle)
            root.writeFile(idleMark, "1");
        else
            QFile::remove(root.file(idleMark));
        EXPECT_EQ(SolvaneCoreOperationManager::bandwidthThrottleKeyFor(QStringLiteral("ann@example.com")), QLatin1String(c.key));
        // No row expects 7, so that answer would mean bob's entry was read.
        EXPECT_EQ(SolvaneCoreOperationManager::bandwidthThrottleValueFor(QStringLiteral("ann@example.com")),
                  QLatin1String(c.percent));
    }
}

} // namespace
