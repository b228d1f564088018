// Catalogue search with its Wi-Fi folder walk, and the destination delete
// through the utility stand-in's portable mode.
#include "TestRoot.h"

#include "catalogue/LocalCatalogueSearch.h"
#include "vorn/LocalDestinationDelete.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <gtest/gtest.h>

#include "EventLoopWait.h"

namespace {

// Provides an account, a drive and a destination folder under a private root. A test calls store()
// for each file, which writes the data and queues a row in records, and then writeCatalogue(),
// which puts the queued rows into the catalogue. Files stored after that call are on the drive but
// unknown to lookups.
class DestinationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("SOLVANE_TIME_SCALE", "100");
        Program::setKind(ProgramKind::Application);
        HVUtility::setUserTypeWithDedupState(false);
        User *user = User::sharedUser();
        user->resetToDefaults();
        user->setUserName(QStringLiteral("alice"));
        user->setEncodedPwd(QStringLiteral("enc:pw"));
        user->setPort(QStringLiteral("--port=443"));
        user->setVornServerIP(QStringLiteral("store1.example"));
        // The same drive serves as restore source and as destination, so the catalogue the lookups
        // open and the files that get deleted belong together.
        drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
        SVSupportFileManager *files = SVSupportFileManager::svFileManager();
        files->setSolvaneUserName(QStringLiteral("alice"));
        files->setLocalRestoreDestinationDrive(drive, nullptr);
        files->setDestinationDrive(drive);
        destination = drive + QStringLiteral("/SolvaneLocal/alice");
    }
    void TearDown() override
    {
        // The environment, the file manager and the user are shared by the whole process, so each
        // is reset here to keep this account out of later tests.
        qunsetenv("SOLVANE_TIME_SCALE");
        SVSupportFileManager::svFileManager()->resetForTesting();
        User::sharedUser()->resetToDefaults();
    }
    // A stored file on the destination and its catalogue row.
    void store(const QString &mpc, const QString &path, const QString &folderId)
    {
        // The stored name differs from the catalogue path: "/a/1.txt" in folder F1 of Mac is
        // written as "Mac/F1/enc_1.txt", while its row says "/Mac/a/1.txt".
        const QString enc = QStringLiteral("enc_") + QFileInfo(path).fileName();
        root.writeFile(Paths::unrooted(destination) + QStringLiteral("/%1/%2/%3").arg(mpc, folderId, enc), "data");
        // The size of 4 matches the four bytes of "data" written above.
        records << QVariantList{QStringLiteral("/") + mpc + path, QStringLiteral("2026/01/01 00:00:00"), 4,
                                QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"), QStringLiteral("NA"),
                                1, folderId, mpc, enc};
    }
    // Takes the plain file name and adds the "enc_" prefix that store() uses.
    bool storedExists(const QString &mpc, const QString &folderId, const QString &name) const
    {
        return QFileInfo::exists(destination + QStringLiteral("/%1/%2/enc_%3").arg(mpc, folderId, name));
    }
    void writeCatalogue()
    {
        Timing::FakeClock clock;   // no real pauses while the catalogue is made
        Timing::setClock(&clock);
        const QString folder = SVSupportFileManager::svFileManager()->pathForApplicationFile(
                                   AppFileCode::LDBLocalFolderOfRestoreSource) + QLatin1Char('/');
        // False opens a temporary database for the rows. They are committed and the wrapper is
        // shut before a fresh wrapper runs the cleanup on the same folder.
        LocalSVDatabaseWrapper w;
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        for (const QVariantList &r : std::as_const(records))
            ASSERT_TRUE(w.insertRecord(r));
        w.commitTransaction();
        w.unInitializeDatabase();
        ASSERT_TRUE(LocalSVDatabaseWrapper().cleanupDatabaseAtPath(folder, QStringLiteral("alice")));
        // The fake clock is local to this function, so it must be unregistered before it goes out
        // of scope.
        Timing::setClock(nullptr);
    }

    TestRoot root;
    QString drive;
    QString destination;
    // Rows queued by store(), in the value order that insertRecord takes.
    QList<QVariantList> records;
};

// ---- Destination delete ----------------------------------------------------------------------------

