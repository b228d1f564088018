// The small files of an older-path backup to a Wi-Fi drive: zip batches of
// 1,000 made from the utility's temporary folder, copied onto the drive and
// unpacked there in number order; a file counts only once it is on the
// drive, and the catalogue lists only the files that arrived.
#include "filestate/LocalSolvaneDBManager.h"
#include "older/OlderWifiSmallFiles.h"

#include "platform/PropertyList.h"
#include "platform/Volumes.h"

#include "FixtureMountTable.h"
#include "TestRoot.h"
#include "TmpfsDrive.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class OlderWifiSmallFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useFixtureMountTable(root, drive)); }
    void TearDown() override { Volumes::setSources({}); }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // One file as the utility leaves it in the temporary folder, with the
    // record it reported finished.
    QVariantMap utilityWrote(const QString &folderId, int i, bool checksum = false)
    {
        const QString source = home + QStringLiteral("/docs/%1/file %2.txt").arg(folderId).arg(i);
        const QByteArray bytes = "content " + QByteArray::number(i);
        write(source, bytes);
        const QString enc = QStringLiteral("e%1").arg(i);
        write(temp + u'/' + folderId + u'/' + enc, bytes);
        if (checksum)
            write(temp + u'/' + folderId + u'/' + enc + QStringLiteral("_.chk"), "sum");
        return QVariantMap{{"filename", source}, {"fileTransferedStatus", "Done"}, {"folderID", folderId},
                           {"encFilename", enc}, {"mpcName", "Mac"}, {"VersionNumber", "1"}};
    }
    qint64 catalogueRows(LocalSolvaneDBManager &index)
    {
        struct Rows : CatalogueQueryDelegate {
            void queryFinishedWithOutput(const QVariant &output) override { count = output.toList().size(); }
            void queryFailedWithError(const QString &) override {}
            qint64 count = -1;
        } rows;
        index.index().selectQueryLocalDatabase(
            {{"operationType", LocalDBQueueWrapper::FolderRestore}, {"data", QStringLiteral("/Mac") + home + "/docs"}}, &rows);
        return rows.count;
    }
    static bool waitFor(const std::function<bool()> &done, int ms = 60000)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    TestRoot root;
    QString home = root.makeDir("/home/bob");
    QString drive = root.makeDir("/media/bob/drive");
    QString destination = drive + QStringLiteral("/SolvaneLocal/bob/Mac");
    QString tempBase = root.makeDir("/var/lib/solvane/bob");
    QString workBase = root.makeDir("/var/lib/solvane/older-runs");
    QString temp = tempBase + QStringLiteral("/TempWifdEverizLocation/Mac");
    QString indexFolder = drive + QStringLiteral("/.SolvaneCatalogue/bob");
};

