// The Wi-Fi device batch steps: a zip copied onto the share (in three ways),
// unpacked there entry by entry, each result heard once by the driver, and
// nothing written through a link on the device.
#include "TestRoot.h"
#include "ZipFixture.h"

#include "operations/WifdEverizUnarchiverOperation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

namespace {

// Turns each callback into one line of text, so that a test can compare content, order and number
// of reports in a single list. The reasons given with failures and refusals are dropped, which
// keeps the tests independent of their wording.
class Recorder : public VornWifdEverizArchiverProtocol {
public:
    void didFinishTransferForFile(const QString &location) override { add("copied " + location); }
    void didFailToTransferForFile(const QString &location, const QString &) override { add("copy failed " + location); }
    void didStartUnarchivingOfZipFileIndex(qint64 index) override { add(QStringLiteral("start %1").arg(index)); }
    void didCompleteArchivingOfFile(const QString &shortPath) override
    {
        add("file " + shortPath);
        // The stop is given from inside the callback, after the event is recorded, so it reaches
        // the operation between two entries.
        if (stopAfterFirstFile)
            stopAfterFirstFile->stopUnarchiving();
    }
    void didFinishUnArchiverForFiles(const QString &index) override { add("finished " + index); }
    void didFailToUnArchiverForFiles(const QString &index) override { add("failed " + index); }
    void didRefuseArchivedFile(const QString &name, const QString &) override { add("refused " + name); }

    // Returns a copy made under the lock, so the caller can read it while further events arrive.
    QStringList events()
    {
        QMutexLocker lock(&mLock);
        return mEvents;
    }
    // Not owned. It has to be set before the operation is queued and must stay valid while the
    // operation runs; null means that nothing is stopped.
    WifdEverizUnarchiverOperation *stopAfterFirstFile = nullptr;

private:
    void add(const QString &e)
    {
        QMutexLocker lock(&mLock);
        mEvents << e;
    }
    // Guards mEvents, as a queued operation may report from another thread than the one that reads
    // the events.
    QMutex mLock;
    QStringList mEvents;
};

// An unreadable or missing file gives a marker text instead of nothing, so it cannot be mistaken
// for an empty file.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// Builds the copying form of the operation; without isTransfer the same class unpacks the zip. The
// delegate is a plain pointer, so the recorder has to outlive the operation.
std::shared_ptr<WifdEverizUnarchiverOperation> copyOp(const QString &zip, const QString &to, const QString &base,
                                                      Recorder *r)
{
    auto op = std::make_shared<WifdEverizUnarchiverOperation>(zip, to);
    op->isTransfer = true;
    op->trustedBase = base;
    op->delegate = r;
    return op;
}

} // namespace

TEST(WifdEverizUnarchiverOperation, ZipIndexIsTheWholeNumberOfTheName)
{
    // The index comes from the last path part alone: 12 is taken whole and not as its last digit,
    // while a folder named zipFile_12.zip above other.zip gives an empty text.
    EXPECT_EQ(WifdEverizUnarchiverOperation::zipIndexText("/tmp/w/zipFile_12.zip"), "12");
    EXPECT_EQ(WifdEverizUnarchiverOperation::zipIndexText("zipFile_0.zip"), "0");
    EXPECT_EQ(WifdEverizUnarchiverOperation::zipIndexText("/tmp/zipFile_12.zip/other.zip"), "");
}

TEST(WifdEverizUnarchiverOperation, CopiesIntoNewFoldersAndOverOldFilesButNeverThroughALink)
{
    TestRoot root;
    const QString share = root.makeDir("/media/ann/NAS");
    const QString outside = root.makeDir("/outside");
    const QString zip = root.path() + "/zipFile_3.zip";
    ASSERT_TRUE(zip_fixture::writeZip(zip, {{"a", "1"}}));
    ASSERT_TRUE(QFile::link(outside, share + "/linked"));
    root.writeFile("/media/ann/NAS/old/zipFile_3.zip", "stale");
    // The target victim.zip does not exist. A copy that followed this link would create it in the
    // outside folder, where the final emptiness check would find it.
    ASSERT_TRUE(QFile::link(outside + "/victim.zip", share + "/planted.zip"));

    Recorder r;
    struct Case {
        QString location;
        QString event;
    } cases[] = {
        {share + "/new/deep/zipFile_3.zip", "copied "},     // second attempt: folders made
        {share + "/old/zipFile_3.zip", "copied "},          // third attempt: the old file removed
        {share + "/planted.zip", "copied "},                // the link removed, not followed
        {share + "/linked/zipFile_3.zip", "copy failed "},  // a linked folder is never entered
    };
    for (const Case &c : cases) {
        // main() is called directly, without a queue, so the report is already there when it
        // returns.
        copyOp(zip, c.location, share, &r)->main();
        EXPECT_EQ(r.events().last(), c.event + c.location);
    }
    EXPECT_EQ(r.events().size(), 4); // one report each
    EXPECT_EQ(contentOf(share + "/new/deep/zipFile_3.zip"), contentOf(zip));
    EXPECT_EQ(contentOf(share + "/old/zipFile_3.zip"), contentOf(zip));
    EXPECT_FALSE(QFileInfo(share + "/planted.zip").isSymLink());
    EXPECT_TRUE(QDir(outside).isEmpty());
}

