// The daemon's browse controllers: the tree view and the folder size of a
// local destination from a real catalogue file (and without one), and the
// one-shot search against the utility stand-in.
#include "ChannelTestSupport.h"
#include "TestRoot.h"
#include "browse/DaemonVornFolderSizeController.h"
#include "browse/DaemonVornListingController.h"
#include "browse/DaemonVornSearchController.h"
#include "vorn/VornSearchController.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "db/Database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct TreeView : Daemon::DaemonVornListingControllerDelegate {
    QString profile = QStringLiteral("alice");
    bool polling = true;
    QStringList answers;
    QString profileName() const override { return profile; }
    // Selects the answer's form: true gives item lines in XML style, false gives a JSON array, as
    // the cases of the tree view test show.
    bool shouldFollowPollingFlow() const override { return polling; }
    // Answers are appended, not overwritten, so a test can also see whether a listing answered
    // more than once.
    void setListingResponseString(const QString &response) override { answers << response; }
};

struct Sizes : Daemon::DaemonVornFolderSizeControllerDelegate {
    QVariantMap output;
    QString error;
    // Counts successes and failures alike, so a wait for one end returns on a failure too, and the
    // checks after it then show which of the two came.
    int ends = 0;
    void FolderSizeCalculationDidFinishSuccessfully(Daemon::DaemonVornFolderSizeController *, const QVariantMap &o) override
    {
        output = o;
        ++ends;
    }
    void FolderSizeCalculationDidFailWithError(const QString &e, Daemon::DaemonVornFolderSizeController *) override
    {
        error = e;
        ++ends;
    }
};

class DaemonBrowseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable belongs to the whole process, so TearDown removes it again and later
        // fixtures do not inherit it.
        qputenv("SOLVANE_TIME_SCALE", "100");
        Program::setKind(ProgramKind::Daemon);
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        files.setProfileName(QStringLiteral("alice"));
        files.setSolvaneUserName(QStringLiteral("alice"));
        files.setUserName(QStringLiteral("alice"));
        files.setDestinationDrive(drive);
        // Asked for only after the names and the drive are set on the file manager, since the path
        // is derived from them. The trailing slash lets tests append a file name directly, as in
        // folder + "alice.hvenc".
        folder = files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder) + QLatin1Char('/');
    }
    void TearDown() override { qunsetenv("SOLVANE_TIME_SCALE"); }
    // Builds the catalogue file name + ".hvenc" in the destination folder. It is a void function
    // because the ASSERT macros return from the function they stand in; a failure here is
    // recorded, but does not by itself end the calling test.
    void writeCatalogue(const QString &name = QStringLiteral("alice"))
    {
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        LocalSVDatabaseWrapper w;
        w.setIsDedupServer(false);
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, name, false));
        // Three files of 10 bytes each, two of them below /Mac/docs. The totals expected further
        // down follow from this: 30 bytes in 3 files for /Mac, and 20 bytes in 2 files for
        // /Mac/docs. The ampersand in the first name is there to test escaping.
        for (const char *path : {"/Mac/docs/a&b.txt", "/Mac/docs/sub/c.txt", "/Mac/top.txt"})
            ASSERT_TRUE(w.insertRecord({QString::fromUtf8(path), QStringLiteral("2026/01/01 00:00:00"), 10,
                                        QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
                                        QStringLiteral("NA"), 1, QStringLiteral("F1"), QStringLiteral("Mac"),
                                        QStringLiteral("enc")}));
        // Commit and close come before the second wrapper works on the same folder and name, so
        // that it finds the finished records and no open transaction.
        w.commitTransaction();
        w.unInitializeDatabase();
        LocalSVDatabaseWrapper merger;
        merger.setIsDedupServer(false);
        ASSERT_TRUE(merger.cleanupDatabaseAtPath(folder, name));
        Timing::setClock(nullptr);
    }
    // Runs one listing to its first answer. The controller lives only for this call, while the
    // view belongs to the caller and can be examined afterwards.
    QString list(const QString &path, TreeView &view)
    {
        Daemon::DaemonVornListingController controller;
        controller.setSupportFileManager(&files);
        controller.setDelegate(&view);
        controller.setPathRoot(path);
        controller.startListing();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a timeout value(0) gives an empty string, so the caller's comparison fails
        // too instead of reading out of range.
        EXPECT_TRUE(waitFor([&] { return !view.answers.isEmpty(); }, 20000));
        return view.answers.value(0);
    }

    TestRoot root;
    Daemon::DaemonSupportFileManager files;
    QString drive;
    QString folder;
};

