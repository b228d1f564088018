// Re-indexing a destination through the utility stand-in: the catalogue is
// rebuilt from the stored files and swapped in after a run that ended
// well; a stopped or failed run leaves the old catalogue as it was.
#include "TestRoot.h"

#include "vorn/DatabaseInitializerController.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "EventLoopWait.h"

namespace {

// Empty when the build did not define SVVORN_STANDIN; SetUp then skips the test instead of
// starting a run with no program to execute.
QString standinPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}


// Records what the controller reports. A finish also arrives after a failed run, so finished == 1
// only says that the run is over; the tests tell success from failure by the errors and the rows.
struct Delegate : DatabaseInitializerControllerDelegateProtocol {
    int started = 0;
    int finished = 0;
    QStringList errors;
    void databaseInitialisationDidStart(DatabaseInitializerController *) override { ++started; }
    void databaseInitialisationDidFailWitherror(const QString &e) override { errors << e; }
    void databaseInitialisationDidFinish(DatabaseInitializerController *) override { ++finished; }
};

// Each test starts with four stored files on the drive and a catalogue that lists none of them, so
// the rows read back afterwards show whether the swap took place.
class ReindexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so TearDown
        // must cope with a fixture that was never filled.
        if (standinPath().isEmpty())
            GTEST_SKIP() << "the svvorn stand-in is not built";
        qputenv("SOLVANE_TIME_SCALE", "50");
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        User::sharedUser()->setEncodedPwd(QStringLiteral("enc:pw"));
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        files->setSolvaneUserName(QStringLiteral("alice"));
        files->setLocalRestoreDestinationDrive(drive, nullptr);

        // F1 holds two files from different folders, and F2 and F3 hold two versions of the same
        // path. The rebuild must therefore take names from the records beside the files, not from
        // the folder ids.
        stored("Mac", "F1", "e1", "/a/x.txt", 1, "abc");
        stored("Mac", "F2", "e2", "/a/b/y.txt", 2, "second");
        stored("Mac", "F3", "e3", "/a/b/y.txt", 1, "first");
        stored("Mac", "F1", "e4", "/top.txt", 1, "t");

        // The old catalogue knows one file the drive no longer has.
        controller.setDelegate(&delegate);
        controller.setDestinationDrive(drive);
        controller.setMExecutorPath(standinPath());
        // The old catalogue is written to the folder the controller itself names, the same one
        // that rows() reads later.
        folder = controller.catalogueFolder();
        LocalSVDatabaseWrapper w;
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        // Nothing on the drive matches F9/e9, so this row can only come from the old catalogue.
        w.insertRecord({QStringLiteral("/Mac/old.txt"), QStringLiteral("2025/01/01 00:00:00"), 5, QStringLiteral("NA"),
                        QStringLiteral("NA"), false, QStringLiteral("NA"), QStringLiteral("NA"), 1, QStringLiteral("F9"),
                        QStringLiteral("Mac"), QStringLiteral("e9")});
        w.commitTransaction();
        w.unInitializeDatabase();
        // The row inserted above outlives this call: the tests for stopped and failed runs read it
        // back.
        ASSERT_TRUE(LocalSVDatabaseWrapper().cleanupDatabaseAtPath(folder, QStringLiteral("alice")));
    }
    void TearDown() override
    {
        // The environment and the two shared objects outlive the fixture, so they are put back for
        // the next test in the process.
        qunsetenv("SOLVANE_TIME_SCALE");
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->resetToDefaults();
    }

    // Writes a file's content and, next to it, the JSON record giving its real path and version.
    // With "F2", "e2" and version 2, the content goes to /media/alice/Drive/Mac/F2/e2 and the
    // record to e2_.chk in the same folder.
    void stored(const char *mpc, const char *folderId, const char *enc, const char *fname, int version, const char *content)
    {
        const QString dir = QStringLiteral("/media/alice/Drive/%1/%2").arg(QLatin1String(mpc), QLatin1String(folderId));
        root.writeFile(dir + QLatin1Char('/') + QLatin1String(enc), content);
        root.writeFile(dir + QLatin1Char('/') + QLatin1String(enc) + QStringLiteral("_.chk"),
                       QStringLiteral("{\"fname\": \"%1\", \"file_ver\": %2, \"mod_time\": \"2026/01/05 08:00:00\"}")
                           .arg(QLatin1String(fname))
                           .arg(version)
                           .toUtf8());
    }
    // Reads the live catalogue as one text per file. The names are stored with their own single
    // quotes, so folder and file join as '/Mac/a/''x.txt'. The number after v comes from
    // FILE_OR_FOLDER, which holds the file's version here.
    QStringList rows()
    {
        Database db(folder + QStringLiteral("alice.hvenc"));
        EXPECT_TRUE(db.open());
        QStringList out;
        // The join drops a file whose DIRID has no folder row, so a missing folder shows up as a
        // missing file. The ORDER BY makes the result independent of the order of insertion.
        ResultSet r = db.executeQuery(QStringLiteral(
            "SELECT d.NAME || f.NAME || ' ' || f.FOLDER_ID || ' ' || f.ENC_NAME || ' v' || f.FILE_OR_FOLDER "
            "FROM hvfile f JOIN hvfolder d USING (DIRID) ORDER BY d.NAME, f.NAME"));
        while (r.next())
            out << r.stringForColumnIndex(0);
        return out;
    }
    // The rebuild goes into this separate file beside the live catalogue until the swap.
    bool buildLeftBehind() const { return QFileInfo::exists(folder + QStringLiteral("alice_reindex.hvenc")); }

    // Members are destroyed in reverse order: the controller goes before the delegate it was
    // given, and the root directory goes last.
    TestRoot root;
    QString drive;
    QString folder;
    Delegate delegate;
    DatabaseInitializerController controller;
};