TEST(WifdEverizUnarchiverOperation, TheQueueCopiesThenUnpacksReportingEachEntryAndEachRefusal)
{
    TestRoot root;
    const QString share = root.makeDir("/media/ann/NAS");
    const QString work = root.makeDir("/var/wifi");
    const QString zip = work + "/zipFile_12.zip";
    // The second entry would land one level above the target, at SolvaneLocal/ann/x, which is the
    // path checked at the end. It stands between two good entries to show that a refusal does not
    // end the unpacking.
    ASSERT_TRUE(zip_fixture::writeZip(zip, {{"abc/123/f.txt", "eff"}, {"../x", "no"}, {"top.txt", "tee"}}));
    const QString target = share + "/SolvaneLocal/ann/Mac";

    Recorder r;
    WifdEverizUnarchiveQueue queue;
    // The unzip added below reads the file that this copy writes, so the queue has to finish the
    // one before it starts the other.
    queue.add(copyOp(zip, share + "/SolvaneLocal/ann/zipFile_12.zip", share, &r));
    auto unzip = std::make_shared<WifdEverizUnarchiverOperation>(share + "/SolvaneLocal/ann/zipFile_12.zip", target);
    unzip->unArchiverCount = 12;
    unzip->trustedBase = share;
    unzip->delegate = &r;
    queue.add(unzip);
    ASSERT_TRUE(queue.waitForDone(20000));

    // An unpacked file is reported by the last two parts of its full path: abc/123/f.txt becomes
    // /123/f.txt, and top.txt, which has no folder of its own, takes the target's name and becomes
    // /Mac/top.txt.
    EXPECT_EQ(r.events(), QStringList({"copied " + share + "/SolvaneLocal/ann/zipFile_12.zip", "start 12",
                                       "file /123/f.txt", "refused ../x", "file /Mac/top.txt", "finished 12"}));
    EXPECT_EQ(contentOf(target + "/abc/123/f.txt"), "eff");
    EXPECT_FALSE(QFile::exists(share + "/SolvaneLocal/ann/x"));
}

TEST(WifdEverizUnarchiverOperation, AStopEndsTheUnzipBeforeItsNextEntryAndEveryBatchReportsOnce)
{
    TestRoot root;
    const QString share = root.makeDir("/media/ann/NAS");
    const QString zip = root.path() + "/zipFile_1.zip";
    ASSERT_TRUE(zip_fixture::writeZip(zip, {{"d/1", "a"}, {"d/2", "b"}, {"d/3", "c"}}));

    Recorder r;
    WifdEverizUnarchiveQueue queue;
    auto unzip = std::make_shared<WifdEverizUnarchiverOperation>(zip, share + "/t");
    unzip->delegate = &r;
    unzip->trustedBase = share;
    // Set before the operation is queued, because it may start at once and report its first file.
    r.stopAfterFirstFile = unzip.get();
    queue.add(unzip);
    ASSERT_TRUE(queue.waitForDone(20000));
    // The two numbers have different sources. The start carries unArchiverCount, left at its
    // default of 0 here, while the end carries the number in the zip's name, 1.
    EXPECT_EQ(r.events(), QStringList({"start 0", "file /d/1", "failed 1"}));
    EXPECT_EQ(QDir(share + "/t/d").entryList(QDir::Files), QStringList({"1"}));

    // Stopped before they run: each still reports once, and nothing is copied.
    Recorder later;
    // The stop also holds for operations added after it, as both of those below are.
    queue.stopUnarchivingForWifdEveriz();
    queue.add(copyOp(zip, share + "/c/zipFile_1.zip", share, &later));
    auto second = std::make_shared<WifdEverizUnarchiverOperation>(zip, share + "/u");
    second->delegate = &later;
    second->trustedBase = share;
    queue.add(second);
    ASSERT_TRUE(queue.waitForDone(20000));
    EXPECT_EQ(later.events(), QStringList({"copy failed " + share + "/c/zipFile_1.zip", "start 0", "failed 1"}));
    EXPECT_FALSE(QFile::exists(share + "/c/zipFile_1.zip"));
    // QDir also calls a folder that does not exist empty, so this holds whether or not the target
    // was made.
    EXPECT_TRUE(QDir(share + "/u").isEmpty());
}
