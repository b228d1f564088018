// How the older driver cuts its feed into numbered lists for two engines.
#include "older/OlderEngineLists.h"
#include "utility/HVUtility.h"

#include <gtest/gtest.h>

namespace {

TEST(OlderEngineLists, BackupBatchesAreDealtAtTwiceTheListSizeByBytes)
{
    for (const int size : {OlderEngineLists::kListSize, OlderEngineLists::kLocalListSize}) {
        SCOPED_TRACE(size);
        OlderEngineLists lists(size);
        for (int i = 0; i < 2 * size - 1; ++i)
            ASSERT_TRUE(lists.add(QStringLiteral("/f%1").arg(i), 10).isEmpty());
        const QList<OlderEngineLists::List> dealt = lists.add(QStringLiteral("/last"), 10);
        ASSERT_EQ(dealt.size(), 2);
        EXPECT_EQ(dealt.at(0).number, 0);
        EXPECT_EQ(dealt.at(0).engine, 1);
        EXPECT_EQ(dealt.at(1).number, 1);
        EXPECT_EQ(dealt.at(1).engine, 2);
        EXPECT_EQ(dealt.at(0).lines.size(), size);
        EXPECT_EQ(dealt.at(1).lines.size(), size);
        // The rest is dealt at the end, numbered on.
        lists.add(QStringLiteral("/more"), 1);
        const QList<OlderEngineLists::List> rest = lists.finish();
        ASSERT_EQ(rest.size(), 1);
        EXPECT_EQ(rest.first().number, 2);
        EXPECT_EQ(lists.count(), 3);
        EXPECT_EQ(lists.filesListed(), 2 * size + 1);
        EXPECT_TRUE(lists.finish().isEmpty());
    }
}

// A Wi-Fi drive's small files are dealt each time the list size has
// gathered: 3,100 of them give six lists where the set's other files give
// four.
TEST(OlderEngineLists, SmallFilesAreDealtAtTheListSize)
{
    const int size = OlderEngineLists::kLocalListSize;
    for (const auto &[dealAt, sizes] : QList<QPair<int, QList<qsizetype>>>{{0, {1500, 1500, 50, 50}},
                                                                           {size, {750, 750, 750, 750, 50, 50}}}) {
        SCOPED_TRACE(dealAt);
        OlderEngineLists lists(size, OlderEngineLists::Deal::BySize, dealAt);
        QList<OlderEngineLists::List> dealt;
        for (int i = 0; i < 3100; ++i)
            dealt += lists.add(QStringLiteral("/s%1").arg(i), 10);
        dealt += lists.finish();
        QList<qsizetype> seen;
        for (const OlderEngineLists::List &list : dealt) {
            EXPECT_EQ(list.number, seen.size());
            EXPECT_EQ(list.engine, seen.size() % 2 + 1);
            seen << list.lines.size();
        }
        EXPECT_EQ(seen, sizes);
    }
}

TEST(OlderEngineLists, TiesGoToTheFirstEngineAndBytesBalanceTheLists)
{
    OlderEngineLists lists(950);
    const QList<OlderEngineLists::List> dealt =
        lists.dealBackup({{"/a", 5}, {"/b", 5}, {"/c", 1}, {"/d", 9}, {"/e", 3}});
    // a -> 1 (0/0, a tie), b -> 2 (0 < 5), c -> 1 (5/5, a tie),
    // d -> 2 (5 < 6), e -> 1 (6 < 14).
    ASSERT_EQ(dealt.size(), 2);
    EXPECT_EQ(dealt.at(0).lines, (QStringList{"/a", "/c", "/e"}));
    EXPECT_EQ(dealt.at(1).lines, (QStringList{"/b", "/d"}));
    EXPECT_EQ(lists.bytesListed(), 23);
}

// The job runner's deal: files alternate between the engines whatever
// their sizes, a list is written the moment it holds 950, and a batch's
// end writes what is left, engine 1's first.
TEST(OlderEngineLists, TheRunnersDealAlternatesAndCapsEveryListAtTheListSizeUnlessHandedOverWhole)
{
    struct Case {
        int files;
        QList<int> sizes;   // the lines of the lists written, in number order
        QList<int> engines; // and the engine each was dealt to
        bool whole = false; // whole hand-overs: the batch is not cut
    };
    const Case cases[] = {
        {2000, {950, 950, 50, 50}, {1, 2, 1, 2}},
        {1900, {950, 950}, {1, 2}},
        {1, {1}, {1}},
        {1901, {950, 950, 1}, {1, 2, 1}},
        {3996, {1998, 1998}, {1, 2}, true},
        {2501, {1251, 1250}, {1, 2}, true},
        {1, {1}, {1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << (c.whole ? " whole" : ""));
        OlderEngineLists lists(OlderEngineLists::kListSize, OlderEngineLists::Deal::Alternate);
        lists.setWholeHandOvers(c.whole);
        QList<OlderEngineLists::List> written;
        for (int i = 0; i < c.files; ++i)
            // Uneven sizes: a deal by bytes would not split these evenly.
            written += lists.add(QStringLiteral("/f%1").arg(i), i % 10 == 0 ? 5000 : 10);
        written += lists.endBatch();
        QList<int> sizes, engines;
        for (int n = 0; n < written.size(); ++n) {
            EXPECT_EQ(written.at(n).number, n);
            sizes << int(written.at(n).lines.size());
            engines << written.at(n).engine;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(engines, c.engines);
        EXPECT_EQ(written.first().lines.first(), "/f0");
        if (written.size() > 1)
            EXPECT_EQ(written.at(1).lines.first(), "/f1");
        EXPECT_EQ(lists.filesListed(), c.files);
        EXPECT_TRUE(lists.finish().isEmpty());
    }
    // A second batch deals from engine 1 again and numbers on.
    OlderEngineLists lists(OlderEngineLists::kListSize, OlderEngineLists::Deal::Alternate);
    lists.add("/a", 1);
    ASSERT_EQ(lists.endBatch().size(), 1);
    lists.add("/b", 1);
    lists.add("/c", 1);
    const QList<OlderEngineLists::List> second = lists.finish();
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second.at(0).number, 1);
    EXPECT_EQ(second.at(0).lines, QStringList{"/b"});
    EXPECT_EQ(second.at(1).lines, QStringList{"/c"});
}

TEST(OlderEngineLists, FilesTheDestinationCannotHoldAreRefused)
{
    constexpr qint64 fourGiB = qint64(1) << 32;
    struct Case {
        const char *what;
        QString path;
        qint64 size;
        bool fat;
        bool refused;
    };
    const Case cases[] = {
        {"FAT, 4 GiB - 1", "/big", fourGiB - 1, true, false},
        {"FAT, 4 GiB", "/big", fourGiB, true, true},
        {"other file system, 4 GiB", "/big", fourGiB, false, false},
        {"a line feed in the name", "/a\nb", 1, false, true},
        {"a carriage return in the name", "/a\rb", 1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QString> line = OlderEngineLists::refusal(c.path, c.size, c.fat);
        EXPECT_EQ(line.has_value(), c.refused);
        if (line) {
            EXPECT_TRUE(line->startsWith("[Skipped] File: "));
            EXPECT_FALSE(line->contains(u'\n')) << "the log line holds the name escaped";
        }
    }
    EXPECT_TRUE(OlderEngineLists::refusal("/big", fourGiB, true)->contains("can backup files only up to 4 GB in size."));
    // A job runner's run says it in its own words.
    EXPECT_EQ(OlderEngineLists::refusal("/big", fourGiB, true, true).value_or(QString()).toStdString(),
              "[Skipped]: File: /big File size: " + HVUtility::formatedFileSizeAsString(double(fourGiB)).toStdString()
                  + " Description: The destination drive is of FAT32 format and it can store files only less than 4 GB in size]");
    EXPECT_FALSE(OlderEngineLists::refusal("/big", fourGiB - 1, true, true));
}

TEST(OlderEngineLists, RestoreListsAlternateAndCarryTheRootMarker)
{
    const QString marker = OlderEngineLists::restoreRootMarker();
    ASSERT_EQ(marker.size(), 29);
    OlderEngineLists one(950);
    const QList<OlderEngineLists::List> single = one.dealRestore({marker, "/only"});
    ASSERT_EQ(single.size(), 2);
    EXPECT_EQ(single.at(0).lines, (QStringList{marker, "/only"}));
    EXPECT_EQ(single.at(1).lines, QStringList{marker});

    OlderEngineLists small(3);
    const QList<OlderEngineLists::List> dealt = small.dealRestore({"/1", "/2", "/3", "/4", "/5", "/6", "/7"});
    ASSERT_EQ(dealt.size(), 3);
    EXPECT_EQ(dealt.at(0).lines, (QStringList{"/1", "/3", "/5"}));
    EXPECT_EQ(dealt.at(1).lines, (QStringList{"/2", "/4", "/6"}));
    EXPECT_EQ(dealt.at(2).lines, (QStringList{"/7"}));
    EXPECT_EQ(dealt.at(2).number, 2);
    EXPECT_EQ(small.filesListed(), 7);
}

// A job runner's restore deals the path at index 0, and every even one, to
// engine 2's list and the odd ones to engine 1's; a list is written as the
// next number once it holds 950 entries, and what is left at the end,
// engine 1's first. Chosen files (below the root marker, which each empty
// list takes first) and a folder's found paths (below its root line, not
// counted) alike.
TEST(OlderEngineLists, TheRunnersRestoreDealsTheFirstPathToTheSecondEngine)
{
    using L = OlderEngineLists;
    const QString marker = L::restoreRootMarker();
    struct Expected {
        int engine;
        qsizetype lines;
        QString first; // the first path (after the marker or root line)
        QString last;
    };
    struct Case {
        int paths;
        QList<Expected> marked; // below the root marker
        QList<Expected> rooted; // below a folder's root line
    };
    const QList<Case> cases{
        {1, {{1, 1, {}, {}}, {2, 2, "/p0", "/p0"}}, {{2, 2, "/p0", "/p0"}}},
        {2, {{1, 2, "/p1", "/p1"}, {2, 2, "/p0", "/p0"}}, {{1, 2, "/p1", "/p1"}, {2, 2, "/p0", "/p0"}}},
        {3, {{1, 2, "/p1", "/p1"}, {2, 3, "/p0", "/p2"}}, {{1, 2, "/p1", "/p1"}, {2, 3, "/p0", "/p2"}}},
        {951, {{1, 476, "/p1", "/p949"}, {2, 477, "/p0", "/p950"}}, {{1, 476, "/p1", "/p949"}, {2, 477, "/p0", "/p950"}}},
        // The marker is one of a list's 950 entries: engine 2's list is
        // full at index 1896, engine 1's at 1897. A root line is not: 1898
        // and 1899.
        {1901,
         {{2, 950, "/p0", "/p1896"}, {1, 950, "/p1", "/p1897"}, {1, 2, "/p1899", "/p1899"}, {2, 3, "/p1898", "/p1900"}},
         {{2, 951, "/p0", "/p1898"}, {1, 951, "/p1", "/p1899"}, {2, 2, "/p1900", "/p1900"}}},
    };
    const auto check = [](const QList<L::List> &dealt, const QList<Expected> &expected, const QString &head) {
        ASSERT_EQ(dealt.size(), expected.size());
        for (qsizetype n = 0; n < dealt.size(); ++n) {
            SCOPED_TRACE(n);
            const L::List &list = dealt.at(n);
            EXPECT_EQ(list.number, n);
            EXPECT_EQ(list.engine, expected.at(n).engine);
            ASSERT_EQ(list.lines.size(), expected.at(n).lines);
            EXPECT_EQ(list.lines.first(), head);
            EXPECT_EQ(list.lines.value(1), expected.at(n).first);
            if (list.lines.size() > 1)
                EXPECT_EQ(list.lines.last(), expected.at(n).last);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths);
        QStringList paths;
        for (int i = 0; i < c.paths; ++i)
            paths << QStringLiteral("/p%1").arg(i);
        L chosen(L::kListSize, L::Deal::Alternate);
        check(chosen.dealRestore(QStringList{marker} + paths), c.marked, marker);
        EXPECT_EQ(chosen.filesListed(), c.paths);
        // A classic account's lists are dealt by the same rule.
        for (const L::Deal deal : {L::Deal::Alternate, L::Deal::SecondFirst}) {
            L found(L::kListSize, deal);
            check(found.dealRestoreUnder("/Desk/docs", paths), c.rooted, "/Desk/docs");
        }
    }
}

} // namespace

// The classic driver's deal: in turn from engine 2, a list written at the
// list size and each engine's rest at the end of the call, engine 1's
// first; a folder's lists each start with its root line.
TEST(OlderEngineLists, TheClassicDealStartsWithTheSecondEngine)
{
    using L = OlderEngineLists;
    const auto paths = [](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("/p%1").arg(i);
        return out;
    };
    struct Expected {
        int engine;
        qsizetype lines;
        QString first;
    };
    struct Case {
        int paths;
        QList<Expected> lists;
    };
    const QList<Case> cases{
        {1, {{2, 1, "/p0"}}},
        {3, {{1, 1, "/p1"}, {2, 2, "/p0"}}},
        {1901, {{2, 950, "/p0"}, {1, 950, "/p1"}, {2, 1, "/p1900"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths);
        L lists(950, L::Deal::SecondFirst);
        QList<QPair<QString, qint64>> files;
        for (const QString &p : paths(c.paths))
            files.append({p, 7});
        const QList<L::List> dealt = lists.dealBackup(files);
        ASSERT_EQ(dealt.size(), c.lists.size());
        for (qsizetype i = 0; i < dealt.size(); ++i) {
            EXPECT_EQ(dealt.at(i).number, i);
            EXPECT_EQ(dealt.at(i).engine, c.lists.at(i).engine);
            EXPECT_EQ(dealt.at(i).lines.size(), c.lists.at(i).lines);
            EXPECT_EQ(dealt.at(i).lines.first(), c.lists.at(i).first);
        }
        EXPECT_EQ(lists.bytesListed(), 7 * c.paths);
    }

    // Below a root line: 950 entries a list, the root line not counted.
    L restore(950, L::Deal::SecondFirst);
    const QList<L::List> dealt = restore.dealRestoreUnder("/Desk/docs", paths(1901));
    ASSERT_EQ(dealt.size(), 3);
    EXPECT_EQ(dealt.at(0).engine, 2);
    EXPECT_EQ(dealt.at(0).lines.size(), 951);
    EXPECT_EQ(dealt.at(0).lines.first(), "/Desk/docs");
    EXPECT_EQ(dealt.at(0).lines.at(1), "/p0");
    EXPECT_EQ(dealt.at(2).lines, QStringList({"/Desk/docs", "/p1900"}));

    // Chosen files of two folders dealt as one: each folder's lists of its
    // own, the engines alternating over the whole deal (a job runner's
    // classic restore too).
    for (const L::Deal deal : {L::Deal::SecondFirst, L::Deal::Alternate}) {
        L chosen(950, deal);
        QList<L::List> both = chosen.dealRestoreUnder("/a", {"x", "y", "w"});
        both += chosen.dealRestoreUnder("/b", {"z"}, 3);
        ASSERT_EQ(both.size(), 3);
        EXPECT_EQ(both.at(0).engine, 1);
        EXPECT_EQ(both.at(0).lines, QStringList({"/a", "y"}));
        EXPECT_EQ(both.at(1).engine, 2);
        EXPECT_EQ(both.at(1).lines, QStringList({"/a", "x", "w"}));
        EXPECT_EQ(both.at(2).engine, 1);
        EXPECT_EQ(both.at(2).lines, QStringList({"/b", "z"}));
        EXPECT_EQ(both.at(2).number, 2);
    }
}
