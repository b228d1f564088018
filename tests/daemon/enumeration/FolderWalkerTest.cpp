// The folder walker on a real fixture tree: trash folders, a kernel file
// system mounted inside the set, another file system mounted inside it, a
// folder nobody may list (walked with an unprivileged file-system uid) and
// a symbolic link to a folder; then the same tree through the enumerator
// into a real index; and the walker's pauses.
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/FolderEnumerator.h"

#include "db/Database.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>

#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

struct Recorder : FolderEnumeratorDelegate {
    QStringList found;
    QStringList missing;
    int ends = 0;
    void didFoundFile(const QString &path) override { found << path; }
    void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &path) override { missing << path; }
    void didEndCalculation() override { ++ends; }
};

void touch(const QString &path)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// Runs fn on a thread whose file-system uid is nobody's, so that the
// permission bits apply even when the tests run as root.
template <class Fn>
void asUnprivileged(Fn fn)
{
    std::thread([&] {
        ::setfsgid(65534);
        ::setfsuid(65534);
        fn();
        ::setfsuid(0);
        ::setfsgid(0);
    }).join();
}

class FolderWalker : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        set = root.makeDir("/home/walker/set");
        // Trash by folder and by name: a name beginning ".Trash" is trash
        // wherever it lies, and so is every file below a folder whose name
        // begins so, even one the walk enters (".Trashy").
        for (const char *f : {"a.txt", "docs/b.txt", ".Trash/t.txt", ".Trash-1000/files/u.txt", "locked/inner.txt",
                              "sub/.Trashes/v.txt", "docs/.Trashfile", "docs/.Trashes", "docs/x.Trash", ".Trashy/w.txt",
                              ".Trashy/deeper/y.txt"})
            touch(set + u'/' + QLatin1String(f));
        QDir().mkpath(set + "/procfs");
        QDir().mkpath(set + "/disk");
        ASSERT_TRUE(QFile::link(set + "/docs", set + "/linkdir"));
        if (::geteuid() == 0) {
            mountedProc = ::mount("proc", QFile::encodeName(set + "/procfs").constData(), "proc", 0, nullptr) == 0;
            mountedDisk = ::mount("tmpfs", QFile::encodeName(set + "/disk").constData(), "tmpfs", 0, "mode=0755") == 0;
            if (mountedDisk)
                touch(set + "/disk/c.txt");
        }
        ::chmod(QFile::encodeName(set + "/locked").constData(), 0);
        // Every folder on the way must be searchable by the unprivileged uid.
        for (QString p = set; p.size() > root.path().size(); p = p.left(p.lastIndexOf(u'/')))
            ::chmod(QFile::encodeName(p).constData(), 0755);
    }
    void TearDown() override
    {
        ::chmod(QFile::encodeName(set + "/locked").constData(), 0755);
        if (mountedProc)
            ::umount2(QFile::encodeName(set + "/procfs").constData(), MNT_DETACH);
        if (mountedDisk)
            ::umount2(QFile::encodeName(set + "/disk").constData(), MNT_DETACH);
    }
    QSet<QString> expectedFiles(bool withLink) const
    {
        QSet<QString> files{set + "/a.txt", set + "/docs/b.txt", set + "/docs/x.Trash"};
        if (withLink)
            files << set + "/linkdir";
        if (mountedDisk)
            files << set + "/disk/c.txt";
        return files;
    }

    TestRoot root;
    // The profile's home exists, as it does for a real user.
    QString home = root.makeDir("/home/walker");
    QString set;
    bool mountedProc = false;
    bool mountedDisk = false;
};

