#include "core/DaemonComposition.h"
#include "core/SolvaneDaemonController.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "RegistryGolden.h"
#include "ScopedEnv.h"
#include "TestRoot.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

constexpr int kLastCode = 117;

QStringList allTableKeys()
{
    QStringList keys;
    for (int c = 0; c <= kLastCode; ++c)
        if (!SolvaneDaemonController::settingsKeyForCode(c).isNull())
            keys << SolvaneDaemonController::settingsKeyForCode(c);
    keys.removeDuplicates();
    return keys;
}

QString tableWith(const TestRoot &root, const QVariantMap &values)
{
    const QString path = root.path() + QStringLiteral("/custom-table.plist");
    PropertyList::writeFile(path, values);
    return path;
}

class DaemonFileTable : public ::testing::Test {
protected:
    void SetUp() override { Program::setKind(ProgramKind::Daemon); }
    void TearDown() override { SettingsKeyTable::reset(); }
};

} // namespace

TEST_F(DaemonFileTable, EveryCodeMatchesTheGoldenTable)
{
    TestRoot root;
    ScopedEnv console("SOLVANE_CONSOLE_USER", "bob");
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allTableKeys())));
    SolvaneDaemonController controller(DaemonComposition::processContext());
    controller.setGSolvaneUserName("alice");
    QStringList lines;
    for (int code = -1; code <= kLastCode + 1; ++code)
        lines << QStringLiteral("%1\t%2").arg(code).arg(controller.pathForApplicationFile(code).replace(root.path(), "<root>"));
    const QString diff = compareWithGolden("daemon/fixtures/daemon_controller_file_codes.txt", lines);
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();

    // No file: the empty text, never a null one.
    for (int code : {-1, 58, 118}) {
        EXPECT_TRUE(controller.pathForApplicationFile(code).isEmpty()) << code;
        EXPECT_FALSE(controller.pathForApplicationFile(code).isNull()) << code;
    }
}

TEST_F(DaemonFileTable, AnotherUsersDefaultsFileOnly)
{
    TestRoot root;
    ScopedEnv console("SOLVANE_CONSOLE_USER", "bob");
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allTableKeys())));
    SolvaneDaemonController controller(DaemonComposition::processContext());
    EXPECT_EQ(controller.pathForApplicationFile(1, "carol"),
              root.path() + "/T/ApplicationUserDefault/" + root.path() + "/home/carol/%@");
    EXPECT_TRUE(controller.pathForApplicationFile(2, "carol").isNull());
    EXPECT_TRUE(controller.pathForApplicationFile(34, "carol").isNull());
    // A name that cannot be a user's never reaches a path.
    EXPECT_EQ(controller.pathForApplicationFile(1, "../etc"), "");
}

TEST_F(DaemonFileTable, HomeByPlaceholderOrTildeAndNormalisedForms)
{
    TestRoot root;
    ScopedEnv console("SOLVANE_CONSOLE_USER", "bob");
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(tableWith(root, {
        {"ApplicationUserDefault", "%@/defaults.plist"},          // 1  home
        {"UserStatusForDedup", "%@/./b//c/../d/%@.plist"},        // 8  home and user, normalised
        {"SourceAFilePath", "~/a/%@/SourceA.txt"},                // 9  home and user, home as "~"
        {"LoginDetailsFilePath", "~/Accounts/%@/Login.plist"},    // 33 home and marker, home as "~"
        {"BandwidthThrottleFilePathForVorn", "~/x/./%@//y"},      // 38 user, normalised
        {"ScheduleBackupProgressFilePath", "/s/%@/P_%@.txt"},     // 74 user and counter marker
        {"SchedulerState", "~/state.plist"},                      // 77 plain, home as "~"
    })));
    SolvaneDaemonController controller(DaemonComposition::processContext());
    controller.setGSolvaneUserName("alice");
    const QString home = root.path() + "/home/bob";
    EXPECT_EQ(controller.pathForApplicationFile(1), home + "/defaults.plist");
    EXPECT_EQ(controller.pathForApplicationFile(8), home + "/b/d/alice.plist");
    EXPECT_EQ(controller.pathForApplicationFile(9), home + "/a/alice/SourceA.txt");
    EXPECT_EQ(controller.pathForApplicationFile(33), home + "/Accounts/%@/Login.plist");
    EXPECT_EQ(controller.pathForApplicationFile(38), home + "/x/alice/y");
    EXPECT_EQ(controller.pathForApplicationFile(74), root.path() + "/s/alice/P_%ld.txt");
    EXPECT_EQ(controller.pathForApplicationFile(77), home + "/state.plist");

    // The console user is looked up on every call.
    {
        ScopedEnv other("SOLVANE_CONSOLE_USER", "carol");
        EXPECT_EQ(controller.pathForApplicationFile(77), root.path() + "/home/carol/state.plist");
    }
    // Nobody at the console and nobody before: nothing that needs a home is
    // formed (never a path under "/"), the rest still is.
    {
        ScopedEnv nobody("SOLVANE_CONSOLE_USER", "");
        EXPECT_EQ(controller.pathForApplicationFile(1), "");
        EXPECT_EQ(controller.pathForApplicationFile(9), "");
        EXPECT_EQ(controller.pathForApplicationFile(77), "");
        EXPECT_EQ(controller.pathForApplicationFile(74), root.path() + "/s/alice/P_%ld.txt");
    }
}