TEST_F(DaemonBrowseTest, TreeViewOfTheDestinationCatalogue)
{
    writeCatalogue();
    // The word "root" stands for the top of the catalogue, where only Mac is found. "//Mac/docs/"
    // is cleaned to Mac/docs before the lookup. Folders come before files in both forms, so sub
    // precedes a&b.txt although it sorts after it by name, and the XML form writes the ampersand
    // as &amp;.
    struct Case {
        QString root;
        bool polling;
        QString answer;
    } cases[] = {
        {QStringLiteral("root"), true, QStringLiteral("<item type=\"d\" name=\"Mac\"/>\r\n")},
        {QStringLiteral("//Mac/docs/"), true,
         QStringLiteral("<item type=\"d\" name=\"sub\"/>\r\n<item type=\"f\" name=\"a&amp;b.txt\"/>\r\n")},
        {QStringLiteral("Mac"), false, QStringLiteral("[{\"name\":\"docs\",\"type\":\"d\"},{\"name\":\"top.txt\",\"type\":\"f\"}]")},
        // An empty folder is an answer without items.
        {QStringLiteral("Mac/nothing"), false, QStringLiteral("[]")},
    };
    for (const Case &c : cases) {
        // A new view for each case, so that the answer count below starts from zero.
        TreeView view;
        view.polling = c.polling;
        EXPECT_EQ(list(c.root, view), c.answer) << c.root.toStdString();
        EXPECT_EQ(view.answers.size(), 1);
    }
}

// The console's channel asks from a thread of its own and waits there for
// the answer, which comes on that thread: the catalogue's folder, and the
// failure answer for a drive without one.
TEST_F(DaemonBrowseTest, AListingWaitedForOnTheAskingThread)
{
    // The answer is written on the asking thread and read here only after join, so the two threads
    // never touch it at the same time. While join blocks, this thread runs no event loop, so the
    // listing has to complete without any help from it.
    const auto askFromAThread = [&](const QString &onDrive, const QString &path, bool polling) {
        QString answer;
        std::thread asking([&] { answer = Daemon::DaemonVornListingController::listAndWait("alice", "alice", onDrive, path, polling); });
        asking.join();
        return answer;
    };
    // Has to run before writeCatalogue, as it checks the answer for a drive that holds no
    // catalogue at all.
    EXPECT_EQ(askFromAThread(drive, "root", true), "###") << "no catalogue yet";
    writeCatalogue();
    EXPECT_EQ(askFromAThread(drive, "/Mac/docs/", true),
              "<item type=\"d\" name=\"sub\"/>\r\n<item type=\"f\" name=\"a&amp;b.txt\"/>\r\n");
    EXPECT_EQ(askFromAThread(drive, "Mac", false), "[{\"name\":\"docs\",\"type\":\"d\"},{\"name\":\"top.txt\",\"type\":\"f\"}]");
    // The first drive has its catalogue by now, so a failure here shows that the drive passed in
    // decides which catalogue is read, not one found by an earlier call.
    EXPECT_EQ(askFromAThread(root.makeDir("/media/alice/Other"), "root", true), "###");
}

TEST_F(DaemonBrowseTest, CatalogueNameFollowsTheProfilesLastLogin)
{
    // The profile last signed in as "bob": his catalogue is listed.
    writeCatalogue(QStringLiteral("bob"));
    const QString details = files.pathForApplicationFile(DaemonFileCode::LastUserLoginDetailsFilePath);
    ASSERT_FALSE(details.isEmpty());
    // On a fresh root the folder of the login details may not exist yet, and writing the file does
    // not have to create it.
    QDir().mkpath(QFileInfo(details).path());
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{QStringLiteral("Username"), QStringLiteral("bob")}}));
    TreeView view;
    EXPECT_EQ(list(QStringLiteral("root"), view), QStringLiteral("<item type=\"d\" name=\"Mac\"/>\r\n"));
    // With the details gone the name falls back to alice, while the only catalogue in the folder
    // is still bob's.
    QFile::remove(details);

    // Without it the registry's account ("alice") has no catalogue here:
    // the failure answer, and no catalogue is made.
    TreeView missing;
    EXPECT_EQ(list(QStringLiteral("root"), missing), QStringLiteral("###"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("alice.hvenc")));
}

