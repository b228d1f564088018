// The order, size-entry and size files a backup-set change rewrites, on
// real files: grouping and order, kept entries, dropped paths, the mirror,
// the flag, retries and the one-time take-over of older files.
#include "utility/BackupSetSizeFiles.h"

#include "TestRoot.h"

#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class BackupSetSizeFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = root.makeDir("/data");
        for (const char *folder : {"Vol", "A", "b"})
            QDir().mkpath(base + u'/' + QLatin1String(folder));
        for (const char *file : {"z.txt", "Y.txt"}) {
            QFile f(base + u'/' + QLatin1String(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QString volume = base + "/Vol";
        writer.volumeRoots = [volume] { return QStringList{volume}; };
        writer.volumeUsedSpace = [volume](const QString &p) { return p == "/" ? QStringLiteral("1000") : p == volume ? "2000" : "9"; };
        writer.retryDelayMs = 7;
        writer.sleepMs = [this](int ms) { sleeps << ms; };
        const QString acct = root.makeDir("/acct");
        order = {acct + "/Sizes.plist", acct + "/Order.plist", acct + "/OldSizes.plist", acct + "/OldOrder.plist"};
        table = {acct + "/Table.plist", acct + "/Mirror.plist", acct + "/Flag.plist"};
    }
    // "/" stays; other names are taken below the test's folder.
    QString at(const QString &name) const { return name == "/" ? name : base + u'/' + name; }
    QStringList at(const QStringList &names) const
    {
        QStringList out;
        for (const QString &n : names)
            out << at(n);
        return out;
    }
    QVariantMap keyedAt(const QVariantMap &byName) const
    {
        QVariantMap out;
        for (auto it = byName.begin(); it != byName.end(); ++it)
            out.insert(at(it.key()), it.value());
        return out;
    }

    TestRoot root;
    QString base;
    BackupSetSizeFiles writer;
    BackupSetSizeFiles::OrderFiles order;
    BackupSetSizeFiles::SizeTable table;
    QList<int> sleeps;
};

QVariantMap kind(const char *isFile) { return QVariantMap{{"IsFile", QString::fromLatin1(isFile)}}; }

TEST_F(BackupSetSizeFilesTest, OrderGroupsVolumesFoldersThenFilesAndKeepsKnownEntries)
{
    struct Case {
        const char *what;
        QVariantMap oldEntries;   // by name
        QStringList set;          // names
        QStringList order;        // names, in display order
        QVariantMap entries;      // by name
    };
    const QVariantMap sized{{"IsFile", "0"}, {"fileSize", "42"}, {"fileCount", "3"}};
    const Case cases[] = {
        {"volumes, then folders, then files, each ignoring case", {},
         {"z.txt", "b", "/", "Vol", "A", "Y.txt"},
         {"/", "Vol", "A", "b", "Y.txt", "z.txt"},
         {{"/", kind("0")}, {"Vol", kind("0")}, {"A", kind("0")}, {"b", kind("0")}, {"Y.txt", kind("1")}, {"z.txt", kind("1")}}},
        {"an entry sized before is kept; a dropped path leaves both files", {{"A", sized}, {"b", kind("0")}},
         {"A"}, {"A"}, {{"A", sized}}},
        {"a folder gone from the disk stays a folder in its place", {{"gone", kind("0")}},
         {"z.txt", "gone"}, {"gone", "z.txt"}, {{"gone", kind("0")}, {"z.txt", kind("1")}}},
        {"a file gone from the disk sorts with the files and keeps its kind", {{"old.txt", kind("1")}},
         {"old.txt", "A"}, {"A", "old.txt"}, {{"A", kind("0")}, {"old.txt", kind("1")}}},
        {"an empty set empties both files", {{"A", sized}}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(order.order);
        ASSERT_TRUE(PropertyList::writeFile(order.sizes, keyedAt(c.oldEntries)));
        ASSERT_TRUE(writer.writeOrder(at(c.set), order));
        QVariantMap expectedOrder;
        for (int i = 0; i < c.order.size(); ++i)
            expectedOrder.insert(QString::number(i), at(c.order.at(i)));
        EXPECT_EQ(PropertyList::readDictionary(order.order), expectedOrder);
        EXPECT_EQ(PropertyList::readDictionary(order.sizes), keyedAt(c.entries));
    }
}

// A set replaced from outside the application: a gone path sorts with the
// files, a new one gets an empty entry, and the size file holds whole old
// sizes only.
TEST_F(BackupSetSizeFilesTest, AReplacedSetTakesGonePathsAsNothingAndKeepsWholeOldSizes)
{
    order.goneAsEmpty = true;
    ASSERT_TRUE(PropertyList::writeFile(order.sizes, keyedAt({{"was", kind("0")}})));
    ASSERT_TRUE(writer.writeOrder(at({"z.txt", "gone", "was", "A"}), order));
    EXPECT_EQ(PropertyList::readDictionary(order.order),
              (QVariantMap{{"0", at("A")}, {"1", at("gone")}, {"2", at("was")}, {"3", at("z.txt")}}));
    EXPECT_EQ(PropertyList::readDictionary(order.sizes),
              keyedAt({{"A", kind("0")}, {"gone", QVariantMap()}, {"was", kind("0")}, {"z.txt", kind("1")}}));

    const std::pair<const char *, const char *> sizes[] = {{"--", "0"}, {"", "0"}, {"7.9", "7"}, {"12", "12"},
                                                           {"-5", "0"}, {" +3", "3"}, {"18446744073709551615", "18446744073709551615"}};
    QVariantMap old;
    QStringList paths;
    for (const auto &[before, after] : sizes) {
        paths << at(QStringLiteral("p%1").arg(paths.size()));
        old.insert(paths.last(), QString::fromLatin1(before));
    }
    paths << at("new");
    ASSERT_TRUE(PropertyList::writeFile(table.table, old));
    ASSERT_TRUE(writer.writeOnlineSizeFile(paths, table.table));
    const QVariantMap written = PropertyList::readDictionary(table.table);
    ASSERT_EQ(written.size(), paths.size());
    for (qsizetype i = 0; i < qsizetype(std::size(sizes)); ++i)
        EXPECT_EQ(written.value(paths.at(i)).toString(), QLatin1String(sizes[i].second)) << sizes[i].first;
    EXPECT_EQ(written.value(at("new")).toString(), "0");
}

TEST_F(BackupSetSizeFilesTest, OlderOrderAndSizeFilesAreTakenOverOnceAndRemoved)
{
    const QVariantMap oldSizes{{at("A"), QVariantMap{{"IsFile", "0"}, {"fileSize", "5"}}}};
    const QVariantMap oldOrder{{"0", at("A")}};
    ASSERT_TRUE(PropertyList::writeFile(order.oldSizes, oldSizes));
    ASSERT_TRUE(PropertyList::writeFile(order.oldOrder, oldOrder));
    ASSERT_TRUE(writer.writeOrder(at(QStringList{"A", "b"}), order));
    EXPECT_EQ(PropertyList::readDictionary(order.sizes), oldSizes);
    EXPECT_EQ(PropertyList::readDictionary(order.order), oldOrder);
    EXPECT_FALSE(QFileInfo::exists(order.oldSizes));
    EXPECT_FALSE(QFileInfo::exists(order.oldOrder));

    // Once there are current files, older ones are only removed.
    ASSERT_TRUE(PropertyList::writeFile(order.oldSizes, QVariantMap{{at("z.txt"), kind("1")}}));
    ASSERT_TRUE(writer.writeOrder(at(QStringList{"A", "b"}), order));
    EXPECT_EQ(PropertyList::readDictionary(order.sizes).keys(), at(QStringList{"A", "b"}));
    EXPECT_FALSE(QFileInfo::exists(order.oldSizes));
}

TEST_F(BackupSetSizeFilesTest, SizeTableGivesVolumesTheirUsedSpaceKeepsOldSizesAndFollowsInTheMirror)
{
    ASSERT_TRUE(PropertyList::writeFile(table.table, keyedAt({{"A", "55"}, {"dropped", "7"}})));
    const QVariantMap sizedA{{"fileSize", "55"}, {"fileCount", "2"}};
    ASSERT_TRUE(PropertyList::writeFile(table.mirror, keyedAt({{"A", sizedA}, {"dropped", QVariantMap{}}})));
    ASSERT_TRUE(writer.writeSizeTable(at(QStringList{"/", "Vol", "A", "b"}), table, "ann@example.com"));
    EXPECT_EQ(PropertyList::readDictionary(table.table), keyedAt({{"/", "1000"}, {"Vol", "2000"}, {"A", "55"}, {"b", "--"}}));
    EXPECT_EQ(PropertyList::readDictionary(table.mirror), keyedAt({{"/", "1000"}, {"Vol", "2000"}, {"A", sizedA}, {"b", "--"}}));
    QFile flag(table.flag);
    ASSERT_TRUE(flag.open(QIODevice::ReadOnly));
    EXPECT_EQ(flag.readAll(), "ann@example.com");
    for (const QString &path : {table.table, table.mirror}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << qPrintable(path);
    }
    EXPECT_TRUE(sleeps.isEmpty());
}

TEST_F(BackupSetSizeFilesTest, FailedWritesAreTriedThreeTimesAndTheFlagIsWrittenInAnyCase)
{
    const auto realWrite = writer.storage.writePlist;
    for (const int failures : {2, 3}) {
        SCOPED_TRACE(failures);
        sleeps.clear();
        QFile::remove(table.flag);
        int tableWrites = 0;
        writer.storage.writePlist = [&](const QString &path, const QVariant &value) {
            if (path == table.table && ++tableWrites <= failures)
                return false;
            return realWrite(path, value);
        };
        EXPECT_EQ(writer.writeSizeTable(at(QStringList{"A"}), table, "ann"), failures < 3);
        EXPECT_EQ(tableWrites, 3);
        EXPECT_EQ(sleeps, (QList<int>{7, 7}));
        EXPECT_TRUE(QFileInfo::exists(table.flag));
    }
    // The size entries retry the same way; the order file is written once.
    sleeps.clear();
    int entryWrites = 0;
    writer.storage.writePlist = [&](const QString &path, const QVariant &value) {
        if (path == order.sizes && ++entryWrites <= 3)
            return false;
        return realWrite(path, value);
    };
    EXPECT_FALSE(writer.writeOrder(at(QStringList{"A"}), order));
    EXPECT_EQ(entryWrites, 3);
    EXPECT_EQ(sleeps, (QList<int>{7, 7}));
    EXPECT_EQ(PropertyList::readDictionary(order.order), (QVariantMap{{"0", at("A")}}));
}

} // namespace
