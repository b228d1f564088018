/*
 * Checks how the daemon's registry turns numeric file codes into paths. A code gives a settings
 * key, the key gives a path pattern from the loaded table, and the pattern is filled with the
 * profile's home, the account name or the drive. Most tests load a marker table, whose patterns
 * show the key in the path; one uses the built-in table. The table is shared by the whole process,
 * so it must be loaded before a path is asked for and reset afterwards. The last test compares
 * keys with the application's registry and forms no paths.
 */
#include "foundation/DaemonSupportFileManager.h"

#include "platform/Paths.h"
#include "registries/SVSupportFileManager.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "RegistryGolden.h"
#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Gathers the keys by asking for each code from 0 to 121, so the marker table follows the registry
// with no list to maintain. Codes without a key are skipped, and a key that several codes share is
// listed once.
QStringList allDaemonKeys()
{
    QStringList keys;
    for (int c = 0; c <= 121; ++c)
        if (!Daemon::DaemonSupportFileManager::settingsKeyForCode(c).isNull())
            keys << Daemon::DaemonSupportFileManager::settingsKeyForCode(c);
    keys.removeDuplicates();
    return keys;
}

class DaemonRegistry : public ::testing::Test {
protected:
    void SetUp() override { Program::setKind(ProgramKind::Daemon); }
    // Without the reset, marker patterns would stay loaded for whichever test runs next in the
    // same process.
    void TearDown() override { SettingsKeyTable::reset(); }
};

} // namespace

TEST_F(DaemonRegistry, EveryCodeMatchesTheGoldenTable)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allDaemonKeys())));
    Daemon::DaemonSupportFileManager reg;
    reg.setProfileName("bob");
    reg.setSolvaneUserName("alice");
    reg.setDestinationDrive("/media/bob/Dest");
    QStringList lines;
    // -1 and 122 lie just outside the range, so the golden file also fixes what an unknown code
    // gives. The root differs from run to run and is replaced by "<root>" to keep the lines
    // comparable.
    for (int code = -1; code <= 122; ++code)
        lines << QStringLiteral("%1\t%2").arg(code).arg(reg.pathForApplicationFile(code).replace(root.path(), "<root>"));
    const QString diff = compareWithGolden("daemon/fixtures/daemon_file_codes.txt", lines);
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

TEST_F(DaemonRegistry, HomeFolderRules)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allDaemonKeys())));
    Daemon::DaemonSupportFileManager reg;
    // Before the profile is set, nothing that needs a home folder is formed.
    EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault), "");
    reg.setProfileName("bob");
    EXPECT_EQ(reg.homeDirectory(), root.path() + "/home/bob");
    reg.setSolvaneUserName("alice");
    // Code 109 puts the home folder where 77, 78 and 121 put the drive.
    reg.setDestinationDrive("/media/bob/Dest");
    const QString r = root.path();
    // The doubled slash is expected: the pattern's own slash meets the one that begins the
    // absolute home path, and the registry does not tidy it.
    EXPECT_EQ(reg.pathForApplicationFile(109), r + "/T/LocalDriveUsedSpace/" + r + "/home/bob/alice");
    EXPECT_EQ(reg.pathForApplicationFile(77), r + "/T/LDBLocalFolder//media/bob/Dest/alice");
    // 38 keeps one "%@"; 119 keeps its first and fills the second with the user.
    EXPECT_EQ(reg.pathForApplicationFile(38), r + "/T/LoginDetailsFilePath" + r + "/home/bob/%@");
    EXPECT_EQ(reg.pathForApplicationFile(119), r + "/T/DBPathXMLFilePath/%@/alice");
    // A profile with no home (an unsafe name, or one no user has) forms no
    // home path: neither is ever a folder relative to where root runs.
    Daemon::DaemonSupportFileManager bad;
    // The name would climb out of the home folders, so it yields no home, and code 0, which needs
    // one, gives an empty path.
    bad.setProfileName("../etc");
    EXPECT_EQ(bad.homeDirectory(), "");
    EXPECT_EQ(bad.pathForApplicationFile(0), "");
    Daemon::DaemonSupportFileManager ghost;
    ghost.setSolvaneUserName("alice");
    // The name is kept although the home is empty, so having a profile name does not prove that
    // home paths can be formed.
    ghost.setProfileWithHome("ghostprof", QString()); // no user has it
    EXPECT_EQ(ghost.profileName(), "ghostprof");
    EXPECT_EQ(ghost.homeDirectory(), "");
    for (int code : {0, 20, 58, 109})
        EXPECT_EQ(ghost.pathForApplicationFile(code), "") << code;
    // Code 36 needs only the account name, so a missing home does not empty it.
    EXPECT_EQ(ghost.pathForApplicationFile(36), r + "/T/UserDetailsPath/alice/%@");
}

