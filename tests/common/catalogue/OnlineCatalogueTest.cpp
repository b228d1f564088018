// The older online catalogue: merges of temporary databases and the
// archive-cleanup scan, which must never report the files of a drive that
// is not mounted (or that cannot be read) as deleted.
#include "TestRoot.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives an empty list, just like an empty file, so a missing list
// shows up as a failed comparison in the caller. Skipping empty parts drops the piece after the
// last newline: "a\nb\n" gives two entries.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The clock and the volume sources are set through static calls and would outlast a test, so the
// fixture resets both after each one. The catalogue itself lives under the test's own TestRoot.
class OnlineCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&clock);
        // The helpers append "alice.hv" straight to this path, so it must end with a slash.
        folder = root.file(QStringLiteral("/home/alice/.local/share/Solvane/Accounts/alice/LDB")) + QLatin1Char('/');
    }
    void TearDown() override
    {
        // gtest runs TearDown after a failed assertion too, so neither a test's mount table nor a
        // pointer to this fixture's clock, which dies with it, is left for the next test.
        Volumes::setSources({});
        Timing::setClock(nullptr);
    }
    // Writes rows into a new temporary database and merges it.
    void merge(const QList<QVariantList> &rows)
    {
        // The first wrapper fills the temporary database and closes it before a second one merges
        // it into the catalogue. A failed ASSERT leaves only this function; the calling test goes
        // on with the failure recorded.
        SVDatabaseWrapper temp;
        ASSERT_TRUE(temp.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        for (const QVariantList &r : rows)
            ASSERT_TRUE(temp.insertValues(r, QStringLiteral("FILE_TABLE_TEMP")));
        temp.unInitializeDatabase();
        SVDatabaseWrapper merger;
        ASSERT_TRUE(merger.cleanupDatabaseAtPath(folder, QStringLiteral("alice")));
    }
    QStringList paths()
    {
        Database db(folder + QStringLiteral("alice.hv"));
        // ASSERT cannot be used in a function that returns a value, so a failed open is only
        // recorded.
        EXPECT_TRUE(db.openWithOutKey());
        QStringList out;
        // Each row becomes one string of path, size and BKSET_LMD, and the sort makes the
        // comparison independent of the order in which rows were merged.
        ResultSet r = db.executeQuery(QStringLiteral("SELECT FILEPATH || ' ' || FILE_SIZE || ' ' || BKSET_LMD FROM FILE_TABLE ORDER BY FILEPATH"));
        while (r.next())
            out << r.stringForColumnIndex(0);
        return out;
    }
    static QVariantList op(const char *type, const QString &path, qint64 size = 1)
    {
        // The seventh value tells the merge what to do with the row, and the eighth, "t1", is what
        // an inserted row later shows as BKSET_LMD.
        return {path, QStringLiteral("2026/01/01 00:00:00"), size, QStringLiteral("NA"), QStringLiteral("NA"), false,
                QString::fromLatin1(type), QStringLiteral("t1"), QStringLiteral("t2")};
    }

    // A catalogue of the older six-column layout, its last column given.
    void oldCatalogue(const QString &sixthColumn, const QString &row = QString())
    {
        // No wrapper has run yet, so the folder must be made here. Callers wrap this helper in
        // ASSERT_NO_FATAL_FAILURE so that a failed step also ends the test.
        ASSERT_TRUE(QDir().mkpath(folder));
        Database old(folder + QStringLiteral("alice.hv"));
        ASSERT_TRUE(old.openWithOutKey());
        ASSERT_TRUE(old.executeUpdate(QStringLiteral("CREATE TABLE FILE_TABLE(FILEPATH char(1024) primary key,FILE_LMD char(256),"
                                                     "FILE_SIZE __int64, ENC_METHOD char(3), ENC_PSWD char(300), %1)")
                                          .arg(sixthColumn)));
        if (!row.isEmpty())
            ASSERT_TRUE(old.executeUpdate(row));
    }

    Timing::FakeClock clock;
    TestRoot root;
    QString folder;
};