TEST_F(DaemonBrowseTest, UnreadableCatalogueAnswersTheFailure)
{
    // The folder is already a full path on disk, whereas writeFile takes a path inside the test
    // root, so the root's prefix is taken off first.
    root.writeFile(Paths::unrooted(folder) + QStringLiteral("alice.hvenc"), "not a catalogue");
    TreeView view;
    EXPECT_EQ(list(QStringLiteral("root"), view), QStringLiteral("###"));
    Daemon::DaemonVornFolderSizeController controller;
    Sizes sizes;
    controller.setDelegate(&sizes);
    controller.setFilePath(QStringLiteral("/Mac"));
    // The folder size calculation opens the same broken file, but reports through its own failure
    // callback with a text instead of the listing's "###".
    controller.startLocalFolderSizeCalculation(folder, QStringLiteral("alice"));
    ASSERT_TRUE(waitFor([&] { return sizes.ends == 1; }, 20000));
    EXPECT_EQ(sizes.error, QStringLiteral("LDB cannot be accessed"));
}

// A catalogue that opens but fails half-way through the listing: the
// daemon's trace names the error, what was listed before it and its code.
TEST_F(DaemonBrowseTest, AListingCutShortIsTracedWithWhatItListed)
{
    writeCatalogue();
    {
        // The table is dropped through a direct connection, which is closed again before the
        // listing opens the file. The catalogue still opens and still yields its folders; only the
        // query for files fails.
        Database db(folder + QStringLiteral("alice.hvenc"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("DROP TABLE hvfile")));
        db.close();
    }
    TreeView view;
    const QString tracePath = HVLocalizedString(QStringLiteral("DaemonTraceFilePath"));
    // The trace file's folder is made before the listing runs, so that the error has a place to be
    // written to.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tracePath).path()));
    // The answer itself is not compared here; the call is made for the trace it leaves behind.
    list(QStringLiteral("Mac"), view);
    QFile f(tracePath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(f.readAll());
    // The folder /Mac/docs/ was gathered before the query on hvfile failed, so it appears as the
    // partial output. top.txt, the one file directly in Mac, is missing from it.
    EXPECT_TRUE(trace.contains(QStringLiteral(
        "DB Error : fetchChildrenForPathEND error is no such table: hvfile output "
        "[{\"FileName\":\"/Mac/docs/\",\"FileType\":\"D\"}] ErrorCode is 1")))
        << trace.toStdString();
}

// Leading, trailing and doubled slashes all go: "//a/b/" and "/a//b" both become "a/b". "root"
// becomes the empty path. A null QString compares equal to an empty one, so the first check
// accepts either.
TEST(DaemonBrowsePaths, RootsAndSlashes)
{
    EXPECT_EQ(Daemon::DaemonVornListingController::browsePath(QStringLiteral("root")), QString());
    EXPECT_EQ(Daemon::DaemonVornListingController::browsePath(QStringLiteral("//a/b/")), QStringLiteral("a/b"));
    EXPECT_EQ(Daemon::DaemonVornListingController::browsePath(QStringLiteral("/a//b")), QStringLiteral("a/b"));
    EXPECT_EQ(Daemon::DaemonVornListingController::browsePath(QStringLiteral("a")), QStringLiteral("a"));
}

TEST_F(DaemonBrowseTest, FolderSizeTotalsTheFolderFromTheCatalogue)
{
    writeCatalogue();
    // Sizes count everything below a folder, not just its direct children: /Mac/docs reaches 20
    // only with sub/c.txt included. A folder the catalogue does not know is a success with zero
    // bytes and zero files, not an error.
    struct Case {
        QString path;
        double bytes;
        QString files;
    } cases[] = {
        {QStringLiteral("/Mac"), 30, QStringLiteral("3")},
        {QStringLiteral("/Mac/docs"), 20, QStringLiteral("2")},
        {QStringLiteral("/Mac/nothing"), 0, QStringLiteral("0")},
    };
    for (const Case &c : cases) {
        // Controller and recorder are new for each case, so the wait for one end cannot be
        // satisfied by the case before.
        Daemon::DaemonVornFolderSizeController controller;
        Sizes sizes;
        controller.setDelegate(&sizes);
        controller.setFilePath(c.path);
        controller.startLocalFolderSizeCalculation(folder, QStringLiteral("alice"));
        ASSERT_TRUE(waitFor([&] { return sizes.ends == 1; }, 20000));
        EXPECT_EQ(sizes.output.value(QStringLiteral("Status")).toString(), QStringLiteral("Success")) << c.path.toStdString();
        EXPECT_EQ(sizes.output.value(QStringLiteral("fileSize")).toDouble(), c.bytes);
        // The file count arrives as text and is compared as text, while the size is read as a
        // number.
        EXPECT_EQ(sizes.output.value(QStringLiteral("FileCount")).toString(), c.files);
    }
    // A destination never backed up to.
    Daemon::DaemonVornFolderSizeController controller;
    Sizes sizes;
    controller.setDelegate(&sizes);
    controller.setFilePath(QStringLiteral("/Mac"));
    // No catalogue at this place is a failure, unlike the unknown folder above, which an existing
    // catalogue answers with zero.
    controller.startLocalFolderSizeCalculation(drive + QStringLiteral("/elsewhere"), QStringLiteral("alice"));
    ASSERT_TRUE(waitFor([&] { return sizes.ends == 1; }, 20000));
    EXPECT_EQ(sizes.error, QStringLiteral("LDB cannot be accessed"));
}

// ---- The one-shot search against the stand-in -------------------------------------------
#if defined(SVVORN_STANDIN)

struct SearchEvents : Daemon::DaemonVornSearchControllerDelegate {
    QStringList events;
    QList<ListingEntry> entries;
    QString error;
    void searchDidStart(Daemon::DaemonVornSearchController *) override { events << QStringLiteral("start"); }
    // Rows are collected but not logged as an event. The event list therefore holds just the start
    // and the end, and a wait for more than one event means that the search has ended, however
    // many batches came.
    void searchDidReceiveData(const QList<ListingEntry> &e, Daemon::DaemonVornSearchController *) override { entries += e; }
    void searchDidFinishSuccessfully(Daemon::DaemonVornSearchController *) override { events << QStringLiteral("success"); }
    void searchDidFailWithError(const QString &e, Daemon::DaemonVornSearchController *) override
    {
        error = e;
        events << QStringLiteral("failure");
    }
    void searchDidCancel(Daemon::DaemonVornSearchController *) override { events << QStringLiteral("cancel"); }
};

class DaemonSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        const QString account = root.makeDir("/var/lib/solvane-standin/store/store1.example/alice");
        PropertyList::writeFile(account + "/account.plist", QVariantMap{{"password", "pw"}});
        for (const char *name : {"Mac/docs/a.txt", "Mac/docs/sub/b.txt", "Mac/other.txt"})
            root.writeFile(QStringLiteral("/var/lib/solvane-standin/store/store1.example/alice/files/") + name, "x");
        // Written with a capital on purpose: the store's folder and the address expected in the
        // arguments both have "alice", so the name has to be lowered on the way.
        user.setUserName("Alice");
        user.setVornServerIP("store1.example");
        user.setServerIP("127.0.0.1");
        // The port is held as a complete option and appears unchanged in the argument list.
        user.setPort("--port=443");
        user.setEncodedPwd("pw");
        controller.setDelegate(&events);
        controller.setExecutorPath(QStringLiteral(SVVORN_STANDIN));
        controller.setUser(user);
        controller.setPathRoot("/Mac/docs/");
    }
    QJsonArray loggedArguments() const
    {
        QFile log(root.file("/var/lib/solvane-standin/store/runs.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(log.readAll().split('\n').first()).object().value("arguments").toArray();
    }

    TestRoot root;
    SolvaneUserData user;
    SearchEvents events;
    // Declared last and so destroyed first: the recorder it reports to is still alive while the
    // controller goes.
    Daemon::DaemonVornSearchController controller;
};

TEST_F(DaemonSearchTest, FindsTheFilesBelowTheFolderWithoutFolders)
{
    controller.startSearch();
    // The first event is the start, so the second one is the end, whether success, failure or
    // cancel.
    ASSERT_TRUE(waitFor([&] { return events.events.size() > 1; }, 20000));
    EXPECT_EQ(events.events, (QStringList{"start", "success"})) << events.error.toStdString();
    QStringList names;
    for (const ListingEntry &e : std::as_const(events.entries))
        names << e.value("FileName").toString();
    // The folder sub exists in the store, yet only files are reported, each with its full path
    // from the root.
    EXPECT_EQ(names, (QStringList{"/Mac/docs/a.txt", "/Mac/docs/sub/b.txt"}));
    const ListingEntry first = events.entries.value(0);
    EXPECT_EQ(first.value("VersionInfo").toString(), "1");
    EXPECT_EQ(first.value("InTrash").toString(), "0");
    EXPECT_FALSE(first.contains("FileType"));
    EXPECT_FALSE(controller.isRunning());

    // The password went only as a file's path, and that file is gone.
    // The service's search line: case kept, the proxy option always
    // (empty without a proxy), the account's "home" module.
    const QJsonArray args = loggedArguments();
    // Fatal on purpose, since the fixed positions below are read without further checks.
    ASSERT_EQ(args.size(), 10);
    QStringList plain;
    for (const QJsonValue &v : args)
        plain << v.toString();
    EXPECT_EQ(plain.mid(0, 6), (QStringList{"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--proxy="}));
    // The double slash is the module's separator followed by the leading slash of the path root,
    // which is passed on as it was set.
    EXPECT_EQ(plain.mid(8), (QStringList{"--port=443", "alice@store1.example::home//Mac/docs/"}));
    const QString passwordArg = args.at(6).toString();
    ASSERT_TRUE(passwordArg.startsWith("--password-file=")) << passwordArg.toStdString();
    // The option's prefix "--password-file=" is 16 characters long, so the rest is the path of the
    // file.
    EXPECT_FALSE(QFileInfo::exists(passwordArg.mid(16)));
    for (const QJsonValue &v : args)
        EXPECT_NE(v.toString(), "pw");
}

// A deduplicating account's search names its device (and searches its
// trash when asked); a folder-version search asks for files as they were.
TEST_F(DaemonSearchTest, DeviceTrashAndFolderVersionLines)
{
    // The end of the snapshot comes last and has a default, so cases without a snapshot can leave
    // it out.
    struct Case {
        QString device;
        bool trash;
        qint64 version;
        QStringList expected;
        QString snapshotEnd = {};
    };
    const QString R = "alice@store1.example::home//Mac/docs/";
    // The cases fix both the choice of the line and the order of its options. A folder version
    // wins over the trash: dev1 with trash and version 3 gets --file and --prv-versions=3, but no
    // --trash. A snapshot end counts only with a device, no trash and version 0. Only then does
    // --all replace --search, and --case move behind --proxy=.
    const QList<Case> cases{
        {"dev1", false, 0, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--proxy=", "W", "K",
                            "--device-id=dev1", "--port=443", R}},
        {"dev1", true, 0, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", "--proxy=", "W", "K",
                           "--device-id=dev1", "--port=443", R}},
        // The trash is a deduplicating account's only.
        {"", true, 0, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--proxy=", "W", "K", "--port=443", R}},
        {"dev1", true, 3, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", "--prv-versions=3",
                           "--proxy=", "W", "K", "--device-id=dev1", "--port=443", R}},
        {"", false, 2, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", "--prv-versions=2",
                        "--proxy=", "W", "K", "--port=443", R}},
        // A snapshot: everything below the folder as it was at its end; the
        // trash and a folder version take their own lines, and only a
        // deduplicating account has snapshots.
        {"dev1", false, 0, {"--timeout=900", "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0",
                            "--snapshot-edate=1767225600000000", "--proxy=", "--case", "W", "K", "--device-id=dev1", "--port=443", R},
         "1767225600000000"},
        {"dev1", true, 0, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", "--proxy=", "W", "K",
                           "--device-id=dev1", "--port=443", R}, "1767225600000000"},
        {"", false, 0, {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--proxy=", "W", "K", "--port=443", R},
         "1767225600000000"},
    };
    for (const Case &c : cases) {
        // One controller serves all the cases, so each of the four settings is set every time,
        // even to its empty value; otherwise a device or a snapshot would carry over into the next
        // case.
        controller.setDeviceId(c.device);
        controller.setMSearchInTrash(c.trash);
        controller.setFolderVersion(c.version);
        controller.setSnapshotEndDate(c.snapshotEnd);
        QStringList args = controller.arguments("W", "K");
        // Shortens the two file options to W and K, which keeps the expected lists readable while
        // their place in the line is still checked.
        args.replaceInStrings("--password-file=W", "W").replaceInStrings("--pvt-key=K", "K");
        EXPECT_EQ(args, c.expected) << c.device.toStdString() << " " << c.trash << " " << c.version;
    }
}

