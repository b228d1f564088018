// The storage-service command controllers against the utility stand-in
// (tools/svvorn) and its store: listing, delete (server, trash, archive
// cleanup batches), rename with thumbnail companions, put-back, versions,
// folder size and properties; the scripted fake utility where a reply must
// be one the stand-in never gives.
#include "HttpStandInTest.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornDeleteController.h"
#include "vorn/VornItemControllers.h"
#include "vorn/VornListingController.h"
#include "vorn/VornRESTListingController.h"
#include "vorn/VornSearchController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocale>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QTcpServer>
#include <QHostAddress>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The store's account folder is in lower case although SetUp signs in as "Alice". The arguments
// built for the utility carry the lower-case name too, which is how both sides meet.
const QString kUser = QStringLiteral("alice");
const QString kServer = QStringLiteral("vorn1.example");
const QString kPassword = QStringLiteral("secret-pw");

QString svvornPath()
{
#ifdef SVVORN_STANDIN
    return QStringLiteral(SVVORN_STANDIN);
#else
    return QString();
#endif
}

// Polls a condition while keeping the event loop alive. It returns true as soon as the condition
// holds and false once the time is up; callers assert on the result, so a hang becomes a test
// failure.
bool waitUntil(const std::function<bool()> &done, int ms = 60000)
{
    // Taken from the system time, not from the Timing clock, so the limit still works in tests
    // that install a fake clock.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + ms;
    while (!done()) {
        if (QDateTime::currentMSecsSinceEpoch() > deadline)
            return false;
        // A short nested loop lets process output, timers and queued calls be delivered. Merely
        // sleeping here would keep the awaited callbacks from running.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Counts the outcomes of a listing and keeps the last error text. The owner it reports is part of
// the controller's input: on a deduplicating account it decides which argument set listingPlan()
// picks.
struct ListingRecorder : VornListingControllerDelegateProtocol {
    int finished = 0, failed = 0;
    QString error;
    ListingOwner owner = ListingOwner::RestoreBrowser;
    void fileListingDidFinishSuccessfully(QObject *) override { ++finished; }
    void fileListingDidFailWithError(const QString &e, QObject *) override
    {
        ++failed;
        error = e;
    }
    void fileListingDidFailWithError(QObject *) override { ++failed; }
    ListingOwner listingOwner() const override { return owner; }
};

// Keeps the course of a delete in events and the per-item reports in lists of their own. Tests can
// so compare the whole sequence, such as start then success, without the items in between.
struct DeleteRecorder : VornDeleteControllerDelegate {
    QStringList events;
    QStringList deleted, undeleted, cleaned;
    bool backupView = false;
    bool done = false;
    QString failure;
    void deleteDidStart(VornDeleteController *) override { events << "start"; }
    void deleteDidReceiveData(const QString &n) override { deleted << n; }
    void deleteDidReceiveErrors(const QString &n) override { undeleted << n; }
    // The reason is dropped and the item joins the same list as a failure without one.
    void deleteDidReceiveErrorWithReason(const QString &n, const QString &) override { deleteDidReceiveErrors(n); }
    void deleteDidFinishSuccessfully(VornDeleteController *) override { finish("success"); }
    void deleteDidFailWithError(const QString &e, VornDeleteController *) override
    {
        failure = e;
        finish("failure");
    }
    void deleteDidCancel(VornDeleteController *) override { finish("cancel"); }
    // Reduced to the file name, since the batch folder in front of it is not something a test can
    // spell out beforehand.
    void deleteFilesFromCleanupTablesForFilePath(const QString &p) override { cleaned << QFileInfo(p).fileName(); }
    bool isBackupView() const override { return backupView; }
    // The three endings all come through here, so done means that the delete is over, whichever
    // way it went.
    void finish(const char *what)
    {
        events << what;
        done = true;
    }
};

class VornCommandsTest : public HttpFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the settings and store paths
        // used here exist between its two ends.
        HttpFixture::SetUp();
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        setSetting(QStringLiteral("UtilityListsFolder"), QStringLiteral("/home/tester/lists"));
        setSetting(QStringLiteral("UtilitySecretsFolder"), QStringLiteral("/home/tester/secrets"));
        setSetting(QStringLiteral("DeleteFolderRefFilePath"), QStringLiteral("/home/tester/spool/delete"));
        // The "%@" is filled with the user name as signed in: FolderSizeMatchesTheStore looks for
        // its argument file under "/home/tester/Alice/sizeargs".
        setSetting(QStringLiteral("FolderSizeCalculationArgPath"), QStringLiteral("/home/tester/%@/sizeargs"));
        setSetting(QStringLiteral("UserFolder"), QStringLiteral("/home/tester/%@/userfolder"));
        setSetting(QStringLiteral("ArchiveCleanupTotalThumbnailList"), QStringLiteral("/home/tester/%@/thumbs.txt"));
        User *user = User::sharedUser();
        // The reset has to precede the setters below, which it would otherwise undo.
        user->resetToDefaults();
        user->setUserName(QStringLiteral("Alice"));
        // The account's own files: without an account there are none.
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("Alice"));
        user->setPassword(kPassword);
        // Both forms hold the password stored in the account's property list. Tests that want a
        // refusal change the encoded form alone.
        user->setEncodedPwd(kPassword);
        user->setPort(QStringLiteral("--port=443"));
        user->setVornServerIP(kServer);
        QDir().mkpath(account() + QStringLiteral("/files"));
        ASSERT_TRUE(PropertyList::writeFile(account() + QStringLiteral("/account.plist"),
                                            QVariantMap{{QStringLiteral("password"), kPassword}}));
    }
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral(""));
        HttpFixture::TearDown();
    }

    QString store() const { return mRoot->file(QStringLiteral("/var/lib/solvane-standin/store")); }
    QString account() const { return store() + u'/' + kServer + u'/' + kUser; }
    // Paths in the store have no leading slash, while the controllers are given "/docs/a.txt" for
    // the same file stored as "docs/a.txt".
    QString live(const QString &path) const { return account() + QStringLiteral("/files/") + path; }
    // The trash repeats the tree of the live files, so a deleted item keeps its relative path.
    QString trash(const QString &path) const { return account() + QStringLiteral("/trash/files/") + path; }
    // Writes into the store directly, without a run of the utility, so nothing is added to the run
    // log.
    void storeFile(const QString &path, const QByteArray &bytes)
    {
        mRoot->writeFile(Paths::unrooted(live(path)), bytes);
    }
    void writeFaults(const QJsonArray &faults)
    {
        mRoot->writeFile(Paths::unrooted(store()) + QStringLiteral("/faults.json"), QJsonDocument(faults).toJson());
    }
    // The "--files-from=" lists of the runs, in run order.
    QStringList listsOfRuns() const
    {
        QStringList lists;
        QFile log(store() + QStringLiteral("/runs.jsonl"));
        // No log means that no run has taken place, which is an empty list and not an error.
        if (!log.open(QIODevice::ReadOnly))
            return lists;
        // The log holds one JSON object a line. The empty piece after the last line feed parses to
        // nothing and adds nothing. mid(13) cuts off "--files-from=", which is 13 characters long.
        for (const QByteArray &line : log.readAll().split('\n'))
            for (const QJsonValue &v : QJsonDocument::fromJson(line).object().value("arguments").toArray())
                if (v.toString().startsWith("--files-from="))
                    lists << QFileInfo(v.toString().mid(13)).fileName();
        return lists;
    }
};

// ---- Listing ------------------------------------------------------------------------