TEST_F(OnlineCatalogueTest, MergeUpgradesUpdatesAndDeletesExactSubtrees)
{
    ASSERT_NO_FATAL_FAILURE(oldCatalogue(QStringLiteral("FILE_OR_FOLDER bool"),
                                         QStringLiteral("INSERT INTO FILE_TABLE VALUES('\\\\Mac\\keep', '', 1, 'NA', 'NA', 0)")));
    // The folder name holds an underscore, which SQL LIKE takes as any one character: a plain
    // pattern for a_b would also match aXb. The row below aXb must therefore survive the DELETE.
    const QString ab = SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac/a_b/"), false);
    merge({op("INSERT", SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac/a_b/x"), false)),
           op("INSERT", SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac/aXb/y"), false)),
           op("INSERT", SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac/it's"), false))});
    // An UPDATE changes a catalogued row and never adds an uncatalogued one.
    merge({op("INSERT", SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac/it's"), false), 9),
           op("DELETE", ab), op("UPDATE", QStringLiteral("\\\\Mac\\keep"), 7),
           op("UPDATE", SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac/new"), false), 4)});
    // In the second merge the INSERT for a path already present takes its size from 1 to 9, the
    // DELETE removes a_b\x but not aXb\y, and the UPDATE takes keep from 1 to 7. keep shows NA in
    // BKSET_LMD, a column its old table lacked, although the UPDATE carried "t1". The apostrophe
    // is stored doubled.
    EXPECT_EQ(paths(), (QStringList{QStringLiteral("\\\\Mac\\aXb\\y 1 t1"), QStringLiteral("\\\\Mac\\it''s 9 t1"),
                                    QStringLiteral("\\\\Mac\\keep 7 NA")}));
    // The way back drops the leading backslashes, turns the others into slashes and makes the
    // doubled apostrophe single again, so the result has no leading slash.
    EXPECT_EQ(SVDatabaseWrapper::ldbMacPathForString(QStringLiteral("\\\\Mac\\it''s"), false), QStringLiteral("Mac/it's"));
    EXPECT_EQ(SVDatabaseWrapper::ldbMacPathForString(QStringLiteral("\\\\"), false), QString());
    EXPECT_EQ(SVDatabaseWrapper::decryptPath(SVDatabaseWrapper::encryptPath(QStringLiteral("/a/it's"))), QStringLiteral("/a/it's"));
}

// A six-column catalogue whose upgrade cannot be completed: the failure
// comes back through the error text and the merge still goes on.
TEST_F(OnlineCatalogueTest, AFailedUpgradeIsReportedAndTheMergeGoesOn)
{
    // The table has six columns like an older catalogue, but the sixth already bears the name that
    // the error text must mention.
    ASSERT_NO_FATAL_FAILURE(oldCatalogue(QStringLiteral("SYNC_DATE char(50)")));
    // merge() is not used here because it passes no error pointer and asserts that the merge
    // succeeds.
    SVDatabaseWrapper temp;
    ASSERT_TRUE(temp.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
    ASSERT_TRUE(temp.insertValues(op("INSERT", QStringLiteral("\\\\Mac\\x"), 3), QStringLiteral("FILE_TABLE_TEMP")));
    temp.unInitializeDatabase();
    QString error;
    SVDatabaseWrapper().cleanupDatabaseAtPath(folder, QStringLiteral("alice"), &error);
    EXPECT_TRUE(error.contains(QStringLiteral("SYNC_DATE"), Qt::CaseInsensitive)) << error.toStdString();
    Database db(folder + QStringLiteral("alice.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    // The table made above had no BKSET_LMD, so finding it shows that the trouble with SYNC_DATE
    // did not keep this column from being added.
    EXPECT_TRUE(db.columnExists(QStringLiteral("BKSET_LMD"), QStringLiteral("FILE_TABLE")));
}

// A share mounted as a volume: its missing files are out of reach, not
// gone, whatever its kind; the same volume as a local disk lists them.
TEST_F(OnlineCatalogueTest, AFileMissingFromAShareIsNeverGone)
{
    const QString share = root.makeDir(QStringLiteral("/media/alice/Share"));
    // The path is only named, never created, so the file is missing in every round and just the
    // file system type differs.
    const QString gone = share + QStringLiteral("/gone.txt");
    for (const char *type : {"fuse.rclone", "fuse.s3fs", "smbfs", "afs", "fuse.foo", "ext4"}) {
        SCOPED_TRACE(type);
        // In the mountinfo layout the fifth field is the mount point and the first one after the
        // dash is the file system type; these two are filled in for the share. The first line puts
        // the root on a local disk.
        const QString table = QStringLiteral("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n90 22 0:50 / %1 rw - %2 server:/x rw\n")
                                  .arg(share, QLatin1String(type));
        Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), table.toUtf8()), QString()});
        SVDatabaseWrapper scan;
        // An empty result means the file is not reported as gone, which is expected for each type
        // but ext4. QByteArray compares the text, where two char pointers would compare addresses.
        EXPECT_EQ(scan.getFileToDelete(gone).isEmpty(), QByteArray(type) != "ext4");
    }
}

TEST_F(OnlineCatalogueTest, ArchiveCleanupCountsOnlyFilesReallyGone)
{
    // One drive mounted, one whose folder stayed behind after unplugging.
    const QString table = QStringLiteral("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                         "90 22 8:17 / %1 rw - vfat /dev/sdb1 rw\n")
                              .arg(root.file(QStringLiteral("/media/alice/Stick")));
    Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), table.toUtf8()), QString()});
    // This folder exists but has no line in the mount table, so a.txt below it must not count as
    // deleted.
    root.makeDir(QStringLiteral("/media/alice/Gone"));
    const QString present = root.writeFile(QStringLiteral("/media/alice/Stick/present.txt"), "x");
    const QString gone = root.file(QStringLiteral("/media/alice/Stick/gone.jpg"));
    const QString unplugged = root.file(QStringLiteral("/media/alice/Gone/a.txt"));
    // secret.txt is never created, but with mode 0 on its folder an ordinary user gets a
    // permission error instead of "not found". The mode stays 0 through merge and scan and is put
    // back before the checks.
    const QString locked = root.makeDir(QStringLiteral("/home/alice/locked")) + QStringLiteral("/secret.txt");
    ::chmod(QFile::encodeName(QFileInfo(locked).path()).constData(), 0);

    QList<QVariantList> rows;
    for (const QString &p : {present, gone, unplugged, locked})
        rows << op("INSERT", SVDatabaseWrapper::ldbWindowsPathWithString(QStringLiteral("/Mac") + p, false));
    merge(rows);

    SVDatabaseWrapper scan;
    // The rows were stored under "/Mac" plus the local path. With the same prefix set here, the
    // lists name the local paths without it.
    scan.setMpcName(QStringLiteral("/Mac"));
    const QString lists = root.file(QStringLiteral("/lists"));
    scan.setListFiles(lists + QStringLiteral("/deleted.txt"), lists + QStringLiteral("/considered.txt"),
                      lists + QStringLiteral("/thumbs.txt"));
    scan.SelectAllFilesWithPathLike(folder, QStringLiteral("alice"), QStringLiteral("\\\\Mac"));
    ::chmod(QFile::encodeName(QFileInfo(locked).path()).constData(), 0700);

    EXPECT_EQ(readLines(lists + QStringLiteral("/considered.txt")).size(), 4);
    // The list is compared in order, so the extra entry for root has to come after this one.
    QStringList expectedDeleted{gone};
    if (::geteuid() == 0)   // root reads through the locked folder and sees it missing
        expectedDeleted << locked;
    EXPECT_EQ(readLines(lists + QStringLiteral("/deleted.txt")), expectedDeleted);
    // One deleted .jpg gives three thumbnail names. secret.txt gives none, even when root finds it
    // missing.
    EXPECT_EQ(readLines(lists + QStringLiteral("/thumbs.txt")),
              (QStringList{gone + QStringLiteral("_THINT"), gone + QStringLiteral("_THSML"), gone + QStringLiteral("_THTIN")}));
    // In Qt's permission flags 0x0077 covers group and others: mode 0600 leaves 0, while 0640
    // would leave 0x0040 and fail.
    EXPECT_EQ(QFileInfo(lists + QStringLiteral("/deleted.txt")).permissions() & 0x0077, 0);

    // Without a readable mount table nothing at all is gone.
    Volumes::setSources({root.file(QStringLiteral("/fixture/none")), QString()});
    // The same path was reported as gone above, so only the missing mount table can change the
    // answer.
    SVDatabaseWrapper blind;
    EXPECT_TRUE(blind.getFileToDelete(gone).isEmpty());
}

} // namespace