TEST_F(ReindexTest, RebuildsAndSwapsInTheCatalogue)
{
    controller.startIndexing();
    // The start is reported from within startIndexing(), before the event loop turns; the finish
    // needs the loop.
    EXPECT_EQ(delegate.started, 1);
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
    EXPECT_TRUE(delegate.errors.isEmpty()) << delegate.errors.join(QLatin1Char('\n')).toStdString();
    // Two versions of y.txt: the first written is kept.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("'/Mac/''top.txt' F1 e4 v1"), QStringLiteral("'/Mac/a/''x.txt' F1 e1 v1"),
                                   QStringLiteral("'/Mac/a/b/''y.txt' F2 e2 v2")}));
    EXPECT_FALSE(buildLeftBehind());
    // In Qt's permission bits 0x0070 is the group and 0x0007 everyone else, so the swapped-in
    // catalogue must be open to its owner alone.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("alice.hvenc")).permissions() & 0x0077, 0);
}

TEST_F(ReindexTest, StopKeepsTheOldCatalogue)
{
    controller.startIndexing();
    controller.stopIndexing();
    // The stop is reported at once, while the process may still be ending; hence the wait for the
    // engine before the files are checked.
    EXPECT_EQ(delegate.errors, QStringList{QStringLiteral("stop re-Indexing")});
    ASSERT_TRUE(waitFor([&] { return !controller.engine()->isRunning(); }));
    // Lets events still queued at the process's end be handled, so that a late swap would show in
    // the rows.
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), QStringList{QStringLiteral("'/Mac/''old.txt' F9 e9 v1")});
    EXPECT_FALSE(buildLeftBehind());
}

TEST_F(ReindexTest, FailedRunKeepsTheOldCatalogue)
{
    root.writeFile(QStringLiteral("/var/lib/solvane-standin/store/faults.json"),
                   R"([{"text": "svvorn error: read failure on the destination", "fail": true, "exit": 10,
                        "match": "--tarvexdb-recreate"}])");
    controller.startIndexing();
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
    EXPECT_FALSE(delegate.errors.isEmpty());
    EXPECT_EQ(rows(), QStringList{QStringLiteral("'/Mac/''old.txt' F9 e9 v1")});
    EXPECT_FALSE(buildLeftBehind());
}

