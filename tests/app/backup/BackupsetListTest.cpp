// The backup-set list beside the online pane, against real property-list
// files in a temporary folder: its rows and missing texts, the totals
// line, the pruning of the size tables, the timer's skip rule on the fake
// clock, and the dedup count pass.
#include "BackupsetViewController.h"
#include "BackupsetListModel.h"
#include "platform/PropertyList.h"
#include "utility/HVUtility.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

class BackupsetListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        mFiles = {path("list.plist"), path("sizes.plist"), path("mirror.plist"), path("dedup.plist"), path("order.plist")};
        mList.files = [this] { return mFiles; };
        mList.isDedupServer = [this] { return mDedup; };
        mList.isDedupMode = [this] { return mDedup; };
        mList.defaultPaths = [] { return QStringList{"/h/Desktop", "/h/Music"}; };
        // The items lie in the test's folder, which plays the user's home.
        mList.withinScope = [this](const QString &p) { return BackupScope(mDir.path(), "nobody", {}).admits(p); };
    }
    QString path(const QString &name) const { return mDir.path() + u'/' + name; }
    QString folder(const QString &name) const
    {
        QDir().mkpath(path(name));
        return path(name);
    }
    void write(const QString &file, const QVariant &value) { ASSERT_TRUE(PropertyList::writeFile(file, value)); }
    QStringList column(int c) const
    {
        QStringList out;
        for (const FileSystemNode &r : mList.backupSet())
            out << (c == 0 ? r.fullPath : c == 1 ? r.fileVersion : r.modificationDate.toString());
        return out;
    }

    QTemporaryDir mDir;
    BackupsetViewController::Files mFiles;
    BackupsetViewController mList;
    bool mDedup = false;
};

TEST_F(BackupsetListTest, RowsShowSizesMissingTextsAndTheTotal)
{
    const QString a = folder("a"), b = folder("b");
    const QString gone = path("gone"), goneFile = path("gone.txt"), goneUnknown = path("gone-unknown");
    write(mFiles.list, QVariantList{a, b, gone, goneFile, goneUnknown});
    write(mFiles.sizes, QVariantMap{{a, "1500"}, {b, "--"}, {gone, "--"}, {goneFile, "--"}, {goneUnknown, "--"},
                                    {path("dropped"), "99"}});
    write(mFiles.dedupSizes, QVariantMap{{gone, QVariantMap{{"IsFile", "0"}}}, {goneFile, QVariantMap{{"IsFile", "1"}}}});
    mList.readBackupSetFromFile();
    // Folders first; the rest in the table's order.
    EXPECT_EQ(column(0), (QStringList{a, b, gone, goneUnknown, goneFile}));
    EXPECT_EQ(column(1), (QStringList{"1.50 KB", "--", "Folder is missing", "File/Folder is missing", "File is missing"}));
    EXPECT_TRUE(mList.isTotalsShown());
    EXPECT_EQ(mList.totalsText(), "Total Size: 1.50 KB");
    EXPECT_TRUE(mList.shouldUpdateFileCount());
    // The size table lost only the key the list no longer holds.
    EXPECT_EQ(PropertyList::readDictionary(mFiles.sizes).size(), 5);
    EXPECT_FALSE(PropertyList::readDictionary(mFiles.sizes).contains(path("dropped")));

    // The missing items come back: the flag clears at the next tick.
    QDir().mkpath(gone);
    QDir().mkpath(goneUnknown);
    QFile(goneFile).open(QIODevice::WriteOnly);
    mList.UpdateBackupSetSize(true);
    EXPECT_FALSE(mList.shouldUpdateFileCount());
}