struct DeleteDelegate : LocalDestinationDeleteDelegate {
    int started = 0;
    int finished = 0;
    QStringList failures;
    QStringList items;
    void deleteDidStart(LocalDestinationDelete *) override { ++started; }
    // Each entry is the item and the reason joined by a bar, for example "/../enc_bad.txt|invalid
    // item".
    QStringList notDeleted;
    QStringList folders;
    void deleteDidReceiveData(const QStringList &i, LocalDestinationDelete *) override { items += i; }
    void deleteDidReceiveErrors(const QString &i, const QString &why, LocalDestinationDelete *) override
    {
        notDeleted << i + u'|' + why;
    }
    void addFolderToDelete(const QString &f, LocalDestinationDelete *) override { folders << f; }
    void deleteDidFinishSuccessfully(LocalDestinationDelete *) override { ++finished; }
    void deleteDidFailWithError(const QString &e, LocalDestinationDelete *) override { failures << e; }
    // True from the first finish or failure. A delete with several batches can report a failure
    // and still go on, so a test that expects this waits on finished instead.
    bool ended() const { return finished + failures.size() > 0; }
};

class DestinationDeleteTest : public DestinationTest {
protected:
    void SetUp() override
    {
#ifndef SVVORN_STANDIN
        // A skip in SetUp keeps the test body from running, so no test here sees a controller
        // without its executor and destination.
        GTEST_SKIP() << "the svvorn stand-in is not built";
#else
        // The base set-up comes first because it fills in destination, which the controller
        // receives below.
        DestinationTest::SetUp();
        controller.setDelegate(&delegate);
        controller.setMExecutorPath(QStringLiteral(SVVORN_STANDIN));
        controller.setMDestinationPath(destination);
#endif
    }
    int deleteRuns() const
    {
        QFile log(root.file(QStringLiteral("/var/lib/solvane-standin/store/runs.jsonl")));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int runs = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            runs += line.contains("--delete-items") ? 1 : 0;
        return runs;
    }
    DeleteDelegate delegate;
    LocalDestinationDelete controller;
};

TEST_F(DestinationDeleteTest, FoldersAndFileSetsRunOncePerNonEmptyLookup)
{
    root.makeDir(QStringLiteral("/var/lib/solvane-standin/store"));
    store(QStringLiteral("Mac"), QStringLiteral("/a/1.txt"), QStringLiteral("F1"));
    store(QStringLiteral("Mac"), QStringLiteral("/a/sub/2.txt"), QStringLiteral("F2"));
    store(QStringLiteral("Mac"), QStringLiteral("/ab/keep.txt"), QStringLiteral("F3"));   // a look-alike sibling
    store(QStringLiteral("Other"), QStringLiteral("/b/3.txt"), QStringLiteral("F4"));     // another machine folder
    store(QStringLiteral("Mac"), QStringLiteral("/c/4.txt"), QStringLiteral("F5"));
    store(QStringLiteral("Mac"), QStringLiteral("/c/5.txt"), QStringLiteral("F6"));
    writeCatalogue();

    controller.setMFolderSetFordelete({QStringLiteral("Mac/a"), QStringLiteral("Other/b")});
    // Three sets name the same folder, and each is looked up on its own. The first two find one
    // file each, the third finds none.
    controller.setMFileSetForDelete({QVariantMap{{QStringLiteral("Mac/c"), QStringList{QStringLiteral("4.txt")}}},
                                     QVariantMap{{QStringLiteral("Mac/c"), QStringList{QStringLiteral("5.txt")}}},
                                     QVariantMap{{QStringLiteral("Mac/c"), QStringList{QStringLiteral("none.txt")}}}});
    controller.startLocalDelete();
    ASSERT_TRUE(waitFor([&] { return delegate.ended(); }));
    EXPECT_EQ(delegate.started, 1);
    EXPECT_EQ(delegate.finished, 1) << delegate.failures.join(QLatin1Char('\n')).toStdString();
    // One run each for Mac/a, Other/b, 4.txt and 5.txt. Mac/a needs only one although its files
    // lie in the two stored folders F1 and F2.
    EXPECT_EQ(deleteRuns(), 4);   // the lookup that found nothing costs no run
    EXPECT_FALSE(storedExists(QStringLiteral("Mac"), QStringLiteral("F1"), QStringLiteral("1.txt")));
    EXPECT_FALSE(storedExists(QStringLiteral("Mac"), QStringLiteral("F2"), QStringLiteral("2.txt")));
    EXPECT_FALSE(storedExists(QStringLiteral("Other"), QStringLiteral("F4"), QStringLiteral("3.txt")));
    EXPECT_FALSE(storedExists(QStringLiteral("Mac"), QStringLiteral("F5"), QStringLiteral("4.txt")));
    EXPECT_FALSE(storedExists(QStringLiteral("Mac"), QStringLiteral("F6"), QStringLiteral("5.txt")));
    // "/ab" begins with the same letters as the selected "/a", so this file survives only if the
    // lookup respects the folder boundary.
    EXPECT_TRUE(storedExists(QStringLiteral("Mac"), QStringLiteral("F3"), QStringLiteral("keep.txt")));
    // Deleted files are reported by folder id and stored name, a selected folder by its catalogue
    // path with a closing slash.
    EXPECT_TRUE(delegate.items.contains(QStringLiteral("/F4/enc_3.txt")));
    EXPECT_TRUE(delegate.items.contains(QStringLiteral("/Mac/a/")));
}

