/*
 * Checks how a settings key becomes text or a path, from a table that is loaded on the first
 * lookup and then held for the whole process. Most tests write a property list under a TestRoot,
 * choose the program kind, drop or replace the held table, and then look a key up. The table, the
 * program kind, the deduplication flag and the trace sink are shared state, so a test has to set
 * what it depends on before the lookup. The later tests follow the deployment settings file: when
 * its values count, when it is refused, and where the refusal is traced.
 */
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include "logging/HVBackupProgressLogger.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Puts back the table, the program kind and the deduplication flag after each test. The trace sink
// is not among them; the test that changes it restores it itself.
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
    // The table is dropped first, so that isLoaded() at the end tells whether this lookup loaded
    // it.
    SettingsKeyTable::reset();
    const QString v = HVLocalizedString(QString());
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(v.isNull());
    EXPECT_FALSE(SettingsKeyTable::isLoaded());
}

TEST_F(SettingsKeys, MissingKeyGivesTheKeyItself)
{
    // Whole sentences serve as keys too. One that the table lacks comes back unchanged, with its
    // '%@' still there for the caller to fill in.
    const QString display = "Unable to connect to Solvane. Reason: account '%@' has been canceled.";
    EXPECT_EQ(HVLocalizedString(display), display);
    EXPECT_EQ(HVLocalizedString("NoSuchKey"), "NoSuchKey");
    EXPECT_TRUE(SettingsKeyTable::isLoaded());
}

// A path key the table lacks (or holds empty) is none, never its own name
// (a relative file wherever the program runs); a path it holds comes back
// re-rooted as every value does.
TEST_F(SettingsKeys, APathKeyTheTableLacksIsNone)
{
    TestRoot root;
    const QString path = root.file("/table.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"StatePath", "/var/lib/solvane/state.plist"}, {"EmptyPath", ""}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    // The stored "/var/lib/solvane/state.plist" comes back with the test root in front.
    EXPECT_EQ(HVSettingsPath("StatePath"), root.path() + "/var/lib/solvane/state.plist");
    EXPECT_EQ(HVSettingsPath("LogoutStatePath"), std::nullopt);
    EXPECT_EQ(HVSettingsPath("EmptyPath"), std::nullopt);
    EXPECT_EQ(HVSettingsPath(QString()), std::nullopt);
    EXPECT_TRUE(SettingsKeyTable::missingDaemonKeys().contains("LogoutStatePath"));
    // A failed load does not leave the former table in force: StatePath, found a moment ago, is
    // now none.
    EXPECT_FALSE(SettingsKeyTable::loadFromFile(root.file("/none.plist")));
    EXPECT_EQ(HVSettingsPath("StatePath"), std::nullopt);
}

TEST_F(SettingsKeys, MissingTableGivesKeysAndIsRetriedOnEveryLookup)
{
    TestRoot root;
    const QString path = root.file("/table.plist");
    // The load fails, but its path is remembered: the lookup after the file is written reads from
    // there without another loadFromFile.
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
    // An absolute value gets the test root in front; "Solvane" does not start with a slash and
    // stays as it is.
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
    // The flag and the program kind are changed after the table was loaded, and the answers follow
    // them, so the swap is made at each lookup rather than at load time.
    HVUtility::setUserTypeWithDedupState(true);
    Program::setKind(ProgramKind::Daemon);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "plain");
    Program::setKind(ProgramKind::Application);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "dedup");
    Program::setKind(ProgramKind::Monitor);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "dedup");
    HVUtility::setUserTypeWithDedupState(false);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "plain");
    // A table without the deduplicating build's path answers the key asked
    // for after the swap, never the plain build's.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"ExecuterPathVorn", "plain"}}));
    // The file changed on disk but the table is held, so it has to be loaded again for the missing
    // key to count.
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    HVUtility::setUserTypeWithDedupState(true);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "ExecuterPathDedupVorn");
    HVUtility::setUserTypeWithDedupState(false);
    EXPECT_EQ(HVLocalizedString("ExecuterPathVorn"), "plain");
}

