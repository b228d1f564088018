// The older path's set feed: what the walk hands the lists.
#include "older/OlderSetFeed.h"

#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(OlderSetFeed, ANameWithALineBreakNeverReachesTheLists)
{
    TestRoot root;
    const QString home = root.makeDir("/home/u");
    const QString lf = home + "/a\nb.txt", plain = home + "/ok.txt";
    // A set walked from disk with no settings for the user: the file never
    // reaches the lists, and its line is kept for the session log.
    for (const QString &path : {lf, plain}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    OlderSetFeed feed;
    QStringList fed;
    feed.walk({home}, "u", "u", 10, [&](const QString &path, qint64) { fed << path; });
    EXPECT_EQ(fed, QStringList{plain});
    EXPECT_TRUE(feed.excludedItems);
    ASSERT_EQ(feed.skipLines.size(), 1);
    EXPECT_TRUE(feed.skipLines.first().startsWith("[Skipped] File: " + home + "/a\\nb.txt"));
}

} // namespace