TEST_F(VornCommandsTest, ListingGivesKindsSizesAndVersions)
{
    storeFile("Photos/a.jpg", QByteArray(1234, 'a'));
    // Lies one level below the listed folder, so the listing should show Sub but not b.txt.
    storeFile("Photos/Sub/b.txt", "b");
    ListingRecorder recorder;
    VornListingController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.setPathRoot("/Photos");
    // With false the controller runs the utility set by setExecutorPath() instead of reading a
    // local catalogue.
    controller.startListing(false);
    ASSERT_TRUE(waitUntil([&] { return recorder.finished + recorder.failed > 0; }));
    ASSERT_EQ(recorder.finished, 1) << recorder.error.toStdString();
    const QList<ListingEntry> entries = controller.fileList();
    ASSERT_EQ(entries.size(), 2);
    // The utility's listing gives full paths, and folders without a closing slash. The catalogue
    // listing writes the same kind of folder as "/Mac/docs/deep/:D", so the two forms are not
    // interchangeable.
    EXPECT_EQ(entries[0].value("FileName"), "/Photos/Sub");
    EXPECT_EQ(entries[0].value("FileType"), "D");
    EXPECT_EQ(entries[1].value("FileName"), "/Photos/a.jpg");
    EXPECT_EQ(entries[1].value("FileType"), "F");
    EXPECT_EQ(entries[1].value("FileSize"), "1234");
    EXPECT_EQ(entries[1].value("VersionInfo"), "1");
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(VornCommandsTest, ListingFailuresFromErrorTextAndReply)
{
    storeFile("a.txt", "a");
    // The wording decides, not the mere word: "svvorn ERROR:" and "Invalid device id" fail the
    // listing, while output that just contains "error" does not, since a file name could contain
    // it as well.
    struct Case {
        QJsonObject fault;
        bool fails;
    } cases[] = {
        {{{"text", "svvorn ERROR: trouble"}}, true},
        {{{"text", "Invalid device id"}, {"stream", "output"}}, true},
        {{{"text", "an error in the output"}, {"stream", "output"}}, false},
        // A run that never reached the server is no empty folder.
        {{{"text", "svvorn: getaddrinfo: Name or service not known"}, {"fail", true}, {"exit", 10}, {"count", 20}}, true},
        {{{"text", "rsync: Network is unreachable (101)"}, {"fail", true}, {"exit", 10}, {"count", 20}}, true},
    };
    for (const Case &c : cases) {
        // The fault has to be in place before the run starts. The count of 20 in the network rows
        // keeps it in force should the run be repeated.
        writeFaults(QJsonArray{c.fault});
        ListingRecorder recorder;
        VornListingController controller;
        controller.setExecutorPath(svvornPath());
        controller.setDelegate(&recorder);
        controller.setPathRoot("");
        controller.startListing(false);
        ASSERT_TRUE(waitUntil([&] { return recorder.finished + recorder.failed > 0; }));
        // Compared with exactly 1, so a failure that is reported twice is caught too.
        EXPECT_EQ(recorder.failed, c.fails ? 1 : 0) << c.fault.value("text").toString().toStdString();
    }
}

TEST_F(VornCommandsTest, ListingOnDedupRestoreBrowserWithoutDeviceRunsNothing)
{
    HVUtility::setUserTypeWithDedupState(true);
    ListingRecorder recorder;
    VornListingController controller;
    controller.setDelegate(&recorder);
    // On a deduplicating account the restore browser cannot list without a device. There is no
    // plan then, and therefore nothing to run.
    EXPECT_FALSE(controller.listingPlan().has_value());
    controller.setDeviceId("DEV1");
    ASSERT_TRUE(controller.listingPlan().has_value());
    EXPECT_EQ(controller.listingPlan()->set, 7);
    // The same controller is asked again with another owner. The plan is worked out per call, so
    // the change from set 7 to set 8 shows at once.
    recorder.owner = ListingOwner::DedupTrashView;
    EXPECT_EQ(controller.listingPlan()->set, 8);
    HVUtility::setUserTypeWithDedupState(false);
}

// Covers the two snapshot requests on one store. The listing is told its device by a setter, the
// size request gets it from its delegate.
TEST_F(VornCommandsTest, SnapshotListingAndSizeOnADedupAccount)
{
    storeFile("S/a", QByteArray(7, 'a'));
    HVUtility::setUserTypeWithDedupState(true);
    ListingRecorder recorder;
    VornListingController listing;
    listing.setExecutorPath(svvornPath());
    listing.setDelegate(&recorder);
    listing.setDeviceId("DEV1");
    listing.setIsSnapShotClicked(true);
    // The snapshot's end lies after the file was stored.
    listing.setEndDateOfSnapShot("01/02/2036 10:00:00");
    listing.setPathRoot("/S");
    listing.startListing(false);
    ASSERT_TRUE(waitUntil([&] { return recorder.finished + recorder.failed > 0; }));
    ASSERT_EQ(listing.fileList().size(), 1) << recorder.error.toStdString();
    EXPECT_EQ(listing.fileList()[0].value("FileName"), "/S/a");

    // A failure also sets done, so the wait ends early and the comparison at the end shows the
    // empty output.
    struct Sizes : VornFolderSizeControllerDelegateProtocol {
        bool done = false;
        QVariantMap output;
        void FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *, const QVariantMap &o) override
        {
            output = o;
            done = true;
        }
        QString mRestoreDeviceId() const override { return "DEV1"; }
        void FolderSizeCalculationDidFailWithError(const QString &, VornFolderSizeController *) override { done = true; }
    } sizes;
    VornFolderSizeController size;
    size.setExecutorPath(svvornPath());
    size.setDelegate(&sizes);
    size.setFilePath("/S");
    size.setIsSnapShot(true);
    // The size request takes the end in Unix seconds, the listing as text. The number is the same
    // moment as that text when read month first in UTC.
    size.setEndDateForSnapShot("2082880800");
    size.startFolderSizeCalculation();
    ASSERT_TRUE(waitUntil([&] { return sizes.done; }));
    // Switched back before the last check, so the account type is restored whatever that check
    // finds.
    HVUtility::setUserTypeWithDedupState(false);
    EXPECT_EQ(sizes.output, QVariantMap({{"fileSize", "7"}, {"FileCount", "1"}}));
}

// Checks the text built for the tree view in both formats. Names are cut to their last component,
// with or without a closing slash: "/a/Sub/" becomes "Sub".
TEST(VornListingTreeView, RepliesEscapeValues)
{
    const QList<ListingEntry> entries{
        {{"FileName", "/a/Tom & \"Jerry\" <1>"}, {"FileType", "F"}},
        {{"FileName", "/a/Sub/"}, {"FileType", "D"}},
    };
    EXPECT_EQ(VornListingController::treeViewReply(entries, true),
              "<item type=\"f\" name=\"Tom &amp; &quot;Jerry&quot; &lt;1&gt;\"/>\r\n"
              "<item type=\"d\" name=\"Sub\"/>\r\n");
    // In JSON the quotation mark needs escaping but "&" and "<" stay as they are. This form is one
    // array without line ends, the XML form one line an item.
    EXPECT_EQ(VornListingController::treeViewReply(entries, false),
              "[{\"name\":\"Tom & \\\"Jerry\\\" <1>\",\"type\":\"f\"},{\"name\":\"Sub\",\"type\":\"d\"}]");
    // No listing at all gives the word ERROR, which keeps it apart from a listing that has no
    // entries.
    EXPECT_EQ(VornListingController::treeViewReply(std::nullopt, true), "ERROR");
}

// ---- Delete ---------------------------------------------------------------------------