TEST_F(SettingsKeys, EachProgramReadsItsOwnTable)
{
    TestRoot root;
    for (auto kind : {ProgramKind::Daemon, ProgramKind::Application, ProgramKind::Monitor}) {
        // The held table must go before each kind is tried; otherwise the lookup would answer from
        // the table of the kind before.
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

TEST_F(SettingsKeys, DeploymentSettingsReplaceBuiltInValuesOnlyFromARootOwnedUnwritableFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the settings file other owners";
    // One settings file and whether its values may count. With asLink the settings path is a
    // symbolic link, and mode and owner apply to the file it leads to.
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool asLink;
        bool believed;
    };
    const Case cases[] = {
        {"root 0644", 0644, 0, false, true},
        {"root 0600", 0600, 0, false, true},
        {"group-writable", 0664, 0, false, false},
        {"world-writable", 0646, 0, false, false},
        {"owned by nobody", 0644, 65534, false, false},
        {"a link to a root file", 0644, 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        SettingsKeyTable::reset();
        Program::setKind(ProgramKind::Daemon);
        const QString settings = root.path() + "/etc/solvane/settings.plist";
        ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/solvane"));
        ASSERT_TRUE(QDir().mkpath(root.path() + "/var/log/solvane"));   // where the refusal is traced
        // For the link case the real file lies elsewhere. chmod and chown then give it the mode
        // and owner of the accepted first case, so the link alone is the reason for the refusal.
        const QString target = c.asLink ? root.file("/elsewhere.plist") : settings;
        ASSERT_TRUE(PropertyList::writeFile(target, QVariantMap{{"AccountScriptHost", "127.0.0.1:4321"}}));
        if (c.asLink) {
            ASSERT_TRUE(QFile::link(target, settings));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), c.owner, 0), 0);

        const QString host = HVLocalizedString("AccountScriptHost");
        // One comparison serves both outcomes: a believed file must give its value, and a refused
        // one must not.
        EXPECT_EQ(host == "127.0.0.1:4321", c.believed) << host.toStdString();
        EXPECT_EQ(HVLocalizedString("ApplicationName"), "Solvane");   // other keys keep the built-in value
        QFile trace(HVLocalizedString("DaemonTraceFilePath"));
        const QByteArray traced = trace.open(QIODevice::ReadOnly) ? trace.readAll() : QByteArray();
        // A refusal must leave a trace and an accepted file must not; a trace file that was not
        // created counts as no trace.
        EXPECT_EQ(traced.contains("Deployment settings"), !c.believed) << traced.constData();
    }
}

// The refusal is a line of the daemon trace's own form, ended, so that the
// next line of the trace starts on a line of its own.
TEST_F(SettingsKeys, ARefusalIsALineOfTheDaemonTracesOwnForm)
{
    TestRoot root;
    SettingsKeyTable::reset();
    Program::setKind(ProgramKind::Daemon);
    ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/solvane"));
    ASSERT_TRUE(QDir().mkpath(root.path() + "/var/log/solvane"));
    const QString settings = root.path() + "/etc/solvane/settings.plist";
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"AccountScriptHost", "127.0.0.1:4321"}}));
    // The mode is set with chmod because the mode of a newly created file is cut down by the
    // process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0666), 0);   // anyone may write it: refused

    // This lookup comes before the logger's own line, since it loads the table and so writes the
    // refusal first.
    EXPECT_NE(HVLocalizedString("AccountScriptHost"), "127.0.0.1:4321");
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("The next line"), true);

    QFile trace(HVLocalizedString("DaemonTraceFilePath"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(trace.readAll()).split(u'\n');
    // "Sun Dec 20 2026 01:57:23 PM : <message> "
    const QString date = QStringLiteral("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d{4} \\d{2}:\\d{2}:\\d{2} [AP]M : ");
    const QRegularExpression refusal("^" + date + "Deployment settings: .* $");
    const QRegularExpression next("^" + date + "The next line $");
    // indexOf with an expression matches whole entries, hence the ".*" on both sides.
    const qsizetype at = lines.indexOf(QRegularExpression(".*Deployment settings.*"));
    ASSERT_GE(at, 0) << lines.join("|").toStdString();
    ASSERT_LT(at + 1, lines.size());
    EXPECT_TRUE(refusal.match(lines[at]).hasMatch()) << lines[at].toStdString();
    EXPECT_TRUE(next.match(lines[at + 1]).hasMatch()) << lines[at + 1].toStdString();
    // Splitting text that ends in a newline leaves an empty last entry, so this shows that the
    // final line was ended.
    EXPECT_TRUE(lines.last().isEmpty());
}

// A deployment settings file changed while a program runs counts from the
// next re-read on (a sign-in asks for one); a table a test loaded from a
// file stays as it is.
TEST_F(SettingsKeys, AChangedDeploymentFileCountsAfterAReread)
{
    TestRoot root;
    Program::setKind(ProgramKind::Application);
    const QString settings = root.path() + "/etc/solvane/settings.plist";
    ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/solvane"));
    // The mode is given as 0644, so that neither group nor others can write the file and it is not
    // refused on that ground.
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"AccountScriptHost", "127.0.0.1:1"}}, PropertyList::Format::Xml, 0644));
    EXPECT_EQ(HVLocalizedString("AccountScriptHost"), "127.0.0.1:1");
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"AccountScriptHost", "127.0.0.1:4321"}}, PropertyList::Format::Xml, 0644));
    EXPECT_EQ(HVLocalizedString("AccountScriptHost"), "127.0.0.1:1");   // held until asked
    SettingsKeyTable::rereadDeploymentSettings();
    EXPECT_EQ(HVLocalizedString("AccountScriptHost"), "127.0.0.1:4321");

    const QString path = root.file("/table.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"AccountScriptHost", "from-the-test"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    // After loadFromFile the same call must change nothing, although the deployment file still
    // holds another value for this key.
    SettingsKeyTable::rereadDeploymentSettings();
    EXPECT_EQ(HVLocalizedString("AccountScriptHost"), "from-the-test");
}