// With the table the daemon ships: every key is there, each form finds the
// placeholders it fills, and what comes out is a finished path (or, for the
// marker rows, a template with exactly the one placeholder left).
TEST_F(DaemonFileTable, ShippedTableFitsTheForms)
{
    TestRoot root;
    ScopedEnv console("SOLVANE_CONSOLE_USER", "bob");
    const QString home = root.path() + "/home/bob";

    // Which fills each code uses, read from the marker table.
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allTableKeys())));
    SolvaneDaemonController controller(DaemonComposition::processContext());
    controller.setGSolvaneUserName("alice");
    QHash<int, bool> fillsHome, fillsUser;
    for (int code = 0; code <= kLastCode; ++code) {
        const QString marked = controller.pathForApplicationFile(code);
        fillsHome[code] = marked.contains(home);
        fillsUser[code] = marked.contains("/alice");
    }
    SettingsKeyTable::reset();

    const QStringList shipped = builtInTableKeys("daemon");
    // Rows whose template keeps placeholders for the caller: the counter of
    // the interactive progress file and the listing folders' account (and drive).
    const QSet<int> templatesForCaller = {44, 78, 79};
    const QSet<int> markerRows = {32, 33, 80, 89, 99, 100, 101};
    const QSet<int> counterRows = {74, 75};
    // A program path, the same for every home.
    const QSet<int> homeIndependent = {66};
    static const QRegularExpression aliceComponent("(^|/)alice(/|$)");
    for (int code = 0; code <= kLastCode; ++code) {
        const QString key = SolvaneDaemonController::settingsKeyForCode(code);
        if (key.isNull())
            continue;
        SCOPED_TRACE(QStringLiteral("code %1 %2").arg(code).arg(key).toStdString());
        EXPECT_TRUE(shipped.contains(key));
        const QString path = controller.pathForApplicationFile(code);
        EXPECT_FALSE(path.isEmpty());
        EXPECT_FALSE(path.contains("~"));
        if (fillsHome[code] && !homeIndependent.contains(code)) {
            EXPECT_TRUE(path.startsWith(home + "/")) << path.toStdString();
        }
        if (fillsUser[code]) {
            EXPECT_TRUE(path.contains(aliceComponent)) << path.toStdString();
        }
        const qsizetype left = path.count("%@");
        if (markerRows.contains(code)) {
            EXPECT_EQ(left, 1) << path.toStdString();
            const QString completed = FileRegistry::fillPlaceholders(path, {"carol"});
            EXPECT_FALSE(completed.contains("%@"));
            EXPECT_TRUE(completed.contains("/carol")) << completed.toStdString();
        } else if (counterRows.contains(code)) {
            EXPECT_EQ(left, 0) << path.toStdString();
            EXPECT_EQ(path.count("%ld"), 1) << path.toStdString();
        } else if (!templatesForCaller.contains(code)) {
            EXPECT_EQ(left, 0) << path.toStdString();
        }
    }
    // The account's files sit where the other programs look for them.
    EXPECT_EQ(controller.pathForApplicationFile(18), home + "/.local/share/Solvane/Accounts/alice/Backupset.plist");
    EXPECT_EQ(controller.pathForApplicationFile(9), home + "/.local/share/Solvane/Accounts/alice/SourceA.txt");
    EXPECT_EQ(controller.pathForApplicationFile(43), home + "/.local/share/Solvane/Accounts/alice/InteractiveBackup");
    EXPECT_EQ(controller.pathForApplicationFile(2), root.path() + "/var/lib/solvane");
}