TEST_F(FolderWalker, WalksTheSetWithoutTrashKernelFileSystemsOrLinksAndCollectsRefusedFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the fixture mounts file systems and changes the file-system uid";
    Recorder recorder;
    FolderEnumerator walker;
    walker.setSleeper([](double) {});
    walker.setDelegate(&recorder);
    walker.shouldEnumerateFolder(true);
    asUnprivileged([&] { walker.getFolderSizeForDedup({set, set + "/gone"}); });

    EXPECT_EQ(QSet<QString>(recorder.found.begin(), recorder.found.end()), expectedFiles(true))
        << recorder.found.join(", ").toStdString();
    EXPECT_EQ(recorder.found.size(), expectedFiles(true).size()) << "each file once";
    EXPECT_EQ(walker.permissionDeniedFolders(), QStringList{set + "/locked"});
    EXPECT_EQ(recorder.missing, QStringList{set + "/gone"});
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_TRUE(mountedProc) << "the kernel file system was not mounted, so its skip was not exercised";
}

TEST_F(FolderWalker, TheEnumeratorPutsExactlyTheWalkedFilesIntoTheIndexAndListsTheRefusedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the fixture mounts file systems and changes the file-system uid";
    const QString user = QStringLiteral("walker@example.com");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, "walker");
    auto db = std::make_shared<DataBaseController>(user, QStringLiteral("walker"), UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    DedupFileEnumeration enumerator(user, QStringLiteral("walker"), QStringLiteral("Online"));
    enumerator.setDatabaseController(db);
    enumerator.setSender([](const QVariantMap &) {});
    enumerator.walker().setSleeper([](double) {});
    // The test root lies under /tmp, which the Linux default list leaves out.
    const QString settings = Paths::homeFolder("walker") + "/.local/share/Solvane/AppDefaultSettings.plist";
    QDir().mkpath(QFileInfo(settings).path());
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{user, QVariantMap{{"Default Exclusion", QVariantMap{{"/proc", true}}}}}}));
    enumerator.excludeController().initializeExcludeDictionary();
    // The side lists are written from the walking thread.
    const QString lists = QFileInfo(enumerator.sideListPath("PermissionDeniedFolderFilePath")).path();
    QDir().mkpath(lists);
    ::chmod(QFile::encodeName(lists).constData(), 0777);
    asUnprivileged([&] { enumerator.startEnumerationForSelectedFoldersOrFiles({set}); });

    QSet<QString> indexed;
    Database read(db->dbPath());
    ASSERT_TRUE(read.openWithFlags(Database::kOpenReadOnly));
    ResultSet rows = read.executeQuery(QStringLiteral("SELECT hvfolder.NAME, hvfile.NAME FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID"));
    while (rows.next())
        indexed << rows.stringForColumnIndex(0).mid(1).chopped(1) + rows.stringForColumnIndex(1).mid(1).chopped(1);
    EXPECT_EQ(indexed, expectedFiles(false)) << "the link is walked past, never followed or indexed";
    // Read as it lies: root's own reads below a home take only the home
    // owner's files, and this test's home is root's while the walk wrote
    // as another uid.
    QFile deniedFile(enumerator.sideListPath("PermissionDeniedFolderFilePath"));
    ASSERT_TRUE(deniedFile.open(QIODevice::ReadOnly));
    const QVariant denied = PropertyList::fromData(deniedFile.readAll());
    EXPECT_EQ(denied.toStringList(), QStringList{set + "/locked"});
}

TEST(FolderWalkerPacing, PausesAfterEveryFiftyEntriesOfAFolderAndAfterEachFolder)
{
    TestRoot root;
    const QString files = root.makeDir("/pace/files");
    for (int i = 0; i < 120; ++i)
        touch(files + QStringLiteral("/f%1").arg(i));
    const QString folders = root.makeDir("/pace/folders");
    for (const char *sub : {"a", "b", "c"})
        QDir().mkpath(folders + u'/' + QLatin1String(sub));

    auto pausesOf = [](const QString &entry) {
        Recorder recorder;
        FolderEnumerator walker;
        QList<double> pauses;
        walker.setSleeper([&](double s) { pauses << s; });
        walker.setSleepForFileEnum(0.02);
        walker.setSleepForFolderEnum(0.005);
        walker.setDelegate(&recorder);
        walker.shouldEnumerateFolder(true);
        walker.getFolderSizeForDedup({entry});
        return pauses;
    };
    const QList<double> filePauses = pausesOf(files);
    EXPECT_EQ(filePauses.count(0.02), 2) << "after the 50th and the 100th entry";
    EXPECT_EQ(filePauses.count(0.005), 0);
    EXPECT_EQ(pausesOf(folders).count(0.005), 3);
}