TEST_F(SettingsKeys, ATableLoadedFromAFileTakesNoDeploymentSettings)
{
    TestRoot root;
    ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/solvane"));
    ASSERT_TRUE(PropertyList::writeFile(root.path() + "/etc/solvane/settings.plist",
                                        QVariantMap{{"ApplicationName", "Elsewhere"}}));
    const QString path = root.file("/table.plist");
    // The table even names the deployment file, which exists under the test root, so "Elsewhere"
    // would show up if a loaded table took values from it.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"ApplicationName", "Solvane"},
                                                          {"DeploymentSettingsFilePath", "/etc/solvane/settings.plist"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    EXPECT_EQ(HVLocalizedString("ApplicationName"), "Solvane");
}

namespace {
// The sink is a plain function without a context of its own, so its lines are collected in a
// global, which the test clears before use.
QStringList gSunk;
void sinkForTest(const QString &line) { gSunk << line; }
} // namespace

// The lookup's one trace (a deployment settings file it refuses) goes to the
// sink the logger installs; one traced while no sink is in place waits for
// the next sink, so that no line is lost to the order in which the process
// starts.
TEST_F(SettingsKeys, ARefusalWaitsForTheTraceSinkAndReachesItOnce)
{
    TestRoot root;
    ASSERT_TRUE(QDir().mkpath(root.path() + "/etc/solvane"));
    const QString settings = root.path() + "/etc/solvane/settings.plist";
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"AccountScriptHost", "127.0.0.1:4321"}}));
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0666), 0);   // anyone may write it: refused

    // setTraceSink returns the sink it replaces. The logger's is kept here and put back at the
    // end, because the fixture does not restore it.
    const SettingsKeyTable::TraceSink logger = SettingsKeyTable::setTraceSink(nullptr);
    ASSERT_NE(logger, nullptr) << "the logger installs its trace before the first lookup";
    gSunk.clear();
    // Dropping the table makes the next lookup read the settings file again, and so refuse it
    // while no sink is in place.
    SettingsKeyTable::reset();
    EXPECT_NE(HVLocalizedString("AccountScriptHost"), "127.0.0.1:4321");
    EXPECT_TRUE(gSunk.isEmpty());

    // Two things are checked at once: no sink was in place before, and installing one delivers the
    // waiting line.
    EXPECT_EQ(SettingsKeyTable::setTraceSink(&sinkForTest), nullptr);
    ASSERT_EQ(gSunk.size(), 1) << gSunk.join('\n').toStdString();
    EXPECT_TRUE(gSunk.first().startsWith("Deployment settings")) << gSunk.first().toStdString();

    // Held lines are handed over once; later ones go straight to the sink.
    SettingsKeyTable::setTraceSink(nullptr);
    // Taking the sink away and installing it again brings no second copy, so the count stays at 1.
    SettingsKeyTable::setTraceSink(&sinkForTest);
    EXPECT_EQ(gSunk.size(), 1);
    // A new load refuses the file again. With the sink in place the line arrives during the lookup
    // and raises the count from 1 to 2.
    SettingsKeyTable::reset();
    HVLocalizedString("AccountScriptHost");
    EXPECT_EQ(gSunk.size(), 2);

    EXPECT_EQ(SettingsKeyTable::setTraceSink(logger), &sinkForTest);
}
