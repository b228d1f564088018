// How the older driver cuts its feed into numbered lists for two engines.
#include "older/OlderEngineLists.h"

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

} // namespace