TEST_F(ReindexTest, AWarningOnARunThatEndsWellStillSwapsIn)
{
    root.writeFile(QStringLiteral("/var/lib/solvane-standin/store/faults.json"),
                   R"([{"text": "svvorn warning: one file unreadable", "fail": false,
                        "match": "--tarvexdb-recreate"}])");
    controller.startIndexing();
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
    // The warning reaches the delegate as an error, yet the swap below still happens: a reported
    // text alone does not hold it back.
    EXPECT_TRUE(delegate.errors.join(QLatin1Char('\n')).contains(QStringLiteral("one file unreadable")));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("'/Mac/''top.txt' F1 e4 v1"), QStringLiteral("'/Mac/a/''x.txt' F1 e1 v1"),
                                   QStringLiteral("'/Mac/a/b/''y.txt' F2 e2 v2")}));
    EXPECT_FALSE(buildLeftBehind());

    // Every folder row carries an empty modification text, never NULL.
    Database db(folder + QStringLiteral("alice.hvenc"));
    ASSERT_TRUE(db.open());
    // IS NULL is asked for separately because a null QString compares equal to an empty one, so
    // the text alone could not tell them apart.
    ResultSet r = db.executeQuery(QStringLiteral("SELECT NAME, FILE_LMD IS NULL, FILE_LMD FROM hvfolder ORDER BY NAME"));
    int folders = 0;
    while (r.next()) {
        ++folders;
        EXPECT_EQ(r.intForColumnIndex(1), 0) << r.stringForColumnIndex(0).toStdString();
        EXPECT_EQ(r.stringForColumnIndex(2), QString()) << r.stringForColumnIndex(0).toStdString();
    }
    // At least /Mac/, /Mac/a/ and /Mac/a/b/; without this check an empty table would pass the loop
    // unnoticed.
    EXPECT_GE(folders, 3);
}

TEST_F(ReindexTest, EveryErrorTextIsPassedOnAsItCame)
{
    // Neither a blank text nor one without details is trimmed or dropped.
    controller.getError(QStringLiteral("  \n"), nullptr);
    controller.getError(QStringLiteral("svvorn warning"), nullptr);
    EXPECT_EQ(delegate.errors, (QStringList{QStringLiteral("  \n"), QStringLiteral("svvorn warning")}));
}

TEST_F(ReindexTest, ADestinationGoneBeforeTheEndLeavesBothCatalogues)
{
    // A utility that ends only once the drive has gone away.
    const QString waiter = root.writeFile(QStringLiteral("/opt/waiter.sh"),
                   QStringLiteral("#!/bin/sh\nwhile [ -d '%1' ]; do sleep 0.05; done\nexit 0\n").arg(drive).toUtf8());
    QFile::setPermissions(waiter, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The script exits with 0, so it is the missing drive, not a failed run, that prevents the
    // swap.
    controller.setMExecutorPath(waiter);
    controller.startIndexing();
    // The build file already exists when startIndexing() returns, before the drive is moved away.
    ASSERT_TRUE(buildLeftBehind());
    // Unplugged before the end, plugged back in afterwards.
    ASSERT_TRUE(QDir().rename(drive, drive + QStringLiteral(".away")));
    // The finish must be handled while the drive is away; moving it back sooner would let the
    // controller find its destination again.
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 1; }));
    ASSERT_TRUE(QDir().rename(drive + QStringLiteral(".away"), drive));
    // Unlike after a stopped or failed run, the build file stays, next to the untouched old
    // catalogue.
    EXPECT_TRUE(buildLeftBehind());
    EXPECT_EQ(rows(), QStringList{QStringLiteral("'/Mac/''old.txt' F9 e9 v1")});
}

TEST(PortableHeader, FourPartsOrNothing)
{
    char good[] = "P:disk1:1024:77";
    char *name = nullptr;
    qint64 first = 0;
    qint64 second = 0;
    EXPECT_EQ(get_header_details_for_portable(good, &name, &first, &second), 1);
    EXPECT_STREQ(name, "disk1");
    EXPECT_EQ(first, 1024);
    EXPECT_EQ(second, 77);
    // Three parts instead of four: the result is 0 rather than a partly accepted header.
    char shortLine[] = "P:disk1:1024";
    EXPECT_EQ(get_header_details_for_portable(shortLine, &name, &first, &second), 0);
}

} // namespace
