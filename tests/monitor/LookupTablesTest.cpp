// The monitor's file-code table and its message catalogue lookups.
#include "MonitorTestSupport.h"

#include "monitor/notices/MessageCatalogue.h"

using monitor::MessageCatalogue;
using monitor::MonitorFileRegistry;

class MonitorLookupTest : public MonitorTest {};

TEST_F(MonitorLookupTest, FileCodes)
{
    // Two bases are in play: most rows lie below the user's home, while codes 12 and 38 lie in
    // /var/lib/solvane below the test root.
    const QString share = home + QStringLiteral("/.local/share/Solvane");
    struct Row {
        int code;
        QString user;
        QString expected;
    };
    const QList<Row> rows = {
        {0, {}, share + QStringLiteral("/Accounts/%@/UserDetails.plist")},   // a template keeps "%@"
        {4, {}, share + QStringLiteral("/LastUserLoginDetails.plist")},
        {5, {}, share + QStringLiteral("/SessionLogs")},
        {7, {}, share + QStringLiteral("/SchedulerState.plist")},
        {12, {}, root.path() + QStringLiteral("/var/lib/solvane")},
        {37, {}, share + QStringLiteral("/Schedules.archive")},
        {38, {}, root.path() + QStringLiteral("/var/lib/solvane/SchedulerProgress.plist")},
        {45, QStringLiteral("a@b.c"), share + QStringLiteral("/Accounts/a@b.c/UserInfo.plist")},
        {46, QStringLiteral("a@b.c"), share + QStringLiteral("/Accounts/a@b.c/InProcessState.plist")},
        {47, {}, share + QStringLiteral("/Accounts/%@/CDP.plist")},
        // Codes without a file, and a user name that cannot be a path component.
        {1, {}, QString()}, {2, {}, QString()}, {11, {}, QString()}, {13, {}, QString()}, {36, {}, QString()},
        {41, {}, QString()}, {44, {}, QString()}, {48, {}, QString()}, {-1, {}, QString()}, {9999, {}, QString()},
        {45, QStringLiteral("../x"), QString()}, {46, QString(), QString()},
    };
    for (const Row &r : rows) {
        const QString got = MonitorFileRegistry::pathForApplicationFile(r.code, r.user);
        EXPECT_EQ(got, r.expected.isNull() ? QStringLiteral("") : r.expected) << "code " << r.code;
        // QString's == takes a null and an empty string as equal, so the comparison above cannot
        // tell them apart. This check holds the registry to an empty but non-null string for a
        // code without a file.
        EXPECT_FALSE(got.isNull()) << "code " << r.code;
    }
}

TEST_F(MonitorLookupTest, CatalogueLookups)
{
    // The number after the dash is the count of arguments: "N1007||a.txt" has one and finds
    // "N1007-1", "N1025||3||9" has two and finds "N1025-2". Each "%@" takes the next argument in
    // order.
    const QVariantMap table{{QStringLiteral("T1001"), QStringLiteral("Job running.")},
                            {QStringLiteral("N1007-1"), QStringLiteral("%@ failed.")},
                            {QStringLiteral("N1025-2"), QStringLiteral("%@ of %@ done.")},
                            {QStringLiteral("N1030"), QStringLiteral("Paused.")}};
    // The function supplies the folder that relative paths in a message are put under:
    // "docs/a.txt" comes out as "/home/u/Sync/docs/a.txt".
    const MessageCatalogue catalogue(table, [] { return QStringLiteral("/home/u/Sync"); });
    struct Row {
        QString in, out;
    };
    // The two-line row with a path runs like this: "N1030" gives "Paused." and a line break, then
    // "::" and the full path; the second line, "zz", is unknown and gives "(null)" and a line
    // break, then the same path again. So a path given on the first line is repeated after the
    // later one, and an unknown text passes through unchanged only when it is the first line.
    const QList<Row> rows = {
        {QStringLiteral("T1001"), QStringLiteral("Job running.")},                  // no trailing line break
        {QStringLiteral("N1030"), QStringLiteral("Paused.\n")},
        {QStringLiteral("N1007||a.txt"), QStringLiteral("a.txt failed.\n")},
        {QStringLiteral("N1025||3||9"), QStringLiteral("3 of 9 done.\n")},
        {QStringLiteral("unknown text"), QStringLiteral("unknown text")},           // first line unknown: as it came
        {QStringLiteral("SetPauseState"), QStringLiteral("SetPauseState")},
        {QStringLiteral("N1030\nnot known"), QStringLiteral("Paused.\n(null)\n")},
        {QStringLiteral("N1030::docs/a.txt\nzz"),
         QStringLiteral("Paused.\n::/home/u/Sync/docs/a.txt(null)\n::/home/u/Sync/docs/a.txt")},
        {QStringLiteral("N1007||a||b||c||d||e"), QStringLiteral("N1007||a||b||c||d||e")},  // six parts: looked up whole
    };
    for (const Row &r : rows)
        EXPECT_EQ(catalogue.GetMessageforID(r.in), r.out) << r.in.toStdString();
}

TEST_F(MonitorLookupTest, BuiltInCatalogueIsShipped)
{
    const MessageCatalogue catalogue = MessageCatalogue::builtIn();
    EXPECT_EQ(catalogue.GetMessageforID(QStringLiteral("T1001")), QStringLiteral("Your scheduled job is in progress."));
}

// The tray's "Start" tries these programs in turn: a key the settings table
// echoes back (it lacks the key) must never be started as a program of that
// name from the user's search path.
TEST_F(MonitorLookupTest, ApplicationStartCandidatesSkipKeysEchoedBack)
{
    struct Row {
        QString path, name, app;
        QStringList expected;
    };
    // The path comes first and the name second. The application's name stands in only when the
    // name is unusable, so "SolvaneNext" is tried without "Solvane" after it. When all three
    // values are echoed keys the list is empty and there is nothing to start.
    const QList<Row> rows = {
        {"/usr/bin/Solvane", "Solvane", "Solvane", {"/usr/bin/Solvane", "Solvane"}},
        {"ApplicationExecPath", "ApplicationExecName", "Solvane", {"Solvane"}},
        {"", "", "Solvane", {"Solvane"}},
        {"/usr/bin/Solvane", "/opt/x/Solvane", "Solvane", {"/usr/bin/Solvane", "Solvane"}},  // a path is no name
        {"/usr/bin/Solvane", "SolvaneNext", "Solvane", {"/usr/bin/Solvane", "SolvaneNext"}},
        {"ApplicationExecPath", "ApplicationExecName", "ApplicationName", {}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(MonitorFileRegistry::applicationStartCandidates(r.path, r.name, r.app), r.expected) << r.path.toStdString();
    // The shipped table gives the monitor both values.
    const QStringList shipped = MonitorFileRegistry::applicationStartCandidates();
    // The size is asserted, not just expected, because first() and last() below need a list that
    // is not empty.
    ASSERT_EQ(shipped.size(), 2) << shipped.join(' ').toStdString();
    EXPECT_TRUE(shipped.first().endsWith("/usr/bin/Solvane")) << shipped.first().toStdString();
    EXPECT_EQ(shipped.last(), "Solvane");
}
