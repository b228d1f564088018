// The application's request to take entries out of a local destination's
// catalogue: the drive comes from the profile's restore-drive file, pending
// temporary databases are merged first, folder deletes keep to their own
// subtree, and a drive that is not mounted or a drive file that is a link
// leaves everything as it was.
#include "CoreOperationsTestContext.h"
#include "operations/LocalCatalogueDelete.h"

#include "foundation/AccountKind.h"

#include "catalogue/LocalSVDatabaseWrapper.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "platform/Volumes.h"

#include "FixtureMountTable.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString kProfile = QStringLiteral("lcdprofile");
const QString kUser = QStringLiteral("del@example.com");

// SetUp writes only the folders and the drive file. A test then mounts the drive, fills the
// catalogue through LocalDBQueueWrapper, calls remove() and compares what files() reads back.
class LocalCatalogueDeleteRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AccountKind::install();
        home = root.makeDir("/home/" + kProfile);
        drive = root.makeDir("/media/" + kProfile + "/drive");
        index = drive + "/.SolvaneCatalogue/" + kUser;
        QFile f(home + "/.local/share/Solvane/Accounts/" + kUser + "/LocalRestoreDrive.txt");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // f is closed, and so flushed, when it goes out of scope at the end of SetUp, before a
        // test body can read, move or remove the file.
        f.write(drive.toUtf8() + "\n");
    }
    void TearDown() override { Volumes::setSources({}); }
    // Only the mount table changes: the drive's folder and its databases stay on disk, so a
    // refusal after mountDrive(false) can't come from missing files.
    void mountDrive(bool mounted) { ASSERT_TRUE(useFixtureMountTable(root, mounted ? drive : QString())); }
    // The encrypted name is built from the part after the last slash, so "/Mac/a_b/1.txt" gets
    // "enc-1.txt".
    static LocalIndexRow row(const QString &path)
    {
        LocalIndexRow r;
        r.storedPath = path;
        r.modificationDate = QStringLiteral("01/02/2026 10:00:00");
        r.size = 5;
        r.folderId = QStringLiteral("fid");
        r.mpcName = QStringLiteral("Mac");
        r.encName = QStringLiteral("enc-") + path.section(u'/', -1);
        return r;
    }
    // Reads the catalogue with plain SQL instead of through the code under test. Folder and file
    // names are stored with their quotes, so 2.txt in /Mac/aXb/ comes back as '/Mac/aXb/''2.txt'.
    // The inner join leaves out folders without files, and the sorting keeps comparisons
    // independent of insertion order.
    QStringList files()
    {
        Database db(index + "/" + kUser + ".hvenc");
        EXPECT_TRUE(db.open());
        QStringList out;
        ResultSet rows = db.executeQuery(
            QStringLiteral("SELECT d.NAME || f.NAME FROM hvfile f JOIN hvfolder d USING (DIRID) ORDER BY 1"));
        while (rows.next())
            out << rows.stringForColumnIndex(0);
        return out;
    }
    // The message carries the paths, account and profile but no drive, which the request has to
    // find for itself.
    bool remove(const QStringList &paths, QString *why = nullptr)
    {
        return LocalCatalogueDelete::deleteRecordInLocalDB(
            processOperationsContext(),
            *DeleteFilesFromDBMessage::fromData(QVariantMap{{"deleteArray", paths}, {"UserName", kUser}, {"Profile", kProfile}}),
            why);
    }

    TestRoot root;
    QString home, drive, index;
};

} // namespace