// A saved path the daemon will not back up (outside the home) reads "Not
// backed up" with the reason and adds nothing to the total; names sort as
// the tree sorts them, whole paths case aside (1, 10, 11, 2, 3).
TEST_F(BackupsetListTest, AnItemOutsideTheHomeIsNotBackedUpAndNamesSortAsInTheTree)
{
    QStringList numbered;
    QVariantMap sizes{{"/etc", "2020000"}};
    for (const char *n : {"11", "2", "10", "1", "3"}) {
        numbered << folder(QLatin1String(n));
        sizes.insert(numbered.last(), "1");
    }
    write(mFiles.list, QVariantList{numbered.at(0), numbered.at(1), numbered.at(2), numbered.at(3), numbered.at(4), "/etc"});
    write(mFiles.sizes, sizes);
    mList.readBackupSetFromFile();
    EXPECT_EQ(column(0), (QStringList{"/etc", path("1"), path("10"), path("11"), path("2"), path("3")}));
    EXPECT_EQ(column(1).first(), BackupsetViewController::notBackedUpSizeText());
    EXPECT_EQ(mList.notBackedUpReason("/etc"), BackupScope::outsideReason());
    EXPECT_TRUE(mList.notBackedUpReason(path("1")).isEmpty());
    EXPECT_EQ(mList.totalsText(), "Total Size: " + HVUtility::formatedFileSizeAsString(5));
    BackupsetListModel model(&mList);
    EXPECT_EQ(model.data(model.index(0, BackupsetListModel::Filename), Qt::ToolTipRole).toString(),
              BackupScope::outsideReason());

    // A sort with a row chosen keeps that row chosen at its new place.
    QItemSelectionModel chosen(&model);
    model.selection = &chosen;
    chosen.select(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), path("1"));
    model.sort(BackupsetListModel::Filename, Qt::DescendingOrder);
    const QModelIndexList rows = chosen.selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(rows.first().row(), 1);
    EXPECT_EQ(model.data(rows.first(), Qt::DisplayRole).toString(), path("1"));

    // With no row chosen the name order itself is reversed.
    chosen.clearSelection();
    model.sort(BackupsetListModel::Filename, Qt::DescendingOrder);
    QStringList numberedRows = column(0);
    numberedRows.removeAll("/etc");
    EXPECT_EQ(numberedRows, (QStringList{path("3"), path("2"), path("11"), path("10"), path("1")}));
}

