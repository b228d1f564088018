// The drivers' batch filter: the cases where its rules differ from the
// walk's and where a whole batch goes.
#include "utility/OlderEngineFilter.h"

#include "TestRoot.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/LogFile.h"
#include "platform/Paths.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(OlderEngineFilter, BatchesAreFilteredByTheEntrysOwnRules)
{
    TestRoot root;
    const QString volume = QDir::cleanPath(HavrelExtension::volumeRoots().first().replace("%@", "u")) + "/stick";
    const QString home = root.makeDir("/home/u");
    QFile::link(home + "/real", home + "/link");
    struct Case {
        const char *what;
        QVariantMap entry;
        QStringList batch;
        QStringList passing;
        int skippedEntries;
    };
    const QStringList plain{home + "/a", home + "/.hidden", home + "/link", home + "/odd 'name'"};
    const Case cases[] = {
        {"no rules: everything passes, links included", {}, plain, plain, 0},
        {"the hidden-files switch alone leaves only the hidden file out", {{"enableExcludeHiddenFilesKey", true}}, plain,
         {home + "/a", home + "/link", home + "/odd 'name'"}, 1},
        {"a partial '*.*' takes the whole batch as one entry",
         {{"Partial File Exclusion", QVariantMap{{"*.*", true}}}}, plain, {}, 1},
        {"a selected user '/' does the same", {{"User specified Exclusion", QVariantMap{{"/", true}}}}, plain, {}, 1},
        {"an unselected user '/' is no rule", {{"User specified Exclusion", QVariantMap{{"/", false}}}}, plain, plain, 0},
        {"a default '/' keeps what lies on a volume",
         {{"Default Exclusion", QVariantMap{{"/", true}}}},
         {home + "/a", volume + "/x", volume + "/y"},
         {volume + "/x", volume + "/y"},
         1},
        {"with a rule: twice in a batch passes once, links, hidden and CR go",
         {{"User specified Exclusion", QVariantMap{{home + "/skip", true}}}, {"enableExcludeHiddenFilesKey", true}},
         {home + "/a", home + "/a", home + "/skip/in", home + "/skipper", home + "/.hidden", home + "/link", home + "/r\rn"},
         {home + "/a", home + "/skipper"},
         5},
        {"a default path covers by folder boundary only",
         {{"Default Exclusion", QVariantMap{{home + "/a", true}}}},
         {home + "/a", home + "/a/in", home + "/ab"},
         {home + "/ab"},
         2},
        {"a partial '*' takes the whole batch", {{"Partial File Exclusion", QVariantMap{{"*", true}}}}, plain, {}, 1},
        {"a partial pattern matches case-folded",
         {{"Partial File Exclusion", QVariantMap{{"*.TMP", true}}}},
         {home + "/a.tmp", home + "/b.txt"},
         {home + "/b.txt"},
         1},
    };
    quint64 counted = 0;
    OlderEngineFilter filter("u", "u");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList passing = filter.filterWith(OlderEngineFilter::rulesFrom(c.entry), c.batch);
        EXPECT_EQ(passing, c.passing);
        EXPECT_EQ(filter.skipped().size(), c.skippedEntries);
        counted += quint64(c.skippedEntries);
        EXPECT_EQ(filter.excludedCount(), counted) << "the count grows by what each batch skipped";
    }
    EXPECT_TRUE(filter.isExcludedFromBackupSet());

    // A restore marks exclusions without counting them.
    OlderEngineFilter restore("u", "u", true);
    restore.filterWith(OlderEngineFilter::rulesFrom({{"Partial File Exclusion", QVariantMap{{"*", true}}}}), plain);
    EXPECT_EQ(restore.excludedCount(), 0u);
    EXPECT_TRUE(restore.isExcludedFromBackupSet());
}

// The application's own drivers: a root exclusion counts every path of the
// batch, and each call with partial patterns names them in the
// application-interface trace (the daemon's form only every tenth call).
TEST(OlderEngineFilter, TheApplicationsFormCountsEachPathAndTracesEachCall)
{
    TestRoot root;
    const QString home = root.makeDir("/home/u");
    // The trace's folder, whichever program the test binary is.
    root.makeDir("/var/log/solvane");
    root.makeDir("/home/" + Paths::currentUserName() + "/.local/share/Solvane/Logs");
    const QStringList batch{home + "/a", home + "/b", home + "/c"};
    const OlderEngineFilter::Rules partial = OlderEngineFilter::rulesFrom({{"Partial File Exclusion", QVariantMap{{"*", true}}}});
    const OlderEngineFilter::Rules user = OlderEngineFilter::rulesFrom({{"User specified Exclusion", QVariantMap{{"/", true}}}});
    const auto traced = [] {
        HVBackupProgressLogger::progressLogger()->flushAll();
        QFile f(LogFile::pathForKey("AppInterfaceTraceFilePath"));
        return f.open(QIODevice::ReadOnly)
                   ? int(QString::fromUtf8(f.readAll()).count("Files/Folders exclusion based on full/partial name:\n*\n  \n"))
                   : -1;
    };
    OlderEngineFilter app("u", "u");
    app.setApplicationForm(true);
    for (int call = 1; call <= 3; ++call) {
        EXPECT_TRUE(app.filterWith(partial, batch).isEmpty());
        EXPECT_EQ(app.skipped(), batch);
        EXPECT_EQ(traced(), call);
    }
    EXPECT_TRUE(app.filterWith(user, batch).isEmpty());
    EXPECT_EQ(app.skipped(), batch);
    EXPECT_EQ(app.excludedCount(), 12u);
    EXPECT_EQ(traced(), 3) << "a user rule alone names nothing";
}

// A name with a line break cannot go into a list of lines: it is skipped,
// counted and named in the session log whatever rules the set has.
TEST(OlderEngineFilter, NamesWithLineBreaksAreCountedAndLoggedWithOrWithoutRules)
{
    TestRoot root;
    const QString home = root.makeDir("/home/u");
    const QString lf = home + "/a\nb.txt", cr = home + "/c\rd.txt", plain = home + "/ok.txt", other = home + "/other.txt";
    struct Case {
        const char *what;
        QVariantMap entry;
        QStringList passing;
        quint64 excluded;
    };
    const Case cases[] = {
        {"no rules at all", {}, {plain, other}, 2},
        {"an unrelated user rule", {{"User specified Exclusion", QVariantMap{{home + "/elsewhere", true}}}}, {plain, other}, 2},
        {"a rule that leaves out another file", {{"User specified Exclusion", QVariantMap{{other, true}}}}, {plain}, 3},
        {"the hidden-files switch", {{"enableExcludeHiddenFilesKey", true}}, {plain, other}, 2},
        // The rest of the batch goes as one entry; each line break is its own.
        {"a rule that leaves out the whole batch", {{"Partial File Exclusion", QVariantMap{{"*", true}}}}, {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OlderEngineFilter filter("u", "u");
        EXPECT_EQ(filter.filterWith(OlderEngineFilter::rulesFrom(c.entry), {lf, plain, cr, other}), c.passing);
        EXPECT_EQ(filter.excludedCount(), c.excluded);
        EXPECT_TRUE(filter.isExcludedFromBackupSet());
        EXPECT_EQ(filter.refusals(),
                  (QStringList{"[Skipped] File: " + home + "/a\\nb.txt Description: The file name holds a line break.",
                               "[Skipped] File: " + home + "/c\\rd.txt Description: The file name holds a line break."}));
    }
}

} // namespace