TEST_F(LocalCatalogueDeleteRequest, RemovesTheChosenEntriesAfterMergingWhatWasPending)
{
    mountDrive(true);
    LocalDBQueueWrapper writer(index, kUser, false, drive);
    // The names are picked to catch careless SQL. In a LIKE pattern the _ of a_b also matches aXb,
    // and 5%.txt also matches 55.txt, while the quote in it's would end a string literal early.
    // deep/3.txt checks that a folder delete reaches its subfolders.
    ASSERT_TRUE(writer.updateLocalDatabase({row("/Mac/a_b/1.txt"), row("/Mac/aXb/2.txt"), row("/Mac/a_b/deep/3.txt"),
                                            row("/Mac/it's/4.txt"), row("/Mac/x/5%.txt"), row("/Mac/x/55.txt")}));
    // A backup's rows still waiting in a finished temporary database.
    {
        LocalSVDatabaseWrapper pending;
        pending.setIsDedupServer(false);
        ASSERT_TRUE(pending.initializeDatabaseAtPath(index, kUser, false));
        ASSERT_TRUE(pending.insertRecord({QStringLiteral("/Mac/a_b/6.txt"), QStringLiteral("01/02/2026 10:00:00"), 5,
                                          QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                          QStringLiteral("NA"), 1, QStringLiteral("fid"), QStringLiteral("Mac"),
                                          QStringLiteral("enc-6")}));
        // The row is committed and the database closed before the request, which has to find it on
        // disk.
        pending.commitTransaction();
        pending.unInitializeDatabase();
    }
    QString why;
    ASSERT_TRUE(remove({"/Mac/a_b/", "/Mac/x/5%.txt", "/Mac/it's/4.txt"}, &why)) << why.toStdString();
    // Had the merge come after the delete, /Mac/a_b/6.txt would be listed here.
    EXPECT_EQ(files(), (QStringList{"'/Mac/aXb/''2.txt'", "'/Mac/x/''55.txt'"}));
    // 6.txt would also be absent if it had never been merged, so the check that no .hvt file
    // remains is needed as well.
    EXPECT_TRUE(QDir(index).entryList({"*.hvt"}, QDir::Files).isEmpty()) << "the pending database was not merged";
}

TEST_F(LocalCatalogueDeleteRequest, NothingChangesWithoutAMountedDriveOrThroughALinkedDriveFile)
{
    mountDrive(true);
    LocalDBQueueWrapper writer(index, kUser, false, drive);
    ASSERT_TRUE(writer.updateLocalDatabase({row("/Mac/a/1.txt")}));
    const QStringList before = files();

    mountDrive(false);
    EXPECT_FALSE(remove({"/Mac/a/"}));
    mountDrive(true);
    EXPECT_EQ(files(), before);

    // The drive file replaced by a link to a file naming the same drive.
    const QString driveFile = home + "/.local/share/Solvane/Accounts/" + kUser + "/LocalRestoreDrive.txt";
    const QString elsewhere = root.makeDir("/etc") + "/drive.txt";
    // Moving the file keeps its content, so the link is the only thing that differs from a request
    // that works.
    ASSERT_TRUE(QFile::rename(driveFile, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, driveFile));
    EXPECT_FALSE(remove({"/Mac/a/"}));
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(remove({}));
}

TEST_F(LocalCatalogueDeleteRequest, WithoutTheProfilesDriveFileTheConsoleUsersNamesTheDrive)
{
    mountDrive(true);
    LocalDBQueueWrapper writer(index, kUser, false, drive);
    ASSERT_TRUE(writer.updateLocalDatabase({row("/Mac/a/1.txt"), row("/Mac/b/2.txt")}));
    ASSERT_TRUE(QFile::remove(home + "/.local/share/Solvane/Accounts/" + kUser + "/LocalRestoreDrive.txt"));
    const QString console = QStringLiteral("lcdconsole");
    QFile f(root.makeDir("/home/" + console) + "/.local/share/Solvane/Accounts/" + kUser + "/LocalRestoreDrive.txt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Unlike in SetUp, f lives until the end of the test, so it must be closed by hand or the line
    // could still sit in its buffer when the request reads the file.
    f.write(drive.toUtf8() + "\n");
    f.close();

    // Nobody at the console: no drive is known.
    qputenv("SOLVANE_CONSOLE_USER", "");
    EXPECT_FALSE(remove({"/Mac/a/"}));
    qputenv("SOLVANE_CONSOLE_USER", console.toUtf8());
    QString why;
    EXPECT_TRUE(remove({"/Mac/a/"}, &why)) << why.toStdString();
    // The environment belongs to the whole process and would reach later tests. The checks above
    // are EXPECTs, which don't return on failure, so this line is still reached.
    qunsetenv("SOLVANE_CONSOLE_USER");
    EXPECT_EQ(files(), QStringList{"'/Mac/b/''2.txt'"});
}