// Before a drive is set, the codes formed on it name no file.
TEST_F(DaemonRegistry, DriveCodesWithoutADriveAreEmpty)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allDaemonKeys())));
    Daemon::DaemonSupportFileManager reg;
    reg.setProfileName("bob");
    reg.setSolvaneUserName("alice");
    const struct {
        int code;
        QString withDrive;
    } cases[] = {
        {77, "/T/LDBLocalFolder//media/bob/Dest/alice"},
        {78, "/T/WifiLDBLocalFolder//media/bob/Dest/alice"},
        {121, "/T/LocalFolderForDestinationDrive//media/bob/Dest/alice"},
    };
    // Profile and account are already set, so the drive alone is missing. An empty path is the
    // answer, rather than one with a gap such as "/T/LDBLocalFolder//alice".
    for (const auto &c : cases)
        EXPECT_EQ(reg.pathForApplicationFile(c.code), "") << c.code;
    // The same object is used on purpose: an empty answer given earlier must not stick once the
    // drive is known.
    reg.setDestinationDrive("/media/bob/Dest");
    for (const auto &c : cases)
        EXPECT_EQ(reg.pathForApplicationFile(c.code), root.path() + c.withDrive) << c.code;
}

TEST_F(DaemonRegistry, ShippedTableNamesTheSameFilesAsTheApplication)
{
    TestRoot root;
    // No file is loaded after this, so the paths below come from the built-in table.
    SettingsKeyTable::reset();
    const QStringList daemonKeys = builtInTableKeys("daemon");
    for (int code = 0; code <= 121; ++code) {
        const QString key = Daemon::DaemonSupportFileManager::settingsKeyForCode(code);
        if (!key.isNull()) {
            EXPECT_TRUE(daemonKeys.contains(key)) << "daemon table lacks " << key.toStdString();
        }
    }
    Daemon::DaemonSupportFileManager reg;
    reg.setProfileName("bob");
    reg.setSolvaneUserName("alice");
    reg.setDestinationDrive("/media/bob/Dest");
    for (int code = 0; code <= 121; ++code) {
        const QString p = reg.pathForApplicationFile(code);
        if (code == 92 || code == 93 || code == 24 || code == 61)
            continue;
        // File calls do not expand "~" as a shell does; one left in a path would name a folder
        // literally called "~".
        EXPECT_FALSE(p.contains("~")) << code << " " << p.toStdString();
        // Codes 38 and 119 leave a "%@" for the caller to fill. Anywhere else a leftover would
        // become part of a file name. Code 36 keeps one with the marker table but must not with
        // this one.
        if (code != 38 && code != 119) {
            EXPECT_FALSE(p.contains("%@")) << code << " " << p.toStdString();
        }
    }
    const QString home = root.path() + "/home/bob/.local/share/Solvane";
    // The same account file through the daemon's home-and-user form and the
    // daemon's user-only form lands in the profile's home.
    EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::BackupsetPath), home + "/Accounts/alice/Backupset.plist");
    EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::SourceAFilePath), home + "/Accounts/alice/SourceA.txt");
    EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::SchedulerSettingsFile), home + "/Schedules.archive");
    EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::LoginDetailsFilePath), home + "/Accounts/%@/LoginDetails.plist");
}