TEST_F(VornCommandsTest, ServerDeleteMovesToTrashAndPutBackBringsBack)
{
    storeFile("docs/a.txt", "a");
    storeFile("docs/b.txt", "b");
    {
        DeleteRecorder recorder;
        VornDeleteController controller;
        controller.setExecutorPath(svvornPath());
        controller.setDelegate(&recorder);
        // The item gone.txt was never stored. It comes last in the reported list although it was
        // asked for second: the utility answers it with an error line, which
        // ParseDeleteOperation() counts as deleted.
        controller.startDelete({"/docs/a.txt", "/docs/gone.txt", "/docs/b.txt"});
        ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
        EXPECT_EQ(recorder.events, QStringList({"start", "success"})) << recorder.failure.toStdString();
        // The missing item is reported gone, not failed.
        EXPECT_EQ(recorder.deleted, QStringList({"/docs/a.txt", "/docs/b.txt", "/docs/gone.txt"}));
        EXPECT_FALSE(controller.isRunning());
        EXPECT_FALSE(QFileInfo::exists(live("docs/a.txt")));
        // A delete on the server is a move: the file leaves the live tree and appears under the
        // same path in the trash, from where the next part brings it back.
        EXPECT_TRUE(QFileInfo::exists(trash("docs/a.txt")));
    }
    // Either outcome sets done. The error text is printed if the output is not the expected one.
    struct PutBack : VornMoveToOriginalControllerDelegateProtocol {
        bool done = false;
        QVariantMap output;
        QString error;
        void MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &o) override
        {
            output = o;
            done = true;
        }
        void MoveToOriginalDidFailWithError(const QString &e, VornMoveToOriginalController *) override
        {
            error = e;
            done = true;
        }
    } recorder;
    VornMoveToOriginalController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    // Named by its original path, without any mention of the trash. The answer numbers the moved
    // items from zero, hence the key "moved0".
    controller.setFilesArray({"/docs/a.txt"});
    controller.moveFilesToOriginalLocation();
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    EXPECT_EQ(recorder.output, QVariantMap({{"moved0", "/docs/a.txt"}})) << recorder.error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(live("docs/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(trash("docs/a.txt")));

    // Deleted for good from the trash.
    DeleteRecorder purge;
    VornDeleteController trashDelete;
    // With false this run takes b.txt out of the trash, where the first delete had put it. The
    // controller in the block above does not touch the setting, and its items end up in the trash.
    trashDelete.setmDeleteFromTrash(false);
    trashDelete.setExecutorPath(svvornPath());
    trashDelete.setDelegate(&purge);
    trashDelete.startDelete({"/docs/b.txt"});
    ASSERT_TRUE(waitUntil([&] { return purge.done; }));
    EXPECT_EQ(purge.events, QStringList({"start", "success"})) << purge.failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(trash("docs/b.txt")));
    EXPECT_FALSE(QFileInfo::exists(live("docs/b.txt")));
}

// Sends 12000 paths through a delete from the backup view, which works through list files one
// after another. By the sizes pinned in DeleteBatchSizes that makes 4999 + 4999 + 2002 paths in
// three files.
TEST_F(VornCommandsTest, ArchiveCleanupRunsBatchesStrictlyInOrder)
{
    QStringList paths;
    for (int i = 0; i < 12000; ++i) {
        // Padded to five digits, so the order by name equals the order by number, and first() and
        // last() can be compared with the input.
        const QString name = QStringLiteral("old/f%1").arg(i, 5, 10, QLatin1Char('0'));
        QDir().mkpath(QFileInfo(live(name)).path());
        QFile f(live(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        paths << u'/' + name;
    }
    DeleteRecorder recorder;
    // Tells the controller that the delete comes from the backup view. The plain server deletes in
    // these tests leave it false.
    recorder.backupView = true;
    VornDeleteController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.startDelete(paths);
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }, 120000));
    // One start for each batch but a single success, which must follow the last batch. A success
    // after the first one would end the wait with files still in place.
    EXPECT_EQ(recorder.events, QStringList({"start", "start", "start", "success"})) << recorder.failure.toStdString();
    EXPECT_EQ(listsOfRuns(), QStringList({"file_0.txt", "file_1.txt", "file_2.txt"}));
    // The cleanup callback names the list files, once for each batch and in the same order.
    EXPECT_EQ(recorder.cleaned, QStringList({"file_0.txt", "file_1.txt", "file_2.txt"}));
    EXPECT_EQ(recorder.deleted.size(), 12000);
    EXPECT_EQ(recorder.deleted.first(), paths.first());
    EXPECT_EQ(recorder.deleted.last(), paths.last());
    EXPECT_EQ(QDir(account() + "/files/old").entryList(QDir::Files).size(), 0);
    EXPECT_EQ(QDir(account() + "/trash/files/old").entryList(QDir::Files).size(), 12000);
    // The index counts from zero, so the third and last batch leaves it at 2.
    EXPECT_EQ(controller.totalFileIndexForDelete(), 2);
    // The batch folder goes with the cleanup.
    EXPECT_FALSE(QFileInfo::exists(controller.batchFolder()));
}