// A snapshot search of a deduplicating account: every file below the
// folder in the version it held at the snapshot's end, the files backed up
// later left out.
TEST_F(DaemonSearchTest, ASnapshotFindsEachFileAsTheSnapshotHeldIt)
{
    // Ten days back, with the snapshot ending one day later, nine days ago. The files made in
    // SetUp carry the present time and so fall after that end.
    const QDateTime then = QDateTime::currentDateTime().addDays(-10);
    // a.txt: version 1 kept from before the snapshot, version 2 (the
    // current file) after it; sub/b.txt only after it.
    const QString kept = root.writeFile(
        "/var/lib/solvane-standin/store/store1.example/alice/versions/"
            + QString::fromLatin1(QCryptographicHash::hash("Mac/docs/a.txt", QCryptographicHash::Sha1).toHex()) + "/1",
        "old");
    {
        // A file time can only be set on an open file. ReadWrite leaves the content in place,
        // where WriteOnly alone would empty it and spoil the size check below.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(then, QFileDevice::FileModificationTime));
    }
    controller.setDeviceId("dev1");
    // The end is handed over in microseconds: seconds since the epoch times 1,000,000, as text.
    controller.setSnapshotEndDate(QString::number(then.addDays(1).toSecsSinceEpoch() * 1000 * 1000));
    controller.startSearch();
    ASSERT_TRUE(waitFor([&] { return events.events.size() > 1; }, 20000));
    EXPECT_EQ(events.events, (QStringList{"start", "success"})) << events.error.toStdString();
    ASSERT_EQ(events.entries.size(), 1);
    EXPECT_EQ(events.entries.value(0).value("FileName").toString(), "/Mac/docs/a.txt");
    EXPECT_EQ(events.entries.value(0).value("VersionInfo").toString(), "1");
    // The kept version holds "old", 3 bytes, and the current file holds "x", 1 byte, so the size
    // proves which of the two was reported.
    EXPECT_EQ(events.entries.value(0).value("FileSize").toString(), "3");
    const QJsonArray args = loggedArguments();
    ASSERT_GE(args.size(), 2);
    EXPECT_EQ(args.at(1).toString(), "--all");
    EXPECT_TRUE(args.contains(QJsonValue("--snap-shot2")));
}