TEST_F(DestinationDeleteTest, NothingSelectedAndUnreadableCatalogueEnd)
{
    // With nothing selected the delete finishes inside this call, so the check below needs no
    // event loop.
    controller.startLocalDelete();
    EXPECT_EQ(delegate.finished, 1);

    // No catalogue on the drive: the lookup fails and the delete says so.
    DeleteDelegate second;
    LocalDestinationDelete other;
    other.setDelegate(&second);
    other.setMDestinationPath(destination);
    other.setMFolderSetFordelete({QStringLiteral("Mac/a")});
    // Puts plain text in the catalogue's place, so the file exists but opening it as a database
    // fails.
    root.writeFile(Paths::unrooted(SVSupportFileManager::svFileManager()->pathForApplicationFile(
                       AppFileCode::LDBLocalFolderOfRestoreSource))
                       + QStringLiteral("/alice.hvenc"),
                   "this is not a database and cannot be opened with the key");
    other.startLocalDelete();
    ASSERT_TRUE(waitFor([&] { return second.ended(); }));
    EXPECT_EQ(second.finished, 0);
    // The failure comes from the lookup, before any run of the utility, so this controller needs
    // no executor path.
    EXPECT_EQ(second.failures, QStringList{QStringLiteral("unable to open database")});
}

TEST_F(DestinationDeleteTest, ArgumentListKeepsSecretsInFiles)
{
    UtilityArgumentList secrets;
    const QStringList args = controller.argumentsForBatch(QStringLiteral("Mac"), QStringLiteral("/tmp/list"), &secrets);
    // The leading arguments are compared in order, so adding, dropping or moving one of them must
    // be matched here.
    EXPECT_EQ(args.mid(0, 7), (QStringList{QStringLiteral("--delete-items"), QStringLiteral("--timeout=900"),
                                           QStringLiteral("--xml-output"), QStringLiteral("--encode"),
                                           QStringLiteral("--enc-opt"), QStringLiteral("--mask-name"),
                                           QStringLiteral("--portable")}));
    // The target is the user, the server, "::home/", the destination path and finally the machine
    // folder.
    EXPECT_EQ(args.last(), QStringLiteral("alice@store1.example::home/%1/Mac").arg(destination));
    const QString passwordArg = args.filter(QStringLiteral("--password-file=")).value(0);
    ASSERT_FALSE(passwordArg.isEmpty());
    // The whole line is joined before the search, so the password would be found inside any
    // argument, not just as one of its own.
    EXPECT_FALSE(args.join(QLatin1Char(' ')).contains(QLatin1String("enc:pw")));
    // Cuts the option name off to leave the path of the password file.
    QFile pw(passwordArg.mid(int(strlen("--password-file="))));
    ASSERT_TRUE(pw.open(QIODevice::ReadOnly));
    // The file must hold the password exactly, without a line end.
    EXPECT_EQ(pw.readAll(), "enc:pw");
    // The key checksums are not valid here, so no "--def-local" at all.
    EXPECT_TRUE(args.filter(QStringLiteral("--def-local")).isEmpty());
}