// Account names are e-mail addresses: every name a path component may hold
// forms paths, and a name that could leave its folder or break a line forms
// none, in the home-and-user form and the user-only form alike.
TEST_F(DaemonRegistry, AccountNamesThatArePathComponentsFormPaths)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allDaemonKeys())));
    const QString r = root.path();
    // The last name is 256 characters long, one more than the 255 bytes a Linux file name may
    // hold. U+2028 is a line separator, refused like "\n" and "\r".
    struct Case { QString name; bool formed; } cases[] = {
        {"a+b@example.com", true}, {"o'neil@example.com", true}, {"x%y&z=1@example.com", true},
        {QString::fromUtf8("名前@example.jp"), true},
        {"a/b@example.com", false}, {"..", false}, {"a\nb@example.com", false}, {"a\rb@example.com", false},
        {QString("a") + QChar(0x2028) + "b@example.com", false}, {QString(256, QChar('a')), false},
    };
    for (const Case &c : cases) {
        // A fresh registry for each name, so that a refused one can't pass or fail on the name set
        // before it.
        Daemon::DaemonSupportFileManager reg;
        reg.setProfileName("bob");
        reg.setSolvaneUserName(c.name);
        SCOPED_TRACE(c.name.toStdString());
        // A refused name empties the whole path; it is neither cleaned up nor left out of the
        // middle.
        EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::UserDetailsPath),
                  c.formed ? r + "/T/UserDetailsPath/" + c.name + "/%@" : QString(""));
        EXPECT_EQ(reg.pathForApplicationFile(DaemonFileCode::BackupsetPath),
                  c.formed ? r + "/T/BackupsetPath" + r + "/home/bob/" + c.name : QString(""));
    }
}

// The runs both numberings share name the same files in the application's
// registry and in the daemon's, each at its own codes.
TEST_F(DaemonRegistry, SharedRunsStandAtTheirCodesInBothRegistries)
{
    // Pointer and length let runs of different sizes stand in one array. The entries still belong
    // to the registry's tables.
    struct Run {
        const FileRegistry::Entry *entries;
        size_t size;
        int appCode;
        int daemonCode;
    };
    // The first two runs start at the same code in both registries; the others are shifted. Entry
    // 2 of the third run, for example, is code 71 in the application and 74 in the daemon.
    const Run runs[] = {
        {FileRegistry::kEngineFileRun.data(), FileRegistry::kEngineFileRun.size(), 12, 12},
        {FileRegistry::kInteractiveFileRun.data(), FileRegistry::kInteractiveFileRun.size(), 44, 44},
        {FileRegistry::kLocalDatabaseFileRun.data(), FileRegistry::kLocalDatabaseFileRun.size(), 69, 72},
        {FileRegistry::kAccountFileRun.data(), FileRegistry::kAccountFileRun.size(), 92, 88},
    };
    for (const Run &run : runs) {
        for (size_t i = 0; i < run.size; ++i) {
            // An entry may have no key. Both registries must then answer with an empty key at that
            // code, so the codes after it keep their places.
            const QString key = run.entries[i].key ? QString::fromLatin1(run.entries[i].key) : QString();
            EXPECT_EQ(SVSupportFileManager::settingsKeyForCode(run.appCode + int(i)), key) << run.appCode + i;
            EXPECT_EQ(Daemon::DaemonSupportFileManager::settingsKeyForCode(run.daemonCode + int(i)), key)
                << run.daemonCode + i;
        }
    }
    EXPECT_EQ(SVSupportFileManager::settingsKeyForCode(int(AppFileCode::CDPFilePath)), "CDPFilePath");
    EXPECT_EQ(Daemon::DaemonSupportFileManager::settingsKeyForCode(int(DaemonFileCode::CDPFilePath)), "CDPFilePath");
    // Application code 96 and daemon code 92 both lie four past the start of the account run, and
    // neither has a key. 122 is one past the daemon's last code.
    EXPECT_TRUE(SVSupportFileManager::settingsKeyForCode(96).isNull());
    EXPECT_TRUE(Daemon::DaemonSupportFileManager::settingsKeyForCode(92).isNull());
    EXPECT_TRUE(Daemon::DaemonSupportFileManager::settingsKeyForCode(122).isNull());
}