TEST_F(OlderWifiSmallFilesTest, BatchesArriveInOrderAndOnlyWhatArrivedCounts)
{
    ASSERT_TRUE(QDir().mkpath(destination));
    LocalSolvaneDBManager index(indexFolder, drive, "bob", "Mac", false);
    OlderWifiSmallFiles::Setup setup{tempBase, temp, drive, destination, std::nullopt, &index, std::nullopt, workBase};
    OlderWifiSmallFiles files(setup);
    QString error;
    ASSERT_TRUE(files.prepare(&error)) << error.toStdString();

    // A folder on the drive that is a link to elsewhere: its files are
    // refused, nothing is written through it.
    const QString elsewhere = root.makeDir("/elsewhere");
    ASSERT_TRUE(QFile::link(elsewhere, destination + "/bad"));

    QStringList delivered, failed;
    QObject::connect(&files, &OlderWifiSmallFiles::delivered, [&](const QVariantMap &d) {
        delivered << d.value("encFilename").toString();
    });
    QObject::connect(&files, &OlderWifiSmallFiles::fileFailed, [&](const QString &name, const QString &) { failed << name; });
    bool done = false;
    QObject::connect(&files, &OlderWifiSmallFiles::done, [&] { done = true; });

    QList<QVariantMap> records;
    for (int i = 0; i < 1003; ++i)
        records << utilityWrote(i == 1001 ? QStringLiteral("bad") : QStringLiteral("f%1").arg(i % 7), i, i % 100 == 0);
    for (const QVariantMap &r : records)
        files.take(r);
    files.take(records.first()); // reported twice: one file
    // The first batch closed at 1,000; its piece waits in the catalogue folder.
    EXPECT_EQ(files.batchesMade(), 1);
    files.finishTaking();
    ASSERT_TRUE(waitFor([&] { return done; }));

    EXPECT_EQ(files.batchesMade(), 2);
    EXPECT_EQ(files.deliveredCount(), 1002);
    EXPECT_EQ(files.failedCount(), 1);
    EXPECT_EQ(failed, QStringList{records.at(1001).value("filename").toString()});
    ASSERT_EQ(delivered.size(), 1002);
    // Batch 0's files all before batch 1's.
    EXPECT_EQ(delivered.at(999), "e999");
    EXPECT_EQ(delivered.at(1000), "e1000");
    EXPECT_EQ(delivered.at(1001), "e1002");
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // On the drive: every delivered file with its content and checksum
    // file; no batch zip left; the temporary folder holds no batch either.
    QFile one(destination + "/f3/e3");
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), "content 3");
    EXPECT_TRUE(QFileInfo::exists(destination + "/f0/e0_.chk"));
    for (const QString &path : filesBelow(drive))
        EXPECT_FALSE(path.contains("zipFile_")) << path.toStdString();
    for (const QString &path : filesBelow(temp))
        EXPECT_FALSE(path.contains("zipFile_") || path.contains("wifiOutput_")) << path.toStdString();

    // The catalogue lists what arrived, and no piece waits any more.
    EXPECT_EQ(catalogueRows(index), 1002);
    EXPECT_TRUE(index.index().waitingPieces().isEmpty());
    files.writeWaitingList();
    EXPECT_EQ(PropertyList::readFile(indexFolder + "/wifiZov").toList(), QVariantList{QString("")});
}

TEST_F(OlderWifiSmallFilesTest, ABatchThatCannotBeCopiedFailsItsFilesAndDropsItsPiece)
{
    // The destination is a link: the copy refuses it, so nothing arrives.
    const QString elsewhere = root.makeDir("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(destination).path()));
    ASSERT_TRUE(QFile::link(elsewhere, destination));
    LocalSolvaneDBManager index(indexFolder, drive, "bob", "Mac", false);
    OlderWifiSmallFiles files({tempBase, temp, drive, destination, std::nullopt, &index, std::nullopt, workBase});
    QString error;
    ASSERT_TRUE(files.prepare(&error)) << error.toStdString();
    bool done = false;
    QObject::connect(&files, &OlderWifiSmallFiles::done, [&] { done = true; });
    int deliveredCount = 0;
    QObject::connect(&files, &OlderWifiSmallFiles::delivered, [&](const QVariantMap &) { ++deliveredCount; });
    for (int i = 0; i < 5; ++i)
        files.take(utilityWrote("f", i));
    files.finishTaking();
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(deliveredCount, 0);
    EXPECT_EQ(files.failedCount(), 5);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(index.index().waitingPieces().isEmpty());
    EXPECT_LE(catalogueRows(index), 0);
}

TEST_F(OlderWifiSmallFilesTest, AStopFailsTheOpenBatchAndEndsOnce)
{
    ASSERT_TRUE(QDir().mkpath(destination));
    LocalSolvaneDBManager index(indexFolder, drive, "bob", "Mac", false);
    OlderWifiSmallFiles files({tempBase, temp, drive, destination, std::nullopt, &index, std::nullopt, workBase});
    QString error;
    ASSERT_TRUE(files.prepare(&error)) << error.toStdString();
    int doneCount = 0;
    QObject::connect(&files, &OlderWifiSmallFiles::done, [&] { ++doneCount; });
    for (int i = 0; i < 3; ++i)
        files.take(utilityWrote("f", i));
    files.stop();
    files.finishTaking();
    ASSERT_TRUE(waitFor([&] { return doneCount > 0; }));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(files.failedCount(), 3);
    EXPECT_EQ(files.batchesMade(), 0);
    EXPECT_TRUE(filesBelow(destination).isEmpty());
}

} // namespace
