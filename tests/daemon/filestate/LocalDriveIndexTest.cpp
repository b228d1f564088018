// The index of a local backup drive and its batch writer, on fixture
// mount tables: nothing is made unless the drive is mounted, names keep
// their case and their wildcards, and a batch that could not be written is
// written again at the end.
#include "filestate/LocalDBQueueWrapper.h"
#include "filestate/LocalSolvaneDBManager.h"

#include "platform/Volumes.h"

#include "FixtureMountTable.h"
#include "TestRoot.h"
#include "TmpfsDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Rows : CatalogueQueryDelegate {
    void queryFinishedWithOutput(const QVariant &output) override { rows = output.toList(); }
    void queryFailedWithError(const QString &) override { failed = true; }
    QStringList names() const
    {
        QStringList out;
        for (const QVariant &r : rows)
            out << r.toMap().value("encFilename").toString();
        out.sort();
        return out;
    }
    QVariantList rows;
    bool failed = false;
};

class LocalDriveIndex : public ::testing::Test {
protected:
    void TearDown() override { Volumes::setSources({}); }
    void mountDrive(bool mounted) { ASSERT_TRUE(useFixtureMountTable(root, mounted ? drive : QString())); }
    static LocalIndexRow row(const QString &path, const QString &enc, qint64 version = 1)
    {
        LocalIndexRow r;
        r.storedPath = path;
        r.modificationDate = QStringLiteral("01/02/2026 10:00:00");
        r.size = 5;
        r.version = version;
        r.folderId = QStringLiteral("fid");
        r.mpcName = QStringLiteral("Mac");
        r.encName = enc;
        return r;
    }
    int select(LocalDBQueueWrapper &index, int type, const QVariant &data, Rows *out)
    {
        return index.selectQueryLocalDatabase({{"operationType", type}, {"data", data}}, out) ? 1 : 0;
    }

    TestRoot root;
    QString drive = root.makeDir("/media/bob/drive");
    QString indexFolder = drive + QStringLiteral("/.SolvaneCatalogue/bob@example.com");
};