TEST_F(DaemonSearchTest, UtilityErrorFailsTheSearch)
{
    // Opening a file does not create its folder; the store's folder is already there, because
    // SetUp made the account's folder inside it.
    QFile f(root.file("/var/lib/solvane-standin/store/faults.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(QJsonArray{QJsonObject{{"text", "svvorn error: password mismatch"}, {"fail", true},
                                                 {"match", "--search"}, {"count", 1}}})
                .toJson());
    // Closed before the search starts, so the whole content is on disk when the other process
    // reads it.
    f.close();
    controller.startSearch();
    ASSERT_TRUE(waitFor([&] { return events.events.size() > 1; }, 20000));
    EXPECT_EQ(events.events, (QStringList{"start", "failure"}));
    EXPECT_TRUE(events.error.contains("password mismatch")) << events.error.toStdString();
}

// A server the utility cannot reach is no empty folder: the search fails
// with the utility's reason, so an older restore does not bring nothing
// back and call that a success.
TEST_F(DaemonSearchTest, AServerThatRefusesTheConnectionFailsTheSearch)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe server closes at the end of the
        // block, which leaves a port number where nothing listens any more.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    root.writeFile("/var/lib/solvane-standin/store/network.json",
                   QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("127.0.0.1:%1").arg(closedPort)}}).toJson());
    controller.startSearch();
    ASSERT_TRUE(waitFor([&] { return events.events.size() > 1; }, 60000));
    EXPECT_EQ(events.events, (QStringList{"start", "failure"}));
    EXPECT_TRUE(events.error.contains("Connection refused")) << events.error.toStdString();
    // The failure must not be accompanied by rows, as a caller could otherwise take them for a
    // partial result.
    EXPECT_TRUE(events.entries.isEmpty());
}