// A run ends as every delete of the utility does: an item already gone is
// deleted, a thumbnail companion is not reported, the sub-folders the
// lookup found go to the delegate; a refused run is reported as the user
// reads it, with its own failure, and the next batch still runs.
TEST_F(DestinationDeleteTest, RunsEndAsEveryDeleteOfTheUtilityDoes)
{
    const QString store = root.makeDir(QStringLiteral("/var/lib/solvane-standin/store"));
    // The local variable store hides the helper of the same name, hence the explicit this.
    this->store(QStringLiteral("Mac"), QStringLiteral("/p/1.txt"), QStringLiteral("F1"));
    this->store(QStringLiteral("Mac"), QStringLiteral("/p/gone.txt"), QStringLiteral("F2"));
    this->store(QStringLiteral("Mac"), QStringLiteral("/p/s/x.jpg_THSML"), QStringLiteral("F3"));
    this->store(QStringLiteral("Mac"), QStringLiteral("/q/4.txt"), QStringLiteral("F4"));
    this->store(QStringLiteral("Mac"), QStringLiteral("/r/bad.txt"), QStringLiteral(".."));   // refused by the utility
    writeCatalogue();
    // Removes the data but leaves the catalogue row, so the lookup still hands this item to the
    // utility.
    ASSERT_TRUE(QFile::remove(destination + QStringLiteral("/Mac/F2/enc_gone.txt")));

    controller.setMFolderSetFordelete({QStringLiteral("Mac/p")});
    controller.startLocalDelete();
    // Waits for the controller to come to rest as well as for the delegate's end, so that the
    // checks below see the complete outcome.
    ASSERT_TRUE(waitFor([&] { return delegate.ended() && !controller.isRunning(); }));
    EXPECT_EQ(delegate.finished, 1) << delegate.failures.join(u'\n').toStdString();
    EXPECT_TRUE(delegate.items.contains(QStringLiteral("/F1/enc_1.txt"))) << delegate.items.join(u' ').toStdString();
    EXPECT_TRUE(delegate.items.contains(QStringLiteral("/F2/enc_gone.txt"))) << delegate.items.join(u' ').toStdString();
    // The companion file is deleted along with the rest, but it must not show up among the
    // reported items.
    EXPECT_FALSE(delegate.items.contains(QStringLiteral("/F3/enc_x.jpg_THSML")));
    EXPECT_FALSE(storedExists(QStringLiteral("Mac"), QStringLiteral("F3"), QStringLiteral("x.jpg_THSML")));
    // The folder selected was "p", so "p/s" can only come from the lookup, and it must be passed
    // on exactly once.
    EXPECT_EQ(delegate.folders.filter(QStringLiteral("p/s")).size(), 1) << delegate.folders.join(u' ').toStdString();

    // Two batches; the service refuses the first run only.
    QFile faults(store + QStringLiteral("/faults.json"));
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "svvorn error: account is under maintenance", "fail": true, "match": "--portable"}])");
    faults.close();
    DeleteDelegate second;
    LocalDestinationDelete other;
    other.setDelegate(&second);
    other.setMExecutorPath(QStringLiteral(SVVORN_STANDIN));
    other.setMDestinationPath(destination);
    // Both batches name the same file. The refused first run leaves it in place, so its absence at
    // the end proves that the second run took place and did the work.
    other.setMFileSetForDelete({QVariantMap{{QStringLiteral("Mac/q"), QStringList{QStringLiteral("4.txt")}}},
                                QVariantMap{{QStringLiteral("Mac/q"), QStringList{QStringLiteral("4.txt")}}}});
    other.startLocalDelete();
    // ended() would already be true after the first batch's failure, so this waits for the finish
    // that follows the second.
    ASSERT_TRUE(waitFor([&] { return second.finished > 0 && !other.isRunning(); }));
    // One delete reports both a failure and a finish here: the refusal is worded for the user, and
    // the later batch still completes.
    EXPECT_EQ(second.failures, QStringList{QStringLiteral("Your account is under maintenance. Try later.")});
    EXPECT_EQ(second.finished, 1);
    EXPECT_FALSE(storedExists(QStringLiteral("Mac"), QStringLiteral("F4"), QStringLiteral("4.txt")));

    // An item the utility refuses for another reason is named as not
    // deleted; the run fails as a server delete's would.
    DeleteDelegate third;
    LocalDestinationDelete last;
    last.setDelegate(&third);
    last.setMExecutorPath(QStringLiteral(SVVORN_STANDIN));
    last.setMDestinationPath(destination);
    last.setMFolderSetFordelete({QStringLiteral("Mac/r")});
    last.startLocalDelete();
    ASSERT_TRUE(waitFor([&] { return third.ended() && !last.isRunning(); }));
    // The item is named together with the utility's reason, while the run as a whole fails with
    // the general message checked next.
    EXPECT_EQ(third.notDeleted, QStringList{QStringLiteral("/../enc_bad.txt|invalid item")});
    EXPECT_EQ(third.failures, QStringList{QStringLiteral("Unable to perform the delete operation.")});
    EXPECT_EQ(third.finished, 0);
}