TEST_F(VornCommandsTest, DeleteBatchSizes)
{
    // The scripted utility answers nothing; the batch files are read
    // before the cleanup ends and removes them.
    qputenv("FAKE_UTILITY_DIR", mRoot->makeDir("/fake").toUtf8());
    // Up to 5000 paths stay in one file. Beyond that the files hold 4999 paths, so 5001 splits
    // into 4999 + 2 and 9998 into two full ones. No paths at all still give one empty file.
    struct Case {
        int paths;
        QList<int> sizes;
    } cases[] = {{5000, {5000}}, {5001, {4999, 2}}, {9998, {4999, 4999}}, {0, {0}}};
    for (const Case &c : cases) {
        QStringList paths;
        for (int i = 0; i < c.paths; ++i)
            paths << QStringLiteral("/p%1").arg(i);
        DeleteRecorder recorder;
        recorder.backupView = true;
        VornDeleteController controller;
        controller.setExecutorPath(sourceDir() + "/tests/common/fixtures/fake-utility.sh");
        controller.setDelegate(&recorder);
        QFile::remove(mRoot->file("/fake/run.sh"));
        // The script blocks until a file named go appears, which holds the delete open while the
        // batch files are counted.
        mRoot->writeFile("/fake/run.sh", "wait_for go\n");
        controller.startDelete(paths);
        // The batch files are not finished when startDelete() returns, so counting has to wait for
        // the controller's own signal.
        ASSERT_TRUE(waitUntil([&] { return controller.isFileListCreationComplete(); }));
        QList<int> sizes;
        // Finds the number of files by probing index after index until one is missing, so an extra
        // batch file is noticed too.
        for (int i = 0; QFileInfo::exists(controller.batchFilePath(i)); ++i) {
            QFile f(controller.batchFilePath(i));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            // One path a line, each line ending with a line feed.
            EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n'));
            sizes << int(bytes.count('\n'));
        }
        EXPECT_EQ(sizes, c.sizes) << c.paths;
        EXPECT_TRUE(controller.batchFolder().startsWith(mRoot->path())) << controller.batchFolder().toStdString();
        // The lists contain the user's file names, so group and others must not be able to read
        // the folder.
        EXPECT_EQ(QFileInfo(controller.batchFolder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        mRoot->writeFile("/fake/go", "");
        ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
        // Removed before the next round; a go file left over would let the next script run through
        // at once and the batch files vanish before they are read.
        QFile::remove(mRoot->file("/fake/go"));
        EXPECT_EQ(recorder.events.last(), "success");
    }
    qunsetenv("FAKE_UTILITY_DIR");
}

TEST_F(VornCommandsTest, DeleteFailuresFromTheUtility)
{
    storeFile("a.txt", "a");
    // Maps what the utility says to what the user is told. Text without a known pattern ends in
    // the general message, and a lost connection gets a wording of its own.
    struct Case {
        QJsonObject fault;
        QString message;
    } cases[] = {
        {{{"text", "account has been cancelled"}, {"fail", true}}, "account has been cancelled"},
        {{{"text", "Invalid device id"}, {"stream", "output"}}, "failed to get the device information"},
        {{{"text", "svvorn: io timeout after 900 seconds -- exiting"}, {"fail", true}, {"count", 10}},
         "Unable to continue the delete operation. Reason : Unable to connect to server."},
        {{{"text", "something else broke"}, {"fail", true}}, "Unable to perform the delete operation."},
    };
    for (const Case &c : cases) {
        // Stored again in each round, because a run that got as far as deleting would have moved
        // it to the trash.
        storeFile("a.txt", "a");
        writeFaults(QJsonArray{c.fault});
        DeleteRecorder recorder;
        VornDeleteController controller;
        controller.setExecutorPath(svvornPath());
        controller.setDelegate(&recorder);
        controller.startDelete({"/a.txt"});
        ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
        EXPECT_EQ(recorder.failure, c.message) << c.fault.value("text").toString().toStdString() << " "
                                               << recorder.events.join(",").toStdString();
        EXPECT_FALSE(controller.isRunning());
    }
    storeFile("a.txt", "a");
    User::sharedUser()->setEncodedPwd("wrong");
    DeleteRecorder recorder;
    VornDeleteController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.startDelete({"/a.txt"});
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    EXPECT_EQ(recorder.failure, "password mismatch");
    EXPECT_TRUE(QFileInfo::exists(live("a.txt")));
}

// The list file disappears between its creation and the utility's reading of it. Such a "No such
// file" concerns the list, not an item, and must not pass for an item that is already gone.
TEST_F(VornCommandsTest, MissingListFileIsAFailure)
{
    const QString fake = mRoot->makeDir("/fake");
    QFile script(fake + "/run.sh");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script picks the list's path out of its arguments, deletes that file and reports it
    // missing. Its last command is an echo, which ends with status 0, so the text is what tells of
    // the failure.
    script.write("for a in \"$@\"; do case $a in --files-from=*) l=${a#--files-from=};; esac; done\n"
                 "rm -f \"$l\"\n"
                 "echo \"svvorn error: [$l] : No such file or directory\" >&4\n");
    // Closing flushes the script to disk before the utility is started.
    script.close();
    qputenv("FAKE_UTILITY_DIR", fake.toUtf8());
    DeleteRecorder recorder;
    VornDeleteController controller;
    controller.setExecutorPath(sourceDir() + "/tests/common/fixtures/fake-utility.sh");
    controller.setDelegate(&recorder);
    controller.startDelete({"/a.txt"});
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    qunsetenv("FAKE_UTILITY_DIR");
    EXPECT_EQ(recorder.events.last(), "failure");
    EXPECT_EQ(recorder.failure, "Unable to perform the delete operation.");
}

TEST_F(VornCommandsTest, CancelledDeleteReportsOnlyCancelAndStopsRunning)
{
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        storeFile(QStringLiteral("c/%1.txt").arg(i), "x");
        paths << QStringLiteral("/c/%1.txt").arg(i);
    }
    qputenv("SVVORN_SPLIT_WRITES", "1");
    qputenv("SVVORN_SPLIT_PAUSE_MS", "200");
    DeleteRecorder recorder;
    VornDeleteController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.startDelete(paths);
    // Waits for the process itself. Cancelling earlier would test a delete that had not begun.
    ASSERT_TRUE(waitUntil([&] { return controller.commandExecuter()->isRunning(); }));
    controller.cancelDelete();
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    qunsetenv("SVVORN_SPLIT_WRITES");
    qunsetenv("SVVORN_SPLIT_PAUSE_MS");
    // The cancel is the last event: the process that was stopped must not add a failure or a
    // success of its own.
    EXPECT_EQ(recorder.events, QStringList({"start", "cancel"}));
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(VornCommandsTest, WatchdogLeavesARunningDeleteAlone)
{
    qputenv("FAKE_UTILITY_DIR", mRoot->makeDir("/fake").toUtf8());
    // The script creates the file started, then blocks until go appears. The test can so tell a
    // running utility from one still being launched.
    mRoot->writeFile("/fake/run.sh", "signal started\nwait_for go\n");
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    DeleteRecorder recorder;
    VornDeleteController controller;
    controller.setExecutorPath(sourceDir() + "/tests/common/fixtures/fake-utility.sh");
    controller.setDelegate(&recorder);
    controller.startDelete({"/a.txt"});
    // The clock may move only once the utility runs, since the claim is about a delete that is
    // under way.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(mRoot->file("/fake/started")); }));
    // Two watchdog periods pass at once on the fake clock, without any real waiting. The delete
    // has to be still open right after it.
    clock.advance(VornDeleteController::kWatchdogMs * 2);
    EXPECT_FALSE(recorder.done);
    mRoot->writeFile("/fake/go", "");
    // The executor's own short waits run on the fake clock too.
    ASSERT_TRUE(waitUntil([&] {
        // The clock moves a little at each poll; left standing, it would keep those waits from
        // running out and the delete would never end.
        clock.advance(100);
        return recorder.done;
    }));
    EXPECT_EQ(recorder.events, QStringList({"start", "success"}));
    // Given back before the local clock goes out of scope.
    Timing::setClock(nullptr);
    qunsetenv("FAKE_UTILITY_DIR");
}

// The list file holds one path a line, so "/evil\n/b.txt" would be read as two paths, "/evil" and
// "/b.txt", and a file nobody chose would be deleted.
TEST_F(VornCommandsTest, PathWithLineBreakIsRefused)
{
    DeleteRecorder recorder;
    VornDeleteController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.startDelete({"/a.txt", "/evil\n/b.txt"});
    // Checked without waiting: the refusal comes before startDelete() returns, and no start event
    // precedes it. The harmless first path is not deleted either, as the whole request is turned
    // down.
    EXPECT_EQ(recorder.events, QStringList({"failure"}));
    EXPECT_TRUE(recorder.failure.contains("line break"));
    EXPECT_FALSE(controller.isRunning());
}

TEST(VornDeleteParse, ItemLines)
{
    DeleteRecorder recorder;
    VornDeleteController controller;
    controller.setDelegate(&recorder);
    // Fed straight to the parser, without a run. A missing file counts as deleted, while a denied
    // one is a failure. The line for the thumbnail x.jpg_THSML is left out of the reports, and the
    // closing total names no file and adds nothing.
    controller.ParseDeleteOperation({
        "IOERROR: [Photos/a.jpg], :Reason: No such file or directory",
        "IOERROR: [Photos/b.jpg], :Reason: Permission denied",
        "<item op=\"deleted\" fname=\"x.jpg_THSML\" />",
        "<item op=\"deleted\" fname=\"x.jpg\" />",
        "<item op=\"deleted\" tot_items_deleted=\"2\" />",
    });
    EXPECT_EQ(recorder.deleted, QStringList({"Photos/a.jpg", "x.jpg"}));
    EXPECT_EQ(recorder.undeleted, QStringList({"Photos/b.jpg"}));
}

// ---- Rename, versions, folder size, properties --------------------------------------

struct RenameRecorder : SVRenameControllerDelegate {
    // Holds the stages only; renamed items and item failures have their own lists. Tests compare
    // this list as a whole, so an extra or misplaced stage shows.
    QStringList events;
    QList<QPair<QString, QString>> renamed;
    QString error;
    void renameDidStart(SVRenameController *) override { events << "start"; }
    void renameDidReceiveData(const QString &o, const QString &n) override { renamed << qMakePair(o, n); }
    QStringList itemFailures;
    void renameDidReceiveErrors(const QString &d, const QString &o, const QString &, SVRenameController *) override
    {
        itemFailures << o + ": " + d;
    }
    void renameDidFinishSuccessfully(SVRenameController *) override { events << "success"; }
    void renameDidFailWithError(const QString &e, SVRenameController *) override
    {
        error = e;
        events << "failure";
    }
    // The failure overload that also names the first item gets its own event, so a test can tell
    // which of the two ways the controller chose.
    void renameDidFailWithError(const QString &e, SVRenameController *, const QString &first) override
    {
        error = e + "|" + first;
        events << "utility-failure";
    }
    // Follows the outcome, good or bad, which makes it the event to wait for.
    void renameDiDFinish(SVRenameController *) override { events << "end"; }
};

// Renames the items with the stand-in, to the controller's end.
bool renameToTheEnd(const QList<QVariantMap> &items, RenameRecorder &recorder)
{
    // The controller lives in this function, so the wait has to cover the end event too; returning
    // at the outcome would destroy it before its last callback.
    SVRenameController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.startRenameWithPaths(items);
    return waitUntil([&] { return recorder.events.contains("end"); });
}

TEST_F(VornCommandsTest, RenamingAnImageRenamesItsThumbnails)
{
    storeFile("P/cat.jpg", "img");
    // The three companions of an image in the store, named by adding a suffix to the full file
    // name.
    for (const QString &suffix : {"_THINT", "_THSML", "_THTIN"})
        storeFile("P/cat.jpg" + suffix, "thumb");
    const QList<QVariantMap> items{{{"OriginalPath", "/P/cat.jpg"}, {"RenamedPath", "/P/dog.jpg"}}};
    // Two lines describe one rename, the old path and the new one. An image with three thumbnails
    // makes 4 x 2 = 8, a video 5 x 2 = 10, and a text file without companions 2.
    EXPECT_EQ(SVRenameController::renameListLines(items).size(), 8);
    EXPECT_EQ(SVRenameController::renameListLines({{{"OriginalPath", "/v.mov"}, {"RenamedPath", "/w.mov"}}}).size(), 10);
    EXPECT_EQ(SVRenameController::renameListLines({{{"OriginalPath", "/t.txt"}, {"RenamedPath", "/u.txt"}}}).size(), 2);

    RenameRecorder recorder;
    ASSERT_TRUE(renameToTheEnd(items, recorder));
    EXPECT_EQ(recorder.events, QStringList({"start", "success", "end"})) << recorder.error.toStdString();
    // Four files are renamed but one pair is reported: the thumbnails follow silently and do not
    // reach the delegate.
    ASSERT_EQ(recorder.renamed.size(), 1);
    EXPECT_EQ(recorder.renamed[0].second, "/P/dog.jpg");
    EXPECT_TRUE(QFileInfo::exists(live("P/dog.jpg")));
    for (const QString &suffix : {"_THINT", "_THSML", "_THTIN"}) {
        EXPECT_TRUE(QFileInfo::exists(live("P/dog.jpg" + suffix))) << suffix.toStdString();
        EXPECT_FALSE(QFileInfo::exists(live("P/cat.jpg" + suffix)));
    }
}

// A reply longer than a hundred lines is read in steps: every item still
// comes, in order, and the outcome and the end after the last.
TEST_F(VornCommandsTest, ALongRenameReplyReportsEveryItemBeforeItsEnd)
{
    QList<QVariantMap> items;
    // At 150 items the reply passes the hundred-line step, so it takes more than one step to read.
    // The padded numbers keep the names in order.
    for (int i = 0; i < 150; ++i) {
        storeFile(QStringLiteral("L/%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
        items.append({{"OriginalPath", QStringLiteral("/L/%1.txt").arg(i, 3, 10, QLatin1Char('0'))},
                      {"RenamedPath", QStringLiteral("/L/n%1.txt").arg(i, 3, 10, QLatin1Char('0'))}});
    }
    RenameRecorder recorder;
    ASSERT_TRUE(renameToTheEnd(items, recorder));
    EXPECT_EQ(recorder.events, QStringList({"start", "success", "end"})) << recorder.error.toStdString();
    ASSERT_EQ(recorder.renamed.size(), 150);
    EXPECT_EQ(recorder.renamed.first().second, "/L/n000.txt");
    // The first and last names together with the count show that no item was lost or overtaken
    // between the steps.
    EXPECT_EQ(recorder.renamed.last().second, "/L/n149.txt");
}

TEST_F(VornCommandsTest, RenameFailures)
{
    storeFile("a.txt", "a");
    storeFile("b.txt", "b");
    RenameRecorder recorder;
    SVRenameController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    // The new name is already taken by b.txt. This ends in the plain failure event, unlike the
    // refused password below.
    controller.startRenameWithPaths({{{"OriginalPath", "/a.txt"}, {"RenamedPath", "/b.txt"}}});
    ASSERT_TRUE(waitUntil([&] { return recorder.events.contains("end"); }));
    EXPECT_EQ(recorder.events, QStringList({"start", "failure", "end"}));

    writeFaults(QJsonArray{QJsonObject{{"text", "svvorn error: Password Mismatch"}, {"fail", true}}});
    RenameRecorder second;
    SVRenameController again;
    again.setExecutorPath(svvornPath());
    again.setDelegate(&second);
    again.startRenameWithPaths({{{"OriginalPath", "/a.txt"}, {"RenamedPath", "/c.txt"}}});
    ASSERT_TRUE(waitUntil([&] { return second.events.contains("end"); }));
    EXPECT_EQ(second.events, QStringList({"start", "utility-failure", "end"}));
    // The utility's text is replaced by a fixed wording. The part after the bar is the first line
    // of the rename list, which is the original path behind "--O=".
    EXPECT_EQ(second.error, "Password mismatch|--O=/a.txt");
}

TEST_F(VornCommandsTest, VersionsOfATwiceBackedUpFile)
{
    storeFile("doc.txt", QByteArray(2048, 'n'));
    // The store keeps older contents under the SHA-1 of the item's path without its leading slash,
    // one file a version. Writing file 1 there makes the live doc.txt version 2.
    mRoot->writeFile(Paths::unrooted(account()) + "/versions/"
                         + QCryptographicHash::hash("doc.txt", QCryptographicHash::Sha1).toHex() + "/1",
                     QByteArray(1024, 'o'));
    struct Recorder : VornVersionHistoryControllerDelegateProtocol {
        bool done = false;
        QList<VersionEntry> entries;
        QString error;
        void VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *, const QList<VersionEntry> &e) override
        {
            entries = e;
            done = true;
        }
        void VornVersionHistoryDidFailWithError(const QString &e, VornVersionHistoryController *) override
        {
            error = e;
            done = true;
        }
    } recorder;
    VornVersionHistoryController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.setFilePath("/doc.txt");
    controller.StartVersionHistory();
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    ASSERT_EQ(recorder.entries.size(), 2) << recorder.error.toStdString();
    EXPECT_EQ(recorder.entries[0].version, "1");
    EXPECT_EQ(recorder.entries[0].sizeInBytes, 1024u);
    // Built with the same helper the controller's text is compared against, so the check does not
    // depend on how sizes are worded.
    EXPECT_EQ(recorder.entries[0].fileSize, HVUtility::formatedFileSizeAsString(1024));
    EXPECT_EQ(recorder.entries[1].version, "2");
    // The C locale fixes the digits and separators, so the expected text does not change with the
    // language of the machine. The time is that of the live file, which is the newest version.
    const QString expected = QLocale::c().toString(QFileInfo(live("doc.txt")).lastModified(), "MM/dd/yyyy HH:mm:ss");
    EXPECT_EQ(recorder.entries[1].modificationDate, expected);
}

TEST_F(VornCommandsTest, FolderSizeMatchesTheStore)
{
    storeFile("F/a", QByteArray(100, 'a'));
    storeFile("F/sub/b", QByteArray(23, 'b'));
    // A failure leaves output empty and still ends the wait, so the comparison reports it.
    struct Recorder : VornFolderSizeControllerDelegateProtocol {
        bool done = false;
        QVariantMap output;
        void FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *, const QVariantMap &o) override
        {
            output = o;
            done = true;
        }
        void FolderSizeCalculationDidFailWithError(const QString &, VornFolderSizeController *) override { done = true; }
    } recorder;
    VornFolderSizeController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.setFilePath("/F");
    // Becomes part of the name of the argument file: index 7 gives Args_7.txt in the folder set by
    // FolderSizeCalculationArgPath.
    controller.setFolderSizeArgumentIndex(7);
    controller.startFolderSizeCalculation();
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    // 100 + 23 = 123 bytes in 2 files, so the subfolder is included. Both values are text.
    EXPECT_EQ(recorder.output, QVariantMap({{"fileSize", "123"}, {"FileCount", "2"}}));
    // The argument file belongs to one run and has to be gone once the result is reported.
    EXPECT_FALSE(QFileInfo::exists(mRoot->file("/home/tester/Alice/sizeargs/Args_7.txt")));
}

TEST(VornFolderSizeResult, Codes)
{
    const QString sizeLine = "<item folder_size=\"55\" files_count=\"3\" />";
    // A size in the output wins over a message on the error side, so a completed calculation is
    // not thrown away for it.
    EXPECT_EQ(VornFolderSizeController::resultFor(sizeLine, "account is under maintenance"),
              QVariantMap({{"fileSize", "55"}, {"FileCount", "3"}}));
    EXPECT_EQ(VornFolderSizeController::resultFor("", "account is under maintenance"), QVariantMap({{"fileSize", "-2"}}));
    EXPECT_EQ(VornFolderSizeController::resultFor("", "Invalid device id"), QVariantMap({{"fileSize", "-4"}}));
    // The same text gives different codes by where it appears: -5 when it stands in the output, -1
    // when it comes as error text.
    EXPECT_EQ(VornFolderSizeController::resultFor("encryption verification failed", "x"), QVariantMap({{"fileSize", "-5"}}));
    EXPECT_EQ(VornFolderSizeController::resultFor("", "encryption verification failed"), QVariantMap({{"fileSize", "-1"}}));
    // Silence gives an empty map. It must not look like a folder of size zero.
    EXPECT_TRUE(VornFolderSizeController::resultFor("", "").isEmpty());
}

TEST_F(VornCommandsTest, PropertiesOfAFolder)
{
    storeFile("G/a", QByteArray(10, 'a'));
    storeFile("G/b", QByteArray(5, 'b'));
    struct Recorder : VornGetInfoControllerDelegateProtocol {
        bool done = false;
        QVariantMap properties;
        QString path;
        // The parameter is called path_ because plain path would hide the member it is assigned
        // to.
        void didFetchProperties(const QVariantMap &p, const QString &path_) override
        {
            properties = p;
            path = path_;
            done = true;
        }
        void unableToFetchPropertiesforFile(const QString &, const QString &) override { done = true; }
        void FolderSizeCalculationDidFailWithError(const QString &, QObject *) override { done = true; }
    } recorder;
    VornGetInfoController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.getInfoForPath("/G");
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    EXPECT_EQ(recorder.path, "/G");
    EXPECT_EQ(recorder.properties.value("FileSize"), "15");
    EXPECT_EQ(recorder.properties.value("FileCount"), "2");
    // Pins the number of properties as a whole, so a key that is added or dropped shows here even
    // though two are looked at by name.
    EXPECT_EQ(recorder.properties.size(), 5);
}

// Two separate checks: a put-back refused for its password, then the argument order of a
// properties request, which is built without running anything.
TEST_F(VornCommandsTest, PutBackPasswordFailureAndGetInfoArgumentOrder)
{
    User::sharedUser()->setEncodedPwd("wrong");
    struct PutBack : VornMoveToOriginalControllerDelegateProtocol {
        QString error;
        bool done = false;
        void MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &) override { done = true; }
        void MoveToOriginalDidFailWithError(const QString &e, VornMoveToOriginalController *) override
        {
            error = e;
            done = true;
        }
    } recorder;
    VornMoveToOriginalController mover;
    mover.setExecutorPath(svvornPath());
    mover.setDelegate(&recorder);
    mover.setFilesArray({"/x"});
    mover.moveFilesToOriginalLocation();
    ASSERT_TRUE(waitUntil([&] { return recorder.done; }));
    EXPECT_EQ(recorder.error, "Password mismatch");

    VornGetInfoController info;
    info.setDeviceId("DEV");
    QStringList plain = info.argumentsForPath("/a").arguments;
    // The proxy option stays in the list even when it has no value. The port option follows it
    // just as the user object holds it, with its "--port=" included.
    EXPECT_EQ(plain.mid(0, 5), QStringList({"--timeout=900", "--xml-output", "--encode", "--properties", "--proxy="}));
    EXPECT_EQ(plain.at(5), "--port=443");
    // The remote path comes last. It uses the lower-case account name, and the item's path follows
    // directly on "home".
    EXPECT_EQ(plain.last(), "alice@vorn1.example::home/a");
    HVUtility::setUserTypeWithDedupState(true);
    QStringList dedup = info.argumentsForPath("/a").arguments;
    HVUtility::setUserTypeWithDedupState(false);
    // Counted from the end, because what matters is that port and device stand directly before the
    // final argument.
    EXPECT_EQ(dedup.at(dedup.size() - 3), "--port=443");
    EXPECT_EQ(dedup.at(dedup.size() - 2), "--device-id=DEV");
}

// Runs a version history and a put-back against a utility that says nothing. Neither may take
// silence for success or leave its caller waiting.
TEST_F(VornCommandsTest, SilentRunsStillReportAnOutcome)
{
    const QString fake = mRoot->makeDir("/fake");
    qputenv("FAKE_UTILITY_DIR", fake.toUtf8());
    const QString silent = sourceDir() + "/tests/common/fixtures/fake-utility.sh";
    struct Versions : VornVersionHistoryControllerDelegateProtocol {
        QString error;
        // Left empty on purpose: a wrong success sets no error, so the wait below runs out and the
        // test fails.
        void VornVersionHistoryDidFinishSuccessfully(VornVersionHistoryController *, const QList<VersionEntry> &) override {}
        void VornVersionHistoryDidFailWithError(const QString &e, VornVersionHistoryController *) override { error = e; }
    } versions;
    VornVersionHistoryController history;
    history.setExecutorPath(silent);
    history.setDelegate(&versions);
    history.setFilePath("/x");
    history.StartVersionHistory();
    struct PutBack : VornMoveToOriginalControllerDelegateProtocol {
        QString error;
        void MoveToOriginalFinishSuccessfully(VornMoveToOriginalController *, const QVariantMap &) override {}
        void MoveToOriginalDidFailWithError(const QString &e, VornMoveToOriginalController *) override { error = e; }
    } putBack;
    VornMoveToOriginalController mover;
    mover.setExecutorPath(silent);
    mover.setDelegate(&putBack);
    mover.setFilesArray({"/x"});
    // Both requests are open at the same time, each with a process of its own, and the wait below
    // needs both to have failed.
    mover.moveFilesToOriginalLocation();
    EXPECT_TRUE(waitUntil([&] { return !versions.error.isEmpty() && !putBack.error.isEmpty(); }));
    // The variable is removed only after both runs have ended, so neither could start without it.
    qunsetenv("FAKE_UTILITY_DIR");
    EXPECT_EQ(versions.error, noReplyText());
    EXPECT_EQ(putBack.error, noReplyText());
}

// ---- Search ---------------------------------------------------------------------------

struct SearchRecorder : VornSearchControllerDelegateProtocol {
    // The first event is start and the second the outcome, so tests wait until there are more than
    // one.
    QStringList events;
    QList<ListingEntry> entries;
    QString device;
    void searchDidStart(VornSearchController *) override { events << "start"; }
    // Rows may come in several portions, so they are appended rather than replaced.
    void searchDidReceiveData(const QList<ListingEntry> &e, VornSearchController *) override { entries += e; }
    void searchDidFinishSuccessfully(VornSearchController *) override { events << "success"; }
    void searchDidFailWithError(const QString &e, VornSearchController *) override
    {
        events << "failure";
        error = e;
    }
    void searchDidCancel(VornSearchController *) override { events << "cancel"; }
    // The controller asks its delegate for the device; the paged search test relies on it for the
    // device in its requests.
    QString mRestoreDeviceId() const override { return device; }
    QString error;
};

TEST_F(VornCommandsTest, OneShotSearchBelowAFolder)
{
    storeFile("Photos/a.jpg", "a");
    storeFile("Photos/Sub/b.jpg", "b");
    SearchRecorder recorder;
    VornSearchController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.setPathRoot("/");
    controller.setSearchKey("Photos");
    controller.startSearch();
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() > 1; }));
    EXPECT_EQ(recorder.events, QStringList({"start", "success"}));
    QStringList names;
    for (const ListingEntry &e : recorder.entries)
        names << e.value("FileName").toString() + ":" + e.value("FileType").toString();
    // A search goes down the whole tree below the folder, unlike a listing: b.jpg appears next to
    // its folder Sub. Folders end with a slash here.
    EXPECT_EQ(names, QStringList({"/Photos/Sub/:D", "/Photos/Sub/b.jpg:F", "/Photos/a.jpg:F"}));
}