TEST_F(BackupsetListTest, AnUnreadableItemHasNoSizeAndIsRed)
{
    const QString a = folder("a");
    write(mFiles.list, QVariantList{a});
    write(mFiles.sizes, QVariantMap{{a, "2000"}});
    write(mFiles.mirror, QVariantMap{{a, QVariantMap{{"fileSize", "2000"}, {"fileCount", "2"}, {"fileStatus", false}}}});
    mList.readBackupSetFromFile();
    ASSERT_EQ(mList.backupSet().size(), 1);
    BackupsetListModel model(&mList);
    EXPECT_EQ(model.data(model.index(0, BackupsetListModel::Size), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(model.data(model.index(0, BackupsetListModel::Filename), Qt::ForegroundRole).value<QColor>(),
              BackupsetListModel::unreadableColor());
    EXPECT_TRUE(mList.showFDAControls());
}

TEST_F(BackupsetListTest, AnEmptyListEmptiesTheSizeTableAndShowsTheLabel)
{
    write(mFiles.list, QVariantList{});
    write(mFiles.sizes, QVariantMap{{path("x"), "1"}});
    mList.readBackupSetFromFile();
    EXPECT_TRUE(mList.backupSet().isEmpty());
    EXPECT_TRUE(mList.isEmptyLabelShown());
    EXPECT_FALSE(mList.isTotalsShown());
    EXPECT_TRUE(QFile::exists(mFiles.sizes));
    EXPECT_TRUE(PropertyList::readDictionary(mFiles.sizes).isEmpty());
}

TEST_F(BackupsetListTest, WithoutAnAccountTheDefaultFoldersShow)
{
    mFiles = {};
    mList.readBackupSetFromFile();
    EXPECT_EQ(column(0), (QStringList{"/h/Desktop", "/h/Music"}));
    EXPECT_EQ(column(1), (QStringList{"--", "--"}));
}

TEST_F(BackupsetListTest, AnIdleTickIsSkippedAndAnExplicitRefreshIsNot)
{
    const QString a = folder("a");
    write(mFiles.list, QVariantList{a});
    write(mFiles.sizes, QVariantMap{{a, "1000"}});
    // A table older than the refresh interval.
    QFile sizes(mFiles.sizes);
    ASSERT_TRUE(sizes.open(QIODevice::ReadWrite));
    ASSERT_TRUE(sizes.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    sizes.close();
    QSignalSpy spy(&mList, &BackupsetViewController::rowsReplaced);
    mList.UpdateBackupSetSize(false);
    EXPECT_EQ(spy.count(), 1) << "an explicit refresh";
    mList.UpdateBackupSetSize(true);
    EXPECT_EQ(spy.count(), 1) << "an idle tick";
    // The daemon measured the set again (after a run) and the tick came
    // late, past the refresh window: the new sizes are read all the same.
    write(mFiles.sizes, QVariantMap{{a, "3000"}});
    ASSERT_TRUE(sizes.open(QIODevice::ReadWrite));
    ASSERT_TRUE(sizes.setFileTime(QDateTime::currentDateTime().addMSecs(-BackupsetViewController::kRefreshMs - 500),
                                  QFileDevice::FileModificationTime));
    sizes.close();
    mList.UpdateBackupSetSize(true);
    EXPECT_EQ(spy.count(), 2) << "a size list written since the last reading";
    EXPECT_EQ(mList.totalsText(), "Total Size: " + HVUtility::formatedFileSizeForOutlineView(3000));
    mList.UpdateBackupSetSize(true);
    EXPECT_EQ(spy.count(), 2) << "an idle tick again";
    // A missing item: no tick is skipped.
    const QString gone = path("gone");
    write(mFiles.list, QVariantList{a, gone});
    mList.UpdateBackupSetSize(true);
    EXPECT_EQ(spy.count(), 3);
    ASSERT_TRUE(sizes.open(QIODevice::ReadWrite));
    ASSERT_TRUE(sizes.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    sizes.close();
    mList.UpdateBackupSetSize(true);
    EXPECT_EQ(spy.count(), 4) << "the file-update flag keeps the ticks going";

    // The timer runs on the timing layer, one at a time.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    mList.startBackupSetTimer();
    mList.startBackupSetTimer();
    const int before = int(spy.count());
    clock.advance(BackupsetViewController::kRefreshMs);
    EXPECT_EQ(spy.count(), before + 1);
    mList.stopTimer();
    Timing::setClock(nullptr);
}

TEST_F(BackupsetListTest, TheDedupPassCountsFilesAndMarksTheFirstUncountedRow)
{
    mDedup = true;
    const QString a = folder("a"), b = folder("b"), c = folder("c");
    write(mFiles.list, QVariantList{a, b, c});
    write(mFiles.dedupOrder, QVariantMap{{"0", a}, {"1", b}, {"2", c}});
    write(mFiles.dedupSizes, QVariantMap{{a, QVariantMap{{"IsFile", "0"}, {"fileSize", "0"}, {"fileCount", "1"}}},
                                         {b, QVariantMap{{"IsFile", "0"}}},
                                         {c, QVariantMap{{"IsFile", "0"}}}});
    UpdateFileCountMessage seven;
    seven.fileCount = 7;
    seven.fileSize = QStringLiteral("7 KB");
    mList.updateFileCount(seven);
    mList.readBackupSetFromFile();
    EXPECT_EQ(column(0), (QStringList{a, b, c}));
    EXPECT_EQ(column(2), (QStringList{"1 File", "Scanning...", ""}));
    EXPECT_TRUE(mList.isEnumerationInProgress());
    QCoreApplication::processEvents();   // the totals line is set through the event loop
    EXPECT_EQ(mList.totalsText(), "Total: 7 Files / 7 KB") << "kept while scanning";

    // All counted: the totals line follows (the count differs).
    write(mFiles.list, QVariantList{a});
    write(mFiles.dedupOrder, QVariantMap{{"0", a}});
    mList.readBackupSetFromFile();
    EXPECT_FALSE(mList.isEnumerationInProgress());
    QCoreApplication::processEvents();
    EXPECT_EQ(mList.totalsText(), "Total: 1 File / 0.00 bytes");
    EXPECT_EQ(PropertyList::readDictionary(mFiles.dedupSizes).keys(), QStringList{a}) << "pruned";
}

} // namespace