// Without a usable temporary folder the delete list cannot be written: the
// delete fails with that reason and the utility never runs on an empty or
// missing list.
TEST_F(DestinationDeleteTest, ADeleteWhoseListCannotBeWrittenFailsBeforeItRuns)
{
    root.makeDir(QStringLiteral("/var/lib/solvane-standin/store"));
    store(QStringLiteral("Mac"), QStringLiteral("/p/1.txt"), QStringLiteral("F1"));
    writeCatalogue();
    // Unset gives a null array and set-but-empty gives an empty one. The restore below tells them
    // apart, so the variable returns to exactly what it was.
    const QByteArray previous = qgetenv("TMPDIR");
    // A file where the temporary folder should be: nothing can be made in it.
    qputenv("TMPDIR", QFile::encodeName(root.writeFile(QStringLiteral("/not-a-folder"), "x")));
    controller.setMFolderSetFordelete({QStringLiteral("Mac/p")});
    controller.startLocalDelete();
    // The result is kept instead of asserted on the spot, because a failed assertion would leave
    // the test before TMPDIR is restored.
    const bool ended = waitFor([&] { return delegate.ended() && !controller.isRunning(); });
    if (previous.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(delegate.finished, 0);
    // Asserted, not merely expected, because first() below needs a list that isn't empty.
    ASSERT_EQ(delegate.failures.size(), 1);
    // Only the beginning is compared, since the text after it is the reason the write failed.
    EXPECT_TRUE(delegate.failures.first().startsWith(QStringLiteral("Unable to write the delete list: ")))
        << delegate.failures.first().toStdString();
    // Checks that the utility was never started, and the line after it that the stored file is
    // untouched.
    EXPECT_EQ(deleteRuns(), 0);
    EXPECT_TRUE(storedExists(QStringLiteral("Mac"), QStringLiteral("F1"), QStringLiteral("1.txt")));
}

// The key set-up writes the stored checksums under the account name as it
// signed in; the delete's check must look for them under that same name,
// while the target's user name is lower-cased.
TEST_F(DestinationDeleteTest, ValidKeyChecksumsOfAMixedCaseAccountKeepTheDefaultKeyArgument)
{
    const QString account = QStringLiteral("Alice@Example.com");
    User *user = User::sharedUser();
    user->setUserName(account);
    user->setISDefaultKey(true);
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    // "ENCL" is joined directly to the path, with no slash between them.
    const QString key = files->pathForApplicationFile(AppFileCode::EncKeyPath) + QStringLiteral("ENCL");
    const QString rootFolder = files->pathForApplicationFile(AppFileCode::RootUserFolder);
    // With an empty path the files below would be written relative to the working directory or at
    // the top of the file system, outside the test's root.
    ASSERT_FALSE(key == QStringLiteral("ENCL") || rootFolder.isEmpty());
    // Creates the parent folder if needed and answers true only if every byte was accepted.
    auto writeText = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    ASSERT_TRUE(writeText(key, "the encoded key"));
    // The checksum is computed from the file on disk, so the key has to be written before this
    // line.
    ASSERT_TRUE(writeText(key + QStringLiteral(".chk"), HVUtility::md5HashOfFilePath(key).toUtf8()));
    // The second checksum is the hash of the account name itself, in a file named after the
    // account with its capitals kept. Lower-casing either one would break the match.
    ASSERT_TRUE(writeText(rootFolder + u'/' + account + QStringLiteral(".chk"), HVUtility::md5HashOfString(account).toUtf8()));

    UtilityArgumentList secrets;
    const QStringList args = controller.argumentsForBatch(QStringLiteral("Mac"), QStringLiteral("/tmp/list"), &secrets);
    // With both checksums in place the argument appears exactly once.
    // ArgumentListKeepsSecretsInFiles covers the opposite case, where they are absent and so is
    // the argument.
    EXPECT_EQ(args.filter(QStringLiteral("--def-local")), QStringList{QStringLiteral("--def-local=1")}) << args.join(u' ').toStdString();
    // The account name contains an "@" of its own, so the target has two, and only here is the
    // name lower-cased.
    EXPECT_EQ(args.last(), QStringLiteral("alice@example.com@store1.example::home/%1/Mac").arg(destination));
}

// ---- Catalogue search and the Wi-Fi walk --------------------------------------------------------------

struct SearchDelegate : LocalCatalogueSearchDelegate {
    // Guards what the callbacks change, so they may arrive on another thread while the test is
    // waiting. ends() and names() take it too. The tests read the other fields directly, but only
    // after ends() has shown that the search is over.
    QMutex lock;
    // One number for each delivery, which shows how the entries were split up.
    QList<int> batches;
    QVariantList entries;
    int finished = 0;
    int cancelled = 0;
    QStringList failures;
    QList<bool> connectionFailed;
    // Returned by answersConnectionFailed(). With true, a search that can't open the catalogue
    // goes on to walk the folders; with false, it reports a failure.
    bool searchView = true;
    void searchDidReceiveData(const QVariantList &e, LocalCatalogueSearch *) override
    {
        QMutexLocker l(&lock);
        batches << int(e.size());
        entries += e;
    }
    void searchDidFinishSuccessfully(LocalCatalogueSearch *) override
    {
        QMutexLocker l(&lock);
        ++finished;
    }
    void searchDidCancel(LocalCatalogueSearch *) override
    {
        QMutexLocker l(&lock);
        ++cancelled;
    }
    void searchDidFailWithError(const QString &e, LocalCatalogueSearch *) override
    {
        QMutexLocker l(&lock);
        failures << e;
    }
    bool answersConnectionFailed() const override { return searchView; }
    void setMIsDBConnectionFailed(bool f) override
    {
        QMutexLocker l(&lock);
        connectionFailed << f;
    }
    // Counts finishes, cancels and failures together, so waiting for the value 1 works whichever
    // way a search ends.
    int ends()
    {
        QMutexLocker l(&lock);
        return finished + cancelled + failures.size();
    }
    QStringList names()
    {
        QMutexLocker l(&lock);
        QStringList out;
        for (const QVariant &v : std::as_const(entries))
            out << v.toMap().value(QStringLiteral("FileName")).toString();
        return out;
    }
};

// Searches run against either a good catalogue from writeCatalogue() or a broken one from
// breakCatalogue(). The broken one sends the search to the device folders that structureFile()
// fills.
class CatalogueSearchTest : public DestinationTest {
protected:
    void SetUp() override
    {
        DestinationTest::SetUp();
        search.setDelegate(&delegate);
    }
    // A device's temporary structure on the Wi-Fi destination.
    void structureFile(const QString &device, const QString &below)
    {
        // The fixed folder below the device is not part of the results: "Photos/7.jpg" of Dev1 is
        // reported as "/Dev1/Photos/7.jpg".
        root.writeFile(Paths::unrooted(drive) + QStringLiteral("/SolvaneLocal/WIFI/alice/%1/6D8E774E749/%2").arg(device, below), "p");
    }
    void breakCatalogue()
    {
        root.writeFile(Paths::unrooted(SVSupportFileManager::svFileManager()->pathForApplicationFile(
                           AppFileCode::LDBLocalFolderOfRestoreSource))
                           + QStringLiteral("/alice.hvenc"),
                       "this is not a database and cannot be opened with the key");
    }
    SearchDelegate delegate;
    LocalCatalogueSearch search;
};

TEST_F(CatalogueSearchTest, KeyFormAndCatalogueResults)
{
    search.setLocalSearchKey(QStringLiteral("*.jpg"));
    // The star becomes "%", the wildcard of SQL's LIKE.
    EXPECT_EQ(search.searchKey(), QStringLiteral("%.jpg"));
    store(QStringLiteral("Mac"), QStringLiteral("/p/a.jpg"), QStringLiteral("F1"));
    // Same folder but a different ending, so it must not be found.
    store(QStringLiteral("Mac"), QStringLiteral("/p/b.txt"), QStringLiteral("F1"));
    writeCatalogue();
    search.startLocalSearch();
    ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.names(), QStringList{QStringLiteral("/Mac/p/a.jpg")});

    // A cancelled search reports the cancel and no entries.
    SearchDelegate other;
    LocalCatalogueSearch cancelled;
    cancelled.setDelegate(&other);
    cancelled.setLocalSearchKey(QStringLiteral("*"));
    cancelled.startLocalSearch();
    // Cancelled right after the start, before the test runs its event loop again. The search must
    // still report exactly one end.
    cancelled.cancelSearch();
    ASSERT_TRUE(waitFor([&] { return other.ends() == 1; }));
    EXPECT_EQ(other.cancelled, 1);
    EXPECT_TRUE(other.entries.isEmpty());
}

