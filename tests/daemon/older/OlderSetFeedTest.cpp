// The older path's set feed: what the walk hands the lists.
#include "older/OlderSetFeed.h"

#include "TestRoot.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// A runner's walk names the selected folders that brought no file (a
// folder of empty folders among them, never a link to a folder or a
// file), and none once something was left out in the run.
TEST(OlderSetFeed, ARunnersWalkNamesTheSelectedFoldersThatBroughtNoFile)
{
    TestRoot root;
    const QString home = root.makeDir("/home/u");
    const QString empty = root.makeDir("/home/u/empty"), nested = root.makeDir("/home/u/nested/inner");
    const QString full = root.makeDir("/home/u/full");
    QFile file(full + "/ok.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    ASSERT_TRUE(QFile::link(empty, home + "/link"));
    const QStringList set{empty, home + "/nested/", full, home + "/link", full + "/ok.txt"};
    for (bool runner : {false, true}) {
        OlderSetFeed feed;
        feed.listEmptyFolders = runner;
        QStringList fed;
        feed.walk(set, "u", "u", 10, [&](const QString &path, qint64) { fed << path; });
        EXPECT_TRUE(fed.contains(full + "/ok.txt")) << fed.join(" ").toStdString();
        EXPECT_EQ(feed.emptyFolders, runner ? QStringList({empty, home + "/nested"}) : QStringList()) << feed.emptyFolders.join(" ").toStdString();
    }
    // A name the lists cannot carry is left out: no folder is named then.
    QFile lf(full + "/a\nb.txt");
    ASSERT_TRUE(lf.open(QIODevice::WriteOnly));
    lf.close();
    OlderSetFeed feed;
    feed.listEmptyFolders = true;
    feed.walk(set, "u", "u", 10, [](const QString &, qint64) {});
    EXPECT_TRUE(feed.excludedItems);
    EXPECT_TRUE(feed.emptyFolders.isEmpty()) << feed.emptyFolders.join(' ').toStdString();
}

// A socket bound at path (its descriptor), or -1.
int boundSocket(const QString &path)
{
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (sock < 0 || size_t(native.size()) >= sizeof address.sun_path)
        return -1;
    ::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
    return ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? sock : -1;
}

// The walk hands the filter every item, the filter alone decides: a link
// is left out unless it lies in a Time Machine store, sockets and cloud
// placeholders go, and a file the set names twice is listed once, the
// repeat recorded as skipped when there are rules (in its own batch or a
// later one).
TEST(OlderSetFeed, TheFilterDecidesOnLinksSocketsPlaceholdersAndRepeats)
{
    TestRoot root;
    const QString home = root.makeDir("/home/u");
    const QString docs = root.makeDir("/home/u/docs");
    root.makeDir("/home/u/docs/TM/Backups.backupdb/m");
    for (const char *name : {"keep.txt", "ex.txt", "place.txt", "TM/Backups.backupdb/m/f.txt"}) {
        QFile f(docs + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ASSERT_TRUE(QFile::link(docs + "/keep.txt", docs + "/link.txt"));
    ASSERT_TRUE(QFile::link(docs + "/keep.txt", docs + "/TM/Backups.backupdb/m/tmlink.txt"));
    ASSERT_EQ(::setxattr(QFile::encodeName(docs + "/place.txt").constData(), "user.com.dropbox.placeholder", "1", 1, 0), 0);
    const int sock = boundSocket(docs + "/sock");
    ASSERT_GE(sock, 0);

    const QString settings = root.makeDir("/home/u/.local/share/Solvane") + "/AppDefaultSettings.plist";
    const QStringList everything{docs + "/TM/Backups.backupdb/m/f.txt", docs + "/TM/Backups.backupdb/m/tmlink.txt",
                                 docs + "/ex.txt", docs + "/keep.txt", docs + "/link.txt", docs + "/place.txt",
                                 docs + "/sock"};
    QStringList ruled = everything;
    ruled.removeAll(docs + "/ex.txt");
    ruled.removeAll(docs + "/link.txt");
    const QStringList both{docs, docs + "/keep.txt"};
    const QStringList twice{docs + "/keep.txt", docs + "/ex.txt", docs + "/keep.txt"};
    struct Case {
        const char *what;
        QString ruled; // a selected user exclusion, or none
        QStringList set;
        int batchSize;
        QStringList fed;
        bool excluded;
    };
    const Case cases[] = {
        {"a rule: the repeat in the same batch", docs + "/ex.txt", both, 100, ruled, true},
        {"a rule: the repeat in a later batch", docs + "/ex.txt", both, 2, ruled, true},
        {"a rule that excludes nothing: the repeat alone is recorded", docs + "/gone", twice, 100,
         {docs + "/ex.txt", docs + "/keep.txt"}, true},
        {"no rules: every item goes, the repeat once, nothing excluded", {}, both, 2, everything, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settings);
        if (!c.ruled.isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(
                settings, QVariantMap{{"u", QVariantMap{{"User specified Exclusion", QVariantMap{{c.ruled, true}}}}}}));
        OlderSetFeed feed;
        QStringList fed;
        feed.walk(c.set, "u", "u", c.batchSize, [&](const QString &path, qint64) { fed << path; });
        QStringList sorted = fed;
        sorted.sort();
        EXPECT_EQ(sorted, c.fed) << sorted.join(" ").toStdString();
        EXPECT_EQ(feed.excludedItems, c.excluded);
    }
    ::close(sock);
}

// The classic driver's walk: its copy of the rules has none for links,
// sockets or cloud placeholders (they go to the utility, which runs as the
// user and sends regular files only), a file found twice is listed once and counts as left out where
// there are rules, and the selected items are filtered before they are
// walked, so a selected folder the rules leave out is not walked at all.
TEST(OlderSetFeed, TheClassicWalkFiltersTheSelectedItemsAndKeepsLinksSocketsAndPlaceholders)
{
    TestRoot root;
    root.makeDir("/home/u");
    const QString docs = root.makeDir("/home/u/docs");
    const QString skipped = root.makeDir("/home/u/skipped");
    for (const QString &path : {docs + "/keep.txt", docs + "/place.txt", skipped + "/a.txt"}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ASSERT_EQ(::setxattr(QFile::encodeName(docs + "/place.txt").constData(), "user.com.dropbox.placeholder", "1", 1, 0), 0);
    ASSERT_TRUE(QFile::link(docs + "/keep.txt", docs + "/link.txt"));
    const int sock = boundSocket(docs + "/sock");
    ASSERT_GE(sock, 0);
    const QString settings = root.makeDir("/home/u/.local/share/Solvane") + "/AppDefaultSettings.plist";
    const QStringList docsFiles{docs + "/keep.txt", docs + "/link.txt", docs + "/place.txt", docs + "/sock"};

    struct Case {
        const char *what;
        QVariantMap exclusions; // the entry's "User specified Exclusion"
        QStringList set;
        QStringList fed;
        bool excluded;
    };
    const Case cases[] = {
        {"no rules: links, sockets and placeholders go, a repeat once", {}, {docs, docs + "/keep.txt"}, docsFiles,
         false},
        {"a rule that excludes nothing: the repeat counts as left out", {{docs + "/gone", true}},
         {docs, docs + "/keep.txt"}, docsFiles, true},
        {"a selected folder the rules leave out", {{skipped, true}}, {docs, skipped}, docsFiles, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settings);
        if (!c.exclusions.isEmpty())
            ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"u", QVariantMap{{"User specified Exclusion", c.exclusions}}}}));
        OlderSetFeed feed;
        feed.classicWalk = true;
        QStringList fed;
        feed.walk(c.set, "u", "u", 2, [&](const QString &path, qint64) { fed << path; });
        fed.sort();
        EXPECT_EQ(fed, c.fed) << fed.join(" ").toStdString();
        EXPECT_EQ(feed.excludedItems, c.excluded);
    }
    ::close(sock);
}

} // namespace