// The date texts of the batches against QDateTime's, in zones with
// daylight-saving changes (by an hour, by half an hour, with a negative
// summer offset, on the southern half), with local mean time before 1900,
// and without any: every quarter hour of 1969 and 2024, every second of
// the two hours around each change of offset, in order and out of order.
TEST(FolderWalkerDates, DateTextsAreQDateTimesLocalTextsAcrossDaylightSavingChanges)
{
    const QByteArray oldTz = qgetenv("TZ");
    const char *zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Europe/Dublin",
                           "Australia/Sydney", "Asia/Kolkata", "Europe/Amsterdam", "UTC"};
    for (const char *zone : zones) {
        qputenv("TZ", zone);
        ::tzset();
        LocalDateTexts texts;
        QList<qint64> instants;
        for (const qint64 yearStart : {qint64(-31536000), qint64(1704067200)})
            for (qint64 t = yearStart; t < yearStart + 366 * 86400; t += 900)
                instants << t;
        // The changes of offset within those years, by their seconds.
        QList<qint64> changes;
        for (qsizetype i = 1; i < instants.size(); ++i) {
            struct tm a, b;
            const time_t x = instants[i - 1], y = instants[i];
            ::localtime_r(&x, &a);
            ::localtime_r(&y, &b);
            if (a.tm_gmtoff != b.tm_gmtoff)
                changes << instants[i];
        }
        for (const qint64 c : changes)
            for (qint64 t = c - 3600; t <= c + 3600; ++t)
                instants << t;
        instants << -2208988800LL << -1640995200LL << 0 << 2147483647LL << 2147483648LL << 4102444800LL << 253402300799LL;
        for (int pass = 0; pass < 2; ++pass) {
            for (const qint64 t : instants)
                ASSERT_EQ(texts.text(t).toStdString(), LocalDateTexts::reference(t).toStdString()) << zone << " at " << t;
            std::reverse(instants.begin(), instants.end());
        }
        if (QByteArray(zone) != "UTC" && QByteArray(zone) != "Asia/Kolkata")
            EXPECT_FALSE(changes.isEmpty()) << zone << ": no change of offset found, so none was exercised";
    }
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    ::tzset();
}