TEST_F(CatalogueSearchTest, UnreadableCatalogueWalksTheDeviceInBatchesOf20)
{
    for (int i = 0; i < 45; ++i)
        structureFile(QStringLiteral("Dev1"), QStringLiteral("Photos/%1.jpg").arg(i));
    // Outside the device and folder that the key names. If the walk took it, the batch sizes below
    // would add up to 46.
    structureFile(QStringLiteral("Dev2"), QStringLiteral("other.jpg"));
    breakCatalogue();
    search.setLocalSearchKey(QStringLiteral("Dev1/Photos"));
    search.startLocalSearch();
    ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
    EXPECT_EQ(delegate.connectionFailed, QList<bool>{true});
    // The 45 files arrive as two full batches and a remainder of 5, which must be delivered too.
    EXPECT_EQ(delegate.batches, (QList<int>{20, 20, 5}));
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_TRUE(delegate.names().contains(QStringLiteral("/Dev1/Photos/7.jpg")));

    // Any other delegate hears of the failure instead of waiting forever.
    SearchDelegate plain;
    // The catalogue is still broken, so this delegate meets the same condition but doesn't accept
    // the folder walk.
    plain.searchView = false;
    LocalCatalogueSearch other;
    other.setDelegate(&plain);
    other.setLocalSearchKey(QStringLiteral("x"));
    other.startLocalSearch();
    ASSERT_TRUE(waitFor([&] { return plain.ends() == 1; }));
    EXPECT_EQ(plain.failures, QStringList{QStringLiteral("unable to open database")});
}