// Each failure names its reason: the error text, else the reply's own
// marker line (never the rows around it). A server the utility cannot
// reach, or a run that ends badly without a row, is a failure, not an
// empty result; a warning is not.
TEST_F(VornCommandsTest, SearchFailuresWithAndWithoutTheUtilitysPrefix)
{
    storeFile("Photos/a.jpg", "a");
    storeFile("Photos/b.jpg", "b");
    // A port nothing listens on: the service refuses the connection.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system choose a free one. The probe closes at the end of the block,
        // which leaves a port number with nobody behind it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString network = Paths::unrooted(store()) + QStringLiteral("/network.json");
    // Either a scripted fault or the unreachable server, with the event that must follow start.
    // The reason is null where the search succeeds, and no text is compared then.
    struct Case {
        QJsonObject fault;
        bool unreachable;
        const char *event;
        const char *reason;
    } cases[] = {
        {{{"text", "password mismatch"}, {"fail", true}}, false, "failure", "password mismatch"},
        {{{"text", "svvorn error: [home/Photos] : Path not Found"}, {"fail", true}}, false, "failure",
         "svvorn error: [home/Photos] : Path not Found"},
        {{{"text", "svvorn error: trouble"}, {"stream", "output"}, {"after_files", 1}}, false, "failure",
         "svvorn error: trouble"},
        {{{"text", "an error in a name"}, {"stream", "output"}}, false, "success", nullptr},
        // A warning alone leaves a search whose rows came in whole.
        {{{"text", "warning: the server is slow today"}}, false, "success", nullptr},
        // A lookup failure that outlasts the retries.
        {{{"text", "svvorn: getaddrinfo: Name or service not known"}, {"fail", true}, {"count", 4}}, false, "failure",
         "svvorn: getaddrinfo: Name or service not known"},
        {{{"text", "encryption verification failed"}, {"fail", true}}, false, "failure", "encryption verification failed"},
        {{}, true, "failure", "svvorn: connect: Connection refused"},
        {{{"text", "the utility gave up"}, {"fail", true}}, false, "failure", "the utility gave up"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unreachable ? "unreachable" : c.fault.value("text").toString().toStdString());
        writeFaults(c.fault.isEmpty() ? QJsonArray{} : QJsonArray{c.fault});
        // The file is written for the one unreachable row and removed for the others, so the row
        // after it talks to the normal server again.
        if (c.unreachable)
            mRoot->writeFile(network, QJsonDocument(QJsonObject{{"endpoint", QStringLiteral("127.0.0.1:%1").arg(closedPort)}})
                                          .toJson());
        else
            QFile::remove(mRoot->file(network));
        SearchRecorder recorder;
        VornSearchController controller;
        controller.setExecutorPath(svvornPath());
        controller.setDelegate(&recorder);
        controller.setPathRoot("/");
        controller.setSearchKey("Photos");
        controller.startSearch();
        ASSERT_TRUE(waitUntil([&] { return recorder.events.size() > 1; }));
        EXPECT_EQ(recorder.events.value(1).toStdString(), c.event);
        if (c.reason)
            EXPECT_EQ(recorder.error.toStdString(), c.reason);
    }
}

