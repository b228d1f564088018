// The older driver's batch filter: the cases where its rules differ from
// the walk's and where a whole batch goes.
#include "operations/OlderEngineFilter.h"

#include "TestRoot.h"
#include "model/HavrelExtension.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Feeds batches of paths, with rules built from settings maps, to one filter and compares what
// passes, how many entries it skipped and its running count. The filter is shared by the table's
// rows, so its skipped list has to describe the latest batch alone while its count carries on from
// row to row. A second filter, built with a third argument of true, covers the restore.
TEST(OlderEngineFilter, BatchesAreFilteredByTheEntrysOwnRules)
{
    TestRoot root;
    const QString volume = QDir::cleanPath(HavrelExtension::volumeRoots().first().replace("%@", "u")) + "/stick";
    const QString home = root.makeDir("/home/u");
    // The target is never created, so the link dangles. The link itself has to exist on disk, as
    // nothing in its path tells it from a plain file.
    QFile::link(home + "/real", home + "/link");
    // skippedEntries counts entries, not paths: a batch of four refused whole by "*.*" gives 1,
    // while the seven-path row gives 5, one each for the repeated path, skip/in, .hidden, the link
    // and the CR name.
    struct Case {
        const char *what;
        QVariantMap entry;
        QStringList batch;
        QStringList passing;
        int skippedEntries;
    };
    const QStringList plain{home + "/a", home + "/.hidden", home + "/link", home + "/r\rn"};
    const Case cases[] = {
        {"no rules: everything passes, links and odd names included", {}, plain, plain, 0},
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
        {"a partial pattern matches case-folded",
         {{"Partial File Exclusion", QVariantMap{{"*.TMP", true}}}},
         {home + "/a.tmp", home + "/b.txt"},
         {home + "/b.txt"},
         1},
    };
    // Sums to 9 over the table: 0+1+1+0+1+5+1.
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
    // Shows that the batch really was excluded, so the zero count does not come from a filter that
    // matched nothing.
    EXPECT_TRUE(restore.isExcludedFromBackupSet());
}

} // namespace