TEST_F(LocalDriveIndex, NothingIsMadeOnADriveThatIsNotMounted)
{
    mountDrive(false);
    LocalDBQueueWrapper index(indexFolder, "bob@example.com", false, drive);
    EXPECT_FALSE(index.open());
    EXPECT_FALSE(index.updateLocalDatabase({row("/Mac/home/bob/a.txt", "e1")}));
    Rows rows;
    EXPECT_EQ(select(index, LocalDBQueueWrapper::FolderRestore, "/Mac/home/bob", &rows), 0);
    EXPECT_TRUE(QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(LocalDriveIndex, ALinkOnTheDriveIsNotFollowed)
{
    mountDrive(true);
    const QString elsewhere = root.makeDir("/etc/elsewhere");
    ASSERT_TRUE(QFile::link(elsewhere, drive + QStringLiteral("/.SolvaneCatalogue")));
    LocalDBQueueWrapper index(indexFolder, "bob@example.com", false, drive);
    EXPECT_FALSE(index.open());
    EXPECT_FALSE(index.updateLocalDatabase({row("/Mac/home/bob/a.txt", "e1")}));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(LocalDriveIndex, FoldersKeepTheirCaseAndWildcardsAndRowsUpdateInPlace)
{
    mountDrive(true);
    LocalDBQueueWrapper index(indexFolder, "bob@example.com", false, drive);
    ASSERT_TRUE(index.updateLocalDatabase({row("/Mac/d/a_b/x", "ab"), row("/Mac/d/aXb/x", "aXb"), row("/Mac/d/A/x", "A"),
                                           row("/Mac/d/a/x", "a"), row("/Mac/d/a%/x", "pct"),
                                           row("/Mac/d/no id", QString())}));
    EXPECT_EQ(QFileInfo(index.indexPath()).permissions() & 0777 & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(indexFolder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const struct {
        QString folder;
        QStringList found;
    } cases[] = {
        {"/Mac/d/a_b", {"ab"}}, {"/Mac/d/aXb", {"aXb"}}, {"/Mac/d/A", {"A"}}, {"/Mac/d/a", {"a"}}, {"/Mac/d/a%", {"pct"}},
        {"/Mac/d", {"A", "a", "aXb", "ab", "pct"}},
    };
    for (const auto &c : cases) {
        Rows rows;
        ASSERT_EQ(select(index, LocalDBQueueWrapper::FolderRestore, c.folder, &rows), 1);
        EXPECT_EQ(rows.names(), c.found) << c.folder.toStdString();
    }
    Rows given;
    ASSERT_EQ(select(index, LocalDBQueueWrapper::GivenFiles, QVariantMap{{"/Mac/d/A", QVariantList{"x"}}}, &given), 1);
    EXPECT_EQ(given.names(), QStringList{"A"});

    // The same file again: version 3 replaces, a later version 1 keeps 3.
    ASSERT_TRUE(index.updateLocalDatabase({row("/Mac/d/A/x", "A2", 3)}));
    ASSERT_TRUE(index.updateLocalDatabase({row("/Mac/d/A/x", "A3", 1)}));
    Rows again;
    ASSERT_EQ(select(index, LocalDBQueueWrapper::FolderRestore, "/Mac/d/A", &again), 1);
    ASSERT_EQ(again.rows.size(), 1);
    EXPECT_EQ(again.rows.first().toMap().value("encFilename").toString(), "A3");
    EXPECT_EQ(again.rows.first().toMap().value("VersionInfo").toString(), "3");

    // Deleting a_b takes neither aXb nor a.
    ASSERT_TRUE(index.deleteFromLocalDatabase({"/Mac/d/a_b/"}));
    Rows rest;
    ASSERT_EQ(select(index, LocalDBQueueWrapper::FolderRestore, "/Mac/d", &rest), 1);
    EXPECT_EQ(rest.names(), (QStringList{"A3", "a", "aXb", "pct"}));
}

TEST_F(LocalDriveIndex, ARestoreSearchFindsOnlyFilesBelowItsFolder)
{
    // A search from /Mac/a: files only (a folder row has nothing to
    // restore), and none outside /Mac/a, even without the contextual flag.
    mountDrive(true);
    LocalDBQueueWrapper index(indexFolder, "bob@example.com", false, drive);
    ASSERT_TRUE(index.updateLocalDatabase({row("/Mac/a/c.txt", "ac"), row("/Mac/a/b/C.TXT", "abC"),
                                           row("/Mac/other/c.txt", "oc"), row("/Mac/ab/c.txt", "abc"),
                                           row("/Mac/a/key_dir/x", "kx"), row("/Mac/a/keyXdir/y", "ky"),
                                           row("/Mac/c.txt.d/z", "cz")}));
    const struct {
        QString key;
        QStringList found;
    } cases[] = {
        {"c.txt", {"/Mac/a/b/C.TXT", "/Mac/a/c.txt"}},   // letter case ignored
        {"key_", {"/Mac/a/key_dir/x"}},                   // "_" is no wildcard
        {"c.txt.d", {}},                                  // matches only outside
    };
    for (const auto &c : cases) {
        Rows rows;
        ASSERT_EQ(select(index, LocalDBQueueWrapper::Search,
                         QVariantMap{{"SearchKey", c.key}, {"PathRootForSearch", "/Mac/a"}}, &rows),
                  1);
        ASSERT_FALSE(rows.failed) << c.key.toStdString();
        QStringList found;
        for (const QVariant &r : rows.rows) {
            EXPECT_EQ(r.toMap().value("FileType").toString(), "F") << r.toMap().value("FileName").toString().toStdString();
            found << r.toMap().value("FileName").toString();
        }
        found.sort();
        EXPECT_EQ(found.join(", ").toStdString(), c.found.join(", ").toStdString()) << c.key.toStdString();
    }
}

// Which reported files become rows, and in what stored form: the engines'
// own temporary files and files gone since never; an index list that is
// gone still, with the size reported and the time of the write.
TEST_F(LocalDriveIndex, ReportedFilesBecomeRowsOnlyWhenTheyCanBeRestored)
{
    const QString source = root.makeDir("/home/bob/rows");
    {
        QFile f(source + "/kept.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
    }
    const struct {
        const char *name;
        QString path;
        bool dedup;
        bool row;
        QString stored;
        qint64 size;
    } cases[] = {
        {"stored file", source + "/kept.txt", false, true, "/Mac" + source + "/kept.txt", 5},
        {"dedup form", source + "/kept.txt", true, true, "/DEV1" + source + "/kept.txt", 5},
        {"engine's temporary file", "/private/tmp/x.txt", false, false, {}, 0},
        {"gone since", source + "/gone.txt", false, false, {}, 0},
        {"index list gone", source + "/.__x.idxlist", false, true, "/Mac" + source + "/.__x.idxlist", 77},
    };
    for (const auto &c : cases) {
        LocalSolvaneDBManager manager(indexFolder, drive, "bob@example.com", "Mac", c.dedup);
        LocalSolvaneDBManager::BackedUpFile file;
        file.filename = c.path;
        file.reportedSize = 77;
        file.mpcName = "DEV1";
        const std::optional<LocalIndexRow> row = manager.rowForFile(file);
        ASSERT_EQ(row.has_value(), c.row) << c.name;
        if (!row)
            continue;
        EXPECT_EQ(row->storedPath, c.stored) << c.name;
        EXPECT_EQ(row->size, c.size) << c.name;
        EXPECT_FALSE(row->modificationDate.isEmpty()) << c.name;
    }
}

TEST_F(LocalDriveIndex, ABatchStartsAtItsSizeAndAFailedOneIsWrittenAtTheEnd)
{
    // Every account writes a batch at the 1,001st waiting file, not before.
    struct Case {
        bool dedup;
        int batch;
    };
    for (const Case c : {Case{false, 1001}, Case{true, 1001}}) {
        SCOPED_TRACE(c.dedup ? "dedup" : "ordinary");
        const QString user = c.dedup ? "dee@example.com" : "bob@example.com";
        const QString source = root.makeDir(c.dedup ? "/home/bob/dedup" : "/home/bob/src");
        for (int i = 0; i <= c.batch; ++i) {
            QFile f(source + QStringLiteral("/f%1").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        const QString indexFile = indexFolder + "/" + user + ".hvenc";
        // The drive is away while the first batch runs.
        mountDrive(false);
        {
            LocalSolvaneDBManager manager(indexFolder, drive, user, "Mac", c.dedup);
            auto file = [&](int i) {
                LocalSolvaneDBManager::BackedUpFile f;
                f.filename = source + QStringLiteral("/f%1").arg(i);
                f.checkSum = QStringLiteral("sum%1").arg(i);
                f.folderID = "fid";
                f.mpcName = "Mac";
                f.encFilename = QStringLiteral("e%1").arg(i);
                return f;
            };
            for (int i = 0; i < c.batch - 1; ++i)
                manager.addBackedUpFile(file(i));
            // A file reported twice counts once.
            manager.addBackedUpFile(file(0));
            EXPECT_EQ(manager.waitingCount(), c.batch - 1);
            manager.addBackedUpFile(file(c.batch - 1));
            EXPECT_EQ(manager.waitingCount(), 0);
            manager.addBackedUpFile(file(c.batch));
            // The flush waits for the running batch; with the drive still
            // away nothing is written and nothing lands under the mount
            // folder.
            EXPECT_FALSE(manager.addFilesToDB());
            EXPECT_EQ(manager.unwrittenCount(), c.batch + 1);
            EXPECT_FALSE(QFileInfo::exists(indexFile));
            if (!c.dedup)
                EXPECT_TRUE(QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

            mountDrive(true);
            EXPECT_TRUE(manager.addFilesToDB());
            EXPECT_EQ(manager.unwrittenCount(), 0);
        }
        LocalDBQueueWrapper index(indexFolder, user, c.dedup, drive);
        Rows rows;
        ASSERT_EQ(select(index, LocalDBQueueWrapper::FolderRestore, "/Mac" + source, &rows), 1);
        EXPECT_EQ(rows.rows.size(), c.batch + 1);
    }

    LocalSolvaneDBManager names(indexFolder, drive, "bob@example.com", "/Mac's", false);
    EXPECT_EQ(names.ldbWindowsPathWithString(QString(), true), QStringLiteral("\\\\Mac''s"));
}

} // namespace

// A Wi-Fi piece goes into the catalogue only when it is released: by its
// own number ("1" never takes "10"), at any depth below the catalogue
// folder, renamed "<date>.hvt" and merged by the index, which removes it. A
// piece still being written is kept and listed; one released but left
// unmerged by an interrupted run goes in with the next release.
TEST_F(LocalDriveIndex, AWifiPieceIsMergedOnlyWhenItsOwnNumberIsReleased)
{
    mountDrive(true);
    LocalDBQueueWrapper index(indexFolder, "bob@example.com", false, drive);
    QString one, ten, nested, running, leftover;
    ASSERT_TRUE(index.writePiece({row("/Mac/d/one/x", "p1"), row("/Mac/d/one/gone", "g1")}, "1", &one));
    ASSERT_TRUE(index.writePiece({row("/Mac/d/ten/x", "p10")}, "10", &ten));
    EXPECT_TRUE(one.endsWith(".hvt.wifi_1")) << one.toStdString();
    EXPECT_FALSE(index.writePiece({row("/Mac/d/bad/x", "b")}, "1/../x", nullptr));
    // Pieces an interrupted run left below the folder: complete in a nested
    // folder, one still being written, one released but not merged.
    ASSERT_TRUE(index.writePiece({row("/Mac/d/nested/x", "n1")}, "1", &nested));
    ASSERT_TRUE(QDir().mkpath(indexFolder + "/older/deeper"));
    ASSERT_TRUE(QFile::rename(nested, indexFolder + "/older/deeper/" + QFileInfo(nested).fileName()));
    nested = indexFolder + "/older/deeper/" + QFileInfo(nested).fileName();
    ASSERT_TRUE(index.writePiece({row("/Mac/d/running/x", "r1")}, "1", &running));
    ASSERT_TRUE(QFile::rename(running, running + ".progress"));
    running += ".progress";
    ASSERT_TRUE(index.writePiece({row("/Mac/d/left/x", "l5")}, "5", &leftover));
    ASSERT_TRUE(QFile::rename(leftover, leftover.chopped(7)));
    QStringList waiting{one, ten, nested};
    waiting.sort();
    ASSERT_EQ(index.waitingPieces(), waiting);
    auto listed = [&](const QString &folder) {
        Rows rows;
        EXPECT_EQ(select(index, LocalDBQueueWrapper::FolderRestore, "/Mac/d/" + folder, &rows), 1);
        return rows.names();
    };
    EXPECT_TRUE(listed("one").isEmpty());

    ASSERT_TRUE(index.takeOutOfPiece(one, {"/Mac/d/one/gone"}));
    EXPECT_EQ(index.releasePieces("1"), 2);
    EXPECT_EQ(listed("one"), QStringList{"p1"});
    EXPECT_EQ(listed("nested"), QStringList{"n1"});
    EXPECT_EQ(listed("left"), QStringList{"l5"});
    EXPECT_TRUE(listed("ten").isEmpty());
    EXPECT_TRUE(listed("running").isEmpty());
    EXPECT_EQ(index.waitingPieces(), QStringList{ten});
    EXPECT_EQ(index.progressPieces(), QStringList{running});
    for (const QString &path : filesBelow(indexFolder))
        EXPECT_FALSE(path.endsWith(".hvt")) << path.toStdString();

    // A piece whose files never arrived goes unmerged.
    index.dropPiece(ten);
    EXPECT_TRUE(index.waitingPieces().isEmpty());
    EXPECT_EQ(index.releasePieces(QString()), 0);
    EXPECT_TRUE(listed("ten").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(running));
}

// A drive that belongs to a user gets its index as that user's (folder
// and file), so the user's own programs can browse it; root's drive keeps
// a root index.
TEST_F(LocalDriveIndex, AUsersDriveGetsTheIndexAsTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing files to another user needs root";
    mountDrive(true);
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(drive).constData(), kUser, kGroup), 0);
    LocalDBQueueWrapper index(indexFolder, "bob@example.com", false, drive);
    ASSERT_TRUE(index.updateLocalDatabase({row("/Mac/home/bob/a.txt", "e1")}));
    for (const QString &path : {indexFolder, index.indexPath()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_uid, kUser) << path.toStdString();
        EXPECT_EQ(st.st_gid, kGroup) << path.toStdString();
        EXPECT_EQ(st.st_mode & 0077, 0u) << path.toStdString();
    }
    // Root's own drive: nothing is handed over.
    ASSERT_EQ(::chown(QFile::encodeName(drive).constData(), 0, 0), 0);
    const QString other = drive + QStringLiteral("/.SolvaneCatalogue/ann@example.com");
    LocalDBQueueWrapper rootIndex(other, "ann@example.com", false, drive);
    ASSERT_TRUE(rootIndex.updateLocalDatabase({row("/Mac/home/ann/b.txt", "e2")}));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(rootIndex.indexPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}