#endif

// ---- One search run behind both search controllers ------------------------------

struct DaemonSearchRows : Daemon::DaemonVornSearchControllerDelegate {
    // Only the rows matter here. The test hands text straight to parseSearchOutput, so no run
    // takes place whose end would need recording.
    QList<ListingEntry> entries;
    void searchDidReceiveData(const QList<ListingEntry> &e, Daemon::DaemonVornSearchController *) override { entries += e; }
    void searchDidFinishSuccessfully(Daemon::DaemonVornSearchController *) override {}
    void searchDidFailWithError(const QString &, Daemon::DaemonVornSearchController *) override {}
    void searchDidCancel(Daemon::DaemonVornSearchController *) override {}
};

struct AppSearchRows : VornSearchControllerDelegateProtocol {
    QList<ListingEntry> entries;
    void searchDidStart(VornSearchController *) override {}
    void searchDidReceiveData(const QList<ListingEntry> &e, VornSearchController *) override { entries += e; }
    void searchDidFinishSuccessfully(VornSearchController *) override {}
    void searchDidFailWithError(const QString &, VornSearchController *) override {}
    void searchDidCancel(VornSearchController *) override {}
};

// The same reply reaches the application's controller with its typed rows
// (folders kept, with "FileType") and the daemon's without folder rows,
// each as the shared search rows read it.
TEST(SearchRunForms, OneReplyThroughBothControllers)
{
    // The folder row carries neither a version nor a size, as opposed to the file row, so the
    // parser also meets missing attributes.
    const QStringList reply = {
        "<item fname=\"/Mac/docs/\" restype=\"D\" mod_time=\"t\" in_trash=\"0\" ref_id=\"7\" />",
        "<item fname=\"/Mac/docs/a.txt\" restype=\"F\" file_ver=\"2\" size=\"10\" mod_time=\"t\" thumb=\"1\" "
        "in_trash=\"0\" ref_id=\"8\" />",
    };
    AppSearchRows appRows;
    VornSearchController app;
    app.setDelegate(&appRows);
    app.parseSearchOutput(reply);
    DaemonSearchRows daemonRows;
    Daemon::DaemonVornSearchController daemon;
    daemon.setDelegate(&daemonRows);
    daemon.parseSearchOutput(reply);

    // The second argument of page decides whether folder rows and the "FileType" value are kept:
    // true for the application, false for the daemon.
    EXPECT_EQ(appRows.entries, VornSearchRows::page(reply, true));
    EXPECT_EQ(daemonRows.entries, VornSearchRows::page(reply, false));
    ASSERT_EQ(appRows.entries.size(), 2);
    ASSERT_EQ(daemonRows.entries.size(), 1);
    EXPECT_EQ(appRows.entries[0].value("FileType").toString(), "D");
    // A copy, because take removes the value from the entry it is called on, and the application's
    // own rows are compared with fileList further down.
    ListingEntry file = appRows.entries[1];
    EXPECT_EQ(file.take("FileType").toString(), "F");
    // Once "FileType" is removed, nothing else may differ between the two forms of the same file
    // row.
    EXPECT_EQ(file, daemonRows.entries[0]);
    EXPECT_EQ(daemonRows.entries[0].value("RefId").toString(), "8");
    // The controllers keep the rows as well as passing them on, and both must agree after parsing.
    EXPECT_EQ(app.fileList(), appRows.entries);
    EXPECT_EQ(daemon.fileList(), daemonRows.entries);
}

} // namespace