// A connection lost after rows were handed on is not run again (the rows
// cannot be taken back, a second run's would come on top); one lost while
// the reply was still held is, and its rows replace the first attempt's.
TEST_F(VornCommandsTest, ARetriedSearchsRowsReplaceTheFirstAttempts)
{
    // With 600 rows some have been handed on when the connection is lost, so there is one run and
    // a failure. With 3 rows they are still held back, so a second run takes place and succeeds.
    struct Case {
        int files;
        int runs;
        const char *event;
    } cases[] = {{600, 1, "failure"}, {3, 2, "success"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files);
        // Files and run log are cleared for each row: leftovers would add to the results, and the
        // runs of the first row to the count of the second.
        QDir(account() + QStringLiteral("/files")).removeRecursively();
        QFile::remove(store() + QStringLiteral("/runs.jsonl"));
        for (int i = 0; i < c.files; ++i)
            storeFile(QStringLiteral("R/file-%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x");
        // The fault strikes after as many files as there are, so the whole reply has been written
        // when the connection goes. The match limits it to search runs.
        writeFaults(QJsonArray{QJsonObject{{"text", "svvorn: connect: Network is unreachable"}, {"fail", true},
                                           {"after_files", c.files}, {"match", "--search"}}});
        SearchRecorder recorder;
        VornSearchController controller;
        controller.setExecutorPath(svvornPath());
        controller.setDelegate(&recorder);
        controller.setSearchKey("R");
        controller.startSearch();
        ASSERT_TRUE(waitUntil([&] { return recorder.events.size() > 1; }, 120000));
        EXPECT_EQ(recorder.events.value(1), c.event);
        QSet<QString> names;
        for (const ListingEntry &e : std::as_const(recorder.entries))
            names.insert(e.value("FileName").toString());
        // The list must have exactly one entry a file. Comparing the set of names as well tells a
        // repeated row from a missing one.
        EXPECT_EQ(recorder.entries.size(), c.files);   // every file once
        EXPECT_EQ(names.size(), c.files);
        QFile log(store() + QStringLiteral("/runs.jsonl"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        int runs = 0;
        // Counts runs by the log lines that contain the search option, so a repeated attempt shows
        // as a second line.
        for (const QByteArray &line : log.readAll().split('\n'))
            runs += line.contains("--search") ? 1 : 0;
        EXPECT_EQ(runs, c.runs);
    }
}

TEST_F(VornCommandsTest, CancelledSearchReportsCancelled)
{
    for (int i = 0; i < 30; ++i)
        storeFile(QStringLiteral("S/%1").arg(i), "x");
    // The pauses stretch the reply, so the search is still running when it is cancelled.
    qputenv("SVVORN_SPLIT_WRITES", "1");
    qputenv("SVVORN_SPLIT_PAUSE_MS", "200");
    SearchRecorder recorder;
    VornSearchController controller;
    controller.setExecutorPath(svvornPath());
    controller.setDelegate(&recorder);
    controller.setSearchKey("S");
    controller.startSearch();
    ASSERT_TRUE(waitUntil([&] { return controller.isRunning(); }));
    controller.cancelSearch();
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() > 1; }));
    qunsetenv("SVVORN_SPLIT_WRITES");
    qunsetenv("SVVORN_SPLIT_PAUSE_MS");
    EXPECT_EQ(recorder.events, QStringList({"start", "cancel"}));
    // The controller remembers the cancel, so a caller can ask for it after the event.
    EXPECT_TRUE(controller.searchWasCancelled());
}