// The walk reads each file once and hands that read on: the exclusion
// test and the report get the file's type, size and date.
TEST(FolderWalkerReads, TheExclusionTestAndTheReportGetTheWalksReadOfTheFile)
{
    TestRoot root;
    const QString set = root.makeDir("/reads/set");
    touch(set + "/sub/a.txt");
    QFile f(set + "/b.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    const struct timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(set + "/b.dat").constData(), when, 0), 0);
    ASSERT_EQ(::symlink("b.dat", QFile::encodeName(set + "/link").constData()), 0);

    struct Reads : FolderEnumeratorDelegate {
        QHash<QString, WalkedFile> tested, found;
        bool shouldExcludeWalkedFile(const QString &p, const WalkedFile &file) override
        {
            tested.insert(p, file);
            return false;
        }
        void didFoundFile(const QString &) override { ADD_FAILURE() << "a file of the walk was reported by path alone"; }
        void didFoundWalkedFile(const QString &p, const WalkedFile &file) override { found.insert(p, file); }
    } reads;
    FolderEnumerator walker;
    walker.setSleeper([](double) {});
    walker.setDelegate(&reads);
    walker.shouldEnumerateFolder(true);
    walker.getFolderSizeForDedup({set});

    EXPECT_EQ(reads.found.size(), 3);
    EXPECT_EQ(QSet<QString>(reads.tested.keyBegin(), reads.tested.keyEnd()),
              (QSet<QString>{set + "/sub/a.txt", set + "/b.dat", set + "/link"}));
    const WalkedFile b = reads.found.value(set + "/b.dat");
    EXPECT_TRUE(b.known);
    EXPECT_TRUE(S_ISREG(b.mode));
    EXPECT_EQ(b.size, 5);
    EXPECT_EQ(b.mtime, 1700000000);
    EXPECT_TRUE(S_ISLNK(reads.found.value(set + "/link").mode)) << "the link itself, never its target";
}

// The reads ahead of the walk finish in any order: a folder of many files
// is read while the small ones after it are done, a long chain of folders
// waits behind a wide one, and a folder of more folders than are ever read
// ahead at once (64) is handed over in parts. With any number of helpers
// the walk reports every folder and file of such a tree, with the same
// read of each, in the order the walk without helpers reports them (the
// order the index's rows are written in).
TEST(FolderWalkerReads, HelpersReadingAheadLeaveTheWalksOrderAndLoseNoEntry)
{
    TestRoot root;
    const QString set = root.makeDir("/ahead/set");
    int made = 0;
    auto file = [&](const QString &path, int size) {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'a'));
        ++made;
    };
    for (int i = 0; i < 1500; ++i)
        file(set + QStringLiteral("/big/f%1").arg(i), i % 7);
    for (int i = 0; i < 90; ++i) {
        const QString folder = set + QStringLiteral("/wide/w%1").arg(i);
        if (i % 10 == 3) {
            QDir().mkpath(folder);   // empty
            continue;
        }
        for (int j = 0; j < (i * 7) % 23 + 1; ++j)
            file(folder + QStringLiteral("/g%1").arg(j), j);
        if (i % 9 == 0)
            file(folder + QStringLiteral("/sub/inner/h"), i);
    }
    QString chain = set + QStringLiteral("/deep");
    for (int d = 0; d < 20; ++d) {
        chain += QStringLiteral("/d%1").arg(d);
        file(chain + QStringLiteral("/c"), d);
    }
    ASSERT_EQ(::symlink("big", QFile::encodeName(set + "/link").constData()), 0);

    struct Sequence : FolderEnumeratorDelegate {
        QStringList events;
        int files = 0;
        bool shouldExcludeWalkedFolder(const QString &p, const WalkedFile &f) override
        {
            events << QStringLiteral("folder %1 %2").arg(p).arg(f.mtime);
            return false;
        }
        bool shouldExcludeWalkedFile(const QString &, const WalkedFile &) override { return false; }
        void didFoundFile(const QString &p) override { events << QStringLiteral("by path %1").arg(p); }
        void didFoundWalkedFile(const QString &p, const WalkedFile &f) override
        {
            events << QStringLiteral("file %1 %2 %3 %4").arg(p).arg(f.size).arg(f.mtime).arg(f.mode);
            ++files;
        }
    };
    auto walk = [&](int helpers) {
        Sequence seen;
        FolderEnumerator walker;
        walker.setSleeper([](double) {});
        walker.setReadAheadThreads(helpers);
        walker.setDelegate(&seen);
        walker.shouldEnumerateFolder(true);
        walker.getFolderSizeForDedup({set});
        return seen;
    };
    const Sequence alone = walk(0);
    ASSERT_EQ(alone.files, made + 1);   // the link is reported as a file
    for (int helpers : {1, 3, 8, 8, 8}) {
        const Sequence ahead = walk(helpers);
        ASSERT_EQ(ahead.events.size(), alone.events.size()) << helpers << " helpers";
        for (qsizetype i = 0; i < alone.events.size(); ++i)
            ASSERT_EQ(ahead.events.at(i), alone.events.at(i)) << helpers << " helpers, event " << i;
    }
}

