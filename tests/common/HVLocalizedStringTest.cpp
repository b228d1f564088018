#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/Program.h"

#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class SettingsKeys : public ::testing::Test {
protected:
    void TearDown() override
    {
        SettingsKeyTable::reset();
        Program::setKind(ProgramKind::Daemon);
        HVUtility::setUserTypeWithDedupState(false);
    }
};

} // namespace

TEST_F(SettingsKeys, NullKeyGivesEmptyTextWithoutLoading)
{
    SettingsKeyTable::reset();
    const QString v = HVLocalizedString(QString());
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(v.isNull());
    EXPECT_FALSE(SettingsKeyTable::isLoaded());
}

TEST_F(SettingsKeys, MissingKeyGivesTheKeyItself)
{
    const QString display = "Unable to connect to Solvane. Reason: account '%@' has been canceled.";
    EXPECT_EQ(HVLocalizedString(display), display);
    EXPECT_EQ(HVLocalizedString("NoSuchKey"), "NoSuchKey");
    EXPECT_TRUE(SettingsKeyTable::isLoaded());
}

TEST_F(SettingsKeys, MissingTableGivesKeysAndIsRetriedOnEveryLookup)
{
    TestRoot root;
    const QString path = root.file("/table.plist");
    EXPECT_FALSE(SettingsKeyTable::loadFromFile(path));
    EXPECT_EQ(HVLocalizedString("ApplicationName"), "ApplicationName");
    EXPECT_FALSE(SettingsKeyTable::isLoaded());
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"ApplicationName", "Solvane"}}));
    EXPECT_EQ(HVLocalizedString("ApplicationName"), "Solvane");
    EXPECT_TRUE(SettingsKeyTable::isLoaded());
}

TEST_F(SettingsKeys, AbsoluteValuesAreReRootedUnderTheTestRoot)
{
    TestRoot root;
    SettingsKeyTable::reset();
    EXPECT_EQ(HVLocalizedString("DaemonTraceFilePath"), root.path() + "/var/log/solvane/DaemonTrace.log");
    EXPECT_EQ(HVLocalizedString("ApplicationName"), "Solvane");
}

TEST_F(SettingsKeys, DedupExecutableSwapHappensOnlyInTheApplications)
{
    TestRoot root;
    const QString path = root.file("/table.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"ExecuterPathVorn", "plain"},
                                                          {"ExecuterPathDedupVorn", "dedup"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    HVUtility::setUserTypeWithDedupState(true);
    Program::setKind(ProgramKind::Daemon);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "plain");
    Program::setKind(ProgramKind::Application);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "dedup");
    Program::setKind(ProgramKind::Monitor);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "dedup");
    HVUtility::setUserTypeWithDedupState(false);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "plain");
}

TEST_F(SettingsKeys, EachProgramReadsItsOwnTable)
{
    TestRoot root;
    for (auto kind : {ProgramKind::Daemon, ProgramKind::Application, ProgramKind::Monitor}) {
        SettingsKeyTable::reset();
        Program::setKind(kind);
        EXPECT_EQ(HVLocalizedString("ApplicationName"), "Solvane");
        EXPECT_TRUE(QFile::exists(SettingsKeyTable::builtInPath(int(kind))));
    }
    SettingsKeyTable::reset();
    Program::setKind(ProgramKind::Application);
    // The application keeps its traces in the user's own folder.
    EXPECT_TRUE(HVLocalizedString("AppInterfaceTraceFilePath").startsWith("~/"));
}