TEST_F(VornCommandsTest, PagedSearchContinuationIdsAndPages)
{
    HVUtility::setUserTypeWithDedupState(true);
    SearchRecorder recorder;
    recorder.device = "DEV9";
    VornSearchController controller;
    controller.setDelegate(&recorder);
    // A page continues after the last row of the one before. The row id goes into the folder field
    // after a folder and into the file field after a file, the other being 0; with no last type
    // both are 0.
    struct Case {
        QString lastType;
        qint32 r;
        QString row, folderRow;
    } cases[] = {{"", 0, "0", "0"}, {"D", 1234, "0", "1234"}, {"F", 1234, "1234", "0"}};
    for (const Case &c : cases) {
        controller.setMLastFileType(c.lastType);
        const auto [set, request] = controller.pageRequest(c.r);
        EXPECT_EQ(set, 17);
        EXPECT_EQ(request.rowid, c.row);
        EXPECT_EQ(request.flrowid, c.folderRow);
        EXPECT_EQ(request.deviceid, "DEV9");
    }
    HVUtility::setUserTypeWithDedupState(false);

    controller.createTempSearchFolder();
    const QString folder = controller.mTempSearchFolder();
    // The pages hold names of the user's files, so the folder must not be readable for group or
    // others.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // A page without rows is refused and reported with false.
    EXPECT_FALSE(controller.dumpSearchInfoFile({}, 1));
    for (int page = 0; page <= 5; ++page) {
        // The page index names the file to be written and therefore has to be set before each
        // dump.
        controller.setMCurrentPageIndex(page);
        ASSERT_TRUE(controller.dumpSearchInfoFile({{{"FileName", QStringLiteral("/p%1").arg(page)}}}, 100 + page));
    }
    // Tells the controller how far the pages reach before those from index 3 on are deleted.
    controller.setMMaxPageIndex(5);
    const std::optional<QVariantMap> third = controller.loadArchivedFile(2);
    ASSERT_TRUE(third.has_value());
    // Rows are stored under their number as text. Page 2 was dumped with 100 + 2, hence the key
    // "102".
    EXPECT_EQ(third->value("102").toList().value(0).toMap().value("FileName"), "/p2");
    controller.deletePageFromIndex(3);
    EXPECT_TRUE(controller.loadArchivedFile(2).has_value());
    EXPECT_FALSE(controller.loadArchivedFile(3).has_value());
    // Index 9 was never written, and it gives the same empty answer as a deleted page.
    EXPECT_FALSE(controller.loadArchivedFile(9).has_value());
    controller.deleteTempSearchFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(VornSearchParse, RecordedLines)
{
    SearchRecorder recorder;
    VornSearchController controller;
    controller.setDelegate(&recorder);
    // Three rows give two entries: type X is neither folder nor file and is skipped without an
    // error.
    controller.parseSearchOutput({
        "<item fname=\"/a/\" restype=\"D\" mod_time=\"2026/01/02 03:04:05\" in_trash=\"0\" ref_id=\"7\" />",
        "<item fname=\"/b/\" restype=\"X\" />",
        "<item fname=\"/c.txt\" restype=\"F\" file_ver=\"2\" size=\"10\" mod_time=\"t\" thumb=\"1\" />",
    });
    ASSERT_EQ(recorder.entries.size(), 2);
    // A folder row carries no version and no size, so both show "-", and a missing thumbnail mark
    // becomes "0".
    EXPECT_EQ(recorder.entries[0], ListingEntry({{"FileName", "/a/"}, {"VersionInfo", "-"}, {"FileSize", "-"},
                                                 {"FileModificationDate", "2026/01/02 03:04:05"},
                                                 {"ThumbnailStatus", "0"}, {"InTrash", "0"}, {"RefId", "7"},
                                                 {"FileType", "D"}}));
    // A file row without "in_trash" holds the first five keys only.
    EXPECT_EQ(recorder.entries[1].size(), 5);
}

// ---- Listing over the web interface ---------------------------------------------

TEST_F(VornCommandsTest, RestListingGivesTheUtilityListingsEntries)
{
    // Lists one folder through the utility and through the web interface and expects the same
    // entries, so a browser can use either. The empty, missing and cancelled cases follow.
    storeFile("Photos/a.jpg", QByteArray(1234, 'a'));
    storeFile("Photos/Sub/b.txt", "b");
    // An older content for a.jpg, stored under the hash of its path, so that the version number to
    // compare is 2 and not the default 1.
    mRoot->writeFile(Paths::unrooted(account()) + "/versions/"
                         + QCryptographicHash::hash("Photos/a.jpg", QCryptographicHash::Sha1).toHex() + "/1",
                     "old");
    QDir().mkpath(live("Empty"));
    // The web service gets the same store as the utility; without that the two listings would
    // describe different accounts.
    auto service = startService(false, {QStringLiteral("--store"), store()});
    ASSERT_TRUE(service);
    User::sharedUser()->setWebServerAddress(QStringLiteral("127.0.0.1:%1").arg(service->port()));

    ListingRecorder utilityRecorder;
    VornListingController utility;
    utility.setExecutorPath(svvornPath());
    utility.setDelegate(&utilityRecorder);
    utility.setPathRoot("/Photos");
    utility.startListing(false);
    ASSERT_TRUE(waitUntil([&] { return utilityRecorder.finished + utilityRecorder.failed > 0; }));

    ListingRecorder restRecorder;
    VornRESTListingController rest;
    rest.setDelegate(&restRecorder);
    rest.setPathRoot("/Photos");
    rest.startListing();
    ASSERT_TRUE(waitUntil([&] { return restRecorder.finished + restRecorder.failed > 0; }));
    ASSERT_EQ(restRecorder.finished, 1) << restRecorder.error.toStdString();
    ASSERT_EQ(rest.fileList().size(), 2);
    // Compares the keys shown to the user, position by position, so a different order fails as
    // well.
    for (int i = 0; i < 2; ++i)
        for (const char *key : {"FileName", "FileType", "FileSize", "VersionInfo", "FileModificationDate"})
            EXPECT_EQ(rest.fileList()[i].value(key), utility.fileList()[i].value(key)) << key;
    EXPECT_EQ(rest.fileList()[1].value("VersionInfo"), "2");

    // One web listing of a folder to its report.
    const auto listed = [&](VornRESTListingController &controller, ListingRecorder &recorder, const QString &path) {
        // The controller belongs to the caller, who reads its entries after the report. A fresh
        // recorder is needed, as one with an outcome already counted would end the wait at once.
        controller.setDelegate(&recorder);
        controller.setPathRoot(path);
        controller.startListing();
        return waitUntil([&] { return recorder.finished + recorder.failed > 0; });
    };
    // An empty folder is a finished listing without entries.
    ListingRecorder emptyRecorder;
    VornRESTListingController empty;
    ASSERT_TRUE(listed(empty, emptyRecorder, "/Empty"));
    EXPECT_EQ(emptyRecorder.finished, 1);
    EXPECT_TRUE(empty.fileList().isEmpty());

    // A refusal is a failure with the service's reason, not an empty
    // folder.
    ListingRecorder missingRecorder;
    VornRESTListingController missing;
    ASSERT_TRUE(listed(missing, missingRecorder, "/No such folder"));
    // The text alone would not do: this also rules out that the missing folder is reported as
    // finished.
    EXPECT_EQ(missingRecorder.finished, 0);
    EXPECT_EQ(missingRecorder.error, "PATH NOT FOUND");

    // A cancelled account.
    ASSERT_TRUE(PropertyList::writeFile(account() + QStringLiteral("/account.plist"),
                                        QVariantMap{{"password", kPassword}, {"accstat", "C"}}));
    // The account is marked as cancelled while the service runs, so the status is taken from the
    // store at the time of the request. The password stays the same, which leaves the status as
    // the only reason to refuse.
    ListingRecorder cancelledRecorder;
    VornRESTListingController cancelled;
    ASSERT_TRUE(listed(cancelled, cancelledRecorder, "/Photos"));
    EXPECT_EQ(cancelledRecorder.error, "YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT");
    EXPECT_TRUE(cancelled.isAccountCancelledError());
}

TEST_F(VornCommandsTest, RestListingBodies)
{
    // Contains "&", which separates the fields of the body. It has to arrive as "%26", or the key
    // would break off after its first letter.
    User::sharedUser()->setPrivateKey("k&y");
    User::sharedUser()->setWebServerAddress("web.example:8443");
    VornRESTListingController rest;
    // Has neither a leading slash nor plain characters throughout: the slash is added, the inner
    // one becomes "%2F" and the space "%20". The added slash itself stays unencoded.
    rest.setPathRoot("a/b c");
    EXPECT_EQ(rest.requestBody(), "uid=alice&pwd=secret-pw&p=/a%2Fb%20c");
    rest.setIsDedup(true);
    rest.setIsSnapshot(true);
    rest.setSnapshotEndDate("1700000000");
    rest.setDeviceId("D1");
    // The private key was set from the start but is sent only now. The snapshot range begins at 0,
    // and the path remains the last field.
    EXPECT_EQ(rest.requestBody(), "uid=alice&pwd=secret-pw&pvtkey=k%26y&start_date=0&end_date=1700000000&device_id=D1&p=/a%2Fb%20c");
    EXPECT_TRUE(rest.listingAddress(false).path().endsWith("/sc/vorn/snapshot"));

    // A deduplicating account's web server: its address as given, else its
    // name, on the web server port the sign-in named.
    EXPECT_EQ(rest.listingAddress(false).authority(), "web.example:8443");
    // The login details in the test's own root, never the machine's.
    setSetting(QStringLiteral("LoginDetailsFilePath"), QStringLiteral("/home/tester/%@/LoginDetails.plist"));
    const QString details = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LoginDetailsFilePath);
    // Stops the test before it writes anything if the path does not lie in the test's own root.
    ASSERT_TRUE(details.startsWith(mRoot->path() + u'/')) << details.toStdString();
    // Read and extended rather than replaced, so other entries would be kept; only the port is
    // added.
    QVariantMap login = PropertyList::readDictionary(details);
    login.insert("vornwebsrvrport", "9443");
    QDir().mkpath(QFileInfo(details).path());
    ASSERT_TRUE(PropertyList::writeFile(details, login));
    User::sharedUser()->setWebServerAddress(QString());
    User::sharedUser()->setWebServerIP("web2.example");
    // With no address set the server's name takes its place, and the port comes from the login
    // details.
    EXPECT_EQ(rest.listingAddress(false).authority(), "web2.example:9443");
    User::sharedUser()->setWebServerAddress("web.example");
    // An address without a port is completed from the login details in the same way.
    EXPECT_EQ(rest.listingAddress(false).authority(), "web.example:9443");
    QFile::remove(details);
}

} // namespace