// A folder swapped for a link between its listing and its opening is not
// entered (the walk opens each folder relative to its parent without
// following a link), and the placeholder mark is read relative to the
// folder: the marked file is seen as marked, the others not.
TEST(FolderWalkerReads, AFolderSwappedForALinkIsNotEnteredAndMarksAreReadInTheFolder)
{
    TestRoot root;
    const QString set = root.makeDir("/swap/set");
    const QString outside = root.makeDir("/swap/outside");
    touch(set + "/sub/inner.txt");
    touch(outside + "/secret.txt");
    touch(set + "/plain.txt");
    touch(set + "/cloud.txt");
    const bool marks = ::setxattr(QFile::encodeName(set + "/cloud.txt").constData(), "user.com.dropbox.placeholder", "1", 1, 0) == 0;

    struct Swapper : FolderEnumeratorDelegate {
        QString set, outside;
        QStringList found;
        QHash<QString, bool> marked;
        bool shouldExcludeFromEnumerationForFolder(const QString &p) override
        {
            // Asked of the folder after the walk listed it, before it goes in.
            if (p == set + "/sub") {
                EXPECT_TRUE(QDir().rename(set + "/sub", set + "/sub.moved"));
                EXPECT_TRUE(QFile::link(outside, set + "/sub"));
            }
            return false;
        }
        void didFoundFile(const QString &p) override { found << p; }
        void didFoundWalkedFile(const QString &p, const WalkedFile &file) override
        {
            found << p;
            marked.insert(p, file.hasPlaceholderMark(p));
        }
    } swapper;
    swapper.set = set;
    swapper.outside = outside;
    FolderEnumerator walker;
    walker.setSleeper([](double) {});
    walker.setDelegate(&swapper);
    walker.shouldEnumerateFolder(true);
    walker.getFolderSizeForDedup({set});

    EXPECT_FALSE(swapper.found.contains(set + "/sub/secret.txt")) << "the walk went through the link";
    EXPECT_FALSE(swapper.found.contains(set + "/sub/inner.txt"));
    EXPECT_TRUE(swapper.found.contains(set + "/plain.txt"));
    EXPECT_FALSE(swapper.marked.value(set + "/plain.txt"));
    if (marks)
        EXPECT_TRUE(swapper.marked.value(set + "/cloud.txt"));
}

// A folder gone between its listing and its opening is an entry the walk
// cannot read: the dedup trace names the error and the walk goes on.
TEST(FolderWalkerReads, AFolderGoneBeforeItIsOpenedIsTracedAndTheWalkGoesOn)
{
    TestRoot root;
    root.makeDir("/var/log/solvane");
    const QString set = root.makeDir("/gone/set");
    touch(set + "/sub/inner.txt");
    touch(set + "/plain.txt");
    struct Remover : FolderEnumeratorDelegate {
        QString set;
        QStringList found;
        bool shouldExcludeFromEnumerationForFolder(const QString &p) override
        {
            if (p == set + "/sub")
                EXPECT_TRUE(QDir(set + "/sub").removeRecursively());
            return false;
        }
        void didFoundFile(const QString &p) override { found << p; }
    } remover;
    remover.set = set;
    FolderEnumerator walker;
    walker.setSleeper([](double) {});
    walker.setDelegate(&remover);
    walker.shouldEnumerateFolder(true);
    walker.getFolderSizeForDedup({set});

    EXPECT_EQ(remover.found, QStringList{set + "/plain.txt"});
    EXPECT_TRUE(walker.permissionDeniedFolders().isEmpty()) << "a folder that is gone was not refused";
    HVBackupProgressLogger::progressLogger()->logDedupTrace(QString(), true);
    QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Enum error  No such file or directory"));
}

} // namespace
