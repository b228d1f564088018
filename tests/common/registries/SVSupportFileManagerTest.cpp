#include "registries/SVSupportFileManager.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "RegistryGolden.h"
#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class AppRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        SVSupportFileManager::svFileManager()->resetForTesting();
    }
    void TearDown() override
    {
        SettingsKeyTable::reset();
        Program::setKind(ProgramKind::Daemon);
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->setUserName(QString());
    }
    SVSupportFileManager *reg() { return SVSupportFileManager::svFileManager(); }
};

QStringList allAppKeys()
{
    QStringList keys;
    for (int c = 0; c <= 128; ++c)
        if (!SVSupportFileManager::settingsKeyForCode(c).isNull())
            keys << SVSupportFileManager::settingsKeyForCode(c);
    keys.removeDuplicates();
    return keys;
}

} // namespace

// Every code's path under a table whose templates name their own key, so the
// golden file shows each code's key and which values filled it.
TEST_F(AppRegistry, EveryCodeMatchesTheGoldenTable)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allAppKeys())));
    reg()->setSolvaneUserName("alice");
    reg()->setDestinationDrive("/media/alice/Dest", nullptr);
    reg()->setLocalRestoreDestinationDrive("/media/alice/Source", nullptr);
    User::sharedUser()->setUserName("carol");

    QStringList lines;
    for (int code = -1; code <= 129; ++code)
        lines << QStringLiteral("%1\t%2").arg(code).arg(reg()->pathForApplicationFile(code).replace(root.path(), "<root>"));
    const QString diff = compareWithGolden("common/fixtures/app_file_codes.txt", lines);
    EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
}

TEST_F(AppRegistry, PlaceholderAndDriveRules)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allAppKeys())));
    reg()->setSolvaneUserName("alice");
    User::sharedUser()->setUserName("carol");

    // Code 44 keeps "%d" for the caller; 120 and 121 follow the account record.
    EXPECT_EQ(reg()->pathForApplicationFile(AppFileCode::InteractiveBackupProgressFilePath),
              root.path() + "/T/InteractiveBackupProgressFilePath/alice/%d");
    EXPECT_TRUE(reg()->pathForApplicationFile(120).contains("/carol/"));
    EXPECT_TRUE(reg()->pathForApplicationFile(121).contains("/carol/"));

    bool changed = false;
    reg()->setDestinationDrive("/media/alice/A", &changed);
    EXPECT_TRUE(changed);
    reg()->setDestinationDrive("/media/alice/A", &changed);
    EXPECT_FALSE(changed);
    const QString restoreBefore = reg()->pathForApplicationFile(75);
    reg()->setDestinationDrive("/media/alice/B", &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(reg()->pathForApplicationFile(74).contains("/media/alice/B/alice"));
    EXPECT_TRUE(reg()->pathForApplicationFile(76).contains("/media/alice/B/alice"));
    EXPECT_EQ(reg()->pathForApplicationFile(75), restoreBefore);

    // A null name changes nothing; an unsafe account name never becomes a path.
    reg()->setSolvaneUserName(QString());
    EXPECT_EQ(reg()->solvaneUserName(), "alice");
    reg()->setSolvaneUserName("../../etc");
    EXPECT_EQ(reg()->pathForApplicationFile(AppFileCode::BackupsetPath), "");
    EXPECT_NE(reg()->pathForApplicationFile(AppFileCode::ProxySetting), "");
}

// The application's form takes the same account names as the daemon's.
TEST_F(AppRegistry, AccountNamesThatArePathComponentsFormPaths)
{
    TestRoot root;
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(writeMarkerTable(root.path(), allAppKeys())));
    struct Case { QString name; bool formed; } cases[] = {
        {"a+b@example.com", true}, {"o'neil@example.com", true}, {QString::fromUtf8("名前@example.jp"), true},
        {"a/b@example.com", false}, {".", false}, {"a\nb@example.com", false},
        {QString("a") + QChar(0) + "b@example.com", false},
    };
    for (const Case &c : cases) {
        reg()->resetForTesting();
        reg()->setSolvaneUserName(c.name);
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(reg()->pathForApplicationFile(AppFileCode::BackupsetPath),
                  c.formed ? root.path() + "/T/BackupsetPath/" + c.name + "/%@" : QString(""));
    }
}

// Without an account a template whose account placeholder begins the path
// (another program's form, "%@/..." with the home first) forms nothing:
// never "/.local/..." at the machine's root or "%@/..." where the program
// runs. An account placeholder inside the path stays an empty component.
TEST_F(AppRegistry, NoAccountNeverBeginsAPath)
{
    TestRoot root;
    const QString table = root.path() + "/leading-table.plist";
    ASSERT_TRUE(PropertyList::writeFile(table, QVariantMap{{"BackupsetPath", "%@/.local/share/Solvane/Accounts/%@/BackupSet.plist"},
                                                           {"UserFolder", root.path() + "/Accounts/%@"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(table));
    reg()->resetForTesting();
    reg()->setSolvaneUserName("");
    EXPECT_EQ(reg()->pathForApplicationFile(AppFileCode::BackupsetPath), "");
    EXPECT_EQ(reg()->pathForApplicationFile(AppFileCode::UserFolder), root.path() + "/Accounts");
}

TEST_F(AppRegistry, LoginDetailForKeyReadsTheLastLoginDetails)
{
    TestRoot root;
    SettingsKeyTable::reset();
    EXPECT_EQ(reg()->loginDetailForKey("Username"), "");
    const QString path = reg()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath);
    ASSERT_TRUE(path.startsWith(root.path() + "/home/"));
    root.makeDir(Paths::unrooted(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"Username", "alice"}}));
    EXPECT_EQ(reg()->loginDetailForKey("Username"), "alice");
    EXPECT_EQ(reg()->loginDetailForKey("Missing"), "");
}

// The shipped tables: every key a registry forms exists in that program's
// table, with exactly as many placeholders as its form fills, and per-user
// files live in the running user's home.
TEST_F(AppRegistry, ShippedTablesFitTheForms)
{
    TestRoot root;
    const QStringList appKeys = builtInTableKeys("app");
    ASSERT_FALSE(appKeys.isEmpty());
    for (int code = 0; code <= 128; ++code) {
        const QString key = SVSupportFileManager::settingsKeyForCode(code);
        if (key.isNull())
            continue;
        EXPECT_TRUE(appKeys.contains(key)) << "app table lacks " << key.toStdString();
    }
    SettingsKeyTable::reset();
    reg()->setSolvaneUserName("alice");
    reg()->setDestinationDrive("/media/alice/Dest", nullptr);
    reg()->setLocalRestoreDestinationDrive("/media/alice/Source", nullptr);
    User::sharedUser()->setUserName("alice");
    for (int code = 0; code <= 128; ++code) {
        const QString p = reg()->pathForApplicationFile(code);
        if (code == 96 || code == 97 || code == 60) // no file, or a bare program name
            continue;
        EXPECT_TRUE(p.startsWith("/")) << code << " " << p.toStdString();
        EXPECT_FALSE(p.contains("~")) << code << " " << p.toStdString();
        const int placeholders = p.count("%@");
        EXPECT_EQ(placeholders, 0) << code << " " << p.toStdString();
    }
    EXPECT_EQ(reg()->pathForApplicationFile(AppFileCode::BackupsetPath),
              root.path() + "/home/" + Paths::currentUserName() + "/.local/share/Solvane/Accounts/alice/Backupset.plist");
}