TEST_F(CatalogueSearchTest, GlobalWalkListsAPathOncePerKeyItHolds)
{
    structureFile(QStringLiteral("Dev1"), QStringLiteral("a/b.txt"));   // holds "a" and "b"
    structureFile(QStringLiteral("Dev2"), QStringLiteral("x/a.txt"));
    structureFile(QStringLiteral("Dev2"), QStringLiteral("x/y.txt"));
    // A folder beside the devices that isn't one itself. It must add nothing to the results.
    root.makeDir(Paths::unrooted(drive) + QStringLiteral("/SolvaneLocal/WIFI/alice/LDBNEW"));
    breakCatalogue();
    search.setMIsGlobalSearch(true);
    // The star splits this key into "a" and "b". The path "/Dev1/a/b.txt" holds both and is listed
    // twice, "/Dev2/x/a.txt" holds one and is listed once, and "/Dev2/x/y.txt" holds neither.
    search.setLocalSearchKey(QStringLiteral("a*b"));
    search.startLocalSearch();
    ASSERT_TRUE(waitFor([&] { return delegate.ends() == 1; }));
    QStringList names = delegate.names();
    // Sorted so that the comparison doesn't depend on the order in which the folders are walked.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("/Dev1/a/b.txt"), QStringLiteral("/Dev1/a/b.txt"),
                                  QStringLiteral("/Dev2/x/a.txt")}));

    // The key "*" alone lists every file.
    SearchDelegate all;
    LocalCatalogueSearch every;
    every.setDelegate(&all);
    every.setMIsGlobalSearch(true);
    every.setLocalSearchKey(QStringLiteral("*"));
    every.startLocalSearch();
    ASSERT_TRUE(waitFor([&] { return all.ends() == 1; }));
    // Each of the three files is listed once, since the star alone isn't split into several keys.
    EXPECT_EQ(all.names().size(), 3);
}

} // namespace
